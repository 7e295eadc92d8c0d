// Program run control and stepping: the timing channels' states and output
// bits, and the curve stepped through run times given by hand as the client
// thread's refresh would give them.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include <climits>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "frontpanel/checkgroup.h"
#include "platform/numbers.h"
#include "programs/program_grids.h"
#include "programs_test_util.h"

using namespace progtest;

namespace {

struct ChannelSetup {
    int32_t on, off, total, blink;
    bool active;
};

TimingArray OneChannel(const ChannelSetup& c)
{
    TimingArray t{};
    for (int n = 1; n <= kTimingChannels; ++n)
        t[n].TotalTime = 0;   // done: no bits
    t[1].OnTime = c.on;
    t[1].OffTime = c.off;
    t[1].TotalTime = c.total;
    t[1].Blink = c.blink;
    t[1].Active = c.active;
    return t;
}

} // namespace

TEST(TimingChannels, OnPhaseIncludesBothEndsAndTheChannelEndsAfterItsTotal)
{
    TimingArray t = OneChannel({5, 3, 20, -1, true});
    struct Expect {
        int state, left;
    };
    // Run times 0 to 8.
    const Expect first[] = {{1, 5}, {1, 4}, {1, 3}, {1, 2}, {1, 1}, {1, 0}, {0, 2}, {0, 1}, {1, 5}};
    int32_t bits = 0, blink = 0, prev = 0;
    for (int rt = 0; rt <= 30; ++rt) {
        SCOPED_TRACE(rt);
        StepTimingChannels(t, rt, rt != prev, true, bits, blink);
        prev = rt;
        if (rt <= 8) {
            EXPECT_EQ(t[1].ChanState, first[rt].state);
            EXPECT_EQ(t[1].PhaseLeft, first[rt].left);
        }
        const bool done = rt > 20;   // 20 seconds counted
        EXPECT_EQ(t[1].ChanState == -2, done);
        EXPECT_EQ(bits & 1, !done && t[1].ChanState == 1 ? 1 : 0);
        EXPECT_EQ(bits & ~1, 0);
    }
    EXPECT_EQ(t[1].Elapsed, 20);
    EXPECT_EQ(ChannelTexts(t[1]).status, "Done...");
    EXPECT_EQ(ChannelTexts(t[1]).total, "0m 20s");
}

TEST(TimingChannels, PhasesOfSpecialPeriods)
{
    struct Case {
        const char* name;
        ChannelSetup setup;
        int32_t runTime;
        int state, left;
    };
    const Case cases[] = {
        {"ON 0 s: one second of ten", {0, 10, 1000, 1, true}, 0, 1, 0},
        {"ON 0 s, a second later", {0, 10, 1000, 1, true}, 1, 0, 9},
        {"ON 0 s, last OFF second", {0, 10, 1000, 1, true}, 9, 0, 1},
        {"ON 0 s, next period", {0, 10, 1000, 1, true}, 20, 1, 0},
        {"OFF 0 s: always ON", {5, 0, 1000, 1, true}, 3, 1, 2},
        {"OFF 0 s: always ON", {5, 0, 1000, 1, true}, 999, 1, 1},
        {"no period at all", {0, 0, 1000, 1, true}, 77, 1, 0},
        {"huge times do not wrap", {INT_MAX, INT_MAX, INT_MAX, 1, true}, INT_MAX, 1, 0},
        {"times from an empty file", {-1, -1, 1000, -1, true}, 5, 0, -3},
        {"negative run time", {5, 3, 1000, -1, true}, -3, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.runTime));
        TimingArray t = OneChannel(c.setup);
        int32_t bits = 0, blink = 0;
        StepTimingChannels(t, c.runTime, false, true, bits, blink);
        EXPECT_EQ(t[1].ChanState, c.state);
        EXPECT_EQ(t[1].PhaseLeft, c.left);
        EXPECT_EQ(bits, c.state == 1 ? 1 : 0);
    }
}

