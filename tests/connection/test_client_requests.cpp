// The requests the windows hand to the client thread, as the power supply
// sees them: the exact lines it receives, the log lines and the events.
#include "test_client_fixture.h"

#include "connection/client_requests.h"
#include "platform/datetime.h"
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

using namespace client_test;

namespace {

using Lines = std::vector<std::string>;

// The exact line the client sends when it stops, before "SYST:COM:WAT STOP"; the shutdown tests
// compare what the unit received against it.
const char* const kShutDownLine = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";

// A unit that answers the identification and every query with something,
// and on "stream?" starts writing lines without pause: `streamLines` of them
// (then it closes the connection when `closeAfterStream`), or without end
// when `streamLines` is negative. Loopback only, one connection.
class StreamingUnit {
public:
    // A negative `streamLines` never matches the stop check in Run, so the unit streams until Stop
    // or the peer goes away.
    StreamingUnit(int streamLines, bool closeAfterStream)
        : streamLines_(streamLines), closeAfterStream_(closeAfterStream)
    {
    }
    // Stop joins the worker here; a std::thread that is still joinable when destroyed would call
    // std::terminate.
    ~StreamingUnit() { Stop(); }

    // Binds a loopback listener on port 0 so the kernel picks a free port, reads that port back
    // with getsockname, then starts the worker. On any failure it returns false with no thread
    // running; a descriptor already opened is closed later by Stop.
    bool Start()
    {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listenFd_ < 0)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof a;
        // A backlog of one: the unit serves only a single client connection.
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 1) != 0
            || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        // Run uses listenFd_ and port_, so the thread starts only after both are set.
        worker_ = std::thread([this] { Run(); });
        return true;
    }

    // Run checks stop_ every round (5 ms while waiting for a connection, 1 ms while reading), so
    // the join returns quickly. Calling Stop twice, explicitly and then from the destructor, is
    // harmless: the join happens only while joinable and the descriptor is reset to -1.
    void Stop()
    {
        stop_ = true;
        if (worker_.joinable())
            worker_.join();
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
    }

    int Port() const { return port_; }
    // Returns a copy taken under the mutex, because Answer appends from the worker thread while
    // tests read.
    Lines Received() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    bool Has(const std::string& line) const
    {
        const Lines l = Received();
        return std::find(l.begin(), l.end(), line) != l.end();
    }
    // The number of data lines the peer's socket has accepted so far.
    int Streamed() const { return streamed_.load(); }

