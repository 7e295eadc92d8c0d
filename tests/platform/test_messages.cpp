// Window messages, the message pumps and the calls queued for the GUI thread.
#include "platform/messages.h"
#include "platform/thread.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// One delivered message with its id and two parameters; the defaulted == lets a whole vector of
// them be compared with an expected sequence in one EXPECT_EQ.
struct Msg {
    int msg;
    intptr_t w;
    intptr_t l;
    bool operator==(const Msg&) const = default;
};

// Registers itself as a window when constructed and unregisters when destroyed, so its handle is
// registered exactly while the object lives; every message it handles is appended to got before
// anything else happens.
class Recorder : public plat::MessageReceiver {
public:
    Recorder() : handle(plat::RegisterWindow(this)) {}
    ~Recorder() override { plat::UnregisterWindow(handle); }
    intptr_t HandleMessage(int msg, intptr_t w, intptr_t l) override
    {
        // Sticky: one delivery off the GUI thread turns it false for good, so a single check at
        // the end of a test covers every delivery.
        onGui = onGui && plat::IsGuiThread();
        got.push_back({msg, w, l});
        // The message is recorded before the throw, so a throwing message still counts in got;
        // ReceiverExceptionIsCaughtAndLogged relies on that when it waits for three entries.
        if (w == kThrow)
            throw std::runtime_error("receiver failed");
        // Encodes both parameters, e.g. w = 7, l = 3 gives 7003, so a test can tell that the
        // returned value came from this receiver for these arguments.
        return w * 1000 + l;
    }
    static constexpr intptr_t kThrow = 666;
    plat::HWND handle;
    std::vector<Msg> got;   // GUI thread only
    bool onGui = true;
};

} // namespace

TEST(WindowMessages, HandlesAreDistinctNonZeroAndNeverReused)
{
    std::vector<plat::HWND> seen;
    for (int i = 0; i < 5; ++i) {
        // Each Recorder is destroyed at the end of its iteration, so the next registration could
        // take the freed handle; the inner loop checks that it never does.
        Recorder r;
        EXPECT_NE(r.handle, 0);
        EXPECT_TRUE(plat::IsWindowRegistered(r.handle));
        for (plat::HWND h : seen)
            EXPECT_NE(h, r.handle);
        seen.push_back(r.handle);
    }
    for (plat::HWND h : seen)
        EXPECT_FALSE(plat::IsWindowRegistered(h));
    EXPECT_FALSE(plat::IsWindowRegistered(0));
    // 0 is the "no window" value: IsWindowRegistered(0) is false and RegisterWindow returns it for
    // a null receiver.
    EXPECT_EQ(plat::RegisterWindow(nullptr), 0);
}

TEST(WindowMessages, PostToNoWindowIsDropped)
{
    EXPECT_FALSE(plat::PostMessage(0, plat::LM_FRONTWND, 1, 2));
    // Keeps the handle after its Recorder is destroyed at the closing brace, so it names a window
    // that existed but is closed.
    plat::HWND gone;
    {
        Recorder r;
        gone = r.handle;
    }
    EXPECT_FALSE(plat::PostMessage(gone, plat::LM_FRONTWND, 1, 2));
    EXPECT_EQ(plat::SendMessage(0, plat::LM_FRONTWND, 1, 2), 0);
    EXPECT_EQ(plat::SendMessage(gone, plat::LM_FRONTWND, 1, 2), 0);
}

