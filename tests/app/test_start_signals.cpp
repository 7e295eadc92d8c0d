// The program as a real process and the termination signals: the usage box
// ends on each of them as the main window does, and a signal that the program
// was started with ignored (nohup, a script's background job) stays ignored.
#include <gtest/gtest.h>

#include <cstring>
#include <signal.h>
#include <string>

#include "app/program_info.h"
#include "desktop_session.h"
#include "program_process.h"

using namespace proctest;

namespace {

// Whether a window with this title is mapped on the display, as a desktop
// sees it.
bool ShowsWindow(desktop::XConnection& x, const std::string& title)
{
    for (const std::string& id : x.FindWindows("^" + title + "$"))
        if (x.Window(id).viewable)
            return true;
    return false;
}

class StartSignals : public ProgramProcessTest {};

struct UsageSignalCase {
    const char* name;
    int sig;
    bool boxUp;   // sent once the box is on the screen, else as soon as the program catches it
};

} // namespace

TEST_F(StartSignals, TheUsageBoxEndsOnATerminationSignal)
{
    // An X server of the test's own: the usage box is only shown where a
    // screen is.
    desktop::XServer display;
    const std::string why = display.Start();
    ASSERT_EQ(why, "");
    desktop::XConnection x;
    ASSERT_EQ(x.Open(display.Display()), "");
    const UsageSignalCase cases[] = {
        {"termination request", SIGTERM, true},
        {"hang-up", SIGHUP, true},
        {"Ctrl+C", SIGINT, true},
        {"termination request before the box is up", SIGTERM, false},
    };
    for (const UsageSignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramProcess p;
        LaunchOptions options;
        options.captureOutput = true;
        options.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Display()};
        ASSERT_TRUE(p.Start({"/?"}, home.path, options));
        if (c.boxUp) {
            ASSERT_TRUE(desktop::Session::WaitFor(
                [&] { return p.Ended() || ShowsWindow(x, kDefaultApplicationTitle); }, kHangMs))
                << "the usage box did not show";
        } else {
            ASSERT_TRUE(WaitFor([&] { return p.Ended() || p.Catches(c.sig); }, kHangMs));
        }
        ASSERT_FALSE(p.Ended()) << "status " << p.Status();
        p.Signal(c.sig);
        ASSERT_TRUE(p.Wait(kHangMs)) << "the usage box did not end on the signal";
        EXPECT_TRUE(p.ExitedNormally()) << "status " << p.Status();
        EXPECT_EQ(p.ExitCode(), 2);
        EXPECT_NE(p.Output().find("Command line options: \n"), std::string::npos) << p.Output();
        EXPECT_TRUE(home.Empty());
    }
}

struct IgnoredSignalCase {
    const char* name;
    int ignored;   // ignored when the program starts
    int ending;    // then ends it
};

// Started with one of the three signals ignored, the program leaves it
// ignored and catches the other two: that signal changes nothing, the unit
// goes on being polled, and another one still ends the program the orderly
// way.
TEST_F(StartSignals, ASignalIgnoredAtTheStartStaysIgnored)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    const IgnoredSignalCase cases[] = {
        {"Ctrl+C, as in a script's background job", SIGINT, SIGTERM},
        {"termination request", SIGTERM, SIGINT},
        {"hang-up, as under nohup", SIGHUP, SIGTERM},
    };
    const auto polls = [this] {
        size_t n = 0;
        for (const std::string& l : sim->Lines())
            n += l.find("meas:volt?") != std::string::npos;
        return n;
    };
    for (const IgnoredSignalCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim->ClearLines();
        ProgramProcess p;
        LaunchOptions options;
        options.ignoredSignals = {c.ignored};
        ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path, options));
        ASSERT_TRUE(WaitFor([&] { return polls() > 0; }, kHangMs)) << "the program did not connect";
        EXPECT_TRUE(p.Ignores(c.ignored));
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_EQ(p.Catches(sig), sig != c.ignored) << ::strsignal(sig);

        p.Signal(c.ignored);
        const size_t before = polls();
        ASSERT_TRUE(WaitFor([&] { return p.Ended() || polls() >= before + 5; }, kHangMs));
        EXPECT_FALSE(p.Ended()) << "status " << p.Status();
        EXPECT_FALSE(SimHasLine(kOutputOffLocal));

        p.Signal(c.ending);
        ASSERT_TRUE(p.Wait(kHangMs)) << "the program did not end";
        EXPECT_TRUE(p.ExitedNormally()) << "status " << p.Status();
        EXPECT_EQ(p.ExitCode(), 0);
        EXPECT_TRUE(SimHasLine(kOutputOffLocal));
        EXPECT_TRUE(SimHasLine(kWatchdogStop));
    }
}
