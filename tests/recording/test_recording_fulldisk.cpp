// Measurement files and the data log when the disk fills: the writes run in a
// child process whose files may not grow beyond a limit (RLIMIT_FSIZE, with
// SIGXFSZ ignored as the program ignores it), and the files are read back
// line by line once space has returned.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// `text` with every LF replaced by `eol`, as an editor saves it.
std::string WithLineEnds(const std::string& text, const char* eol)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string(eol) : std::string(1, c);
    return out;
}

// `after` is `before`, unchanged, followed by exactly `added`. A file that
// lost or changed old bytes is reported by where, not by its whole text.
void ExpectKeptThenAdded(const std::string& after, const std::string& before, const std::string& added)
{
    const size_t same = static_cast<size_t>(
        std::mismatch(before.begin(), before.end(), after.begin(), after.end()).first - before.begin());
    EXPECT_EQ(same, before.size()) << "the old content differs from byte " << same << " of " << before.size();
    if (same == before.size()) {
        EXPECT_EQ(after.substr(before.size()), added);
    }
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

// Files as an operator's editor leaves them, handed to both writers: what
// was in the file stays byte for byte and in order, a line left open gets its
// LF, header lines that are missing or cut short follow the old content, and
// the new lines come after it, whole.
TEST_F(FullDisk, FilesAsAnEditorLeftThemKeepEveryByte)
{
    const TMeasWriteJob earlier = Job(0, 3818);
    const TMeasWriteJob later = Job(5000, 3);
    const std::string measHeader = Header(later);
    const std::string samples = Lines(earlier);
    const plat::TDateTime programStart = At(2026, 3, 7, 9, 5, 3);
    const plat::TDateTime lineTime = At(2026, 3, 7, 15, 5, 3);
    const DataLogInfo info{DataDir + "Default.time", "", "127.0.0.1", "NORDA,KV-Tes 60-10,SN12345,1.20", "Bench 1"};
    const std::string logFile = DataLogFileName(programStart);
    const std::string logHeader = DataLogHeader(info);
    std::filesystem::create_directories(DataLogFolder());

    const std::string lastSample = samples.substr(samples.rfind('\n', samples.size() - 2) + 1);
    const std::string note = "# note: probe moved to channel 2";

    struct Case {
        const char* what;
        std::function<std::string(const std::string& header)> before;
        const char* lead;   // what the write puts between the old content and its header or lines
        bool header;        // the header follows the old content
    };
    const Case cases[] = {
        {"CR alone as line end", [&](const std::string& h) { return WithLineEnds(h + samples, "\r"); }, "", false},
        {"CRLF line ends", [&](const std::string& h) { return WithLineEnds(h + samples, "\r\n"); }, "", false},
        {"CR line ends, the last one removed",
         [&](const std::string& h) { return WithLineEnds(h + samples, "\r").substr(0, h.size() + samples.size() - 1); },
         "\n", false},
        {"a whole sample whose LF was removed",
         [&](const std::string& h) { return h + samples.substr(0, samples.size() - 1); }, "\n", false},
        {"a note without LF", [&](const std::string& h) { return h + samples + note; }, "\n", false},
        {"a note with LF", [&](const std::string& h) { return h + samples + note + "\n"; }, "", false},
        {"empty", [](const std::string&) { return std::string(); }, "", true},
        {"the header cut inside its first line", [](const std::string& h) { return h.substr(0, 12); }, "\n", true},
        {"the header without its column titles",
         [](const std::string& h) { return h.substr(0, h.rfind("# date")); }, "", true},
        {"a note alone", [&](const std::string&) { return note; }, "\n", true},
        {"two header lines with CR alone",
         [&](const std::string& h) { return WithLineEnds(h.substr(0, h.find('\n', h.find('\n') + 1) + 1), "\r"); }, "",
         true},
        {"a last line left open after a CR",
         [&](const std::string& h) { return WithLineEnds(h + lastSample, "\r") + "1-1-26"; }, "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            SCOPED_TRACE("measurement file");
            const std::string before = c.before(measHeader);
            WriteFile(file, before);
            const TMeasWriteOutcome out = WriteMeasurementFile(later);
            EXPECT_TRUE(out.ok);
            EXPECT_EQ(out.created, c.header);
            ExpectKeptThenAdded(ReadFile(file), before, c.lead + (c.header ? measHeader : "") + Lines(later));
        }
        {
            SCOPED_TRACE("data log");
            const std::string before = c.before(logHeader);
            WriteFile(logFile, before);
            AddDataLogPoint(12.0, 1.0);
            const std::string line = DataLogDataLine(lineTime);
            ASSERT_EQ(line, "7-3-26 15:05:03\t12.00\t12.00\t12.00\t1.00\t1.00\t1.00\t0\n");
            EXPECT_EQ(WriteDataLogFile(programStart, lineTime, info),
                      c.header ? DataLogResult::Created : DataLogResult::Appended);
            ExpectKeptThenAdded(ReadFile(logFile), before, c.lead + (c.header ? logHeader : "") + line);
        }
    }
    EXPECT_TRUE(Warnings().empty());
    EXPECT_TRUE(messages.empty());
}

// A write that fails on a file the operator left as above takes back what it
// added and nothing else: without room for one whole line the file is as it
// was found; with room for one, that line follows the old content.
TEST_F(FullDisk, AFailedWriteTakesBackOnlyItsOwnBytes)
{
    const TMeasWriteJob batch = Job(10, 5);
    const std::string header = Header(batch);
    const std::string l = Lines(batch);
    const std::string firstLine = l.substr(0, l.find('\n') + 1);
    const std::string samples = Lines(Job(0, 40));
    struct Case {
        const char* what;
        std::string before;
        std::string lead;   // what goes before the lines
    };
    const Case cases[] = {
        {"CR alone as line end", WithLineEnds(header + samples, "\r"), ""},
        {"a note without LF", header + samples + "# note: probe moved to channel 2", "\n"},
        {"the header cut short", header.substr(0, 30), "\n" + header},
        {"empty", "", header},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct Room {
            size_t bytes;
            std::string after;
            int written;
        };
        const Room rooms[] = {
            {0, c.before, 0},
            {c.lead.size() + 3, c.before, 0},
            {c.lead.size() + firstLine.size() + 4, c.before + c.lead + firstLine, 1},
        };
        for (const Room& room : rooms) {
            SCOPED_TRACE(room.bytes);
            WriteFile(file, c.before);
            const std::string report = LimitedWrite(batch, c.before.size() + room.bytes);
            EXPECT_EQ(report.substr(0, report.find('\n') + 1),
                      plat::Format("created=%d written=%d lost=%d\n",
                                   {int(room.written > 0 && c.lead.size() > 1), room.written, 5 - room.written}));
            ExpectKeptThenAdded(ReadFile(file), c.before, room.after.substr(c.before.size()));
        }
    }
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
