// The display refresh's decoding rules without a window: status registers,
// resistance, load bars, display texts and the status line.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/sharedu.h"
#include "frontpanel/display_refresh.h"

using namespace refresh;

// Each case pairs register A and the web word with the expected label. The 0xC2C0 case is the sum
// of the five single-bit cases and shows the pieces are appended from the lowest bit up. Web
// values 1 and all-ones add the error prefix, while 2 adds nothing.
TEST(RefreshStatusDecoding, StatusLabelCollectsItsBitsInOrder)
{
    struct Case {
        uint32_t regA;
        uint32_t web;
        const char* text;
    };
    const Case cases[] = {
        {0x0000, 0, ""},
        {0x0040, 0, " DCF"},
        {0x0080, 0, " 1"},
        {0x0200, 0, " 5"},
        {0x4000, 0, " Lock"},
        {0x8000, 0, " 32"},
        {0xC2C0, 0, " DCF 1 5 Lock 32"},
        // Bits that belong to other indicators add nothing here.
        {0x3F3F, 0, " 5"},
        {0x0000, 1, "IntERR! "},
        {0x4000, 1, "IntERR!  Lock"},
        // A status page without indicators stores all bits set.
        {0x0040, 0xFFFFFFFFu, "IntERR!  DCF"},
        {0x0000, 2, ""},
        // Only the low 16 bits are decoded.
        {0xFFFF0000u, 0, ""},
    };
    // Only register A is traced, and several cases share it (0x0000 three times, 0x0040 twice), so
    // on a failure the expected text tells those cases apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regA);
        EXPECT_EQ(StatusLabelText(c.regA, c.web), c.text);
    }
}

// Only bits 0x0100 to 0x1000 give a text, and the highest one wins. For example, 0x0D00 holds
// 0x0800, 0x0400 and 0x0100 and shows "Int.Lock". 0x20FF and 0xE000 set none of those bits and
// show nothing.
TEST(RefreshStatusDecoding, ResistanceFaultTextShowsTheHighestSetBit)
{
    struct Case {
        uint32_t regA;
        const char* text;
    };
    const Case cases[] = {
        {0x0000, ""},       {0x0100, "OverTemp"}, {0x0200, "PS Over"}, {0x0400, "AC Fail"},
        {0x0800, "Int.Lock"}, {0x1000, " RSD"},   {0x0300, "PS Over"}, {0x0D00, "Int.Lock"},
        {0x1F00, " RSD"},   {0x20FF, ""},         {0xE000, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regA);
        EXPECT_EQ(ResistanceFaultText(c.regA), c.text);
    }
}

// Zero gives no text and -222 has its own wording. Any other code is printed signed after "ERR",
// so -113 becomes "ERR-113".
TEST(RefreshStatusDecoding, DeviceErrorTexts)
{
    EXPECT_EQ(DeviceErrorText(0), "");
    EXPECT_EQ(DeviceErrorText(-222), "Limit! ");
    EXPECT_EQ(DeviceErrorText(-113), "ERR-113");
    EXPECT_EQ(DeviceErrorText(42), "ERR42");
}

// Bit 0x10 shows the trigger symbol, bit 0x08 the running symbol, and neither the stop symbol.
// 0x18 shows that the trigger wins, and 0x07 and 0xE8 show that the other bits change nothing.
TEST(RefreshStatusDecoding, SequencerIndicatorTriggerWinsOverRunning)
{
    struct Case {
        uint32_t regB;
        const char* text;
        uint32_t colour;
        bool trigger;
    };
    const Case cases[] = {
        {0x00, "\u25A0", 0x808080, false}, {0x08, "\u25BA", 0x008000, false}, {0x10, "\u00BB", 0x0000FF, true},
        {0x18, "\u00BB", 0x0000FF, true},  {0x07, "\u25A0", 0x808080, false}, {0xE8, "\u25BA", 0x008000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regB);
        const TSeqIndicator s = SequencerIndicator(c.regB);
        EXPECT_EQ(s.text, c.text);
        EXPECT_EQ(s.colour, c.colour);
        EXPECT_EQ(s.triggerVisible, c.trigger);
    }
}

