// The program as a real process under a file-size limit ("ulimit -f"): its
// measurement write beyond the limit fails like one to a full disk, the
// process lives on, the unit still gets its shut-down lines, and the file
// keeps its header and whole lines only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

#include "program_process.h"
#include "psusim.h"
#include "recording/meas_file.h"
#include "recording/test_measfile_util.h"

using namespace proctest;

namespace {

class StartWithFileLimit : public ProgramProcessTest {};

} // namespace

TEST_F(StartWithFileLimit, WriteBeyondTheLimitIsAnErrorNotTheEnd)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    LaunchOptions options;
    ASSERT_NO_FATAL_FAILURE(PrepareSamplesSoon(options));

    // Room for the four header lines and about two sample lines.
    const std::string header = MeasurementHeader("KV-Tes Controller", "NORDA,KV-Tes 60-10,SN12345,1.20", "Bench 1");
    const rlim_t limit = header.size() + 60;

    // Closing hands the samples over; the file cannot take them all. The
    // warning about the failed write is raised while the program closes, so
    // it is logged, not asked, and the program ends as after any close.
    ProgramProcess p;
    options.fileSizeLimit = limit;
    ASSERT_NO_FATAL_FAILURE(StartAndCloseWithSamplesDue(p, options));
    ASSERT_FALSE(WIFSIGNALED(p.Status())) << "ended by signal " << WTERMSIG(p.Status());
    EXPECT_TRUE(p.ExitedNormally()) << "status " << p.Status();
    EXPECT_EQ(p.ExitCode(), 0) << "status " << p.Status();
    // The client thread's shut-down reached the unit.
    EXPECT_TRUE(sim->WaitForLine(kOutputOffLocal, kHang));
    EXPECT_TRUE(sim->WaitForLine(kWatchdogStop, kHang));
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
