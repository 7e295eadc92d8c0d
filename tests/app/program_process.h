#pragma once
// The program as a real process for the tests that start it: where it was
// built, a temporary home folder, a launcher (extra environment, a limit on
// the size of the files it writes, its standard output kept or thrown away)
// and a fixture with the simulated power supply on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

// The ceiling of every wait for the program (its start, its connection, its
// end, a window of it): long enough that only a hang reaches it, even in the
// sanitizer build on two loaded cores. A test waits for the event itself and
// goes on as soon as it comes.
inline constexpr int kHangMs = 180000;
inline constexpr std::chrono::milliseconds kHang{kHangMs};

// A time zone in which the clock moves a minute ahead every two seconds, for
// eight and a half minutes from when the zone was made: a zone file in a
// folder of its own, readable by every user, given to a program as
// "TZ=:<file>". The program hands no samples over in the first minute of its
// run; in this zone its clock has passed that minute at the first step after
// its start, however long the start took.
class SteppingClockZone {
public:
    static constexpr int kStepEveryS = 2;
    static constexpr int kStepS = 60;
    // A zone file holds at most 256 local times, one for each step here.
    static constexpr int kSteps = 255;

    SteppingClockZone() = default;
    SteppingClockZone(const SteppingClockZone&) = delete;
    SteppingClockZone& operator=(const SteppingClockZone&) = delete;
    ~SteppingClockZone()
    {
        std::error_code ec;
        if (!folder_.empty())
            fs::remove_all(folder_, ec);
    }

    // Writes the zone, its steps from the next whole second on: "" when the
    // C library reads it as meant, else why not.
    std::string Write()
    {
        char tmpl[] = "/tmp/psu-zone-XXXXXX";
        if (!::mkdtemp(tmpl))
            return "no folder for the zone file";
        folder_ = tmpl;
        file_ = folder_ + "/stepping";
        first_ = std::time(nullptr) + 1;
        // A zone file of the first version (RFC 8536): header, the moments of
        // the steps, the local time each step leads to, the local times (an
        // offset from UTC, no summer time, the name's index) and the name.
        std::string data = "TZif";
        data.append(16, '\0');
        for (int count : {0, 0, 0, kSteps, kSteps + 1, 4})
            AppendInt(data, count);
        for (int i = 1; i <= kSteps; ++i)
            AppendInt(data, static_cast<int32_t>(first_ + static_cast<std::time_t>(i - 1) * kStepEveryS));
        for (int i = 1; i <= kSteps; ++i)
            data.push_back(static_cast<char>(i));
        for (int i = 0; i <= kSteps; ++i) {
            AppendInt(data, i * kStepS);
            data.append(2, '\0');
        }
        data.append("STP", 4);
        std::ofstream(file_, std::ios::binary) << data;
        if (::chmod(folder_.c_str(), 0755) != 0 || ::chmod(file_.c_str(), 0644) != 0)
            return "cannot open the zone file to every user";
        for (int i : {1, kSteps / 2, kSteps}) {
            const std::time_t step = first_ + static_cast<std::time_t>(i - 1) * kStepEveryS;
            if (OffsetAt(step) - OffsetAt(step - 1) != kStepS)
                return "the C library does not read the zone file " + file_ + " as written";
        }
        return "";
    }
    std::string Tz() const { return ":" + file_; }
    // The first step after `t`; none when the steps have ended by then.
    std::optional<std::time_t> NextStepAfter(std::time_t t) const
    {
        const std::time_t last = first_ + static_cast<std::time_t>(kSteps - 1) * kStepEveryS;
        if (t >= last)
            return std::nullopt;
        if (t < first_)
            return first_;
        return first_ + ((t - first_) / kStepEveryS + 1) * kStepEveryS;
    }

private:
    static void AppendInt(std::string& data, int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int shift : {24, 16, 8, 0})
            data.push_back(static_cast<char>((u >> shift) & 0xFF));
    }
    // The zone's offset from UTC at `t`, as the C library reads the file.
    long OffsetAt(std::time_t t) const
    {
        const char* old = std::getenv("TZ");
        const std::string saved = old ? old : "";
        ::setenv("TZ", Tz().c_str(), 1);
        ::tzset();
        tm local{};
        ::localtime_r(&t, &local);
        if (old)
            ::setenv("TZ", saved.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
        return local.tm_gmtoff;
    }
    std::string folder_;
    std::string file_;
    std::time_t first_ = 0;
};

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
    // moves ahead a minute every two seconds instead (SteppingClockZone).
    // Puts the time zone into `options`.
    void PrepareSamplesSoon(LaunchOptions& options)
    {
        const fs::path configDir = fs::path(home.path) / ".config/Vost Brandel Service/PSU KV-Tes";
        fs::create_directories(configDir);
        std::ofstream(configDir / "VostPSUtes.ini") << "[Device]\nSaveMeasEvery=0\n";
        ASSERT_EQ(zone_.Write(), "");
        options.extraEnv.push_back("TZ=" + zone_.Tz());
    }
    // After the start: the program has connected, its clock has moved past
    // the first minute of its run, and it has polled the unit often enough to
    // have stored a few samples.
    void WaitUntilSamplesCanGo(ProgramProcess& p)
    {
        ASSERT_TRUE(sim->WaitForLine("*IDN?", kHang)) << "the program did not connect";
        // The program took its start time before it connected: the next step
        // of its clock comes after that.
        const std::optional<std::time_t> step = zone_.NextStepAfter(std::time(nullptr));
        ASSERT_TRUE(step) << "the program connected after the last step of its clock";
        ASSERT_TRUE(WaitFor([&] { return p.Ended() || (std::time(nullptr) >= *step && SimPolls() >= 10); }, kHangMs))
            << "the program polled the unit " << SimPolls() << " times";
        ASSERT_FALSE(p.Ended()) << "status " << p.Status();
    }
    // Starts the program connected to the simulated unit with `options`
    // from PrepareSamplesSoon and, once samples can go, closes it with a
    // termination request: the close hands the samples over.
    void StartAndCloseWithSamplesDue(ProgramProcess& p, const LaunchOptions& options)
    {
        ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path, options));
        ASSERT_NO_FATAL_FAILURE(WaitUntilSamplesCanGo(p));
        p.Signal(SIGTERM);
        ASSERT_TRUE(p.Wait(kHangMs)) << "the program did not end after SIGTERM";
    }
    bool SimHasLine(const std::string& exact) const
    {
        for (const auto& l : sim->Lines())
            if (l == exact)
                return true;
        return false;
    }
    bool SimPolled() const { return SimPolls() > 0; }
    // How often the unit's measurements were polled.
    size_t SimPolls() const
    {
        size_t n = 0;
        for (const auto& l : sim->Lines())
            n += l.find("meas:volt?") != std::string::npos;
        return n;
    }
    TempHome home;
    std::unique_ptr<psusim::Simulator> sim;
    std::string port;

private:
    SteppingClockZone zone_;
};

} // namespace proctest
