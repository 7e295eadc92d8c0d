#include "app/log_sink.h"

#include <mutex>
#include <utility>
#include <vector>

#include "platform/thread.h"

namespace {

std::mutex g_receiversMutex;
std::vector<std::pair<const void*, TLogReceiver>> g_receivers;

// The receiver of this moment, called outside the lock: it may post again.
void HandOver(const std::string& line)
{
    TLogReceiver receiver;
    {
        std::lock_guard<std::mutex> lock(g_receiversMutex);
        if (!g_receivers.empty())
            receiver = g_receivers.back().second;
    }
    if (receiver)
        receiver(line);
}

}   // namespace

void InstallLogReceiver(const void* owner, TLogReceiver receiver)
{
    std::lock_guard<std::mutex> lock(g_receiversMutex);
    g_receivers.emplace_back(owner, std::move(receiver));
}

void UninstallLogReceiver(const void* owner)
{
    std::lock_guard<std::mutex> lock(g_receiversMutex);
    std::erase_if(g_receivers, [owner](const auto& r) { return r.first == owner; });
}

void PostLogLine(const std::string& line)
{
    if (plat::IsGuiThread()) {
        HandOver(line);
        return;
    }
    // The log belongs to the GUI thread.
    plat::RunOnGuiThreadAndWait([&line] { HandOver(line); });
}