TEST(RefreshResistance, ThresholdsDependOnCurrentAndRatedPower)
{
    struct Case {
        double v, i, powerLimit, r;
    };
    const Case cases[] = {
        {10.0, 0.1, 600, 0.0},        // |I| exactly 0.1 A
        {10.0, -0.1, 600, 0.0},
        {100.0, 0.11, 600, 100.0 / 0.11},
        {10.0, 0.2001, 600, 10.0 / 0.2001},   // 2.001 W
        {10.0, 0.2, 3500, 0.0},       // P exactly 2 W at a 3500 W rating
        {10.05, 0.2, 3500, 50.25},    // 2.01 W
        {19.0, 1.0, 3501, 0.0},       // above 3500 W the 20 W threshold applies
        {20.0, 1.0, 3501, 0.0},       // exactly 20 W
        {20.1, 1.0, 3501, 20.1},
        {20.0, 1.0, 3500, 20.0},
        {-10.0, 2.0, 600, 5.0},       // the magnitude
        {10.0, -2.0, 600, 5.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v << " V " << c.i << " A " << c.powerLimit << " W");
        // The power is passed as v × i, so the signed cases also test the magnitude of the power.
        EXPECT_DOUBLE_EQ(MomentaryResistance(c.v, c.i, c.v * c.i, c.powerLimit), c.r);
    }
}

// The expected widths fit round(value / rating × 207) + 1, with an exact 0 giving 0. So 60 V of 60
// gives 208, and 120 V gives 415 because voltage bars are not held. For signed bars the left edge
// is 6 for positive values and 215 minus the width for negative ones, held to at most 208: −5 A of
// 10 gives width 105 at 110.
TEST(RefreshBars, WidthsAndEdgesFollowTheRating)
{
    struct Case {
        BarKind kind;
        double value, rating;
        bool keepLeft;
        int left, width;
    };
    const Case cases[] = {
        {BarKind::Voltage, 0.0, 60, true, 0, 0},
        {BarKind::Current, 0.0, 10, true, 0, 0},
        {BarKind::Power, 0.0, 600, true, 0, 0},
        {BarKind::Voltage, 60.0, 60, true, 0, 208},
        {BarKind::Voltage, 120.0, 60, true, 0, 415},   // beyond the track: the panel cuts it
        {BarKind::Voltage, -30.0, 60, true, 0, 0},     // below 0 counts as 0
        {BarKind::Current, 10.0, 10, false, 6, 208},
        {BarKind::Current, 5.0, 10, false, 6, 105},    // 103.5 rounds to even: 104, + 1
        {BarKind::Current, -5.0, 10, false, 110, 105},
        {BarKind::Current, -10.0, 10, false, 7, 208},
        {BarKind::Power, 1200.0, 600, false, 6, 208},  // twice the rating: held to 208
        {BarKind::Power, -1200.0, 600, false, 7, 208},
        {BarKind::Power, 0.001, 600, false, 6, 1},
        {BarKind::Power, -0.001, 600, false, 208, 1},  // 215 - 1 held to 208
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << " " << c.value);
        const TBarGeometry g = LoadBarGeometry(c.kind, c.value, c.rating);
        EXPECT_EQ(g.keepLeft, c.keepLeft);
        // A bar that keeps its left edge returns a left value that is never compared.
        if (!c.keepLeft) {
            EXPECT_EQ(g.left, c.left);
        }
        EXPECT_EQ(g.width, c.width);
    }
}

// A zero or negative rating yields the full 208. Readings of ±1e300 must give widths above 208 yet
// bounded, instead of an overflowed int.
TEST(RefreshBars, NoRatingOrAbsurdReadingsStayWithinIntegers)
{
    // Before any unit is ready the ratings are 0: the bars must not divide by it.
    EXPECT_EQ(LoadBarGeometry(BarKind::Voltage, 1.0, 0.0).width, 208);
    EXPECT_EQ(LoadBarGeometry(BarKind::Current, -1.0, 0.0).width, 208);
    EXPECT_EQ(LoadBarGeometry(BarKind::Power, 1.0, -5.0).width, 208);
    const TBarGeometry huge = LoadBarGeometry(BarKind::Voltage, 1e300, 60.0);
    EXPECT_GT(huge.width, 208);
    EXPECT_LE(huge.width, 1000001);
    const TBarGeometry neg = LoadBarGeometry(BarKind::Current, -1e300, 10.0);
    EXPECT_GT(neg.width, 208);
}

