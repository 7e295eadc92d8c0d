// The sample buffer, its hand-over to the writer thread and the files written.
#include <gtest/gtest.h>

#include <QStatusBar>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/events.h"
#include "common/ordinary_user.h"
#include "platform/numbers.h"
#include "test_measfile_util.h"

using namespace rectest;

namespace {

// StartTime is one day before the fixed clock's 2026-03-07 09:05:03.042, so every file of this
// fixture is named after 2026-03-06 09:05:03.042.
const std::string kFileName = "2026-03-06_09-05-03_042.txt";

// Holds every writer thread at its start until Open() (bounded: a writer
// never waits more than five seconds).
class WriterGate {
public:
    // Installs a hook that each writer thread runs at its start. It counts the arrival, wakes
    // WaitArrived, then blocks until Open() or until five seconds have passed.
    WriterGate()
    {
        SetMeasWriterGateForTest([this] {
            std::unique_lock<std::mutex> lock(m_);
            ++arrived_;
            cv_.notify_all();
            // The predicate form returns at once if Open() already ran, so a gate opened before
            // the writer starts does not hold it.
            cv_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; });
        });
    }
    // Opens before removing the hook, so a writer still held is released instead of waiting out
    // its five seconds.
    ~WriterGate()
    {
        Open();
        SetMeasWriterGateForTest(nullptr);
    }
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    // Returns true once at least n writers have reached the gate, or false if that does not happen
    // within five seconds.
    bool WaitArrived(int n)
    {
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return arrived_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    // Counts the writers that have entered the hook; guarded by m_.
    int arrived_ = 0;
    // Never cleared once set, so every later writer passes straight through.
    bool open_ = false;
};

} // namespace

class MeasWriter : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // With interval 10, a sample is stored once the tick has moved 10000 past the last stored
        // one. Sample's default step is exactly that, so each call stores.
        MeasInterval = 10;
        // Without serial folders every file lands directly in Measured/.
        DirForSN = false;
        CreateFrontPanel();
        // These four values are what Header() spells out.
        FrontCaption = "KV-Tes test";
        IdnText = "NORDA,KV-Tes 60-10,SN12345,1.20";
        PsuPud = "Bench 1";
        PsuSerial = "SN12345";
    }
    // One sample per call, `stepMs` apart on the tick and one second apart on
    // the clock; voltage = n, current = n / 100.
    void Sample(int n, int64_t stepMs = 10000, int32_t flags = 0)
    {
        g_tick += static_cast<uint64_t>(stepMs);
        // TDateTime counts days, so 1/86400 is one second.
        g_now = g_now.load() + 1.0 / 86400.0;
        // Voltage n and current n / 100, so sample 3 is written as 3.000 and 0.030.
        PsuFrontpF->BufferRefreshedMeasurement(flags, n, n / 100.0);
    }
    std::string SampleLine(int n, plat::TDateTime t)
    {
        return MeasurementLine(TMeasSample{t, 0, static_cast<double>(n), n / 100.0});
    }
    std::string StatusText() const { return PsuFrontpF->frontstb->currentMessage().toStdString(); }
    std::string Header() const
    {
        return "# Title: \tKV-Tes test\n# PSU IDN: \tNORDA,KV-Tes 60-10,SN12345,1.20\n"
               "# PSU PUD: \tBench 1\n# date time\tVoltage V\tCurrent A\tFlag DEC\n";
    }
};

TEST_F(MeasWriter, SamplesOnlyWhileConnectedAndWhenDue)
{
    // Tag 2 is the disconnected state that CreateFrontPanel(false) would set, and no sample is
    // stored in it.
    PsuFrontpF->connectmiTag = 2;
    Sample(1);
    EXPECT_EQ(MeasCount, -1);

    PsuFrontpF->connectmiTag = 1;
    // A flush mark far in the future keeps the periodic hand-over out of the test. The later tests
    // use it for the same reason.
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // The first sample into an empty buffer is stored at once, at index 0.
    Sample(1);
    ASSERT_EQ(MeasCount, 0);
    Sample(2, 9999);   // one millisecond early
    EXPECT_EQ(MeasCount, 0);
    // The total step is 9999 + 1 = 10000 ticks since the stored sample. That meets the interval
    // exactly, so the sample goes to index 1.
    Sample(3, 1);      // exactly at the deadline
    EXPECT_EQ(MeasCount, 1);
    EXPECT_EQ(MeasBuffer[1].Volt, 3.0);
    EXPECT_DOUBLE_EQ(MeasBuffer[1].Curr, 0.03);
    // The stored time is the clock at the moment of storing.
    EXPECT_DOUBLE_EQ(MeasBuffer[1].Time, g_now.load());

    // Interval 0: every refresh stores one.
    MeasInterval = 0;
    Sample(4, 0);
    Sample(5, 0);
    EXPECT_EQ(MeasCount, 3);
}

