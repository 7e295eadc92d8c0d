#include "platform/ticks.h"

#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>

namespace plat {

namespace {

std::mutex g_sourceMutex;
std::shared_ptr<const std::function<uint64_t()>> g_source;   // guarded by g_sourceMutex
// Lets the real clock path skip the mutex: ticks are read on every poll.
std::atomic<bool> g_hasSource{false};

uint64_t MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

}   // namespace

uint64_t GetTickCount64()
{
    if (g_hasSource.load(std::memory_order_acquire)) {
        std::shared_ptr<const std::function<uint64_t()>> src;
        {
            std::lock_guard<std::mutex> lock(g_sourceMutex);
            src = g_source;
        }
        // Called outside the lock so a source may itself take locks or be
        // replaced from another thread meanwhile.
        if (src && *src)
            return (*src)();
    }
    return MonotonicMs();
}

void SetTickSourceForTest(std::function<uint64_t()> source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    if (source) {
        g_source = std::make_shared<const std::function<uint64_t()>>(std::move(source));
        g_hasSource.store(true, std::memory_order_release);
    } else {
        g_source.reset();
        g_hasSource.store(false, std::memory_order_release);
    }
}

}   // namespace plat
