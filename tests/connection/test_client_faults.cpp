// A misbehaving unit against the real client thread: one that streams bytes
// without a line end, and one that stops reading its socket. Whatever it
// does, the thread's memory stays flat, its waits stay bounded, and the unit
// gets its shut-down lines or the log says why not.
#include "test_client_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/tcp_socket.h"

using namespace client_test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAsan = true;
#else
constexpr bool kUnderAsan = false;
#endif
#else
constexpr bool kUnderAsan = false;
#endif

const std::string kOutputOff = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";
const std::string kWatchdogStop = "SYST:COM:WAT STOP";

// A "Name:  1234 kB" figure of /proc/self/status, in KiB; -1 when missing.
long StatusKiB(const std::string& name)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream in(line.substr(name.size() + 1));
            long kib = -1;
            in >> kib;
            return kib;
        }
    }
    return -1;
}

// Starts the peak resident size afresh from the present one.
bool ResetPeakResidentSize()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return f.good();
}

// The largest figure of a "min default max" socket-buffer setting.
long LargestOf(const char* path, long fallback)
{
    std::ifstream f(path);
    long a = 0, b = 0, c = 0;
    return (f >> a >> b >> c) ? c : fallback;
}
long DefaultOf(const char* path, long fallback)
{
    std::ifstream f(path);
    long a = 0, b = 0;
    return (f >> a >> b) ? b : fallback;
}

// More than the client's send buffer can ever take (it grows up to the
// system's largest) plus what the unit's receive buffer holds while nobody
// reads it (it does not grow then): a line this long cannot leave while the
// unit does not read.
size_t LineThatCannotLeave()
{
    const long send = LargestOf("/proc/sys/net/ipv4/tcp_wmem", 4L << 20);
    const long recv = DefaultOf("/proc/sys/net/ipv4/tcp_rmem", 128L << 10);
    return static_cast<size_t>(std::clamp(send + 2 * recv + (1L << 20), 8L << 20, 64L << 20));
}

int IndexOf(const std::vector<std::string>& lines, const std::string& line)
{
    const auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

} // namespace

using ClientFaults = ClientTest;

TEST_F(ClientFaults, AUnitStreamingWithoutLineEndsIsDroppedAndReportedByLength)
{
    auto& sim = StartSim();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    const bool peak = ResetPeakResidentSize();
    const std::string figure = peak ? "VmHWM" : "VmRSS";
    const long before = StatusKiB(figure);

    // Far more than any reply may hold, and no line end in it.
    const size_t streamed = 32u << 20;
    sim.SetStream("meas:volt?", streamed);
    ASSERT_TRUE(WaitUntil([&] { return LogCountPrefix("Recv error: 90\t") > 0; }, 10000));
    // The read counts as a failed one: the thread asks to disconnect, and
    // its shut-down still reaches the unit.
    ASSERT_TRUE(ThreadEnded(10000));
    const long after = StatusKiB(figure);

    const std::string prefix = "Recv error: 90\t" + plat::TcpSocket::ErrorText(90) + " (";
    int reports = 0;
    for (const std::string& l : log) {
        // The stream never reaches the log, only its length.
        EXPECT_LT(l.size(), 200u) << l.substr(0, 80);
        if (l.rfind("Recv error: 90\t", 0) != 0)
            continue;
        ++reports;
        ASSERT_EQ(l.rfind(prefix, 0), 0u) << l;
        const std::string rest = l.substr(prefix.size());
        EXPECT_EQ(rest.substr(rest.find(' ')), " bytes, discarded)") << l;
        EXPECT_GT(std::stoll(rest), static_cast<long long>(64 * 1024)) << l;
    }
    EXPECT_GE(reports, 1);
    EXPECT_GE(comm->Count(CW_DISCONNECT), 1);
    EXPECT_GE(Beeps(), 1);
    EXPECT_EQ(LogCountPrefix("0\tVoltage Error"), 0);
    EXPECT_TRUE(SimHasLine(sim, kOutputOff));
    EXPECT_TRUE(SimHasLine(sim, kWatchdogStop));
    EXPECT_EQ(front->Count(FW_CLIENTENDED), 1);

    ASSERT_GT(before, 0);
    // Under the address sanitizer every freed buffer sits in its quarantine,
    // so the figure says nothing there.
    if (!kUnderAsan) {
        EXPECT_LT(after - before, 8 * 1024) << figure << " grew from " << before << " to " << after << " KiB";
    }
}