TEST(TimingChannels, BitsOnlyWhileRunningBlinkAlwaysAndCountersPerNewSecond)
{
    TimingArray t{};
    const int32_t blinks[] = {0, 1, 2, -1, 0, 1, 1, 1, -5};
    for (int n = 1; n <= kTimingChannels; ++n) {
        t[n].OnTime = 10;
        t[n].OffTime = 10;
        t[n].TotalTime = 100;
        t[n].Active = n != 3;
        t[n].Blink = blinks[n];
    }
    t[7].Elapsed = 100;   // done
    int32_t bits = 0x5A5A, blink = 0x7777;
    // Not running: the last bits stay (the output boxes keep showing them).
    StepTimingChannels(t, 0, false, false, bits, blink);
    EXPECT_EQ(bits, 0x5A5A);
    EXPECT_EQ(blink, 0b01110011);   // channels 1, 2, 5, 6, 7 have Blink above 0
    StepTimingChannels(t, 0, false, true, bits, blink);
    EXPECT_EQ(bits, 0b10111011);    // 3 disabled, 7 done
    EXPECT_EQ(t[3].ChanState, -1);
    EXPECT_EQ(ChannelTexts(t[3]).status, "Disabled");
    EXPECT_EQ(ChannelTexts(t[3]).total, "1m 40s");
    EXPECT_EQ(ChannelTexts(t[2]).blink, "Light");   // only 1 shows as "Blink"
    EXPECT_EQ(ChannelTexts(t[1]).blink, "Blink");
    EXPECT_EQ(ChannelTexts(t[1]).status, "ON  0m 10s");
    EXPECT_EQ(ChannelTexts(t[1]).active, "ON");
    EXPECT_EQ(ChannelTexts(t[3]).active, "off");

    // A jump of the run time is one new second, not the size of the jump.
    StepTimingChannels(t, 91, true, true, bits, blink);
    EXPECT_EQ(t[1].Elapsed, 1);
    EXPECT_EQ(t[3].Elapsed, 0);   // disabled channels do not count
    EXPECT_EQ(ChannelTexts(t[1]).status, "OFF 0m 9s");
    EXPECT_EQ(ChannelTexts(t[1]).total, "1m 39s");
    StepTimingChannels(t, 91, false, true, bits, blink);
    EXPECT_EQ(t[1].Elapsed, 1);
}

class ProgramStepping : public ProgramsTest {
protected:
    void SetUp() override
    {
        withCommWindow = true;
        ProgramsTest::SetUp();
        front->connectmiTag = 1;
    }
    void TearDown() override
    {
        RampActive = false;
        ProgramsTest::TearDown();
    }
    void Start()
    {
        ASSERT_FALSE(ProgramRunning.load());
        front->statstopmenuClick();
        plat::ProcessMessages();   // the posted CW_RESEND
        ASSERT_TRUE(ProgramRunning.load());
    }
    QString Runtime(int row) const { return Cell(front->vacurvesg, 1, row); }
};

