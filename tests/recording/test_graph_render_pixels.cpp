// The graph picture, pixel for pixel: RenderGraph must draw exactly what the
// straightforward renderer below draws for the same data (every line through
// the painter, every point once more on its own, every label formatted,
// measured and drawn afresh). Pictures are drawn one after another into the
// same bitmap, as the window does, so whatever RenderGraph keeps between
// drawings has to follow the data, the font and the size.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "app/sharedu.h"
#include "recording/graph_plot.h"
#include "recording/graph_render.h"

namespace {

// --- The reference: the renderer as first written ---------------------------
namespace reference {

QColor RgbColor(uint32_t rgb)
{
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

const QColor kCursorColor(0xC0, 0xC0, 0xC0);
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
    for (int j : kDrawOrder) {
        const int y = ValueRow(SeriesValue(rec, j), pic.ranges[j], factors[j], pic.height);
        p.setPen(SeriesPen(j));
        p.drawRect(x - 2, y - 2, 4, 4);
    }
}

void DrawLines(QPainter& p, const GraphPicture& pic, const std::array<double, GraphSeriesCount>& factors)
{
    const int n = pic.span.last;
    if (n < 0 || static_cast<int>(pic.records.size()) < n + 1)
        return;
    QPolygon line;
    for (int j : kDrawOrder) {
        if (!pic.show[j])
            continue;
        const SeriesRange& r = pic.ranges[j];
        line.clear();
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
        p.drawPoints(line);
    }
}

void DrawLabel(QPainter& p, const QFontMetrics& fm, int x, int top, const QString& text, const QColor& background)
{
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

void RenderGraph(QImage& bitmap, const GraphPicture& pic)
{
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

} // namespace reference

// --- Pictures ------------------------------------------------------------------

const double kNotANumber = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// Kinds of measurement history, each one a known trap for a line drawing.
enum class Data { Supply, Noise, Spikes, Unreadable, Constant, Steps, Ramp };
const char* DataName(Data d)
{
    switch (d) {
    case Data::Supply:
        return "supply";
    case Data::Noise:
        return "noise";
    case Data::Spikes:
        return "spikes";
    case Data::Unreadable:
        return "unreadable";
    case Data::Constant:
        return "constant";
    case Data::Steps:
        return "steps";
    case Data::Ramp:
        return "ramp";
    }
    return "?";
}

// Record i of a history (0 = newest); `shift` moves the history on as new
// points arrive.
TGraphPoint Record(Data d, int i, int shift, std::mt19937& rng)
{
    const double t = static_cast<double>(i - shift);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    TGraphPoint p{45000.5 - t / 86400.0, 0, 0, 0, 0};
    switch (d) {
    case Data::Supply:
        p.Volt = 12.0 + 0.02 * std::sin(t * 0.013) + 0.003 * u(rng);
        p.Curr = 1.5 + 0.4 * std::sin(t * 0.002) + 0.002 * u(rng);
        break;
    case Data::Noise:
        p.Volt = 30 * u(rng);
        p.Curr = 5 * u(rng);
        break;
    case Data::Spikes:
        p.Volt = (i % 37 == 5) ? MeasErrorValue : 5 + u(rng);
        p.Curr = (i % 53 == 7) ? 1e9 : 0.2 + 0.01 * u(rng);
        break;
    case Data::Unreadable: {
        const double odd[] = {kNotANumber, kInfinity, -kInfinity, 1e308, -1e308, MeasErrorValue, 3.0};
        p.Volt = odd[static_cast<size_t>(i) % 7];
        p.Curr = odd[static_cast<size_t>(i + 3) % 7];
        p.Power = odd[static_cast<size_t>(i + 1) % 7];
        p.Res = odd[static_cast<size_t>(i + 5) % 7];
        return p;
    }
    case Data::Constant:
        p.Volt = 12.0;
        p.Curr = 0.0;
        break;
    case Data::Steps:
        p.Volt = ((i + shift) / 40 % 2) ? 24.0 : 0.5;
        p.Curr = ((i + shift) / 25 % 3) * 0.75 - 0.5;
        break;
    case Data::Ramp:
        p.Volt = 0.001 * t;
        p.Curr = -0.002 * t;
        break;
    }
    p.Power = p.Volt * p.Curr;
    p.Res = std::fabs(p.Power) > 0 ? p.Volt / p.Curr : 0;
    return p;
}

struct Setting {
    int width, height;
    Data data;
    int count;   // records held; the span follows from the width
    int position;
    GraphScaleMode mode;
    std::array<bool, GraphSeriesCount> show;
    int cursorX;
};

GraphPicture MakePicture(const Setting& s, int shift, const QFont& font, const QColor& background)
{
    std::mt19937 rng(static_cast<uint32_t>(1000 * static_cast<int>(s.data) + shift));
    GraphPicture pic;
    pic.width = s.width;
    pic.height = s.height;
    pic.span = GraphSpan(s.width, s.count, s.position);
    if (pic.span.last >= 0)
        for (int k = 0; k <= pic.span.last; ++k)
            pic.records.push_back(Record(s.data, pic.span.first + k, shift, rng));
    GraphRatings ratings{60, 10, 600, -2, -120};
    GraphStatExtremes stats;
    stats.voltMax = 12.4;
    stats.voltMin = 11.6;
    stats.currMax = 1.9;
    stats.currMin = 1.1;
    stats.powMax = 23;
    stats.powMin = 12;
    if (shift % 2) {
        stats.resMax = 11;
        stats.resMin = 6;
    }
    pic.ranges = ComputeScales(s.mode, pic.records, ratings, stats);
    pic.show = s.show;
    pic.cursorX = s.cursorX;
    pic.labelBottom = static_cast<int>(QFontMetrics(font).height() * 1.61);
    pic.background = background;
    pic.font = font;
    return pic;
}

// First differing pixel, or "" when the images are the same.
std::string FirstDifference(const QImage& got, const QImage& want)
{
    if (got.size() != want.size())
        return "size differs";
    if (got == want)
        return "";
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y)) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "pixel %d,%d is %08x, should be %08x", x, y, got.pixel(x, y),
                              want.pixel(x, y));
                return buf;
            }
    return "";
}

