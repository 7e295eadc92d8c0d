// The shared small routines: key filters, duration texts, SI numbers, byte texts.
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "frontpanel/app_properties.h"

#include <gtest/gtest.h>

#include <string>

// With the decimal character set to '.', digits, '-', both exponent letters and backspace come
// back unchanged, a comma comes back as the decimal character, and every other key, '+' and Enter
// among them, comes back as '\0'.
TEST(KeyFilters, NumKeyFilter)
{
    // The comma case expects this global back, so it is set here rather than left at whatever an
    // earlier test put in it.
    DecimalChar = '.';
    struct Case {
        char key;
        char result;
    };
    for (const Case c : {Case{'0', '0'}, Case{'5', '5'}, Case{'9', '9'}, Case{'-', '-'}, Case{'E', 'E'},
                         Case{'e', 'e'}, Case{'\b', '\b'}, Case{',', '.'}, Case{'.', '.'}, Case{'+', '\0'},
                         Case{'\r', '\0'}, Case{'a', '\0'}, Case{' ', '\0'}, Case{'x', '\0'}, Case{'\0', '\0'}})
        EXPECT_EQ(NumKeyFilter(c.key), c.result) << "key " << int(c.key);
}

// Stricter than NumKeyFilter: only digits, '-' and backspace pass; comma, period and the exponent
// letter all give '\0'.
TEST(KeyFilters, DigitKeyFilter)
{
    struct Case {
        char key;
        char result;
    };
    for (const Case c : {Case{'0', '0'}, Case{'7', '7'}, Case{'-', '-'}, Case{'\b', '\b'}, Case{',', '\0'},
                         Case{'.', '\0'}, Case{'e', '\0'}, Case{'+', '\0'}, Case{'\r', '\0'}})
        EXPECT_EQ(DigitKeyFilter(c.key), c.result) << "key " << int(c.key);
}

// One duration and what each of the three formatters makes of it.
struct DurationCase {
    int seconds;
    const char* text;
    const char* longText;
    const char* fixedText;
};

// Zero and negative counts all give "0s". The short text keeps the two largest units from minutes
// up, three from weeks; the long text runs from the largest unit down to seconds; the fixed text
// always shows all five, each padded to two places. Trace for 1000000: 1w is 604800, 4d 345600,
// leaving 49600 = 13h (46800) + 46m (2760) + 40s. At 2147483647 the week count 3550 is wider than
// two places and widens the fixed text.
TEST(DurationTexts, FromSeconds)
{
    const DurationCase cases[] = {
        {0, "0s", "0s", "0s"},
        {-5, "0s", "0s", "0s"},
        {5, "0m 5s", "0m 5s", " 0w 0d 0h 0m 5s"},
        {10, "0m 10s", "0m 10s", " 0w 0d 0h 0m10s"},
        {75, "1m 15s", "1m 15s", " 0w 0d 0h 1m15s"},
        {3600, "1h 0m", "1h 0m 0s", " 0w 0d 1h 0m 0s"},
        {3723, "1h 2m", "1h 2m 3s", " 0w 0d 1h 2m 3s"},
        {86400, "1d 0h", "1d 0h 0m 0s", " 0w 1d 0h 0m 0s"},
        {604800, "1w 0d 0h", "1w 0d 0h 0m 0s", " 1w 0d 0h 0m 0s"},
        {1000000, "1w 4d 13h", "1w 4d 13h 46m 40s", " 1w 4d13h46m40s"},
        {2147483647, "3550w 5d 3h", "3550w 5d 3h 14m 7s", "3550w 5d 3h14m 7s"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SecondsToText(c.seconds), c.text) << c.seconds;
        EXPECT_EQ(SecondsToLongText(c.seconds), c.longText) << c.seconds;
        EXPECT_EQ(SecondsToFixedText(c.seconds), c.fixedText) << c.seconds;
    }
}

// Digits and '.' give themselves; unit letters give a marked upper-case token whatever their case
// ('w' and 'W' both "!W*"); blanks, signs, commas and other letters give an empty token.
TEST(DurationTexts, CharTokens)
{
    struct Case {
        char c;
        const char* token;
    };
    for (const Case c : {Case{'0', "0"}, Case{'9', "9"}, Case{'w', "!W*"}, Case{'W', "!W*"}, Case{'d', "!D*"},
                         Case{'H', "!H*"}, Case{'m', "!M*"}, Case{'s', "!S*"}, Case{'S', "!S*"}, Case{'.', "."},
                         Case{' ', ""}, Case{'-', ""}, Case{'x', ""}, Case{',', ""}})
        EXPECT_EQ(DurationCharToken(c.c), c.token) << c.c;
}

