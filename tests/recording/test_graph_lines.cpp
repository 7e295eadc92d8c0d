// The graph's lines written into the bitmap's bits must be the very pixels
// QPainter::drawPolyline draws with the graph's pen: every case below is
// drawn both ways, each followed by the graph's marking of the points, and
// the two images are compared pixel for pixel. The cases are polylines as
// the graph builds them: one point per column from the right to the left,
// with a leading point at the edge row when the newest one lies outside.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPolygon>
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "recording/graph_lines.h"
#include "recording/graph_plot.h"

namespace {

constexpr QRgb kLinesBackground = 0xffd4d0c8;
constexpr QRgb kLinesInk = 0xff004080;

// The graph's polyline through `rows` (newest first, at columns n .. 0).
QPolygon LinesGraphPolyline(const std::vector<int>& rows, int height)
{
    QPolygon line;
    if (rows.empty())
        return line;
    const int n = static_cast<int>(rows.size()) - 1;
    const int start = std::clamp(rows[0], 0, height - 1);
    if (start != rows[0])
        line << QPoint(n, start);
    for (int k = 0; k <= n; ++k)
        line << QPoint(n - k, rows[static_cast<size_t>(k)]);
    return line;
}

void LinesMarkPoints(QImage& image, const QPolygon& line)
{
    for (const QPoint& pt : line)
        if (image.rect().contains(pt))
            image.setPixel(pt, kLinesInk);
}

QImage LinesByPainter(const QPolygon& line, int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(kLinesBackground);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen pen{QColor::fromRgb(kLinesInk)};
        pen.setWidth(1);
        pen.setCosmetic(true);
        p.setPen(pen);
        if (line.size() > 1)
            p.drawPolyline(line);
    }
    LinesMarkPoints(image, line);
    return image;
}

QImage LinesIntoBits(const QPolygon& line, int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    image.fill(kLinesBackground);
    DrawPolylineIntoBits(image, line, kLinesInk);
    LinesMarkPoints(image, line);
    return image;
}

// "" when the images agree, else the first pixel that differs and what the
// painter drew around it.
std::string LinesDifference(const QImage& got, const QImage& want)
{
    if (got == want)
        return "";
    for (int y = 0; y < want.height(); ++y)
        for (int x = 0; x < want.width(); ++x)
            if (got.pixel(x, y) != want.pixel(x, y)) {
                char buf[96];
                std::snprintf(buf, sizeof buf, "pixel %d,%d is %s, the painter's is %s", x, y,
                              got.pixel(x, y) == kLinesInk ? "ink" : "background",
                              want.pixel(x, y) == kLinesInk ? "ink" : "background");
                return buf;
            }
    return "size or format differs";
}

std::string LinesRowsText(const std::vector<int>& rows)
{
    std::string s;
    for (int r : rows)
        s += std::to_string(r) + " ";
    return s;
}

} // namespace

// Single steps and short runs of every kind the graph meets, each at the
// sizes where its pixels are decided: a step of 190 rows and more is where
// the painter's fixed-point arithmetic puts a pixel in the other column.
TEST(GraphLines, EveryKindOfSegmentAsThePainterDrawsIt)
{
    const int tall = 1200;
    const struct {
        const char* name;
        int width, height;
        std::vector<int> rows;   // newest first
    } cases[] = {
        {"rising one-pixel steps", 8, 20, {2, 3, 4, 5, 6, 7}},
        {"falling one-pixel steps", 8, 20, {9, 8, 7, 6, 5, 4}},
        {"flat", 8, 20, {5, 5, 5, 5, 5}},
        {"flat, then one row up and down", 8, 20, {5, 5, 4, 4, 5, 5}},
        {"two-row steps", 8, 20, {2, 4, 2, 4, 2, 4}},
        {"rising", 6, 40, {3, 10, 18, 30}},
        {"falling", 6, 40, {30, 22, 9, 1}},
        {"tall step up", 4, tall, {1100, 100}},
        {"tall step down", 4, tall, {100, 1100}},
        {"190-row step up", 4, tall, {900, 710}},
        {"197-row step up", 4, tall, {900, 703}},
        {"198-row step up", 4, tall, {900, 702}},
        {"700-row step up", 4, tall, {1000, 300}},
        {"tall step up after a rise", 5, tall, {1000, 300, 310}},
        {"tall step up after a steep rise", 5, tall, {1000, 300, 304}},
        {"tall step up after a short drop", 5, tall, {1000, 300, 298}},
        {"tall step up after a long drop", 5, tall, {1000, 300, 290}},
        {"tall step up after a flat run", 5, tall, {1000, 300, 300, 300}},
        {"tall step up after a tall drop", 5, tall, {1000, 300, 1100}},
        {"peak of tall steps", 5, tall, {200, 1000, 250}},
        {"valley of tall steps", 5, tall, {1000, 200, 950}},
        {"tall zigzag", 9, tall, {50, 1150, 60, 1140, 70, 1130, 80, 1120}},
        {"tall steps one way", 6, tall, {1150, 900, 650, 400, 150}},
        {"partly above the image", 6, 50, {10, -30, 20, -5, 0}},
        {"partly below the image", 6, 50, {40, 80, 30, 55, 49}},
        {"newest point above the image", 6, 50, {-20, 10, 12}},
        {"newest point below the image", 6, 50, {70, 40, 41}},
        {"newest point at the row limit", 6, 300, {-GraphRowLimit, 150, 151}},
        {"spikes to the row limits", 8, 300, {150, -GraphRowLimit, 150, GraphRowLimit, 150, -GraphRowLimit}},
        {"just beyond the edges", 8, 50, {-1, 0, 50, 49, -2, 51, 25}},
        {"wholly above the image", 6, 50, {-10, -3, -60, -1000, -2}},
        {"wholly below the image", 6, 50, {60, 53, 70, 2000, 51}},
        {"out above and back in", 8, 300, {100, -GraphRowLimit, -GraphRowLimit, -40, 120, 118}},
        {"out below and back in", 8, 300, {100, GraphRowLimit, GraphRowLimit, 400, 120, 122}},
        {"from the left edge column to the right edge column", 4, 30, {3, 27, 1, 15}},
        {"a single point", 4, 30, {12}},
        {"a single point outside", 4, 30, {-12}},
    };
    for (const auto& c : cases) {
        const QPolygon line = LinesGraphPolyline(c.rows, c.height);
        const QImage want = LinesByPainter(line, c.width, c.height, QImage::Format_RGB32);
        const QImage got = LinesIntoBits(line, c.width, c.height, QImage::Format_RGB32);
        EXPECT_EQ(LinesDifference(got, want), "") << c.name << " (rows " << LinesRowsText(c.rows) << ")";
    }
}

