// The program as a real process under a file-size limit ("ulimit -f"): its
// measurement write beyond the limit fails like one to a full disk, the
// process lives on, the unit still gets its shut-down lines, and the file
// keeps its header and whole lines only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <vector>

#include "platform/numbers.h"
#include "program_process.h"
#include "psusim.h"
#include "recording/meas_file.h"
#include "recording/test_measfile_util.h"

using namespace proctest;
using Clock = std::chrono::steady_clock;

namespace {

class StartWithFileLimit : public ProgramProcessTest {};

} // namespace

TEST_F(StartWithFileLimit, WriteBeyondTheLimitIsAnErrorNotTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator());

    // A sample on every refresh, so there are samples to write at once.
    const fs::path configDir = fs::path(home.path) / ".config/Vost Brandel Service/PSU KV-Tes";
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

    ProgramProcess p;
    LaunchOptions options;
    options.extraEnv = {"TZ=" + tz};
    options.fileSizeLimit = limit;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path, options));
    ASSERT_TRUE(sim->WaitForLine("*IDN?", std::chrono::seconds(15))) << "the program did not connect";
    const std::vector<psusim::Record> first = sim->Records();
    ASSERT_FALSE(first.empty());
    if (first.front().time >= changeTick)
        GTEST_SKIP() << "the program took too long to start: its start may lie after the clock change";
    ASSERT_TRUE(sim->WaitForLine([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; },
                                 std::chrono::seconds(15)));
    std::this_thread::sleep_until(changeTick + std::chrono::seconds(1) + std::chrono::milliseconds(500));
    ASSERT_FALSE(p.Ended()) << "status " << p.Status();

    // Closing hands the samples over; the file cannot take them all. The
    // warning about the failed write is raised while the program closes, so
    // it is logged, not asked, and the program ends as after any close.
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(15000)) << "the program did not end after SIGTERM";
    ASSERT_FALSE(WIFSIGNALED(p.Status())) << "ended by signal " << WTERMSIG(p.Status());
    EXPECT_TRUE(p.ExitedNormally()) << "status " << p.Status();
    EXPECT_EQ(p.ExitCode(), 0) << "status " << p.Status();
    // The client thread's shut-down reached the unit.
    EXPECT_TRUE(sim->WaitForLine(kOutputOffLocal, std::chrono::seconds(15)));
    EXPECT_TRUE(sim->WaitForLine(kWatchdogStop, std::chrono::seconds(15)));
    EXPECT_FALSE(sim->State().outputOn);

    // The file: its header and whole sample lines, within the limit.
    const fs::path measured = fs::path(home.path) / "Vost Brandel Service/PSU KV-Tes/Measured/SN12345";
    fs::path file;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(measured, ec))
        file = e.path();
    ASSERT_FALSE(file.empty()) << "no measurement file was written";
    const auto size = fs::file_size(file);
    EXPECT_LE(size, limit);
    const std::vector<std::string> lines = rectest::SplitLines(rectest::ReadFile(file.string()));
    ASSERT_GE(lines.size(), 5u) << "header and at least one sample";
    EXPECT_EQ(lines[0], "# Title: \tKV-Tes Controller");
    EXPECT_EQ(lines[1], "# PSU IDN: \tNORDA,KV-Tes 60-10,SN12345,1.20");
    EXPECT_EQ(lines[2], "# PSU PUD: \tBench 1");
    EXPECT_EQ(lines[3], rectest::kMeasColumns);
    rectest::ExpectDataLines(lines, 4, rectest::kSamplePattern);
    std::ifstream in(file, std::ios::binary);
    in.seekg(-1, std::ios::end);
    EXPECT_EQ(in.get(), '\n') << "the file ends inside a line";
}