TEST_F(ProgramStepping, CurveStepsSetTheSetpointsAndTheEndStopsTheProgram)
{
    LoadCurve({{12.34, 1.0, 10, 0}, {5.0, 0.5, 0, 0}, {8.0, 2.0, 10, 0}});
    RunTimeSec = 0;
    Start();
    EXPECT_EQ(ActiveCurveStep, 1);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 12.34);   // not the bar's 12.3
    EXPECT_DOUBLE_EQ(CurrSet.load(), 1.0);
    EXPECT_EQ(front->volted->text(), "12.34");
    EXPECT_EQ(front->voltsb->value(), 123);
    EXPECT_EQ(front->vacurla->text(), " 12.34V   1.00A");
    EXPECT_EQ(front->curveposmn->text(), "Active line: 1");
    EXPECT_EQ(front->vacurla->toolTip(), "Active line: 1");
    EXPECT_EQ(front->vacurvesg->Row(), 1);
    EXPECT_EQ(Runtime(1), "0m 10s");
    EXPECT_EQ(Runtime(2), "Waiting");
    EXPECT_EQ(Runtime(3), "Waiting");
    EXPECT_EQ(front->tottimel->text(), "0m 20s");
    // A running program holds the output on.
    EXPECT_TRUE(front->output->isChecked());
    EXPECT_TRUE(OutputOn.load());
    EXPECT_GE(probe->Count(CW_SETPOINTS), 1);
    // The start ends with the last command text sent again.
    ASSERT_FALSE(probe->events.empty());
    EXPECT_EQ(probe->events.back().first, CW_RESEND);

    // The same step: nothing is applied again.
    probe->events.clear();
    Refresh(5);
    EXPECT_EQ(Runtime(1), "0m 5s");
    EXPECT_EQ(probe->Count(CW_SETPOINTS), 0);

    // At 12 the zero-length step 2 is applied once on the way to step 3.
    Refresh(12);
    EXPECT_EQ(ActiveCurveStep, 2);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 5.0);
    EXPECT_EQ(probe->Count(CW_SETPOINTS), 1);
    EXPECT_EQ(Runtime(1), "Done");
    EXPECT_EQ(Runtime(2), "Done");
    EXPECT_EQ(Runtime(3), "Waiting");
    Refresh(12);
    EXPECT_EQ(ActiveCurveStep, 3);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 8.0);
    EXPECT_DOUBLE_EQ(CurrSet.load(), 2.0);
    EXPECT_EQ(Runtime(3), "0m 8s");
    EXPECT_EQ(probe->Count(CW_SETPOINTS), 2);

    // At 20 no step is active and the program still runs; at 21 it is done.
    Refresh(20);
    EXPECT_EQ(ActiveCurveStep, 0);
    EXPECT_TRUE(ProgramRunning.load());
    EXPECT_TRUE(front->output->isChecked());
    Refresh(21);
    EXPECT_TRUE(ProgramDone);
    EXPECT_FALSE(ProgramRunning.load());
    EXPECT_FALSE(front->output->isChecked());
    EXPECT_FALSE(OutputOn.load());

    // No more stepping while it does not run.
    probe->events.clear();
    Refresh(25);
    EXPECT_EQ(Runtime(3), "Done");
    EXPECT_TRUE(probe->events.empty());
}

TEST_F(ProgramStepping, RestartAtTheEndWhenChosenAndNeverForACurveWithoutLength)
{
    comm->prgrestartmn->setChecked(true);
    LoadCurve({{10.0, 1.0, 10, 0}, {20.0, 1.0, 10, 0}});
    TimingTable[1] = {0, 0, 5, 5, 1, 1, 1000, 0};
    RunTimeSec = 15;
    Start();
    EXPECT_EQ(ActiveCurveStep, 2);
    Refresh(18);
    EXPECT_GT(TimingTable[1].Elapsed, 0);
    probe->events.clear();

    Refresh(20);
    EXPECT_EQ(probe->Count(CW_RUNTIMERESET), 1);
    EXPECT_EQ(RunTimeSec.load(), 0);
    EXPECT_TRUE(ProgramRunning.load());
    EXPECT_FALSE(ProgramDone);
    EXPECT_EQ(ActiveCurveStep, 1);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 10.0);
    EXPECT_EQ(Runtime(1), "0m 10s");
    EXPECT_EQ(Runtime(2), "Waiting");
    EXPECT_TRUE(front->output->isChecked());
    // The channel counters start again (the restart's pass counts one).
    EXPECT_LE(TimingTable[1].Elapsed, 1);

    // A curve without positive length would restart inside every restart's
    // own pass: the end is reached instead.
    LoadCurve({{1.0, 1.0, -5, 0}});
    probe->events.clear();
    Refresh(1);
    EXPECT_EQ(probe->Count(CW_RUNTIMERESET), 0);
    EXPECT_TRUE(ProgramDone);
    EXPECT_FALSE(ProgramRunning.load());
}

