#include "platform/inifile.h"
#include "platform/numbers.h"
#include "common/ordinary_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using plat::IniFile;

namespace {

const char kSample[] =
    "; written by hand\r\n"
    "[Device]\r\n"
    "Address=192.168.1.20\r\n"
    "  Port = 5025\r\n"
    "Cmd=syst:beep=on;*cls\r\n"
    "Title= spaced value  \r\n"
    "\r\n"
    "# another comment\n"
    "[Options]\n"
    "Fast=1\n"
    "Quoted= \" abc \" \n"
    "Empty=\n"
    "Port=7\n"
    "[device]\n"
    "Late=yes\n"
    "ADDRESS=a repeated key keeps its first value\n";

// What an editor leaves in a file: a byte-order mark, CRLF line ends, comments
// of both kinds, blank lines, a line without "=", a key before the first
// section, a repeated key, blanks around "=", quotes, and no line end at the end.
const char kHandEdited[] =
    "\xEF\xBB\xBF"
    "Orphan=before any section\r\n"
    "; the unit on the bench\r\n"
    "[Device]\r\n"
    "Address = 127.0.0.1\r\n"
    "\tPort\t=\t8462  \r\n"
    "not a key line\r\n"
    "Port=9999\r\n"
    "\r\n"
    "# flags\r\n"
    "[Program]\r\n"
    "Name = \"Bench 3\"\r\n"
    "Wide=1";

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> DirEntries(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class IniFileOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "psu-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_;
};

// Lowers the file-size limit for the process, which even root cannot write
// past; the next write beyond it fails with EFBIG as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit lim = saved_;
        lim.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = SIG_DFL;
    bool ok_ = false;
};

} // namespace

