#include "app/notice_sink.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "app/program_info.h"
#include "app/sharedu.h"
#include "platform/messages.h"
#include "platform/thread.h"

namespace {

std::mutex g_mutex;
std::vector<std::pair<const void*, TNoticeReceiver>> g_receivers;
// Notices of workers, oldest first; each has one queued call on the GUI
// thread that hands over the oldest. The notice itself crosses under the
// mutex, not in the call.
std::deque<std::pair<uint64_t, TNotice>> g_queued;
uint64_t g_nextQueued = 0;

void NobodyToShow(const TNotice& notice)
{
    if (notice.kind != TNoticeKind::Beep)
        std::fprintf(stderr, "%s\n", notice.text.c_str());
}

// GUI thread. The receiver is called outside the lock: a box runs an event
// loop of its own, in which further notices arrive.
void HandOver(TNotice notice)
{
    switch (notice.kind) {
    case TNoticeKind::Warning:
        notice.caption = FrontCaption;
        break;
    case TNoticeKind::Message:
        notice.caption = ApplicationTitle();
        break;
    case TNoticeKind::Beep:
        break;
    }
    TNoticeReceiver receiver;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_receivers.empty())
            receiver = g_receivers.back().second;
    }
    if (receiver)
        receiver(notice);
    else
        NobodyToShow(notice);
}

void HandOverOldestQueued()
{
    TNotice notice;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_queued.empty())
            return;
        notice = std::move(g_queued.front().second);
        g_queued.pop_front();
    }
    HandOver(std::move(notice));
}

}   // namespace

void InstallNoticeReceiver(const void* owner, TNoticeReceiver receiver)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_receivers.emplace_back(owner, std::move(receiver));
}

void UninstallNoticeReceiver(const void* owner)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    std::erase_if(g_receivers, [owner](const auto& r) { return r.first == owner; });
}

void PostNotice(TNoticeKind kind, const std::string& text)
{
    TNotice notice{kind, text, {}};
    if (DisplayLost.load()) {
        NobodyToShow(notice);
        return;
    }
    // Inside a worker's synchronous call a box would hold that worker and
    // every call of the batch: the notice waits for the batch to end.
    if (plat::IsGuiThread() && !plat::InSynchronousCall()) {
        HandOver(std::move(notice));
        return;
    }
    uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        id = g_nextQueued++;
        g_queued.emplace_back(id, std::move(notice));
    }
    if (plat::PostToGuiThread(HandOverOldestQueued))
        return;
    // No application: the call will never come, so take the notice back.
    TNotice unshown;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = std::find_if(g_queued.begin(), g_queued.end(), [id](const auto& q) { return q.first == id; });
        if (it == g_queued.end())
            return;
        unshown = std::move(it->second);
        g_queued.erase(it);
    }
    NobodyToShow(unshown);
}