// Whole graphs of random histories (a fixed seed, so a failure repeats):
// noise over the image, slow drifts, spikes to the row limits, excursions
// that leave the image for several points, at many widths and heights.
TEST(GraphLines, RandomGraphsAsThePainterDrawsThem)
{
    std::mt19937 rng(20240611);
    for (int t = 0; t < 1500; ++t) {
        const int width = 2 + static_cast<int>(rng() % 120);
        const int height = 3 + static_cast<int>(rng() % 900);
        const int count = 1 + static_cast<int>(rng() % static_cast<unsigned>(width));
        const int kind = static_cast<int>(rng() % 5);
        std::vector<int> rows;
        int y = static_cast<int>(rng() % static_cast<unsigned>(height));
        for (int k = 0; k < count; ++k) {
            const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
            switch (kind) {
            case 0:   // noise over the whole image
                y = pick(height);
                break;
            case 1:   // a slow drift
                y += pick(7) - 3;
                break;
            case 2:   // spikes to the limits
                y = pick(6) == 0 ? (pick(2) ? GraphRowLimit : -GraphRowLimit) : pick(height);
                break;
            case 3:   // a third above, a third below
                y = pick(3 * height) - height;
                break;
            default:   // excursions that stay out for a while
                y = pick(8) < 5 ? pick(height) : pick(2) ? -2 - pick(100000) : height + 1 + pick(100000);
                break;
            }
            rows.push_back(y);
        }
        const QPolygon line = LinesGraphPolyline(rows, height);
        const QImage want = LinesByPainter(line, width, height, QImage::Format_RGB32);
        const QImage got = LinesIntoBits(line, width, height, QImage::Format_RGB32);
        ASSERT_EQ(LinesDifference(got, want), "")
            << "graph " << t << ", " << width << "x" << height << ", rows " << LinesRowsText(rows);
    }
}

// Only bitmaps whose pixels are the plain 32-bit colour take the lines
// directly (in them the painter's ink is that same word); any other gets
// the painter, and so does a bitmap meant for a scaled screen.
TEST(GraphLines, DirectOnlyIntoPlain32BitBitmaps)
{
    for (QImage::Format f : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_ARGB32_Premultiplied}) {
        EXPECT_TRUE(BitmapTakesDirectLines(QImage(10, 10, f))) << f;
        const QPolygon line = LinesGraphPolyline({1, 9, 5, 5, 0}, 10);
        EXPECT_EQ(LinesDifference(LinesIntoBits(line, 10, 10, f), LinesByPainter(line, 10, 10, f)), "") << f;
    }
    for (QImage::Format f : {QImage::Format_RGB16, QImage::Format_RGB888, QImage::Format_Indexed8})
        EXPECT_FALSE(BitmapTakesDirectLines(QImage(10, 10, f))) << f;
    QImage scaled(20, 20, QImage::Format_RGB32);
    scaled.setDevicePixelRatio(2.0);
    EXPECT_FALSE(BitmapTakesDirectLines(scaled));
    EXPECT_FALSE(BitmapTakesDirectLines(QImage()));
}
