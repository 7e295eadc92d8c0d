/*
 * Tests the number and text helpers in plat: Format as a printf-like formatter taking a braced
 * list of values, FloatToStr and IntToStr, the TryStrTo and StrToDef parsers, RoundHalfEven, and
 * the ASCII trim and case helpers. Most tests build a table of TextCase rows, where each Format
 * call runs while the table is built, and hand it to ExpectTable. A round-trip test feeds every
 * formatted text back through the parser. CommaLocale switches the C library to a German locale
 * for the last test, which checks that output and parsing still use '.'.
 */
#include "platform/numbers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

using plat::Format;

namespace {

// got is computed when the row is built, so ExpectTable only compares the two strings.
struct TextCase {
    std::string got;
    std::string want;
};

// The rows have no names, so the index in the message identifies the row: "case #3" is the fourth
// entry.
void ExpectTable(const std::vector<TextCase>& cases)
{
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case #" << i;
}

// Switches the C library to a locale with "," as decimal separator for one
// test and back afterwards, as QApplication does with the user's locale.
class CommaLocale {
public:
    CommaLocale()
    {
        // A null name only queries the locale; the result is copied at once because a later
        // setlocale call may overwrite the returned string.
        const char* cur = std::setlocale(LC_ALL, nullptr);
        saved_ = cur ? cur : "C";
        // Several spellings are tried because systems name the same locale differently; the first
        // one accepted wins, and active_ stays false if none is.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"}) {
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
        }
    }
    // Restores the saved locale even when the test skips after the switch succeeded.
    ~CommaLocale() { std::setlocale(LC_ALL, saved_.c_str()); }
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

} // namespace

TEST(NumbersFormat, Conversions)
{
    // A 0 flag pads after the sign (%07.2f of -3.14159 gives -003.14) but is ignored for %s and
    // NAN, and - pads on the right and wins over 0 (%-04d gives "7   "). Hex digits come out in
    // upper case.
    ExpectTable({
        // "%f" without precision means two decimals.
        {Format("%f", {12.5}), "12.50"},
        {Format("%.3f", {1.23456}), "1.235"},
        {Format("%.0f", {2.7}), "3"},
        {Format("%.0f", {-2.7}), "-3"},
        {Format("%.6f", {1.0 / 3}), "0.333333"},
        {Format("%.1f", {1e20}), "100000000000000000000.0"},
        // The binary values lie just below the decimal halves.
        {Format("%.2f", {2.675}), "2.67"},
        {Format("%.2f", {1.005}), "1.00"},
        {Format("%.3f", {0.0005001}), "0.001"},
        // Widths pad on the left with blanks, never truncate.
        {Format("%4f", {1.234}), "1.23"},
        {Format("%6f", {1.234}), "  1.23"},
        {Format("%6.2f", {3.14159}), "  3.14"},
        {Format("%6.2f", {-3.14159}), " -3.14"},
        {Format("%6.2f", {12345.678}), "12345.68"},
        {Format("%0.1f", {12.34}), "12.3"},
        {Format("%03d", {7}), "007"},
        {Format("%03d", {-7}), "-07"},
        {Format("%07.2f", {-3.14159}), "-003.14"},
        {Format("%04x", {0xab}), "00AB"},
        {Format("%-04d|", {7}), "7   |"},
        {Format("%05s", {"ab"}), "   ab"},
        {Format("%06f", {std::nan("")}), "   NAN"},
        {Format("%-6.1f|", {2.25001}), "2.3   |"},
        {Format("%2d", {5}), " 5"},
        {Format("%2d", {123}), "123"},
        {Format("%3d", {-7}), " -7"},
        {Format("%.3d", {-7}), "-007"},
        {Format("%d", {-42}), "-42"},
        {Format("%d", {std::numeric_limits<int64_t>::max()}), "9223372036854775807"},
        {Format("%lu", {5ul}), "5"},
        // "%u" and "%x" show negative ints as their 32-bit pattern.
        {Format("%u", {7}), "7"},
        {Format("%u", {-1}), "4294967295"},
        {Format("%u", {-2}), "4294967294"},
        {Format("%u", {4294967295u}), "4294967295"},
        {Format("%x", {255}), "FF"},
        {Format("%x", {0}), "0"},
        {Format("%x", {0x1a2b}), "1A2B"},
        {Format("%x", {-1}), "FFFFFFFF"},
        {Format("%x", {std::numeric_limits<int32_t>::min()}), "80000000"},
        {Format("%x", {0x123456789abull}), "123456789AB"},
        {Format("%s", {"abc"}), "abc"},
        {Format("%5s", {std::string("ab")}), "   ab"},
        {Format("%-5s|", {"ab"}), "ab   |"},
        {Format("[%3s]", {""}), "[   ]"},
        {Format("%.2s", {"abcdef"}), "ab"},
        {Format("100%%", {}), "100%"},
        {Format("a\tb%%c", {}), "a\tb%c"},
        {Format("%f", {std::nan("")}), "NAN"},
        {Format("%.1f", {-INFINITY}), "-INF"},
    });
}