private:
    // Waits for one connection, then reads in 1 ms rounds. It splits the input into lines at each
    // '\n' and hands every line to Answer. Once any line has asked for the stream, each round also
    // sends one numbered data line, whether or not input came.
    void Run()
    {
        int fd = -1;
        // At most 2000 polls of 5 ms, about ten seconds, for the client to connect; without a
        // connection the thread just returns.
        for (int i = 0; i < 2000 && !stop_ && fd < 0; ++i) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0)
                fd = ::accept(listenFd_, nullptr, nullptr);
        }
        if (fd < 0)
            return;
        std::string buf;
        bool streaming = false;
        // Bounded: at most a minute of 1 ms rounds, far beyond any test.
        for (int i = 0; i < 60000 && !stop_ && fd >= 0; ++i) {
            pollfd p{fd, POLLIN, 0};
            // The 1 ms timeout keeps the loop turning without input, so streaming goes on while
            // the client sends nothing.
            if (::poll(&p, 1, 1) > 0) {
                char chunk[4096];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                // A return of zero means the client closed; a negative one is an error. Either
                // ends the session.
                if (n <= 0)
                    break;
                buf.append(chunk, static_cast<size_t>(n));
                size_t nl;
                // A chunk may hold several lines or only part of one. A tail without its newline
                // stays in buf until the rest arrives.
                while ((nl = buf.find('\n')) != std::string::npos) {
                    const std::string line = buf.substr(0, nl);
                    buf.erase(0, nl + 1);
                    // Answer runs first, so every line is recorded and answered. Streaming, once
                    // on, is never turned off by a later line.
                    streaming = Answer(fd, line) || streaming;
                }
            }
            if (streaming) {
                // The next number is counted only when send accepted bytes. With MSG_DONTWAIT a
                // full socket buffer makes send fail, and the same number is tried again next
                // round. MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
                const int k = streamed_.load() + 1;
                const std::string out = "data " + std::to_string(k) + "\n";
                if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0)
                    streamed_ = k;
                // For example, with streamLines_ = 5 streaming stops right after "data 5". With
                // closeAfterStream_ the connection is closed in the middle of the client's read,
                // which is the case the peer-closing test drives.
                if (streamLines_ >= 0 && streamed_.load() >= streamLines_) {
                    streaming = false;
                    if (closeAfterStream_) {
                        ::close(fd);
                        fd = -1;
                    }
                }
            }
        }
        if (fd >= 0)
            ::close(fd);
    }

    // Records the line and answers its queries; true when it asks for the stream.
    bool Answer(int fd, const std::string& line)
    {
        {
            // The line is recorded before any reply is sent, so a test that has seen the answer
            // also finds the line in Received.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        }
        bool stream = false;
        std::string reply;
        size_t pos = 0;
        // The `<=` makes the segment after the last ';' count too. After it, pos = size + 1 ends
        // the loop; for "a?;b?" the segments are "a?" and "b?".
        while (pos <= line.size()) {
            size_t end = line.find(';', pos);
            if (end == std::string::npos)
                end = line.size();
            std::string cmd = line.substr(pos, end - pos);
            // Lower-cased so that "*IDN?" and "*idn?" answer alike.
            for (char& c : cmd)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            pos = end + 1;
            // Only segments ending in '?' are queries. Plain commands such as "output 0", and the
            // empty segments that ";;" leaves, get no reply text.
            if (cmd.empty() || cmd.back() != '?')
                continue;
            // "stream?" adds nothing to the reply; it only turns streaming on for the caller.
            if (cmd == "stream?") {
                stream = true;
                continue;
            }
            // All answers to one line go back as one line, joined with ';' in the order the
            // queries were asked.
            if (!reply.empty())
                reply += ';';
            // The identification and error queries have fixed answers; every other query answers
            // "0".
            reply += cmd == "*idn?" ? "NORDA,STREAM-1,S1,1.0" : cmd == "syst:err?" ? "0,\"No error\"" : "0";
        }
        // A line without queries sends nothing back, so a client reading after it runs into its
        // receive time-out.
        if (!reply.empty()) {
            reply += '\n';
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        return stream;
    }

    const int streamLines_;
    const bool closeAfterStream_;
    int listenFd_ = -1;
    int port_ = 0;
    // Atomic because Stop writes it on the test thread while Run reads it on the worker.
    std::atomic<bool> stop_{false};
    // Atomic because Streamed reads it from the test thread while Run advances it.
    std::atomic<int> streamed_{0};
    std::thread worker_;
    // Mutable so that the const Received can lock it.
    mutable std::mutex mutex_;
    Lines lines_;
};

// Used as the now source in the clock test, so the set line the client builds is known in advance.
plat::TDateTime FixedNow()
{
    return plat::EncodeDateTime({2026, 3, 7, 9, 5, 0, 0});
}

} // namespace

