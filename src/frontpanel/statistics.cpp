#include "frontpanel/statistics.h"

namespace refresh {

void TStatQuantity::Take(double v)
{
    if (v > max)
        max = v;
    if (v < min)
        min = v;
    sum += v;
}

void TStatistics::Reset()
{
    points = 0;
    resPoints = 0;
    for (TStatQuantity* q : {&volt, &curr, &res, &pow})
        *q = {kStatMaxStart, kStatMinStart, 0.0};
}

bool TStatistics::Add(double v, double i, double p, double r, double lastRes)
{
    ++points;
    if (res.min == 0.0)
        res.min = kStatMinStart;
    const bool valid = r > kMinValidRes;
    if (valid) {
        res.Take(r);
        ++resPoints;
    } else if (resPoints > 0) {
        // With the output off lastRes is the mean, which then holds still;
        // before the first resistance it would be a value from before the
        // reset, or none at all.
        res.sum += lastRes;
        ++resPoints;
    }
    curr.Take(i);
    volt.Take(v);
    pow.Take(p);
    return valid;
}

const TStatQuantity& TStatistics::Of(StatQuantity q) const
{
    switch (q) {
    case StatQuantity::Voltage:
        return volt;
    case StatQuantity::Current:
        return curr;
    case StatQuantity::Resistance:
        return res;
    case StatQuantity::Power:
        break;
    }
    return pow;
}

std::optional<double> TStatistics::Mean(StatQuantity q) const
{
    const int64_t counted = q == StatQuantity::Resistance ? resPoints : points;
    if (counted <= 0)
        return std::nullopt;
    return Of(q).sum / static_cast<double>(counted);
}

}   // namespace refresh
