// The statistics the display refresh keeps, without a window: what a sequence
// of refreshes leaves in the extremes, the sums and the means.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "frontpanel/statistics.h"

using namespace refresh;

namespace {

// One refresh as the display refresh hands it over.
struct StatInput {
    double v, i, p, r, lastRes;
};

TStatistics StatsAfter(std::initializer_list<StatInput> inputs)
{
    TStatistics s;
    s.Reset();
    for (const StatInput& in : inputs)
        s.Add(in.v, in.i, in.p, in.r, in.lastRes);
    return s;
}

void ExpectQuantity(const TStatQuantity& q, double min, double max, double sum, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_DOUBLE_EQ(q.min, min);
    EXPECT_DOUBLE_EQ(q.max, max);
    EXPECT_DOUBLE_EQ(q.sum, sum);
}

} // namespace

TEST(RefreshStatistics, ResetGivesTheStartValuesAndNoMean)
{
    TStatistics s = StatsAfter({{10.0, 1.0, 10.0, 10.0, 0.0}});
    s.Reset();
    EXPECT_EQ(s.points, 0);
    for (StatQuantity q :
         {StatQuantity::Voltage, StatQuantity::Current, StatQuantity::Resistance, StatQuantity::Power}) {
        SCOPED_TRACE(static_cast<int>(q));
        ExpectQuantity(s.Of(q), kStatMinStart, kStatMaxStart, 0.0, "start");
        EXPECT_FALSE(s.Mean(q).has_value());
    }
}

TEST(RefreshStatistics, EachQuantityKeepsItsExtremesSumAndMean)
{
    // Sink and source values, and a power that changes sign.
    const TStatistics s = StatsAfter({
        {10.0, 1.0, 10.0, 10.0, 0.0},
        {12.0, -2.0, -24.0, 6.0, 10.0},
        {8.0, 0.5, 4.0, 16.0, 6.0},
    });
    EXPECT_EQ(s.points, 3);
    ExpectQuantity(s.volt, 8.0, 12.0, 30.0, "voltage");
    ExpectQuantity(s.curr, -2.0, 1.0, -0.5, "current");
    ExpectQuantity(s.pow, -24.0, 10.0, -10.0, "power");
    ExpectQuantity(s.res, 6.0, 16.0, 32.0, "resistance");
    EXPECT_DOUBLE_EQ(*s.Mean(StatQuantity::Voltage), 10.0);
    EXPECT_DOUBLE_EQ(*s.Mean(StatQuantity::Current), -0.5 / 3.0);
    EXPECT_DOUBLE_EQ(*s.Mean(StatQuantity::Power), -10.0 / 3.0);
    EXPECT_DOUBLE_EQ(*s.Mean(StatQuantity::Resistance), 32.0 / 3.0);
}

TEST(RefreshStatistics, WhatCountsAsAResistance)
{
    struct Case {
        double r;
        bool counted;
    };
    const Case cases[] = {
        {0.0, false},
        {0.0001, false},   // exactly the threshold is none
        {0.00011, true},
        {-5.0, false},
        {1e6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        TStatistics s;
        s.Reset();
        // After one resistance of 2 ohm: a resistance that is none counts the
        // shown one (2) again, without moving the extremes.
        s.Add(1.0, 0.5, 0.5, 2.0, 0.0);
        EXPECT_EQ(s.Add(1.0, 0.5, 0.5, c.r, 2.0), c.counted);
        if (c.counted) {
            ExpectQuantity(s.res, std::fmin(2.0, c.r), std::fmax(2.0, c.r), 2.0 + c.r, "counted");
        } else {
            ExpectQuantity(s.res, 2.0, 2.0, 4.0, "shown one again");
        }
    }
}

TEST(RefreshStatistics, ExtremesMoveOnlyForStrictlyLargerOrSmallerValues)
{
    TStatistics s;
    s.Reset();
    s.Add(0.0, 0.0, 0.0, 0.0, 0.0);
    // Negative zero equals zero: the extremes keep their positive zero.
    s.Add(-0.0, -0.0, -0.0, 0.0, 0.0);
    for (const TStatQuantity* q : {&s.volt, &s.curr, &s.pow}) {
        EXPECT_FALSE(std::signbit(q->max));
        EXPECT_FALSE(std::signbit(q->min));
    }
}

TEST(RefreshStatistics, AResistanceMinimumOfZeroIsTakenAsNoneYet)
{
    // As the program starts, before the first reset, everything is zero.
    TStatistics s;
    EXPECT_TRUE(s.Add(5.0, 1.0, 5.0, 5.0, 0.0));
    EXPECT_EQ(s.res.min, 5.0);
    EXPECT_EQ(s.res.max, 5.0);
    // The other minima have no such rule.
    EXPECT_EQ(s.volt.min, 0.0);
}

TEST(RefreshStatistics, ResistanceMeanIsTakenOverTheSamePointsAsItsExtremes)
{
    struct ResInput {
        double r, lastRes;
    };
    struct Case {
        const char* what;
        std::vector<ResInput> inputs;
        double min, max;
        std::optional<double> mean;
    };
    const Case cases[] = {
        {"no resistance yet as the output comes on",
         {{0.0, 0.0}, {0.0, 0.0}, {10.0, 0.0}, {10.0, 10.0}},
         10.0,
         10.0,
         10.0},
        {"the one shown before the reset", {{0.0, 5.0}, {10.0, 5.0}}, 10.0, 10.0, 10.0},
        {"the last one counted again", {{10.0, 0.0}, {6.0, 10.0}, {0.0, 6.0}}, 6.0, 10.0, 22.0 / 3.0},
        {"the mean held while the output is off", {{20.0, 0.0}, {0.0, 20.0}, {0.0, 20.0}}, 20.0, 20.0, 20.0},
        {"never a resistance", {{0.0, 0.0}, {0.0, 3.0}}, kStatMinStart, kStatMaxStart, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStatistics s;
        s.Reset();
        for (const ResInput& in : c.inputs)
            s.Add(1.0, 1.0, 1.0, in.r, in.lastRes);
        EXPECT_EQ(s.points, static_cast<int64_t>(c.inputs.size()));
        EXPECT_EQ(s.res.min, c.min);
        EXPECT_EQ(s.res.max, c.max);
        const std::optional<double> mean = s.Mean(StatQuantity::Resistance);
        ASSERT_EQ(mean.has_value(), c.mean.has_value());
        if (mean) {
            EXPECT_DOUBLE_EQ(*mean, *c.mean);
            EXPECT_GE(*mean, s.res.min);
            EXPECT_LE(*mean, s.res.max);
        }
        // The other quantities count every point.
        EXPECT_DOUBLE_EQ(*s.Mean(StatQuantity::Voltage), 1.0);
    }
}