// Action 1 stops the program, then sets both regulations to remote. Action 3 switches them to
// sequence control before the run. Any value outside 1 to 4 yields no lines.
TEST(ClientRequestHelpers, SequencerLinesByAskedAction)
{
    const struct {
        int action;
        Lines lines;
    } cases[] = {
        {1, {"prog:sel:sta stop", "syst:rem:cv:status rem;syst:rem:cc:status rem"}},
        {2, {"prog:sel:sta pause"}},
        {3, {"syst:rem:cv:status seq;syst:rem:cc:status seq", "prog:sel:sta run"}},
        {4, {"prog:sel:sta continue"}},
        {0, {}},
        {5, {}},
        {-1, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clnt::SequencerLines(c.action), c.lines) << c.action;
}

// Every field is printed without zero padding, and milliseconds are dropped: the 999 in the second
// case leaves no trace.
TEST(ClientRequestHelpers, ClockLineHasNoLeadingZeros)
{
    const struct {
        plat::DateTimeParts t;
        const char* line;
    } cases[] = {
        {{2026, 3, 7, 9, 5, 0, 0}, "syst:date 2026,3,7;syst:time 9,5,0"},
        {{2026, 12, 31, 23, 59, 58, 999}, "syst:date 2026,12,31;syst:time 23,59,58"},
        {{2030, 1, 1, 0, 0, 0, 0}, "syst:date 2030,1,1;syst:time 0,0,0"},
        {{2027, 10, 10, 10, 10, 10, 0}, "syst:date 2027,10,10;syst:time 10,10,10"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(clnt::ClockSetLine(plat::EncodeDateTime(c.t)), c.line);
}

class ClientRequests : public ClientTest {
protected:
    // A connected client that only executes requests (automatic measuring off).
    psusim::Simulator& StartQuiet(psusim::Config cfg = {}, int recvTimeout = 100)
    {
        // Set before the client starts, so no measurement poll lines mix into what the unit
        // receives.
        PollingPaused = true;
        auto& sim = StartSim(std::move(cfg));
        StartClient(sim.TcpPort(), recvTimeout);
        EXPECT_TRUE(WaitLoopRunning());
        // The pause and the clear throw away whatever the connection start-up sent, so each test
        // sees only the lines its own requests cause.
        plat::Delay(30);
        sim.ClearLines();
        return sim;
    }
    // What the unit received once `count` lines are there and a pause passed.
    static Lines Settled(const psusim::Simulator& sim, size_t count)
    {
        // The extra 150 ms lets any surplus lines arrive, so a request that sent too much fails
        // the comparison instead of passing early.
        SimHasLines(sim, count);
        plat::Delay(150);
        return sim.Lines();
    }
    // Log lines from `first` on, once `count` of them are there and a pause passed.
    Lines LogSettled(size_t first, size_t count)
    {
        // The wait's result is ignored; a shortfall still shows up in the comparison made by the
        // caller.
        WaitUntil([&] { return log.size() >= first + count; });
        plat::Delay(150);
        return LinesFrom(log, first);
    }
};

// Each reply is logged once with a "0\t" prefix. A line that asks nothing waits out the receive
// time-out and logs one empty reply prefixed 110.
TEST_F(ClientRequests, SendReadShowsEveryReplyOnce)
{
    const struct {
        const char* text;
        Lines logged;
    } cases[] = {
        {"*PUD?", {"0\tBench 1"}},
        {"*PUD?;*IDN?", {"0\tBench 1;NORDA,KV-Tes 60-10,SN12345,1.20"}},
        // Nothing comes: one empty reply after the receive time-out.
        {"output 0", {"110\t"}},
    };
    auto& sim = StartQuiet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim.ClearLines();
        const size_t first = log.size();
        CommandMailbox.Put(CmdSendRead, c.text);
        EXPECT_EQ(Settled(sim, 1), Lines{c.text});
        EXPECT_EQ(LogSettled(first, c.logged.size()), c.logged);
    }
}

// A plain send leaves the answer in the socket; a read-all takes it.
TEST_F(ClientRequests, ReadAllTakesWhatASendLeft)
{
    auto& sim = StartQuiet();
    const size_t first = log.size();
    CommandMailbox.Put(CmdSend, "*PUD?;*IDN?");
    // The wait for the line on the wire comes first, so the empty log that follows really means
    // the plain send read nothing.
    ASSERT_TRUE(SimHasLine(sim, "*PUD?;*IDN?"));
    plat::Delay(50);
    EXPECT_EQ(LinesFrom(log, first), Lines{});
    CommandMailbox.Put(CmdReadAll, "");
    // The read-all logs the reply the send left in the socket, then "read end", and writes nothing
    // new to the unit.
    EXPECT_EQ(LogSettled(first, 2), (Lines{"0\tBench 1;NORDA,KV-Tes 60-10,SN12345,1.20", "read end"}));
    EXPECT_EQ(sim.Lines(), Lines{"*PUD?;*IDN?"});
}

TEST_F(ClientRequests, ReadAllWithNothingWaitingThenShutsDown)
{
    auto& sim = StartQuiet();
    const size_t first = log.size();
    CommandMailbox.Put(CmdReadAll, "");
    // With nothing waiting, the read-all logs one empty reply after the time-out, then "read end".
    EXPECT_EQ(LogSettled(first, 2), (Lines{"110\t", "read end"}));
    EXPECT_EQ(sim.Lines(), Lines{});

    // A regular stop sends the shutdown line and then the watchdog stop, posts FW_CLIENTENDED, and
    // posts no CW_DISCONNECT.
    StopClient();
    EXPECT_TRUE(ThreadEnded());
    EXPECT_EQ(sim.Lines(), (Lines{kShutDownLine, "SYST:COM:WAT STOP"}));
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }));
    EXPECT_EQ(comm->Count(CW_DISCONNECT), 0);
}

