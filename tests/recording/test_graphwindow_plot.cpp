// The graph's arithmetic: label texts, which records land in which column,
// the scales of the three modes and the value-to-row mapping, including the
// ranges that would divide by zero or overflow a pixel coordinate.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/sharedu.h"
#include "platform/datetime.h"
#include "recording/graph_plot.h"

namespace {

// Stand for unreadable readings: the formatter, the scale finder and the row mapping must each
// cope with them.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a record at time 0 whose values go in the order voltage, current, power, resistance, the
// same order SeriesValue indexes from 0 to 3.
TGraphPoint Point(double v, double i, double p, double r)
{
    return TGraphPoint{0, v, i, p, r};
}

} // namespace

// FormatAxisValue picks the prefix from the absolute value and keeps the sign. Below 0.001 it
// prints micro, so 0 reads 0.00μ, and below 0.1 it prints milli. Above that it prints plain, where
// 1999 stays plain but 1999.5 is already 2.00k. 999999 and 999999999 still read 1000.00k and
// 1000.00M, and G is the largest prefix. NaN and the infinities print as NAN and INF.
TEST(GraphwindowAxisText, PrefixByMagnitudeSignKept)
{
    const struct {
        double x;
        const char* text;
    } cases[] = {
        {0, "0.00\u03BC"},
        {0.0005, "500.00\u03BC"},
        {-0.0005, "-500.00\u03BC"},
        {0.001, "1.00m"},
        {0.05, "50.00m"},
        {-0.05, "-50.00m"},
        {0.1, "0.10"},
        {0.5, "0.50"},
        {12, "12.00"},
        {60, "60.00"},
        {-12.5, "-12.50"},
        {1999, "1999.00"},
        {1999.5, "2.00k"},
        {2500, "2.50k"},
        {-2500, "-2.50k"},
        {999999, "1000.00k"},
        {1000000, "1.00M"},
        {-3000000, "-3.00M"},
        {-268000000, "-268.00M"},
        {999999999, "1000.00M"},
        {1e9, "1.00G"},
        {-1e24, "-1000000000000000.00G"},
        {1e24, "1000000000000000.00G"},
        {kNaN, "NAN"},
        {kInf, "INF"},
        {-kInf, "-INF"},
    };
    // Streams the input with each failure so the failing case can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(FormatAxisValue(c.x), c.text) << c.x;
}

// GraphSpan gives last, the column of the newest record, or -1 when nothing can be drawn. It also
// gives first, the index of the newest drawn record: minus the position, held between 0 and the
// stored count less the width. So 600 records at -500 give 100, and 9000 records at -9000 give
// 8192 - 500 = 7692.
TEST(GraphwindowSpan, ColumnsAndHistoryWindow)
{
    const struct {
        int width;
        int64_t count;
        int position;
        int last;
        int first;
    } cases[] = {
        // The line grows from the left edge until the image is full.
        {500, 0, 0, -1, 0},
        {500, 1, 0, 0, 0},
        {500, 10, 0, 9, 0},
        {500, 499, 0, 498, 0},
        {500, 500, 0, 499, 0},
        {500, 600, 0, 499, 0},
        {500, 600, -100, 499, 100},
        {500, 600, -50, 499, 50},
        {500, 600, -500, 499, 100},   // never past the oldest record
        {500, 9000, -7692, 499, 7692},
        {500, 9000, -9000, 499, 7692},
        {500, 10000, 0, 499, 0},
        {500, 600, 5, 499, 0},        // a position above 0 shows the newest
        {0, 600, 0, -1, 0},
        {-3, 600, 0, -1, 0},
        // Wider than the history: only what the history holds.
        {9000, 20000, 0, 8191, 0},
    };
    for (const auto& c : cases) {
        const GraphWindowSpan s = GraphSpan(c.width, c.count, c.position);
        EXPECT_EQ(s.last, c.last) << c.width << " " << c.count << " " << c.position;
        EXPECT_EQ(s.first, c.first) << c.width << " " << c.count << " " << c.position;
        // Every drawn record stays inside the buffer: the oldest shown is first + last, for
        // example 7692 + 499 = 8191, below GraphPointSlots.
        if (s.last >= 0) {
            EXPECT_LT(s.first + s.last, GraphPointSlots);
        }
    }
}