TEST_F(MeasWriter, FlagsKeepBothStatusWords)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // Status word A goes to the low 16 bits and B to the high 16. So 0x0001 + 0x8000 * 65536 =
    // 0x80000001, which is negative as int32 but kept as the unsigned 2147483649.
    const int32_t flags = static_cast<int32_t>(0x0001u + 0x8000u * 65536u);
    Sample(1, 10000, flags);
    ASSERT_EQ(MeasCount, 0);
    EXPECT_EQ(MeasBuffer[0].Flags, 2147483649u);
    // The time reads 09:05:04 because Sample moved the clock one second past 09:05:03.
    EXPECT_EQ(MeasurementLine(MeasBuffer[0]), "7-3-26 09:05:04\t1.000\t0.010\t2147483649\n");
}

TEST_F(MeasWriter, RefusalsKeepTheBuffer)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    Sample(1);
    Sample(2);
    // MeasCount 1 means two samples, and the buffer keeps them after the refusal.
    EXPECT_EQ(SaveMeasurements(), kMeasSaveTooFew);   // two samples
    EXPECT_EQ(MeasCount, 1);

    Sample(3);
    // With three samples the later refusals show up: interval -1 is refused as disabled, and a
    // start only 30 s ago as too early.
    MeasInterval = -1;
    EXPECT_EQ(SaveMeasurements(), kMeasSaveDisabled);
    MeasInterval = 10;
    StartTime = g_now.load() - 30.0 / 86400.0;   // 30 s into the run
    EXPECT_EQ(SaveMeasurements(), kMeasSaveTooEarly);
    EXPECT_EQ(MeasCount, 2);
    EXPECT_TRUE(Log().empty());
    // None of the refusals creates a folder or writes to the log.
    EXPECT_FALSE(std::filesystem::exists(MeasuredDir()));

    // 51.84 s after the start the hand-over is allowed.
    StartTime = g_now.load() - 52.0 / 86400.0;
    // After three samples the clock reads 09:05:06.042. Fifty-two seconds earlier is 09:04:14.042,
    // the start time in this file name.
    const std::string file = MeasuredDir() + "2026-03-07_09-04-14_042.txt";
    EXPECT_EQ(SaveMeasurements(), kMeasSaveStarted);
    EXPECT_EQ(MeasCount, -1);
    ASSERT_TRUE(WaitWriterIdle());
    // Three samples log 2, because the count is the last index handed over.
    EXPECT_EQ(Log(), std::vector<std::string>{"Measurements to file: 2 " + file});
    const std::vector<std::string> lines = SplitLines(ReadFile(file));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[4], "7-3-26 09:05:04\t1.000\t0.010\t0");
    EXPECT_EQ(lines[6], "7-3-26 09:05:06\t3.000\t0.030\t0");
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(MeasWriter, TwoHandOversAppendToOneFileWithOneHeader)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // Only the first hand-over writes the header; the second appends its five lines after the
    // first three.
    std::string expected = Header();
    for (int n = 1; n <= 3; ++n) {
        Sample(n);
        expected += SampleLine(n, g_now.load());
    }
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    for (int n = 4; n <= 8; ++n) {
        Sample(n);
        expected += SampleLine(n, g_now.load());
    }
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(ReadFile(MeasuredDir() + kFileName), expected);
    // The second batch of five samples logs 4, and that entry appears exactly once.
    EXPECT_EQ(CountLog("Measurements to file: 4 " + MeasuredDir() + kFileName), 1);
}

TEST_F(MeasWriter, SerialFolderOnAndOff)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    DirForSN = true;
    PsuSerial = "12345";
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    // Sorted by serial, the file goes to Measured/12345/ under the same start-time name.
    EXPECT_TRUE(std::filesystem::is_regular_file(MeasuredDir() + "12345/" + kFileName));

    // Another unit in the same run, sorted by serial: its own file.
    PsuSerial = "777";
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(SplitLines(ReadFile(MeasuredDir() + "777/" + kFileName)).size(), 7u);

    // Not sorted: every unit of the run shares one file in "Measured/".
    DirForSN = false;
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_TRUE(std::filesystem::is_regular_file(MeasuredDir() + kFileName));
    // Switching to the shared folder left the earlier serial file untouched: four header lines and
    // three samples.
    EXPECT_EQ(SplitLines(ReadFile(MeasuredDir() + "12345/" + kFileName)).size(), 7u);
}

