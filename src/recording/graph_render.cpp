#include "recording/graph_render.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <algorithm>

namespace {

QColor RgbColor(uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

const QColor kCursorColor(0xC0, 0xC0, 0xC0);   // silver

// Resistance first, voltage last: the voltage line ends on top.
constexpr int kDrawOrder[GraphSeriesCount] = {SeriesRes, SeriesPow, SeriesCurr, SeriesVolt};

QPen SeriesPen(int series)
{
    QPen pen(RgbColor(SeriesColor(series)));
    pen.setWidth(1);
    pen.setCosmetic(true);
    return pen;
}

void DrawCursor(QPainter& p, const GraphPicture& pic, const std::array<double, GraphSeriesCount>& factors)
{
    const int x = pic.cursorX;
    QPen pen(kCursorColor);
    pen.setWidth(1);
    pen.setCosmetic(true);
    p.setPen(pen);
    p.drawLine(x, 1, x, pic.height - 1);
    const TGraphPoint& rec = pic.records[static_cast<size_t>(CursorRecord(pic))];
    // Every series gets its square, shown or not: the readout lists them all.
    for (int j : kDrawOrder) {
        const int y = ValueRow(SeriesValue(rec, j), pic.ranges[j], factors[j], pic.height);
        p.setPen(SeriesPen(j));
        p.drawRect(x - 2, y - 2, 4, 4);   // 5 x 5 pixels with a 1 px pen
    }
}

void DrawLines(QPainter& p, const GraphPicture& pic, const std::array<double, GraphSeriesCount>& factors)
{
    const int n = pic.span.last;
    if (n < 0 || static_cast<int>(pic.records.size()) < n + 1)
        return;
    QPolygon line;
    line.reserve(n + 2);
    for (int j : kDrawOrder) {
        if (!pic.show[j])
            continue;
        const SeriesRange& r = pic.ranges[j];
        line.clear();
        // The line starts inside the image even when its newest point is far
        // outside it.
        const int first = ValueRow(SeriesValue(pic.records[0], j), r, factors[j], pic.height);
        const int start = std::clamp(first, 0, std::max(pic.height - 1, 0));
        if (start != first)
            line << QPoint(n, start);
        for (int k = 0; k <= n; ++k)
            line << QPoint(n - k, ValueRow(SeriesValue(pic.records[static_cast<size_t>(k)], j), r, factors[j],
                                           pic.height));
        p.setPen(SeriesPen(j));
        if (line.size() > 1)
            p.drawPolyline(line);
        // The raster engine leaves out some end pixels of a cosmetic
        // polyline; every point gets its own pixel, a lone point included.
        p.drawPoints(line);
    }
}

void DrawLabel(QPainter& p, const QFontMetrics& fm, int x, int top, const QString& text, const QColor& background)
{
    // Opaque in the background colour, so that a line under the text does
    // not make it unreadable.
    p.fillRect(QRect(x, top, fm.horizontalAdvance(text), fm.height()), background);
    p.drawText(x, top + fm.ascent(), text);
}

void DrawLabels(QPainter& p, const GraphPicture& pic)
{
    p.setFont(pic.font);
    const QFontMetrics fm(pic.font, p.device());
    for (int j : kDrawOrder) {
        if (!pic.show[j])
            continue;
        const int x = 10 + 70 * j;
        const QString unit = QString::fromUtf8(SeriesUnit(j));
        p.setPen(RgbColor(SeriesColor(j)));
        DrawLabel(p, fm, x, 10, QString::fromStdString(FormatAxisValue(pic.ranges[j].max)) + unit, pic.background);
        DrawLabel(p, fm, x, pic.height - pic.labelBottom,
                  QString::fromStdString(FormatAxisValue(pic.ranges[j].min)) + unit, pic.background);
    }
}

} // namespace

bool CursorOnPoint(const GraphPicture& pic)
{
    return pic.cursorX >= 0 && pic.cursorX <= pic.span.last
           && static_cast<int>(pic.records.size()) > pic.span.last - pic.cursorX;
}

int CursorRecord(const GraphPicture& pic)
{
    return pic.span.last - pic.cursorX;
}

void RenderGraph(QImage& bitmap, const GraphPicture& pic)
{
    if (bitmap.isNull())
        return;
    bitmap.fill(pic.background);
    QPainter p(&bitmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    std::array<double, GraphSeriesCount> factors{};
    for (int j = 0; j < GraphSeriesCount; ++j)
        factors[j] = ScaleFactor(pic.height, pic.ranges[j]);
    if (CursorOnPoint(pic))
        DrawCursor(p, pic, factors);
    DrawLines(p, pic, factors);
    DrawLabels(p, pic);
}
