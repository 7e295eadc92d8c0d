// The worker thread class and the synchronous hand-over to the GUI thread.
#include "platform/thread.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Waits (bounded) for a condition that another thread makes true, keeping the
// GUI side served meanwhile.
bool Eventually(const std::function<bool()>& cond, int timeoutMs = 3000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        plat::CheckSynchronize();
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Probe {
    std::atomic<bool> gate{true};   // the body waits until this is true
    std::atomic<bool> ran{false};
    std::atomic<bool> destroyed{false};
    std::thread::id bodyThread;
    std::thread::id destroyThread;
    std::atomic<size_t> stackSize{0};
};

class ProbeThread : public plat::TThread {
public:
    explicit ProbeThread(Probe* p) : probe_(p) {}
    ~ProbeThread() override
    {
        probe_->destroyThread = std::this_thread::get_id();
        probe_->destroyed = true;
    }

protected:
    void Execute() override
    {
        for (int i = 0; i < 3000 && !probe_->gate; ++i)
            std::this_thread::sleep_for(1ms);
        probe_->bodyThread = std::this_thread::get_id();
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            size_t size = 0;
            pthread_attr_getstacksize(&attr, &size);
            probe_->stackSize = size;
            pthread_attr_destroy(&attr);
        }
        probe_->ran = true;
    }

private:
    Probe* probe_;
};

// Runs a given body; lets tests reach the protected members.
class FnThread : public plat::TThread {
public:
    explicit FnThread(std::function<void(FnThread&)> body) : body_(std::move(body)) {}
    using TThread::Sleep;
    using TThread::Synchronize;
    using TThread::WaitForWake;

protected:
    void Execute() override { body_(*this); }

private:
    std::function<void(FnThread&)> body_;
};

} // namespace

TEST(ThreadLifecycle, SuspendedThreadRunsOnlyAfterStart)
{
    Probe probe;
    auto t = plat::TThread::Create<ProbeThread>(true, &probe);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(probe.ran);
    EXPECT_FALSE(t->Started());
    EXPECT_FALSE(t->WaitFor(10));   // never started: nothing to wait for
    t->Start();
    t->Start();                     // the second start does nothing
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_TRUE(probe.ran);
    EXPECT_TRUE(t->Finished());
}

TEST(ThreadLifecycle, RunningThreadHasFourMebibyteStack)
{
    Probe probe;
    auto t = plat::TThread::Create<ProbeThread>(false, &probe);
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_GE(probe.stackSize.load(), plat::TThread::kDefaultStackSize);
    EXPECT_NE(probe.bodyThread, std::this_thread::get_id());
}

TEST(ThreadLifecycle, FreesItselfOnItsOwnThreadWhenCreatorKeepsWeakRef)
{
    Probe probe;
    probe.gate = false;
    std::weak_ptr<ProbeThread> weak;
    {
        auto t = plat::TThread::Create<ProbeThread>(true, &probe);
        weak = t;
        t->Start();
    }
    // The creator has let go; only the running body holds the object now.
    EXPECT_FALSE(probe.destroyed);
    probe.gate = true;
    ASSERT_TRUE(Eventually([&] { return probe.destroyed.load(); }));
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(probe.destroyThread, probe.bodyThread);
}

TEST(ThreadLifecycle, CreatorHoldingSharedRefKeepsObjectAfterEnd)
{
    Probe probe;
    auto t = plat::TThread::Create<ProbeThread>(false, &probe);
    ASSERT_TRUE(t->WaitFor(3000));
    // Once WaitFor has said so, the body holds no reference any more: the
    // object is the creator's alone and goes exactly when the creator lets go.
    EXPECT_EQ(t.use_count(), 1);
    EXPECT_FALSE(probe.destroyed);
    EXPECT_TRUE(t->Finished());
    t.reset();
    EXPECT_TRUE(probe.destroyed);
    EXPECT_EQ(probe.destroyThread, std::this_thread::get_id());
}

TEST(ThreadLifecycle, TerminateEndsALoopingBody)
{
    std::atomic<int> passes{0};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        while (!self.Terminated()) {
            ++passes;
            FnThread::Sleep(1);
        }
    });
    ASSERT_TRUE(Eventually([&] { return passes.load() > 2; }));
    EXPECT_FALSE(t->WaitFor(5));
    t->Terminate();
    EXPECT_TRUE(t->Terminated());
    EXPECT_TRUE(t->WaitFor(3000));
}

