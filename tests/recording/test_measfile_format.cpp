// Measurement files: folder and file names, the header and the sample lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "recording/meas_file.h"
#include "recording/text_file.h"
#include "test_measfile_util.h"

using rectest::At;

TEST(MeasFileFormat, HeaderIsFourExactLines)
{
    // Each line's label and value are split by a tab, and the fourth line is the fixed column
    // heading that kMeasColumns also holds.
    EXPECT_EQ(MeasurementHeader("Vost KV-Tes - bench", "NORDA,KV-Tes 60-10,SN1,1.2", "Bench 1"),
              "# Title: \tVost KV-Tes - bench\n"
              "# PSU IDN: \tNORDA,KV-Tes 60-10,SN1,1.2\n"
              "# PSU PUD: \tBench 1\n"
              "# date time\tVoltage V\tCurrent A\tFlag DEC\n");
}

TEST(MeasFileFormat, SampleLines)
{
    struct Case {
        plat::TDateTime time;
        uint32_t flags;
        double volt, curr;
        const char* line;
    };
    // Dates are day-month-two-digit-year without leading zeros. Times are zero-padded hh:mm:ss
    // with milliseconds cut rather than rounded, so 23:59:59.999 stays 23:59:59. Values get three
    // decimals, so 60.0004 gives 60.000 and -2.0006 gives -2.001. Flags are printed as unsigned
    // decimal.
    const Case cases[] = {
        {At(2026, 3, 7, 9, 5, 3), 0, 12.5, 1.25, "7-3-26 09:05:03\t12.500\t1.250\t0\n"},
        // Status words A = 0x0001 and B = 0x8000.
        {At(2026, 3, 7, 15, 0, 0), 0x80000001u, 0.0, 0.0, "7-3-26 15:00:00\t0.000\t0.000\t2147483649\n"},
        {At(2026, 12, 31, 23, 59, 59, 999), 0xFFFFFFFFu, 60.0004, -2.0006,
         "31-12-26 23:59:59\t60.000\t-2.001\t4294967295\n"},
        // Midnight to the second: the date alone.
        {At(2026, 3, 8), 8192, 5.0, 0.5, "8-3-26\t5.000\t0.500\t8192\n"},
        {At(2026, 3, 8, 0, 0, 0, 500), 0, 5.0, 0.5, "8-3-26\t5.000\t0.500\t0\n"},
        {At(2009, 1, 2, 0, 0, 1), 1, 1.0, 1.0, "2-1-09 00:00:01\t1.000\t1.000\t1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeasurementLine(TMeasSample{c.time, c.flags, c.volt, c.curr}), c.line) << c.line;
}

TEST(MeasFileFormat, HeaderFieldsKeepToTheirLine)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // The NUL case uses the length-taking constructor, since a plain literal would end at the NUL.
    // Each control character goes by itself, so of an escape sequence only the escape byte is lost
    // and "[2J" stays. Multibyte UTF-8 text and single Latin-1 bytes outside the C1 range are kept
    // as they are.
    const Case cases[] = {
        {"NORDA,KV-Tes 60-10,SN1,1.20", "NORDA,KV-Tes 60-10,SN1,1.20"},
        {"A\rB\nC\r\nD", "ABCD"},
        {"tab\there", "tabhere"},
        {std::string("nul\0x\x1b[2J\x7f\x01", 11), "nulx[2J"},
        {"\x0b\x0c\x1c\x1d\x1e\x1f" "end", "end"},
        // C1 controls (NEL among them) and the Unicode line and paragraph
        // separators, which some readers take as line ends.
        {"a\xC2\x85" "b\xC2\x9F" "c\xE2\x80\xA8" "d\xE2\x80\xA9" "e", "abcde"},
        // The same bytes outside UTF-8, as a Latin-1 reader sees them.
        {"a\x85" "b\x9F" "c", "abc"},
        // Everything else stays: text in UTF-8, Latin-1 letters, blanks.
        {"Bench \xC2\xB5" "A \xE2\x9A\xA0 \xF0\x9F\x94\x8B \xC3\xA4", "Bench \xC2\xB5" "A \xE2\x9A\xA0 \xF0\x9F\x94\x8B \xC3\xA4"},
        {"Bench \xB5" "A", "Bench \xB5" "A"},
        {"  lead and trail  ", "  lead and trail  "},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeaderFieldText(c.in), c.out) << c.in;
}

// A unit that puts a line end and a sample into its identity or user data
// cannot add a line to the file.
TEST(MeasFileFormat, UnitTextsCannotForgeLines)
{
    // Each forged part brings a carriage return, tabs and a line feed, and the header must drop
    // all three.
    const std::string forged = "\r1-1-26 00:00:00\t999.000\t999.000\t0\n1-1-26 00:00:01\t1.000\t1.000\t0";
    // The title is cleaned the same way as the unit's texts.
    const std::string header = MeasurementHeader("KV-Tes\rController", "NORDA,M,SN1,1.20" + forged, "Bench" + forged);
    EXPECT_EQ(header,
              "# Title: \tKV-TesController\n"
              "# PSU IDN: \tNORDA,M,SN1,1.201-1-26 00:00:00999.000999.00001-1-26 00:00:011.0001.0000\n"
              "# PSU PUD: \tBench1-1-26 00:00:00999.000999.00001-1-26 00:00:011.0001.0000\n"
              "# date time\tVoltage V\tCurrent A\tFlag DEC\n");
    EXPECT_EQ(header.find('\r'), std::string::npos);
}

TEST(MeasFileFormat, UnsetRecordsAreRecognised)
{
    // A time of exactly 10.0 still counts as unset while 10.001 counts as set. Voltage, current
    // and flags are zero in all three cases, so only the time decides here.
    EXPECT_FALSE(MeasurementSampleSet(TMeasSample{}));
    EXPECT_FALSE(MeasurementSampleSet(TMeasSample{10.0, 0, 0, 0}));
    EXPECT_TRUE(MeasurementSampleSet(TMeasSample{10.001, 0, 0, 0}));
}

TEST(MeasFileFormat, FileNameIsTheProgramStartToTheMillisecond)
{
    // Every field is zero-padded, so 42 ms becomes 042.
    EXPECT_EQ(MeasurementFileName("/d/Measured/", At(2026, 3, 7, 9, 5, 3, 42)),
              "/d/Measured/2026-03-07_09-05-03_042.txt");
    EXPECT_EQ(MeasurementFileName("/d/Measured/", At(2026, 11, 17, 23, 45, 59, 999)),
              "/d/Measured/2026-11-17_23-45-59_999.txt");
}

TEST(MeasFileFormat, FolderBySerialOrShared)
{
    EXPECT_EQ(MeasurementFolder("/h/D/", true, "12345"), "/h/D/Measured/12345/");
    EXPECT_EQ(MeasurementFolder("/h/D/", false, "12345"), "/h/D/Measured/");
    // Nothing usable in the serial: no sub-folder rather than "Measured//".
    EXPECT_EQ(MeasurementFolder("/h/D/", true, ""), "/h/D/Measured/");
    // A serial made only of control characters cleans to nothing and is treated like the empty
    // one.
    EXPECT_EQ(MeasurementFolder("/h/D/", true, "\x01\x02"), "/h/D/Measured/");
}

TEST(MeasFileFormat, SerialBecomesOnePlainFolderName)
{
    struct Case {
        std::string serial;
        std::string folder;
    };
    // Blanks at both ends are trimmed and a leading dot becomes '_'. Slashes and backslashes
    // become '_', control and non-ASCII bytes are dropped, and the name is cut to 64 characters.
    // Only the leading dot is replaced, so in these cases later ".." pieces stay but sit between
    // underscores, as in "_._.._.._etc_passwd".
    const Case cases[] = {
        {"12345", "12345"},
        {"SN-0042_b", "SN-0042_b"},
        {" SN 7 ", "SN 7"},
        {"..", "_."},
        {".", "_"},
        {"../evil", "_._evil"},
        {"../../../etc/passwd", "_._.._.._etc_passwd"},
        {"/etc", "_etc"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {".hidden", "_hidden"},
        {std::string("ab\0cd", 5), "abcd"},
        {"a\nb\rc\td\x7f", "abcd"},
        {"\xC3\x84" "1", "1"},
        {std::string(100, 'x'), std::string(64, 'x')},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialFolderName(c.serial), c.folder) << "serial: " << c.serial;
}

// Whatever the device reports, the file's folder is "Measured/" or one folder
// directly inside it.
TEST(MeasFileFormat, NoSerialLeavesTheMeasuredFolder)
{
    const std::string serials[] = {"..",         "../..",     "../../x",      "/",          "//",
                                   "./../.",     "x/../../y", "..\\..\\y",    " .. ",       "\t../\n",
                                   "....//....", "~",         "$HOME/x",      "a/./b/../c", std::string(300, '/')};
    const std::filesystem::path measured = std::filesystem::path("/h/D/Measured");
    for (const std::string& s : serials) {
        std::string text = MeasurementFolder("/h/D/", true, s);
        ASSERT_EQ(text.back(), '/');
        // lexically_normal keeps a trailing slash, so "/h/D/Measured/x/" would have parent_path
        // "/h/D/Measured/x" and fail the check below.
        text.pop_back();
        // Any "." or ".." still in the result is resolved here, so a path that climbs out would
        // show a different parent.
        const std::filesystem::path folder = std::filesystem::path(text).lexically_normal();
        // Equality covers serials that clean to nothing, and the parent test covers one plain
        // sub-folder.
        const bool inside = folder == measured || folder.parent_path() == measured;
        EXPECT_TRUE(inside) << "serial " << s << " gave " << folder;
        // A name of "." would normalise back to measured and pass the path check, so the name is
        // also checked on its own.
        const std::string name = SerialFolderName(s);
        EXPECT_EQ(name.find('/'), std::string::npos) << s;
        EXPECT_NE(name, "..") << s;
        EXPECT_NE(name, ".") << s;
    }
}