TEST(NumbersFormat, AValueThatRoundsToZeroHasNoMinusSign)
{
    // Whether the sign shows is decided after rounding: -0.004 with two decimals is 0.00 and loses
    // it, while -0.005001 becomes -0.01 and keeps it; %e and %g of -0.0 follow the same rule.
    ExpectTable({
        {Format("%f", {-0.004}), "0.00"},
        {Format("%.2f", {-0.001}), "0.00"},
        {Format("%.2f", {-0.0}), "0.00"},
        {Format("%6.2f", {-0.001}), "  0.00"},
        {Format("%06.2f", {-0.001}), "000.00"},
        {Format("%.0f", {-0.4}), "0"},
        {Format("%.3f", {-0.0004}), "0.000"},
        {Format("%6.2fV %6.2fA", {-0.001, -0.001}), "  0.00V   0.00A"},
        {Format("%.0e", {-0.0}), "0e+00"},
        {Format("%g", {-0.0}), "0"},
        // Still negative at the precision shown: the sign stays.
        {Format("%.2f", {-0.005001}), "-0.01"},
        {Format("%.3f", {-0.001}), "-0.001"},
        {Format("%.0f", {-0.6}), "-1"},
        {Format("%e", {-1e-300}), "-1.000000e-300"},
        {Format("%g", {-1e-300}), "-1e-300"},
        {Format("%.1f", {-INFINITY}), "-INF"},
    });
}

TEST(NumbersFormat, LinesAsTheProgramBuildsThem)
{
    // %2d pads only single digits, so 13 fills its field and the text reads " 1w 2d13h 4m59s"; %u
    // of -2 gives 4294967294, which is 2^32 − 2.
    ExpectTable({
        {Format("%xh %xh %dms %3dms %4fms", {0x1f, 0, 500, 7, 0.25}), "1Fh 0h 500ms   7ms 0.25ms"},
        {Format("%.3f\t%.3f\t%u", {1.2344, -0.5, -2}), "1.234\t-0.500\t4294967294"},
        {Format("%.2f\t%.2f\t%x", {12.0, 0.1, 0xabc}), "12.00\t0.10\tABC"},
        {Format("%2dw%2dd%2dh%2dm%2ds", {1, 2, 13, 4, 59}), " 1w 2d13h 4m59s"},
        {Format("sour:volt %.3f", {12.5}), "sour:volt 12.500"},
    });
}

TEST(NumbersFormat, MissingOrMismatchedArgumentsWriteNothing)
{
    // A conversion whose argument is missing or of the wrong kind writes nothing, and the rest of
    // the text goes on. In "%d %s" with 1.5 and "x", the 1.5 is used up by %d, so "x" still
    // reaches %s. The unknown %q is copied as written and uses no argument, so 4 reaches %d, and a
    // trailing % or "%." also stays as text.
    ExpectTable({
        {Format("%d-%d", {1}), "1-"},
        {Format("[%d]", {"text"}), "[]"},
        {Format("[%5f]", {3}), "[]"},
        {Format("[%s]", {2.5}), "[]"},
        // The mismatched argument is still used up.
        {Format("%d %s", {1.5, "x"}), " x"},
        {Format("%q%d", {4}), "%q4"},
        {Format("50%", {}), "50%"},
        {Format("%.", {}), "%."},
    });
}

