// The measurement poll against the simulated power supply: the line it sends,
// what it reads from the answer and what it computes and publishes. The tick
// source is moved by hand, so every interval is exact.
#include "test_client_fixture.h"

#include <QCoreApplication>

#include <cmath>

#include "app/sharedu.h"

using namespace client_test;

namespace {

struct Published {
    double volt, curr, currFilt;
    int regA, regB, watchdog, runTime;
    double energySrc, energySink, chargeSrc, chargeSink;
    int ioShown;
    int64_t graphCount;
};

Published ReadPublished()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return {MeasVolt,       MeasCurr,     MeasCurrFilt,   StatusRegA,   StatusRegB, WatchdogMs, RunTimeSec.load(),
            EnergySourceWh, EnergySinkWh, ChargeSourceAh, ChargeSinkAh, IoOutShown, GraphCount};
}

// A poll that fed none of the counters, the filter, the graph nor the peak
// power: all are as they were before it.
void ExpectCountedForNothing(const Published& before, const Published& after, double peakBefore)
{
    EXPECT_EQ(after.energySrc, before.energySrc);
    EXPECT_EQ(after.energySink, before.energySink);
    EXPECT_EQ(after.chargeSrc, before.chargeSrc);
    EXPECT_EQ(after.chargeSink, before.chargeSink);
    EXPECT_EQ(after.currFilt, before.currFilt);
    EXPECT_EQ(after.graphCount, before.graphCount);
    EXPECT_EQ(PeakPower.load(), peakBefore);
}

TGraphPoint NewestPoint()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return GraphPoints[0];
}

} // namespace

class ClientPoll : public ClientTest {
protected:
    // A plain unit whose poll answers are fixed by the test.
    psusim::Simulator& StartFixed(uint64_t startTick, const char* volt, const char* curr)
    {
        UseFakeTicks(startTick);
        auto& sim = StartSim();
        SetAnswers(sim, volt, curr);
        sim.SetReplyOverride("stat:reg:a?", "8192");
        sim.SetReplyOverride("stat:reg:b?", "0");
        StartClient(sim.TcpPort());
        EXPECT_TRUE(WaitLoopRunning());
        return sim;
    }
    static void SetAnswers(psusim::Simulator& sim, const char* volt, const char* curr)
    {
        sim.SetReplyOverride("meas:volt?", volt);
        sim.SetReplyOverride("meas:curr?", curr);
    }
};

TEST_F(ClientPoll, AnswerIsReadPublishedAndDrawn)
{
    auto& sim = StartFixed(1000000, "12.345", "1.5");
    sim.SetReplyOverride("syst:com:wat?", "5000");
    sim.ClearLines();
    ASSERT_TRUE(PollAfter(100));

    EXPECT_EQ(sim.Lines(), std::vector<std::string>{kPollLine});
    const Published p = ReadPublished();
    EXPECT_EQ(p.watchdog, 5000);
    EXPECT_EQ(p.volt, 12.345);
    EXPECT_EQ(p.curr, 1.5);
    EXPECT_EQ(p.regA, 8192);
    EXPECT_EQ(p.regB, 0);
    EXPECT_EQ(p.graphCount, 1);
    const TGraphPoint g = NewestPoint();
    EXPECT_DOUBLE_EQ(g.Volt, 12.345);
    EXPECT_DOUBLE_EQ(g.Curr, 1.5);
    EXPECT_NEAR(g.Power, 18.5175, 1e-9);
    EXPECT_NEAR(g.Res, 8.23, 1e-9);
    EXPECT_GT(g.Time, 40000.0);   // a date-time of this century
    EXPECT_EQ(front->Args(FW_MEASUREMENT), std::vector<intptr_t>{100});
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_REFRESH) == 1; }));
    EXPECT_EQ(front->Args(FW_REFRESH), std::vector<intptr_t>{100});
    EXPECT_EQ(front->Count(FW_GRAPHPOINT), 1);
    EXPECT_TRUE(LogHas("PSU address: 127.0.0.1:" + std::to_string(sim.TcpPort())));
    EXPECT_EQ(LogCountPrefix("0\tVoltage Error"), 0);
}

TEST_F(ClientPoll, NoPollBeforeTheIntervalHasPassed)
{
    auto& sim = StartFixed(1000000, "1", "1");
    sim.ClearLines();
    AdvanceTicks(86);   // not more than the interval
    plat::Delay(100);
    EXPECT_TRUE(sim.Lines().empty());
    ASSERT_TRUE(PollAfter(1));
    EXPECT_EQ(front->Args(FW_MEASUREMENT), std::vector<intptr_t>{87});
}

