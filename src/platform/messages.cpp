#include "platform/messages.h"

#include "platform/thread.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unordered_map>

namespace plat {

namespace {

QEvent::Type WindowMessageType()
{
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

class WindowMessageEvent : public QEvent {
public:
    WindowMessageEvent(HWND h, int m, intptr_t w, intptr_t l, std::atomic<bool>* p = nullptr)
        : QEvent(WindowMessageType()), handle(h), msg(m), wParam(w), lParam(l), pending(p)
    {
    }
    // A message that never reaches its receiver (the application ends
    // first) is on its way no longer either.
    ~WindowMessageEvent() override { Arrived(); }
    void Arrived()
    {
        if (pending) {
            pending->store(false);
            pending = nullptr;
        }
    }
    HWND handle;
    int msg;
    intptr_t wParam;
    intptr_t lParam;
    std::atomic<bool>* pending;
};

class Dispatcher;

// Registry and the dispatcher pointer share one mutex: workers post from any
// thread, and a dispatcher torn down with its application clears itself here.
std::mutex g_regMutex;
std::unordered_map<HWND, MessageReceiver*> g_windows;
HWND g_nextHandle = 1;
Dispatcher* g_dispatcher = nullptr;

intptr_t Deliver(HWND handle, int msg, intptr_t wParam, intptr_t lParam);

// Lives on the GUI thread and hands each posted message to its window.
class Dispatcher : public QObject {
public:
    using QObject::QObject;
    ~Dispatcher() override
    {
        std::lock_guard<std::mutex> lock(g_regMutex);
        if (g_dispatcher == this)
            g_dispatcher = nullptr;
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageType())
            return QObject::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        // Cleared first: what the receiver reads is then as new as anything a
        // later message posted with the flag would announce.
        m->Arrived();
        Deliver(m->handle, m->msg, m->wParam, m->lParam);
        return true;
    }
};

// GUI thread. The receiver is looked up now, so a message to a window that
// has closed since it was posted is dropped.
intptr_t Deliver(HWND handle, int msg, intptr_t wParam, intptr_t lParam)
{
    MessageReceiver* receiver = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_regMutex);
        auto it = g_windows.find(handle);
        if (it == g_windows.end())
            return 0;
        receiver = it->second;
    }
    // An exception must never unwind through Qt's event loop.
    try {
        return receiver->HandleMessage(msg, wParam, lParam);
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "Window message %d/%ld to window %ld: unhandled exception: %s\n", msg,
                     static_cast<long>(wParam), static_cast<long>(handle), ex.what());
    } catch (...) {
        std::fprintf(stderr, "Window message %d/%ld to window %ld: unhandled exception\n", msg,
                     static_cast<long>(wParam), static_cast<long>(handle));
    }
    return 0;
}

void EnsureDispatcherLocked()
{
    if (g_dispatcher)
        return;
    // Created on the GUI thread (RegisterWindow runs there) and owned by the
    // application, so it goes when the application goes.
    g_dispatcher = new Dispatcher(QCoreApplication::instance());
}

}   // namespace

HWND RegisterWindow(MessageReceiver* receiver)
{
    if (!receiver)
        return 0;
    std::lock_guard<std::mutex> lock(g_regMutex);
    EnsureDispatcherLocked();
    const HWND h = g_nextHandle++;
    g_windows[h] = receiver;
    return h;
}

void UnregisterWindow(HWND handle)
{
    std::lock_guard<std::mutex> lock(g_regMutex);
    g_windows.erase(handle);
}

bool IsWindowRegistered(HWND handle)
{
    if (handle == 0)
        return false;
    std::lock_guard<std::mutex> lock(g_regMutex);
    return g_windows.count(handle) != 0;
}

namespace {

// Queues the message for its window; `pending` (when given) is cleared again
// where nothing was queued.
bool Post(HWND handle, int msg, intptr_t wParam, intptr_t lParam, std::atomic<bool>* pending)
{
    std::lock_guard<std::mutex> lock(g_regMutex);
    if (!g_dispatcher || g_windows.count(handle) == 0) {
        if (pending)
            pending->store(false);
        return false;
    }
    // Same priority for every message, so Qt delivers them in posting order.
    const PostToGuiScope posting;
    QCoreApplication::postEvent(g_dispatcher, new WindowMessageEvent(handle, msg, wParam, lParam, pending));
    return true;
}

}   // namespace

bool PostMessage(HWND handle, int msg, intptr_t wParam, intptr_t lParam)
{
    return handle != 0 && Post(handle, msg, wParam, lParam, nullptr);
}

bool PostMessageOnce(HWND handle, int msg, intptr_t wParam, intptr_t lParam, std::atomic<bool>& pending)
{
    return handle != 0 && !pending.exchange(true) && Post(handle, msg, wParam, lParam, &pending);
}

intptr_t SendMessage(HWND handle, int msg, intptr_t wParam, intptr_t lParam)
{
    if (handle == 0)
        return 0;
    if (IsGuiThread())
        return Deliver(handle, msg, wParam, lParam);
    intptr_t result = 0;
    if (!RunOnGuiThreadAndWait([&] { result = Deliver(handle, msg, wParam, lParam); }))
        return 0;
    return result;
}

void ProcessMessages()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    CheckSynchronize();
}

void Delay(int ms)
{
    if (ms < 1)
        ms = 1;
    // steady_clock is the same monotonic clock as the tick count, but immune
    // to tests that freeze the tick source.
    using Clock = std::chrono::steady_clock;
    auto nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
    };
    const auto deadline = nowMs() + ms;
    for (;;) {
        ProcessMessages();
        const auto now = nowMs();
        if (now > deadline)
            break;
        // A short nap between rounds: queued synchronous calls cut it short,
        // posted messages wait at most a millisecond.
        WaitForGuiWork(1);
    }
}

bool DelayUntil(const std::function<bool()>& done, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (done())
            return true;
        ProcessMessages();
        if (done())
            return true;
        if (Clock::now() >= deadline)
            return false;
        WaitForGuiWork(1);
    }
}

bool PostToGuiThread(void (*call)())
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !call)
        return false;
    // Same priority as the posted messages, so Qt keeps the order.
    const PostToGuiScope posting;
    QMetaObject::invokeMethod(app, call, Qt::QueuedConnection);
    return true;
}

}   // namespace plat
