#include "connection/mailbox.h"

#include "connection/client_dialogue.h"
#include "platform/thread.h"

#include <algorithm>

TCommandMailbox CommandMailbox;

namespace {

// Only these requests carry a line of their own; the others ignore the text.
bool UsesText(int32_t code)
{
    return code == CmdSend || code == CmdSendRead || code == CmdSendErrQuery;
}

// Two requests are "the same request" when a newer one makes the older one
// pointless: same code and, for line-carrying requests, a line that sets the
// same things (same command headers in the same order). So the newest
// set-point line wins, but a set-point line never swallows the negative
// set-points or the relay line that happen to travel as the same code.
bool SameRequest(const TRequest& a, int32_t code, const std::string& text)
{
    if (a.code != code)
        return false;
    if (!UsesText(code))
        return true;
    return clnt::CommandHeaders(a.text) == clnt::CommandHeaders(text);
}

}   // namespace

TCommandMailbox::TCommandMailbox(const TCommandMailbox& o)
    : queue_(o.queue_), standing_(o.standing_), standingSet_(o.standingSet_), lastText_(o.lastText_)
{
    UpdateWaiting();
}

TCommandMailbox& TCommandMailbox::operator=(const TCommandMailbox& o)
{
    queue_ = o.queue_;
    standing_ = o.standing_;
    standingSet_ = o.standingSet_;
    lastText_ = o.lastText_;
    UpdateWaiting();
    return *this;
}

void TCommandMailbox::UpdateWaiting()
{
    const bool waiting = !queue_.empty() || standingSet_;
    // Published before the wake, so the woken taker finds the request.
    waiting_.store(waiting, std::memory_order_release);
    if (!waiting)
        return;
    std::shared_ptr<plat::TThread> taker;
    {
        std::lock_guard<std::mutex> lock(takerMutex_);
        taker = taker_.lock();
    }
    if (taker)
        taker->Wake();
}

void TCommandMailbox::SetTaker(std::weak_ptr<plat::TThread> taker)
{
    std::lock_guard<std::mutex> lock(takerMutex_);
    taker_ = std::move(taker);
}

void TCommandMailbox::Put(int32_t code, const std::string& text)
{
    // Only a line-carrying request changes the text a resend would use.
    if (UsesText(code))
        lastText_ = text;
    // The superseded request leaves its place in the queue and the new one
    // goes to the end: everything written between them still runs before it,
    // as it would have before the newer write.
    queue_.erase(
        std::remove_if(queue_.begin(), queue_.end(), [&](const TRequest& r) { return SameRequest(r, code, text); }),
        queue_.end());
    queue_.push_back(TRequest{code, text});
    UpdateWaiting();
}

void TCommandMailbox::PutKeepText(int32_t code)
{
    const std::string text = lastText_;
    Put(code, text);
}

TRequest TCommandMailbox::Take(bool pollingPaused)
{
    if (!queue_.empty()) {
        TRequest r = std::move(queue_.front());
        queue_.pop_front();
        standingSet_ = false;
        UpdateWaiting();
        return r;
    }
    if (standingSet_) {
        standingSet_ = false;
        UpdateWaiting();
        return TRequest{standing_, lastText_};
    }
    return TRequest{pollingPaused ? CmdIdle : CmdPoll, lastText_};
}

void TCommandMailbox::Reset(int32_t standing)
{
    queue_.clear();
    standing_ = standing;
    standingSet_ = true;
    UpdateWaiting();
}
