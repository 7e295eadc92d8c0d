#include "recording/graph_render.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPolygon>
#include <QTextLayout>
#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "recording/graph_lines.h"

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

// The painter's polyline leaves out the pixels of some of its points (the
// far end among them), yet every point must show. Setting the points' own
// pixels straight in the bitmap gives the picture that a second pass of the
// painter over every point gave, for a small part of its cost.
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

template <class Painter>
void DrawLines(const Painter& painter, QImage& bitmap, const GraphPicture& pic,
               const std::array<double, GraphSeriesCount>& factors)
{
    const int n = pic.span.last;
    if (n < 0 || static_cast<int>(pic.records.size()) < n + 1)
        return;
    // Into a 32-bit bitmap the lines go straight into its bits, which costs
    // a fraction of the painter's time; any other bitmap gets the painter.
    const bool direct = BitmapTakesDirectLines(bitmap);
    std::vector<int> rows;
    QPolygon line;
    line.reserve(n + 2);
    for (int j : kDrawOrder) {
        if (!pic.show[j])
            continue;
        SeriesRows(pic.records, j, pic.ranges[j], factors[j], pic.height, rows);
        // The line starts inside the image even when its newest point is far
        // outside it.
        const int first = rows[0];
        const int start = std::clamp(first, 0, std::max(pic.height - 1, 0));
        const int lead = start != first ? 1 : 0;
        line.resize(n + 1 + lead);
        QPoint* at = line.data();
        if (lead)
            *at++ = QPoint(n, start);
        for (int k = 0; k <= n; ++k)
            *at++ = QPoint(n - k, rows[static_cast<size_t>(k)]);
        const QPen pen = SeriesPen(j);
        if (direct) {
            DrawPolylineIntoBits(bitmap, line, pen.color().rgb());
            MarkPoints(bitmap, line, pen.color().rgb());
            continue;
        }
        QPainter& p = painter();
        p.setPen(pen);
        if (line.size() > 1)
            p.drawPolyline(line);
        p.drawPoints(line);
    }
}

// Copies `size` pixels from (fromX, fromY) of one 32-bit image to (toX, toY)
// of another, as far as both hold them.
void CopyPixels(const QImage& from, int fromX, int fromY, QImage& to, int toX, int toY, QSize size)
{
    QRect area = QRect(QPoint(toX, toY), size) & to.rect();
    area &= from.rect().translated(toX - fromX, toY - fromY);
    if (area.isEmpty())
        return;
    const size_t bytes = static_cast<size_t>(area.width()) * sizeof(QRgb);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(from.constScanLine(y - toY + fromY)) +
                          (area.left() - toX + fromX);
        std::memcpy(reinterpret_cast<QRgb*>(to.scanLine(y)) + area.left(), src, bytes);
    }
}

