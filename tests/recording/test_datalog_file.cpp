// The data log: aggregates, the line and header texts, the file per program
// run and the run-time rule of WriteDataLogLine.
#include <gtest/gtest.h>

#include <QStatusBar>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ordinary_user.h"
#include "frontpanel/frontpanel_state.h"
#include "test_measfile_util.h"

using namespace rectest;

namespace {

const plat::TDateTime kLineTime = At(2026, 3, 7, 15, 5, 3);

} // namespace

class DataLog : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        ProgramStartTime = At(2026, 3, 7, 9, 5, 3, 600);
        ProgramFileName = DataDir + "Default.time";
        IdnText = "NORDA,KV-Tes 60-10,SN12345,1.20";
        PsuPud = "Bench 1";
    }
    std::string LogFile() const { return DataDir + "data/2026-03-07_09-05-03.txt"; }
    std::string ExpectedHeader(const std::string& title = "", const std::string& address = "") const
    {
        return "# File: \t" + DataDir + "Default.time\n# Title: \t" + title + "\n# IP Address: \t" + address +
               "\n# PSU IDN: \tNORDA,KV-Tes 60-10,SN12345,1.20\n# PSU PUD: \tBench 1\n"
               "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag\n";
    }
    DataLogInfo Info() const { return DataLogInfo{ProgramFileName, "", "", IdnText, PsuPud}; }
};

TEST_F(DataLog, HeaderIsSixExactLines)
{
    EXPECT_EQ(DataLogHeader(DataLogInfo{"/p/Run A.time", "bench 3", "192.168.1.20", "NORDA,M,1,2", "User"}),
              "# File: \t/p/Run A.time\n"
              "# Title: \tbench 3\n"
              "# IP Address: \t192.168.1.20\n"
              "# PSU IDN: \tNORDA,M,1,2\n"
              "# PSU PUD: \tUser\n"
              "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag\n");
}

TEST_F(DataLog, HeaderTextsCannotForgeLines)
{
    const std::string forged = "\r7-3-26 15:05:03\t1.00\t1.00\t1.00\t1.00\t1.00\t1.00\t0";
    const std::string header = DataLogHeader(
        DataLogInfo{"/p/Run\nA.time", "bench\r3", "10.0.0.5\n# PSU IDN: \tforged", "NORDA,M,1,2" + forged, "User" + forged});
    EXPECT_EQ(header, "# File: \t/p/RunA.time\n"
                      "# Title: \tbench3\n"
                      "# IP Address: \t10.0.0.5# PSU IDN: forged\n"
                      "# PSU IDN: \tNORDA,M,1,27-3-26 15:05:031.001.001.001.001.001.000\n"
                      "# PSU PUD: \tUser7-3-26 15:05:031.001.001.001.001.001.000\n"
                      "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag\n");
}

TEST_F(DataLog, AggregatesOfHundredRefreshes)
{
    // 100 refreshes from 10.0 V to 12.0 V and from 2.0 A down to 1.0 A.
    for (int i = 0; i < 100; ++i)
        AddDataLogPoint(10.0 + 2.0 * i / 99.0, 2.0 - 1.0 * i / 99.0);
    SetDataLogFlags(0x05);
    EXPECT_EQ(LogPoints, 100);
    EXPECT_EQ(DataLogDataLine(kLineTime), "7-3-26 15:05:03\t12.00\t11.00\t10.00\t2.00\t1.50\t1.00\t50000\n");
}

TEST_F(DataLog, LinesForEdgeValues)
{
    struct Case {
        std::vector<std::pair<double, double>> points;
        int32_t ioOut;
        plat::TDateTime time;
        const char* line;
    };
    const Case cases[] = {
        // No refresh since the last line: the reset values and zero means.
        {{}, 0, kLineTime,
         "7-3-26 15:05:03\t-100000000000000.00\t0.00\t100000000000000.00\t-100000000000000.00\t0.00\t"
         "100000000000000.00\t0\n"},
        // A sum of exactly 0 gives a mean of 0.
        {{{-1.0, 0.0}, {1.0, 0.0}}, 0, kLineTime, "7-3-26 15:05:03\t1.00\t0.00\t-1.00\t0.00\t0.00\t0.00\t0\n"},
        {{{5.0, -0.25}}, 0xFF, At(2026, 3, 8), "8-3-26\t5.00\t5.00\t5.00\t-0.25\t-0.25\t-0.25\tFF0000\n"},
        // Midnight to the second: the date alone.
        {{{5.0, -0.25}}, 0xFF, At(2026, 3, 8, 0, 0, 0, 500), "8-3-26\t5.00\t5.00\t5.00\t-0.25\t-0.25\t-0.25\tFF0000\n"},
        {{{1.0, 1.0}}, 0xFFFF, kLineTime, "7-3-26 15:05:03\t1.00\t1.00\t1.00\t1.00\t1.00\t1.00\tFFFF0000\n"},
    };
    for (const Case& c : cases) {
        ResetDataLogAggregates();
        for (const auto& [v, i] : c.points)
            AddDataLogPoint(v, i);
        SetDataLogFlags(c.ioOut);
        EXPECT_EQ(DataLogDataLine(c.time), c.line);
    }
}

