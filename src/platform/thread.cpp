#include "platform/thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>
#include <vector>

namespace plat {

namespace {

// One synchronous call waiting for the GUI thread. The worker that queued it
// keeps it alive through its shared_ptr while it waits.
struct SyncCall {
    enum class State { Queued, Running, Done, Released };
    std::function<void()> fn;
    State state = State::Queued;
    std::exception_ptr error;
};

struct SyncQueue {
    std::mutex mutex;
    // Notified whenever a call is queued, a call finished, a thread body ended
    // or the queue was released: everybody who waits on the hand-over waits here.
    std::condition_variable cv;
    std::deque<std::shared_ptr<SyncCall>> calls;
    bool released = false;
    bool wakePosted = false;
};

SyncQueue& Queue()
{
    static SyncQueue* q = new SyncQueue;   // never destroyed: workers may outlive main()
    return *q;
}

// The thread object whose body runs on this thread, if any.
thread_local TThread* t_current = nullptr;
// On the GUI thread: how many workers' synchronous calls are running (more
// than one only when a message loop runs inside one).
thread_local int t_syncCallsRunning = 0;
// A message loop inside such a call has been reported (once per call).
thread_local bool t_loopReported = false;

// The wake-ups of every running body share one mutex (a wake is rare and
// short), and the release at exit finds every body here to wake it.
struct Sleepers {
    std::mutex mutex;
    std::vector<TThread*> running;
    bool released = false;   // a body that starts after the release is woken once too
};

Sleepers& SleepersState()
{
    static Sleepers* s = new Sleepers;   // never destroyed, like the queue
    return *s;
}

std::mutex g_guiIdMutex;
bool g_guiIdSet = false;
std::thread::id g_guiId;

void LogException(const char* where, std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s: unhandled exception: %s\n", where, ex.what());
    } catch (...) {
        std::fprintf(stderr, "%s: unhandled exception of unknown type\n", where);
    }
}

// Wakes the GUI thread's event loop so it drains the queue. Called with the
// queue mutex held, which also keeps the application object from being torn
// down under us once ReleaseSynchronizeAtExit has run.
void PostWakeLocked(SyncQueue& q)
{
    if (q.wakePosted)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    q.wakePosted = true;
    const PostToGuiScope posting;
    QMetaObject::invokeMethod(
        app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
}

}   // namespace

// Used by the message layer and WaitFor to sleep until there is work for the
// GUI thread (a queued call) or `ms` passed.
void WaitForGuiWork(int ms)
{
    SyncQueue& q = Queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    q.cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return !q.calls.empty(); });
}

void SetGuiThread()
{
    std::lock_guard<std::mutex> lock(g_guiIdMutex);
    g_guiId = std::this_thread::get_id();
    g_guiIdSet = true;
}

bool IsGuiThread()
{
    {
        std::lock_guard<std::mutex> lock(g_guiIdMutex);
        if (g_guiIdSet)
            return g_guiId == std::this_thread::get_id();
    }
    QCoreApplication* app = QCoreApplication::instance();
    return app && app->thread() == QThread::currentThread();
}

bool IsWorkerThread()
{
    return t_current != nullptr;
}

bool CheckSynchronize()
{
    if (!IsGuiThread())
        return false;
    if (t_syncCallsRunning > 0 && !t_loopReported) {
        t_loopReported = true;
        std::fprintf(stderr, "Internal error: a message loop runs inside a worker's synchronous call; that worker "
                             "and the calls queued with it wait until the loop ends\n");
    }
    SyncQueue& q = Queue();
    std::deque<std::shared_ptr<SyncCall>> batch;
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.wakePosted = false;
        batch.swap(q.calls);
        for (auto& c : batch)
            c->state = SyncCall::State::Running;
    }
    // One batch per call: a worker that queues again at once waits for the
    // next round, so the event loop is never starved.
    for (auto& c : batch) {
        ++t_syncCallsRunning;
        try {
            c->fn();
        } catch (...) {
            c->error = std::current_exception();
        }
        if (--t_syncCallsRunning == 0)
            t_loopReported = false;
        {
            std::lock_guard<std::mutex> lock(q.mutex);
            c->state = SyncCall::State::Done;
        }
        q.cv.notify_all();
    }
    return !batch.empty();
}

bool InSynchronousCall()
{
    return t_syncCallsRunning > 0;
}

size_t SynchronousCallsWaiting()
{
    SyncQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.calls.size();
}

bool RunOnGuiThreadAndWait(const std::function<void()>& fn)
{
    if (IsGuiThread()) {
        fn();
        return true;
    }
    SyncQueue& q = Queue();
    auto call = std::make_shared<SyncCall>();
    call->fn = fn;
    std::unique_lock<std::mutex> lock(q.mutex);
    if (q.released)
        return false;
    q.calls.push_back(call);
    PostWakeLocked(q);
    q.cv.notify_all();
    // A call the GUI thread has already begun is always waited for: it may use
    // the caller's stack.
    q.cv.wait(lock, [&] { return call->state == SyncCall::State::Done || call->state == SyncCall::State::Released; });
    if (call->state == SyncCall::State::Released)
        return false;
    lock.unlock();
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

void ReleaseSynchronizeAtExit()
{
    SyncQueue& q = Queue();
    {
        std::lock_guard<std::mutex> lock(q.mutex);
        q.released = true;
        for (auto& c : q.calls)
            c->state = SyncCall::State::Released;
        q.calls.clear();
    }
    q.cv.notify_all();
    // A body asleep until it is needed would otherwise never learn that the
    // application is gone.
    Sleepers& s = SleepersState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.released = true;
    for (TThread* t : s.running) {
        t->wakePending_ = true;
        t->wakeCv_.notify_all();
    }
}

bool SynchronizeReleased()
{
    SyncQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mutex);
    return q.released;
}