TEST_F(ProgramStepping, OutputSwitchedOffEndsTheRun)
{
    LoadCurve({{10.0, 1.0, 100, 0}});
    Start();
    front->output->setChecked(false);   // as the operator's click
    EXPECT_FALSE(ProgramRunning.load());
    EXPECT_FALSE(ProgramDone);
    const int active = ActiveCurveStep;
    Refresh(50);
    EXPECT_EQ(ActiveCurveStep, active);
    EXPECT_EQ(Runtime(1), "1m 40s");   // not stepped any more

    // A load while no program runs sets the toggle to the run state: off.
    front->output->setChecked(true);
    ASSERT_TRUE(OutputOn.load());
    RunTimeSec = 0;
    const std::string path = home->Dir() + "/p.time";
    WriteFile(path, "[Curve]\nDuration001=5\nVolt001=3000\nAmpe001=100\n");
    openAnswer = path;
    front->readtimingmnClick();
    EXPECT_FALSE(front->output->isChecked());
    EXPECT_FALSE(OutputOn.load());
    EXPECT_DOUBLE_EQ(VoltSet.load(), 3.0);
}

TEST_F(ProgramStepping, NegativeCurrentStepsSendTheNegativeSetpointsOnEveryPass)
{
    LoadCurve({{5.0, -2.0, 10, 0}, {6.0, 0.0, 10, 0}});
    CurrSet = 0.7;
    Start();
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -2.0);
    EXPECT_DOUBLE_EQ(CurrSet.load(), 0.7);   // the positive current stays
    probe->events.clear();
    for (int rt = 1; rt <= 3; ++rt)
        Refresh(rt);
    EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 3);
    EXPECT_EQ(probe->Count(CW_SETPOINTS), 0);

    probe->events.clear();
    Refresh(11);
    EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 0);
    EXPECT_DOUBLE_EQ(CurrSet.load(), 0.0);
    EXPECT_EQ(probe->Count(CW_SETPOINTS), 1);
}

// A curve row's negative current reaches the negative current edit, also when
// the negative bar already stands at the row's position and so raises no
// change of its own.
TEST_F(ProgramStepping, NegativeCurrentShowsInItsEditWhereTheBarStays)
{
    IsCpModel = true;
    // -1.04 A rounds to the bar position -10, where the bar stands already.
    LoadCurve({{5.0, -1.04, 10, 0}, {6.0, -1.03, 10, 0}});
    front->negampssb->setValue(-10);
    front->negamped->clear();

    // A running program's step...
    Start();
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -1.04);
    EXPECT_EQ(front->negampssb->value(), -10);
    EXPECT_EQ(front->negamped->text().toStdString(), "-1.04");
    front->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());

    // ...and a row applied from the grid with Shift and a double click.
    ShiftHeld = true;
    front->vacurvesg->SetCurrentCell(1, 2);
    front->vacurvesgDblClick();
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -1.03);
    EXPECT_EQ(front->negampssb->value(), -10);
    EXPECT_EQ(front->negamped->text().toStdString(), "-1.03");
}

