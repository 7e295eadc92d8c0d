// Sending, receiving and the error queue against the simulated power supply,
// with the faults the simulator can inject; and the mailbox as the wire sees it.
#include "test_client_fixture.h"

#include "platform/tcp_socket.h"

using namespace client_test;

namespace {

using Lines = std::vector<std::string>;

const std::string kSet1 = "SYST:COM:WAT SET,5000;sour:volt 1.000;sour:curr 0.100;output 0";
const std::string kSet2 = "SYST:COM:WAT SET,5000;sour:volt 2.000;sour:curr 0.100;output 0";
const std::string kRelays = "SYST:INT:ICO:REL 3,1,1;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,1;SYST:INT:ICO:REL 3,4,0;";

} // namespace

class ClientTransport : public ClientTest {
protected:
    // A connected client that only executes requests (automatic measuring off).
    psusim::Simulator& StartQuiet(psusim::Config cfg = {}, int recvTimeout = 200)
    {
        PollingPaused = true;
        auto& sim = StartSim(std::move(cfg));
        StartClient(sim.TcpPort(), recvTimeout);
        EXPECT_TRUE(WaitLoopRunning());
        sim.ClearLines();
        return sim;
    }
    // The lines the simulator receives once `count` have arrived, and nothing more after a pause.
    static Lines Settled(const psusim::Simulator& sim, size_t count)
    {
        SimHasLines(sim, count);
        plat::Delay(150);
        return sim.Lines();
    }
};

TEST_F(ClientTransport, ReplySplitInTwoSegmentsIsOneReply)
{
    // The identity arrives in two pieces 100 ms apart: the rest must not be
    // taken as the answer to the next question.
    psusim::Config cfg;
    cfg.faults.splitReplies = true;
    cfg.faults.splitQuery = "*IDN?";
    cfg.faults.splitPauseMs = 100;
    cfg.faults.splitAt = 10;
    auto& sim = StartSim(cfg);
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    EXPECT_TRUE(LogHas("IDN: NORDA,KV-Tes 60-10,SN12345,1.20"));
    EXPECT_TRUE(LogHas("PUD: Bench 1"));
    EXPECT_EQ(LockedCopy(IdnText), "NORDA,KV-Tes 60-10,SN12345,1.20");

    // The same for the poll answer, cut right after its first field.
    sim.SetReplyOverride("meas:volt?", "12.500");
    sim.SetReplyOverride("meas:curr?", "0.250");
    sim.SetSplitReply(true, 100, 5, "meas:volt?");
    const int before = front->Count(FW_MEASUREMENT);
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) >= before + 3; }));
    sim.SetSplitReply(false);
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        EXPECT_EQ(MeasVolt, 12.5);
        EXPECT_EQ(MeasCurr, 0.25);
        EXPECT_EQ(StatusRegB, 0);
    }
    EXPECT_EQ(LogCountPrefix("0\tVoltage Error"), 0);
    EXPECT_EQ(LogCountPrefix("0\tCurrent Error"), 0);
}

// A poll that is never answered is silent. Its answer stays owed: the next
// poll goes out only once that answer counts as lost (ten time-outs after
// the poll was sent), so a unit that has fallen behind never gets a second
// question on top of the first.
TEST_F(ClientTransport, NoReplyIsSilentAndTheNextPollWaitsUntilTheAnswerIsLost)
{
    auto& sim = StartSim();
    StartClient(sim.TcpPort(), 100);
    ASSERT_TRUE(WaitReady());
    sim.SetNoAnswer("meas:volt?");
    plat::Delay(150);   // let a poll in flight finish
    const int posts = front->Count(FW_MEASUREMENT);
    const size_t logged = log.size();
    sim.ClearLines();
    ASSERT_TRUE(WaitUntil([&] { return sim.Lines().size() >= 3; }, 10000));
    const std::vector<psusim::Record> records = sim.Records();
    for (size_t k = 0; k < records.size(); ++k) {
        EXPECT_EQ(records[k].data, kPollLine);
        if (k > 0) {
            EXPECT_GE(records[k].time - records[k - 1].time, std::chrono::milliseconds(1000 - 5)) << k;
        }
    }
    EXPECT_EQ(front->Count(FW_MEASUREMENT), posts);
    EXPECT_EQ(log.size(), logged);
    EXPECT_EQ(comm->Count(CW_DISCONNECT), 0);
    EXPECT_EQ(Beeps(), 0);
    sim.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) > posts; }));
}