TEST(IniFileText, ReadsSectionsKeysAndValuesWithoutTheBlanksAroundThem)
{
    IniFile ini;
    ini.LoadFromText(kSample);
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Device", "Options"}));
    EXPECT_EQ(ini.Keys("device"), (std::vector<std::string>{"Address", "Port", "Cmd", "Title", "Late"}));
    EXPECT_EQ(ini.Keys("OPTIONS"), (std::vector<std::string>{"Fast", "Quoted", "Empty", "Port"}));

    EXPECT_EQ(ini.ReadString("Device", "Address", "x"), "192.168.1.20");
    EXPECT_EQ(ini.ReadString("DEVICE", "port", "x"), "5025");
    EXPECT_EQ(ini.ReadString("Device", "Cmd", "x"), "syst:beep=on;*cls");
    EXPECT_EQ(ini.ReadString("Device", "Title", "x"), "spaced value");
    // Blanks outside the quotes go first; those inside them stay.
    EXPECT_EQ(ini.ReadString("Options", "Quoted", "x"), "\" abc \"");
    EXPECT_EQ(ini.ReadText("Options", "Quoted", "x"), " abc ");
    EXPECT_EQ(ini.ReadString("Options", "Empty", "x"), "");
    EXPECT_EQ(ini.ReadString("Options", "Missing", "x"), "x");
    EXPECT_EQ(ini.ReadString("Nowhere", "Address", "def"), "def");
    EXPECT_EQ(ini.ReadText("Options", "Missing", "'d'"), "'d'");
    EXPECT_TRUE(ini.SectionExists("options"));
    EXPECT_FALSE(ini.SectionExists("Option"));
    EXPECT_TRUE(ini.ValueExists("Options", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("Options", "Late"));
    EXPECT_EQ(ini.ReadString("Options", "port", ""), "7");

    // A byte-order mark is not part of the first section's name.
    IniFile edited;
    edited.LoadFromText(kHandEdited);
    EXPECT_EQ(edited.Sections(), (std::vector<std::string>{"Device", "Program"}));
    EXPECT_EQ(edited.ReadText("Device", "Address", ""), "127.0.0.1");
    EXPECT_EQ(edited.ReadInteger("Device", "Port", 0), 8462);
    EXPECT_EQ(edited.ReadText("Program", "Name", ""), "Bench 3");
    EXPECT_TRUE(edited.ReadBool("Program", "Wide", false));
    EXPECT_FALSE(edited.ValueExists("Device", "Orphan"));
}

TEST(IniFileText, ALoadAndSaveKeepsEveryLineAndRewritesOnlyChangedValues)
{
    for (const char* text : {kSample, kHandEdited}) {
        IniFile ini;
        ini.LoadFromText(text);
        EXPECT_EQ(ini.ToText(), text);
    }

    IniFile ini;
    ini.LoadFromText(kHandEdited);
    // The values the file already holds: nothing changes, quotes and blanks included.
    ini.WriteString("device", "ADDRESS", "127.0.0.1");
    ini.WriteInteger("Device", "Port", 8462);
    ini.WriteBool("Program", "Wide", true);
    EXPECT_EQ(ini.ToText(), kHandEdited);

    // A changed value keeps the key's spelling, its blanks and the line end;
    // a new key goes below the section's last key, a new section to the end,
    // both with the file's line ends.
    ini.WriteInteger("Device", "Port", 5025);
    ini.WriteString("Device", "Added", "x");
    ini.WriteBool("Program", "Wide", false);
    ini.WriteString("Curve", "Duration001", "5");
    EXPECT_EQ(ini.ToText(),
              "\xEF\xBB\xBF"
              "Orphan=before any section\r\n"
              "; the unit on the bench\r\n"
              "[Device]\r\n"
              "Address = 127.0.0.1\r\n"
              "\tPort\t=\t5025  \r\n"
              "not a key line\r\n"
              "Port=9999\r\n"
              "Added=x\r\n"
              "\r\n"
              "# flags\r\n"
              "[Program]\r\n"
              "Name = \"Bench 3\"\r\n"
              "Wide=0\r\n"
              "\r\n"
              "[Curve]\r\n"
              "Duration001=5\r\n");
    // The repeated key is still there and still not the one read.
    EXPECT_EQ(ini.ReadInteger("Device", "Port", 0), 5025);
}

TEST(IniFileText, ANewFileHasLfLinesInWrittenOrder)
{
    IniFile ini;
    ini.WriteString("Device", "Address", "10.0.0.2");
    ini.WriteInteger("Device", "Port", 5025);
    ini.WriteBool("Options", "Fast", true);
    ini.WriteBool("Options", "Auto", false);
    ini.WriteThousandths("Curve", "Volt001", 12.5);
    ini.WriteString("device", "ADDRESS", "10.0.0.3");   // updates in place, keeps the first spelling
    ini.WriteString("Device", "Cmd", "a=b ; c");
    const std::string want =
        "[Device]\nAddress=10.0.0.3\nPort=5025\nCmd=a=b ; c\n"
        "\n[Options]\nFast=1\nAuto=0\n"
        "\n[Curve]\nVolt001=12500\n";
    EXPECT_EQ(ini.ToText(), want);

    IniFile again;
    again.LoadFromText(ini.ToText());
    EXPECT_EQ(again.ToText(), want);
    EXPECT_EQ(again.ReadString("Device", "Cmd", ""), "a=b ; c");
    // What was written reads as what is loaded from its text.
    EXPECT_EQ(ini.Sections(), again.Sections());
    for (const std::string& section : again.Sections())
        EXPECT_EQ(ini.Keys(section), again.Keys(section)) << section;
}

TEST(IniFileText, LineBreaksInValuesCannotAddLines)
{
    IniFile ini;
    ini.WriteString("S", "K", "one\r\n[Evil]\nx=1");
    IniFile back;
    back.LoadFromText(ini.ToText());
    EXPECT_EQ(back.Sections(), std::vector<std::string>{"S"});
    EXPECT_EQ(back.Keys("S"), std::vector<std::string>{"K"});
}

// LF, CRLF and CR alone, as editors on different systems save a file: each
// ends a line, values read as written, and lines the program adds end as the
// file's own do.
TEST(IniFileText, EveryLineEndIsALineEnd)
{
    for (const std::string eol : {"\n", "\r\n", "\r"}) {
        SCOPED_TRACE(eol == "\r" ? "CR" : eol == "\n" ? "LF" : "CRLF");
        auto lines = [&eol](std::initializer_list<const char*> ls) {
            std::string out;
            for (const char* l : ls)
                out += std::string(l) + eol;
            return out;
        };
        const std::string text = lines({"; set up by hand", "[Device]", "Address=127.0.0.1", "Port = 8462",
                                        "ConnectAutomatically=1", "", "[Output]", "MeasDelay=300"});
        IniFile ini;
        ini.LoadFromText(text);
        EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Device", "Output"}));
        EXPECT_EQ(ini.ReadString("Device", "Address", ""), "127.0.0.1");
        EXPECT_EQ(ini.ReadInteger("Device", "Port", 0), 8462);
        EXPECT_TRUE(ini.ReadBool("Device", "ConnectAutomatically", false));
        EXPECT_EQ(ini.ReadInteger("Output", "MeasDelay", 0), 300);

        // The same values change nothing; new keys and sections take the file's line end.
        ini.WriteString("Device", "Address", "127.0.0.1");
        ini.WriteBool("Device", "ConnectAutomatically", true);
        ini.WriteInteger("Device", "SaveMeasEvery", 10);
        ini.WriteInteger("Output", "MeasDelay", 250);
        ini.WriteBool("Program", "WideWindow", false);
        EXPECT_EQ(ini.ToText(),
                  lines({"; set up by hand", "[Device]", "Address=127.0.0.1", "Port = 8462", "ConnectAutomatically=1",
                         "SaveMeasEvery=10", "", "[Output]", "MeasDelay=250", "", "[Program]", "WideWindow=0"}));
    }
}

// A file whose last line ends in CR alone, or in nothing: what is there stays.
TEST(IniFileText, TheLastLineKeepsItsOwnEnd)
{
    struct Case {
        const char* text;
        const char* want;   // after the same Address and a new Port
    };
    const Case cases[] = {
        {"[Device]\nAddress=1\r", "[Device]\nAddress=1\rPort=5\n"},
        {"[Device]\r\nAddress=1\r", "[Device]\r\nAddress=1\rPort=5\r\n"},
        {"[Device]\nAddress=1", "[Device]\nAddress=1\nPort=5\n"},
        {"[Device]\nAddress=1\rName=a\rb\n", "[Device]\nAddress=1\rName=a\rPort=5\nb\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        IniFile ini;
        ini.LoadFromText(c.text);
        EXPECT_EQ(ini.ReadString("Device", "Address", ""), "1");
        ini.WriteString("Device", "Address", "1");
        EXPECT_EQ(ini.ToText(), c.text);
        ini.WriteInteger("Device", "Port", 5);
        EXPECT_EQ(ini.ToText(), c.want);
    }
}

// Writing a value again, after the file was saved and read back, leaves the
// text as it was, whatever blanks the value or the line has around it.
TEST(IniFileText, WritingTheSameValueAgainChangesNothing)
{
    const char* const lines[] = {"[S]\nK=old\n", "[S]\nK = old  \n", "[S]\nK=\told\t\n", "[S]\nK=\n"};
    const char* const values[] = {" padded ", "\tlead", "trail ", "", "plain", "  "};
    for (const char* line : lines) {
        for (const char* value : values) {
            SCOPED_TRACE(std::string(line) + "|" + value + "|");
            IniFile ini;
            ini.LoadFromText(line);
            ini.WriteString("S", "K", value);
            const std::string once = ini.ToText();
            EXPECT_EQ(ini.ReadString("S", "K", "?"), plat::Trim(value));
            for (int save = 0; save < 3; ++save) {
                IniFile back;
                back.LoadFromText(once);
                back.WriteString("S", "K", value);
                EXPECT_EQ(back.ToText(), once);
            }
        }
    }
}

TEST(IniFileText, IntegersFlagsAndDefaults)
{
    IniFile ini;
    ini.LoadFromText("[S]\nI1=42\nI2= -7 \nI3=abc\nI4=12.5\nI5=\nI6=99999999999\n"
                     "B1=1\nB2=10\nB3=0\nB4=true\nB5=\nB6= 1\n");
    struct IntCase {
        const char* key;
        int want;
    };
    for (const IntCase& c : {IntCase{"I1", 42}, IntCase{"I2", -7}, IntCase{"I3", -5}, IntCase{"I4", -5},
                             IntCase{"I5", -5}, IntCase{"I6", -5}, IntCase{"Missing", -5}})
        EXPECT_EQ(ini.ReadInteger("S", c.key, -5), c.want) << c.key;

    struct BoolCase {
        const char* key;
        bool def;
        bool want;
    };
    for (const BoolCase& c : {BoolCase{"B1", false, true}, BoolCase{"B2", false, true}, BoolCase{"B3", true, false},
                              BoolCase{"B4", true, false}, BoolCase{"B5", true, true}, BoolCase{"B5", false, false},
                              BoolCase{"B6", false, true}, BoolCase{"Missing", true, true},
                              BoolCase{"Missing", false, false}})
        EXPECT_EQ(ini.ReadBool("S", c.key, c.def), c.want) << c.key << " def " << c.def;
}

TEST(IniFileText, Thousandths)
{
    struct Case {
        double value;
        const char* stored;
    };
    const Case cases[] = {
        {12.5, "12500"}, {1.2345, "1234"}, {0.0015, "2"}, {0.0005, "0"},
        {-0.001, "-1"},  {0.0, "0"},       {30000.0, "30000000"}, {-2.0004, "-2000"},
    };
    IniFile ini;
    for (const Case& c : cases) {
        ini.WriteThousandths("T", "V", c.value);
        EXPECT_EQ(ini.ReadString("T", "V", ""), c.stored) << c.value;
    }
    ini.LoadFromText("[T]\nA=12500\nB=-1\nC=abc\nD=1.5\nE=\n");
    EXPECT_DOUBLE_EQ(ini.ReadThousandths("T", "A", -9), 12.5);
    EXPECT_DOUBLE_EQ(ini.ReadThousandths("T", "B", -9), -0.001);
    EXPECT_DOUBLE_EQ(ini.ReadThousandths("T", "C", -9), -9);
    EXPECT_DOUBLE_EQ(ini.ReadThousandths("T", "D", -9), -9);
    EXPECT_DOUBLE_EQ(ini.ReadThousandths("T", "E", -9), -9);
    EXPECT_DOUBLE_EQ(ini.ReadThousandths("T", "Missing", 0.25), 0.25);
}

TEST(IniFileText, EraseDeleteAndClear)
{
    IniFile ini;
    ini.LoadFromText("[Timing]\nOn001=1\nOn001=2\n; kept\n[Curve]\nDuration001=5\nVolt001=100\nDuration002=6\n\n"
                     "[Device]\nPort=1\n[curve]\nVolt002=3\n");
    ini.EraseSection("CURVE");
    ini.WriteInteger("Curve", "Duration001", 7);
    ini.DeleteKey("timing", "on001");
    ini.DeleteKey("Timing", "Nothing");
    ini.DeleteKey("Nothing", "On001");
    EXPECT_EQ(ini.ToText(), "[Timing]\n; kept\n[Device]\nPort=1\n\n[Curve]\nDuration001=7\n");
    EXPECT_FALSE(ini.ValueExists("Timing", "On001"));

    ini.LoadFromText("[Curve]\nDuration001=1\n; step two\nDuration002=2\nVolt002=3\nNote=x\n");
    ini.DeleteKeysWhere("curve", [](std::string_view k) { return k.ends_with("002"); });
    EXPECT_EQ(ini.ToText(), "[Curve]\nDuration001=1\n; step two\nNote=x\n");

    ini.Clear();
    EXPECT_EQ(ini.ToText(), "");
    EXPECT_TRUE(ini.Sections().empty());
}

TEST_F(IniFileOnDisk, SaveAndLoadRoundTrip)
{
    const fs::path file = dir_ / "settings.ini";
    IniFile ini;
    ini.WriteString("Device", "Address", "127.0.0.1");
    ini.WriteThousandths("Device", "Volt", 5.25);
    std::string error = "stale";
    ASSERT_TRUE(ini.SaveToFile(file.string(), &error)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(ReadFile(file), "[Device]\nAddress=127.0.0.1\nVolt=5250\n");

    ini.WriteInteger("Device", "Port", 5025);
    ASSERT_TRUE(ini.SaveToFile(file.string()));
    EXPECT_EQ(ReadFile(file), "[Device]\nAddress=127.0.0.1\nVolt=5250\nPort=5025\n");
    // Nothing but the target is left in the folder.
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"settings.ini"});

    IniFile back;
    ASSERT_TRUE(back.LoadFromFile(file.string()));
    EXPECT_EQ(back.ToText(), ini.ToText());
    EXPECT_EQ(back.ReadInteger("device", "port", 0), 5025);
}

TEST_F(IniFileOnDisk, LoadingAMissingFileGivesAnEmptyIni)
{
    IniFile ini;
    ini.LoadFromText("[Old]\nk=v\n");
    EXPECT_FALSE(ini.LoadFromFile((dir_ / "absent.ini").string()));
    EXPECT_TRUE(ini.Sections().empty());
    EXPECT_EQ(ini.ReadInteger("Old", "k", 3), 3);
}

TEST_F(IniFileOnDisk, SaveIntoAnImpossibleFolderFails)
{
    WriteFile(dir_ / "plainfile", "not a folder");
    IniFile ini;
    ini.WriteString("S", "K", "V");
    const fs::path targets[] = {
        dir_ / "missing" / "sub" / "a.ini",   // folder does not exist
        dir_ / "plainfile" / "a.ini",         // a regular file where a folder should be
    };
    for (const fs::path& target : targets) {
        std::string error;
        EXPECT_FALSE(ini.SaveToFile(target.string(), &error)) << target;
        EXPECT_FALSE(error.empty()) << target;
    }
    EXPECT_EQ(ReadFile(dir_ / "plainfile"), "not a folder");
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"plainfile"});
}

