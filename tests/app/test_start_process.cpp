// The program as a real process: the usage request, a start that connects to
// the simulated power supply, and an orderly end that leaves the unit in local
// control with its output off.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "psusim.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The program beside this test in the build tree: ${PSU_TEST_BIN_DIR}/src,
// or, without that variable, ../src from the folder of this test program.
std::string ProgramPath()
{
    if (const char* dir = std::getenv("PSU_TEST_BIN_DIR"); dir && *dir)
        return std::string(dir) + "/src/psukvtes";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return (self.parent_path().parent_path() / "src" / "psukvtes").string();
}

// A temporary home folder, so the program finds no settings and any file it
// wrote would show.
class TempHome {
public:
    TempHome()
    {
        char tmpl[] = "/tmp/psu-start-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        path = made ? made : "";
    }
    ~TempHome()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
    bool Empty() const { return fs::is_empty(path); }
    std::string path;
};

class Process {
public:
    bool Start(const std::vector<std::string>& args, const std::string& home)
    {
        // Everything the child needs is built before fork: the test process
        // has threads, so the child only redirects and execs.
        const std::string prog = ProgramPath();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("HOME=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("HOME=" + home);
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& v : env)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);

        int out[2];
        if (::pipe(out) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            ::execve(prog.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        outFd_ = out[0];
        ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
        return true;
    }
    ~Process()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (outFd_ >= 0)
            ::close(outFd_);
    }
    // Waits at most timeoutMs for the process to end; true when it did.
    bool Wait(int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!exited_) {
            Drain();
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = st;
                break;
            }
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Drain();
        return true;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    bool ExitedNormally() const { return exited_ && WIFEXITED(status_); }
    int ExitCode() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    const std::string& Output() const { return out_; }

private:
    void Drain()
    {
        char buf[4096];
        for (int i = 0; i < 100; ++i) {
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n <= 0)
                break;
            out_.append(buf, static_cast<size_t>(n));
        }
    }
    pid_t pid_ = -1;
    int outFd_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
};

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class StartProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ProgramPath().empty())
            GTEST_SKIP() << "cannot tell where the program was built (set PSU_TEST_BIN_DIR)";
        ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath() << " is not built";
        ASSERT_FALSE(home.path.empty());
    }
    void StartSimulator()
    {
        psusim::Config cfg;
        cfg.enableUdp = false;
        cfg.enableHttp = false;
        sim = std::make_unique<psusim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->Start(&err)) << err;
        port = std::to_string(sim->TcpPort());
    }
    bool SimHasLine(const std::string& exact) const
    {
        for (const auto& l : sim->Lines())
            if (l == exact)
                return true;
        return false;
    }
    bool SimPolled() const
    {
        for (const auto& l : sim->Lines())
            if (l.find("meas:volt?") != std::string::npos)
                return true;
        return false;
    }
    TempHome home;
    std::unique_ptr<psusim::Simulator> sim;
    std::string port;
};

const char* const kOutputOffLocal = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";
const char* const kWatchdogStop = "SYST:COM:WAT STOP";

} // namespace

TEST_F(StartProcess, QuestionMarkShowsUsageAndExitsWithTwo)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"?"}, {"/?"}, {"-?"}, {"/a?", "/c"}, {"?", "/a", "127.0.0.1", "/c"}}) {
        SCOPED_TRACE(args[0]);
        Process p;
        ASSERT_TRUE(p.Start(args, home.path));
        ASSERT_TRUE(p.Wait(15000));
        ASSERT_TRUE(p.ExitedNormally());
        EXPECT_EQ(p.ExitCode(), 2);
        EXPECT_NE(p.Output().find("Command line options: \n /t - application \"title\"\n"), std::string::npos)
            << p.Output();
        EXPECT_NE(p.Output().find("kvtesmw.exe /a 192.168.0.151\n"), std::string::npos);
        // No window, no settings: nothing was written under the home folder.
        EXPECT_TRUE(home.Empty());
    }
}

TEST_F(StartProcess, ConnectsAndQuitsLeavingTheUnitSafe)
{
    StartSimulator();
    Process p;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, 15000)) << "the program did not connect";
    EXPECT_TRUE(SimHasLine("*IDN?"));
    EXPECT_NE(sim->State().remoteCv, "LOC");

    // A termination request closes the main window the orderly way.
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(15000));
    ASSERT_TRUE(p.ExitedNormally());
    EXPECT_EQ(p.ExitCode(), 0);
    // The client thread's shut-down reached the unit before the process ended.
    EXPECT_TRUE(SimHasLine(kOutputOffLocal));
    EXPECT_TRUE(SimHasLine(kWatchdogStop));
    EXPECT_FALSE(sim->State().outputOn);
    // Settings are never written on exit.
    EXPECT_FALSE(fs::exists(home.path + "/.config/Vost Brandel Service/PSU KV-Tes/VostPSUtes.ini"));
}

TEST_F(StartProcess, RepeatedTerminationSignalsStillEndTheOrderlyWay)
{
    StartSimulator();
    Process p;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, 15000)) << "the program did not connect";
    // An impatient operator: Ctrl+C, then a kill, while the first close runs.
    p.Signal(SIGINT);
    p.Signal(SIGTERM);
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(15000));
    ASSERT_TRUE(p.ExitedNormally());
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(SimHasLine(kOutputOffLocal));
    EXPECT_TRUE(SimHasLine(kWatchdogStop));
    EXPECT_FALSE(sim->State().outputOn);
}

TEST_F(StartProcess, QuestionMarkOnlyCountsInTheFirstArgument)
{
    StartSimulator();
    Process p;
    ASSERT_TRUE(p.Start({"/c", "?", "/a", "127.0.0.1", "/p", port}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, 15000)) << "the program did not connect";
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(15000));
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(SimHasLine(kOutputOffLocal));
}

TEST_F(StartProcess, NoconnectWinsOverConnectAndTheEndIgnoresOtherWindows)
{
    StartSimulator();
    Process p;
    // The discovery window stays open; closing the main window still ends the run.
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/noconnect", "/connect", "/d"}, home.path));
    // Long enough for a connection to have shown up had one been started.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sim->AcceptedConnections(), 0);
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(15000));
    EXPECT_TRUE(p.ExitedNormally());
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(sim->Lines().empty());
}