TEST_F(DataLog, FileNameAndFolder)
{
    EXPECT_EQ(DataLogFolder(), DataDir + "data");
    EXPECT_EQ(DataLogFileName(At(2026, 3, 7, 9, 5, 3, 999)), DataDir + "data/2026-03-07_09-05-03.txt");
}

TEST_F(DataLog, NewFileThenAppendAndReset)
{
    AddDataLogPoint(12.0, 1.0);
    AddDataLogPoint(10.0, 3.0);
    EXPECT_EQ(WriteDataLogFile(ProgramStartTime, kLineTime, Info()), DataLogResult::Created);
    EXPECT_EQ(Log(), std::vector<std::string>{"Log to file: " + LogFile()});
    EXPECT_EQ(LogPoints, 0);

    AddDataLogPoint(11.0, 2.0);
    EXPECT_EQ(WriteDataLogFile(ProgramStartTime, kLineTime + 360.0 / 86400.0, Info()), DataLogResult::Appended);
    EXPECT_EQ(Log().size(), 1u);
    EXPECT_EQ(ReadFile(LogFile()), ExpectedHeader() +
                                       "7-3-26 15:05:03\t12.00\t11.00\t10.00\t3.00\t2.00\t1.00\t0\n"
                                       "7-3-26 15:11:03\t11.00\t11.00\t11.00\t2.00\t2.00\t2.00\t0\n");
    EXPECT_TRUE(messages.empty());
}

TEST_F(DataLog, RunsStartedInTheSameSecondShareOneFile)
{
    ASSERT_EQ(WriteDataLogFile(At(2026, 3, 7, 9, 5, 3, 100), kLineTime, Info()), DataLogResult::Created);
    ASSERT_EQ(WriteDataLogFile(At(2026, 3, 7, 9, 5, 3, 900), kLineTime, Info()), DataLogResult::Appended);
    EXPECT_EQ(SplitLines(ReadFile(LogFile())).size(), 8u);
    // A run a second later has its own file with its own header.
    ASSERT_EQ(WriteDataLogFile(At(2026, 3, 7, 9, 5, 4), kLineTime, Info()), DataLogResult::Created);
    EXPECT_EQ(SplitLines(ReadFile(DataDir + "data/2026-03-07_09-05-04.txt")).size(), 7u);
}

TEST_F(DataLog, FailuresShowTheMessageAndKeepTheAggregates)
{
    // The data folder cannot be made: the file cannot be created.
    WriteFile(DataDir + "data", "");
    AddDataLogPoint(12.0, 1.0);
    EXPECT_EQ(WriteDataLogFile(ProgramStartTime, kLineTime, Info()), DataLogResult::Failed);
    EXPECT_EQ(messages, std::vector<std::string>{"Error in file operation ReWrite: " + OsText(ENOTDIR) + "\n" + LogFile()});
    EXPECT_EQ(LogPoints, 1);
    EXPECT_TRUE(Log().empty());

    // Something that is not a file under the file's name: APPEND fails.
    std::filesystem::remove(DataDir + "data");
    std::filesystem::create_directories(LogFile());
    AddDataLogPoint(10.0, 3.0);
    EXPECT_EQ(WriteDataLogFile(ProgramStartTime, kLineTime, Info()), DataLogResult::Failed);
    EXPECT_EQ(messages.back(), "Error in file operation APPEND: " + OsText(EISDIR) + "\n" + LogFile());
    EXPECT_EQ(LogPoints, 2);

    // The next line that succeeds holds everything gathered meanwhile.
    std::filesystem::remove(LogFile());
    EXPECT_EQ(WriteDataLogFile(ProgramStartTime, kLineTime, Info()), DataLogResult::Created);
    EXPECT_EQ(SplitLines(ReadFile(LogFile())).back(), "7-3-26 15:05:03\t12.00\t11.00\t10.00\t3.00\t2.00\t1.00\t0");
}