TEST_F(MeasWriter, HostileSerialStaysInsideMeasured)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    DirForSN = true;
    const std::string serials[] = {"../../escaped", "/tmp/escaped", "..", "a/../../b"};
    for (const std::string& serial : serials) {
        PsuSerial = serial;
        for (int n = 1; n <= 3; ++n)
            Sample(n);
        ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted) << serial;
        ASSERT_TRUE(WaitWriterIdle());
    }
    // Only "Measured" in the data folder, nothing beside the data folder,
    // and inside "Measured" plain sub-folders with one file each.
    std::vector<std::string> top;
    // Nothing was created in the data folder beside Measured.
    for (const auto& e : std::filesystem::directory_iterator(DataDir))
        top.push_back(e.path().filename().string());
    EXPECT_EQ(top, std::vector<std::string>{"Measured"});
    std::vector<std::string> beside;
    // root holds only the data folder, so no serial climbed one level further.
    for (const auto& e : std::filesystem::directory_iterator(root))
        beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"data dir"});
    int folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(MeasuredDir())) {
        ASSERT_TRUE(e.is_directory()) << e.path();
        EXPECT_TRUE(std::filesystem::is_regular_file(e.path() / kFileName)) << e.path();
        ++folders;
    }
    // The four serials gave four distinct cleaned folders, each with its own file.
    EXPECT_EQ(folders, 4);
    EXPECT_FALSE(std::filesystem::exists("/tmp/escaped"));
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(MeasWriter, BusyWriterRefusesAndNothingIsOverwrittenOrLost)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    WriterGate gate;
    std::string first;
    for (int n = 1; n <= 3; ++n) {
        Sample(n);
        first += SampleLine(n, g_now.load());
    }
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    // The writer is running and held, with the first batch already handed to it.
    ASSERT_TRUE(gate.WaitArrived(1));
    EXPECT_TRUE(MeasurementWriterBusy());

    // While the first batch is being written the buffer fills again from
    // index 0; the writer's batch must not change.
    std::string second;
    for (int n = 11; n <= 14; ++n) {
        Sample(n);
        second += SampleLine(n, g_now.load());
    }
    // A hand-over while the writer is busy is refused and logged once. The four new samples stay
    // in the buffer (MeasCount 3).
    EXPECT_EQ(SaveMeasurements(), kMeasSaveBusy);
    EXPECT_EQ(CountLog("Measurements to file Error: thread conflict..."), 1);
    EXPECT_EQ(MeasCount, 3);

    gate.Open();
    ASSERT_TRUE(WaitWriterIdle());
    // Refilling the buffer from index 0 did not change what the held writer wrote.
    EXPECT_EQ(ReadFile(MeasuredDir() + kFileName), Header() + first);

    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    // The refused samples go out with the next hand-over, after the first batch.
    EXPECT_EQ(ReadFile(MeasuredDir() + kFileName), Header() + first + second);
    EXPECT_TRUE(Warnings().empty());
}

