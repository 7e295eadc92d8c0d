#pragma once
// Helpers of the measurement-file and data-log tests: a private data folder,
// a fixed clock and tick, and the log lines and warnings the code produced.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>

#include <stdlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/log_sink.h"
#include "app/notice_sink.h"
#include "app/pathsu.h"
#include "app/program_info.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "frontpanel/frontpanel.h"
#include "platform/datetime.h"
#include "platform/messages.h"
#include "platform/ticks.h"
#include "recording/datalog.h"
#include "recording/meas_file.h"
#include "recording/meas_samples.h"

namespace rectest {

// The fixed clock behind plat::Now().
inline std::atomic<double> g_now{0.0};
inline plat::TDateTime FixedNow()
{
    return g_now.load();
}
inline std::atomic<uint64_t> g_tick{0};

inline plat::TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    plat::DateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.hour = h;
    p.minute = mi;
    p.second = s;
    p.msec = ms;
    return plat::EncodeDateTime(p);
}

// The operating system's text for an error code, in the current locale.
inline std::string OsText(int err)
{
    return std::strerror(err);
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        lines.push_back(cur);
    return lines;
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A measurement file's column header, and the form of each of its samples.
inline const char* const kMeasColumns = "# date time\tVoltage V\tCurrent A\tFlag DEC";
inline const char* const kSamplePattern =
    "^\\d{1,2}-\\d{1,2}-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?\\t-?\\d+\\.\\d{3}\\t-?\\d+\\.\\d{3}\\t\\d+$";

// Every line from `from` on in the form the files promise.
inline void ExpectDataLines(const std::vector<std::string>& lines, size_t from, const char* pattern)
{
    const QRegularExpression re(QString::fromUtf8(pattern));
    for (size_t i = from; i < lines.size(); ++i)
        EXPECT_TRUE(re.match(QString::fromStdString(lines[i])).hasMatch()) << "line " << i << ": " << lines[i];
}

// The recording globals as at program start (the fake tick of one test must
// not leave a "last sample" in another test's future).
inline void ResetRecordingState()
{
    MeasCount = -1;
    MeasLastSample = 0;
    MeasNextFlush = 0;
    MeasDropped = 0;
    MeasBuffer.fill(TMeasSample{});
    ResetDataLogAggregates();
    LogFlags = 0;
    LogLastSecond = 0;
}

// Everything a recording test needs: its own DataDir, a fixed clock and
// tick source, captured log lines, warnings and data-log messages. Creates
// the main window only when asked.
class RecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedState();
        ProgramCommandLine = TCommandLine();
        char tmpl[] = "/tmp/psu-rec-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        DataDir = root + "/data dir/";
        std::filesystem::create_directories(DataDir);
        g_now = At(2026, 3, 7, 9, 5, 3, 42);
        StartTime = g_now.load() - 1.0;   // well past the first minute of the run
        plat::SetNowSourceForTest(&FixedNow);
        g_tick = 10'000'000;
        plat::SetTickSourceForTest([] { return g_tick.load(); });
        InstallLogReceiver(this, [this](const std::string& l) {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(l);
        });
        InstallNoticeReceiver(this, [this](const TNotice& n) {
            std::lock_guard<std::mutex> lock(mutex);
            if (n.kind == TNoticeKind::Warning) {
                warnings.push_back(n.text);
                warningCaptions.push_back(n.caption);
            } else if (n.kind == TNoticeKind::Message) {
                messages.push_back(n.text);
            }
        });
        ResetRecordingState();
    }
    void TearDown() override
    {
        SetMeasWriterGateForTest(nullptr);
        WaitWriterIdle();
        plat::ProcessMessages();
        delete PsuFrontpF;
        plat::ProcessMessages();
        UninstallLogReceiver(this);
        UninstallNoticeReceiver(this);
        plat::SetTickSourceForTest(nullptr);
        plat::SetNowSourceForTest(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
        InitSharedState();
        ResetRecordingState();
    }

    // The main window, marked connected as FW_CONNECTED leaves it.
    void CreateFrontPanel(bool connected = true)
    {
        new TPsuFrontpF();
        PsuFrontpF->connectmiTag = connected ? 1 : 2;
    }

    // The writer has ended and its queued warning (if any) has been shown.
    bool WaitWriterIdle(int timeoutMs = 5000)
    {
        const bool idle = plat::DelayUntil([] { return !MeasWriterBusy.load(); }, timeoutMs);
        plat::ProcessMessages();
        return idle;
    }

    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::vector<std::string> Warnings()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return warnings;
    }
    int CountLog(const std::string& exact)
    {
        int n = 0;
        for (const std::string& l : Log())
            n += l == exact;
        return n;
    }

    std::string MeasuredDir() const { return DataDir + "Measured/"; }
    std::string FileIn(const std::string& folder) const { return folder + "2026-03-06_09-05-03_042.txt"; }

    std::string root;
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::string> warnings;
    std::vector<std::string> warningCaptions;
    std::vector<std::string> messages;
};

} // namespace rectest