// What a step applies is what its row shows, within the unit's ratings as
// a typed value would be: a value missing from the file shows 0.00 and is 0;
// a value beyond a rating becomes the rating; -0.001 A is a negative current
// like any other.
TEST_F(ProgramStepping, StepsApplyWhatTheirRowsShowWithinTheUnitsRatings)
{
    // A "-CP-" unit of 60 V, 10 A and -10 A, its bars as its readiness sets them.
    IsCpModel = true;
    VoltLimit = 60.0;
    CurrLimit = 10.0;
    NegCurrLimit = -10.0;
    front->voltsb->setMaximum(606);
    front->ampssb->setMaximum(101);
    front->negampssb->setMinimum(-101);
    NegCurrSet = -1.0;
    struct Case {
        std::optional<double> volt, ampe;   // the row; none: missing from the file
        double voltSet, currSet;    // what is applied
        double negSet;              // the negative current, sent only when below 0
        const char* shownV;         // the row's cells
        const char* shownA;
        const char* label;          // beside the grid
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0.0, 0.0, -1.0, "0.00", "0.00", "  0.00V   0.00A"},
        {1000.0, 2.0, 60.0, 2.0, -1.0, "1000.00", "2.00", " 60.00V   2.00A"},
        {60.5, 10.05, 60.5, 10.05, -1.0, "60.50", "10.05", " 60.50V  10.05A"},   // within the bars' 1 %
        {-3.0, 11.5, 0.0, 10.0, -1.0, "-3.00", "11.50", "  0.00V  10.00A"},
        {5.0, -50.0, 5.0, 10.0, -10.0, "5.00", "-50.00", "  5.00V -10.00A"},
        {5.0, -10.5, 5.0, 10.0, -10.1, "5.00", "-10.50", "  5.00V -10.10A"},
        {std::nullopt, 1.0, 0.0, 1.0, -10.1, "0.00", "1.00", "  0.00V   1.00A"},
        // A file's -1 thousandths: the negative current, the positive one kept.
        {2.0, -0.001, 2.0, 1.0, -0.001, "2.00", "0.00", "  2.00V   0.00A"},
    };
    std::vector<TCurveStep> steps;
    for (const Case& c : cases)
        steps.push_back({c.volt, c.ampe, 10, 0});
    LoadCurve(steps);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << "step " << i + 1);
        probe->events.clear();
        if (i == 0)
            Start();
        else
            Refresh(static_cast<int>(10 * i + 1));
        ASSERT_EQ(ActiveCurveStep, static_cast<int>(i + 1));
        EXPECT_EQ(Cell(front->vacurvesg, 3, ActiveCurveStep), c.shownV);
        EXPECT_EQ(Cell(front->vacurvesg, 4, ActiveCurveStep), c.shownA);
        // The start also switches the output on, with the set-points.
        EXPECT_GE(probe->Count(CW_SETPOINTS), 1);
        EXPECT_DOUBLE_EQ(VoltSet.load(), c.voltSet);
        EXPECT_DOUBLE_EQ(CurrSet.load(), c.currSet);
        EXPECT_DOUBLE_EQ(NegCurrSet.load(), c.negSet);
        EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), c.ampe && *c.ampe < 0 ? 1 : 0);
        EXPECT_EQ(front->volted->text().toStdString(), plat::Format("%.2f", {c.voltSet}));
        EXPECT_EQ(front->amped->text().toStdString(), plat::Format("%.2f", {c.currSet}));
        EXPECT_EQ(front->vacurla->text().toStdString(), c.label);
    }
    front->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());

    // A row applied with Shift and a double click follows the same rules.
    ShiftHeld = true;
    struct Row {
        int row;
        double voltSet, negSet;
    };
    for (const Row r : {Row{1, 0.0, 0.0}, Row{2, 60.0, 0.0}, Row{5, 5.0, -10.0}, Row{8, 2.0, -0.001}}) {
        SCOPED_TRACE(testing::Message() << "row " << r.row);
        front->vacurvesg->SetCurrentCell(1, r.row);
        front->vacurvesgDblClick();
        EXPECT_DOUBLE_EQ(VoltSet.load(), r.voltSet);
        EXPECT_DOUBLE_EQ(NegCurrSet.load(), r.negSet);
        EXPECT_EQ(front->volted->text().toStdString(), plat::Format("%.2f", {r.voltSet}));
    }
    ShiftHeld = false;
}

TEST_F(ProgramStepping, StepsOfSixSecondsOrMoreAreRampedWithSlowChange)
{
    front->animateMN->setChecked(true);
    LoadCurve({{10.0, 1.0, 5, 0}, {20.0, 1.0, 6, 0}, {30.0, 1.0, 5, 0}});
    Start();
    EXPECT_FALSE(RampActive);   // 5 s: at once
    Refresh(5);
    EXPECT_EQ(ActiveCurveStep, 2);
    EXPECT_TRUE(RampActive);    // 6 s: ramped
    EXPECT_LT(VoltSet.load(), 20.0);

    // Without the slow change nothing ramps.
    RampActive = false;
    front->animateMN->setChecked(false);
    Refresh(11);
    EXPECT_EQ(ActiveCurveStep, 3);
    EXPECT_FALSE(RampActive);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 30.0);
}

