#pragma once
// The request mailbox between the windows and the client thread. Written and
// taken on the GUI thread only (FetchCommand runs there through the thread's
// synchronous call), and taken under ClientLock.
//
// A request never silently disappears: a newer request replaces one not yet
// taken only when it has the same code and, for a request that carries a
// line, the same command headers in the same order (so the newest set-point
// line wins); other requests wait behind it in order; the standing poll/idle
// request never displaces a waiting command.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace plat {
class TThread;
}

enum RequestCode : int32_t {
    CmdNone = -1,
    CmdPoll = 0,
    CmdSend = 1,
    CmdReadAll = 2,
    CmdSendRead = 3,
    CmdLogOn = 4,
    CmdLogOff = 5,
    CmdOutputBurst = 6,
    CmdPulseOn = 7,
    CmdPulseOff = 8,
    CmdSendErrQuery = 9,
    CmdSequence = 10,
    CmdOutputCheck = 20,
    CmdClearEnergy = 21,
    CmdReadClock = 70,
    CmdSetClock = 71,
    CmdIdle = 99,
};

struct TRequest {
    int32_t code = CmdNone;
    std::string text;
};

class TCommandMailbox {
public:
    TCommandMailbox() = default;
    TCommandMailbox(const TCommandMailbox& o);
    TCommandMailbox& operator=(const TCommandMailbox& o);

    // Queue a request with its own text.
    void Put(int32_t code, const std::string& text);
    // Queue a request that reuses the text of the last request written (the
    // mailbox text stays in place after it is taken, as CW_RESEND relies on).
    void PutKeepText(int32_t code);
    // Take the next request (FetchCommand). With nothing queued this is the
    // standing request: CmdIdle while automatic measuring is off, else CmdPoll.
    TRequest Take(bool pollingPaused);
    // Drop every queued request and set the standing request (end of the
    // connection phase: requests left from before the connection are dropped).
    void Reset(int32_t standing);
    std::string LastText() const { return lastText_; }
    bool Empty() const { return queue_.empty(); }
    size_t Size() const { return queue_.size(); }
    // Any thread: whether Take would give something other than the standing
    // poll/idle request. Lets the client thread skip the hand-over to the GUI
    // thread in passes where there is nothing to hand over.
    bool HasWaiting() const { return waiting_.load(std::memory_order_acquire); }
    // The client thread that takes the requests (any thread). It sleeps until
    // it is needed, so every request written wakes it. A copy or an assignment
    // leaves the taker as it was: it belongs to the connection, not to the
    // requests.
    void SetTaker(std::weak_ptr<plat::TThread> taker);

private:
    std::deque<TRequest> queue_;
    int32_t standing_ = CmdPoll;
    bool standingSet_ = false;
    std::string lastText_;
    std::atomic<bool> waiting_{false};
    std::mutex takerMutex_;
    std::weak_ptr<plat::TThread> taker_;
    void UpdateWaiting();
};

extern TCommandMailbox CommandMailbox;