TEST_F(ClientPoll, EnergyAndChargeOverAKnownRun)
{
    auto& sim = StartFixed(5000000, "12", "1.5");
    double src = 0, chgSrc = 0, sink = 0, chgSink = 0;
    for (uint64_t dt : {100, 250, 90}) {
        ASSERT_TRUE(PollAfter(dt));
        const double k = static_cast<double>(dt) * 2.778e-7;
        src += 12 * 1.5 * k;
        chgSrc += 1.5 * k;
    }
    // Current flowing back: the sink counters take it, with its sign.
    SetAnswers(sim, "10", "-2");
    ASSERT_TRUE(PollAfter(100));
    sink += 10 * -2 * (100 * 2.778e-7);
    chgSink += -2 * (100 * 2.778e-7);
    // No current at all also counts as "not positive": zero is added.
    SetAnswers(sim, "12", "0");
    ASSERT_TRUE(PollAfter(100));

    Published p = ReadPublished();
    EXPECT_DOUBLE_EQ(p.energySrc, src);
    EXPECT_DOUBLE_EQ(p.chargeSrc, chgSrc);
    EXPECT_DOUBLE_EQ(p.energySink, sink);
    EXPECT_DOUBLE_EQ(p.chargeSink, chgSink);
    EXPECT_NEAR(sink, -0.0005556, 1e-12);
    EXPECT_EQ(front->Args(FW_MEASUREMENT), (std::vector<intptr_t>{100, 250, 90, 100, 100}));
    // At most one full refresh per 190 ms of ticks.
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_REFRESH) == 3; }));
    EXPECT_EQ(front->Args(FW_REFRESH), (std::vector<intptr_t>{100, 250, 100}));

    // Clearing the counters shows at the next answered poll.
    CommandMailbox.Put(CmdClearEnergy, "");
    ASSERT_TRUE(WaitUntil([&] { return CommandMailbox.Empty(); }));
    ASSERT_TRUE(PollAfter(100));
    p = ReadPublished();
    EXPECT_EQ(p.energySrc, 0.0);
    EXPECT_EQ(p.energySink, 0.0);
    EXPECT_EQ(p.chargeSrc, 0.0);
    EXPECT_EQ(p.chargeSink, 0.0);
}

TEST_F(ClientPoll, FilteredCurrentDrivesPowerAndGraph)
{
    CurrentFilterOn = true;
    StartFixed(1000000, "10", "1");
    ASSERT_TRUE(PollAfter(100));
    EXPECT_DOUBLE_EQ(ReadPublished().currFilt, 0.03);
    ASSERT_TRUE(PollAfter(100));
    const double filt = 0.03 * 1 + 0.97 * 0.03;
    EXPECT_DOUBLE_EQ(ReadPublished().currFilt, filt);
    EXPECT_NEAR(filt, 0.0591, 1e-12);
    const TGraphPoint g = NewestPoint();
    EXPECT_DOUBLE_EQ(g.Curr, filt);
    EXPECT_DOUBLE_EQ(g.Power, 10 * filt);
    EXPECT_DOUBLE_EQ(g.Res, 10 / filt);
    EXPECT_EQ(ReadPublished().curr, 1.0);   // the published current stays unfiltered
}

TEST_F(ClientPoll, PeakPowerAndOpenLoad)
{
    auto& sim = StartFixed(1000000, "10", "1");
    PeakPower = 100;
    ASSERT_TRUE(PollAfter(100));
    EXPECT_DOUBLE_EQ(PeakPower.load(), 91);
    SetAnswers(sim, "12", "0");
    ASSERT_TRUE(PollAfter(100));
    const TGraphPoint g = NewestPoint();
    EXPECT_EQ(g.Power, 0.0);
    EXPECT_EQ(g.Res, 0.0);
}

