#pragma once
// The program as a real process for the tests that start it: where it was
// built, a temporary home folder, a launcher (extra environment, a limit on
// the size of the files it writes, its standard output kept or thrown away)
// and a fixture with the simulated power supply on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "psusim.h"
#include "common/ordinary_user.h"
#include "common/sim_start.h"
#include "platform/numbers.h"

extern char** environ;

namespace proctest {

namespace fs = std::filesystem;

// What the client thread sends the unit when the program ends.
inline const char* const kOutputOffLocal = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";
inline const char* const kWatchdogStop = "SYST:COM:WAT STOP";

// The program beside this test in the build tree: ${PSU_TEST_BIN_DIR}/src,
// or, without that variable, ../src from the folder of this test program.
inline std::string ProgramPath()
{
    if (const char* dir = std::getenv("PSU_TEST_BIN_DIR"); dir && *dir)
        return std::string(dir) + "/src/psukvtes";
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return (self.parent_path().parent_path() / "src" / "psukvtes").string();
}

// A time zone on UTC whose summer time (one hour ahead) begins at `when`,
// given in whole seconds, and lasts two days. The program hands no samples
// over in the first minute of its run; started in this zone a few seconds
// before `when`, its clock is past that minute soon after.
inline std::string SummerTimeFrom(std::time_t when)
{
    tm u{};
    ::gmtime_r(&when, &u);
    const int year = u.tm_year + 1900;
    const int yearDays = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
    return plat::Format("UTC0XDT-1,%d/%02d:%02d:%02d,%d/00:00:00",
                        {u.tm_yday, u.tm_hour, u.tm_min, u.tm_sec, (u.tm_yday + 2) % yearDays});
}

// Whether the C library takes `tz` as summer time from `when` on.
inline bool SummerTimeBeginsAt(const std::string& tz, std::time_t when)
{
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", tz.c_str(), 1);
    ::tzset();
    tm before{}, after{};
    const std::time_t justBefore = when - 1;
    ::localtime_r(&justBefore, &before);
    ::localtime_r(&when, &after);
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
    return before.tm_isdst == 0 && after.tm_isdst > 0 && after.tm_gmtoff - before.tm_gmtoff == 3600;
}

// Seconds from a launch to a clock change that the program's start surely
// precedes; a program built with the address sanitizer takes longer to start.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr int kClockChangeAfterS = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr int kClockChangeAfterS = 20;
#else
inline constexpr int kClockChangeAfterS = 4;
#endif
#else
inline constexpr int kClockChangeAfterS = 4;
#endif

// Looks at pred every intervalMs until it holds or timeoutMs has passed.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs, int intervalMs = 10)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
    return pred();
}

// The test's own environment with the entries ("NAME=value") in place of
// its NAMEs; where entries share a NAME, the first wins (getenv takes the
// first).
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& entries)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        bool keep = true;
        for (const auto& x : entries)
            keep = keep && v.rfind(x.substr(0, x.find('=') + 1), 0) != 0;
        if (keep)
            env.push_back(v);
    }
    env.insert(env.end(), entries.begin(), entries.end());
    return env;
}

// Pointers to the strings, ended by a null, as exec takes them.
inline std::vector<char*> ExecList(const std::vector<std::string>& strings)
{
    std::vector<char*> list;
    for (const auto& s : strings)
        list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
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
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    bool Empty() const { return fs::is_empty(path); }
    std::string path;
};

struct LaunchOptions {
    // "NAME=value" entries; each replaces the test's own NAME and the
    // launcher's defaults (QT_QPA_PLATFORM, HOME).
    std::vector<std::string> extraEnv;
    // The limit on the size of every file the program writes ("ulimit -f").
    std::optional<rlim_t> fileSizeLimit;
    // Keep what the program writes to its standard output (else /dev/null).
    bool captureOutput = false;
    // Standard output and error lead into a pipe that nobody reads any more,
    // as once the session that started the program has gone.
    bool outputGone = false;
    // Keep what the program writes to its standard error (else the test's).
    bool captureErrors = false;
    // Run as the unprivileged user "nobody" when the test runs as root, so
    // that file permissions bite as they do for an operator.
    bool asOrdinaryUser = false;
    // Signals the program inherits ignored (nohup, a script's background job).
    std::vector<int> ignoredSignals;
};

