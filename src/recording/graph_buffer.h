#pragma once
// The points the graph window draws: a fixed number of records that every
// reader indexes newest first (index 0 is the newest point). The client
// thread appends, the graph window reads and the front panel clears, all under
// ClientLock.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/datetime.h"

struct TGraphPoint {
    plat::TDateTime Time = 0;   // local date-time the point was added
    double Volt = 0;            // V
    double Curr = 0;            // A (the filtered current when the filter is on)
    double Power = 0;           // W
    double Res = 0;             // ohm, 0 when there is no power
};

constexpr int GraphPointSlots = 8193;

// The records as a ring: an append writes one record and moves the head, so
// that the client thread holds ClientLock for a few bytes instead of moving
// the whole buffer (320 KiB) for every point, and the GUI thread waits that
// much less to draw. Readers see the order of a plain newest-first array.
class TGraphRing {
public:
    // Record i, newest first: the point appended i appends before the newest.
    // i < GraphPointSlots.
    const TGraphPoint& operator[](size_t i) const { return slots_[Slot(i)]; }
    // The new point becomes record 0; the oldest record is dropped.
    void PushNewest(const TGraphPoint& p);
    // Every record zero, as at start.
    void Clear();
    // Records first .. first + count - 1 (newest first) into out, replacing
    // what it held. first + count <= GraphPointSlots.
    void CopyOut(size_t first, size_t count, std::vector<TGraphPoint>& out) const;

private:
    static constexpr size_t kSlots = GraphPointSlots;
    size_t Slot(size_t i) const { return i < kSlots - head_ ? head_ + i : head_ + i - kSlots; }
    std::array<TGraphPoint, kSlots> slots_{};
    size_t head_ = 0;   // slot of record 0
};

// Changed and read only under ClientLock.
extern TGraphRing GraphPoints;
// Points appended since the last clear; keeps counting past the array's size.
extern int64_t GraphCount;

// Set by the graph window: in history mode no point is appended; while it
// draws, new points are not announced.
extern std::atomic<bool> GraphPaused;
extern std::atomic<bool> GraphPainting;

// Takes ClientLock: stores the new point as record 0 with the current
// date-time (every older record moves one index up, the oldest drops out)
// and counts it.
void AddGraphPoint(double volt, double curr, double power, double res);
// Takes ClientLock: zeroes every record and the count.
void ClearGraphPoints();
// Records that hold points: min(GraphCount, GraphPointSlots). Caller holds ClientLock.
int ValidGraphPoints();