TEST_F(IniFileOnDisk, FailedRenameKeepsTheTargetAndRemovesTheTemporaryFile)
{
    // The target name is a non-empty folder: the temporary file is written,
    // but it cannot replace the folder.
    const fs::path target = dir_ / "cfg.ini";
    fs::create_directory(target);
    WriteFile(target / "inside", "keep");
    IniFile ini;
    ini.WriteString("S", "K", "V");
    std::string error;
    EXPECT_FALSE(ini.SaveToFile(target.string(), &error));
    EXPECT_NE(error.find("cfg.ini"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(ReadFile(target / "inside"), "keep");
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"cfg.ini"});
}

TEST_F(IniFileOnDisk, FullDiskLeavesThePreviousContentIntact)
{
    const fs::path file = dir_ / "settings.ini";
    const std::string previous = "[Device]\nAddress=10.1.1.1\n";
    WriteFile(file, previous);

    IniFile big;
    for (int i = 0; i < 200; ++i)
        big.WriteString("Curve", "Volt" + std::to_string(i), std::string(40, 'x'));
    std::string error;
    bool saved = true;
    {
        FileSizeLimit limit(1024);
        if (!limit.ok())
            GTEST_SKIP() << "cannot lower the file-size limit here";
        saved = big.SaveToFile(file.string(), &error);
    }
    EXPECT_FALSE(saved);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(file), previous);
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"settings.ini"});

    // With room again the same image replaces the file completely.
    ASSERT_TRUE(big.SaveToFile(file.string(), &error)) << error;
    IniFile back;
    ASSERT_TRUE(back.LoadFromFile(file.string()));
    EXPECT_EQ(back.ToText(), big.ToText());
    EXPECT_FALSE(back.SectionExists("Device"));
}

