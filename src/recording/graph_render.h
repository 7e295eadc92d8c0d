#pragma once
// Paints one graph picture into a bitmap. Everything it needs is in
// GraphPicture, copied beforehand, so it runs without ClientLock and without
// a window (an offscreen QImage is enough).
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <QPainter>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recording/graph_plot.h"

struct GraphPicture {
    int width = 0;    // image width W in px
    int height = 0;   // image height H in px
    GraphWindowSpan span;
    // records[k] is buffer record span.first + k, drawn at column span.last - k.
    std::vector<TGraphPoint> records;
    GraphRanges ranges{};
    std::array<bool, GraphSeriesCount> show{true, true, true, true};
    int cursorX = -1;
    int labelBottom = 0;   // distance of the minimum labels from the bottom
    QColor background;
    QFont font;
};

// The cursor is drawn when it lies on a column that carries a point.
bool CursorOnPoint(const GraphPicture& pic);
// Index into pic.records of the point under the cursor (CursorOnPoint first).
int CursorRecord(const GraphPicture& pic);

// The eight axis labels as last drawn. Formatting, measuring, shaping and
// drawing them anew took about a third of every drawing, while the labels of
// a live graph stay put for many drawings in a row (its scales often move by
// amounts the two decimals do not show); so a label is formatted again only
// when its value changes, measured and shaped again only when its text or a
// font changes, and its pixels are kept for copying into the next bitmaps.
// Labels are painted on a scratch image with a painter kept on it: starting
// a painter on the bitmap for every drawing cost as much as the labels.
class GraphLabelCache {
public:
    GraphLabelCache() = default;
    GraphLabelCache(const GraphLabelCache&) = delete;
    GraphLabelCache& operator=(const GraphLabelCache&) = delete;

    struct Label {
        bool made = false;
        uint64_t valueBits = 0;    // the value's bits: a NaN label stays a NaN label
        std::string text;          // its text, for a value that changed
        QList<QGlyphRun> glyphs;   // shaped text, positions relative to the baseline
        int width = 0;             // advance of the text: the width of its opaque box
        // The box as drawn (the background, then the text) for copying into
        // a bitmap of boxFormat; left null when the text reaches out of its
        // box, where it blends with whatever lies under it.
        QImage box;
        bool boxMade = false;
        QRgb boxBackground = 0, boxInk = 0;
        QImage::Format boxFormat = QImage::Format_Invalid;
    };
    // The fonts the labels are made with: `font` as the picture gives it
    // (its metrics size and place the boxes) and what a painter on the
    // device resolves it to (it shapes the glyphs). A change of the font or
    // the device forgets every label; it takes a painter on the device to
    // resolve the font anew, so none may be active on it then.
    void UseFonts(const QFont& font, QPaintDevice* device);
    // The label of series j at the top (max) or at the bottom (min), made
    // anew when its text differs from the last one.
    const Label& Get(int series, bool top, double value);
    // Draws the label last got for that series and place into a 32-bit
    // bitmap (BitmapTakesDirectLines) at (x, y), over `background` in `ink`,
    // pixel for pixel as a painter on the bitmap draws it, but without one:
    // its box is copied in when its text stays inside it, otherwise it is
    // painted over a copy of what lies around it, which goes back.
    void DrawInto(QImage& bitmap, int series, bool top, int x, int y, const QColor& background, const QColor& ink);
    // Draws a label as the graph does: its box in the background colour, then
    // its text, with the painter's pen and font as set.
    void Paint(QPainter& p, const Label& label, int x, int top, const QColor& background) const;
    int Height() const { return height_; }
    int Ascent() const { return ascent_; }

private:
    // The scratch image (at least w x h, of the bitmap's format and
    // resolution) with its painter, set up as the graph's painter is.
    QPainter& Scratch(int w, int h, const QImage& bitmap);
    void MakeBox(Label& l, const QColor& background, const QColor& ink, const QImage& bitmap);

    std::array<Label, 2 * GraphSeriesCount> labels_;
    QFont font_, drawn_;
    bool haveFonts_ = false;
    int dpiX_ = 0, dpiY_ = 0;
    int height_ = 0, ascent_ = 0;
    const QPaintDevice* device_ = nullptr;
    QImage scratch_;
    std::unique_ptr<QPainter> scratchPainter_;   // ends before scratch_ goes
};

// Fills the bitmap with the background and draws cursor, lines and labels.
// The bitmap keeps its size; whatever falls outside it is clipped. The
// labels come from the cache, which keeps them for the next drawing. No
// painter may be active on the bitmap.
void RenderGraph(QImage& bitmap, const GraphPicture& pic, GraphLabelCache& labels);
