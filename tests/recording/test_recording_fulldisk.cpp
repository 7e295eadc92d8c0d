// Measurement files and the data log when the disk fills: the writes run in a
// child process whose files may not grow beyond a limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored as the program ignores it), and the files are read back
// line by line once space has returned.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "recording/text_file.h"
#include "test_measfile_util.h"

using namespace rectest;

namespace {

// Runs `body` in a forked child whose files may not grow beyond `limit`
// bytes; returns the text the body returned, or a text saying how the child
// ended when it did not end normally.
std::string InChildWithFileSizeLimit(rlim_t limit, const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        return "no fork";
    if (pid == 0) {
        ::close(fds[0]);
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{};
        ::getrlimit(RLIMIT_FSIZE, &rl);
        rl.rlim_cur = limit;
        if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
            ::_exit(3);
        const std::string report = body();
        size_t done = 0;
        while (done < report.size()) {
            const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                ::_exit(4);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string report;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            report.append(buf, static_cast<size_t>(n));
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return "child killed by signal " + std::to_string(WTERMSIG(status));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child ended with status " + std::to_string(status);
    return report;
}

// The data log's column header, and the form of each of its lines.
const char* const kLogColumns = "# date time\tmax V\tmean V\tmin V\tmax A\tmean A\tmin A\tflag";
const char* const kLogPattern =
    "^\\d{1,2}-\\d{1,2}-\\d\\d( \\d\\d:\\d\\d:\\d\\d)?(\\t-?\\d+\\.\\d\\d){6}\\t[0-9A-F]+$";

} // namespace

class FullDisk : public RecordingTest {
protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        folder = DataDir + "Measured/";
        std::filesystem::create_directories(folder);
        file = folder + "2026-03-07_09-05-03_042.txt";
    }
    // `count` samples a second apart from `first` seconds after 09:05:00.
    TMeasWriteJob Job(int first, int count) const
    {
        TMeasWriteJob job;
        for (int k = first; k < first + count; ++k)
            job.samples.push_back(
                TMeasSample{At(2026, 3, 7, 9, 5, 0) + k / 86400.0, static_cast<uint32_t>(k), 10.0 + k, k / 1000.0});
        job.samples.push_back(TMeasSample{});   // unset records are no lines
        job.fileName = file;
        job.caption = "KV-Tes Controller";
        job.idn = "NORDA,KV-Tes 60-10,SN12345,1.20";
        job.pud = "Bench 1";
        return job;
    }
    static std::string Lines(const TMeasWriteJob& job)
    {
        std::string text;
        for (const TMeasSample& s : job.samples)
            if (MeasurementSampleSet(s))
                text += MeasurementLine(s);
        return text;
    }
    static std::string Header(const TMeasWriteJob& job) { return MeasurementHeader(job.caption, job.idn, job.pud); }
    // The writer under the limit, as the child reports it.
    std::string LimitedWrite(const TMeasWriteJob& job, rlim_t limit)
    {
        return InChildWithFileSizeLimit(limit, [&] {
            const TMeasWriteOutcome out = WriteMeasurementFile(job);
            std::string report = plat::Format("created=%d written=%d lost=%d\n",
                                              {int(out.created), out.linesWritten, out.linesLost});
            for (const std::string& w : Warnings())
                report += w + "\n";
            return report;
        });
    }
    std::string folder;
    std::string file;
};

TEST_F(FullDisk, MeasurementFileKeepsWholeLinesUnderItsHeader)
{
    const TMeasWriteJob earlier = Job(0, 1);
    const TMeasWriteJob batch = Job(10, 5);
    const TMeasWriteJob later = Job(20, 3);
    const std::string header = Header(batch);
    const std::string e1 = Lines(earlier);
    const std::string l = Lines(batch);
    const size_t l1 = l.find('\n') + 1;
    const size_t l2 = l.find('\n', l1) + 1;
    ASSERT_GT(l1, 20u);

    struct Case {
        const char* what;
        std::string before;   // the file before the write; "-" when there is none
        size_t room;          // bytes the limit leaves beyond `before`
        std::string after;    // the file after the failed write; "-" when there is none
        int written;
    };
    const Case cases[] = {
        {"new file, half a header", "-", header.size() / 2, "-", 0},
        {"new file, header and part of a line", "-", header.size() + 4, "-", 0},
        {"new file, two lines and a part", "-", header.size() + l2 + 3, header + l.substr(0, l2), 2},
        {"new file, exactly two lines", "-", header.size() + l2, header + l.substr(0, l2), 2},
        {"earlier hand-over, one line and a part", header + e1, l1 + 5, header + e1 + l.substr(0, l1), 1},
        {"earlier hand-over, part of a line", header + e1, 3, header + e1, 0},
        {"earlier hand-over, no room at all", header + e1, 0, header + e1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(file);
        if (c.before != "-")
            WriteFile(file, c.before);
        const size_t limit = (c.before == "-" ? 0 : c.before.size()) + c.room;

        const std::string report = LimitedWrite(batch, limit);
        EXPECT_EQ(report, plat::Format("created=%d written=%d lost=%d\n",
                                       {int(c.written > 0 && c.before == "-"), c.written, 5 - c.written}) +
                              "Error in file operation Write: " + OsText(EFBIG) + "\n" + file + "\n" +
                              std::to_string(5 - c.written) + " of 5 measurements not written\n");
        if (c.after == "-") {
            EXPECT_FALSE(std::filesystem::exists(file));
        } else {
            EXPECT_EQ(ReadFile(file), c.after);
        }

        // Space again: the next hand-over goes on from whole lines, under
        // one header.
        const TMeasWriteOutcome out = WriteMeasurementFile(later);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.created, c.after == "-");
        const std::string expected = (c.after == "-" ? header : c.after) + Lines(later);
        const std::string text = ReadFile(file);
        EXPECT_EQ(text, expected);
        const std::vector<std::string> lines = SplitLines(text);
        ASSERT_GE(lines.size(), 4u + 3u);
        EXPECT_EQ(lines[0], "# Title: \tKV-Tes Controller");
        EXPECT_EQ(lines[1], "# PSU IDN: \tNORDA,KV-Tes 60-10,SN12345,1.20");
        EXPECT_EQ(lines[2], "# PSU PUD: \tBench 1");
        EXPECT_EQ(lines[3], kMeasColumns);
        ExpectDataLines(lines, 4, kSamplePattern);
        EXPECT_EQ(text.back(), '\n');
    }
}

// Files that an earlier failure (or a crash) left empty or ending inside a
// line: the next write puts the header back and never joins two lines.
TEST_F(FullDisk, EmptyOrCutFilesAreMendedByTheNextWrite)
{
    const TMeasWriteJob earlier = Job(0, 2);
    const TMeasWriteJob later = Job(20, 3);
    const std::string header = Header(later);
    const std::string e = Lines(earlier);
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        bool created;
    };
    const Case cases[] = {
        {"empty file", "", header + Lines(later), true},
        {"a sample line cut short", header + e + "14-12-26", header + e + Lines(later), false},
        {"the header cut short", "# Title: \tKV-T", header + Lines(later), true},
        {"the second header line cut short", "# Title: \tKV-Tes Controller\n# PSU", header + Lines(later), true},
        {"no column titles", header.substr(0, header.rfind("# date")), header + Lines(later), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(file, c.before);
        const TMeasWriteOutcome out = WriteMeasurementFile(later);
        EXPECT_TRUE(out.ok);
        EXPECT_EQ(out.created, c.created);
        EXPECT_EQ(ReadFile(file), c.after);
    }
    EXPECT_TRUE(Warnings().empty());
}

TEST_F(FullDisk, DataLogKeepsItsHeaderAndTheAggregates)
{
    const plat::TDateTime programStart = At(2026, 3, 7, 9, 5, 3);
    const plat::TDateTime lineTime = At(2026, 3, 7, 15, 5, 3);
    const DataLogInfo info{DataDir + "Default.time", "", "127.0.0.1", "NORDA,KV-Tes 60-10,SN12345,1.20", "Bench 1"};
    const std::string logFile = DataLogFileName(programStart);
    const std::string header = DataLogHeader(info);
    const std::string writeError = "Error in file operation Write: " + OsText(EFBIG) + "\n" + logFile;
    AddDataLogPoint(12.0, 1.0);
    AddDataLogPoint(10.0, 3.0);

    // The child reports the result, the messages, the log and whether the
    // aggregates are still there.
    auto limited = [&](size_t limit) {
        return InChildWithFileSizeLimit(limit, [&] {
            log.clear();   // what the parent logged before
            const DataLogResult r = WriteDataLogFile(programStart, lineTime, info);
            std::string report = plat::Format("result=%d points=%d\n", {int(r), int(LogPoints)});
            for (const std::string& m : messages)
                report += m + "\n";
            for (const std::string& l : Log())
                report += l + "\n";
            return report;
        });
    };
    const std::string failed = plat::Format("result=%d points=2\n", {int(DataLogResult::Failed)}) + writeError + "\n";

    // A new file that cannot take its header is not left behind.
    EXPECT_EQ(limited(header.size() / 2), failed);
    EXPECT_FALSE(std::filesystem::exists(logFile));
    EXPECT_EQ(limited(header.size() + 5), failed);
    EXPECT_FALSE(std::filesystem::exists(logFile));

    // Space again: a new file with its six header lines and the line that
    // holds everything gathered meanwhile.
    ASSERT_EQ(WriteDataLogFile(programStart, lineTime, info), DataLogResult::Created);
    EXPECT_EQ(Log(), std::vector<std::string>{"Log to file: " + logFile});
    const std::string firstLine = "7-3-26 15:05:03\t12.00\t11.00\t10.00\t3.00\t2.00\t1.00\t0\n";
    EXPECT_EQ(ReadFile(logFile), header + firstLine);

    // A line that does not fit leaves the file as it was.
    AddDataLogPoint(11.0, 2.0);
    const std::string before = ReadFile(logFile);
    EXPECT_EQ(limited(before.size() + 10),
              plat::Format("result=%d points=1\n", {int(DataLogResult::Failed)}) + writeError + "\n");
    EXPECT_EQ(ReadFile(logFile), before);
    ASSERT_EQ(WriteDataLogFile(programStart, lineTime, info), DataLogResult::Appended);
    const std::string text = ReadFile(logFile);
    EXPECT_EQ(text, before + "7-3-26 15:05:03\t11.00\t11.00\t11.00\t2.00\t2.00\t2.00\t0\n");

    const std::vector<std::string> lines = SplitLines(text);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "# File: \t" + DataDir + "Default.time");
    EXPECT_EQ(lines[2], "# IP Address: \t127.0.0.1");
    EXPECT_EQ(lines[5], kLogColumns);
    ExpectDataLines(lines, 6, kLogPattern);

    // A data log found empty gets its header.
    WriteFile(logFile, "");
    AddDataLogPoint(1.0, 1.0);
    ASSERT_EQ(WriteDataLogFile(programStart, lineTime, info), DataLogResult::Created);
    EXPECT_EQ(ReadFile(logFile), header + "7-3-26 15:05:03\t1.00\t1.00\t1.00\t1.00\t1.00\t1.00\t0\n");
    EXPECT_TRUE(messages.empty());
}