// Worked cases: "2m99" is 120 + 99 = 219, since a bare number after a unit counts as seconds;
// "1.5h" is 1.5 × 3600 = 5400; "2.25m" is 135. Anything unreadable or too large for an int gives
// -3.
TEST(DurationTexts, TextToSeconds)
{
    struct Case {
        const char* text;
        int seconds;
    };
    // Half seconds round to even: "1m30.5s" is 90.5 and gives 90, "1m31.5s" is 91.5 and gives 92.
    const Case cases[] = {
        {"90", 90},
        {"0", 0},
        {"1m30", 90},
        {"1m 30s", 90},
        {"1M30S", 90},
        {"1d", 86400},
        {"1w", 604800},
        {"1w 4d 13h 46m 40s", 1000000},
        {"2m99", 219},
        {"-5", 5},                 // signs vanish
        {" 1 h ", 3600},           // blanks vanish
        {"1h30m", 5400},
        {"1.5h", 5400},            // a decimal fraction, not 15 hours
        {"0.5m", 30},
        {"2.25m", 135},
        {".5h", 1800},
        {"1.5", 2},                // plain seconds round half to even
        {"2.5", 2},
        {"1m30.5s", 90},           // 90.5 rounds to even
        {"1m31.5s", 92},
        {"", -3},
        {"abc", -3},
        {"h", -3},
        {"1h h", -3},              // a unit without a number
        {"1m300", -3},             // a bare number of three digits after a unit
        {"1m3.5", -3},             // a bare trailing number must be whole seconds
        {"1.2.3h", -3},
        {".", -3},
        {"2147483647", 2147483647},
        {"2147483648", -3},        // does not fit
        {"3551w", -3},             // the total does not fit
        {"99999999999h", -3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextToSeconds(c.text), c.seconds) << '"' << c.text << '"';
}

// Round trip: 90061 is written as "1d 1h 1m 1s" (86400 + 3600 + 60 + 1) and must read back as
// 90061, so every unit the long text writes has to be accepted by the reader.
TEST(DurationTexts, TextReadsBackWhatLongTextWrites)
{
    for (int s : {1, 59, 61, 3599, 3601, 86399, 90061, 1000000, 123456789})
        EXPECT_EQ(TextToSeconds(SecondsToLongText(s)), s) << SecondsToLongText(s);
}

// Up to 10 the number gets four decimals; above it the decimals shrink as the integer part grows
// (12.500, 250.00, 1234.5). From 10000 a prefix k, M, G or T takes over with the same shrinking,
// and T being the largest, 2.5e16 shows as "25000.0T".
TEST(FormatSITest, PrefixByMagnitude)
{
    struct Case {
        double x;
        const char* text;
    };
    const Case cases[] = {
        {0, "0.0000"},
        {0.5, "0.5000"},
        {0.0005, "0.0005"},
        {-2.5, "-2.5000"},
        {10, "10.0000"},            // "above" is strict
        {12.5, "12.500"},
        {-12.5, "-12.500"},
        {250, "250.00"},
        {1234.5, "1234.5"},
        {9999, "9999.0"},
        {10000, "10.00k"},
        {250000, "250.0k"},
        {-250000, "-250.0k"},
        {2500000, "2.500M"},
        {25000000, "25.00M"},
        {250000000, "250.0M"},
        {2.5e9, "2.500G"},
        {2.5e10, "25.00G"},
        {2.5e11, "250.0G"},
        {2.5e12, "2.500T"},
        {2.5e13, "25.00T"},
        {2.5e14, "250.0T"},
        {2.5e16, "25000.0T"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSI(c.x), c.text) << c.x;
}

// IndexText3 pads to three digits and clamps everything above 999 to "999".
TEST(SmallTexts, IndexAndByteTexts)
{
    struct IdxCase {
        uint16_t n;
        const char* text;
    };
    for (const IdxCase c : {IdxCase{0, "000"}, IdxCase{1, "001"}, IdxCase{8, "008"}, IdxCase{42, "042"},
                            IdxCase{999, "999"}, IdxCase{1000, "999"}, IdxCase{65535, "999"}})
        EXPECT_EQ(IndexText3(c.n), c.text) << c.n;

    // ByteToHex2 gives two upper-case hex digits, ByteToDec3 three zero-padded decimal digits.
    struct ByteCase {
        uint8_t b;
        const char* hex;
        const char* dec;
    };
    for (const ByteCase c : {ByteCase{0, "00", "000"}, ByteCase{7, "07", "007"}, ByteCase{10, "0A", "010"},
                             ByteCase{171, "AB", "171"}, ByteCase{255, "FF", "255"}}) {
        EXPECT_EQ(ByteToHex2(c.b), c.hex) << int(c.b);
        EXPECT_EQ(ByteToDec3(c.b), c.dec) << int(c.b);
    }
}

// Bytes below 31, NUL included, are removed and 31 is kept; the warning sign's multi-byte UTF-8
// form passes untouched, only the newline after it going.
TEST(SmallTexts, StripControlChars)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\u26A0\n", "\u26A0"},
        {"a\tb\rc\nd", "abcd"},
        {std::string("x\0y", 3), "xy"},
        {"\x1e\x1f ", "\x1f "},        // 31 stays, 30 goes
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripControlChars(c.in), c.out);
}

// No exact width is expected, only one that can size a widget.
TEST(ScrollBar, WidthIsPositive)
{
    EXPECT_GT(VertScrollBarWidth(), 0);
}
