#include "platform/ticks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

namespace {

uint64_t ClockMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Restores the real clock even when an assertion leaves the test early.
struct TickSourceReset {
    ~TickSourceReset() { plat::SetTickSourceForTest({}); }
};

} // namespace

TEST(Ticks, FollowTheMonotonicClock)
{
    const uint64_t c0 = ClockMs();
    const uint64_t t0 = plat::GetTickCount64();
    const uint64_t c1 = ClockMs();
    EXPECT_GE(t0, c0);
    EXPECT_LE(t0, c1);

    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    const uint64_t t1 = plat::GetTickCount64();
    EXPECT_GE(t1 - t0, 25u);   // never less than the time slept
    uint64_t last = t1;
    for (int i = 0; i < 1000; ++i) {
        const uint64_t t = plat::GetTickCount64();
        ASSERT_GE(t, last);
        last = t;
    }
}

TEST(Ticks, InjectedSourceKeepsAll64Bits)
{
    TickSourceReset reset;
    for (uint64_t v : {uint64_t{0}, (uint64_t{1} << 31) - 1, uint64_t{1} << 31, (uint64_t{1} << 32) - 1,
                       uint64_t{1} << 32, (uint64_t{1} << 32) + 5, ~uint64_t{0}}) {
        plat::SetTickSourceForTest([v] { return v; });
        EXPECT_EQ(plat::GetTickCount64(), v);
    }
    plat::SetTickSourceForTest({});
    const uint64_t c0 = ClockMs();
    const uint64_t t = plat::GetTickCount64();
    EXPECT_GE(t, c0);
    EXPECT_LE(t, ClockMs());
}

TEST(Ticks, SwappingTheSourceWhileOthersReadIsSafe)
{
    TickSourceReset reset;
    constexpr uint64_t kBase = uint64_t{1} << 60;
    std::atomic<bool> stop{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            for (int i = 0; i < 200000 && !stop.load(); ++i) {
                const uint64_t t = plat::GetTickCount64();
                // Either an injected value or the real clock, which is far below 2^60.
                const bool injected = t >= kBase && t < kBase + 100;
                if (!injected && t >= (uint64_t{1} << 50))
                    badReads.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        // The captured vector makes each source own heap memory, so a source
        // destroyed while still being called would show under the sanitizer.
        std::vector<uint64_t> owned(8, kBase + static_cast<uint64_t>(i % 100));
        if (i % 3 == 2)
            plat::SetTickSourceForTest({});
        else
            plat::SetTickSourceForTest([owned] { return owned[3]; });
    }
    stop = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(badReads.load(), 0);
}
