#pragma once
// Paints one graph picture into a bitmap. Everything it needs is in
// GraphPicture, copied beforehand, so it runs without ClientLock and without
// a window (an offscreen QImage is enough).
#include <QColor>
#include <QFont>
#include <QGlyphRun>
#include <QImage>
#include <QList>
#include <array>
#include <cstdint>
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

// The eight axis labels as last drawn. Formatting, measuring and shaping
// them anew took about a third of every drawing, while the scales of a live
// graph stay put for many drawings in a row; so a label is made again only
// when its value or a font changes.
class GraphLabelCache {
public:
    struct Label {
        bool made = false;
        uint64_t valueBits = 0;    // the value's bits: a NaN label stays a NaN label
        QList<QGlyphRun> glyphs;   // shaped text, positions relative to the baseline
        int width = 0;             // advance of the text: the width of its opaque box
    };
    // The fonts the labels are made with: `font` as the picture gives it
    // (its metrics size and place the boxes) and `drawn`, what the painter
    // resolved it to on the device (it shapes the glyphs). A change of
    // either forgets every label.
    void UseFonts(const QFont& font, const QFont& drawn, const QPaintDevice* device);
    // The label of series j at the top (max) or at the bottom (min), made
    // anew when its value differs from the last one.
    const Label& Get(int series, bool top, double value);
    int Height() const { return height_; }
    int Ascent() const { return ascent_; }

private:
    std::array<Label, 2 * GraphSeriesCount> labels_;
    QFont font_, drawn_;
    bool haveFonts_ = false;
    int dpiX_ = 0, dpiY_ = 0;
    int height_ = 0, ascent_ = 0;
    const QPaintDevice* device_ = nullptr;
};

// Fills the bitmap with the background and draws cursor, lines and labels.
// The bitmap keeps its size; whatever falls outside it is clipped. The
// labels come from the cache, which keeps them for the next drawing.
void RenderGraph(QImage& bitmap, const GraphPicture& pic, GraphLabelCache& labels);