TEST(ThreadLifecycle, ExceptionEscapingBodyIsLoggedAndThreadEnds)
{
    testing::internal::CaptureStderr();
    auto t = plat::TThread::Create<FnThread>(false, [](FnThread&) { throw std::runtime_error("boom in body"); });
    const bool ended = t->WaitFor(3000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_NE(err.find("boom in body"), std::string::npos) << err;
}

TEST(ThreadLifecycle, WaitForOnItsOwnThreadReturnsFalseInsteadOfHanging)
{
    std::atomic<int> result{-1};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) { result = self.WaitFor(-1) ? 1 : 0; });
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_EQ(result, 0);
}

TEST(ThreadLifecycle, WaitForTimesOutWhileBodyStillRuns)
{
    std::atomic<bool> go{false};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread&) {
        for (int i = 0; i < 3000 && !go; ++i)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(t->WaitFor(20));       // on the GUI thread
    std::atomic<int> fromWorker{-1};
    std::thread other([&] { fromWorker = t->WaitFor(20) ? 1 : 0; });   // off the GUI thread
    other.join();
    EXPECT_EQ(fromWorker, 0);
    go = true;
    EXPECT_TRUE(t->WaitFor(3000));
}

// --- Sleeping until needed ---

namespace {

constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();

// A body that waits for its gate, then sleeps in WaitForWake `waits` times
// without a deadline, noting after each whether it had been terminated.
struct Sleeper {
    std::atomic<bool> gate{false};
    std::atomic<int> woken{0};
    std::atomic<int> wokenTerminated{0};

    std::shared_ptr<FnThread> Start(int waits)
    {
        return plat::TThread::Create<FnThread>(false, [this, waits](FnThread& self) {
            for (int i = 0; i < 3000 && !gate; ++i)
                std::this_thread::sleep_for(1ms);
            for (int i = 0; i < waits; ++i) {
                self.WaitForWake(kNoDeadline);
                wokenTerminated += self.Terminated() ? 1 : 0;
                ++woken;
            }
        });
    }
};

} // namespace

TEST(WaitForWake, AWakeBeforeTheWaitIsNotLost)
{
    Sleeper s;
    auto t = s.Start(1);
    t->Wake();
    s.gate = true;
    EXPECT_TRUE(Eventually([&] { return s.woken.load() == 1; }));
    t->Terminate();
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_EQ(s.wokenTerminated, 0);
}

TEST(WaitForWake, WakesThatCameMeanwhileEndOneWait)
{
    Sleeper s;
    auto t = s.Start(2);
    t->Wake();
    t->Wake();
    s.gate = true;
    ASSERT_TRUE(Eventually([&] { return s.woken.load() == 1; }));
    // The second wait sleeps until something new happens.
    t->Terminate();
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_EQ(s.woken, 2);
    EXPECT_EQ(s.wokenTerminated, 1);
}

TEST(WaitForWake, TerminateEndsAWaitWithoutDeadline)
{
    Sleeper s;
    s.gate = true;
    auto t = s.Start(3);
    t->Terminate();
    // Once terminated, no wait sleeps.
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_EQ(s.woken, 3);
    EXPECT_EQ(s.wokenTerminated, 3);
}

TEST(WaitForWake, ReleaseAtExitEndsAWait)
{
    Sleeper s;
    s.gate = true;
    auto t = s.Start(1);
    EXPECT_FALSE(plat::SynchronizeReleased());
    plat::ReleaseSynchronizeAtExit();
    const bool ended = t->WaitFor(3000);
    const bool released = plat::SynchronizeReleased();
    plat::ResetSynchronizeForTest();
    EXPECT_TRUE(ended);
    EXPECT_TRUE(released);
    EXPECT_FALSE(plat::SynchronizeReleased());
    EXPECT_EQ(s.wokenTerminated, 0);
}

TEST(WaitForWake, TheDeadlineEndsAWait)
{
    std::atomic<bool> done{false};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        self.WaitForWake(std::chrono::steady_clock::now() + 20ms);
        done = true;
    });
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_TRUE(done);
}

// --- Synchronous hand-over ---

