#include "recording/graph_plot.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

#include "platform/datetime.h"
#include "platform/numbers.h"

namespace {

struct SeriesInfo {
    const char* unit;
    uint32_t rgb;
};

constexpr SeriesInfo kSeries[GraphSeriesCount] = {
    {"V", 0x004080},
    {"A", 0x400000},
    {"W", 0x8000FF},
    {"\u03A9", 0xFF8000},
};

bool ValidSeries(int series)
{
    return series >= 0 && series < GraphSeriesCount;
}

// Round half to even of a value within +-2^31, independent of the
// processor's rounding mode (which a library may have changed) and without
// the range checks of the general routine.
int64_t RoundRowHalfEven(double v)
{
    const int64_t towardsZero = static_cast<int64_t>(v);
    const int64_t fl = towardsZero - static_cast<int64_t>(v < static_cast<double>(towardsZero));
    const double diff = v - static_cast<double>(fl);
    const bool up = (diff > 0.5) | ((diff == 0.5) & ((fl & 1) != 0));
    return fl + static_cast<int64_t>(up);
}

// The record's field that holds a series (a member pointer, so that loops
// over many records choose it once).
double TGraphPoint::*SeriesField(int series)
{
    switch (series) {
    case SeriesCurr:
        return &TGraphPoint::Curr;
    case SeriesPow:
        return &TGraphPoint::Power;
    case SeriesRes:
        return &TGraphPoint::Res;
    default:
        return &TGraphPoint::Volt;
    }
}

// nearestEven: the processor rounds to nearest with ties to even (its
// default mode), so that the library's rounding, several times quicker than
// RoundRowHalfEven, gives the same row.
inline int RowOf(double v, const SeriesRange& range, double factor, int height, bool nearestEven)
{
    const double y = height - (v - range.min) * factor;
    if (std::isnan(y))
        return GraphRowLimit;
    const double limited = std::clamp(y, -2.0 * GraphRowLimit, 2.0 * GraphRowLimit);
    const int64_t rounded = nearestEven ? static_cast<int64_t>(std::nearbyint(limited)) : RoundRowHalfEven(limited);
    return static_cast<int>(std::clamp<int64_t>(rounded - 2, -GraphRowLimit, GraphRowLimit));
}

// Largest and smallest value of one series over the records, starting from
// the far ends so that an empty set leaves them crossed.
SeriesRange Extremes(const std::vector<TGraphPoint>& drawn, int series)
{
    SeriesRange r{-1e24, 1e24};
    const double TGraphPoint::*field = SeriesField(series);
    for (const TGraphPoint& p : drawn) {
        const double v = p.*field;
        // A NaN compares false both ways and so never becomes an extreme.
        if (v > r.max)
            r.max = v;
        if (v < r.min)
            r.min = v;
    }
    return r;
}

}   // namespace

const char* SeriesUnit(int series)
{
    return ValidSeries(series) ? kSeries[series].unit : "";
}

uint32_t SeriesColor(int series)
{
    return ValidSeries(series) ? kSeries[series].rgb : 0;
}

double SeriesValue(const TGraphPoint& p, int series)
{
    switch (series) {
    case SeriesVolt:
        return p.Volt;
    case SeriesCurr:
        return p.Curr;
    case SeriesPow:
        return p.Power;
    case SeriesRes:
        return p.Res;
    default:
        return 0;
    }
}

std::string FormatAxisValue(double x)
{
    if (!std::isfinite(x))
        return plat::Format("%.2f", {x});
    const double a = std::fabs(x);
    // The later rows win where the ranges overlap.
    if (a < 0.001)
        return plat::Format("%3.2f", {x * 1000000.0}) + "\u03BC";
    if (a < 0.1)
        return plat::Format("%3.2f", {x * 1000.0}) + "m";
    if (a <= 1999)
        return plat::Format("%4.2f", {x});
    if (a > 999999999)
        return plat::Format("%3.2f", {x / 1000000000.0}) + "G";
    if (a > 999999)
        return plat::Format("%3.2f", {x / 1000000.0}) + "M";
    return plat::Format("%3.2f", {x / 1000.0}) + "k";
}