// The end that leaves no time for a writer thread (the display has gone):
// the same rules, and the samples are in the file when the call returns.
// What would have been a warning box goes to standard error.
TEST_F(MeasWriter, WithoutADisplayTheSamplesAreWrittenBeforeTheCallReturns)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // The gate would hold any writer thread for up to five seconds, so a finished file when the
    // call returns shows the write ran on the calling thread.
    WriterGate gate;   // would hold any writer thread
    std::string lines;
    for (int n = 1; n <= 2; ++n) {
        Sample(n);
        lines += SampleLine(n, g_now.load());
    }
    // Two samples are too few here, just as they are for SaveMeasurements.
    EXPECT_EQ(WriteMeasurementsNow(), kMeasSaveTooFew);
    Sample(3);
    lines += SampleLine(3, g_now.load());
    ASSERT_EQ(WriteMeasurementsNow(), kMeasSaveStarted);
    EXPECT_FALSE(MeasurementWriterBusy());
    EXPECT_EQ(ReadFile(MeasuredDir() + kFileName), Header() + lines);
    EXPECT_EQ(MeasCount, -1);
    EXPECT_EQ(Log(), std::vector<std::string>{"Measurements to file: 2 " + MeasuredDir() + kFileName});

    // DisplayLost is set in the constructor and cleared in the destructor, so it is reset even
    // when an assertion ends the test early.
    struct DisplayGone {
        DisplayGone() { DisplayLost = true; }
        ~DisplayGone() { DisplayLost = false; }
    } gone;
    std::filesystem::remove(MeasuredDir() + kFileName);
    // A folder under the file's name makes the append fail with EISDIR.
    std::filesystem::create_directories(MeasuredDir() + kFileName);
    for (int n = 4; n <= 6; ++n)
        Sample(n);
    ::testing::internal::CaptureStderr();
    // Started is still returned: it reports that the samples were handed over, not that they
    // reached the file.
    EXPECT_EQ(WriteMeasurementsNow(), kMeasSaveStarted);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error in file operation APPEND: " + OsText(EISDIR) + "\n" + MeasuredDir() + kFileName),
              std::string::npos)
        << err;
    plat::ProcessMessages();
    // Processing messages shows that no warning was queued; the error text went to standard error
    // only.
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(MeasWriter, PeriodicHandOverTiming)
{
    const int64_t ready = static_cast<int64_t>(g_tick.load());
    MeasCount = 5;   // left over from an earlier connection
    // Dropping the six leftover samples (MeasCount 5) logs their count and sets the first flush
    // mark 66000 ticks ahead.
    MeasBufferDeviceReady();
    EXPECT_EQ(MeasCount, -1);
    EXPECT_EQ(MeasNextFlush, ready + 66000);
    EXPECT_EQ(CountLog("Measurements not written to file: 6"), 1);

    // The first sample at the first refresh, then every 10 s: the sample at
    // 70 s finds the 66 s mark passed and hands over eight samples.
    g_tick = static_cast<uint64_t>(ready);
    // Sample 0 uses step 0 and lands on the ready tick. Samples 1 to 6 land at 10000 to 60000, all
    // before the mark.
    for (int n = 0; n <= 6; ++n)
        Sample(n, n == 0 ? 0 : 10000);
    EXPECT_EQ(MeasCount, 6);
    EXPECT_EQ(MeasNextFlush, ready + 66000);
    Sample(7);
    // Sample 7 at 70000 is past the 66000 mark. Eight samples are handed over, and the next mark
    // is 70000 + 300000 = 370000.
    EXPECT_EQ(MeasCount, -1);
    EXPECT_EQ(MeasNextFlush, ready + 70000 + 300000);
    EXPECT_EQ(StatusText(), " Writing data to measurement file 1");
    ASSERT_TRUE(WaitWriterIdle());
    // Eight samples log 7, their last index.
    EXPECT_EQ(CountLog("Measurements to file: 7 " + MeasuredDir() + kFileName), 1);

    // Then every 300 s: the mark at 370 s is passed by the sample at 380 s.
    for (int n = 8; n <= 37; ++n)
        Sample(n);
    // Samples 8 to 37 sit at 80000 to 370000. Sample 37 lands exactly on the mark and is kept, so
    // the mark must be passed, not just reached.
    EXPECT_EQ(MeasCount, 29);
    Sample(38);
    EXPECT_EQ(MeasCount, -1);
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(CountLog("Measurements to file: 30 " + MeasuredDir() + kFileName), 1);
    // Four header lines plus samples 0 to 38: 8 from the first hand-over and 31 from the second.
    EXPECT_EQ(SplitLines(ReadFile(MeasuredDir() + kFileName)).size(), 4u + 39u);
}

TEST_F(MeasWriter, FullBufferIsHandedOver)
{
    MeasInterval = 0;
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // kMeasBufferSize - 1 samples fill every slot but the last, so MeasCount stands one below
    // kMeasLastIndex.
    for (int n = 0; n < kMeasBufferSize - 1; ++n)
        Sample(n, 1);
    EXPECT_EQ(MeasCount, kMeasLastIndex - 1);
    // Filling the last slot hands the buffer over at once, though the flush mark is far off.
    Sample(kMeasLastIndex, 1);
    EXPECT_EQ(MeasCount, -1);
    EXPECT_EQ(StatusText(), " Writing data to measurement file 1");
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(CountLog("Measurements to file: 3600 " + MeasuredDir() + kFileName), 1);
    const std::vector<std::string> lines = SplitLines(ReadFile(MeasuredDir() + kFileName));
    // One line per slot, 3601 in all, logged as 3600, the last index.
    ASSERT_EQ(lines.size(), 4u + 3601u);
    // Only the text from the first tab on is compared, so the date and time are left out.
    EXPECT_EQ(lines[4].substr(lines[4].find('\t')), "\t0.000\t0.000\t0");
    EXPECT_EQ(lines.back().substr(lines.back().find('\t')), "\t3600.000\t36.000\t0");
}