// A message posted "once" waits for its receiver alone: further posts with
// the same flag are dropped until it is delivered; the receiver sees the
// flag already clear, so what it reads is as new as the next post would
// announce. A post that finds no window leaves the flag clear.
TEST(WindowMessages, APostOnceWaitsAloneUntilItIsDelivered)
{
    Recorder r;
    std::atomic<bool> onItsWay{false};
    std::atomic<bool> clearWhenHandled{false};
    // Records, at the moment it handles the message, whether onItsWay is already false; a true
    // seenClear shows that the flag is cleared before the receiver runs.
    struct Watcher : plat::MessageReceiver {
        std::atomic<bool>* flag = nullptr;
        std::atomic<bool>* seenClear = nullptr;
        intptr_t HandleMessage(int, intptr_t, intptr_t) override
        {
            *seenClear = !flag->load();
            return 0;
        }
    } watcher;
    watcher.flag = &onItsWay;
    watcher.seenClear = &clearWhenHandled;
    const plat::HWND w = plat::RegisterWindow(&watcher);

    EXPECT_TRUE(plat::PostMessageOnce(r.handle, plat::LM_FRONTWND, 1, 10, onItsWay));
    // From another thread too, while the first is on its way.
    std::thread other([&] { EXPECT_FALSE(plat::PostMessageOnce(r.handle, plat::LM_FRONTWND, 1, 11, onItsWay)); });
    other.join();
    EXPECT_FALSE(plat::PostMessageOnce(r.handle, plat::LM_FRONTWND, 1, 12, onItsWay));
    EXPECT_TRUE(plat::PostMessage(r.handle, plat::LM_FRONTWND, 2, 20));   // other posts are not held back
    EXPECT_TRUE(onItsWay.load());
    QCoreApplication::processEvents();
    EXPECT_EQ(r.got, (std::vector<Msg>{{plat::LM_FRONTWND, 1, 10}, {plat::LM_FRONTWND, 2, 20}}));
    EXPECT_FALSE(onItsWay.load());

    EXPECT_TRUE(plat::PostMessageOnce(r.handle, plat::LM_FRONTWND, 1, 13, onItsWay));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.got.back(), (Msg{plat::LM_FRONTWND, 1, 13}));

    EXPECT_TRUE(plat::PostMessageOnce(w, plat::LM_FRONTWND, 1, 0, onItsWay));
    QCoreApplication::processEvents();
    EXPECT_TRUE(clearWhenHandled.load());

    // No window, or one that closed before the message came: nothing waits.
    EXPECT_FALSE(plat::PostMessageOnce(0, plat::LM_FRONTWND, 1, 0, onItsWay));
    // A refused post leaves the flag clear instead of setting it.
    EXPECT_FALSE(onItsWay.load());
    plat::HWND gone;
    {
        Recorder closing;
        gone = closing.handle;
        EXPECT_TRUE(plat::PostMessageOnce(gone, plat::LM_FRONTWND, 1, 0, onItsWay));
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(onItsWay.load());
    EXPECT_FALSE(plat::PostMessageOnce(gone, plat::LM_FRONTWND, 1, 0, onItsWay));
    EXPECT_FALSE(onItsWay.load());
    // The watcher is a plain local rather than a Recorder, so it has to be unregistered by hand
    // before it goes out of scope.
    plat::UnregisterWindow(w);
}

TEST(WindowMessages, PostedMessagesArriveLaterAndInOrder)
{
    Recorder r;
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(plat::PostMessage(r.handle, plat::LM_COMMWND, i, -i));
    EXPECT_TRUE(r.got.empty());   // a post never runs the receiver at once
    // Pumps messages until the predicate holds or 3000 ms pass, and reports which of the two
    // happened.
    ASSERT_TRUE(plat::DelayUntil([&] { return r.got.size() == 20; }, 3000));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(r.got[i], (Msg{plat::LM_COMMWND, i, -i}));
    EXPECT_TRUE(r.onGui);
}

TEST(WindowMessages, PostsFromWorkersKeepEachSendersOrder)
{
    Recorder r;
    constexpr int kWorkers = 3;
    constexpr int kEach = 100;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                plat::PostMessage(r.handle, plat::LM_FRONTWND, w, i);
        });
    for (auto& t : workers)
        t.join();
    // All workers were joined first, so all 300 posts have been made; waiting for exactly 300
    // entries would show a lost message as a time-out.
    ASSERT_TRUE(plat::DelayUntil([&] { return r.got.size() == kWorkers * kEach; }, 5000));
    // Posts from different workers may interleave in any order, so only each worker's own order is
    // checked: next[w] is the l expected next from worker w, e.g. worker 1's entries must read 0,
    // 1, 2, … whatever lies between them.
    std::vector<intptr_t> next(kWorkers, 0);
    for (const Msg& m : r.got) {
        ASSERT_GE(m.w, 0);
        ASSERT_LT(m.w, kWorkers);
        EXPECT_EQ(m.l, next[m.w]++);
    }
    EXPECT_TRUE(r.onGui);
}

