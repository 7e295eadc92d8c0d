// The hand-over a poll shares with the windows: the GUI thread writes
// requests into the mailbox while the client thread polls the unit, and
// reads what the polls publish, as the windows do. The mailbox, its wake-up
// of the client thread and the published measurements are what the two
// threads share; this program also runs under ThreadSanitizer (scripts/
// test.sh), which fails it on any access that is not handed over.
#include "test_client_fixture.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace client_test;

namespace {

double PublishedVolts()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return MeasVolt;
}

} // namespace

class ClientHandover : public ClientTest {};

// The thread polls back to back, each answer a little late, so the writes
// fall while a poll is on the wire or just answered, with no sleep of the
// thread between them; the writes come at uneven moments. Voltage and
// current lines have different command headers, so neither replaces the
// other; a newer line of the same kind replaces one still waiting.
TEST_F(ClientHandover, SetPointsWrittenWhilePollsRunReachTheUnitInOrder)
{
    auto& sim = StartSim();
    sim.SetLoad(100.0);   // far below the current limit: the output follows the voltage set-point
    PollIntervalMs = 1;
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    CommandMailbox.Put(CmdSend, "sour:curr 1.000;output 1");
    ASSERT_TRUE(WaitUntil([&] { return sim.State().outputOn; }));
    sim.SetReplyDelay(2, "meas:volt?");
    const int pollsBefore = front->Count(FW_MEASUREMENT);

    constexpr int kRounds = 150;
    std::map<std::string, int> written;   // line -> its place in the order written
    std::string lastVolt, lastCurr;
    std::vector<double> seenOnGui;
    for (int i = 1; i <= kRounds; ++i) {
        seenOnGui.push_back(PublishedVolts());
        lastVolt = plat::Format("sour:volt %.3f", {i * 0.02});
        lastCurr = plat::Format("sour:curr %.3f", {0.5 + i * 0.001});
        for (const std::string& line : {lastVolt, lastCurr}) {
            CommandMailbox.Put(CmdSend, line);
            written.emplace(line, static_cast<int>(written.size()));
        }
        plat::Delay(1 + i % 3);
    }
    const double target = kRounds * 0.02;
    ASSERT_TRUE(WaitUntil([&] { return std::fabs(PublishedVolts() - target) < 0.001; }, 5000))
        << "published " << PublishedVolts();
    EXPECT_GT(front->Count(FW_MEASUREMENT), pollsBefore);

    // What reached the unit: only lines written, each once, in the order
    // written, and the newest of each kind.
    std::vector<int> order;
    for (const std::string& line : sim.Lines()) {
        if (line.rfind("sour:volt ", 0) != 0 && line.rfind("sour:curr 0.", 0) != 0)
            continue;
        const auto it = written.find(line);
        if (it == written.end()) {
            ADD_FAILURE() << "a line never written: " << line;
            continue;
        }
        order.push_back(it->second);
    }
    EXPECT_TRUE(std::adjacent_find(order.begin(), order.end(), std::greater_equal<int>()) == order.end());
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.back(), written.at(lastCurr));
    EXPECT_NE(std::find(order.begin(), order.end(), written.at(lastVolt)), order.end());
    // The output followed the rising set-points, and so did what the GUI
    // thread read of the polls' publications.
    EXPECT_TRUE(std::is_sorted(seenOnGui.begin(), seenOnGui.end()));
    EXPECT_EQ(Beeps(), 0);
}