// The scrollbar's lowest position is minus the stored records that do not fit the width. 600 - 500
// = 100 gives -100, and with 8192 or more records 8192 - 500 gives -7692.
TEST(GraphwindowSpan, HistoryMinimum)
{
    EXPECT_EQ(HistoryMinimum(500, 600), -100);
    EXPECT_EQ(HistoryMinimum(500, 8192), -7692);
    EXPECT_EQ(HistoryMinimum(500, 9000), -7692);
    EXPECT_EQ(HistoryMinimum(500, 500), 0);
    EXPECT_EQ(HistoryMinimum(500, 10), 0);   // never above 0
}

// Only the fixed flag chooses between the scales; the adaptive flag counts just when fixed is also
// set.
TEST(GraphwindowScale, ModeFromTheMenuFlags)
{
    EXPECT_EQ(ScaleModeOf(false, false), GraphScaleMode::Dynamic);
    EXPECT_EQ(ScaleModeOf(false, true), GraphScaleMode::Dynamic);
    EXPECT_EQ(ScaleModeOf(true, false), GraphScaleMode::Fixed);
    EXPECT_EQ(ScaleModeOf(true, true), GraphScaleMode::Adaptive);
}

// In the dynamic mode each series takes its maximum and minimum over the given records alone;
// ratings and statistics are empty here and unused.
TEST(GraphwindowScale, DynamicFollowsTheDrawnRecords)
{
    const std::vector<TGraphPoint> pts = {Point(12, 1.5, 18, 8), Point(10, -0.5, -5, 20), Point(11, 0.5, 5.5, 22)};
    const GraphRanges r = ComputeScales(GraphScaleMode::Dynamic, pts, {}, {});
    EXPECT_EQ(r[SeriesVolt].max, 12);
    EXPECT_EQ(r[SeriesVolt].min, 10);
    EXPECT_EQ(r[SeriesCurr].max, 1.5);
    EXPECT_EQ(r[SeriesCurr].min, -0.5);
    EXPECT_EQ(r[SeriesPow].max, 18);
    EXPECT_EQ(r[SeriesPow].min, -5);
    EXPECT_EQ(r[SeriesRes].max, 22);
    EXPECT_EQ(r[SeriesRes].min, 8);
}

// With nothing to scan, the start values stay crossed (maximum -1e24 under minimum 1e24), and the
// maximum's label is then the longest text the formatter gives.
TEST(GraphwindowScale, DynamicWithoutPointsKeepsTheStartValues)
{
    const GraphRanges r = ComputeScales(GraphScaleMode::Dynamic, {}, {}, {});
    for (int j = 0; j < GraphSeriesCount; ++j) {
        EXPECT_EQ(r[j].max, -1e24);
        EXPECT_EQ(r[j].min, 1e24);
    }
    EXPECT_EQ(FormatAxisValue(r[SeriesVolt].max) + SeriesUnit(SeriesVolt), "-1000000000000000.00GV");
}

// A NaN is passed over in its own series only: the first record still counts for current and the
// second for voltage, giving 5 to 7 V and 1 to 2 A.
TEST(GraphwindowScale, DynamicSkipsNotANumber)
{
    const std::vector<TGraphPoint> pts = {Point(kNaN, 1, 1, 1), Point(5, kNaN, 1, 1), Point(7, 2, 1, 1)};
    const GraphRanges r = ComputeScales(GraphScaleMode::Dynamic, pts, {}, {});
    EXPECT_EQ(r[SeriesVolt].max, 7);
    EXPECT_EQ(r[SeriesVolt].min, 5);
    EXPECT_EQ(r[SeriesCurr].max, 2);
    EXPECT_EQ(r[SeriesCurr].min, 1);
}