TEST_F(ProgramStepping, TimingChannelsDriveTheOutputBoxesButSendNothing)
{
    LoadCurve({{1.0, 1.0, 100, 0}});
    TimingTable[1] = {0, 0, 5, 3, 1, 1, 100, 0};
    TimingTable[2] = {0, 0, 0, 10, -1, 1, 100, 0};
    TimingTable[3] = {0, 0, 5, 5, 2, 0, 100, 0};
    Start();
    EXPECT_EQ(IoOutBits.load(), 0b11);
    EXPECT_EQ(BlinkMask.load(), 0b101);
    EXPECT_TRUE(front->outsgb->Checked(0));
    EXPECT_TRUE(front->outsgb->Checked(1));
    EXPECT_FALSE(front->outsgb->Checked(2));
    TProgramGrid* p = front->programsgrid;
    EXPECT_EQ(Cell(p, 1, 1), "ON  0m 5s");
    EXPECT_EQ(Cell(p, 6, 1), "1m 40s");
    EXPECT_EQ(Cell(p, 1, 3), "Disabled");
    EXPECT_EQ(Cell(p, 4, 3), "Light");
    EXPECT_EQ(Cell(p, 5, 3), "off");
    EXPECT_EQ(Cell(p, 1, 4), "Done...");

    probe->events.clear();
    Refresh(1);
    EXPECT_EQ(IoOutBits.load(), 0b01);
    EXPECT_FALSE(front->outsgb->Checked(1));
    EXPECT_EQ(Cell(p, 1, 2), "OFF 0m 9s");
    EXPECT_EQ(Cell(p, 6, 1), "1m 39s");
    EXPECT_EQ(probe->Count(CW_IOOUTPUTS), 0);

    // Stopped: the bits of the last running pass stay shown.
    front->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());
    EXPECT_EQ(IoOutBits.load(), 0b01);
    EXPECT_TRUE(front->outsgb->Checked(0));
    // Run time and counters stay, so a start continues where it paused.
    EXPECT_EQ(RunTimeSec.load(), 1);
    EXPECT_EQ(TimingTable[1].Elapsed, 1);
}

TEST_F(ProgramStepping, StartStopAndRestartSendWhatTheOutputCheckNeeds)
{
    LoadCurve({{10.0, 1.0, 100, 0}});
    OutputCheckOn = true;
    RunTimeSec = 720;
    ProgramDone = true;
    TimingTable[5].Elapsed = 40;
    SetCell(front->vacurvesg, 1, 1, "Done");

    front->restartmClick();
    ASSERT_FALSE(probe->events.empty());
    EXPECT_EQ(probe->events.front().first, CW_RUNTIMERESET);
    EXPECT_EQ(probe->events.back().first, CW_OUTPUTCHECK);
    EXPECT_EQ(RunTimeSec.load(), 0);
    EXPECT_TRUE(ProgramRunning.load());
    EXPECT_TRUE(ProgramDone);   // a restart leaves it
    EXPECT_EQ(TimingTable[5].Elapsed, 0);
    EXPECT_EQ(ActiveCurveStep, 1);
    EXPECT_EQ(Runtime(1), "1m 40s");
    EXPECT_EQ(front->tabInfo->currentWidget(), front->Tabcurve);

    // Stop: the set-points go out with the output off, whatever the check.
    probe->events.clear();
    front->statstopmenuClick();
    plat::ProcessMessages();
    EXPECT_FALSE(ProgramRunning.load());
    EXPECT_FALSE(ProgramDone);
    EXPECT_EQ(probe->Count(CW_OUTPUTCHECK), 0);
    EXPECT_GE(probe->Count(CW_SETPOINTS), 1);
    EXPECT_EQ(probe->events.back().first, CW_RESEND);
}