// A home the operator may not write: the message gives the reason the data
// folder could not be made, not that the file's folder is missing.
TEST_F(DataLog, AReadOnlyHomeIsNamedAsTheCause)
{
    const std::string home = root + "/home";
    std::filesystem::create_directories(home);
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(root, 0755));
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(home, 0555));
    DataDir = home + "/Vost Brandel Service/PSU KV-Tes/";
    AddDataLogPoint(12.0, 1.0);
    DataLogResult result = DataLogResult::Created;
    {
        testutil::AsOrdinaryUser user;
        if (!user.ok())
            GTEST_SKIP() << "cannot act as an ordinary user here";
        result = WriteDataLogFile(ProgramStartTime, kLineTime, Info());
    }
    EXPECT_EQ(result, DataLogResult::Failed);
    EXPECT_EQ(messages, std::vector<std::string>{"Error in file operation ReWrite: " + OsText(EACCES) + "\n" +
                                                 DataLogFileName(ProgramStartTime)});
    EXPECT_EQ(LogPoints, 1);
    EXPECT_FALSE(std::filesystem::exists(home + "/Vost Brandel Service"));
}

// WriteDataLogLine as the main window runs it: once per run time that
// differs from the last line's, with the header naming title and address.
class DataLogWindow : public DataLog {
protected:
    void SetUp() override
    {
        DataLog::SetUp();
        ProgramCommandLine = TCommandLine({"/t", "bench 3"});
        CreateFrontPanel(false);
        FrontReady = true;   // as after the first show
        ProgramStartTime = At(2026, 3, 7, 9, 5, 3, 600);
        ProgramFileName = DataDir + "Default.time";
    }
    void TearDown() override
    {
        FrontReady = false;
        DataLog::TearDown();
    }
    size_t LinesInFile() const
    {
        return std::filesystem::exists(LogFile()) ? SplitLines(ReadFile(LogFile())).size() : 0;
    }
    // One second of run time: ten ticks of the main timer.
    void RunSecond(int runTime)
    {
        RunTimeSec = runTime;
        for (int tick = 0; tick < 10; ++tick)
            PsuFrontpF->HlavnyCasovacTimer();
    }
};

TEST_F(DataLogWindow, OneLineEvery360SecondsOfRunTime)
{
    RunSecond(0);   // run time 0 with no line yet: nothing
    EXPECT_EQ(LinesInFile(), 0u);
    for (int s = 1; s <= 1080; ++s) {
        AddDataLogPoint(10.0, 1.0);
        RunSecond(s);
    }
    EXPECT_EQ(LinesInFile(), 6u + 3u);
    EXPECT_EQ(LogLastSecond, 1080);
    EXPECT_EQ(PsuFrontpF->frontstb->currentMessage().toStdString(), " Writing data to log file");
    EXPECT_EQ(ReadFile(LogFile()).substr(0, ExpectedHeader("bench 3").size()), ExpectedHeader("bench 3"));

    // The run time set back to 0 after the line at 1080: a line for 0.
    RunSecond(0);
    EXPECT_EQ(LinesInFile(), 6u + 4u);
    EXPECT_EQ(LogLastSecond, 0);
}

TEST_F(DataLogWindow, ForcedLine)
{
    RunTimeSec = 17;
    LogLastSecond = 17;
    PsuFrontpF->WriteDataLogLine();
    EXPECT_EQ(LinesInFile(), 0u);
    // The double click on the program label forces one.
    PsuFrontpF->selprglDblClick();
    EXPECT_EQ(LinesInFile(), 7u);
    EXPECT_EQ(LogLastSecond, 17);
    // No line when one more than the last line's run time is the run time.
    LogLastSecond = 16;
    PsuFrontpF->selprglDblClick();
    EXPECT_EQ(LinesInFile(), 7u);
}

TEST_F(DataLogWindow, CreationResetsTheAggregates)
{
    LogPoints = 5;
    LogVoltMax = 3;
    LogCurrMin = -3;
    delete PsuFrontpF;
    CreateFrontPanel(false);
    EXPECT_EQ(LogPoints, 0);
    EXPECT_EQ(LogVoltMax, -1e14);
    EXPECT_EQ(LogVoltMin, 1e14);
    EXPECT_EQ(LogCurrMin, 1e14);
    EXPECT_EQ(LogCurrMax, -1e14);
    EXPECT_EQ(LogVoltSum, 0.0);
    EXPECT_EQ(LogCurrSum, 0.0);
}
