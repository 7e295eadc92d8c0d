// The program as a real process, ended while connected in each way an
// operator's session can end it: a termination request, a hang-up of the
// terminal or remote session that started it, and the display going away
// (its X server or its Wayland compositor killed). Every one of them leaves
// the unit in local control with its output off and its watchdog stopped,
// and writes the buffered measurement samples under a header that unit text
// cannot break.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "desktop_session.h"
#include "program_process.h"
#include "psusim.h"
#include "recording/test_measfile_util.h"

using namespace proctest;

namespace {

// The full path of a program on PATH, or "".
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t pos = 0;
    while (pos <= dirs.size()) {
        const size_t colon = std::min(dirs.find(':', pos), dirs.size());
        const std::string candidate = dirs.substr(pos, colon - pos) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        pos = colon + 1;
    }
    return {};
}

// A headless Wayland compositor of the test's own, in a runtime folder of
// its own, killed like a crashed one. It starts no helper clients (no
// desktop panel, no on-screen keyboard): the program is its only client.
class HeadlessCompositor {
public:
    HeadlessCompositor() = default;
    HeadlessCompositor(const HeadlessCompositor&) = delete;
    HeadlessCompositor& operator=(const HeadlessCompositor&) = delete;
    ~HeadlessCompositor()
    {
        Kill();
        std::error_code ec;
        if (!runtimeDir_.empty())
            fs::remove_all(runtimeDir_, ec);
    }

    // "" when it takes connections, else why not.
    std::string Start()
    {
        const std::string server = FindProgram("weston");
        if (server.empty())
            return "weston is not installed (scripts/setup.sh installs it)";
        char tmpl[] = "/tmp/psu-wayland-XXXXXX";
        if (!::mkdtemp(tmpl))
            return "no runtime folder";
        runtimeDir_ = tmpl;
        const std::string log = runtimeDir_ + "/weston.log";
        const std::string config = runtimeDir_ + "/weston.ini";
        std::ofstream(config) << "[core]\nshell=kiosk-shell.so\n[input-method]\npath=\n";
        // Built before fork: the test process has threads.
        const std::string runtimeVar = "XDG_RUNTIME_DIR=" + runtimeDir_;
        const std::string socketArg = std::string("--socket=") + kSocket;
        const std::string configArg = "--config=" + config;
        std::vector<char*> argv{const_cast<char*>(server.c_str()), const_cast<char*>("--backend=headless-backend.so"),
                                const_cast<char*>(socketArg.c_str()), const_cast<char*>(configArg.c_str()),
                                const_cast<char*>("--idle-time=0"), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("XDG_RUNTIME_DIR=", 0) != 0 && v.rfind("WAYLAND_", 0) != 0)
                env.push_back(v);
        }
        env.push_back(runtimeVar);
        std::vector<char*> envp;
        for (auto& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its own process group, so that nothing it starts outlives it.
            ::setpgid(0, 0);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(server.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ < 0)
            return "no fork";
        // Here too, so that a kill cannot come before the child's own.
        ::setpgid(pid_, pid_);
        // The socket file is there before the compositor listens on it; a
        // client that connected then would be refused.
        bool ended = false;
        if (WaitFor(
                [&] {
                    int st;
                    ended = ::waitpid(pid_, &st, WNOHANG) == pid_;
                    return ended || Connectable();
                },
                kHangMs) &&
            !ended)
            return "";
        if (ended) {
            pid_ = -1;
            return "weston ended at its start: " + rectest::ReadFile(log);
        }
        Kill();
        return "weston takes no connections: " + rectest::ReadFile(log);
    }
    // What a client needs to connect to it.
    std::vector<std::string> ClientEnvironment() const
    {
        return {"XDG_RUNTIME_DIR=" + runtimeDir_, std::string("WAYLAND_DISPLAY=") + kSocket};
    }
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int st;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

private:
    static constexpr const char* kSocket = "psu-test-wayland";
    bool Connectable() const
    {
        const std::string path = runtimeDir_ + "/" + kSocket;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path.size() >= sizeof addr.sun_path)
            return false;
        std::copy(path.begin(), path.end(), addr.sun_path);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        return ok;
    }
    pid_t pid_ = -1;
    std::string runtimeDir_;
};

enum class Ending { Terminate, HangUp, DisplayGone, CompositorGone };

struct EndingCase {
    const char* name;
    Ending how;
    int exitCode;
    bool outputGone = false;   // nobody reads what the program writes any more
};

// The unit's identity and user data carry control bytes inside a line
// separator and a NEL; the file header must keep each on its own line.
const char* const kIdentity = "NORDA,KV-Tes 60-10,SN12345,1.20\xE2\x80\r\xA8" "FORGED-LINE";
const char* const kUserData = "Bench 1\xC2\r\x85" "FORGED-LINE";

