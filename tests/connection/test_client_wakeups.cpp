// The client thread sleeps until it is needed: with nothing due it does not
// wake, and a request, Terminate or the end of the application wakes it. Its
// wake-ups are the voluntary context switches the kernel counts for it.
#include "test_client_fixture.h"

#include "common/thread_wakeups.h"

#include <unistd.h>

using namespace client_test;

namespace {

// The real client thread, telling the test its kernel thread id.
class TidClient : public TClntTcpTh {
public:
    std::atomic<pid_t> tid{0};

protected:
    void Execute() override
    {
        tid = gettid();
        TClntTcpTh::Execute();
    }
};

} // namespace

class ClientWakeups : public ClientTest {
protected:
    // Connects like StartClient and waits until the first loop pass is over.
    std::shared_ptr<TidClient> StartCounted(psusim::Simulator& sim)
    {
        auto t = plat::TThread::Create<TidClient>(true);
        t->FText = "127.0.0.1";
        t->PsuPort = sim.TcpPort();
        t->RecvTimeout = 200;
        thread = t;
        generation = t->Generation();
        t->Start();
        EXPECT_TRUE(WaitLoopRunning());
        EXPECT_NE(t->tid.load(), 0);
        return t;
    }

    // The thread's wake-ups while the GUI thread runs its event loop for ms.
    static long WakeupsOver(const TidClient& t, int ms)
    {
        const long before = ThreadWakeups(t.tid);
        plat::Delay(ms);
        const long after = ThreadWakeups(t.tid);
        EXPECT_GE(before, 0);
        return after - before;
    }
};

TEST_F(ClientWakeups, WithMeasuringOffAndNothingAskedTheThreadSleeps)
{
    PollingPaused = true;
    auto& sim = StartSim();
    auto t = StartCounted(sim);
    plat::Delay(200);   // the first pass hands its last status line over
    // Idling in naps, it would wake a hundred times and more in this span.
    EXPECT_LE(WakeupsOver(*t, 2000), 1);
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 0);
}

TEST_F(ClientWakeups, RequestsWakeASleepingThreadAndGoOutInOrder)
{
    PollingPaused = true;
    auto& sim = StartSim();
    auto t = StartCounted(sim);
    sim.ClearLines();
    CommandMailbox.Put(CmdSend, "*PUD first");
    ASSERT_TRUE(SimHasLine(sim, "*PUD first"));
    CommandMailbox.Put(CmdSendErrQuery, "sour:volt 1.000");
    CommandMailbox.Put(CmdSend, "*PUD third");
    ASSERT_TRUE(SimHasLine(sim, "*PUD third"));
    EXPECT_EQ(sim.Lines(), (std::vector<std::string>{"*PUD first", "sour:volt 1.000", "syst:err?", "*PUD third"}));

    // Done with them, it sleeps again.
    plat::Delay(200);
    EXPECT_LE(WakeupsOver(*t, 1000), 1);
    EXPECT_EQ(sim.Lines().size(), 4u);
}

TEST_F(ClientWakeups, ARequestGoesOutBeforeThePollItWaitsFor)
{
    UseFakeTicks(3000000);
    auto& sim = StartSim();
    StartCounted(sim);
    sim.ClearLines();
    // The clock stands still: no poll is due, only the request is.
    CommandMailbox.Put(CmdSend, "*PUD between");
    ASSERT_TRUE(SimHasLine(sim, "*PUD between"));
    ASSERT_TRUE(PollAfter(100));
    EXPECT_EQ(sim.Lines(), (std::vector<std::string>{"*PUD between", kPollLine}));
}

TEST_F(ClientWakeups, TerminateEndsASleepingThreadProperly)
{
    PollingPaused = true;
    auto& sim = StartSim();
    StartCounted(sim);
    sim.ClearLines();
    if (auto t = thread.lock())
        t->Terminate();
    ASSERT_TRUE(ThreadEnded());
    EXPECT_TRUE(SimHasLine(sim, "SYST:COM:WAT STOP", 1000));
    EXPECT_TRUE(LogHas("Ending..."));
}

TEST_F(ClientWakeups, ApplicationExitEndsASleepingThreadProperly)
{
    PollingPaused = true;
    auto& sim = StartSim();
    StartCounted(sim);
    sim.ClearLines();
    plat::ReleaseSynchronizeAtExit();
    const bool ended = ThreadEnded();
    plat::ResetSynchronizeForTest();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(SimHasLine(sim, "SYST:COM:WAT STOP", 1000));
    EXPECT_FALSE(sim.State().watchdogArmed);
}

// While a program runs its seconds are due, measured or not.
TEST_F(ClientWakeups, RunTimeCountsWhileTheThreadSleepsBetweenRequests)
{
    PollingPaused = true;
    ProgramRunning = true;
    auto& sim = StartSim();
    StartCounted(sim);
    CommandMailbox.Put(CmdPoll, "");   // the thread learns the program runs
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) == 1; }));
    ASSERT_TRUE(WaitUntil([] { return ThRunTimeSec.load() >= 2; }, 5000));
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 1);
    ProgramRunning = false;
}