TEST_F(ClientRequests, OutputBurstEndsWithTheOutputOff)
{
    auto& sim = StartQuiet();
    CommandMailbox.Put(CmdSend, "output 1");
    // The unit switches before it records the line: wait for the record, or
    // it could land after the clear and count as the burst's.
    ASSERT_TRUE(WaitUntil([&] {
        const Lines sent = sim.Lines();
        return std::find(sent.begin(), sent.end(), "output 1") != sent.end();
    }));
    // The output starts on, so the burst ending with it off is something the burst itself did.
    ASSERT_TRUE(sim.State().outputOn);
    sim.ClearLines();
    CommandMailbox.Put(CmdOutputBurst, "");
    // 52 lines alternating from "outp 1". Index 51 is odd, so the last one is "outp 0".
    const Lines lines = Settled(sim, 52);
    ASSERT_EQ(lines.size(), 52u);
    for (size_t n = 0; n < lines.size(); ++n)
        EXPECT_EQ(lines[n], n % 2 == 0 ? "outp 1" : "outp 0") << n;
    EXPECT_FALSE(sim.State().outputOn);
}

// One left-to-right pass turns each non-overlapping ";;" into ";": ";;;" and ";;;;" both leave
// ";;". A single trailing ';' is kept, and the error query follows as a separate line.
TEST_F(ClientRequests, ErrorQueryLineFoldsDoubleSeparatorsOnce)
{
    const struct {
        const char* text;
        const char* sent;
    } cases[] = {
        {"sour:volt 1.000;;sour:curr 0.100", "sour:volt 1.000;sour:curr 0.100"},
        {"sour:volt 1.000;;;output 0", "sour:volt 1.000;;output 0"},
        {"sour:volt 1.000;;;;output 0", "sour:volt 1.000;;output 0"},
        {"output 0;", "output 0;"},
    };
    auto& sim = StartQuiet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        sim.ClearLines();
        CommandMailbox.Put(CmdSendErrQuery, c.text);
        EXPECT_EQ(Settled(sim, 2), (Lines{c.sent, "syst:err?"}));
    }
    // A resend folds the text left in the mailbox the same way.
    sim.ClearLines();
    // Resends the text still in the mailbox, here the last case's "output 0;".
    CommandMailbox.PutKeepText(CmdSendErrQuery);
    EXPECT_EQ(Settled(sim, 2), (Lines{"output 0;", "syst:err?"}));
}

