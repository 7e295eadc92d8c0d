// The reading rules of the dialogue, without socket or thread.
#include <gtest/gtest.h>

#include "app/sharedu.h"
#include "connection/client_dialogue.h"

using namespace clnt;

// A single trailing line end is dropped and the other line ends become ';'. Trace for "x;y;\n":
// the line end becomes ';', giving "x;y;;", and only the last ';' is then removed.
TEST(ClientDialogue, FoldReply)
{
    const struct {
        const char* raw;
        const char* folded;
    } cases[] = {
        {"12.50\n", "12.50"},
        {"A\nB\n", "A;B"},
        {"x;y;\n", "x;y;"},      // folds to x;y;; and loses one ";" only
        {"", ""},
        {"\n", ""},
        {"no line end", "no line end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldReply(c.raw), c.folded) << c.raw;
}

// The code is the integer before the first comma; no comma, an empty part or a part that is not a
// number gives 0, the same as the "No error" answer.
TEST(ClientDialogue, ErrorCodeOfErrorAnswer)
{
    EXPECT_EQ(ErrorCodeOf("-222,\"Data out of range\""), -222);
    EXPECT_EQ(ErrorCodeOf("0,\"No error\""), 0);
    EXPECT_EQ(ErrorCodeOf(""), 0);
    EXPECT_EQ(ErrorCodeOf("-222"), 0);          // no comma
    EXPECT_EQ(ErrorCodeOf("abc,\"x\""), 0);
    EXPECT_EQ(ErrorCodeOf(",\"x\""), 0);
}

// After the maker come model, serial and firmware; a missing field repeats the last one present
// ("NORDA,M1" gives M1 three times), text without a comma fills all three, fields after the fourth
// are ignored, and empty fields stay empty.
TEST(ClientDialogue, SplitIdentity)
{
    const struct {
        const char* idn;
        const char* model;
        const char* serial;
        const char* firmware;
    } cases[] = {
        {"NORDA,X-100-CP-5,123456,1.02", "X-100-CP-5", "123456", "1.02"},
        {"NORDA,M1,S1", "M1", "S1", "S1"},
        {"NORDA,M1", "M1", "M1", "M1"},
        {"NORDA M1", "NORDA M1", "NORDA M1", "NORDA M1"},
        {"NORDA,M1,S1,F1,extra", "M1", "S1", "F1"},
        {"NORDA,,S1,", "", "S1", ""},
    };
    for (const auto& c : cases) {
        const TIdentityFields f = SplitIdentity(c.idn);
        EXPECT_EQ(f.model, c.model) << c.idn;
        EXPECT_EQ(f.serial, c.serial) << c.idn;
        EXPECT_EQ(f.firmware, c.firmware) << c.idn;
    }
}

// A card's slot is the 1-based place of its token in the ';' list, matched whole and in either
// case; a card that is not listed stays 0.
TEST(ClientDialogue, InterfaceCards)
{
    TCardSlots s = ParseInterfaceCards("DIGIO;ISOCONTACTS;MS2;");
    EXPECT_EQ(s.digio, 1);
    EXPECT_EQ(s.isoContacts, 2);
    EXPECT_EQ(s.ms, 3);
    EXPECT_EQ(s.serial, 0);
    EXPECT_EQ(s.isoAna, 0);

    s = ParseInterfaceCards("none;serial;isoana;digio;");
    EXPECT_EQ(s.serial, 2);
    EXPECT_EQ(s.isoAna, 3);
    EXPECT_EQ(s.digio, 4);
    EXPECT_EQ(s.ms, 0);

    // Tokens beyond slot 4 are not cards; "DIGIO2" is not "DIGIO".
    s = ParseInterfaceCards("NONE;NONE;NONE;DIGIO2;DIGIO;");
    EXPECT_EQ(s.digio, 0);
    // Empty tokens name no card.
    s = ParseInterfaceCards(";");
    EXPECT_EQ(s.digio + s.isoContacts + s.serial + s.isoAna + s.ms, 0);
}

// Negative current and power are always zeroed. With the flag set, products 1600 and 2380 give
// 840, 3000 gives 1600, and 4000 keeps the product; without it, products 1 and 6000 give 3300, and
// 9600 keeps the product.
TEST(ClientDialogue, PowerRuleForModelsWithoutPowerRating)
{
    const struct {
        double volt, curr;
        bool qsn;
        double power;
    } cases[] = {
        {35, 68, true, 840},    // product 2380
        {50, 60, true, 1600},   // 3000, below 3500
        {100, 40, true, 4000},
        {40, 40, true, 840},    // product 1600 exactly
        {60, 100, false, 3300}, // 6000, below 8000
        {80, 120, false, 9600},
        {1, 1, false, 3300},
    };
    for (const auto& c : cases) {
        TRatings r;
        r.maxVolt = c.volt;
        r.maxCurr = c.curr;
        r.maxNegCurr = -5;
        r.maxNegPower = -50;
        ApplyPowerRule(r, c.qsn);
        EXPECT_EQ(r.maxPower, c.power) << c.volt << " V " << c.curr << " A";
        EXPECT_EQ(r.maxNegCurr, 0);
        EXPECT_EQ(r.maxNegPower, 0);
    }
}

// The number comes from before the comma and the flag from "ON" after it, in either case. Without
// a comma neither is read; an unreadable number gives 0 while the flag is still read.
TEST(ClientDialogue, LimitAnswers)
{
    const struct {
        const char* answer;
        double value;
        bool on;
    } cases[] = {
        {"61.000,ON", 61.0, true},
        {"10.5,off", 10.5, false},
        {"-122.000,ON", -122.0, true},
        {"61.000", 0.0, false},   // no comma: no value, and no "ON" either
        {"abc,ON", 0.0, true},
        {"", 0.0, false},
    };
    for (const auto& c : cases) {
        const TLimit l = ParseLimitAnswer(c.answer);
        EXPECT_EQ(l.value, c.value) << c.answer;
        EXPECT_EQ(l.on, c.on) << c.answer;
    }
}

// Eight characters, most significant bit first: 0x1C is 16 + 8 + 4.
TEST(ClientDialogue, BinaryByte)
{
    EXPECT_EQ(BinaryByte(0), "00000000");
    EXPECT_EQ(BinaryByte(3), "00000011");
    EXPECT_EQ(BinaryByte(31), "00011111");
    EXPECT_EQ(BinaryByte(0x1C), "00011100");
}

// Separators become line ends with one added at the end; runs of them inside the list collapse to
// one, while one at the start leaves an empty first line. A result shorter than three characters,
// as from "A" or ";", comes back empty.
TEST(ClientDialogue, SequenceCatalogue)
{
    EXPECT_EQ(CatalogFromReply(""), "");
    EXPECT_EQ(CatalogFromReply("Seq1;Seq2"), "Seq1\nSeq2\n");
    EXPECT_EQ(CatalogFromReply("Seq1;;;Seq2"), "Seq1\nSeq2\n");
    EXPECT_EQ(CatalogFromReply(";Seq1"), "\nSeq1\n");
    EXPECT_EQ(CatalogFromReply(";"), "");       // ";;" at the start
    EXPECT_EQ(CatalogFromReply("A"), "");       // "A\n" is shorter than 3
    EXPECT_EQ(CatalogFromReply("AB"), "AB\n");
}

// RUN, PAUSE and STOP give states 3, 2 and 1, anything else 0. A comma sets hasStep; a step that
// is not a number reads as 0.
TEST(ClientDialogue, SequenceStateAnswer)
{
    TSeqStateAnswer a = ParseSequenceState("RUN,12");
    EXPECT_TRUE(a.hasStep);
    EXPECT_EQ(a.step, 12);
    EXPECT_EQ(a.rest, "RUN");
    EXPECT_EQ(a.state, 3);

    a = ParseSequenceState("STOP");
    EXPECT_FALSE(a.hasStep);
    EXPECT_EQ(a.state, 1);
    EXPECT_EQ(a.rest, "STOP");

    a = ParseSequenceState("PAUSE,7");
    EXPECT_EQ(a.state, 2);
    EXPECT_EQ(a.step, 7);

    // Only the comma and nine characters after it go.
    a = ParseSequenceState("RUN,1234567890X");
    // Trace: ",123456789" is cut, leaving "RUN0X", while the step reads all ten digits; "RUN0X" is
    // no known state, so 0.
    EXPECT_EQ(a.step, 1234567890);
    EXPECT_EQ(a.rest, "RUN0X");
    EXPECT_EQ(a.state, 0);

    a = ParseSequenceState("RUN,x");
    EXPECT_TRUE(a.hasStep);
    EXPECT_EQ(a.step, 0);
    EXPECT_EQ(a.state, 3);

    a = ParseSequenceState("busy");
    EXPECT_EQ(a.state, 0);
}

// The five queries always come first. A true first flag appends "outp" with 1 or 0 from the second
// flag; a nonzero third or fourth argument appends the input query for that DIO or ICO slot.
TEST(ClientDialogue, PollLine)
{
    const char* base = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?";
    EXPECT_EQ(PollLine(false, true, 0, 0), base);
    EXPECT_EQ(PollLine(false, false, 2, 0), std::string(base) + ";SYST:INT:DIO:INP 2?");
    EXPECT_EQ(PollLine(false, false, 1, 3), std::string(base) + ";SYST:INT:DIO:INP 1?;SYST:INT:ICO:INT 3?");
    EXPECT_EQ(PollLine(true, true, 0, 0), std::string(base) + ";outp 1");
    EXPECT_EQ(PollLine(true, false, 0, 4), std::string(base) + ";outp 0;SYST:INT:ICO:INT 4?");
}

// Fields follow the poll line's order. An empty measurement, or one with a comma as decimal
// separator, becomes MeasErrorValue, and missing registers IntErrorValue. The two input fields are
// read only when their slot argument is nonzero; an expected field that is missing still sets its
// flag, with IntErrorValue as its value.
TEST(ClientDialogue, PollAnswer)
{
    TPollAnswer a = ParsePollAnswer("5000;12.345;1.5;8192;0", 0, 0);
    EXPECT_EQ(a.watchdogMs, 5000);
    EXPECT_DOUBLE_EQ(a.volt, 12.345);
    EXPECT_DOUBLE_EQ(a.curr, 1.5);
    EXPECT_EQ(a.regA, 8192);
    EXPECT_EQ(a.regB, 0);
    EXPECT_FALSE(a.hasIoIn);
    EXPECT_FALSE(a.hasRelayIn);

    a = ParsePollAnswer("5000;;1.5;8192;0", 0, 0);
    EXPECT_EQ(a.volt, MeasErrorValue);

    a = ParsePollAnswer("5000;12;1.5", 0, 0);
    EXPECT_EQ(a.regA, IntErrorValue);
    EXPECT_EQ(a.regB, IntErrorValue);

    a = ParsePollAnswer("4990;1,5;0.1;0;0", 0, 0);   // a comma is no decimal separator
    EXPECT_EQ(a.volt, MeasErrorValue);

    a = ParsePollAnswer("5000;12;1.5;8192;0;255;9", 1, 2);
    EXPECT_TRUE(a.hasIoIn);
    EXPECT_EQ(a.ioIn, 255);
    EXPECT_TRUE(a.hasRelayIn);
    EXPECT_EQ(a.relayIn, 9);

    a = ParsePollAnswer("5000;12;1.5;8192;0", 0, 2);
    EXPECT_TRUE(a.hasRelayIn);
    EXPECT_EQ(a.relayIn, IntErrorValue);
}

// A higher value replaces the peak at once; a lower one only pulls it down, so 100 with a new 10
// gives 91.
TEST(ClientDialogue, PeakPowerHoldsAndDecays)
{
    EXPECT_DOUBLE_EQ(NextPeakPower(100, 10), 91);
    EXPECT_DOUBLE_EQ(NextPeakPower(100, 150), 150);
    EXPECT_DOUBLE_EQ(NextPeakPower(0, 0), 0);
}

// Parts between ';' are split off, empty ones skipped, and each is cut at its first blank and
// lower-cased.
TEST(ClientDialogue, CommandHeaders)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(CommandHeaders("SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1"),
              (V{"syst:com:wat", "sour:volt", "sour:curr", "output"}));
    EXPECT_EQ(CommandHeaders("output 0"), V{"output"});
    EXPECT_EQ(CommandHeaders("a;;b;"), (V{"a", "b"}));
    EXPECT_EQ(CommandHeaders(""), V{});
    EXPECT_EQ(CommandHeaders("*IDN?"), V{"*idn?"});
}

// Line ends, NUL, BEL, BS, DEL, the two-byte C1 controls and the UTF-8 line and paragraph
// separators go; TAB and other multi-byte characters stay. The NUL case sets its length from
// sizeof so the embedded NUL is part of the input.
TEST(ClientDialogue, UnitTextCannotBreakALogLine)
{
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"NORDA,KV-Tes 60-10,SN1,1.20", "NORDA,KV-Tes 60-10,SN1,1.20"},
        {"Bench\r1-1-26 00:00:00  999.000", "Bench1-1-26 00:00:00  999.000"},
        {"a\nb\r\nc", "abc"},
        {std::string("nul\0bell\abs\bdel\x7f", sizeof "nul\0bell\abs\bdel\x7f" - 1), "nulbellbsdel"},
        {"0\tcode", "0\tcode"},                                  // TAB separates the log's own fields
        {"C1\xC2\x85NEL and \xC2\x9F", "C1NEL and "},           // NEL, APC
        {"line\xE2\x80\xA8sep, para\xE2\x80\xA9sep", "linesep, parasep"},
        {"\xC2\xB0" "C \xE2\x80\x94 ok", "\xC2\xB0" "C \xE2\x80\x94 ok"},  // degree sign, dash
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlainLogText(c.in), c.out) << c.in;
}

