#pragma once
// Milliseconds of a monotonic clock, kept with their full 64 bits.
#include <cstdint>
#include <functional>

namespace plat {

uint64_t GetTickCount64();

// Test hook: replaces the tick source for the whole process (an empty function
// restores the monotonic clock). Lets tests run past 2^31 and 2^32 ms.
void SetTickSourceForTest(std::function<uint64_t()> source);

}   // namespace plat