TEST_F(IniFileOnDisk, SavingThroughASymbolicLinkReplacesTheFileItPointsToAndKeepsTheLink)
{
    fs::create_directory(dir_ / "real");
    const fs::path file = dir_ / "real" / "settings.ini";
    WriteFile(file, "; mine\n[Device]\nAddress=old\n");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    // A chain: a link in the folder to a relative link to the file.
    fs::create_symlink("real/settings.ini", dir_ / "link.ini");
    fs::create_symlink(dir_ / "link.ini", dir_ / "chain.ini");

    IniFile ini;
    ASSERT_TRUE(ini.LoadFromFile((dir_ / "chain.ini").string()));
    ini.WriteString("Device", "Address", "new");
    std::string error;
    ASSERT_TRUE(ini.SaveToFile((dir_ / "chain.ini").string(), &error)) << error;

    EXPECT_TRUE(fs::is_symlink(dir_ / "chain.ini"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_EQ(ReadFile(file), "; mine\n[Device]\nAddress=new\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The temporary file was made and renamed in the target's folder.
    EXPECT_EQ(DirEntries(dir_), (std::vector<std::string>{"chain.ini", "link.ini", "real"}));
    EXPECT_EQ(DirEntries(dir_ / "real"), std::vector<std::string>{"settings.ini"});

    // A link whose file does not exist yet gets it made where it points.
    fs::create_symlink("real/new.ini", dir_ / "dangling.ini");
    ASSERT_TRUE(ini.SaveToFile((dir_ / "dangling.ini").string(), &error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.ini"));
    EXPECT_EQ(ReadFile(dir_ / "real" / "new.ini"), ini.ToText());

    // A loop of links is an error, and nothing is written.
    fs::create_symlink("loop2.ini", dir_ / "loop1.ini");
    fs::create_symlink("loop1.ini", dir_ / "loop2.ini");
    EXPECT_FALSE(ini.SaveToFile((dir_ / "loop1.ini").string(), &error));
    EXPECT_NE(error.find("loop1.ini"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_symlink(dir_ / "loop1.ini"));
}

// A file its owner made read-only is not replaced by a save, although the
// folder would let the save rename a new file over it; the error says why.
TEST_F(IniFileOnDisk, AReadOnlyFileIsNotReplaced)
{
    const fs::path file = dir_ / "settings.ini";
    const std::string before = "; keep me\r[Device]\rAddress=10.0.0.1\r";
    WriteFile(file, before);
    fs::create_symlink("settings.ini", dir_ / "link.ini");
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(dir_.string(), 0755));
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(file.string(), 0444));

    for (const fs::path& target : {file, dir_ / "link.ini"}) {
        SCOPED_TRACE(target);
        IniFile ini;
        ASSERT_TRUE(ini.LoadFromFile(target.string()));
        ini.WriteString("Device", "Address", "10.0.0.2");
        std::string error;
        bool saved = true;
        {
            testutil::AsOrdinaryUser user;
            if (!user.ok())
                GTEST_SKIP() << "cannot act as an ordinary user here";
            saved = ini.SaveToFile(target.string(), &error);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(error, "Cannot write \"" + file.string() + "\": " + std::strerror(EACCES));
        EXPECT_EQ(ReadFile(file), before);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms(0444));
        EXPECT_EQ(DirEntries(dir_), (std::vector<std::string>{"link.ini", "settings.ini"}));
    }

    // Made writable again, it is saved as usual.
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(file.string(), 0644));
    IniFile ini;
    ASSERT_TRUE(ini.LoadFromFile(file.string()));
    ini.WriteString("Device", "Address", "10.0.0.2");
    {
        testutil::AsOrdinaryUser user;
        ASSERT_TRUE(user.ok());
        EXPECT_TRUE(ini.SaveToFile(file.string()));
    }
    EXPECT_EQ(ReadFile(file), "; keep me\r[Device]\rAddress=10.0.0.2\r");
}

TEST_F(IniFileOnDisk, TemporaryFilesLeftByAnInterruptedSaveAreRemovedByTheNextSave)
{
    const fs::path file = dir_ / "settings.ini";
    WriteFile(file, "[Device]\nAddress=1\n");
    // Left behind by saves that were killed halfway, by this process id and others.
    const std::vector<std::string> stale = {"settings.ini.tmp" + std::to_string(getpid()) + "-0",
                                            "settings.ini.tmp4194000-17", "settings.ini.tmp1-2"};
    for (const std::string& name : stale)
        WriteFile(dir_ / name, "[Device]\nAdd");
    // Not temporaries of this file: another file's, and names of another form.
    const std::vector<std::string> foreign = {"other.ini.tmp1-1", "settings.ini.tmp", "settings.ini.tmp12-x",
                                              "settings.ini.tmp-3", "settings.ini.tmp5-"};
    for (const std::string& name : foreign)
        WriteFile(dir_ / name, "keep");
    // One that a save in progress holds (its lock is on this open file).
    const fs::path busy = dir_ / "settings.ini.tmp77-3";
    WriteFile(busy, "half");
    const int busyFd = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(busyFd, 0);
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

    IniFile ini;
    ini.WriteString("Device", "Address", "2");
    std::string error;
    ASSERT_TRUE(ini.SaveToFile(file.string(), &error)) << error;
    EXPECT_EQ(ReadFile(file), "[Device]\nAddress=2\n");
    std::vector<std::string> want = foreign;
    want.push_back("settings.ini");
    want.push_back(busy.filename().string());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(DirEntries(dir_), want);

    // Once the other save is gone, its file is a leftover too.
    ::close(busyFd);
    ASSERT_TRUE(ini.SaveToFile(file.string(), &error)) << error;
    want.erase(std::find(want.begin(), want.end(), busy.filename().string()));
    EXPECT_EQ(DirEntries(dir_), want);
}

TEST_F(IniFileOnDisk, SavesOfOneFileAtTheSameTimeNeverRemoveEachOthersTemporaryFile)
{
    const fs::path file = dir_ / "settings.ini";
    IniFile a, b;
    for (int i = 0; i < 50; ++i) {
        a.WriteString("A", "Key" + std::to_string(i), std::string(20, 'a'));
        b.WriteString("B", "Key" + std::to_string(i), std::string(20, 'b'));
    }
    std::atomic<int> failures{0};
    auto saveMany = [&](const IniFile& ini) {
        for (int i = 0; i < 40; ++i) {
            std::string error;
            if (!ini.SaveToFile(file.string(), &error))
                ++failures;
        }
    };
    std::thread one(saveMany, std::cref(a));
    std::thread two(saveMany, std::cref(b));
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    const std::string text = ReadFile(file);
    EXPECT_TRUE(text == a.ToText() || text == b.ToText());
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"settings.ini"});
}