TEST(WindowMessages, MessageToWindowClosedBeforeDeliveryIsDropped)
{
    auto r = std::make_unique<Recorder>();
    Recorder witness;
    ASSERT_TRUE(plat::PostMessage(r->handle, plat::LM_GRAPHWND, 1, 0));
    ASSERT_TRUE(plat::PostMessage(witness.handle, plat::LM_GRAPHWND, 2, 0));
    r.reset();   // the window closes while its message is queued
    // Delivery follows posting order, so once the witness has its message, r's earlier message has
    // had its turn; the witness must have received exactly its own single message.
    ASSERT_TRUE(plat::DelayUntil([&] { return !witness.got.empty(); }, 3000));
    EXPECT_EQ(witness.got.size(), 1u);
}

TEST(WindowMessages, SendOnGuiThreadRunsAtOnceAndReturnsResult)
{
    Recorder r;
    // Called on the GUI thread, the receiver runs inside the call, so got is filled without
    // pumping and the result is 7 * 1000 + 3.
    EXPECT_EQ(plat::SendMessage(r.handle, plat::LM_FRONTWND, 7, 3), 7003);
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_EQ(r.got[0], (Msg{plat::LM_FRONTWND, 7, 3}));
}

TEST(WindowMessages, SendFromWorkerWaitsForGuiThread)
{
    Recorder r;
    // -1 marks "not returned yet"; the receiver returns 5009 for these arguments.
    std::atomic<intptr_t> result{-1};
    std::atomic<size_t> seenAfterReturn{0};
    std::thread worker([&] {
        result = plat::SendMessage(r.handle, plat::LM_DISCOVERYWND, 5, 9);
        seenAfterReturn = r.got.size();   // safe: the GUI thread wrote it before we returned
    });
    // The worker's SendMessage blocks until the GUI thread runs the receiver, so this thread has
    // to keep pumping or the worker would wait forever.
    ASSERT_TRUE(plat::DelayUntil([&] { return result.load() != -1; }, 3000));
    worker.join();
    EXPECT_EQ(result, 5009);
    EXPECT_EQ(seenAfterReturn, 1u);
    EXPECT_TRUE(r.onGui);
}

TEST(WindowMessages, SendFromWorkerAfterReleaseReturnsAtOnce)
{
    Recorder r;
    // After the release, a worker's SendMessage is expected to return 0 without waiting and
    // without delivering; ResetSynchronizeForTest brings back normal waiting for the tests that
    // follow.
    plat::ReleaseSynchronizeAtExit();
    std::atomic<intptr_t> result{-1};
    std::thread worker([&] { result = plat::SendMessage(r.handle, plat::LM_FRONTWND, 1, 1); });
    worker.join();   // no pumping here: it must not wait for the GUI thread
    plat::ResetSynchronizeForTest();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(r.got.empty());
}

TEST(WindowMessages, ReceiverExceptionIsCaughtAndLogged)
{
    Recorder r;
    // Capture starts before the first throwing call, so the log lines from both failures end up in
    // err.
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::SendMessage(r.handle, plat::LM_FRONTWND, Recorder::kThrow, 0), 0);
    plat::PostMessage(r.handle, plat::LM_FRONTWND, Recorder::kThrow, 1);
    plat::PostMessage(r.handle, plat::LM_FRONTWND, 1, 2);
    // Three entries: the sent throwing message, the posted throwing one and the following post;
    // the capture is ended before the check so it also stops on a time-out.
    const bool delivered = plat::DelayUntil([&] { return r.got.size() == 3; }, 3000);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(delivered);   // the loop survived and went on with the next message
    EXPECT_NE(err.find("receiver failed"), std::string::npos) << err;
}

// --- Pumps ---

TEST(MessagePumps, DelayRunsPendingMessagesAndWaitsAtLeastTheTime)
{
    struct Case {
        int ms;
        int atLeastMs;
    };
    // Delay(0) and Delay(-5) are still expected to take at least 1 ms; the message posted first
    // checks that Delay pumps even for such times.
    for (const Case c : {Case{0, 1}, Case{-5, 1}, Case{1, 1}, Case{30, 30}}) {
        Recorder r;
        plat::PostMessage(r.handle, plat::LM_FRONTWND, 1, 0);
        const auto start = std::chrono::steady_clock::now();
        plat::Delay(c.ms);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.got.size(), 1u) << "Delay(" << c.ms << ") must process pending messages";
        EXPECT_GE(took, std::chrono::milliseconds(c.atLeastMs)) << "Delay(" << c.ms << ")";
    }
}