TEST(Synchronize, RunsOnGuiThreadAndWorkerWaitsForIt)
{
    ASSERT_TRUE(plat::IsGuiThread());
    const auto gui = std::this_thread::get_id();
    std::thread::id ranOn;
    std::atomic<bool> returned{false};
    std::atomic<bool> sawValue{false};
    int value = 0;
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        const bool ok = self.Synchronize([&] {
            ranOn = std::this_thread::get_id();
            value = 42;   // written on the GUI thread, read by the worker after the call
        });
        sawValue = ok && value == 42;
        returned = true;
    });
    // WaitFor on the GUI thread must keep serving the worker's call.
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_TRUE(returned);
    EXPECT_TRUE(sawValue);
    EXPECT_EQ(ranOn, gui);
}

TEST(Synchronize, EventLoopAloneServesTheCall)
{
    // Without WaitFor or CheckSynchronize: the wake-up posted into the Qt
    // event loop must be enough.
    std::atomic<bool> done{false};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        self.Synchronize([] {});
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (!done && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_TRUE(done);
    t->WaitFor(3000);
}

TEST(Synchronize, ManyWorkersManyCallsWhileGuiWaits)
{
    constexpr int kThreads = 4;
    constexpr int kCalls = 200;
    int counter = 0;   // touched only on the GUI thread
    std::vector<std::shared_ptr<FnThread>> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
            for (int c = 0; c < kCalls; ++c)
                self.Synchronize([&] { ++counter; });
        }));
    for (auto& t : threads)
        ASSERT_TRUE(t->WaitFor(10000));
    EXPECT_EQ(counter, kThreads * kCalls);
}

// The GUI thread runs the workers' calls in batches, so a message loop inside
// one holds every worker of its batch: the GUI thread knows when it runs such
// a call, and a loop there says so.
TEST(Synchronize, TheGuiThreadKnowsItRunsAWorkersCallAndALoopInsideComplains)
{
    EXPECT_FALSE(plat::InSynchronousCall());
    std::atomic<bool> inside{false};
    testing::internal::CaptureStderr();
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        self.Synchronize([&] {
            inside = plat::InSynchronousCall();
            plat::Delay(1);
        });
    });
    const bool ended = t->WaitFor(3000);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(inside);
    EXPECT_FALSE(plat::InSynchronousCall());
    EXPECT_NE(err.find("a message loop runs inside a worker's synchronous call"), std::string::npos) << err;
}

TEST(Synchronize, OnGuiThreadRunsAtOnce)
{
    bool ran = false;
    EXPECT_TRUE(plat::RunOnGuiThreadAndWait([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(Synchronize, CheckSynchronizeOffTheGuiThreadRunsNothing)
{
    std::atomic<int> r{-1};
    std::thread other([&] { r = plat::CheckSynchronize() ? 1 : 0; });
    other.join();
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(plat::CheckSynchronize());   // nothing queued
}

TEST(Synchronize, ExceptionInCallReachesTheWorkerNotTheEventLoop)
{
    std::atomic<bool> caught{false};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        try {
            self.Synchronize([] { throw std::runtime_error("gui side"); });
        } catch (const std::runtime_error&) {
            caught = true;
        }
    });
    ASSERT_TRUE(t->WaitFor(3000));
    EXPECT_TRUE(caught);
}

TEST(Synchronize, ReleaseAtExitFreesWaitingAndLaterCalls)
{
    std::atomic<bool> calling{false};
    std::atomic<int> first{-1}, second{-1};
    std::atomic<bool> ran{false};
    auto t = plat::TThread::Create<FnThread>(false, [&](FnThread& self) {
        calling = true;
        first = self.Synchronize([&] { ran = true; }) ? 1 : 0;
        second = self.Synchronize([&] { ran = true; }) ? 1 : 0;
    });
    // Do not serve the queue: the worker blocks until released.
    for (int i = 0; i < 3000 && !calling; ++i)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    plat::ReleaseSynchronizeAtExit();
    const bool ended = t->WaitFor(3000);
    plat::ResetSynchronizeForTest();
    QCoreApplication::processEvents();   // the stale wake-up finds nothing to run
    EXPECT_TRUE(ended);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    EXPECT_FALSE(ran);

    // After the reset the hand-over works again.
    std::atomic<int> again{-1};
    auto t2 = plat::TThread::Create<FnThread>(false, [&](FnThread& self) { again = self.Synchronize([] {}) ? 1 : 0; });
    ASSERT_TRUE(t2->WaitFor(3000));
    EXPECT_EQ(again, 1);
}
