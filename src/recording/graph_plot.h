#pragma once
// The arithmetic of the graph picture, kept apart from the window so that it
// can be checked without a screen: which buffer records land in which column,
// the vertical scales of the four series, value-to-row mapping, the label and
// readout texts and the smoothed paint time.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "recording/graph_buffer.h"

// Series in drawing-table order; the index picks colour and label column.
enum GraphSeries : int { SeriesVolt = 0, SeriesCurr = 1, SeriesPow = 2, SeriesRes = 3 };
constexpr int GraphSeriesCount = 4;

// Images this wide or wider are not drawn (only the paint time is kept).
constexpr int GraphMaxWidth = 3600;
// The history covers the newest 8192 points (one less than the buffer holds).
constexpr int GraphHistoryPoints = 8192;

// Unit text of a series ("V", "A", "W", "Ω").
const char* SeriesUnit(int series);
// RGB colour of a series (0xRRGGBB).
uint32_t SeriesColor(int series);
double SeriesValue(const TGraphPoint& p, int series);

// Two digits after the point with an SI prefix chosen by the magnitude
// (μ, m, none, k, M, G); the sign stays. Values that are not finite are
// written without a prefix ("NAN", "INF", "-INF").
std::string FormatAxisValue(double x);

// The records a drawing shows: record first + k goes to column last - k for
// k = 0 .. last. last is -1 when there is nothing to draw.
struct GraphWindowSpan {
    int last = -1;
    int first = 0;
};
// width: image width in px; count: GraphCount; position: the history
// scrollbar's position (0 = newest, negative = older).
GraphWindowSpan GraphSpan(int width, int64_t count, int position);
// The history scrollbar's minimum for an image of this width once count
// points are buffered: width - min(count, 8192), never above 0. Only
// meaningful when width < count (the caller keeps the old minimum otherwise).
int HistoryMinimum(int width, int64_t count);

// Vertical scale of one series: the value drawn at the top and at the bottom.
struct SeriesRange {
    double max = 0;
    double min = 0;
};
using GraphRanges = std::array<SeriesRange, GraphSeriesCount>;

enum class GraphScaleMode { Dynamic, Fixed, Adaptive };
GraphScaleMode ScaleModeOf(bool fixed, bool adaptive);

// Ratings as the front panel's limits use them.
struct GraphRatings {
    double volt = 1, curr = 1, power = 1, negCurr = 0, negPower = 0;
};
// The statistics' extremes (the reset leaves maxima below minima).
struct GraphStatExtremes {
    double voltMax = -1e14, voltMin = 1e14;
    double currMax = -1e14, currMin = 1e14;
    double powMax = -1e14, powMin = 1e14;
    double resMax = -1e14, resMin = 1e14;
};

// Scales of the four series for the drawn records (newest first or not: the
// order does not matter).
GraphRanges ComputeScales(GraphScaleMode mode, const std::vector<TGraphPoint>& drawn, const GraphRatings& ratings,
                          const GraphStatExtremes& stats);

// Pixels per unit for an image height h: (h - 3) / (max - min + 0.001).
// A range that is zero, not finite or gives no finite factor yields 0, so
// every value then lies on the bottom row instead of dividing by zero.
double ScaleFactor(int height, const SeriesRange& range);

// Rows are limited to this band around the image before they reach the
// painter; the segment inside the image keeps its place.
constexpr int GraphRowLimit = 100000;
// Row of value v: round-half-even(h - (v - min) * factor) - 2, limited to
// +-GraphRowLimit. Not-a-number goes below the image.
int ValueRow(double v, const SeriesRange& range, double factor, int height);
// ValueRow of one series for every record, in the records' order.
void SeriesRows(const std::vector<TGraphPoint>& records, int series, const SeriesRange& range, double factor,
                int height, std::vector<int>& rows);

// The cursor readout of one record: values of voltage, current, power and
// resistance with their units and the time as hh:nn:ss.zzz.
std::string ReadoutText(const TGraphPoint& p);

// Smoothed paint time: the first measurement (average below 0) is taken as
// it is, later ones weigh 0.05.
double SmoothPaintTime(double average, double lastMs);