TEST_F(ClientRequests, SequencerActionsAndTheStateReadBack)
{
    psusim::Config cfg;
    cfg.sequences = {{"S1", {{5, 1, 60000, false}, {6, 1, 60000, false}}}};
    cfg.selectedSequence = "S1";
    const struct {
        const char* name;
        int action;
        Lines wire;
        Lines logged;
        int state;
        const char* remote;   // the unit's voltage regulation afterwards
    } cases[] = {
        {"pause while stopped",
         2,
         {"prog:sel:sta pause", "syst:err?", "prog:sel:sta?"},
         {"PSU ERROR: -221,\"Settings conflict\"", "SEQ State> STOP 0"},
         1,
         "REM"},
        {"run",
         3,
         {"syst:rem:cv:status seq;syst:rem:cc:status seq", "prog:sel:sta run", "syst:err?", "prog:sel:sta?"},
         {"SEQ State> RUN 1"},
         3,
         "SEQ"},
        {"pause", 2, {"prog:sel:sta pause", "syst:err?", "prog:sel:sta?"}, {"SEQ State> PAUSE 1"}, 2, "SEQ"},
        {"continue", 4, {"prog:sel:sta continue", "syst:err?", "prog:sel:sta?"}, {"SEQ State> RUN 1"}, 3, "SEQ"},
        {"stop",
         1,
         {"prog:sel:sta stop", "syst:rem:cv:status rem;syst:rem:cc:status rem", "syst:err?", "prog:sel:sta?"},
         {"SEQ State> STOP 0"},
         1,
         "REM"},
        {"no action: only the state is read", 0, {"syst:err?", "prog:sel:sta?"}, {"SEQ State> STOP 0"}, 1, "REM"},
    };
    // The cases run in order on one unit, and each starts from the state the previous one left.
    // The first, a pause while stopped, draws a settings-conflict error and the state stays stop.
    auto& sim = StartQuiet(cfg);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearLines();
        const size_t first = log.size();
        const int states = front->Count(FW_SEQSTATE);
        const int steps = front->Count(FW_SEQSTEP);
        // DeviceSeqState carries the asked action into the thread; afterwards it holds the state
        // read back (1 stop, 2 pause, 3 run in these cases).
        DeviceSeqState = c.action;
        CommandMailbox.Put(CmdSequence, "");
        // The state event is awaited first; then the wire and the log are each given time to
        // settle.
        ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_SEQSTATE) == states + 1; }));
        EXPECT_EQ(Settled(sim, c.wire.size()), c.wire);
        EXPECT_EQ(LogSettled(first, c.logged.size()), c.logged);
        EXPECT_EQ(front->Args(FW_SEQSTATE).back(), c.state);
        ASSERT_EQ(front->Count(FW_SEQSTEP), steps + 1);
        EXPECT_EQ(front->Args(FW_SEQSTEP).back(), SeqStep.load());
        EXPECT_EQ(DeviceSeqState.load(), c.state);
        EXPECT_EQ(SequenceState.load(), c.state);
        EXPECT_EQ(sim.State().sequenceState, c.state);
        EXPECT_EQ(sim.State().remoteCv, c.remote);
        EXPECT_EQ(sim.State().remoteCc, c.remote);
    }
}

