#include "recording/graph_buffer.h"

#include "app/sharedu.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <type_traits>

std::array<TGraphPoint, GraphPointSlots> GraphPoints{};
int64_t GraphCount = 0;
std::atomic<bool> GraphPaused{false};
std::atomic<bool> GraphPainting{false};

static_assert(std::is_trivially_copyable_v<TGraphPoint>, "the shift is one block move");

void AddGraphPoint(double volt, double curr, double power, double res)
{
    // The time is taken outside the lock: the lock is held only for the move.
    const TGraphPoint p{plat::Now(), volt, curr, power, res};
    std::lock_guard<std::mutex> lock(ClientLock);
    std::memmove(&GraphPoints[1], &GraphPoints[0], sizeof(TGraphPoint) * (GraphPointSlots - 1));
    GraphPoints[0] = p;
    ++GraphCount;
}

void ClearGraphPoints()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    GraphPoints.fill(TGraphPoint{});
    GraphCount = 0;
}

int ValidGraphPoints()
{
    return static_cast<int>(std::min<int64_t>(GraphCount, GraphPointSlots));
}