void ResetSynchronizeForTest()
{
    {
        SyncQueue& q = Queue();
        std::lock_guard<std::mutex> lock(q.mutex);
        q.released = false;
        q.wakePosted = false;
    }
    Sleepers& s = SleepersState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.released = false;
}

// --- TThread ---

struct TThread::DoneState {
    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> finished{false};

    void Signal()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished.store(true);
        }
        cv.notify_all();
        // WaitFor on the GUI thread sleeps on the hand-over queue instead.
        SyncQueue& q = Queue();
        {
            std::lock_guard<std::mutex> lock(q.mutex);
        }
        q.cv.notify_all();
    }
};

TThread::TThread(size_t stackSize) : stackSize_(stackSize), done_(std::make_shared<DoneState>()) {}

TThread::~TThread() = default;

void TThread::Start()
{
    if (started_.exchange(true))
        return;
    // Held by the running body; released as the body's last act, so the
    // object lives at least as long as its thread needs it.
    self_ = shared_from_this();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize_ > 0)
        pthread_attr_setstacksize(&attr, stackSize_);
    pthread_t tid;
    const int rc = pthread_create(&tid, &attr, &TThread::ThreadMain, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "Cannot start thread: %s\n", std::strerror(rc));
        finished_.store(true);
        self_.reset();
        done_->Signal();
    }
}

void* TThread::ThreadMain(void* arg)
{
    auto* t = static_cast<TThread*>(arg);
    t_current = t;
    Sleepers& sleepers = SleepersState();
    {
        std::lock_guard<std::mutex> lock(sleepers.mutex);
        sleepers.running.push_back(t);
        if (sleepers.released)
            t->wakePending_ = true;
    }
    try {
        t->Execute();
    } catch (...) {
        LogException("Thread", std::current_exception());
    }
    {
        std::lock_guard<std::mutex> lock(sleepers.mutex);
        sleepers.running.erase(std::find(sleepers.running.begin(), sleepers.running.end(), t));
    }
    // Drop our own reference before telling the waiters: when it was the last
    // one the object is destroyed right here, on its own thread; when a waiter
    // holds one, the object is the waiter's alone once WaitFor returns.
    std::shared_ptr<DoneState> done = t->done_;
    t->finished_.store(true);
    std::shared_ptr<TThread> keep = std::move(t->self_);
    t_current = nullptr;
    keep.reset();   // `t` may be gone from here on
    done->Signal();
    return nullptr;
}

bool TThread::WaitFor(int timeoutMs)
{
    if (!started_.load())
        return done_->finished.load();
    if (t_current == this)
        return false;   // a body cannot outlive itself
    const std::shared_ptr<DoneState> done = done_;
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);

    if (IsGuiThread()) {
        // The body may be waiting for us in Synchronize or SendMessage: keep
        // serving those (and posted messages) until it has ended.
        for (;;) {
            CheckSynchronize();
            if (QCoreApplication::instance())
                QCoreApplication::processEvents();
            if (done->finished.load())
                return true;
            int slice = 5;
            if (limited) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0)
                    return done->finished.load();
                if (left < slice)
                    slice = static_cast<int>(left);
            }
            SyncQueue& q = Queue();
            std::unique_lock<std::mutex> lock(q.mutex);
            q.cv.wait_for(lock, std::chrono::milliseconds(slice),
                          [&] { return !q.calls.empty() || done->finished.load(); });
        }
    }

    std::unique_lock<std::mutex> lock(done->mutex);
    if (!limited) {
        done->cv.wait(lock, [&] { return done->finished.load(); });
        return true;
    }
    return done->cv.wait_until(lock, deadline, [&] { return done->finished.load(); });
}

bool TThread::Synchronize(const std::function<void()>& fn)
{
    return RunOnGuiThreadAndWait(fn);
}

void TThread::Sleep(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void TThread::Terminate()
{
    // Set under the wake-up's mutex, so a body that is about to sleep either
    // sees it first or is woken by the notification.
    Sleepers& s = SleepersState();
    std::lock_guard<std::mutex> lock(s.mutex);
    terminated_.store(true);
    wakeCv_.notify_all();
}

void TThread::Wake()
{
    Sleepers& s = SleepersState();
    std::lock_guard<std::mutex> lock(s.mutex);
    wakePending_ = true;
    wakeCv_.notify_all();
}

void TThread::WaitForWake(std::chrono::steady_clock::time_point deadline)
{
    Sleepers& s = SleepersState();
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto woken = [this] { return wakePending_ || terminated_.load(); };
    if (deadline == std::chrono::steady_clock::time_point::max())
        wakeCv_.wait(lock, woken);
    else
        wakeCv_.wait_until(lock, deadline, woken);
    wakePending_ = false;
}

}   // namespace plat