// The unit closes the connection. Every failure asks for one disconnect;
// the shut-down that follows runs on the dead connection at once: what the
// kernel still counts of a reset connection is neither waited for (the send
// limit here would hold the end far beyond the wait below) nor reported as
// bytes the unit did not take.
TEST_F(ClientTransport, ClosedConnectionAsksForOneDisconnectPerFailure)
{
    auto& sim = StartSim();
    auto t = MakeClient(sim.TcpPort());
    t->SendTimeout = 60000;
    t->Start();
    ASSERT_TRUE(WaitReady());
    const size_t logged = log.size();
    sim.SetCloseOnCommand("meas:volt?");
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }, 10000));

    const Lines after = LinesFrom(log, logged);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], "Recv error: 104\t" + plat::TcpSocket::ErrorText(104));
    EXPECT_TRUE(LogHas("Ending..."));
    const int failures = LogCountPrefix("Send error: ") + LogCountPrefix("Recv error: ");
    EXPECT_EQ(comm->Count(CW_DISCONNECT), failures);
    EXPECT_EQ(Beeps(), failures);
    for (intptr_t g : comm->Args(CW_DISCONNECT))
        EXPECT_EQ(g, generation);
    EXPECT_FALSE(Connected.load());
    for (const auto& l : after)
        EXPECT_EQ(l.find("not taken by the unit"), std::string::npos) << l;
}

TEST_F(ClientTransport, ErrorQuery)
{
    const struct {
        const char* name;
        bool pushError;
        bool silent;
        const char* logLine;   // nullptr: nothing logged
        int code;
    } cases[] = {
        {"device error", true, false, "PSU ERROR: -222,\"Data out of range\"", -222},
        {"no error", false, false, nullptr, 0},
        {"no answer", false, true, nullptr, 0},
    };
    auto& sim = StartQuiet({}, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearFaults();
        sim.ClearLines();
        if (c.pushError)
            sim.PushError(-222, "Data out of range");
        if (c.silent)
            sim.SetNoAnswer("syst:err?");
        const size_t logged = log.size();
        const int posted = front->Count(FW_DEVICEERROR);
        // Empty commands between ";" are dropped before the line is sent.
        CommandMailbox.Put(CmdSendErrQuery, "sour:volt 1.000;;output 0");
        ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_DEVICEERROR) == posted + 1; }));
        EXPECT_EQ(sim.Lines(), (Lines{"sour:volt 1.000;output 0", "syst:err?"}));
        EXPECT_EQ(front->Args(FW_DEVICEERROR).back(), c.code);
        plat::Delay(20);
        if (c.logLine)
            EXPECT_EQ(LinesFrom(log, logged), Lines{c.logLine});
        else
            EXPECT_EQ(log.size(), logged);
    }
}

TEST_F(ClientTransport, RequestsReachTheWireOnceAndInOrder)
{
    const struct {
        const char* name;
        std::vector<std::pair<int, std::string>> puts;
        Lines wire;
    } cases[] = {
        {"same code: only the newer", {{CmdSendErrQuery, kSet1}, {CmdSendErrQuery, kSet2}}, {kSet2, "syst:err?"}},
        {"different codes: both, in order",
         {{CmdSend, "output 1"}, {CmdSendErrQuery, kSet1}},
         {"output 1", kSet1, "syst:err?"}},
        {"same code, other settings: both, in order",
         {{CmdSendErrQuery, kSet1}, {CmdSendErrQuery, kRelays}},
         {kSet1, "syst:err?", kRelays, "syst:err?"}},
        {"a poll waits behind a command",
         {{CmdSend, "output 0"}, {CmdPoll, ""}},
         {"output 0", kPollLine}},
    };
    auto& sim = StartQuiet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.ClearLines();
        // Written in one go on the GUI thread: the thread cannot take one
        // before the other is there.
        for (const auto& [code, text] : c.puts)
            CommandMailbox.Put(code, text);
        EXPECT_EQ(Settled(sim, c.wire.size()), c.wire);
    }

    // A resend takes the text left in the mailbox.
    sim.ClearLines();
    CommandMailbox.PutKeepText(CmdSendErrQuery);
    EXPECT_EQ(Settled(sim, 2), (Lines{"output 0", "syst:err?"}));
}

TEST_F(ClientTransport, RequestsBeforeTheUnitIsReadyAreDropped)
{
    PollingPaused = true;
    auto& sim = StartSim();
    CommandMailbox.Put(CmdSend, "output 1");
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitLoopRunning());
    plat::Delay(100);
    for (const auto& l : sim.Lines())
        EXPECT_NE(l, "output 1");
}