class GraphRenderPixels : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedState();
        background = QApplication::palette().color(QPalette::Window);
        fonts.push_back(QApplication::font());
        QFont mono(QStringLiteral("Monospace"));
        mono.setStyleHint(QFont::Monospace);
        fonts.push_back(mono);
    }

    // Draws the settings one after another into one bitmap and compares each
    // picture with the reference's.
    void ExpectSameSequence(const std::vector<Setting>& settings, int shifts, const QFont& font,
                            QImage::Format format = QImage::Format_RGB32)
    {
        QImage bitmap;
        GraphLabelCache labels;
        for (const Setting& s : settings) {
            if (bitmap.size() != QSize(s.width, s.height))
                bitmap = QImage(s.width, s.height, format);
            for (int shift = 0; shift < shifts; ++shift) {
                const GraphPicture pic = MakePicture(s, shift, font, background);
                RenderGraph(bitmap, pic, labels);
                QImage want(s.width, s.height, format);
                reference::RenderGraph(want, pic);
                const std::string diff = FirstDifference(bitmap, want);
                ASSERT_EQ(diff, "") << s.width << "x" << s.height << " " << DataName(s.data) << " count "
                                    << s.count << " position " << s.position << " mode "
                                    << static_cast<int>(s.mode) << " cursor " << s.cursorX << " shift " << shift
                                    << " font " << font.family().toStdString() << " format " << format;
            }
        }
    }

    QColor background;
    std::vector<QFont> fonts;
};

constexpr std::array<bool, GraphSeriesCount> kAll{true, true, true, true};

} // namespace

// Every kind of history at the sizes of both layouts and of a tiny window,
// live and in history mode, with and without the cursor; each kind meets
// every scale mode once across the three sizes.
TEST_F(GraphRenderPixels, SameAsTheReferenceForEveryKindOfData)
{
    const QSize sizes[] = {{486, 204}, {354, 513}, {37, 23}};
    const Data kinds[] = {Data::Supply, Data::Noise, Data::Spikes, Data::Unreadable,
                          Data::Constant, Data::Steps, Data::Ramp};
    const GraphScaleMode modes[] = {GraphScaleMode::Dynamic, GraphScaleMode::Fixed, GraphScaleMode::Adaptive};
    std::vector<Setting> settings;
    for (size_t si = 0; si < std::size(sizes); ++si)
        for (size_t ki = 0; ki < std::size(kinds); ++ki) {
            const int w = sizes[si].width();
            const int h = sizes[si].height();
            const Data d = kinds[ki];
            const GraphScaleMode m = modes[(si + ki) % std::size(modes)];
            settings.push_back({w, h, d, 9000, 0, m, kAll, -1});
            settings.push_back({w, h, d, 9000, -3000, m, kAll, w / 3});
            settings.push_back({w, h, d, w / 2, 0, m, kAll, w / 4});
        }
    ExpectSameSequence(settings, 2, fonts.front());
}

