// The end of a connection, and two connections that overlap: the old thread
// finishing its shut-down while the new one runs.
#include "test_client_fixture.h"

#include "platform/thread.h"

using namespace client_test;

namespace {

using Lines = std::vector<std::string>;

psusim::Config Unit(const char* preset, const std::string& model, double maxVolt)
{
    psusim::Config cfg;
    psusim::ApplyModelPreset(cfg, preset);
    cfg.model = model;
    cfg.maxVolt = maxVolt;
    return cfg;
}

bool Ended(const std::weak_ptr<TClntTcpTh>& w, int timeoutMs = 5000)
{
    auto t = w.lock();
    return !t || t->WaitFor(timeoutMs);
}

} // namespace

class ClientLifecycle : public ClientTest {};

TEST_F(ClientLifecycle, ShutDownReturnsTheUnitToLocalControl)
{
    const struct {
        const char* preset;
        const char* line;
    } cases[] = {
        {"plain", "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?"},
        {"cp", "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:rem:cp:status loc;syst:err?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.preset);
        log.clear();
        front->events.clear();
        psusim::Config cfg;
        psusim::ApplyModelPreset(cfg, c.preset);
        auto& sim = StartSim(cfg);
        StartClient(sim.TcpPort());
        ASSERT_TRUE(WaitReady());
        CommandMailbox.Put(CmdSend, "sour:volt 5.000;sour:curr 1.000;output 1");
        ASSERT_TRUE(WaitUntil([&] { return sim.State().outputOn; }));
        ASSERT_TRUE(Connected.load());

        StopClient();   // what Disconnect does, then waiting for the end
        ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }));
        const Lines lines = sim.Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{c.line, "SYST:COM:WAT STOP"}));
        const psusim::DeviceState st = sim.State();
        EXPECT_FALSE(st.outputOn);
        EXPECT_EQ(st.remoteCv, "LOC");
        EXPECT_EQ(st.remoteCc, "LOC");
        EXPECT_EQ(st.remoteCp, "LOC");
        EXPECT_FALSE(st.watchdogArmed);
        EXPECT_TRUE(WaitUntil([&] { return sim.OpenConnections() == 0; }));
        EXPECT_FALSE(Connected.load());
        const size_t ending = std::find(log.begin(), log.end(), "Ending...") - log.begin();
        ASSERT_LT(ending + 1, log.size());
        EXPECT_EQ(log[ending + 1], "0\t0,\"No error\"");
        EXPECT_EQ(comm->Count(CW_DISCONNECT), 0);
    }
}

// After a quick disconnect and reconnect, the old thread's shut-down (and its
// late failures) must leave the new connection alone.
TEST_F(ClientLifecycle, OldShutDownLeavesTheNewConnectionAlone)
{
    auto& simA = StartSim(Unit("plain", "OLD-UNIT", 30));
    auto& simB = StartSim(Unit("plain", "NEW-UNIT", 60));
    StartClient(simA.TcpPort(), 1500);
    ASSERT_TRUE(WaitReady());
    const std::weak_ptr<TClntTcpTh> oldThread = thread;
    const int oldGeneration = generation;

    // The old unit will not answer the shut-down's error query: its thread
    // hangs in the receive while the new connection comes up.
    simA.SetNoAnswer("syst:err?");
    if (auto t = oldThread.lock())
        t->Terminate();
    StartClient(simB.TcpPort());
    ASSERT_NE(generation, oldGeneration);
    ASSERT_TRUE(WaitUntil([&] { return Connected.load() && LockedCopy(PsuModel) == "NEW-UNIT"; }));
    ASSERT_TRUE(SimHasLine(simA, "SYST:COM:WAT STOP", 2000));

    // Now the old connection breaks in the middle of its shut-down.
    simA.CloseConnections();
    ASSERT_TRUE(Ended(oldThread));
    plat::Delay(50);

    EXPECT_TRUE(Connected.load());
    EXPECT_EQ(LockedCopy(IdnText), "NORDA,NEW-UNIT,SN12345,1.20");
    EXPECT_EQ(VoltLimit.load(), 60.0);
    EXPECT_TRUE(LogHas("Recv error: 104\t" + plat::TcpSocket::ErrorText(104)));
    // Its disconnect request names the old connection, so the new one stays.
    ASSERT_EQ(comm->Count(CW_DISCONNECT), 1);
    EXPECT_EQ(comm->Args(CW_DISCONNECT)[0], oldGeneration);
    EXPECT_FALSE(thread.expired());
    EXPECT_EQ(front->Count(FW_CLIENTENDED), 0);
    const size_t polls = simB.Lines().size();
    ASSERT_TRUE(WaitUntil([&] { return simB.Lines().size() > polls + 2; }));
}

// A thread terminated while it still identifies its unit finishes that
// dialogue, but writes nothing of it over the newer connection.
TEST_F(ClientLifecycle, LateIdentificationLeavesTheNewConnectionAlone)
{
    psusim::Config a = Unit("plain", "OLD-UNIT", 30);
    a.faults.delayMs = 400;
    a.faults.delayQuery = "sour:volt:max?";
    auto& simA = StartSim(a);
    auto& simB = StartSim(Unit("plain", "NEW-UNIT", 60));
    StartClient(simA.TcpPort(), 1000);
    const std::weak_ptr<TClntTcpTh> oldThread = thread;
    ASSERT_TRUE(SimHasLine(simA, "sour:volt:max?", 3000));
    if (auto t = oldThread.lock())
        t->Terminate();
    StartClient(simB.TcpPort());
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(Ended(oldThread));
    // The old thread went through its whole dialogue and its shut-down ...
    EXPECT_TRUE(SimHasLine(simA, "SYST:COM:WAT STOP", 1000));
    plat::Delay(50);
    // ... but the shared state is the new unit's.
    EXPECT_TRUE(Connected.load());
    EXPECT_EQ(LockedCopy(PsuModel), "NEW-UNIT");
    EXPECT_EQ(VoltLimit.load(), 60.0);
    EXPECT_EQ(front->Count(FW_DEVICEREADY), 1);
    const size_t polls = simB.Lines().size();
    EXPECT_TRUE(WaitUntil([&] { return simB.Lines().size() > polls + 2; }));
}

TEST_F(ClientLifecycle, ThreadFreesItselfWhenItEnds)
{
    auto& sim = StartSim();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    if (auto t = thread.lock())
        t->Terminate();
    ASSERT_TRUE(WaitUntil([&] { return thread.expired(); }, 5000));
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }));
}

// At application exit the hand-over to the GUI thread is released: the
// thread must not spin, but end the connection properly.
TEST_F(ClientLifecycle, ApplicationExitEndsTheConnection)
{
    auto& sim = StartSim();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    plat::ReleaseSynchronizeAtExit();
    const bool ended = Ended(thread);
    plat::ResetSynchronizeForTest();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(SimHasLine(sim, "SYST:COM:WAT STOP", 1000));
    EXPECT_FALSE(sim.State().watchdogArmed);
}