TEST_F(MeasWriter, FullBufferWhileBusyDropsOldestAndReportsIt)
{
    MeasInterval = 0;
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    WriterGate gate;
    for (int n = 0; n < 3; ++n)
        Sample(n, 1);
    ASSERT_EQ(SaveMeasurements(), kMeasSaveStarted);
    // The held writer has the first three samples while the buffer fills behind it.
    ASSERT_TRUE(gate.WaitArrived(1));

    // 3601 samples fill the buffer, ten more push the oldest out.
    for (int n = 1000; n < 1000 + kMeasBufferSize + 10; ++n)
        Sample(n, 1);
    // Of samples 1000 to 4610, the buffer keeps the newest 3601: 1010 at index 0 and 4610 at the
    // last index.
    EXPECT_EQ(MeasCount, kMeasLastIndex);
    EXPECT_EQ(MeasBuffer[0].Volt, 1010.0);
    EXPECT_EQ(MeasBuffer[kMeasLastIndex].Volt, 1000.0 + kMeasBufferSize + 9);
    EXPECT_EQ(StatusText(), " Writing data to measurement file -1");
    // The drop is reported once. Each of the eleven samples that found the buffer full (4600 to
    // 4610) tried a hand-over and met the busy writer.
    EXPECT_EQ(CountLog("Measurement buffer full: the oldest samples are dropped until the next write"), 1);
    EXPECT_EQ(CountLog("Measurements to file Error: thread conflict..."), 11);

    gate.Open();
    ASSERT_TRUE(WaitWriterIdle());
    const int next = 1000 + kMeasBufferSize + 10;
    // Sample 4611 pushes 1010 out, leaving 1011 to 4611.
    Sample(next, 1);   // pushes one more out, then hands the full buffer over
    EXPECT_EQ(MeasCount, -1);
    ASSERT_TRUE(WaitWriterIdle());
    // Eleven samples were dropped in all, 1000 to 1010.
    EXPECT_EQ(CountLog("Measurements dropped while the buffer was full: 11"), 1);
    const std::vector<std::string> lines = SplitLines(ReadFile(MeasuredDir() + kFileName));
    ASSERT_EQ(lines.size(), 4u + 3u + 3601u);
    // lines[7] is the first line of the second batch, after four header lines and the first
    // batch's three samples.
    EXPECT_EQ(lines[7].substr(lines[7].find('\t')), "\t1011.000\t10.110\t0");
    EXPECT_EQ(lines.back().substr(lines.back().find('\t')),
              plat::Format("\t%.3f\t%.3f\t0", {static_cast<double>(next), next / 100.0}));
}

TEST_F(MeasWriter, FolderThatCannotBeCreatedIsLoggedAndTheFileFails)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // A plain file named Measured makes the folder impossible to create.
    WriteFile(DataDir + "Measured", "a file where the folder should be");
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    EXPECT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    const std::string file = MeasuredDir() + kFileName;
    EXPECT_EQ(Log(), (std::vector<std::string>{"Error while creating directory: " + DataDir + "Measured",
                                               "Measurements to file: 2 " + file}));
    // The warning arrives only after the writer has ended, so the test polls for it.
    ASSERT_TRUE(plat::DelayUntil([this] { return !Warnings().empty(); }, 3000));
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Error in file operation ReWrite: " + OsText(ENOTDIR) + "\n" + file});
    // The warning carries the window caption set in SetUp.
    EXPECT_EQ(warningCaptions, std::vector<std::string>{"KV-Tes test"});
    EXPECT_FALSE(MeasurementWriterBusy());

    // The next hand-over works again once the folder can be made.
    std::filesystem::remove(DataDir + "Measured");
    for (int n = 4; n <= 6; ++n)
        Sample(n);
    EXPECT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(SplitLines(ReadFile(file)).size(), 7u);
}

