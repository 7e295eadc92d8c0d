// The command line: "/" options by letter or name, "//name=value", the last
// occurrence wins, the letter wins over the name, names are case-sensitive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program_start.h"

namespace {

struct ValueCase {
    std::vector<std::string> args;
    char letter;
    const char* name;
    bool found;
    const char* value;
};

} // namespace

TEST(StartCommandLine, OptionLookupTable)
{
    const ValueCase cases[] = {
        // Short form: the value is the next argument.
        {{"/a", "10.0.0.5"}, 'a', "address", true, "10.0.0.5"},
        {{"/address", "10.0.0.5"}, 'a', "address", true, "10.0.0.5"},
        // Last occurrence wins, for letters and for names.
        {{"/a", "10.0.0.5", "/a", "10.0.0.6"}, 'a', "address", true, "10.0.0.6"},
        {{"//address=10.0.0.5", "//address=10.0.0.6"}, 'a', "address", true, "10.0.0.6"},
        // The letter wins over the name, wherever they stand.
        {{"/a", "10.0.0.5", "//address=10.0.0.6"}, 'a', "address", true, "10.0.0.5"},
        {{"//address=10.0.0.6", "/a", "10.0.0.5"}, 'a', "address", true, "10.0.0.5"},
        {{"/address", "10.0.0.6", "//a=10.0.0.5"}, 'a', "address", true, "10.0.0.5"},
        // A value that begins with "/" is the next option, not a value.
        {{"/a", "/c"}, 'a', "address", true, ""},
        {{"/a"}, 'a', "address", true, ""},
        // The last occurrence decides even when it has no value.
        {{"/a", "10.0.0.5", "/a"}, 'a', "address", true, ""},
        // Long form with and without "=".
        {{"//title=Bench 3"}, 't', "title", true, "Bench 3"},
        {{"//t=Bench"}, 't', "title", true, "Bench"},
        {{"//title"}, 't', "title", true, ""},
        {{"//title=a=b"}, 't', "title", true, "a=b"},
        {{"//port=8462"}, 'p', "port", true, "8462"},
        // Case-sensitive; prefixes and other spellings do not count.
        {{"/A", "10.0.0.5"}, 'a', "address", false, ""},
        {{"/Address", "10.0.0.5"}, 'a', "address", false, ""},
        {{"/addr", "10.0.0.5"}, 'a', "address", false, ""},
        {{"/a=10.0.0.5"}, 'a', "address", false, ""},
        {{"-a", "10.0.0.5"}, 'a', "address", false, ""},
        {{"a", "10.0.0.5"}, 'a', "address", false, ""},
        {{"/", "a"}, 'a', "address", false, ""},
        {{"///a=1"}, 'a', "address", false, ""},
        // Unrecognised options and stray arguments are ignored.
        {{"/w", "/x", "junk", "/p", "9000"}, 'p', "port", true, "9000"},
        {{}, 'c', "connect", false, ""},
    };
    for (const ValueCase& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        const TCommandLine cl(c.args);
        std::string v = "unchanged";
        EXPECT_EQ(cl.Find(c.letter, c.name, &v), c.found);
        EXPECT_EQ(v, c.value);
        EXPECT_EQ(cl.Value(c.letter, c.name), c.value);
    }
}

TEST(StartCommandLine, FlagsCountWheneverFound)
{
    EXPECT_TRUE(TCommandLine({"/c"}).Flag('c', "connect"));
    EXPECT_TRUE(TCommandLine({"//connect"}).Flag('c', "connect"));
    EXPECT_TRUE(TCommandLine({"/connect", "x"}).Flag('c', "connect"));
    EXPECT_TRUE(TCommandLine({"/a", "/c"}).Flag('c', "connect"));
    EXPECT_FALSE(TCommandLine({"/C"}).Flag('c', "connect"));
    EXPECT_FALSE(TCommandLine({"/a", "c"}).Flag('c', "connect"));   // a value, not an option
    EXPECT_TRUE(TCommandLine({"/noconnect", "/connect"}).Flag('n', "noconnect"));
}

TEST(StartCommandLine, IgnoredArgumentsAreUnknownOptionsAndStrayValues)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<size_t> ignored;
    };
    const Case cases[] = {
        {{"/x", "--version", "10.0.0.9"}, {0, 1, 2}},
        // A value option's next argument is its value, whatever it says.
        {{"/a", "10.0.0.5", "/p", "8462", "/t", "Bench 3"}, {}},
        {{"/left", "abc", "/upper", "-5", "/address", "x"}, {}},
        {{"/a", "1", "/a", "2"}, {}},
        // ... unless it is an option, or there is none.
        {{"/a", "/c"}, {}},
        {{"/t", "/x"}, {1}},
        {{"/a"}, {}},
        // A flag takes no value.
        {{"/c", "10.0.0.5"}, {1}},
        {{"/fast", "/noconnect", "/discovery", "/d", "/n", "/f"}, {}},
        // The long form carries its value after "=", never in the next argument.
        {{"//address=10.0.0.5", "//port=8462", "//connect", "//t=Bench"}, {}},
        {{"//title", "Bench"}, {1}},
        {{"//connect=yes"}, {}},
        // Unknown and miswritten options; names are case-sensitive.
        {{"/w"}, {0}},
        {{"/A", "10.0.0.5"}, {0, 1}},
        {{"/addr", "x"}, {0, 1}},
        {{"//x=1", "///a=1", "//"}, {0, 1, 2}},
        {{"-a", "10.0.0.5", "--help-me"}, {0, 1, 2}},
        {{"/", "", "?"}, {0, 1, 2}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        EXPECT_EQ(TCommandLine(c.args).IgnoredArguments(), c.ignored);
    }
}

