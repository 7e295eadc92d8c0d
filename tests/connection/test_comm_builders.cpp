// The exact SCPI lines of the communication window's device builders.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "connection/cmd_builders.h"
#include "platform/datetime.h"

namespace {

// One row of the set-point table: the five inputs handed to SetPointsLine and the whole line it
// must return; name becomes the test-name suffix through the lambda at the end of the
// instantiation.
struct SetPointCase {
    const char* name;
    double volt, curr, power;
    bool cp, out;
    const char* line;
};

// Parameterised fixture with no state of its own; IsExact runs once per SetPointCase row.
class CommSetPointLine : public ::testing::TestWithParam<SetPointCase> {};

TEST_P(CommSetPointLine, IsExact)
{
    const SetPointCase& c = GetParam();
    // A std::string compared with a const char* compares the text, so the whole line must match:
    // an extra blank, a changed order or a missing ';' fails.
    EXPECT_EQ(cmdb::SetPointsLine(c.volt, c.curr, c.power, c.cp, c.out), c.line);
}

// The rows fix the format: volt and curr with three decimals (0.0005001 gives 0.001, 10.0004 gives
// 10.000), sour:pow only when cp is true and then as a whole number (1499.6 gives 1500), output 1
// or 0 last, after the same SYST:COM:WAT prefix each time.
INSTANTIATE_TEST_SUITE_P(
    Table, CommSetPointLine,
    ::testing::Values(
        SetPointCase{"plain_on", 12.5, 1.2, 600, false, true,
                     "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1"},
        SetPointCase{"plain_off_power_ignored", 0, 0, 999, false, false,
                     "SYST:COM:WAT SET,5000;sour:volt 0.000;sour:curr 0.000;output 0"},
        SetPointCase{"cp_with_power", 12.5, 1.2, 600, true, true,
                     "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;sour:pow 600;output 1"},
        SetPointCase{"cp_power_rounded", 60, 10.0004, 1499.6, true, false,
                     "SYST:COM:WAT SET,5000;sour:volt 60.000;sour:curr 10.000;sour:pow 1500;output 0"},
        SetPointCase{"three_decimals_rounded", 1.23456, 0.0005001, 0, false, false,
                     "SYST:COM:WAT SET,5000;sour:volt 1.235;sour:curr 0.001;output 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// One row for NegativeSetPointsLine, which takes no voltage and no cp flag, so a row holds only
// current, power and the output state.
struct NegCase {
    const char* name;
    double curr, power;
    bool out;
    const char* line;
};

class CommNegSetPointLine : public ::testing::TestWithParam<NegCase> {};

TEST_P(CommNegSetPointLine, IsExact)
{
    const NegCase& c = GetParam();
    EXPECT_EQ(cmdb::NegativeSetPointsLine(c.curr, c.power, c.out), c.line);
}

// Minus signs pass through unchanged; current keeps three decimals and power is rounded to a whole
// number (-1200.4 gives -1200); zero gives 0.000 and 0.
INSTANTIATE_TEST_SUITE_P(
    Table, CommNegSetPointLine,
    ::testing::Values(NegCase{"minus_signs_kept", -2, -300, false,
                              "SYST:COM:WAT SET,5000;sour:curr:neg -2.000;sour:pow:neg -300;output 0"},
                      NegCase{"output_on", -0.25, -1200.4, true,
                              "SYST:COM:WAT SET,5000;sour:curr:neg -0.250;sour:pow:neg -1200;output 1"},
                      NegCase{"zero", 0, 0, false, "SYST:COM:WAT SET,5000;sour:curr:neg 0.000;sour:pow:neg 0;output 0"}),
    [](const auto& info) { return std::string(info.param.name); });

// The digital outputs go out as one command with the bits in decimal; the 0x80000000 row gives
// 2147483648, so the top bit is printed as an unsigned value.
TEST(CommBuilders, DigitalOutputs)
{
    const struct {
        int slot;
        uint32_t bits;
        const char* line;
    } cases[] = {
        {2, 9, "SYST:INT:DIO:OUT 2,9"},
        {1, 0, "SYST:INT:DIO:OUT 1,0"},
        {4, 255, "SYST:INT:DIO:OUT 4,255"},
        {3, 0x80000000u, "SYST:INT:DIO:OUT 3,2147483648"},
    };
    // The streamed bits are added to the failure message, so a failing row can be told apart
    // inside the loop.
    for (const auto& c : cases)
        EXPECT_EQ(cmdb::IoOutputsLine(c.slot, c.bits), c.line) << c.bits;
}

// Bit 0 drives contact 1 up to bit 3 for contact 4, and each contact gets its own command ending
// in ';'. For example 0b0101 sets contacts 1 and 3 to 1 and contacts 2 and 4 to 0.
TEST(CommBuilders, RelaysSendAllFourWithTrailingSemicolon)
{
    const struct {
        int slot, bits;
        const char* line;
    } cases[] = {
        {3, 0b0101, "SYST:INT:ICO:REL 3,1,1;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,1;SYST:INT:ICO:REL 3,4,0;"},
        {3, 0, "SYST:INT:ICO:REL 3,1,0;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,0;SYST:INT:ICO:REL 3,4,0;"},
        {1, 0b1111, "SYST:INT:ICO:REL 1,1,1;SYST:INT:ICO:REL 1,2,1;SYST:INT:ICO:REL 1,3,1;SYST:INT:ICO:REL 1,4,1;"},
        // Bits above the four contacts are not sent anywhere.
        {2, 0b11000, "SYST:INT:ICO:REL 2,1,0;SYST:INT:ICO:REL 2,2,0;SYST:INT:ICO:REL 2,3,0;SYST:INT:ICO:REL 2,4,1;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmdb::RelayContactsLine(c.slot, c.bits), c.line) << c.bits;
}

// From the rows: bit 0 is enable, bit 1 rsd, bit 2 interlock, bit 3 output, so 0b1010 gives enable
// 0, rsd 1, interlock 0, output 1. With cp the enable command is left out and bit 0 is ignored,
// not shifted: 0b0001 gives three zeros.
TEST(CommBuilders, PowerSink)
{
    const struct {
        int flags;
        bool cp;
        const char* line;
    } cases[] = {
        {0b1111, false, "syst:pow enable,1;syst:pow rsd,1;syst:pow interlock,1;syst:pow output,1;"},
        {0b0000, false, "syst:pow enable,0;syst:pow rsd,0;syst:pow interlock,0;syst:pow output,0;"},
        {0b1010, false, "syst:pow enable,0;syst:pow rsd,1;syst:pow interlock,0;syst:pow output,1;"},
        {0b0101, false, "syst:pow enable,1;syst:pow rsd,0;syst:pow interlock,1;syst:pow output,0;"},
        // "-CP-" models have no enable flag: three commands only.
        {0b1111, true, "syst:pow rsd,1;syst:pow interlock,1;syst:pow output,1;"},
        {0b0001, true, "syst:pow rsd,0;syst:pow interlock,0;syst:pow output,0;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmdb::PowerSinkLine(c.flags, c.cp), c.line) << c.flags << " cp=" << c.cp;
}

TEST(CommBuilders, OutputAndSequencerLines)
{
    EXPECT_EQ(cmdb::OutputLine(true), "output 1");
    EXPECT_EQ(cmdb::OutputLine(false), "output 0");
    EXPECT_EQ(cmdb::SequenceSelectLine("Burn in"), "prog:sel:nam Burn in");
    EXPECT_STREQ(cmdb::kSeqTriggerLine, "trig:imm");

    using V = std::vector<std::string>;
    // Codes 1 to 4 are stop, pause, run and continue. Stop also returns cv and cc to rem
    // afterwards; run switches them to seq before the run command, so the vector's order is the
    // order of sending. Codes outside 1..4 give no lines.
    EXPECT_EQ(cmdb::SequenceControlLines(1), (V{"prog:sel:sta stop", "syst:rem:cv:status rem;syst:rem:cc:status rem"}));
    EXPECT_EQ(cmdb::SequenceControlLines(2), (V{"prog:sel:sta pause"}));
    EXPECT_EQ(cmdb::SequenceControlLines(3), (V{"syst:rem:cv:status seq;syst:rem:cc:status seq", "prog:sel:sta run"}));
    EXPECT_EQ(cmdb::SequenceControlLines(4), (V{"prog:sel:sta continue"}));
    EXPECT_TRUE(cmdb::SequenceControlLines(0).empty());
    EXPECT_TRUE(cmdb::SequenceControlLines(5).empty());
}

// SetClockLine takes an encoded date-time; month, day, hour, minute and second are written without
// padding (3 not 03, 0 not 00).
TEST(CommBuilders, ClockLineHasNoLeadingZeros)
{
    plat::DateTimeParts p;
    p.year = 2026, p.month = 3, p.day = 7, p.hour = 9, p.minute = 5, p.second = 0;
    EXPECT_EQ(cmdb::SetClockLine(plat::EncodeDateTime(p)), "syst:date 2026,3,7;syst:time 9,5,0");
    p.year = 2031, p.month = 12, p.day = 31, p.hour = 23, p.minute = 59, p.second = 58;
    EXPECT_EQ(cmdb::SetClockLine(plat::EncodeDateTime(p)), "syst:date 2031,12,31;syst:time 23,59,58");
}

// Removing CR and LF joins the pieces, so a sequence name that carries a break cannot start a
// second command: "*rst" stays part of the name.
TEST(CommBuilders, NoLineCarriesALineBreak)
{
    EXPECT_EQ(cmdb::SingleLine("a\r\nb\nc\r"), "abc");
    EXPECT_EQ(cmdb::SequenceSelectLine("Seq\r\n*rst"), "prog:sel:nam Seq*rst");
}

TEST(CommBuilders, NumbersIgnoreTheDesktopLocale)
{
    // A German desktop must still send "." as the decimal separator.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next setlocale call, so it is copied
    // before switching; a null result falls back to "C".
    const std::string saved = old ? old : "C";
    // setlocale returns null when the locale is not installed; the lines are then built under the
    // current locale, and the log message below records that.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const std::string line = cmdb::SetPointsLine(12.5, 1.25, 600, true, false);
    const std::string neg = cmdb::NegativeSetPointsLine(-1.5, -20, false);
    // The old locale is restored right after building, before any check, so later tests run under
    // the numeric locale they started with.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(line, "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.250;sour:pow 600;output 0");
    EXPECT_EQ(neg, "SYST:COM:WAT SET,5000;sour:curr:neg -1.500;sour:pow:neg -20;output 0");
    if (!german)
        GTEST_LOG_(INFO) << "de_DE.UTF-8 is not installed; checked under the C locale only";
}

} // namespace
