#pragma once
// The running statistics of the display refresh: the refreshes counted since
// the last reset and, for voltage, current, resistance and power, the extremes
// and the sum the means come from. Plain arithmetic, apart from the widgets
// that show it.
#include <cstdint>
#include <optional>

namespace refresh {

// The statistics and data-log start values.
constexpr double kStatMaxStart = -1e14;
constexpr double kStatMinStart = 1e14;

// A momentary resistance at or below this is none (too little current or
// power to tell).
constexpr double kMinValidRes = 0.0001;

struct TStatQuantity {
    double max = 0, min = 0, sum = 0;
    // The extremes move only for a strictly larger or smaller value.
    void Take(double v);
};

enum class StatQuantity { Voltage, Current, Resistance, Power };

// All zero as the program starts; Reset gives the start values.
struct TStatistics {
    int64_t points = 0;
    // The points that added to the resistance sum: a refresh without a
    // resistance before the first one since the reset adds nothing, so the
    // mean stays between the extremes.
    int64_t resPoints = 0;
    TStatQuantity volt, curr, res, pow;

    void Reset();
    // Counts one refresh of voltage, current, power and momentary resistance.
    // A resistance that is none counts `lastRes` (the one the resistance
    // display shows) again, once there has been one since the reset. Returns
    // whether `r` was a resistance.
    bool Add(double v, double i, double p, double r, double lastRes);

    const TStatQuantity& Of(StatQuantity q) const;
    // The sum over the points that added to it; none before the first.
    std::optional<double> Mean(StatQuantity q) const;
};

}   // namespace refresh