void DrawLabels(QImage& bitmap, const GraphPicture& pic, GraphLabelCache& labels)
{
    labels.UseFonts(pic.font, &bitmap);
    // A 32-bit bitmap takes the labels without a painter of its own; any
    // other gets one.
    const bool direct = BitmapTakesDirectLines(bitmap);
    std::optional<QPainter> p;
    for (int j : kDrawOrder) {
        if (!pic.show[j])
            continue;
        const int x = 10 + 70 * j;
        const QColor ink = RgbColor(SeriesColor(j));
        for (const bool top : {true, false}) {
            const GraphLabelCache::Label& label = labels.Get(j, top, top ? pic.ranges[j].max : pic.ranges[j].min);
            const int y = top ? 10 : pic.height - pic.labelBottom;
            if (direct) {
                labels.DrawInto(bitmap, j, top, x, y, pic.background, ink);
                continue;
            }
            if (!p) {
                p.emplace(&bitmap);
                p->setRenderHint(QPainter::Antialiasing, false);
                p->setBrush(Qt::NoBrush);
                p->setFont(pic.font);
            }
            p->setPen(ink);
            labels.Paint(*p, label, x, y, pic.background);
        }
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

void GraphLabelCache::UseFonts(const QFont& font, QPaintDevice* device)
{
    if (haveFonts_ && device == device_ && device->logicalDpiX() == dpiX_ && device->logicalDpiY() == dpiY_ &&
        font == font_)
        return;
    for (Label& l : labels_)
        l.made = false;
    scratchPainter_.reset();   // takes the new font when it starts again
    {
        QPainter p(device);
        p.setFont(font);
        drawn_ = p.font();
    }
    font_ = font;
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
    std::string text = FormatAxisValue(value) + SeriesUnit(series);
    l.valueBits = bits;
    if (l.made && l.text == text)
        return l;
    const QString shown = QString::fromStdString(text);
    l.width = QFontMetrics(font_, device_).horizontalAdvance(shown);
    // Shaped once with the painter's own font; the glyphs are kept relative
    // to the baseline, so they land where drawText would put them.
    QTextLayout layout(shown, drawn_, device_);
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
    l.text = std::move(text);
    l.made = true;
    l.boxMade = false;
    l.box = QImage();
    return l;
}

void GraphLabelCache::Paint(QPainter& p, const Label& label, int x, int top, const QColor& background) const
{
    // Opaque in the background colour, so that a line under the text does
    // not make it unreadable.
    p.fillRect(QRect(x, top, label.width, height_), background);
    const QPointF baseline(x, top + ascent_);
    for (const QGlyphRun& run : label.glyphs)
        p.drawGlyphRun(baseline, run);
}

QPainter& GraphLabelCache::Scratch(int w, int h, const QImage& bitmap)
{
    if (!scratchPainter_ || scratch_.format() != bitmap.format() || scratch_.width() < w || scratch_.height() < h ||
        scratch_.dotsPerMeterX() != bitmap.dotsPerMeterX() || scratch_.dotsPerMeterY() != bitmap.dotsPerMeterY()) {
        scratchPainter_.reset();
        scratch_ = QImage(std::max(w, scratch_.width()), std::max(h, scratch_.height()), bitmap.format());
        scratch_.setDotsPerMeterX(bitmap.dotsPerMeterX());
        scratch_.setDotsPerMeterY(bitmap.dotsPerMeterY());
        scratchPainter_ = std::make_unique<QPainter>(&scratch_);
        scratchPainter_->setRenderHint(QPainter::Antialiasing, false);
        scratchPainter_->setBrush(Qt::NoBrush);
        scratchPainter_->setFont(font_);
    }
    return *scratchPainter_;
}

void GraphLabelCache::MakeBox(Label& l, const QColor& background, const QColor& ink, const QImage& bitmap)
{
    l.boxMade = true;
    l.boxBackground = background.rgba();
    l.boxInk = ink.rgba();
    l.boxFormat = bitmap.format();
    l.box = QImage();
    if (l.width <= 0 || height_ <= 0)
        return;
    // Drawn with room around the box, in every colour channel as far from
    // the ink as a channel goes: a glyph whose ink reaches out of the box
    // changes that colour if it would change anything a line could leave
    // there, and then the label is painted where it goes instead.
    const int margin = height_;
    const int w = l.width + 2 * margin;
    const int h = height_ + 2 * margin;
    QPainter& p = Scratch(w, h, bitmap);
    const auto far = [](int c) { return c < 0x80 ? 0xFF : 0; };
    const QRgb around = qRgb(far(ink.red()), far(ink.green()), far(ink.blue()));
    for (int y = 0; y < h; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(scratch_.scanLine(y));
        std::fill(row, row + w, around);
    }
    p.setPen(ink);
    Paint(p, l, margin, margin, background);
    const QRect inner(margin, margin, l.width, height_);
    const auto untouched = [around](const QRgb* from, const QRgb* to) {
        return std::all_of(from, to, [around](QRgb px) { return px == around; });
    };
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(scratch_.constScanLine(y));
        const bool beside = y >= inner.top() && y <= inner.bottom();
        if (beside ? !untouched(row, row + inner.left()) || !untouched(row + inner.right() + 1, row + w)
                   : !untouched(row, row + w))
            return;
    }
    l.box = scratch_.copy(inner);
}

void GraphLabelCache::DrawInto(QImage& bitmap, int series, bool top, int x, int y, const QColor& background,
                               const QColor& ink)
{
    Label& l = labels_[static_cast<size_t>(2 * series + (top ? 0 : 1))];
    if (!l.boxMade || l.boxBackground != background.rgba() || l.boxInk != ink.rgba() || l.boxFormat != bitmap.format())
        MakeBox(l, background, ink, bitmap);
    if (!l.box.isNull()) {
        CopyPixels(l.box, 0, 0, bitmap, x, y, l.box.size());
        return;
    }
    // The text reaches out of its box: painted over a copy of what lies
    // around it, which then goes back, as if painted in place.
    const int margin = height_;
    const QSize around(l.width + 2 * margin, height_ + 2 * margin);
    QPainter& p = Scratch(around.width(), around.height(), bitmap);
    CopyPixels(bitmap, x - margin, y - margin, scratch_, 0, 0, around);
    p.setPen(ink);
    Paint(p, l, margin, margin, background);
    CopyPixels(scratch_, 0, 0, bitmap, x - margin, y - margin, around);
}

void RenderGraph(QImage& bitmap, const GraphPicture& pic, GraphLabelCache& labels)
{
    if (bitmap.isNull())
        return;
    bitmap.fill(pic.background);
    std::array<double, GraphSeriesCount> factors{};
    for (int j = 0; j < GraphSeriesCount; ++j)
        factors[j] = ScaleFactor(pic.height, pic.ranges[j]);
    {
        // A painter only for what goes through one: starting it costs more
        // than the lines that go straight into a 32-bit bitmap.
        std::optional<QPainter> p;
        const auto painter = [&]() -> QPainter& {
            if (!p) {
                p.emplace(&bitmap);
                p->setRenderHint(QPainter::Antialiasing, false);
                p->setBrush(Qt::NoBrush);
            }
            return *p;
        };
        if (CursorOnPoint(pic))
            DrawCursor(painter(), pic, factors);
        DrawLines(painter, bitmap, pic, factors);
    }
    DrawLabels(bitmap, pic, labels);
}