GraphWindowSpan GraphSpan(int width, int64_t count, int position)
{
    GraphWindowSpan span;
    if (width <= 0 || count <= 0)
        return span;
    if (count < width) {
        span.last = static_cast<int>(count - 1);
        return span;
    }
    const int available = static_cast<int>(std::min<int64_t>(count, GraphHistoryPoints));
    const int shown = std::min(width, available);
    span.last = shown - 1;
    // Position 0 shows the newest points; a negative position goes back in
    // time, but never past the oldest record the history keeps.
    const int64_t back = -static_cast<int64_t>(position);
    span.first = static_cast<int>(std::clamp<int64_t>(back, 0, available - shown));
    return span;
}

int HistoryMinimum(int width, int64_t count)
{
    const int64_t available = std::min<int64_t>(std::max<int64_t>(count, 0), GraphHistoryPoints);
    return static_cast<int>(std::min<int64_t>(0, static_cast<int64_t>(width) - available));
}

GraphScaleMode ScaleModeOf(bool fixed, bool adaptive)
{
    if (!fixed)
        return GraphScaleMode::Dynamic;
    return adaptive ? GraphScaleMode::Adaptive : GraphScaleMode::Fixed;
}

GraphRanges ComputeScales(GraphScaleMode mode, const std::vector<TGraphPoint>& drawn, const GraphRatings& ratings,
                          const GraphStatExtremes& stats)
{
    GraphRanges r;
    switch (mode) {
    case GraphScaleMode::Dynamic:
        for (int j = 0; j < GraphSeriesCount; ++j)
            r[j] = Extremes(drawn, j);
        break;
    case GraphScaleMode::Fixed: {
        r[SeriesVolt] = {ratings.volt, 0.0};
        r[SeriesCurr] = {ratings.curr, ratings.negCurr};
        r[SeriesPow] = {ratings.power, ratings.negPower};
        // The resistance has no rating: it follows the drawn values with a
        // little room at both ends.
        SeriesRange res = Extremes(drawn, SeriesRes);
        res.max *= 1.01;
        res.min *= res.min > 0 ? 0.99 : 1.01;
        r[SeriesRes] = res;
        break;
    }
    case GraphScaleMode::Adaptive:
        r[SeriesVolt] = {std::trunc(stats.voltMax) + 1, std::trunc(stats.voltMin) - 1};
        r[SeriesCurr] = {std::trunc(stats.currMax) + 1, std::trunc(stats.currMin) - 1};
        r[SeriesPow] = {std::trunc(stats.powMax) + 1, std::trunc(stats.powMin) - 1};
        if (stats.resMin > stats.resMax)
            r[SeriesRes] = {1.0, 0.0};   // no resistance seen since the reset
        else
            r[SeriesRes] = {stats.resMax + 0.01, stats.resMin - 0.01};
        break;
    }
    return r;
}

double ScaleFactor(int height, const SeriesRange& range)
{
    const double span = range.max - range.min + 0.001;
    if (span == 0 || !std::isfinite(span))
        return 0;
    const double s = (height - 3) / span;
    return std::isfinite(s) ? s : 0;
}

int ValueRow(double v, const SeriesRange& range, double factor, int height)
{
    return RowOf(v, range, factor, height, false);
}

void SeriesRows(const std::vector<TGraphPoint>& records, int series, const SeriesRange& range, double factor,
                int height, std::vector<int>& rows)
{
    rows.resize(records.size());
    const bool nearestEven = std::fegetround() == FE_TONEAREST;
    if (!ValidSeries(series)) {
        std::fill(rows.begin(), rows.end(), RowOf(0, range, factor, height, nearestEven));
        return;
    }
    const double TGraphPoint::*field = SeriesField(series);
    for (size_t i = 0; i < records.size(); ++i)
        rows[i] = RowOf(records[i].*field, range, factor, height, nearestEven);
}

std::string ReadoutText(const TGraphPoint& p)
{
    return FormatAxisValue(p.Volt) + "V  " + FormatAxisValue(p.Curr) + "A  " + FormatAxisValue(p.Power) + "W  " +
           FormatAxisValue(p.Res) + "\u03A9  " + plat::FormatDateTime("hh:nn:ss.zzz", p.Time);
}

double SmoothPaintTime(double average, double lastMs)
{
    if (average < 0)
        return lastMs;
    return 0.95 * average + 0.05 * lastMs;
}
