#include "recording/graph_render.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QTextLayout>
#include <algorithm>
#include <bit>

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

// Image formats whose pixels hold an opaque colour as the plain 0xffRRGGBB
// value that the painter would write.
bool DirectPixels(const QImage& bitmap)
{
    switch (bitmap.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
        return true;
    default:
        return false;
    }
}

// The raster engine's cosmetic polyline leaves out the pixels of some of
// its points (the far end among them), yet every point must show. Setting
// the points' own pixels straight in the bitmap gives the picture that a
// second pass of the painter over every point gave, for a small part of its
// cost.
void MarkPoints(QImage& bitmap, const QPolygon& line, QRgb rgb)
{
    uchar* const bits = bitmap.bits();
    const qsizetype stride = bitmap.bytesPerLine();
    const int w = bitmap.width();
    const int h = bitmap.height();
    for (const QPoint& pt : line)
        if (pt.x() >= 0 && pt.x() < w && pt.y() >= 0 && pt.y() < h)
            reinterpret_cast<QRgb*>(bits + pt.y() * stride)[pt.x()] = rgb;
}

void DrawLines(QPainter& p, QImage& bitmap, const GraphPicture& pic,
               const std::array<double, GraphSeriesCount>& factors)
{
    const int n = pic.span.last;
    if (n < 0 || static_cast<int>(pic.records.size()) < n + 1)
        return;
    const bool direct = DirectPixels(bitmap);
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
            line << QPoint(n - k,
                           ValueRow(SeriesValue(pic.records[static_cast<size_t>(k)], j), r, factors[j], pic.height));
        const QPen pen = SeriesPen(j);
        p.setPen(pen);
        if (line.size() > 1)
            p.drawPolyline(line);
        if (direct)
            MarkPoints(bitmap, line, pen.color().rgb());
        else
            p.drawPoints(line);
    }
}

void DrawLabel(QPainter& p, const GraphLabelCache& labels, const GraphLabelCache::Label& label, int x, int top,
               const QColor& background)
{
    // Opaque in the background colour, so that a line under the text does
    // not make it unreadable.
    p.fillRect(QRect(x, top, label.width, labels.Height()), background);
    const QPointF baseline(x, top + labels.Ascent());
    for (const QGlyphRun& run : label.glyphs)
        p.drawGlyphRun(baseline, run);
}

void DrawLabels(QPainter& p, const GraphPicture& pic, GraphLabelCache& labels)
{
    p.setFont(pic.font);
    labels.UseFonts(pic.font, p.font(), p.device());
    for (int j : kDrawOrder) {
        if (!pic.show[j])
            continue;
        const int x = 10 + 70 * j;
        p.setPen(RgbColor(SeriesColor(j)));
        DrawLabel(p, labels, labels.Get(j, true, pic.ranges[j].max), x, 10, pic.background);
        DrawLabel(p, labels, labels.Get(j, false, pic.ranges[j].min), x, pic.height - pic.labelBottom, pic.background);
    }
}

}   // namespace

bool CursorOnPoint(const GraphPicture& pic)
{
    return pic.cursorX >= 0 && pic.cursorX <= pic.span.last &&
           static_cast<int>(pic.records.size()) > pic.span.last - pic.cursorX;
}

int CursorRecord(const GraphPicture& pic)
{
    return pic.span.last - pic.cursorX;
}

void GraphLabelCache::UseFonts(const QFont& font, const QFont& drawn, const QPaintDevice* device)
{
    if (haveFonts_ && device == device_ && device->logicalDpiX() == dpiX_ && device->logicalDpiY() == dpiY_ &&
        font == font_ && drawn == drawn_)
        return;
    for (Label& l : labels_)
        l.made = false;
    font_ = font;
    drawn_ = drawn;
    haveFonts_ = true;
    device_ = device;
    dpiX_ = device->logicalDpiX();
    dpiY_ = device->logicalDpiY();
    const QFontMetrics fm(font, device);
    height_ = fm.height();
    ascent_ = fm.ascent();
}

const GraphLabelCache::Label& GraphLabelCache::Get(int series, bool top, double value)
{
    Label& l = labels_[static_cast<size_t>(2 * series + (top ? 0 : 1))];
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    if (l.made && l.valueBits == bits)
        return l;
    const QString text = QString::fromStdString(FormatAxisValue(value)) + QString::fromUtf8(SeriesUnit(series));
    l.width = QFontMetrics(font_, device_).horizontalAdvance(text);
    // Shaped once with the painter's own font; the glyphs are kept relative
    // to the baseline, so they land where drawText would put them.
    QTextLayout layout(text, drawn_, device_);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal baseline = line.y() + line.ascent();
    l.glyphs = layout.glyphRuns();
    for (QGlyphRun& run : l.glyphs) {
        QList<QPointF> at = run.positions();
        for (QPointF& pt : at)
            pt.ry() -= baseline;
        run.setPositions(at);
    }
    l.valueBits = bits;
    l.made = true;
    return l;
}

void RenderGraph(QImage& bitmap, const GraphPicture& pic, GraphLabelCache& labels)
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
    DrawLines(p, bitmap, pic, factors);
    DrawLabels(p, pic, labels);
}