// A poll whose voltage or current cannot be read is published and announced,
// but it is no measurement: it feeds neither the counters, the filter, the
// peak power nor the graph.
TEST_F(ClientPoll, UnreadableValueCountsForNothing)
{
    CurrentFilterOn = true;
    const struct {
        const char* volt;
        const char* curr;
        const char* line;
    } cases[] = {
        {"", "1.5", "Voltage Error: ["},
        {"12", "abc", "Current Error: ["},
    };
    auto& sim = StartFixed(1000000, "12", "1.5");
    ASSERT_TRUE(PollAfter(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SetAnswers(sim, "12", "1.5");
        ASSERT_TRUE(PollAfter(100));
        const Published before = ReadPublished();
        const double peak = PeakPower.load();
        const int posts = front->Count(FW_MEASUREMENT);

        SetAnswers(sim, c.volt, c.curr);
        ASSERT_TRUE(PollAfter(100));
        const Published after = ReadPublished();
        EXPECT_EQ(front->Count(FW_MEASUREMENT), posts + 1);
        EXPECT_TRUE(after.volt == MeasErrorValue || after.curr == MeasErrorValue);
        ExpectCountedForNothing(before, after, peak);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().substr(0, log.back().find('[') + 1), std::string("0\t") + c.line);
        EXPECT_EQ(log.back().back(), ']');
    }
}

// Readings that can be read but not computed with: their power (or
// resistance) is no finite number. Counted, they would leave infinity in the
// energy and the peak power for the rest of the run.
TEST_F(ClientPoll, ReadingsTooLargeToComputeWithCountForNothing)
{
    CurrentFilterOn = true;
    const struct {
        const char* volt;
        const char* curr;
    } cases[] = {
        {"1e300", "1e300"},
        {"-1e300", "1e300"},
        {"1.7e308", "2"},
    };
    auto& sim = StartFixed(1000000, "12", "1.5");
    ASSERT_TRUE(PollAfter(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.volt) + " V, " + c.curr + " A");
        SetAnswers(sim, "12", "1.5");
        ASSERT_TRUE(PollAfter(100));
        const Published before = ReadPublished();
        const double peak = PeakPower.load();
        const int posts = front->Count(FW_MEASUREMENT);
        const size_t logged = log.size();

        SetAnswers(sim, c.volt, c.curr);
        ASSERT_TRUE(PollAfter(100));
        const Published after = ReadPublished();
        EXPECT_EQ(front->Count(FW_MEASUREMENT), posts + 1);
        EXPECT_EQ(after.volt, MeasErrorValue);
        EXPECT_EQ(after.curr, MeasErrorValue);
        ExpectCountedForNothing(before, after, peak);
        const std::vector<std::string> lines = LinesFrom(log, logged);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].substr(0, lines[0].find('[') + 1), "0\tVoltage Error: [");
        EXPECT_EQ(lines[1].substr(0, lines[1].find('[') + 1), "0\tCurrent Error: [");
    }
    // A sound reading afterwards counts as before.
    const Published before = ReadPublished();
    SetAnswers(sim, "12", "1.5");
    ASSERT_TRUE(PollAfter(100));
    const Published after = ReadPublished();
    EXPECT_DOUBLE_EQ(after.energySrc, before.energySrc + 12 * 1.5 * (100 * 2.778e-7));
    EXPECT_TRUE(std::isfinite(PeakPower.load()));
}

// With automatic measuring off, a single measurement asked for before the
// poll interval has passed waits until it is due; its energy then covers the
// whole time since the previous poll, the wait included.
TEST_F(ClientPoll, AWaitedSingleMeasurementCountsTheWholeInterval)
{
    PollingPaused = true;
    auto& sim = StartFixed(2000000, "10", "2");
    CommandMailbox.Put(CmdPoll, "");
    ASSERT_TRUE(PollAfter(100));
    const Published first = ReadPublished();
    sim.ClearLines();

    AdvanceTicks(25);
    CommandMailbox.Put(CmdPoll, "");
    ASSERT_TRUE(WaitUntil([] { return !CommandMailbox.HasWaiting(); }));
    // Taken, but not due: it waits for the clock, not for some fixed time.
    plat::Delay(150);
    EXPECT_TRUE(sim.Lines().empty());
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 1);

    ASSERT_TRUE(PollAfter(62));
    EXPECT_EQ(sim.Lines(), std::vector<std::string>{kPollLine});
    EXPECT_EQ(front->Args(FW_MEASUREMENT), (std::vector<intptr_t>{100, 87}));
    const Published second = ReadPublished();
    EXPECT_DOUBLE_EQ(first.energySrc, 10.0 * 2.0 * (100 * 2.778e-7));
    EXPECT_DOUBLE_EQ(second.energySrc, first.energySrc + 10.0 * 2.0 * (87 * 2.778e-7));
    EXPECT_DOUBLE_EQ(second.chargeSrc, first.chargeSrc + 2.0 * (87 * 2.778e-7));
}