// What a poll adds: a product that overflows, or a quotient that does, makes
// the whole poll unusable; large but computable figures are fine.
TEST(ClientDialogue, PollFiguresAreFiniteOrRefused)
{
    // The filtered case overflows through its current: 0.03 × 1e-100 + 0.97 × 1e200 is about
    // 9.7e199, and times 1e200 volts that is past the largest double.
    const struct {
        double v, i, prevFilt;
        bool filtered;
        bool finite;
    } cases[] = {
        {12.0, 1.5, 0.0, false, true},
        {1e300, 1e300, 0.0, false, false},      // power
        {1e300, 1e-300, 0.0, false, false},     // resistance
        {1e150, 1e150, 0.0, false, true},
        {1e200, 1e-100, 1e200, true, false},    // power from the filtered current
        {-1e308, -1e308, 0.0, false, false},
    };
    for (const auto& c : cases) {
        const TPollFigures f = PollFigures(c.v, c.i, 100, c.prevFilt, 0.03, 0.97, c.filtered);
        EXPECT_EQ(f.finite, c.finite) << c.v << " " << c.i;
    }
    // An ordinary poll traced: filtered current 0.03 × -2 + 0.97 × 0 = -0.06, power 10 × -2 = -20,
    // resistance 10 / -2 = -5, and a negative current makes energy and charge negative.
    const TPollFigures f = PollFigures(10.0, -2.0, 100, 0.0, 0.03, 0.97, false);
    EXPECT_DOUBLE_EQ(f.energyWh, 10.0 * -2.0 * 100 * kEnergyFactor);
    EXPECT_DOUBLE_EQ(f.chargeAh, -2.0 * 100 * kEnergyFactor);
    EXPECT_DOUBLE_EQ(f.currFilt, -0.06);
    EXPECT_DOUBLE_EQ(f.power, -20.0);
    EXPECT_DOUBLE_EQ(f.res, -5.0);
}