TEST(NumbersFormat, OutOfRangeWidthAndPrecisionStayBounded)
{
    // The width is bounded to at most 10000 characters, yet the text still ends with the digit
    // because padding goes on the left.
    const std::string wide = Format("%999999999d", {1});
    EXPECT_LE(wide.size(), 10000u);
    EXPECT_EQ(wide.back(), '1');
    const std::string precise = Format("%.999999f", {1e308});
    EXPECT_FALSE(precise.empty());
    EXPECT_EQ(precise.substr(0, 4), "1000");
}

TEST(NumbersFloatToStr, ShortestReadableText)
{
    // Up to 15 significant digits are shown, so 0.1 + 0.2 reads 0.3 and 1/3 shows fifteen 3s.
    // 123456789012345 stays plain while 1e15 and 1e20 switch to E notation with no plus sign. At
    // the small end, 0.00001 stays plain and 1.5e-6 becomes 1.5E-6; -0.0 gives "0".
    ExpectTable({
        {plat::FloatToStr(12.5), "12.5"},
        {plat::FloatToStr(3), "3"},
        {plat::FloatToStr(100), "100"},
        {plat::FloatToStr(0.1), "0.1"},
        {plat::FloatToStr(0.1 + 0.2), "0.3"},
        {plat::FloatToStr(-0.001), "-0.001"},
        {plat::FloatToStr(0.0), "0"},
        {plat::FloatToStr(-0.0), "0"},
        {plat::FloatToStr(1234.5678), "1234.5678"},
        {plat::FloatToStr(1.0 / 3), "0.333333333333333"},
        {plat::FloatToStr(2.0 / 3), "0.666666666666667"},
        {plat::FloatToStr(123456789012345.0), "123456789012345"},
        {plat::FloatToStr(0.00001), "0.00001"},
        {plat::FloatToStr(1e15), "1E15"},
        {plat::FloatToStr(1e20), "1E20"},
        {plat::FloatToStr(-2.5e-10), "-2.5E-10"},
        {plat::FloatToStr(1.5e-6), "1.5E-6"},
        {plat::FloatToStr(std::nan("")), "NAN"},
        {plat::FloatToStr(INFINITY), "INF"},
    });
    // INT64_MIN is written as −9223372036854775807 − 1 because 9223372036854775808 does not fit in
    // long long and cannot be negated as a literal.
    EXPECT_EQ(plat::IntToStr(-9223372036854775807LL - 1), "-9223372036854775808");
}