// In the fixed mode voltage runs from 0 to its rating, and current and power run between their
// ratings. Resistance comes from the records, widened by 1% away from zero: 4 becomes 4.04, 2
// becomes 1.98, -2 becomes -2.02, and 0 stays 0.
TEST(GraphwindowScale, FixedUsesTheRatingsAndPadsTheResistance)
{
    // As the assertions show, the fields are the voltage, current and power maxima, then the
    // current and power minima.
    const GraphRatings ratings{60, 10, 600, -5, -300};
    const struct {
        double resHigh, resLow;
        double max, min;
    } cases[] = {
        {4, 2, 4.04, 1.98},
        {4, 0, 4.04, 0},
        {4, -2, 4.04, -2.02},
    };
    for (const auto& c : cases) {
        const std::vector<TGraphPoint> pts = {Point(1, 1, 1, c.resHigh), Point(1, 1, 1, c.resLow)};
        const GraphRanges r = ComputeScales(GraphScaleMode::Fixed, pts, ratings, {});
        EXPECT_EQ(r[SeriesVolt].max, 60);
        EXPECT_EQ(r[SeriesVolt].min, 0);
        EXPECT_EQ(r[SeriesCurr].max, 10);
        EXPECT_EQ(r[SeriesCurr].min, -5);
        EXPECT_EQ(r[SeriesPow].max, 600);
        EXPECT_EQ(r[SeriesPow].min, -300);
        EXPECT_DOUBLE_EQ(r[SeriesRes].max, c.max);
        EXPECT_DOUBLE_EQ(r[SeriesRes].min, c.min);
    }
    // The voltage labels of a 60 V model.
    const GraphRanges r = ComputeScales(GraphScaleMode::Fixed, {}, ratings, {});
    EXPECT_EQ(FormatAxisValue(r[SeriesVolt].max) + "V", "60.00V");
    // Without records the 0 V minimum prints with the micro prefix.
    EXPECT_EQ(FormatAxisValue(r[SeriesVolt].min) + "V", "0.00\u03BCV");
}

// The adaptive mode widens the statistics to whole numbers. Each maximum is truncated and raised
// by one (12.7 to 13, -3.5 to -2), and each minimum is truncated and lowered by one (11.2 to 10,
// -7.9 to -8). Resistance instead goes to 5.01 and 2.99.
TEST(GraphwindowScale, AdaptiveFollowsTheStatistics)
{
    GraphStatExtremes s;
    s.voltMax = 12.7;
    s.voltMin = 11.2;
    s.currMax = 2.9;
    s.currMin = -0.5;   // truncated toward zero, then one below
    s.powMax = -3.5;
    s.powMin = -7.9;
    s.resMax = 5;
    s.resMin = 3;
    const GraphRanges r = ComputeScales(GraphScaleMode::Adaptive, {}, {}, s);
    EXPECT_EQ(r[SeriesVolt].max, 13);
    EXPECT_EQ(r[SeriesVolt].min, 10);
    EXPECT_EQ(r[SeriesCurr].max, 3);
    EXPECT_EQ(r[SeriesCurr].min, -1);
    EXPECT_EQ(r[SeriesPow].max, -2);
    EXPECT_EQ(r[SeriesPow].min, -8);
    EXPECT_DOUBLE_EQ(r[SeriesRes].max, 5.01);
    EXPECT_DOUBLE_EQ(r[SeriesRes].min, 2.99);
}

TEST(GraphwindowScale, AdaptiveResistanceRightAfterAReset)
{
    const GraphStatExtremes reset;   // maxima -1e14, minima 1e14
    // The crossed reset extremes leave resistance at 1 to 0 Ω rather than a range built from
    // ±1e14.
    const GraphRanges r = ComputeScales(GraphScaleMode::Adaptive, {}, {}, reset);
    EXPECT_EQ(r[SeriesRes].max, 1.0);
    EXPECT_EQ(r[SeriesRes].min, 0.0);
    EXPECT_EQ(FormatAxisValue(r[SeriesRes].max) + SeriesUnit(SeriesRes), "1.00\u03A9");
    EXPECT_EQ(FormatAxisValue(r[SeriesRes].min) + SeriesUnit(SeriesRes), "0.00\u03BC\u03A9");
}

