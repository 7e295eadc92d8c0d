#pragma once
// The graph's lines written straight into the bitmap's bits. Qt's painter
// spent most of a drawing on four 1-px polylines; this draws the same pixels
// without it. "The same" is meant literally: a picture must not change
// because of the way it is drawn, so the rules here are those the painter
// follows for an opaque 1-px cosmetic pen (square ends, no antialiasing, no
// transform), found by comparing its output pixel for pixel, and the tests
// keep comparing.
#include <QImage>
#include <QPolygon>
#include <QRgb>

// Whether the bitmap's pixels can be written directly: 32 bits per pixel
// that hold an opaque colour as 0xffRRGGBB, at a device pixel ratio of 1.
bool BitmapTakesDirectLines(const QImage& bitmap);

// Draws the polyline through `points` in `rgb` into the bitmap (one that
// BitmapTakesDirectLines accepts): the pixels QPainter::drawPolyline draws
// with a 1-px cosmetic pen, and no others, except at the points themselves:
// the painter leaves some of their pixels out (the far end of a flat run
// among them), this may draw them, and the graph marks every point
// afterwards anyway. Meant for the graph's polylines: each point one column
// left of the one before it (or, at the start, straight above or below it),
// rows within a few hundred thousand pixels of the image.
void DrawPolylineIntoBits(QImage& bitmap, const QPolygon& points, QRgb rgb);