// A data folder the operator may not write: the warning gives the reason
// its folder could not be made, not that the file's folder is missing.
TEST_F(MeasWriter, AReadOnlyDataFolderIsNamedAsTheCause)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    DirForSN = true;
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(root, 0755));
    // For the ordinary user the data folder is read and search only, so Measured cannot be made in
    // it.
    ASSERT_TRUE(testutil::OwnForOrdinaryUser(DataDir, 0555));
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    {
        testutil::AsOrdinaryUser user;
        // Switching user needs rights the test run may lack; in that case the test is skipped.
        if (!user.ok())
            GTEST_SKIP() << "cannot act as an ordinary user here";
        EXPECT_EQ(SaveMeasurements(), kMeasSaveStarted);
        ASSERT_TRUE(WaitWriterIdle());
    }
    ::chmod(DataDir.c_str(), 0755);
    const std::string file = MeasuredDir() + "SN12345/" + kFileName;
    // Both folder levels are tried, Measured and then the serial folder, before the file is
    // opened.
    EXPECT_EQ(Log(), (std::vector<std::string>{"Error while creating directory: " + DataDir + "Measured",
                                               "Error while creating directory: " + DataDir + "Measured/SN12345",
                                               "Measurements to file: 2 " + file}));
    ASSERT_TRUE(plat::DelayUntil([this] { return !Warnings().empty(); }, 3000));
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Error in file operation ReWrite: " + OsText(EACCES) + "\n" + file});
    EXPECT_FALSE(std::filesystem::exists(DataDir + "Measured"));
}

TEST_F(MeasWriter, SerialFolderThatCannotBeCreated)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    DirForSN = true;
    PsuSerial = "12345";
    std::filesystem::create_directories(MeasuredDir());
    // An empty file under the serial's name blocks only the serial folder, while Measured exists.
    WriteFile(MeasuredDir() + "12345", "");
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    EXPECT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(CountLog("Error while creating directory: " + DataDir + "Measured/12345"), 1);
    ASSERT_TRUE(plat::DelayUntil([this] { return !Warnings().empty(); }, 3000));
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Error in file operation ReWrite: " + OsText(ENOTDIR) + "\n" +
                                                   MeasuredDir() + "12345/" + kFileName});
}

TEST_F(MeasWriter, FileThatCannotBeAppendedTo)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    // Something that exists under the file's name but cannot take lines.
    std::filesystem::create_directories(MeasuredDir() + kFileName);
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    EXPECT_EQ(SaveMeasurements(), kMeasSaveStarted);
    ASSERT_TRUE(WaitWriterIdle());
    ASSERT_TRUE(plat::DelayUntil([this] { return !Warnings().empty(); }, 3000));
    // Something already exists under the file's name, so the failing operation is APPEND; where
    // the file is missing it is ReWrite.
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Error in file operation APPEND: " + OsText(EISDIR) + "\n" +
                                                   MeasuredDir() + kFileName});
    EXPECT_FALSE(MeasurementWriterBusy());
}

TEST_F(MeasWriter, WriteErrorReportsTheLostLines)
{
    // /dev/full accepts the open but fails every write with ENOSPC.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    // The job is built by hand and written on this thread, bypassing the buffer and the hand-over
    // rules.
    TMeasWriteJob job;
    for (int n = 1; n <= 3; ++n)
        job.samples.push_back(TMeasSample{g_now.load(), 0, 1.0 * n, 0.1});
    // Unset samples are skipped, so the loss counts 3 of 3.
    job.samples.push_back(TMeasSample{});   // unset: not a line, not lost
    job.fileName = "/dev/full";
    const TMeasWriteOutcome out = WriteMeasurementFile(job);
    EXPECT_FALSE(out.ok);
    EXPECT_FALSE(out.created);
    EXPECT_EQ(out.linesWritten, 0);
    EXPECT_EQ(out.linesLost, 3);
    plat::ProcessMessages();
    EXPECT_EQ(Warnings(), std::vector<std::string>{"Error in file operation Write: " + OsText(ENOSPC) +
                                                   "\n/dev/full\n3 of 3 measurements not written"});
}

TEST_F(MeasWriter, DisconnectHandsOverThroughTheDispatcher)
{
    MeasNextFlush = static_cast<int64_t>(g_tick.load()) + 1'000'000;
    for (int n = 1; n <= 3; ++n)
        Sample(n);
    // FW_DISCONNECTED goes through the window's message handler, which hands over the three
    // buffered samples.
    PsuFrontpF->FrontWndMessage(FW_DISCONNECTED, 2);
    EXPECT_EQ(StatusText(), " Writing data to measurement file 1");
    ASSERT_TRUE(WaitWriterIdle());
    EXPECT_EQ(SplitLines(ReadFile(MeasuredDir() + kFileName)).size(), 7u);
    // Disconnected: no more samples.
    Sample(4);
    EXPECT_EQ(MeasCount, -1);
}