// A maximised window's tall image, where one step of the noise or of a spike
// spans hundreds of rows, and bitmaps of other formats: the 32-bit ones take
// the lines into their bits, the others get them from the painter.
TEST_F(GraphRenderPixels, SameAsTheReferenceInATallImageAndInEveryFormat)
{
    std::vector<Setting> tall;
    for (Data d : {Data::Noise, Data::Spikes, Data::Steps})
        tall.push_back({300, 1100, d, 9000, 0, GraphScaleMode::Dynamic, kAll, 150});
    ExpectSameSequence(tall, 2, fonts.front());
    const std::vector<Setting> small{{120, 300, Data::Noise, 9000, 0, GraphScaleMode::Dynamic, kAll, 60},
                                     {120, 300, Data::Spikes, 9000, 0, GraphScaleMode::Fixed, kAll, -1}};
    for (QImage::Format f : {QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB16,
                             QImage::Format_RGB888})
        ExpectSameSequence(small, 1, fonts.front(), f);
}

// The labels in the monospace font the window takes when it is shown.
TEST_F(GraphRenderPixels, SameAsTheReferenceInTheMonospaceFont)
{
    std::vector<Setting> settings;
    for (Data d : {Data::Supply, Data::Spikes, Data::Unreadable})
        settings.push_back({486, 204, d, 9000, 0, GraphScaleMode::Dynamic, kAll, 100});
    ExpectSameSequence(settings, 2, fonts.back());
}

// The few points of a fresh connection, a lone point, an empty buffer, and
// the cursor on the first, the last and no column.
TEST_F(GraphRenderPixels, SameAsTheReferenceForFewPointsAndTheCursorAtTheEdges)
{
    std::vector<Setting> settings;
    for (int count : {0, 1, 2, 3, 10})
        for (int cursor : {-1, 0, 1, count - 1, count, 485})
            settings.push_back({486, 204, Data::Noise, count, 0, GraphScaleMode::Dynamic, kAll, cursor});
    ExpectSameSequence(settings, 2, fonts.front());
}

// Series switched off and on again between drawings: their lines and labels
// go and come back with the right values.
TEST_F(GraphRenderPixels, SameAsTheReferenceWhileSeriesAreSwitched)
{
    const std::array<bool, GraphSeriesCount> shows[] = {
        {true, true, true, true}, {false, false, false, false}, {false, false, true, false},
        {true, true, false, false}, {true, false, true, false}, {true, true, true, true}};
    std::vector<Setting> settings;
    for (const auto& show : shows)
        settings.push_back({486, 204, Data::Supply, 9000, 0, GraphScaleMode::Dynamic, show, 100});
    ExpectSameSequence(settings, 2, fonts.front());
}

// A live graph: one new point per drawing, the data now steady (the scales
// and labels stay) and now drifting (every label changes at once); then the
// font changes (the window takes the monospace font when it is shown) and the
// same values must be drawn in it.
TEST_F(GraphRenderPixels, SameAsTheReferenceWhileLiveAndAfterAFontChange)
{
    QImage bitmap(486, 204, QImage::Format_RGB32);
    GraphLabelCache labels;
    for (const QFont& font : {fonts[0], fonts[1], fonts[0]})
        for (int shift = 0; shift < 40; ++shift) {
            const Data data = (shift / 8) % 2 ? Data::Ramp : Data::Steps;
            const Setting live{486, 204, data, 9000, 0, GraphScaleMode::Dynamic, kAll, -1};
            const GraphPicture pic = MakePicture(live, shift, font, background);
            RenderGraph(bitmap, pic, labels);
            QImage want(486, 204, QImage::Format_RGB32);
            reference::RenderGraph(want, pic);
            ASSERT_EQ(FirstDifference(bitmap, want), "") << DataName(data) << " shift " << shift << " font "
                                                         << font.family().toStdString();
        }
    // A new background colour comes through as well.
    const Setting steady{486, 204, Data::Steps, 9000, 0, GraphScaleMode::Dynamic, kAll, -1};
    const GraphPicture pic = MakePicture(steady, 7, fonts[0], QColor(0x20, 0x30, 0x40));
    RenderGraph(bitmap, pic, labels);
    QImage want(486, 204, QImage::Format_RGB32);
    reference::RenderGraph(want, pic);
    EXPECT_EQ(FirstDifference(bitmap, want), "");
}
