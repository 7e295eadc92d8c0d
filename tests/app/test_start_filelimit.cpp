// The program as a real process under a file-size limit ("ulimit -f"): its
// measurement write beyond the limit fails like one to a full disk, the
// process lives on, the unit still gets its shut-down lines, and the file
// keeps its header and whole lines only.
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/numbers.h"
#include "psusim.h"
#include "recording/meas_file.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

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

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

// The program started with its own home folder, extra environment and a
// limit on the size of every file it writes.
class LimitedProcess {
public:
    bool Start(const std::vector<std::string>& args, const std::string& home, const std::vector<std::string>& extraEnv,
               rlim_t fileSizeLimit)
    {
        // Everything the child needs is built before fork: the test process
        // has threads, so the child only sets the limit and execs.
        const std::string prog = ProgramPath();
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("QT_QPA_PLATFORM=", 0) != 0 && v.rfind("HOME=", 0) != 0 && v.rfind("TZ=", 0) != 0)
                env.push_back(v);
        }
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("HOME=" + home);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> argv{const_cast<char*>(prog.c_str())};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const auto& v : env)
            envp.push_back(const_cast<char*>(v.c_str()));
        envp.push_back(nullptr);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = fileSizeLimit;

        pid_ = ::fork();
        if (pid_ < 0)
            return false;
        if (pid_ == 0) {
            const int devNull = ::open("/dev/null", O_WRONLY);
            ::dup2(devNull, 1);
            // The limit comes with the exec, as "ulimit -f" in a shell gives it;
            // the signal's default action as well.
            ::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
                ::_exit(126);
            ::execve(prog.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        return true;
    }
    ~LimitedProcess()
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
    }
    // Whether it has ended (without waiting).
    bool Ended()
    {
        if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_)
            exited_ = true;
        return exited_;
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    int Status() const { return status_; }
    // Whether the process holds `path` open.
    bool HasOpen(const fs::path& path) const
    {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            std::error_code lec;
            if (fs::read_symlink(e.path(), lec) == path)
                return true;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// A time zone on UTC whose summer time (one hour ahead) begins at `when`,
// given in whole seconds, and lasts two days.
std::string SummerTimeFrom(std::time_t when)
{
    tm u{};
    ::gmtime_r(&when, &u);
    const int year = u.tm_year + 1900;
    const int yearDays = (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) ? 366 : 365;
    return plat::Format("UTC0XDT-1,%d/%02d:%02d:%02d,%d/00:00:00",
                        {u.tm_yday, u.tm_hour, u.tm_min, u.tm_sec, (u.tm_yday + 2) % yearDays});
}

// Whether the C library takes `tz` as summer time from `when` on.
bool SummerTimeBeginsAt(const std::string& tz, std::time_t when)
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

std::vector<std::string> ReadLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

class StartWithFileLimit : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (ProgramPath().empty())
            GTEST_SKIP() << "cannot tell where the program was built (set PSU_TEST_BIN_DIR)";
        ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath() << " is not built";
        char tmpl[] = "/tmp/psu-fsize-XXXXXX";
        const char* made = ::mkdtemp(tmpl);
        ASSERT_NE(made, nullptr);
        home = made;
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!home.empty())
            fs::remove_all(home, ec);
    }
    bool SimHasLine(const std::string& exact) const
    {
        for (const auto& l : sim->Lines())
            if (l == exact)
                return true;
        return false;
    }
    std::string home;
    std::unique_ptr<psusim::Simulator> sim;
};

} // namespace