TEST_F(ClientPoll, GraphPointsFollowTheSampleTime)
{
    GraphSampleMs = 200;
    StartFixed(1000000, "5", "1");
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(PollAfter(100));
    EXPECT_EQ(ReadPublished().graphCount, 3);   // every second poll

    // In history mode nothing is appended; while drawing nothing is announced.
    GraphSampleMs = 10;
    GraphPaused = true;
    ASSERT_TRUE(PollAfter(100));
    EXPECT_EQ(ReadPublished().graphCount, 3);
    GraphPaused = false;
    GraphPainting = true;
    const int announced = front->Count(FW_GRAPHPOINT);
    ASSERT_TRUE(PollAfter(100));
    EXPECT_EQ(ReadPublished().graphCount, 4);
    EXPECT_EQ(front->Count(FW_GRAPHPOINT), announced);
    GraphPainting = false;
}

TEST_F(ClientPoll, BusyRefreshHoldsBackTheMeasurementEvent)
{
    auto& sim = StartFixed(1000000, "5", "1");
    RefreshBusy = true;
    sim.ClearLines();
    AdvanceTicks(100);
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_REFRESH) == 1; }));
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 0);
    RefreshBusy = false;
}

// The main window held up (a modal box, a slow disk) while the polls go on,
// as the unit's watchdog needs them: when it comes back it finds one
// measurement, one refresh and one graph point waiting, not one per poll,
// and from then on every new reading is announced again.
TEST_F(ClientPoll, AHeldUpMainWindowFindsOneOfEachEventWaiting)
{
    GraphSampleMs = 10;
    auto& sim = StartFixed(1000000, "5", "1");
    ASSERT_TRUE(PollAfter(200));
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_REFRESH) == 1 && front->Count(FW_GRAPHPOINT) == 1; }));
    front->events.clear();

    // Held: this thread handles nothing while it waits for the polls.
    sim.ClearLines();
    constexpr size_t kPolls = 12;
    for (size_t i = 1; i <= kPolls; ++i) {
        AdvanceTicks(200);   // a measurement, a refresh and a graph point due with every poll
        ASSERT_TRUE(sim.WaitForLineCount(i, std::chrono::seconds(10))) << "poll " << i;
    }
    for (const std::string& line : sim.Lines())
        EXPECT_EQ(line, kPollLine);
    EXPECT_TRUE(front->events.empty());

    // Back: one round of the event loop.
    QCoreApplication::processEvents();
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 1);
    EXPECT_EQ(front->Count(FW_REFRESH), 1);
    EXPECT_EQ(front->Count(FW_GRAPHPOINT), 1);

    front->events.clear();
    ASSERT_TRUE(PollAfter(200));
    EXPECT_TRUE(WaitUntil([&] { return front->Count(FW_REFRESH) == 1 && front->Count(FW_GRAPHPOINT) == 1; }));
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 1);
}

TEST_F(ClientPoll, CardInputsAndShownOutputs)
{
    UseFakeTicks(600000);   // 600000 / 600 is even
    psusim::Config cfg;
    cfg.cards = {"NONE", "DIGIO", "NONE", "ISOCONTACTS"};
    cfg.digitalInputs = 0x21;
    cfg.relayInputs = 0x3;
    auto& sim = StartSim(cfg);
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitLoopRunning());
    ProgramRunning = true;
    IoOutBits = 0x05;
    BlinkMask = 0x04;
    ASSERT_TRUE(PollAfter(100));   // hands the program state to the thread
    sim.ClearLines();
    ASSERT_TRUE(PollAfter(100));   // even phase: blinking outputs off
    EXPECT_EQ(ReadPublished().ioShown, 0x01);
    ASSERT_TRUE(PollAfter(500));   // odd phase: all outputs as set
    EXPECT_EQ(ReadPublished().ioShown, 0x05);
    EXPECT_EQ(sim.Lines().front(), std::string(kPollLine) + ";SYST:INT:DIO:INP 2?;SYST:INT:ICO:INT 4?");
    std::lock_guard<std::mutex> lock(ClientLock);
    EXPECT_EQ(IoInBits, 0x21);
    EXPECT_EQ(RelayInBits, 0x3);
}

