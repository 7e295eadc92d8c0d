// The program as a real process in a home folder the operator may not write:
// the measurement file's warning names why its folder could not be made, not
// that the file's folder is missing, and the program still ends the orderly
// way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "common/ordinary_user.h"
#include "program_process.h"

using namespace proctest;

namespace {

class StartInReadOnlyHome : public ProgramProcessTest {
protected:
    void TearDown() override
    {
        // Writable again, so that the scratch home can be removed.
        ::chmod(home.path.c_str(), 0755);
        ProgramProcessTest::TearDown();
    }
};

} // namespace

TEST_F(StartInReadOnlyHome, TheMeasurementFileWarningNamesWhyItsFolderIsMissing)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    LaunchOptions options;
    // The settings (samples on every refresh) are there before the home
    // becomes read-only, as an operator's would be.
    ASSERT_NO_FATAL_FAILURE(PrepareSamplesSoon(options));
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(home.path, 0555));
    options.asOrdinaryUser = true;
    options.captureErrors = true;

    // Closing hands the samples over; their file cannot be made. The box
    // raised while the program closes is logged on standard error.
    ProgramProcess p;
    ASSERT_NO_FATAL_FAILURE(StartAndCloseWithSamplesDue(p, options));
    EXPECT_EQ(p.ExitCode(), 0) << "status " << p.Status();
    EXPECT_TRUE(sim->WaitForLine(kOutputOffLocal, kHang));

    const std::string errors = p.Errors();
    const std::string cause = "Error in file operation ReWrite: " + std::string(std::strerror(EACCES));
    EXPECT_NE(errors.find(cause), std::string::npos) << errors;
    EXPECT_NE(errors.find(home.path + "/Vost Brandel Service/PSU KV-Tes/Measured/SN12345/"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("ReWrite: " + std::string(std::strerror(ENOENT))), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(home.path + "/Vost Brandel Service"));
}