TEST_F(StartWithFileLimit, WriteBeyondTheLimitIsAnErrorNotTheEnd)
{
    psusim::Config cfg;
    cfg.enableUdp = false;
    cfg.enableHttp = false;
    sim = std::make_unique<psusim::Simulator>(cfg);
    std::string err;
    ASSERT_TRUE(sim->Start(&err)) << err;

    // A sample on every refresh, so there are samples to write at once.
    const fs::path configDir = fs::path(home) / ".config/Vost Brandel Service/PSU KV-Tes";
    fs::create_directories(configDir);
    std::ofstream(configDir / "VostPSUtes.ini") << "[Device]\nSaveMeasEvery=0\n";

    // The program hands no samples over in the first minute of its run. Its
    // clock moves an hour ahead (summer time begins) a few seconds after the
    // start instead, so that it writes when it is closed a moment later.
    const std::time_t change = std::time(nullptr) + 4;
    const auto changeTick = Clock::now() + std::chrono::seconds(3);   // no later than `change`
    const std::string tz = SummerTimeFrom(change);
    ASSERT_TRUE(SummerTimeBeginsAt(tz, change)) << "the C library does not read the time zone " << tz;

    // Room for the four header lines and about two sample lines.
    const std::string header = MeasurementHeader("KV-Tes Controller", "NORDA,KV-Tes 60-10,SN12345,1.20", "Bench 1");
    const rlim_t limit = header.size() + 60;

    LimitedProcess p;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", std::to_string(sim->TcpPort()), "/c"}, home, {"TZ=" + tz}, limit));
    ASSERT_TRUE(sim->WaitForLine("*IDN?", std::chrono::seconds(15))) << "the program did not connect";
    const std::vector<psusim::Record> first = sim->Records();
    ASSERT_FALSE(first.empty());
    if (first.front().time >= changeTick)
        GTEST_SKIP() << "the program took too long to start: its start may lie after the clock change";
    ASSERT_TRUE(sim->WaitForLine([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; },
                                 std::chrono::seconds(15)));
    std::this_thread::sleep_until(changeTick + std::chrono::seconds(1) + std::chrono::milliseconds(500));
    ASSERT_FALSE(p.Ended()) << "status " << p.Status();

    // Closing hands the samples over; the file cannot take them all.
    p.Signal(SIGTERM);
    const fs::path measured = fs::path(home) / "Vost Brandel Service/PSU KV-Tes/Measured/SN12345";
    fs::path file;
    const auto written = [&] {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(measured, ec))
            file = e.path();
        return !file.empty() && !p.HasOpen(file);
    };
    ASSERT_TRUE(WaitFor([&] { return p.Ended() || written(); }, 15000)) << "no measurement file was written";

    // Still running (the warning waits for the operator) or ended normally.
    if (p.Ended()) {
        ASSERT_FALSE(WIFSIGNALED(p.Status())) << "ended by signal " << WTERMSIG(p.Status());
        EXPECT_TRUE(WIFEXITED(p.Status()) && WEXITSTATUS(p.Status()) == 0) << "status " << p.Status();
    }
    // The client thread's shut-down reached the unit.
    EXPECT_TRUE(sim->WaitForLine("output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?",
                                 std::chrono::seconds(15)));
    EXPECT_TRUE(sim->WaitForLine("SYST:COM:WAT STOP", std::chrono::seconds(15)));
    EXPECT_FALSE(sim->State().outputOn);
    if (p.Ended()) {
        ASSERT_FALSE(WIFSIGNALED(p.Status())) << "ended by signal " << WTERMSIG(p.Status());
    }

    // The file: its header and whole sample lines, within the limit.
    ASSERT_FALSE(file.empty());
    const auto size = fs::file_size(file);
    EXPECT_LE(size, limit);
    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_GE(lines.size(), 5u) << "header and at least one sample";
    EXPECT_EQ(lines[0], "# Title: \tKV-Tes Controller");
    EXPECT_EQ(lines[1], "# PSU IDN: \tNORDA,KV-Tes 60-10,SN12345,1.20");
    EXPECT_EQ(lines[2], "# PSU PUD: \tBench 1");
    EXPECT_EQ(lines[3], "# date time\tVoltage V\tCurrent A\tFlag DEC");
    const QRegularExpression sample(
        QStringLiteral("^\\d{1,2}-\\d{1,2}-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?\\t-?\\d+\\.\\d{3}\\t-?\\d+\\.\\d{3}\\t\\d+$"));
    for (size_t i = 4; i < lines.size(); ++i)
        EXPECT_TRUE(sample.match(QString::fromStdString(lines[i])).hasMatch()) << lines[i];
    std::ifstream in(file, std::ios::binary);
    in.seekg(-1, std::ios::end);
    EXPECT_EQ(in.get(), '\n') << "the file ends inside a line";
}