void PrintTo(const EndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProgramEnding : public ProgramProcessTest, public ::testing::WithParamInterface<EndingCase> {};

} // namespace

TEST_P(ProgramEnding, PutsTheUnitBackAndWritesTheSamples)
{
    const EndingCase c = GetParam();
    // An X server of the test's own, killed like a crashed one.
    desktop::XServer display;
    HeadlessCompositor compositor;
    LaunchOptions options;
    options.outputGone = c.outputGone;
    // The set-up installs both servers: a missing one is a fault of the
    // machine the tests run on, not a reason to leave the case out.
    if (c.how == Ending::DisplayGone) {
        const std::string why = display.Start();
        ASSERT_EQ(why, "");
        options.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Display()};
    }
    if (c.how == Ending::CompositorGone) {
        const std::string why = compositor.Start();
        ASSERT_EQ(why, "");
        options.extraEnv = compositor.ClientEnvironment();
        options.extraEnv.push_back("QT_QPA_PLATFORM=wayland");
    }
    ASSERT_NO_FATAL_FAILURE(StartSimulator([](psusim::Config& cfg) {
        cfg.identity = kIdentity;
        cfg.userData = kUserData;
    }));
    ASSERT_NO_FATAL_FAILURE(PrepareSamplesSoon(options));

    ProgramProcess p;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path, options));
    ASSERT_NO_FATAL_FAILURE(WaitUntilSamplesCanGo(p));
    ASSERT_FALSE(SimHasLine(kWatchdogStop));
    const size_t linesBefore = sim->Lines().size();

    switch (c.how) {
    case Ending::Terminate:
        p.Signal(SIGTERM);
        break;
    case Ending::HangUp:
        p.Signal(SIGHUP);
        break;
    case Ending::DisplayGone:
        display.Kill();
        break;
    case Ending::CompositorGone:
        compositor.Kill();
        break;
    }
    ASSERT_TRUE(p.Wait(kHangMs)) << "the program did not end";
    ASSERT_FALSE(WIFSIGNALED(p.Status())) << "ended by signal " << WTERMSIG(p.Status());
    EXPECT_EQ(p.ExitCode(), c.exitCode) << "status " << p.Status();

    // The unit: output off and local control, then the watchdog stopped.
    const std::vector<std::string> lines = sim->Lines();
    const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
    const auto at = [&after](const char* line) { return std::find(after.begin(), after.end(), line) - after.begin(); };
    const std::ptrdiff_t off = at(kOutputOffLocal), stop = at(kWatchdogStop);
    const auto none = static_cast<std::ptrdiff_t>(after.size());
    EXPECT_LT(off, none) << ::testing::PrintToString(after);
    EXPECT_LT(stop, none) << ::testing::PrintToString(after);
    EXPECT_LT(off, stop);
    EXPECT_FALSE(sim->State().outputOn);
    EXPECT_EQ(sim->State().remoteCv, "LOC");
    EXPECT_FALSE(sim->State().watchdogArmed);

    // The samples: one file, its four header lines, whole sample lines.
    const fs::path measured = fs::path(home.path) / "Vost Brandel Service/PSU KV-Tes/Measured/SN12345";
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(measured, ec))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u) << "no measurement file was written";
    const std::string text = rectest::ReadFile(files[0].string());
    const std::vector<std::string> fileLines = rectest::SplitLines(text);
    ASSERT_GE(fileLines.size(), 7u) << "header and at least three samples";
    EXPECT_EQ(fileLines[0], "# Title: \tKV-Tes Controller");
    EXPECT_EQ(fileLines[1], "# PSU IDN: \tNORDA,KV-Tes 60-10,SN12345,1.20\xE2\xA8" "FORGED-LINE");
    EXPECT_EQ(fileLines[2], "# PSU PUD: \tBench 1\xC2" "FORGED-LINE");
    EXPECT_EQ(fileLines[3], rectest::kMeasColumns);
    rectest::ExpectDataLines(fileLines, 4, rectest::kSamplePattern);
    EXPECT_EQ(text.back(), '\n') << "the file ends inside a line";
}

INSTANTIATE_TEST_SUITE_P(EveryWay, ProgramEnding,
                         ::testing::Values(EndingCase{"TerminationRequest", Ending::Terminate, 0},
                                           EndingCase{"HangUp", Ending::HangUp, 0},
                                           // A remote session that has gone: its output went with it.
                                           EndingCase{"HangUpWithTheOutputGone", Ending::HangUp, 0, true},
                                           // The toolkit's own end, once the unit is back.
                                           EndingCase{"DisplayGone", Ending::DisplayGone, 1},
                                           EndingCase{"WaylandCompositorGone", Ending::CompositorGone, 1}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });
