// The whole road against the simulated power supply: samples gathered while
// connected are written to the unit's file when the connection ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "frontpanel/test_frontpanel_util.h"
#include "recording/meas_file.h"
#include "recording/meas_samples.h"
#include "test_measfile_util.h"

class MeasFileE2E : public fptest::ConnectedTest {
protected:
    // Recording globals are reset before the connection starts, so a MeasCount or sample time left
    // by an earlier test cannot shift when this run stores or hands over samples.
    void SetUp() override
    {
        rectest::ResetRecordingState();
        fptest::ConnectedTest::SetUp();
        char tmpl[] = "/tmp/psu-rec-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // The trailing slash matters because folder and file paths are built by appending to
        // DataDir, as in DataDir + "Measured/..." below.
        DataDir = root + "/";
        // TDateTime counts days, so this puts the program start one day back, far past the
        // early-run window in which a hand-over is refused as too early.
        StartTime = plat::Now() - 1.0;
        MeasInterval = 0;
        DirForSN = true;
        // The lambda captures this, so TearDown removes it before the fixture goes. Only warnings
        // are kept, and each test requires none.
        InstallNoticeReceiver(this, [this](const TNotice& n) {
            if (n.kind == TNoticeKind::Warning)
                warnings.push_back(n.text);
        });

        // A serial that tries to climb out of the data folder. SerialFolderName turns "../escape"
        // into "_._escape", which is the folder the first test looks in.
        ASSERT_NO_FATAL_FAILURE(StartSimulator("plain", [](psusim::Config& cfg) { cfg.serial = "../escape"; }));
    }
    void TearDown() override
    {
        fptest::ConnectedTest::TearDown();
        UninstallNoticeReceiver(this);
        rectest::ResetRecordingState();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    std::string root;
    std::vector<std::string> warnings;
};

TEST_F(MeasFileE2E, DisconnectWritesTheSamplesOfTheConnection)
{
    Connect();
    // Every refresh stores a sample with the interval at 0.
    ASSERT_TRUE(fptest::WaitUntil([] { return MeasCount >= 3; }, 5000));
    // Copied before disconnecting, because the Title line of the written file is compared with it.
    const std::string caption = FrontCaption;
    psucomf->disconnectbClick();
    const std::string file = MeasurementFileName(DataDir + "Measured/_._escape/", StartTime);
    // The file can appear before its last line is written, so the wait also requires the writer to
    // have finished.
    ASSERT_TRUE(fptest::WaitUntil([&] { return std::filesystem::exists(file) && !MeasurementWriterBusy(); }, 5000));
    EXPECT_EQ(MeasCount, -1);

    const std::vector<std::string> lines = rectest::SplitLines(rectest::ReadFile(file));
    ASSERT_GE(lines.size(), 4u + 3u);
    EXPECT_EQ(lines[0], "# Title: \t" + caption);
    // The raw serial stays in the IDN line; only the folder name is cleaned.
    EXPECT_EQ(lines[1], "# PSU IDN: \tNORDA,KV-Tes 60-10,../escape,1.20");
    EXPECT_EQ(lines[2], "# PSU PUD: \tBench 1");
    EXPECT_EQ(lines[3], rectest::kMeasColumns);
    rectest::ExpectDataLines(lines, 4, rectest::kSamplePattern);

    // Only the one sub-folder inside "Measured", nothing beside it.
    std::vector<std::string> top;
    for (const auto& e : std::filesystem::directory_iterator(root))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"Measured"});
    // The logged count is the last buffer index, one less than the samples. For example, 7 lines
    // are 4 header lines plus 3 samples and log 2, hence lines.size() - 5.
    EXPECT_TRUE(psucomf->LogText().contains(
        QString::fromStdString("Measurements to file: " + std::to_string(lines.size() - 5) + " " + file)));
    EXPECT_TRUE(warnings.empty());
}

// A unit whose identity and user data carry a carriage return and a sample
// line: the file still has its four header lines and only real samples.
TEST_F(MeasFileE2E, UnitTextsStayInTheirHeaderLines)
{
    sim->Stop();
    ASSERT_NO_FATAL_FAILURE(StartSimulator("plain", [](psusim::Config& cfg) {
        cfg.identity = "NORDA,KV-Tes 60-10,SN7,1.20\r1-1-26 00:00:00\t999.000\t999.000\t0";
        cfg.userData = "Bench 1\r1-1-26 00:00:01\t999.000\t999.000\t0";
    }));
    Connect();
    ASSERT_TRUE(fptest::WaitUntil([] { return MeasCount >= 3; }, 5000));
    psucomf->disconnectbClick();
    // The serial field of this identity is SN7, so the folder is "SN7" and the text after the
    // carriage return does not reach the folder name.
    const std::string file = MeasurementFileName(DataDir + "Measured/SN7/", StartTime);
    ASSERT_TRUE(fptest::WaitUntil([&] { return std::filesystem::exists(file) && !MeasurementWriterBusy(); }, 5000));

    const std::string text = rectest::ReadFile(file);
    // HeaderFieldText drops carriage returns and tabs alike, so the forged sample text is glued
    // onto the IDN and PUD lines checked below.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> lines = rectest::SplitLines(text);
    ASSERT_GE(lines.size(), 4u + 3u);
    EXPECT_EQ(lines[1], "# PSU IDN: \tNORDA,KV-Tes 60-10,SN7,1.201-1-26 00:00:00999.000999.0000");
    EXPECT_EQ(lines[2], "# PSU PUD: \tBench 11-1-26 00:00:01999.000999.0000");
    EXPECT_EQ(lines[3], rectest::kMeasColumns);
    rectest::ExpectDataLines(lines, 4, rectest::kSamplePattern);
    // A 999.000 in any data line would mean the forged text had become a sample.
    for (size_t i = 4; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].find("999.000"), std::string::npos) << lines[i];
    EXPECT_TRUE(warnings.empty());
}