// The unit takes no more bytes: a long line fills every buffer between us.
// The send gives up after its time-out and says so; the shut-down lines are
// still tried within the same bound, and the log says why they failed.
TEST_F(ClientFaults, AUnitThatStopsReadingCostsOneSendTimeOutAndTheLogSaysWhy)
{
    PollingPaused = true;
    auto& sim = StartSim();
    auto t = MakeClient(sim.TcpPort());
    t->SendTimeout = 300;
    t->Start();
    ASSERT_TRUE(WaitLoopRunning());
    sim.SetStopReading(true);
    const size_t loggedBefore = log.size();

    CommandMailbox.Put(CmdSend, std::string(LineThatCannotLeave(), 'x'));
    const std::string timedOut = "Send error: 110\t" + plat::TcpSocket::ErrorText(110);
    ASSERT_TRUE(WaitUntil([&] { return LogHas(timedOut); }, 10000));
    // The disconnect it asked for ends the thread, within the bound.
    ASSERT_TRUE(ThreadEnded(10000));
    EXPECT_GE(comm->Count(CW_DISCONNECT), 1);
    EXPECT_EQ(front->Count(FW_CLIENTENDED), 1);

    // In order: the failed line, the shut-down, and why its lines did not
    // reach the unit (they could not leave, or the unit never took them).
    const std::vector<std::string> tail = LinesFrom(log, loggedBefore);
    const int first = IndexOf(tail, timedOut);
    const int ending = IndexOf(tail, "Ending...");
    ASSERT_GE(first, 0);
    ASSERT_GT(ending, first);
    const auto after = std::vector<std::string>(tail.begin() + ending, tail.end());
    EXPECT_GE(std::count_if(after.begin(), after.end(),
                            [&](const std::string& l) { return l.rfind(timedOut, 0) == 0; }),
              1)
        << ::testing::PrintToString(after);
    // The unit never read them.
    EXPECT_EQ(IndexOf(sim.Lines(), kOutputOff), -1);
}

// The unit reads again after a send has given up in the middle of a line:
// what follows reaches it as lines of their own, not glued to the head of
// the broken one.
TEST_F(ClientFaults, AfterASendThatGaveUpTheNextLinesArriveWhole)
{
    PollingPaused = true;
    terminateOnDisconnect = false;
    auto& sim = StartSim();
    // The answer below comes only once the unit has worked through the
    // megabytes before it.
    auto t = MakeClient(sim.TcpPort(), 10000);
    t->SendTimeout = 300;
    t->Start();
    ASSERT_TRUE(WaitLoopRunning());
    sim.SetStopReading(true);
    sim.ClearLines();

    CommandMailbox.Put(CmdSend, std::string(LineThatCannotLeave(), 'x'));
    const std::string timedOut = "Send error: 110\t" + plat::TcpSocket::ErrorText(110);
    ASSERT_TRUE(WaitUntil([&] { return LogHas(timedOut); }, 10000));
    sim.SetStopReading(false);

    // The next line has to wait until the unit has made room, however slow
    // the machine: the short bound was for the line above only. The thread
    // reads the bound only while it sends, after taking the request below
    // from the mailbox, so the new value reaches it whole.
    t->SendTimeout = 10000;
    CommandMailbox.Put(CmdSendRead, "*IDN?");
    ASSERT_TRUE(WaitUntil([&] { return LogHas("0\tNORDA,KV-Tes 60-10,SN12345,1.20"); }, 25000))
        << ::testing::PrintToString(log);
    StopClient();
    EXPECT_EQ(LogCountPrefix(timedOut), 1);

    const std::vector<std::string> lines = sim.Lines();
    const int idn = IndexOf(lines, "*IDN?");
    const int off = IndexOf(lines, kOutputOff);
    const int stop = IndexOf(lines, kWatchdogStop);
    ASSERT_GE(idn, 1);
    // Just before it: what the unit got of the broken line, ended by us.
    EXPECT_EQ(lines[static_cast<size_t>(idn) - 1].find_first_not_of('x'), std::string::npos);
    EXPECT_GT(off, idn);
    EXPECT_GT(stop, off);
    EXPECT_FALSE(sim.State().outputOn);
    EXPECT_EQ(sim.State().remoteCv, "LOC");
}
