#pragma once
// Window messages: every window registers under an integer handle (0 = no
// window). Post queues a message for the GUI thread and returns at once, in
// order; Send is handled before the sender goes on. A message to handle 0 or
// to a window that has closed is dropped.
#include <atomic>
#include <cstdint>
#include <functional>

namespace plat {

using HWND = intptr_t;

constexpr int LM_USER = 1024;
constexpr int LM_DISCOVERYWND = LM_USER + 3;
constexpr int LM_FRONTWND = LM_USER + 5;
constexpr int LM_COMMWND = LM_USER + 7;
constexpr int LM_MSGWND = LM_USER + 9;
constexpr int LM_GRAPHWND = LM_USER + 11;

class MessageReceiver {
public:
    virtual ~MessageReceiver() = default;
    // Runs on the GUI thread. wParam is the event code, lParam its argument.
    virtual intptr_t HandleMessage(int msg, intptr_t wParam, intptr_t lParam) = 0;
};

// GUI thread only. Handles are never reused within a run.
HWND RegisterWindow(MessageReceiver* receiver);
void UnregisterWindow(HWND handle);
bool IsWindowRegistered(HWND handle);

// Any thread. False when the handle is 0 or names no window now.
bool PostMessage(HWND handle, int msg, intptr_t wParam, intptr_t lParam);
// As PostMessage, but only while no earlier message posted with the same
// `pending` flag is still on its way: a receiver that is behind finds one
// such message waiting, not a queue of them. The flag is set while one is on
// its way and cleared as it is delivered, before the receiver runs (or when
// it is dropped). False when nothing was posted. The flag must outlive every
// message posted with it.
bool PostMessageOnce(HWND handle, int msg, intptr_t wParam, intptr_t lParam, std::atomic<bool>& pending);
// On the GUI thread the receiver runs at once; from a worker the call waits
// until the GUI thread has run it (0 when dropped or released at exit).
intptr_t SendMessage(HWND handle, int msg, intptr_t wParam, intptr_t lParam);

// Runs pending posted messages and synchronous calls (GUI thread).
void ProcessMessages();
// Waits at least `ms` milliseconds (at least 1) while processing messages.
void Delay(int ms);
// Processes messages until `done` returns true or `timeoutMs` passed; returns done().
bool DelayUntil(const std::function<bool()>& done, int timeoutMs);

// Queues a call of `call` for the GUI thread and returns at once; it runs in
// order with the messages posted before and after it. False when no
// application runs (the call never happens). A plain function carries
// nothing across: what it needs it finds behind a lock of its own.
bool PostToGuiThread(void (*call)());

}   // namespace plat
