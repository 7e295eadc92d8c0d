// The graph point buffer: newest first, a fixed number of slots, an uncapped
// count, and a clear that never leaves a mixture behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "app/sharedu.h"
#include "platform/datetime.h"
#include "recording/graph_buffer.h"

namespace {

double VoltOf(int i)
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return GraphPoints[static_cast<size_t>(i)].Volt;
}

int64_t Count()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return GraphCount;
}

int Valid()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return ValidGraphPoints();
}

} // namespace

TEST(GraphBuffer, NewestFirstWithItsFields)
{
    ClearGraphPoints();
    const plat::TDateTime before = plat::Now();
    AddGraphPoint(1, 0.5, 0.5, 2);
    AddGraphPoint(2, 0.25, 0.5, 8);
    std::lock_guard<std::mutex> lock(ClientLock);
    EXPECT_EQ(GraphCount, 2);
    EXPECT_EQ(ValidGraphPoints(), 2);
    const TGraphPoint& p = GraphPoints[0];
    EXPECT_EQ(p.Volt, 2);
    EXPECT_EQ(p.Curr, 0.25);
    EXPECT_EQ(p.Power, 0.5);
    EXPECT_EQ(p.Res, 8);
    EXPECT_GE(p.Time, before);
    EXPECT_LE(p.Time, plat::Now());
    EXPECT_EQ(GraphPoints[1].Volt, 1);
    EXPECT_EQ(GraphPoints[2].Volt, 0);   // beyond the valid records: zero
}

TEST(GraphBuffer, FirstAppendAfterClearIsTheOnlyValidRecord)
{
    for (int i = 0; i < 50; ++i)
        AddGraphPoint(i, 0, 0, 0);
    ClearGraphPoints();
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Valid(), 0);
    EXPECT_EQ(VoltOf(1), 0);
    AddGraphPoint(7, 1, 7, 7);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Valid(), 1);
    EXPECT_EQ(VoltOf(0), 7);
    EXPECT_EQ(VoltOf(1), 0);
}

TEST(GraphBuffer, LimitAndUncappedCount)
{
    ClearGraphPoints();
    for (int n = 1; n <= 8193; ++n)
        AddGraphPoint(n, 0, 0, 0);
    EXPECT_EQ(Valid(), 8193);
    EXPECT_EQ(VoltOf(8192), 1);   // every slot holds a point now
    for (int n = 8194; n <= 10000; ++n)
        AddGraphPoint(n, 0, 0, 0);
    EXPECT_EQ(Count(), 10000);
    EXPECT_EQ(Valid(), GraphPointSlots);
    EXPECT_EQ(VoltOf(0), 10000);
    EXPECT_EQ(VoltOf(8192), 1808);
    EXPECT_EQ(VoltOf(1), 9999);
}

// A clear racing with appends leaves an empty buffer, or one followed by new
// points only: never old points behind zeroed ones.
TEST(GraphBuffer, ClearWhileAppending)
{
    ClearGraphPoints();
    for (int n = 0; n < 100; ++n)
        AddGraphPoint(-1, 0, 0, 0);   // "old" points
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int n = 0; n < 2000 && !stop; ++n)
            AddGraphPoint(1, 0, 0, 0);   // "new" points
    });
    ClearGraphPoints();
    stop = true;
    writer.join();
    std::lock_guard<std::mutex> lock(ClientLock);
    const int valid = ValidGraphPoints();
    for (int i = 0; i < valid; ++i)
        ASSERT_EQ(GraphPoints[static_cast<size_t>(i)].Volt, 1) << i;
    for (int i = valid; i < GraphPointSlots; ++i)
        ASSERT_EQ(GraphPoints[static_cast<size_t>(i)].Volt, 0) << i;
}

namespace {

// The buffer as it used to be kept: a plain array whose records all move one
// place older for every point.
struct ShiftingGraphBuffer {
    std::vector<TGraphPoint> records = std::vector<TGraphPoint>(GraphPointSlots);
    void Add(const TGraphPoint& p)
    {
        std::memmove(&records[1], &records[0], sizeof(TGraphPoint) * (GraphPointSlots - 1));
        records[0] = p;
    }
};

bool SameGraphPoint(const TGraphPoint& a, const TGraphPoint& b)
{
    return a.Time == b.Time && a.Volt == b.Volt && a.Curr == b.Curr && a.Power == b.Power && a.Res == b.Res;
}

// Every record, and windows of records copied out (some across the place
// where the ring wraps round), against the shifting array.
void ExpectSameAsShifting(const ShiftingGraphBuffer& want, int64_t appended)
{
    std::lock_guard<std::mutex> lock(ClientLock);
    ASSERT_EQ(GraphCount, appended);
    ASSERT_EQ(ValidGraphPoints(), static_cast<int>(std::min<int64_t>(appended, GraphPointSlots)));
    for (size_t i = 0; i < GraphPointSlots; ++i)
        ASSERT_TRUE(SameGraphPoint(GraphPoints[i], want.records[i])) << "record " << i << " after " << appended;
    const struct {
        size_t first, count;
    } windows[] = {{0, 1}, {0, 486}, {100, 250}, {3000, 3600}, {7707, 486}, {0, GraphPointSlots}, {8192, 1}};
    std::vector<TGraphPoint> copy;
    for (const auto& w : windows) {
        GraphPoints.CopyOut(w.first, w.count, copy);
        ASSERT_EQ(copy.size(), w.count);
        for (size_t k = 0; k < w.count; ++k)
            ASSERT_TRUE(SameGraphPoint(copy[k], want.records[w.first + k]))
                << "record " << w.first + k << " of a copy from " << w.first << " after " << appended;
    }
}

} // namespace

// Three times round the ring and more: after every append the buffer reads
// exactly as the shifting array did, record for record; a clear after that
// leaves zeros everywhere and the next points start again at record 0.
TEST(GraphBuffer, ReadsAsTheShiftingArrayDidWhenItWrapsRound)
{
    ClearGraphPoints();
    ShiftingGraphBuffer want;
    const int64_t total = 3 * GraphPointSlots + 500;
    for (int64_t n = 1; n <= total; ++n) {
        const double v = static_cast<double>(n);
        AddGraphPoint(v, v / 8, v * v / 8, 8);
        TGraphPoint added;
        {
            std::lock_guard<std::mutex> lock(ClientLock);
            added = GraphPoints[0];
        }
        ASSERT_EQ(added.Volt, v);
        want.Add(added);
        const int64_t sinceWrap = n % GraphPointSlots;
        if (n < 20 || sinceWrap < 3 || sinceWrap > GraphPointSlots - 3 || n % 997 == 0 || n == total)
            ExpectSameAsShifting(want, n);
    }
    ClearGraphPoints();
    ExpectSameAsShifting(ShiftingGraphBuffer{}, 0);
    AddGraphPoint(5, 1, 5, 5);
    EXPECT_EQ(VoltOf(0), 5);
    EXPECT_EQ(VoltOf(1), 0);
    EXPECT_EQ(VoltOf(GraphPointSlots - 1), 0);
}