TEST(MessagePumps, DelayServesWorkersSynchronousCalls)
{
    std::atomic<bool> done{false};
    std::thread worker([&] {
        plat::RunOnGuiThreadAndWait([] {});
        done = true;
    });
    // Up to 300 rounds of 10 ms, about 3 s; the worker is released only when one of these Delay
    // calls runs its queued call.
    for (int i = 0; i < 300 && !done; ++i)
        plat::Delay(10);
    worker.join();
    EXPECT_TRUE(done);
}

TEST(MessagePumps, DelayUntilReportsConditionOrTimeout)
{
    // A predicate that is already true succeeds even with a 0 ms limit.
    EXPECT_TRUE(plat::DelayUntil([] { return true; }, 0));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(plat::DelayUntil([] { return false; }, 25));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

    Recorder r;
    // The message arrives about 10 ms into the wait, from a worker, so DelayUntil has to keep
    // pumping while it waits rather than only polling the predicate.
    std::thread worker([&] {
        std::this_thread::sleep_for(10ms);
        plat::PostMessage(r.handle, plat::LM_FRONTWND, 3, 0);
    });
    EXPECT_TRUE(plat::DelayUntil([&] { return !r.got.empty(); }, 3000));
    worker.join();
}

TEST(MessagePumps, ProcessMessagesRunsPostedAndSynchronousWork)
{
    Recorder r;
    plat::PostMessage(r.handle, plat::LM_MSGWND, 4, 0);
    plat::ProcessMessages();
    EXPECT_EQ(r.got.size(), 1u);
}

// --- Calls queued for the GUI thread ---

namespace {

// Globals outlive a single test, so the test resets them before it starts.
std::atomic<int> g_queuedCalls{0};
std::atomic<bool> g_queuedOnGui{true};
std::vector<Msg>* g_queuedSeen = nullptr;   // GUI thread only

// Appends {0, 0, n} with n the running count, so in r.got the second queued call shows up as {0,
// 0, 2}, between the recorded messages.
void CountQueuedCall()
{
    g_queuedOnGui = g_queuedOnGui && plat::IsGuiThread();
    ++g_queuedCalls;
    g_queuedSeen->push_back({0, 0, g_queuedCalls.load()});
}

} // namespace

// A worker queues a call and goes on at once; the GUI thread runs it in
// order with the messages posted around it.
TEST(QueuedCalls, RunOnTheGuiThreadInOrderWithPostedMessages)
{
    Recorder r;
    g_queuedCalls = 0;
    g_queuedOnGui = true;
    g_queuedSeen = &r.got;
    std::thread worker([&r] {
        plat::PostMessage(r.handle, plat::LM_MSGWND, 1, 0);
        EXPECT_TRUE(plat::PostToGuiThread(CountQueuedCall));
        plat::PostMessage(r.handle, plat::LM_MSGWND, 2, 0);
        EXPECT_TRUE(plat::PostToGuiThread(CountQueuedCall));
    });
    worker.join();
    // The worker has been joined and nothing has pumped yet, so PostToGuiThread returned before
    // any call ran.
    EXPECT_EQ(g_queuedCalls, 0);   // nothing ran on the worker
    EXPECT_TRUE(plat::DelayUntil([&] { return r.got.size() == 4; }, 3000));
    // Messages and queued calls share one order: each call lands right after the message posted
    // before it.
    EXPECT_EQ(r.got, (std::vector<Msg>{{plat::LM_MSGWND, 1, 0}, {0, 0, 1}, {plat::LM_MSGWND, 2, 0}, {0, 0, 2}}));
    EXPECT_TRUE(g_queuedOnGui);
    EXPECT_FALSE(plat::PostToGuiThread(nullptr));
    // Cleared before r is destroyed, so the global never points at a dead vector.
    g_queuedSeen = nullptr;
}