TEST(StartCommandLine, TheIgnoredArgumentsLineNamesEachOne)
{
    EXPECT_EQ(IgnoredArgumentsLine("psukvtes", {"/x", "--version", "10.0.0.9"}),
              "psukvtes: ignored arguments: /x --version 10.0.0.9 (options begin with \"/\"; psukvtes --help lists "
              "them)");
    EXPECT_EQ(IgnoredArgumentsLine("psukvtes", {"/w"}),
              "psukvtes: ignored argument: /w (options begin with \"/\"; psukvtes --help lists them)");
    // Each argument stays recognisable, and the line stays one line.
    EXPECT_EQ(IgnoredArgumentsLine("p", {"Bench 3", "", "a\nb", "x\"y"}),
              "p: ignored arguments: \"Bench 3\" \"\" a?b \"x\"y\" (options begin with \"/\"; p --help lists them)");
}

TEST(StartCommandLine, ArgumentsTheToolkitTookAreNotReported)
{
    // argv as QApplication leaves it: its own options taken out.
    const TCommandLine cl({"-platform", "offscreen", "/x", "/a", "127.0.0.1", "-style", "fusion", "stray"});
    const char* left[] = {"psukvtes", "/x", "/a", "127.0.0.1", "stray"};
    testing::internal::CaptureStderr();
    ReportIgnoredArguments(cl, 5, left);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psukvtes: ignored arguments: /x stray (options begin with \"/\"; psukvtes --help lists them)\n");

    const char* none[] = {"/usr/bin/psukvtes", "/a", "127.0.0.1"};
    testing::internal::CaptureStderr();
    ReportIgnoredArguments(TCommandLine({"/a", "127.0.0.1"}), 3, none);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(StartCommandLine, QuestionMarkInTheFirstArgumentOnly)
{
    for (const char* first : {"?", "/?", "-?", "x?y", "//title=?"})
        EXPECT_TRUE(TCommandLine({first}).UsageRequested()) << first;
    EXPECT_FALSE(TCommandLine({"/c", "?"}).UsageRequested());
    EXPECT_FALSE(TCommandLine().UsageRequested());
    EXPECT_FALSE(TCommandLine({"/h"}).UsageRequested());
}

TEST(StartCommandLine, FromArgvSkipsTheProgramName)
{
    const char* argv[] = {"psukvtes", "/a", "1.2.3.4", "//port=1"};
    const TCommandLine cl = TCommandLine::FromArgv(4, argv);
    EXPECT_EQ(cl.Args(), (std::vector<std::string>{"/a", "1.2.3.4", "//port=1"}));
    EXPECT_EQ(cl.Value('p', "port"), "1");
}

TEST(StartCommandLine, UsageTextIsThirteenLines)
{
    const std::string t = UsageText();
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '\n') {
            lines.push_back(t.substr(start, i - start));
            start = i + 1;
        }
    }
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(lines[0], "Command line options: ");
    EXPECT_EQ(lines[1], " /t - application \"title\"");
    EXPECT_EQ(lines[2], " /a - ip \"address\" of device");
    EXPECT_EQ(lines[3], " /p - TCP \"port\" of device");
    EXPECT_EQ(lines[4], " /c - connect on startup");
    EXPECT_EQ(lines[5], " /n - do not autoconnect on startup");
    EXPECT_EQ(lines[6], " /l - left position of window");
    EXPECT_EQ(lines[7], " /u - upper position of window");
    EXPECT_EQ(lines[8], " /f - fast reading mode");
    EXPECT_EQ(lines[9], " /d - show PSU Discovery window after start");
    EXPECT_EQ(lines[10], " /w - allow in Windows firewall (no effect on Linux)");
    EXPECT_EQ(lines[11], "");
    // The example names the program as it is installed.
    EXPECT_EQ(lines[12], "psukvtes /a 192.168.0.151");
}

TEST(StartCommandLine, AutomaticConnectionRule)
{
    struct Case {
        std::vector<std::string> args;
        bool setting;
        bool shift;
        bool connect;
    };
    const Case cases[] = {
        {{}, false, false, false},
        {{}, true, false, true},
        {{}, true, true, false},            // Shift held at start
        {{"/c"}, false, false, true},
        {{"/c"}, true, true, true},         // connect wins over Shift
        {{"//connect"}, false, true, true},
        {{"/n"}, true, false, false},
        {{"/noconnect", "/connect"}, true, false, false},
        {{"/c", "/n"}, false, false, false},
        {{"/a", "/c"}, false, false, true},
        {{"/N"}, true, false, true},        // not the noconnect option
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined + (c.setting ? "setting " : "") + (c.shift ? "shift" : ""));
        EXPECT_EQ(AutoConnectWanted(TCommandLine(c.args), c.setting, c.shift), c.connect);
    }
}