// The program started with its own home folder on the offscreen platform.
// Killed when the test leaves it running.
class ProgramProcess {
public:
    ProgramProcess() = default;
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    bool Start(const std::vector<std::string>& args, const std::string& home, const LaunchOptions& options = {})
    {
        // Everything the child needs is built before fork: the test process
        // has threads, so the child only redirects, sets the limit and execs.
        const bool dropRoot = options.asOrdinaryUser && ::geteuid() == 0;
        std::string prog = ProgramPath();
        if (dropRoot) {
            // The build tree may lie in a folder only root can enter (a clone
            // under /root, a mode 0700 temporary folder): the ordinary user
            // runs a copy of the program from a folder everyone can enter.
            prog = StageForOrdinaryUser(prog);
            if (prog.empty())
                return false;
        }
        // The entries given win over these defaults.
        std::vector<std::string> entries = options.extraEnv;
        entries.push_back("QT_QPA_PLATFORM=offscreen");
        entries.push_back("HOME=" + home);
        const std::vector<std::string> env = EnvironmentWith(entries);
        std::vector<std::string> command{prog};
        command.insert(command.end(), args.begin(), args.end());
        std::vector<char*> argv = ExecList(command);
        std::vector<char*> envp = ExecList(env);
        rlimit rl{};
        if (options.fileSizeLimit) {
            ::getrlimit(RLIMIT_FSIZE, &rl);
            rl.rlim_cur = *options.fileSizeLimit;
        }

        // The child's standard output: a pipe read here, or /dev/null.
        int out[2] = {-1, -1};
        if (options.captureOutput || options.outputGone) {
            if (::pipe(out) != 0)
                return false;
            if (options.outputGone) {
                ::close(out[0]);
                out[0] = -1;
            }
        } else {
            out[1] = ::open("/dev/null", O_WRONLY);
            if (out[1] < 0)
                return false;
        }
        int err[2] = {-1, -1};
        if (options.captureErrors && !options.outputGone && ::pipe(err) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ < 0) {
            for (int fd : {out[0], out[1], err[0], err[1]})
                if (fd >= 0)
                    ::close(fd);
            return false;
        }
        if (pid_ == 0) {
            // As from a terminal session, whatever the test runner ignores.
            for (int sig : {SIGHUP, SIGPIPE, SIGINT, SIGTERM})
                ::signal(sig, SIG_DFL);
            for (int sig : options.ignoredSignals)
                ::signal(sig, SIG_IGN);
            ::dup2(out[1], 1);
            if (options.outputGone)
                ::dup2(out[1], 2);
            if (out[0] >= 0)
                ::close(out[0]);
            ::close(out[1]);
            if (err[1] >= 0) {
                ::dup2(err[1], 2);
                ::close(err[0]);
                ::close(err[1]);
            }
            if (dropRoot && (::setgroups(0, nullptr) != 0 || ::setgid(testutil::kNobodyGid) != 0 ||
                             ::setuid(testutil::kNobodyUid) != 0))
                ::_exit(125);
            if (options.fileSizeLimit) {
                // The limit comes with the exec, as "ulimit -f" in a shell
                // gives it; the signal's default action as well.
                ::signal(SIGXFSZ, SIG_DFL);
                if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                    ::_exit(126);
            }
            ::execve(prog.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        outFd_ = out[0];
        if (outFd_ >= 0)
            ::fcntl(outFd_, F_SETFL, O_NONBLOCK);
        if (err[1] >= 0)
            ::close(err[1]);
        errFd_ = err[0];
        if (errFd_ >= 0)
            ::fcntl(errFd_, F_SETFL, O_NONBLOCK);
        return true;
    }
    ~ProgramProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (outFd_ >= 0)
            ::close(outFd_);
        if (errFd_ >= 0)
            ::close(errFd_);
        if (!stagedDir_.empty()) {
            std::error_code ec;
            fs::remove_all(stagedDir_, ec);
        }
    }
    // Whether it has ended (without waiting).
    bool Ended()
    {
        if (!exited_ && pid_ > 0) {
            Drain();
            if (::waitpid(pid_, &status_, WNOHANG) == pid_)
                exited_ = true;
        }
        return exited_;
    }
    // Waits at most timeoutMs for the process to end; true when it did.
    bool Wait(int timeoutMs)
    {
        const bool ended = WaitFor([this] { return Ended(); }, timeoutMs);
        Drain();
        return ended;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // Whether the program has put its own handler on sig (before that, the
    // signal would end the process the system's way).
    bool Catches(int sig) const { return SignalMask("SigCgt:", sig); }
    // Whether sig is ignored by the program.
    bool Ignores(int sig) const { return SignalMask("SigIgn:", sig); }
    // The status waitpid gave; 0 while it runs.
    int Status() const { return status_; }
    bool ExitedNormally() const { return exited_ && WIFEXITED(status_); }
    int ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    // Its standard output so far, when kept.
    const std::string& Output() const { return out_; }
    // Its standard error so far, when kept.
    const std::string& Errors()
    {
        Drain();
        return err_;
    }

private:
    // A copy of the program in a new folder under /tmp, both open to every
    // user; empty when it could not be made.
    std::string StageForOrdinaryUser(const std::string& program)
    {
        char tmpl[] = "/tmp/psu-prog-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        if (!made)
            return {};
        stagedDir_ = made;
        const std::string copy = stagedDir_ + "/psukvtes";
        std::error_code ec;
        fs::copy_file(program, copy, ec);
        if (ec || ::chmod(stagedDir_.c_str(), 0755) != 0 || ::chmod(copy.c_str(), 0755) != 0)
            return {};
        return copy;
    }
    // Bit sig of one of the signal masks in /proc/<pid>/status.
    bool SignalMask(const std::string& field, int sig) const
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return (std::stoull(line.substr(field.size()), nullptr, 16) >> (sig - 1)) & 1;
        return false;
    }
    void Drain()
    {
        char buf[4096];
        for (auto [fd, text] : {std::pair{outFd_, &out_}, std::pair{errFd_, &err_}}) {
            for (int i = 0; fd >= 0 && i < 100; ++i) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                text->append(buf, static_cast<size_t>(n));
            }
        }
    }
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string err_;
    std::string stagedDir_;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
};

