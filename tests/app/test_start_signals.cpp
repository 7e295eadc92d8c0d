// The program as a real process and the termination signals: the usage box
// ends on each of them as the main window does, and a signal that the program
// was started with ignored (nohup, a script's background job) stays ignored.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/program_info.h"
#include "program_process.h"

using namespace proctest;

namespace {

// An X server of the test's own for the usage box, which is only shown where
// a screen is. It picks a free display number and says which once it takes
// connections; it listens on no network port.
class UsageBoxDisplay {
public:
    UsageBoxDisplay() = default;
    UsageBoxDisplay(const UsageBoxDisplay&) = delete;
    UsageBoxDisplay& operator=(const UsageBoxDisplay&) = delete;
    ~UsageBoxDisplay()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int st;
        ::waitpid(pid_, &st, 0);
    }

    // "" when it runs, else why not.
    std::string Start()
    {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
            return "Xvfb is not installed";
        if (std::system("command -v xwininfo >/dev/null 2>&1") != 0)
            return "xwininfo is not installed";
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return "no pipe";
        const std::string fd = std::to_string(ready[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::fcntl(ready[1], F_SETFD, 0);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (pid_ > 0 && std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            pollfd p{ready[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[16];
            const ssize_t n = ::read(ready[0], buf, sizeof buf);
            if (n <= 0)
                break;
            number.append(buf, static_cast<size_t>(n));
        }
        ::close(ready[0]);
        if (pid_ < 0 || number.find('\n') == std::string::npos)
            return "Xvfb did not start";
        name_ = ":" + number.substr(0, number.find('\n'));
        return "";
    }
    const std::string& Name() const { return name_; }

    // Whether a window with this title is on the display, as a desktop sees it.
    bool HasWindow(const std::string& title) const
    {
        const std::string command = "xwininfo -display " + name_ + " -root -tree 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (!out)
            return false;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, out)) > 0)
            text.append(buf, n);
        ::pclose(out);
        return text.find("\"" + title + "\"") != std::string::npos;
    }

private:
    pid_t pid_ = -1;
    std::string name_;
};

class StartSignals : public ProgramProcessTest {};

struct UsageSignalCase {
    const char* name;
    int sig;
    bool boxUp;   // sent once the box is on the screen, else as soon as the program catches it
};

} // namespace

TEST_F(StartSignals, TheUsageBoxEndsOnATerminationSignal)
{
    UsageBoxDisplay display;
    if (const std::string why = display.Start(); !why.empty())
        GTEST_SKIP() << why;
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
        options.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name()};
        ASSERT_TRUE(p.Start({"/?"}, home.path, options));
        if (c.boxUp) {
            ASSERT_TRUE(WaitFor([&] { return p.Ended() || display.HasWindow(kDefaultApplicationTitle); }, 15000))
                << "the usage box did not show";
        } else {
            ASSERT_TRUE(WaitFor([&] { return p.Ended() || p.Catches(c.sig); }, 15000));
        }
        ASSERT_FALSE(p.Ended()) << "status " << p.Status();
        p.Signal(c.sig);
        ASSERT_TRUE(p.Wait(15000)) << "the usage box did not end on the signal";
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
        ASSERT_TRUE(WaitFor([&] { return polls() > 0; }, 15000)) << "the program did not connect";
        EXPECT_TRUE(p.Ignores(c.ignored));
        for (int sig : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_EQ(p.Catches(sig), sig != c.ignored) << ::strsignal(sig);

        p.Signal(c.ignored);
        const size_t before = polls();
        ASSERT_TRUE(WaitFor([&] { return p.Ended() || polls() >= before + 5; }, 15000));
        EXPECT_FALSE(p.Ended()) << "status " << p.Status();
        EXPECT_FALSE(SimHasLine(kOutputOffLocal));

        p.Signal(c.ending);
        ASSERT_TRUE(p.Wait(15000)) << "the program did not end";
        EXPECT_TRUE(p.ExitedNormally()) << "status " << p.Status();
        EXPECT_EQ(p.ExitCode(), 0);
        EXPECT_TRUE(SimHasLine(kOutputOffLocal));
        EXPECT_TRUE(SimHasLine(kWatchdogStop));
    }
}
