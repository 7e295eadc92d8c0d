#include "recording/graph_buffer.h"

#include "app/sharedu.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

TGraphRing GraphPoints;
int64_t GraphCount = 0;
std::atomic<bool> GraphPaused{false};
std::atomic<bool> GraphPainting{false};

static_assert(std::is_trivially_copyable_v<TGraphPoint>, "records are copied as blocks");

void TGraphRing::PushNewest(const TGraphPoint& p)
{
    head_ = head_ == 0 ? kSlots - 1 : head_ - 1;
    slots_[head_] = p;
}

void TGraphRing::Clear()
{
    slots_.fill(TGraphPoint{});
    head_ = 0;
}

void TGraphRing::CopyOut(size_t first, size_t count, std::vector<TGraphPoint>& out) const
{
    out.clear();
    if (count == 0 || first >= kSlots)
        return;
    count = std::min(count, kSlots - first);
    out.resize(count);
    // At most two runs: up to the end of the array, then on from its start.
    const size_t start = Slot(first);
    const size_t run = std::min(count, kSlots - start);
    std::memcpy(out.data(), &slots_[start], run * sizeof(TGraphPoint));
    if (run < count)
        std::memcpy(out.data() + run, &slots_[0], (count - run) * sizeof(TGraphPoint));
}

void AddGraphPoint(double volt, double curr, double power, double res)
{
    // The time is taken outside the lock: the lock is held only for the insert.
    const TGraphPoint p{plat::Now(), volt, curr, power, res};
    std::lock_guard<std::mutex> lock(ClientLock);
    GraphPoints.PushNewest(p);
    ++GraphCount;
}

void ClearGraphPoints()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    GraphPoints.Clear();
    GraphCount = 0;
}

int ValidGraphPoints()
{
    return static_cast<int>(std::min<int64_t>(GraphCount, GraphPointSlots));
}