// A row without keys in the program file is no step: it never runs, and the
// steps after it keep their whole durations, in the run, in the times shown
// and in the run time that "set the actual line" gives.
TEST_F(ProgramStepping, ARowThatIsNoStepTakesNoTime)
{
    const std::string path = home->Dir() + "/gap.time";
    WriteFile(path, "[Curve]\nDuration001=10\nVolt001=1000\nAmpe001=1000\n"
                    "Duration003=3\nVolt003=3000\nAmpe003=1000\nDuration004=10\nVolt004=4000\nAmpe004=1000\n");
    openAnswer = path;
    front->readtimingmnClick();
    ASSERT_EQ(front->vacurvesg->RowCount(), 5);
    EXPECT_EQ(Cell(front->vacurvesg, 2, 3), "0m 3s");
    RunTimeSec = 0;
    Start();
    EXPECT_EQ(front->tottimel->text(), "0m 23s");

    struct Case {
        int runTime;
        int step;           // active
        const char* left;   // its Runtime cell
        double volt;
    };
    const Case cases[] = {
        {9, 1, "0m 1s", 1.0}, {10, 3, "0m 3s", 3.0}, {12, 3, "0m 1s", 3.0}, {13, 4, "0m 10s", 4.0}, {22, 4, "0m 1s", 4.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "run time " << c.runTime);
        Refresh(c.runTime);
        ASSERT_EQ(ActiveCurveStep, c.step);
        EXPECT_EQ(Runtime(c.step), c.left);
        EXPECT_DOUBLE_EQ(VoltSet.load(), c.volt);
        EXPECT_TRUE(ProgramRunning.load());
    }
    Refresh(23);
    EXPECT_EQ(ActiveCurveStep, 0);
    EXPECT_TRUE(ProgramRunning.load());
    Refresh(24);
    EXPECT_TRUE(ProgramDone);
    front->statstopmenuClick();

    // The run time at which a chosen step begins, and at which it ends.
    questionAnswer = true;
    for (const auto& [row, begins, ends] : {std::tuple{3, 10, "0m 13s"}, std::tuple{4, 13, "0m 23s"}}) {
        SCOPED_TRACE(testing::Message() << "row " << row);
        probe->events.clear();
        front->vacurvesg->SetCurrentCell(2, row);
        front->setactualmnClick();
        EXPECT_EQ(probe->Args(CW_RUNTIMESET), (std::vector<intptr_t>{begins}));
        front->vacurvesgSelectCell(2, row);
        EXPECT_EQ(front->restimel->text(), ends);
    }
}

TEST_F(ProgramStepping, SetTheActualLineMovesTheRunTime)
{
    LoadCurve({{1.0, 1.0, 60, 0}, {2.0, 1.0, 30, 0}, {3.0, 1.0, 40, 0}, {4.0, 1.0, 0, 0}});
    for (int r = 1; r <= 4; ++r)
        SetCell(front->vacurvesg, 1, r, "Done");
    front->vacurvesg->SetCurrentCell(2, 3);

    questionAnswer = false;
    front->setactualmnClick();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0],
              "Warning - Reset position!|Do you want to set current line as actual position in the program?");
    EXPECT_TRUE(probe->events.empty());

    questionAnswer = true;
    front->setactualmnClick();
    EXPECT_EQ(probe->Args(CW_RUNTIMESET), (std::vector<intptr_t>{90}));
    EXPECT_EQ(front->restimel->text(), "1m 30s");
    EXPECT_EQ(ActiveCurveStep, 3);
    EXPECT_EQ(front->curveposmn->text(), "Active line: 3");
    EXPECT_EQ(Runtime(2), "Done");
    EXPECT_EQ(Runtime(3), "Waiting");
    EXPECT_EQ(Runtime(4), "Waiting");
}
