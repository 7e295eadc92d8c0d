#pragma once
// The points the graph window draws: a fixed array kept newest-first, so that
// every reader indexes it directly (index 0 is the newest point). The client
// thread appends, the graph window reads and the front panel clears, all under
// ClientLock.
#include <array>
#include <atomic>
#include <cstdint>

#include "platform/datetime.h"

struct TGraphPoint {
    plat::TDateTime Time = 0;   // local date-time the point was added
    double Volt = 0;            // V
    double Curr = 0;            // A (the filtered current when the filter is on)
    double Power = 0;           // W
    double Res = 0;             // ohm, 0 when there is no power
};

constexpr int GraphPointSlots = 8193;

// Changed and read only under ClientLock.
extern std::array<TGraphPoint, GraphPointSlots> GraphPoints;
// Points appended since the last clear; keeps counting past the array's size.
extern int64_t GraphCount;

// Set by the graph window: in history mode no point is appended; while it
// draws, new points are not announced.
extern std::atomic<bool> GraphPaused;
extern std::atomic<bool> GraphPainting;

// Takes ClientLock: shifts every record one place older, stores the new one
// at index 0 with the current date-time and counts it.
void AddGraphPoint(double volt, double curr, double power, double res);
// Takes ClientLock: zeroes every record and the count.
void ClearGraphPoints();
// Records that hold points: min(GraphCount, GraphPointSlots). Caller holds ClientLock.
int ValidGraphPoints();
