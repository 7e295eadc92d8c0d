#pragma once
// Worker threads. A thread object is always owned by shared_ptr and keeps itself
// alive while its body runs, so it can never be freed under its own feet; a
// creator that wants it to "free itself when it ends" keeps only a weak_ptr.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

namespace plat {

class TThread : public std::enable_shared_from_this<TThread> {
public:
    static constexpr size_t kDefaultStackSize = 4u * 1024u * 1024u;

    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts a thread that was created suspended; does nothing the second time.
    void Start();
    // Asks the body to stop; the body tests Terminated() and ends on its own.
    // A body asleep in WaitForWake wakes at once.
    void Terminate();
    // Ends the body's WaitForWake early, or its next one when it is busy: there
    // is new work for it. Any thread, while the caller holds the object.
    void Wake();
    bool Terminated() const { return terminated_.load(); }
    bool Started() const { return started_.load(); }
    bool Finished() const { return finished_.load(); }
    // Waits until the body has returned (or the time ran out; -1 = no limit).
    // On the GUI thread it keeps running every worker's synchronous calls and
    // posted messages meanwhile, so a worker waiting on the GUI never deadlocks.
    bool WaitFor(int timeoutMs = -1);

    // Create a thread object of type T (derived from TThread), suspended or
    // running. T's constructor must be accessible to this function.
    template <class T, class... Args>
    static std::shared_ptr<T> Create(bool createSuspended, Args&&... args)
    {
        std::shared_ptr<T> t(new T(std::forward<Args>(args)...));
        if (!createSuspended)
            t->Start();
        return t;
    }

protected:
    explicit TThread(size_t stackSize = kDefaultStackSize);
    virtual void Execute() = 0;
    // Runs `fn` on the GUI thread and waits until it has run. Returns false
    // (without running it) once the application is shutting down. Called on the
    // GUI thread itself it runs `fn` at once.
    //
    // The GUI thread runs the calls of all workers in batches, one after the
    // other: while `fn` runs, every worker whose call was taken into the same
    // batch waits too (the client thread's request fetch among them). So
    // nothing run through here, nor through a worker's SendMessage, ever opens
    // a modal loop: no box, no dialog, no Delay or processEvents. A notice
    // asked for there (PostNotice) is queued and shown after the batch. A
    // message loop that runs inside such a call says so on standard error.
    bool Synchronize(const std::function<void()>& fn);
    static void Sleep(int ms);
    // Sleeps until `deadline` (time_point::max(): no deadline), a Wake(),
    // Terminate() or the release of the hand-over at application exit. A wake
    // that came while the body was busy is not lost: it ends the next wait at
    // once. Each wake ends one wait; after Terminate() no wait sleeps.
    void WaitForWake(std::chrono::steady_clock::time_point deadline);

private:
    static void* ThreadMain(void* arg);
    size_t stackSize_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> finished_{false};
    // Outlives the object: the body drops its own reference first and only
    // then tells the waiters, so once WaitFor has returned true the body holds
    // no reference any more.
    struct DoneState;
    std::shared_ptr<DoneState> done_;
    std::shared_ptr<TThread> self_;   // held while the body runs
    // Both guarded by the one mutex of every thread's wake-up (thread.cpp), so
    // the release at exit can wake every running body.
    std::condition_variable wakeCv_;
    bool wakePending_ = false;
    friend void ReleaseSynchronizeAtExit();
};

// --- The synchronous hand-over queue between workers and the GUI thread ---

// Marks the calling thread as the GUI thread (done by the first QApplication
// user; tests may call it). IsGuiThread() compares with it.
void SetGuiThread();
bool IsGuiThread();
// Whether the calling thread runs the body of one of the program's own
// TThread objects (and not the GUI thread or one of the toolkit's).
bool IsWorkerThread();
// Runs, on the calling (GUI) thread, every queued synchronous call. Returns
// whether any ran.
bool CheckSynchronize();
// Whether the calling thread is the GUI thread running a worker's
// synchronous call (TThread::Synchronize, SendMessage from a worker): that
// worker and the others of the batch wait until it returns.
bool InSynchronousCall();
// The synchronous calls queued and not yet taken by the GUI thread (tests
// use it to put calls into one batch).
size_t SynchronousCallsWaiting();
// Queues `fn` for the GUI thread and blocks the calling worker until it ran;
// false when released by shutdown. Used by TThread::Synchronize and SendMessage.
bool RunOnGuiThreadAndWait(const std::function<void()>& fn);
// At application exit: every waiting and every later synchronous call returns
// at once without running, so no worker hangs on a GUI that is gone.
void ReleaseSynchronizeAtExit();
// Whether ReleaseSynchronizeAtExit has run: a worker that sleeps until it is
// needed learns from it that nobody is left to need it.
bool SynchronizeReleased();
// Undo ReleaseSynchronizeAtExit (tests that run several "applications").
void ResetSynchronizeForTest();
// Sleeps until a synchronous call is queued or `ms` passed (used by the
// message pumps so they neither spin nor answer late).
void WaitForGuiWork(int ms);

// --- Events and queued calls a worker posts to the GUI thread ---

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

// Qt's queue of posted events is guarded by a mutex that ThreadSanitizer
// cannot see (Qt is not built with it), so the event or queued call a worker
// builds and posts would look like a race with the GUI thread that reads it.
// While one of these lives the calling thread's own reads and writes go
// unrecorded: build and post inside it and do nothing else. In other builds
// it does nothing.
class PostToGuiScope {
public:
#if defined(__SANITIZE_THREAD__)
    PostToGuiScope()
    {
        __tsan_ignore_thread_begin();
    }
    ~PostToGuiScope()
    {
        __tsan_ignore_thread_end();
    }
#else
    // Not trivial, or every scope variable would be warned about as unused.
    PostToGuiScope() {}
    ~PostToGuiScope() {}
#endif
    PostToGuiScope(const PostToGuiScope&) = delete;
    PostToGuiScope& operator=(const PostToGuiScope&) = delete;
};

}   // namespace plat
