#pragma once
// Paints one graph picture into a bitmap. Everything it needs is in
// GraphPicture, copied beforehand, so it runs without ClientLock and without
// a window (an offscreen QImage is enough).
#include <QColor>
#include <QFont>
#include <QImage>
#include <array>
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

// Fills the bitmap with the background and draws cursor, lines and labels.
// The bitmap keeps its size; whatever falls outside it is clipped.
void RenderGraph(QImage& bitmap, const GraphPicture& pic);
