// The About box: the version record, the system texts read from files and the
// environment, the message line by line, and the menu item that shows it.
#include <gtest/gtest.h>

#include <QAction>
#include <QTemporaryDir>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/program_info.h"
#include "app/sharedu.h"
#include "frontpanel/about.h"
#include "frontpanel/frontpanel.h"
#include "recording/graphwindow.h"

namespace {

// Opens in binary and truncating mode, so embedded NUL bytes and "\r" are written exactly as given
// and a reused path loses its old content; a failed open is not checked and simply leaves the file
// missing.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Splits on '\n' only, so a trailing newline adds no empty element and any "\r" stays in the line;
// "a\n\nb\n" gives {"a", "", "b"}.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Sets or unsets an environment variable for one test.
class EnvVar {
public:
    // Saves the previous value before changing it, so the destructor can restore it; a null value
    // unsets the variable, and an empty old_ marks "was unset" as distinct from "was empty".
    EnvVar(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Restores either the saved value or the unset state, whichever held before the constructor
    // ran.
    ~EnvVar()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Each test reads the version record afresh, through the record it chooses.
class AboutInfo : public ::testing::Test {
protected:
    // Dropping TheVersionInfo makes the next text call read the record again instead of reusing
    // one cached by an earlier test.
    void SetUp() override
    {
        ASSERT_TRUE(tmp.isValid());
        InitSharedState();
        TheVersionInfo.reset();
    }
    // Clears both hooks before dropping the cache, so later tests read the built-in record and
    // show the real box.
    void TearDown() override
    {
        VersionRecordLookupHook = nullptr;
        AboutBoxHook = nullptr;
        TheVersionInfo.reset();
        InitSharedState();
    }
    // The lambda captures the record by value and returns the same copy on every lookup;
    // std::nullopt stands for "no record at all", and the reset forces that lookup on the next
    // call.
    void UseRecord(std::optional<std::string> record)
    {
        VersionRecordLookupHook = [record] { return record; };
        TheVersionInfo.reset();
    }
    // Files made here are removed with the temporary directory when the fixture is destroyed.
    std::string Path(const char* name) const { return tmp.path().toStdString() + "/" + name; }
    QTemporaryDir tmp;
};

TEST_F(AboutInfo, TheBuiltInRecordGivesVersionAndTexts)
{
    EXPECT_EQ(FileVersionText(), "1.0.0.0");
    EXPECT_EQ(DescriptionText(), "KV-Tessera power supply controller");
    EXPECT_EQ(CompanyText(), "Vost Brandel Service");
    EXPECT_FALSE(LegalRightsText().empty());
    EXPECT_NE(LegalRightsText(), "N/A");
    EXPECT_FALSE(TrademarksText().empty());
    ASSERT_TRUE(TheVersionInfo);
    EXPECT_TRUE(TheVersionInfo->Available);
}

// The list is filled beforehand, so a count of 0 shows that a failed conversion also clears stale
// entries.
TEST_F(AboutInfo, WithoutARecordTheBoxStillHasItsLines)
{
    UseRecord(std::nullopt);
    EXPECT_EQ(FileVersionText(), "Not available");
    for (const std::string& t : {DescriptionText(), CompanyText(), LegalRightsText(), TrademarksText()})
        EXPECT_EQ(t, "N/A");
    TKeyValueList list;
    list.SetValue("stale", "x");
    EXPECT_FALSE(VersionStringsToList(list));
    EXPECT_EQ(list.Count(), 0u);
}

// Each bad record must fail as a whole, giving both the version fallback and the "N/A" texts; the
// valid case after the loop shows that 65535, the top 16-bit value, is accepted, and that a fixed
// part alone gives empty texts rather than "N/A".
TEST_F(AboutInfo, MalformedRecordsCountAsMissing)
{
    const char* const records[] = {
        "[StringFileInfo 1]\nCompanyName=X\n",                  // no fixed part
        "[FixedFileInfo]\nFileVersion=1.2.3\n",                 // three numbers
        "[FixedFileInfo]\nFileVersion=1.2.3.4.5\n",             // five
        "[FixedFileInfo]\nFileVersion=1.2.3.65536\n",           // beyond 16 bits
        "[FixedFileInfo]\nFileVersion=1.-2.3.4\n",
        "[FixedFileInfo]\nFileVersion=1..3.4\n",
        "",
    };
    for (const char* r : records) {
        UseRecord(std::string(r));
        EXPECT_EQ(FileVersionText(), "Not available") << r;
        EXPECT_EQ(CompanyText(), "N/A") << r;
    }
    UseRecord(std::string("[FixedFileInfo]\nFileVersion=65535.0.12.7\n"));
    EXPECT_EQ(FileVersionText(), "65535.0.12.7");
    EXPECT_EQ(CompanyText(), "");   // a record without string tables: empty texts
}

// Only "StringFileInfo" sections count, and keys match without regard to case: "companyname" in
// the second table replaces "First Company". A value of only blanks, "LegalCopyright= \t ", leaves
// "Early rights" in place, while non-blank values keep their spaces.
TEST_F(AboutInfo, LaterStringTablesOverrideEarlierOnesButNotWithBlanks)
{
    UseRecord(std::string("[FixedFileInfo]\nFileVersion=2.1.0.9\n"
                          "[StringFileInfo 040704E4]\n"
                          "CompanyName=First Company\n"
                          "FileDescription=Described\n"
                          "LegalCopyright=Early rights\n"
                          "[Other]\nCompanyName=Not a string table\n"
                          "[StringFileInfo 040904E4]\n"
                          "companyname=Second Company\n"
                          "LegalCopyright= \t \n"
                          "LegalTrademarks=  TM  \n"));
    EXPECT_EQ(FileVersionText(), "2.1.0.9");
    EXPECT_EQ(CompanyText(), "Second Company");
    EXPECT_EQ(DescriptionText(), "Described");
    EXPECT_EQ(LegalRightsText(), "Early rights");
    EXPECT_EQ(TrademarksText(), "  TM  ");   // kept as it is, blanks and all
    EXPECT_EQ(VersionStringValue("NoSuchKey"), "");
}

// The explicit lengths, 20 and 14, keep the NUL and the "\r" that a plain literal would cut or
// hide.
TEST_F(AboutInfo, FirstLineOfFileDropsNulsAndStopsAtTheLineEnd)
{
    WriteFile(Path("model"), std::string("Example Board Rev 2\0", 20));
    EXPECT_EQ(FirstLineOfFile(Path("model")), "Example Board Rev 2");
    WriteFile(Path("two"), std::string("first\r\nsecond\n", 14));
    EXPECT_EQ(FirstLineOfFile(Path("two")), "first");
    WriteFile(Path("empty"), "");
    EXPECT_EQ(FirstLineOfFile(Path("empty")), "");
    EXPECT_EQ(FirstLineOfFile(Path("missing")), "");
}

// Sixty 'M's plus a NUL come back as 48 'M's; a missing file empties BoardModel instead of keeping
// the previous value.
TEST_F(AboutInfo, BoardModelIsCutTo48Characters)
{
    WriteFile(Path("model"), std::string(60, 'M') + '\0');
    ReadBoardModelFrom(Path("model"));
    EXPECT_EQ(BoardModel, std::string(48, 'M'));
    EXPECT_FALSE(MachineText.empty());
    EXPECT_LE(MachineText.size(), 12u);
    ReadBoardModelFrom(Path("missing"));
    EXPECT_EQ(BoardModel, "");
}

// A present os-release always wins, even without PRETTY_NAME, where the result is empty. Quotes
// and "\n"/"\l" escapes are removed, and the last PRETTY_NAME wins regardless of case. The
// issue-file expectations end in one space, and with neither file the result is a single space.
TEST_F(AboutInfo, OperatingSystemNameFromReleaseOrIssueFile)
{
    struct Case {
        const char* osRelease;   // nullptr: no file
        const char* issue;       // nullptr: no file
        std::string expected;
    };
    const Case cases[] = {
        {"NAME=\"Example\"\nPRETTY_NAME=\"Example OS 12 (bookish)\"\nID=example\n", "ignored", "Example OS 12 (bookish)"},
        {"PRETTY_NAME=\"First\"\nID=x\npretty_name=\"Second\"\n", nullptr, "Second"},
        {"NAME=NoPretty\n", "ignored", ""},
        {"PRETTY_NAME=\"Esc \\n and \\l\"\n", nullptr, "Esc  and "},
        {"PRETTY_NAME=", nullptr, ""},
        {nullptr, "Example Linux 12 \\n \\l\nKernel \\r\n", "Example Linux 12   "},
        {nullptr, "Plain\r\n", "Plain "},
        {nullptr, nullptr, " "},
    };
    int i = 0;
    for (const Case& c : cases) {
        // The index gives each case its own file pair, so a file from an earlier case cannot
        // appear in a later case that has none.
        const std::string rel = Path("os-release") + std::to_string(i);
        const std::string issue = Path("issue") + std::to_string(i);
        ++i;
        if (c.osRelease)
            WriteFile(rel, c.osRelease);
        if (c.issue)
            WriteFile(issue, c.issue);
        EXPECT_EQ(OsNameTextFrom(rel, issue), c.expected) << (c.osRelease ? c.osRelease : c.issue ? c.issue : "none");
    }
}

TEST_F(AboutInfo, BuildTextsHaveTheirForms)
{
    EXPECT_TRUE(std::regex_match(BuildDateText(), std::regex(R"(\d{4}-\d{2}-\d{2} at \d{2}:\d{2}:\d{2})")))
        << BuildDateText();
    EXPECT_TRUE(std::regex_match(TargetText(), std::regex(R"(\S+ - Linux)"))) << TargetText();
    // The " 64b" prefix is only expected when pointers are 8 bytes wide.
    if (sizeof(void*) == 8) {
        EXPECT_EQ(CpuFlagsText().rfind(" 64b", 0), 0u) << CpuFlagsText();
    }
    EXPECT_TRUE(std::regex_match(BuildLibcVersion(), std::regex(R"(\d+\.\d+)"))) << BuildLibcVersion();
    EXPECT_FALSE(LibcVersionText().empty());
    EXPECT_EQ(GuiLibraryVersionText().rfind("Qt 6.", 0), 0u);
    EXPECT_FALSE(CompilerText().empty());
    EXPECT_EQ(VersionNumberText({1, 22, 333, 65535}), "1.22.333.65535");
}

TEST_F(AboutInfo, TheMessageLineByLine)
{
    // Fixing both variables makes the desktop line "TestDesk @ ", with the empty session type
    // after the '@'.
    EnvVar desktop("XDG_CURRENT_DESKTOP", "TestDesk");
    EnvVar session("XDG_SESSION_TYPE", nullptr);
    UseRecord(std::string("[FixedFileInfo]\nFileVersion=3.4.5.6\n"
                          "[StringFileInfo 040904E4]\n"
                          "FileDescription=Desc\nCompanyName=Comp\nLegalCopyright=Rights\n"));
    ReadBoardModel();
    const std::string text = AboutMessageText();
    const std::vector<std::string> lines = Lines(text);
    // Twenty lines keep the indexing below, up to lines[18], in range.
    ASSERT_GE(lines.size(), 20u);
    EXPECT_EQ(lines[0], "Desc");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Version:");
    EXPECT_EQ(lines[3], "3.4.5.6 Build " + BuildDateText());
    EXPECT_EQ(lines[4], "Comp");
    EXPECT_EQ(lines[5], "Rights");
    // Trademarks are left out of this record, and their line still appears, empty.
    EXPECT_EQ(lines[6], "");   // no trademarks: an empty line
    EXPECT_EQ(lines[7], "");
    EXPECT_EQ(lines[8], "Compiled:");
    EXPECT_EQ(lines[9], GuiLibraryVersionText() + ", " + CompilerText() + ", libc: " + BuildLibcVersion() + ", " +
                            TargetText());
    EXPECT_EQ(lines[10], CpuFlagsText());
    EXPECT_EQ(lines[11], "");
    EXPECT_EQ(lines[12], "Machine:");
    EXPECT_EQ(lines[13], MachineText + " " + BoardModel);
    EXPECT_EQ(lines[14], OsNameText() + ", Widget: " + WidgetSetText() + ", libc: " + LibcVersionText());
    EXPECT_EQ(lines[15], "TestDesk @ ");
    EXPECT_EQ(lines[16], "");
    EXPECT_EQ(lines[17], "\u26A0");
    // The usage text closes the message.
    const std::string tail = NoticeText + UsageText();
    // Checked first so that substr cannot throw when the message is shorter than the tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(lines[18], "Command line options: ");
}

// The description together with its following empty line is cut to 255 characters: 300 'd's plus
// "\n\n" become 255 'd's, and "Version:" follows with no newline before it.
TEST_F(AboutInfo, TheDescriptionAndItsEmptyLineAreLimitedTo255Characters)
{
    UseRecord("[FixedFileInfo]\nFileVersion=1.0.0.0\n[StringFileInfo 1]\nFileDescription=" + std::string(300, 'd') +
              "\n");
    const std::string text = AboutMessageText();
    EXPECT_EQ(text.substr(0, 255), std::string(255, 'd'));
    EXPECT_EQ(text.substr(255, 9), "Version:\n");
}

// The hook replaces the real dialog and records each caption and text. One trigger must show the
// box exactly once, with text equal to a fresh AboutMessageText(). The form is created here and
// deleted at the end of the test.
TEST_F(AboutInfo, TheMenuItemShowsTheBoxWithTheApplicationTitle)
{
    SetApplicationTitle(kDefaultApplicationTitle);
    auto* front = new TPsuFrontpF();
    std::vector<std::pair<std::string, std::string>> shown;
    AboutBoxHook = [&shown](const std::string& caption, const std::string& text) { shown.emplace_back(caption, text); };
    EXPECT_EQ(front->aboutmn->toolTip(), " about this application ");
    front->aboutmn->trigger();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Vost KV-Tessera power supply controller");
    EXPECT_EQ(shown[0].second, AboutMessageText());
    EXPECT_NE(shown[0].second.find("Machine:\n" + MachineText + " "), std::string::npos);
    delete front;
}

} // namespace