// The answer is a state word with an optional step after a comma. The cases share the step: the
// second keeps the 12 that the first left, and gets no step event because it has no comma. An
// unknown word keeps the asked action. A step that is no number reads 0, and -1 is logged as the
// unsigned 32-bit 4294967295.
TEST_F(ClientRequests, SequencerAnswersWithoutStepOrKnownWord)
{
    const struct {
        const char* name;
        int action;
        const char* answer;
        const char* line;
        int state;       // DeviceSeqState and the FW_SEQSTATE argument
        int step;        // SeqStep afterwards
        bool stepPosted;
    } cases[] = {
        {"state and step", 3, "RUN,12", "SEQ State> RUN 12", 3, 12, true},
        {"no comma keeps the step", 4, "STOP", "SEQ State> STOP 12", 1, 12, false},
        {"unknown word keeps the asked action", 4, "BUSY", "SEQ State> BUSY 12", 4, 12, false},
        {"unknown word with a step", 2, "HOLD,3", "SEQ State> HOLD 3", 2, 3, true},
        {"step that is no number", 3, "RUN,x", "SEQ State> RUN 0", 3, 0, true},
        {"negative step shown unsigned", 3, "RUN,-1", "SEQ State> RUN 4294967295", 3, -1, true},
    };
    auto& sim = StartQuiet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overrides only the answer to the state query; the wire lines are not checked here.
        psusim::Faults f;
        f.overrides = {{"prog:sel:sta?", c.answer}};
        sim.SetFaults(f);
        const size_t first = log.size();
        const int states = front->Count(FW_SEQSTATE);
        const int steps = front->Count(FW_SEQSTEP);
        DeviceSeqState = c.action;
        CommandMailbox.Put(CmdSequence, "");
        ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_SEQSTATE) == states + 1; }));
        // Gives the log line time to land after the state event.
        plat::Delay(20);
        // Searches only the log lines written since this case began.
        EXPECT_TRUE(std::find(log.begin() + static_cast<long>(first), log.end(), c.line) != log.end());
        EXPECT_EQ(front->Args(FW_SEQSTATE).back(), c.state);
        EXPECT_EQ(DeviceSeqState.load(), c.state);
        EXPECT_EQ(SequenceState.load(), c.state);
        EXPECT_EQ(SeqStep.load(), c.step);
        EXPECT_EQ(front->Count(FW_SEQSTEP), steps + (c.stepPosted ? 1 : 0));
        if (c.stepPosted) {
            EXPECT_EQ(front->Args(FW_SEQSTEP).back(), c.step);
        }
    }
}

TEST_F(ClientRequests, ClockIsSetWithoutLeadingZerosAndReadBack)
{
    psusim::Config cfg;
    psusim::ApplyModelPreset(cfg, "cp");
    auto& sim = StartQuiet(cfg);
    // The communication window answers the set with a read-back request.
    auto logged = comm->onEvent;
    comm->onEvent = [&](int code, intptr_t arg) {
        logged(code, arg);
        if (code == CW_READCLOCK)
            CommandMailbox.PutKeepText(CmdReadClock);
    };
    const size_t first = log.size();
    // The fixed now source is reset before the ASSERT, so a failure that returns early cannot
    // leave it in place for later tests.
    plat::SetNowSourceForTest(&FixedNow);
    CommandMailbox.Put(CmdSetClock, "");
    const bool arrived = SimHasLines(sim, 3);
    plat::SetNowSourceForTest(nullptr);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(Settled(sim, 3), (Lines{"syst:date 2026,3,7;syst:time 9,5,0", "syst:dat?", "syst:tim?"}));
    EXPECT_EQ(comm->Args(CW_READCLOCK), std::vector<intptr_t>{1});
    // One line, from the read-back; the unit's clock runs on meanwhile.
    const Lines after = LogSettled(first, 1);
    ASSERT_EQ(after.size(), 1u);
    // rfind from position 0 is a prefix test; the seconds are not checked because the unit's clock
    // runs on.
    EXPECT_EQ(after[0].rfind("PSU Date: 2026,3,7 Time: 9,5,", 0), 0u) << after[0];
    comm->onEvent = logged;
}

TEST_F(ClientRequests, SmallRequestsChangeNoLineOnTheWire)
{
    auto& sim = StartQuiet();
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        // Non-zero counters make the final CmdClearEnergy visible; they are written under
        // ClientLock, like the thread's own writes.
        ThEnergySourceWh = 5;
        ThEnergySinkWh = -2;
        ThChargeSourceAh = 1;
        ThChargeSinkAh = -1;
    }
    // Besides the small requests, the codes 11 and -5 are included; none of them may put a line on
    // the wire, and the clear comes last.
    for (int32_t code : std::initializer_list<int32_t>{CmdLogOn, CmdLogOff, CmdPulseOn, CmdPulseOff, CmdIdle, 11, -5, CmdClearEnergy}) {
        CommandMailbox.Put(code, "");
        plat::Delay(30);
    }
    WaitUntil([] { return CommandMailbox.Empty(); });
    plat::Delay(50);
    EXPECT_EQ(sim.Lines(), Lines{});
    std::lock_guard<std::mutex> lock(ClientLock);
    EXPECT_EQ(ThEnergySourceWh, 0);
    EXPECT_EQ(ThEnergySinkWh, 0);
    EXPECT_EQ(ThChargeSourceAh, 0);
    EXPECT_EQ(ThChargeSinkAh, 0);
}