TEST_F(ClientPoll, PulseRidesOnThePoll)
{
    UseFakeTicks(600000);
    auto& sim = StartSim();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitLoopRunning());
    CommandMailbox.Put(CmdPulseOn, "");
    ASSERT_TRUE(WaitUntil([&] { return CommandMailbox.Empty(); }));
    sim.ClearLines();
    ASSERT_TRUE(PollAfter(100));   // 600100 / 600 = 1000, even
    ASSERT_TRUE(PollAfter(500));   // 600600 / 600 = 1001, odd
    CommandMailbox.Put(CmdPulseOff, "");
    ASSERT_TRUE(WaitUntil([&] { return CommandMailbox.Empty(); }));
    ASSERT_TRUE(PollAfter(600));
    EXPECT_EQ(sim.Lines(), (std::vector<std::string>{std::string(kPollLine) + ";outp 0",
                                                     std::string(kPollLine) + ";outp 1", kPollLine}));
}

TEST_F(ClientPoll, LoggedReplies)
{
    auto& sim = StartFixed(1000000, "12.5", "0.25");
    sim.SetReplyOverride("syst:com:wat?", "4000");
    CommandMailbox.Put(CmdLogOn, "");
    ASSERT_TRUE(WaitUntil([&] { return CommandMailbox.Empty(); }));
    ASSERT_TRUE(PollAfter(100));
    ASSERT_TRUE(WaitUntil([&] { return LogHas("0\t4000;12.5;0.25;8192;0 12.50 0.25 0 0"); }));
}

// The run-time counter counts whole seconds of ticks while a program runs,
// across the 2^31 and 2^32 ms marks, and catches up one second per pass.
TEST_F(ClientPoll, RunTimeCountsAcrossLongUptimes)
{
    for (uint64_t start : {(uint64_t{1} << 31) - 1500, (uint64_t{1} << 32) - 1500}) {
        SCOPED_TRACE(start);
        log.clear();
        front->events.clear();
        ThRunTimeSec = 0;
        ProgramRunning = true;
        auto& sim = StartFixed(start, "1", "1");
        (void)sim;
        ASSERT_TRUE(PollAfter(100));                         // the thread learns the program runs
        ASSERT_TRUE(PollAfter(900));                         // start + 1000: one second
        EXPECT_EQ(ThRunTimeSec.load(), 1);
        AdvanceTicks(4000);                                  // start + 5000: four more, one per pass
        ASSERT_TRUE(WaitUntil([&] { return ThRunTimeSec.load() == 5; }));
        // The poll that fell due with the jump ran while the seconds were
        // still catching up; its event is posted already and must not be
        // taken for the poll below.
        plat::ProcessMessages();
        ProgramRunning = false;
        ASSERT_TRUE(PollAfter(100));                         // the thread learns it stopped
        EXPECT_EQ(ReadPublished().runTime, 5);
        AdvanceTicks(3000);                                  // the deadline moves on, the count does not
        plat::Delay(100);
        ASSERT_TRUE(PollAfter(100));
        EXPECT_EQ(ThRunTimeSec.load(), 5);
        ProgramRunning = true;
        ASSERT_TRUE(PollAfter(100));
        ASSERT_TRUE(PollAfter(800));                         // start + 9100 passes the next deadline
        EXPECT_EQ(ThRunTimeSec.load(), 6);
        StopClient();
    }
}

TEST_F(ClientPoll, AutomaticMeasuringOff)
{
    PollingPaused = true;
    auto& sim = StartSim();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitUntil([&] { return LogHas("Running ..."); }));
    plat::Delay(300);
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 0);
    sim.ClearLines();
    CommandMailbox.Put(CmdPoll, "");   // a single measurement
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) == 1; }));
    plat::Delay(300);
    EXPECT_EQ(sim.Lines(), std::vector<std::string>{kPollLine});
    EXPECT_EQ(front->Count(FW_MEASUREMENT), 1);
}

TEST_F(ClientPoll, SingleMeasurementsInQuickSuccessionAreNotLost)
{
    // With automatic measuring off, a measurement asked for before the poll
    // interval has passed (a set-point change right after a single
    // measurement) waits until it is due instead of being dropped.
    PollingPaused = true;
    auto& sim = StartSim();
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitUntil([&] { return LogHas("Running ..."); }));
    sim.ClearLines();
    CommandMailbox.Put(CmdPoll, "");
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) == 1; }));
    CommandMailbox.Put(CmdPoll, "");
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_MEASUREMENT) == 2; }));
    EXPECT_EQ(sim.Lines(), (std::vector<std::string>{kPollLine, kPollLine}));
}