// ScaleFactor and ValueRow together keep one pixel clear at the top and at the bottom: the maximum
// lands on row 1 and the minimum on row height - 2, whatever the height and the sign of the range.
TEST(GraphwindowRows, MaximumAtRowOneMinimumAtTheBottom)
{
    const struct {
        int height;
        SeriesRange range;
    } cases[] = {
        {100, {60, 0}},
        {200, {13, 10}},
        {317, {10, -5}},
        {50, {0.5, 0.1}},
        {400, {1e6, -1e6}},
    };
    for (const auto& c : cases) {
        const double s = ScaleFactor(c.height, c.range);
        EXPECT_EQ(ValueRow(c.range.max, c.range, s, c.height), 1) << c.height;
        EXPECT_EQ(ValueRow(c.range.min, c.range, s, c.height), c.height - 2) << c.height;
    }
}

TEST(GraphwindowRows, RoundsHalvesToEven)
{
    // With a factor of 1 and a minimum of 0 the row is round(h - v) - 2.
    const SeriesRange r{100, 0};
    EXPECT_EQ(ValueRow(0.5, r, 1.0, 10), 8);    // 9.5 -> 10
    EXPECT_EQ(ValueRow(1.5, r, 1.0, 10), 6);    // 8.5 -> 8
    EXPECT_EQ(ValueRow(2.5, r, 1.0, 10), 6);    // 7.5 -> 8
    EXPECT_EQ(ValueRow(2.4, r, 1.0, 10), 6);    // 7.6 -> 8
    EXPECT_EQ(ValueRow(-0.5, r, 1.0, 10), 8);   // 10.5 -> 10
}

// A range with max equal to min still maps: 12 V in a 120-row image lands on row 118, the bottom
// row, and both labels read 12.00V.
TEST(GraphwindowRows, EqualValuesLieOnTheBottomRow)
{
    // All voltages 12.0 under the dynamic scale: max = min = 12.
    const std::vector<TGraphPoint> pts(5, Point(12, 1, 12, 12));
    const GraphRanges r = ComputeScales(GraphScaleMode::Dynamic, pts, {}, {});
    ASSERT_EQ(r[SeriesVolt].max, 12);
    ASSERT_EQ(r[SeriesVolt].min, 12);
    const double s = ScaleFactor(120, r[SeriesVolt]);
    EXPECT_EQ(ValueRow(12, r[SeriesVolt], s, 120), 118);
    EXPECT_EQ(FormatAxisValue(r[SeriesVolt].max) + "V", "12.00V");
    EXPECT_EQ(FormatAxisValue(r[SeriesVolt].min) + "V", "12.00V");
}

TEST(GraphwindowRows, DegenerateRangesNeverDivideByZero)
{
    // max - min + 0.001 == 0, not finite, or a factor that overflows.
    const SeriesRange degenerate[] = {
        {0, 0.001},
        {kNaN, 0},
        {0, kNaN},
        {kInf, 0},
        {0, -kInf},
        {kInf, -kInf},
        {1e308, -1e308},
    };
    // Every case must give a finite factor and a row no further than GraphRowLimit from zero.
    for (const auto& r : degenerate) {
        const double s = ScaleFactor(100, r);
        EXPECT_TRUE(std::isfinite(s)) << r.max << " " << r.min;
        const int row = ValueRow(5, r, s, 100);
        EXPECT_LE(std::abs(row), GraphRowLimit);
    }
    // When max - min + 0.001 is zero the factor is 0, and every value then falls to row h - 2,
    // here 98.
    EXPECT_EQ(ScaleFactor(100, SeriesRange{0, 0.001}), 0.0);
    EXPECT_EQ(ValueRow(5, SeriesRange{0, 0.001}, 0.0, 100), 98);
    // The crossed start values of an empty drawing give a tiny negative
    // factor, not a division by zero.
    const double crossed = ScaleFactor(100, SeriesRange{-1e24, 1e24});
    EXPECT_TRUE(std::isfinite(crossed));
    EXPECT_LT(crossed, 0);
}