// A test that starts the built program in its own home folder, with the
// simulated power supply (TCP only) when it asks for it.
class ProgramProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ProgramPath().empty())
            GTEST_SKIP() << "cannot tell where the program was built (set PSU_TEST_BIN_DIR)";
        ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath() << " is not built";
        ASSERT_FALSE(home.path.empty());
    }
    // `adjust` changes the simulated unit before it starts.
    void StartSimulator(const std::function<void(psusim::Config&)>& adjust = {})
    {
        ASSERT_NO_FATAL_FAILURE(testutil::StartTcpSimulator(sim, "", adjust));
        port = std::to_string(sim->TcpPort());
    }
    // Samples to write soon after the start. The program stores one on every
    // refresh, but hands none over in the first minute of its run: its clock
    // moves an hour ahead (summer time begins) a few seconds after the start
    // instead. Puts the time zone into `options`.
    void PrepareSamplesSoon(LaunchOptions& options)
    {
        const fs::path configDir = fs::path(home.path) / ".config/Vost Brandel Service/PSU KV-Tes";
        fs::create_directories(configDir);
        std::ofstream(configDir / "VostPSUtes.ini") << "[Device]\nSaveMeasEvery=0\n";
        const std::time_t change = std::time(nullptr) + kClockChangeAfterS;
        // No later than `change`.
        clockChange_ = std::chrono::steady_clock::now() + std::chrono::seconds(kClockChangeAfterS - 1);
        const std::string tz = SummerTimeFrom(change);
        ASSERT_TRUE(SummerTimeBeginsAt(tz, change)) << "the C library does not read the time zone " << tz;
        options.extraEnv.push_back("TZ=" + tz);
    }
    // After the start: the program connects and polls, and its clock has
    // passed the change. Skips the test (the caller then checks IsSkipped())
    // when the program started too late for that.
    void WaitUntilSamplesCanGo(ProgramProcess& p)
    {
        ASSERT_TRUE(sim->WaitForLine("*IDN?", std::chrono::seconds(15))) << "the program did not connect";
        const std::vector<psusim::Record> first = sim->Records();
        ASSERT_FALSE(first.empty());
        if (first.front().time >= clockChange_)
            GTEST_SKIP() << "the program took too long to start: its start may lie after the clock change";
        ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, 15000));
        std::this_thread::sleep_until(clockChange_ + std::chrono::seconds(2));
        ASSERT_FALSE(p.Ended()) << "status " << p.Status();
    }
    // Starts the program connected to the simulated unit with `options`
    // from PrepareSamplesSoon and, once samples can go, closes it with a
    // termination request: the close hands the samples over. Skips as
    // WaitUntilSamplesCanGo does.
    void StartAndCloseWithSamplesDue(ProgramProcess& p, const LaunchOptions& options)
    {
        ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path, options));
        ASSERT_NO_FATAL_FAILURE(WaitUntilSamplesCanGo(p));
        if (IsSkipped())
            return;
        p.Signal(SIGTERM);
        ASSERT_TRUE(p.Wait(15000)) << "the program did not end after SIGTERM";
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

private:
    std::chrono::steady_clock::time_point clockChange_{};
};

} // namespace proctest