TEST(NumbersParse, Floats)
{
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // Blanks, tabs, CR and LF around the number are allowed, as are a leading + and a missing
    // digit on one side of the point. A comma, inf, nan, hex, a trailing unit, inner blanks and an
    // overflowing 1e999 are refused.
    const Case cases[] = {
        {"12.5", true, 12.5},       {" 12.5 ", true, 12.5},   {"\t-0.25\r\n", true, -0.25},
        {"+3", true, 3},            {"1e3", true, 1000},      {"2.5E-3", true, 0.0025},
        {".5", true, 0.5},          {"5.", true, 5},          {"007", true, 7},
        {"12,5", false, 0},         {"", false, 0},           {"   ", false, 0},
        {"abc", false, 0},          {"1.2.3", false, 0},      {"inf", false, 0},
        {"nan", false, 0},          {"0x10", false, 0},       {"1e", false, 0},
        {"+-1", false, 0},          {"--1", false, 0},        {"1 2", false, 0},
        {"-", false, 0},            {".", false, 0},          {"1e999", false, 0},
        {"12.5V", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(plat::TryStrToFloat(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << '"';
        } else {
            EXPECT_EQ(v, -99) << "output touched for \"" << c.text << '"';
        }
        // StrToFloatDef gives the default exactly when TryStrToFloat fails for the same text.
        EXPECT_DOUBLE_EQ(plat::StrToFloatDef(c.text, -1.5), c.ok ? c.value : -1.5) << '"' << c.text << '"';
    }
}

// Whatever the formatting writes for a finite value, the parser reads back
// to a value that is written the same, the largest doubles included.
TEST(NumbersParse, EveryFormattedValueReadsBack)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    // Covers both ends of the range, including a denormal, -0.0, and -2.675, which lies just off
    // its decimal half.
    const double values[] = {
        kMax, -kMax, std::nextafter(kMax, 0.0), -std::nextafter(kMax, 0.0), 1e308, 9.999999999999999e307,
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(), -1e-320,
        0.0, -0.0, 0.1, -2.675, 12.5, 1e15, 123456789012345.6, 1.0 / 3, 4294967295.0,
    };
    const char* const formats[] = {"%f", "%.3f", "%.0f", "%e", "%.2e", "%.0e", "%g", "%.1g", "%.15g", "%.17g"};
    for (const double v : values) {
        std::vector<std::string> texts{plat::FloatToStr(v)};
        for (const char* f : formats)
            texts.push_back(Format(f, {v}));
        for (size_t k = 0; k < texts.size(); ++k) {
            const std::string& text = texts[k];
            // Starts as NaN, so a parse that reports success without writing leaves "NAN" and
            // fails the comparison.
            double back = std::nan("");
            ASSERT_TRUE(plat::TryStrToFloat(text, back)) << "\"" << text << "\" of " << v;
            // Texts are compared rather than values: %.0f of 0.1 gives "0", which reads back as 0,
            // a different value that is still written "0".
            const std::string again = k == 0 ? plat::FloatToStr(back) : Format(formats[k - 1], {back});
            EXPECT_EQ(again, text) << (k == 0 ? "FloatToStr" : formats[k - 1]) << " of " << v;
        }
    }
}

TEST(NumbersParse, BeyondTheLargestDouble)
{
    constexpr double kMax = std::numeric_limits<double>::max();
    struct Case {
        const char* text;
        bool ok;
        double value;
    };
    // 2e308 has one significant digit, and kMax rounded to one digit is 2e308, so it reads as
    // kMax; 3e308 is no such rounding and is refused. 1e-400, below the smallest denormal, is
    // refused instead of becoming 0.
    const Case cases[] = {
        // The largest double rounded to the digits written.
        {"1.79769313486232E308", true, kMax},
        {"-1.79769313486232E308", true, -kMax},
        {"+1.80e+308", true, kMax},
        {"2e308", true, kMax},
        {"179769313486232000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000.00",
         true, kMax},
        {"0.0179769313486232e310", true, kMax},
        // No rounding of the largest double: still unusable.
        {"1.79769313486233E308", false, 0},
        {"1.8000000000000001e308", false, 0},
        {"3e308", false, 0},
        {"1e309", false, 0},
        {"-1e999", false, 0},
        {"1e99999999999999999999", false, 0},
        {"1e-400", false, 0},
    };
    for (const Case& c : cases) {
        double v = -99;
        EXPECT_EQ(plat::TryStrToFloat(c.text, v), c.ok) << c.text;
        // One check covers both outcomes: kMax on success, the untouched -99 on failure.
        EXPECT_EQ(v, c.ok ? c.value : -99) << c.text;
    }
}

TEST(NumbersParse, Integers)
{
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // The int range is exact (2147483648 is refused), only plain decimal is taken ("0x" and "$"
    // prefixes fail), and the sign has to sit directly before the digits.
    const Case cases[] = {
        {"42", true, 42},   {" -7 ", true, -7},   {"+5", true, 5},
        {"2147483647", true, 2147483647},          {"-2147483648", true, -2147483647 - 1},
        {"2147483648", false, 0},                  {"1.0", false, 0},
        {"12a", false, 0},  {"", false, 0},       {"0x1F", false, 0},
        {"$1F", false, 0},  {"+-3", false, 0},    {"- 3", false, 0},
    };
    for (const Case& c : cases) {
        int v = -99;
        EXPECT_EQ(plat::TryStrToInt(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
        EXPECT_EQ(plat::StrToIntDef(c.text, -1), c.ok ? c.value : -1) << '"' << c.text << '"';
    }
    int64_t big = 0;
    EXPECT_TRUE(plat::TryStrToInt64(" 9223372036854775807", big));
    EXPECT_EQ(big, std::numeric_limits<int64_t>::max());
    // 4294967296 is 2^32, one past the largest 32-bit unsigned value, so it shows that the 64-bit
    // parser is not limited to 32 bits.
    EXPECT_TRUE(plat::TryStrToInt64("4294967296", big));
    EXPECT_EQ(big, 4294967296LL);
    EXPECT_FALSE(plat::TryStrToInt64("9223372036854775808", big));
}

TEST(NumbersRound, HalfToEvenAndSaturation)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        double in;
        int64_t out;
    };
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -0.5 gives 0. 4503599627370497
    // (2^52 + 1) passes through exactly. 2^63 is one past the int64 maximum and saturates to kMax,
    // while -2^63 is exactly kMin; NaN gives 0.
    const Case cases[] = {
        {2.5, 2},      {3.5, 4},      {-2.5, -2},    {0.5, 0},       {1.5, 2},
        {-1.5, -2},    {-0.5, 0},     {2.4999, 2},   {2.5001, 3},    {-3.7, -4},
        {0.0, 0},      {-0.0, 0},     {7.0, 7},      {4503599627370497.0, 4503599627370497LL},
        // Thousandths as the program files store them.
        {1.2345 * 1000, 1234},        {0.0015 * 1000, 2},            {0.0005 * 1000, 0},
        {1e300, kMax}, {-1e300, kMin}, {INFINITY, kMax}, {-INFINITY, kMin},
        {9223372036854775808.0, kMax}, {-9223372036854775808.0, kMin},
        {std::nan(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::RoundHalfEven(c.in), c.out) << c.in;
}

TEST(NumbersText, TrimAndCase)
{
    EXPECT_EQ(plat::Trim("  a b \t\r\n"), "a b");
    EXPECT_EQ(plat::Trim("   "), "");
    // Only ASCII letters change; the two UTF-8 bytes after "1.5" stay as they are.
    EXPECT_EQ(plat::ToUpperAscii("sour:Volt 1.5\xc3\xa4"), "SOUR:VOLT 1.5\xc3\xa4");
    EXPECT_EQ(plat::ToLowerAscii("OUTP ON"), "outp on");
}

TEST(NumbersLocale, CommaLocaleChangesNothing)
{
    CommaLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "no German locale installed; cannot switch the decimal separator to \",\"";
    // A locale can be accepted and still not use ','; printing 1.5 shows which separator is really
    // in force before the test relies on it.
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (std::string(probe) != "1,5")
        GTEST_SKIP() << "the German locale here does not use \",\" (printf gave " << probe << ")";

    // Built after the switch, so every Format and FloatToStr call here runs under the comma
    // locale.
    const std::string texts[] = {
        Format("%f", {12.5}),  Format("%.3f", {0.25}),   Format("%6.2f", {-3.75}),
        Format("%.0f", {2.7}), Format("%e", {1234.5}),   Format("%g", {0.125}),
        plat::FloatToStr(12.5), plat::FloatToStr(1.5e-7),
    };
    for (const std::string& t : texts)
        EXPECT_EQ(t.find(','), std::string::npos) << t;
    EXPECT_EQ(texts[0], "12.50");
    EXPECT_EQ(texts[1], "0.250");
    EXPECT_EQ(texts[2], " -3.75");
    EXPECT_EQ(texts[6], "12.5");

    // Parsing still takes '.' and refuses ',' under the comma locale.
    double v = 0;
    EXPECT_TRUE(plat::TryStrToFloat("12.5", v));
    EXPECT_EQ(v, 12.5);
    EXPECT_FALSE(plat::TryStrToFloat("12,5", v));
    EXPECT_EQ(plat::StrToFloatDef("0.001", -1), 0.001);
}