// ValueRow clamps rows to ±GraphRowLimit. Values beyond the bottom side and NaN, whether as value
// or as factor, go to +GraphRowLimit; values beyond the top go to -GraphRowLimit.
TEST(GraphwindowRows, FarValuesAreLimitedNotOverflowed)
{
    const SeriesRange r{13, 10};
    const double s = ScaleFactor(300, r);
    EXPECT_EQ(ValueRow(MeasErrorValue, r, s, 300), GraphRowLimit);    // far below
    EXPECT_EQ(ValueRow(-MeasErrorValue, r, s, 300), -GraphRowLimit);  // far above
    EXPECT_EQ(ValueRow(kInf, r, s, 300), -GraphRowLimit);
    EXPECT_EQ(ValueRow(-kInf, r, s, 300), GraphRowLimit);
    EXPECT_EQ(ValueRow(kNaN, r, s, 300), GraphRowLimit);
    EXPECT_EQ(ValueRow(12, r, kNaN, 300), GraphRowLimit);
    // A dynamic scale stretched by an unreadable value still maps the good
    // values inside the image.
    const std::vector<TGraphPoint> pts = {Point(12, 1, 12, 12), Point(MeasErrorValue, 1, 1, 1)};
    // The unreadable value becomes the voltage minimum, so 12 V is the maximum on row 1 and the
    // unreadable one sits on row 298, the bottom.
    const GraphRanges dyn = ComputeScales(GraphScaleMode::Dynamic, pts, {}, {});
    const double sv = ScaleFactor(300, dyn[SeriesVolt]);
    EXPECT_EQ(ValueRow(12, dyn[SeriesVolt], sv, 300), 1);
    EXPECT_EQ(ValueRow(MeasErrorValue, dyn[SeriesVolt], sv, 300), 298);
}

// ReadoutText joins the four values, each with its prefix and unit, by two spaces. It ends with
// the record's time as hours, minutes, seconds and milliseconds, leaving out the date.
TEST(GraphwindowReadout, ValuesUnitsAndTime)
{
    plat::DateTimeParts t;
    t.year = 2024;
    t.month = 5;
    t.day = 6;
    t.hour = 9;
    t.minute = 5;
    t.second = 3;
    t.msec = 42;
    const TGraphPoint p{plat::EncodeDateTime(t), 12.5, 0.05, 0.75, 250};
    EXPECT_EQ(ReadoutText(p), "12.50V  50.00mA  0.75W  250.00\u03A9  09:05:03.042");
    // The axis rules hold in the readout too: 0 prints with micro, -2500 with kilo, and NaN as
    // NANW.
    const TGraphPoint zero{plat::EncodeDateTime(t), 0, -2500, kNaN, 0};
    EXPECT_EQ(ReadoutText(zero), "0.00\u03BCV  -2.50kA  NANW  0.00\u03BC\u03A9  09:05:03.042");
}

// SmoothPaintTime takes the first time as it is when the average is negative, and afterwards moves
// a twentieth of the way: 10 + (30 - 10) / 20 = 11, and 0 + 20 / 20 = 1.
TEST(GraphwindowPaintTime, FirstTakenThenSmoothed)
{
    EXPECT_EQ(SmoothPaintTime(-1.0, 10), 10);
    EXPECT_DOUBLE_EQ(SmoothPaintTime(10, 30), 11);
    EXPECT_DOUBLE_EQ(SmoothPaintTime(0, 0), 0);   // 0 is a measured average, not "none yet"
    EXPECT_DOUBLE_EQ(SmoothPaintTime(0, 20), 1);
}

// The per-series table gives each unit text and each line colour as 0xRRGGBB. SeriesValue indexes
// voltage, current, power and resistance as 0 to 3.
TEST(GraphwindowSeries, TableOfUnitsAndColours)
{
    EXPECT_STREQ(SeriesUnit(SeriesVolt), "V");
    EXPECT_STREQ(SeriesUnit(SeriesCurr), "A");
    EXPECT_STREQ(SeriesUnit(SeriesPow), "W");
    EXPECT_STREQ(SeriesUnit(SeriesRes), "\u03A9");
    EXPECT_EQ(SeriesColor(SeriesVolt), 0x004080u);
    EXPECT_EQ(SeriesColor(SeriesCurr), 0x400000u);
    EXPECT_EQ(SeriesColor(SeriesPow), 0x8000FFu);
    EXPECT_EQ(SeriesColor(SeriesRes), 0xFF8000u);
    const TGraphPoint p{0, 1, 2, 3, 4};
    for (int j = 0; j < GraphSeriesCount; ++j)
        EXPECT_EQ(SeriesValue(p, j), j + 1);
}