// The unflagged texts use three decimals for volts and four for amps. The flagged ones drop to one
// decimal above a 100 V or 45 A rating. Between 3999 W and 4500 W the power switches to padded
// kilowatts with two decimals.
TEST(RefreshTexts, LargeDisplays)
{
    EXPECT_EQ(VoltDisplayText(12.5, false, 60), "12.500V");
    EXPECT_EQ(VoltDisplayText(12.5, true, 100), "12.50V");
    EXPECT_EQ(VoltDisplayText(12.5, true, 100.5), "12.5V");
    EXPECT_EQ(CurrDisplayText(1.5, false, 10), "1.5000A");
    EXPECT_EQ(CurrDisplayText(1.5, true, 45), "1.50A");
    EXPECT_EQ(CurrDisplayText(1.5, true, 46), "1.5A");
    EXPECT_EQ(PowerDisplayText(3999.0), "3999.0W");
    EXPECT_EQ(PowerDisplayText(-3999.0), "-3999.0W");
    EXPECT_EQ(PowerDisplayText(4500.0), "  4.50kW");
    EXPECT_EQ(PowerDisplayText(-4500.0), " -4.50kW");
    EXPECT_EQ(ResDisplayText(8.23), "8.2300\u03A9");
    EXPECT_EQ(ResDisplayHint(8.5, 0.0), "Old R and R ... 8.500000 \u03A9   R 0.000000 \u03A9");
}

// Exactly 1000 W still prints watts. Above that the value is divided by 1000, so 1000.5 W prints
// "1.0kW". All three values keep one decimal.
TEST(RefreshTexts, TaskbarSwitchesToKilowattsAboveOneKilowatt)
{
    EXPECT_EQ(TaskbarText(18.5175, 12.345, 1.5), "18.5W 12.3V 1.5A");
    EXPECT_EQ(TaskbarText(1000.0, 100.0, 10.0), "1000.0W 100.0V 10.0A");
    EXPECT_EQ(TaskbarText(1000.5, 100.0, 10.005), "1.0kW 100.0V 10.0A");
    EXPECT_EQ(TaskbarText(-2500.0, 50.0, -50.0), "-2.5kW 50.0V -50.0A");
}

// Both registers are printed in upper-case hex with "h". The fourth value is padded so the space
// and digits fill at least four characters, as in "  86ms" and " 1234ms". The last value always
// has two decimals.
TEST(RefreshTexts, StatusLine)
{
    EXPECT_EQ(StatusLineText(0x2001, 0x18, 5000, 86, 0.25), "2001h 18h 5000ms  86ms 0.25ms");
    EXPECT_EQ(StatusLineText(0, 0, 0, 7, 12.5), "0h 0h 0ms   7ms 12.50ms");
    EXPECT_EQ(StatusLineText(0xFFFF, 0xABCD, 268435455, 1234, 0.0), "FFFFh ABCDh 268435455ms 1234ms 0.00ms");
}

// Word A fills the low 16 bits and word B is shifted into the high half. 0x0FFFFFFF shifted by 16
// keeps only 0xFFFF above bit 15.
TEST(RefreshTexts, SampleFlagsPutWordBInTheHighHalf)
{
    EXPECT_EQ(SampleFlags(0x2001, 0x18), 0x00182001);
    // An unreadable word B must wrap, not overflow.
    EXPECT_EQ(static_cast<uint32_t>(SampleFlags(0x2001, 268435455u)), 0xFFFF2001u);
}

// 1e200 × 1e200 exceeds the double range, so finite inputs can still be rejected through their
// product.
TEST(RefreshReadings, ErrorValueAndNonFiniteReadingsAreUnusable)
{
    EXPECT_TRUE(UsableReading(12.0, 1.5));
    EXPECT_TRUE(UsableReading(0.0, 0.0));
    EXPECT_FALSE(UsableReading(MeasErrorValue, 1.0));
    EXPECT_FALSE(UsableReading(12.0, MeasErrorValue));
    EXPECT_FALSE(UsableReading(std::numeric_limits<double>::quiet_NaN(), 1.0));
    EXPECT_FALSE(UsableReading(1.0, std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(UsableReading(1e200, 1e200));   // the power would be infinite
}

// Scaled values get one decimal and an SI prefix, and zero keeps four decimals. Each cell ends in
// a blank.
TEST(RefreshTexts, StatisticCellsAreFormatSIAndABlank)
{
    EXPECT_EQ(StatCellText(0.0), "0.0000 ");
    EXPECT_EQ(StatCellText(250000.0), "250.0k ");
    EXPECT_EQ(StatCellText(-1e14), "-100.0T ");
}