// Units that never fall silent, or go away in the middle of a read.
class ClientRequestReadAll : public ClientTest {
protected:
    // Returns false when the unit cannot start. Otherwise it waits up to 5000 ms for both the
    // connection and the logged address.
    bool StartQuietOn(StreamingUnit& unit)
    {
        PollingPaused = true;
        if (!unit.Start())
            return false;
        StartClient(unit.Port(), 100);
        return WaitUntil([&] { return Connected.load() && LogCountPrefix("PSU address: ") > 0; }, 5000);
    }
    // Counts the streamed lines the client logged as replies.
    int DataLines() const { return LogCountPrefix("0\tdata "); }
};

TEST_F(ClientRequestReadAll, PeerClosingInTheMiddleEndsTheReadAndTheThread)
{
    StreamingUnit unit(5, true);
    ASSERT_TRUE(StartQuietOn(unit));
    CommandMailbox.Put(CmdSendRead, "stream?");
    // The thread ends on its own once the peer closes during the read; no stop is requested.
    ASSERT_TRUE(ThreadEnded(5000));
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }));
    EXPECT_GE(DataLines(), 1);
    EXPECT_TRUE(LogHas("Recv error: 104\t" + plat::TcpSocket::ErrorText(104)));
    EXPECT_TRUE(LogHas("104\t"));
    EXPECT_TRUE(LogHas("Ending..."));
    // The read stopped at the first failure instead of reporting it forever.
    EXPECT_LE(LogCountPrefix("Recv error: "), 2);
    ASSERT_GE(comm->Count(CW_DISCONNECT), 1);
    // Each disconnect event carries the fixture's current generation.
    for (intptr_t g : comm->Args(CW_DISCONNECT))
        EXPECT_EQ(g, generation);
    EXPECT_FALSE(Connected.load());
}

TEST_F(ClientRequestReadAll, EndlessStreamEndsTheReadAndLetsTheNextRequestThrough)
{
    StreamingUnit unit(-1, false);
    ASSERT_TRUE(StartQuietOn(unit));
    CommandMailbox.Put(CmdSendRead, "stream?");
    ASSERT_TRUE(WaitUntil([&] { return DataLines() > 0; }));
    CommandMailbox.Put(CmdSend, "marker");
    ASSERT_TRUE(WaitUntil([&] { return unit.Has("marker"); }, 8000));
    // The read gave up after at most kReadRoundsMax rounds, which is why the marker got through at
    // all.
    EXPECT_LE(DataLines(), clnt::kReadRoundsMax);

    StopClient();
    EXPECT_TRUE(ThreadEnded());
    EXPECT_TRUE(WaitUntil([&] { return unit.Has(kShutDownLine) && unit.Has("SYST:COM:WAT STOP"); }));
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }));
}

TEST_F(ClientRequestReadAll, TerminateEndsAnEndlessReadAndStillSwitchesTheOutputOff)
{
    StreamingUnit unit(-1, false);
    ASSERT_TRUE(StartQuietOn(unit));
    // Two requests, so the endless read is the read-all's rather than a send-read's.
    CommandMailbox.Put(CmdSend, "stream?");
    CommandMailbox.Put(CmdReadAll, "");
    ASSERT_TRUE(WaitUntil([&] { return DataLines() > 0; }));
    const int before = DataLines();
    // `thread` is a weak reference; the Terminate call is skipped if the thread is already gone.
    if (auto t = thread.lock())
        t->Terminate();
    ASSERT_TRUE(ThreadEnded(5000));
    // A round or two in flight, not the whole allowance.
    EXPECT_LE(DataLines() - before, 5);
    EXPECT_TRUE(WaitUntil([&] { return unit.Has(kShutDownLine) && unit.Has("SYST:COM:WAT STOP"); }));
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }));
}
