// The program windows against the simulated power supply on loopback: what a
// running curve, a slowly ramped curve step and the sequencer buttons put on
// the wire.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "programs/program_grids.h"
#include "programs_test_util.h"
#include "psusim.h"

using namespace progtest;

namespace {

class ProgramsOnTheWire : public testutil::ConnectedTest {
protected:
    void SetUp() override
    {
        home = std::make_unique<TempHome>();
        ResetProgramTables();
        stopMainTimer = true;
        ConnectedTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartSimulator(preset, [](psusim::Config& cfg) {
            cfg.sequences.push_back({"Ramp up", {{5, 1, 60000, false}, {10, 1, 60000, false}}});
        }));
        ASSERT_NO_FATAL_FAILURE(Connect());
        // The client thread's run-time counter outlives a connection: start
        // every test at the beginning of its curve.
        plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMERESET, 0);
        ASSERT_TRUE(plat::DelayUntil([] { return RunTimeSec.load() < 2; }, 3000));
    }
    void TearDown() override
    {
        // Nor may a test leave its run time to the tests after it.
        if (CommWnd)
            plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMERESET, 0);
        ConnectedTest::TearDown();
        ResetProgramTables();
        home.reset();
    }
    std::unique_ptr<TempHome> home;
    std::string preset = "plain";
};

// A bidirectional unit: a negative current is its sink current.
class CpProgramsOnTheWire : public ProgramsOnTheWire {
protected:
    void SetUp() override
    {
        preset = "cp";
        ProgramsOnTheWire::SetUp();
    }
};

} // namespace

TEST_F(ProgramsOnTheWire, RunningCurveSendsTheStepsSetpointsWithTheOutputOn)
{
    TPsuFrontpF* f = PsuFrontpF;
    CurveTable[1] = {12.34, 1.5, 3600, 0};
    CurveTable[2] = {5.0, 0.25, 3600, 0};
    f->vacurvesg->SetRowCount(3);
    RenumberCurveRows(f->vacurvesg);
    sim->ClearLines();

    f->statstopmenuClick();
    ASSERT_TRUE(ProgramRunning.load());
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 12.340;sour:curr 1.500;output 1"));

    // The run time moves on to the second step. It is the client thread's
    // counter, which every poll publishes, so it is set there.
    sim->ClearLines();
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMESET, 3700);
    EXPECT_TRUE(plat::DelayUntil([] { return ActiveCurveStep == 2; }, 3000));
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.250;output 1"));

    // Stopped: the output goes off with the step's set-points.
    sim->ClearLines();
    f->statstopmenuClick();
    EXPECT_FALSE(ProgramRunning.load());
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.250;output 0"));
}

TEST_F(ProgramsOnTheWire, SequencerButtonsDriveTheDevicesSequencer)
{
    TPsuFrontpF* f = PsuFrontpF;
    ASSERT_TRUE(plat::DelayUntil([] { return SequenceState.load() == 1; }, 3000));
    sim->ClearLines();

    f->seqrunb->click();
    EXPECT_TRUE(SimSaw("prog:sel:sta run"));
    ASSERT_TRUE(plat::DelayUntil([&] { return SequenceState.load() == 3 && !f->seqrunb->isEnabled(); }, 3000));
    EXPECT_TRUE(f->seqpauseb->isEnabled());

    f->seqpauseb->click();
    EXPECT_TRUE(SimSaw("prog:sel:sta pause"));
    ASSERT_TRUE(plat::DelayUntil([] { return SequenceState.load() == 2; }, 3000));
    // Pressed again once paused: continue.
    f->seqpauseb->click();
    EXPECT_TRUE(SimSaw("prog:sel:sta continue"));
    ASSERT_TRUE(plat::DelayUntil([] { return SequenceState.load() == 3; }, 3000));

    f->seqstopb->click();
    EXPECT_TRUE(SimSaw("prog:sel:sta stop"));
    ASSERT_TRUE(plat::DelayUntil([&] { return SequenceState.load() == 1 && f->seqrunb->isEnabled(); }, 3000));
    EXPECT_FALSE(f->seqstopb->isEnabled());
}

// "SYST:COM:WAT SET,5000;sour:volt V;sour:curr A;output N" as two numbers.
static bool SetpointLine(const std::string& line, double& volt, double& curr)
{
    const std::string vKey = ";sour:volt ", aKey = ";sour:curr ";
    const size_t v = line.find(vKey), a = line.find(aKey);
    if (line.rfind("SYST:COM:WAT SET,5000", 0) != 0 || v == std::string::npos || a == std::string::npos)
        return false;
    volt = std::stod(line.substr(v + vKey.size()));
    curr = std::stod(line.substr(a + aKey.size()));
    return true;
}

TEST_F(ProgramsOnTheWire, ASlowlyRampedCurveStepMovesEverySetpointStraightToItsTarget)
{
    TPsuFrontpF* f = PsuFrontpF;
    CurveTable[1] = {5.0, 0.0, 5, 0};   // short: applied at once
    CurveTable[2] = {10.0, 1.0, 3600, 0};
    f->vacurvesg->SetRowCount(3);
    RenumberCurveRows(f->vacurvesg);
    f->animateMN->setChecked(true);
    // Polls (and so ramp steps) come quickly, as in fast mode.
    PollIntervalMs = 7;
    f->statstopmenuClick();
    ASSERT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.000;output 1"));

    // What the operator sees in the edits while the ramp runs: their texts
    // whenever the event loop is between two events.
    std::vector<double> shownVolts, shownAmps;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        const double v = f->volted->text().toDouble(), a = f->amped->text().toDouble();
        if (shownVolts.empty() || shownVolts.back() != v || shownAmps.back() != a) {
            shownVolts.push_back(v);
            shownAmps.push_back(a);
        }
    });
    sampler.start(0);

    // On to step 2 as the run time reaches it.
    sim->ClearLines();
    ProgramQuestionHook = [](const std::string&, const std::string&) { return true; };
    f->vacurvesg->SetCurrentCell(1, 2);
    f->setactualmnClick();
    ProgramQuestionHook = nullptr;
    ASSERT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 10.000;sour:curr 1.000;output 1", 10000));
    ASSERT_FALSE(RampActive);

    std::vector<std::pair<double, double>> sent;
    for (const std::string& line : sim->Lines()) {
        double v = 0, a = 0;
        if (SetpointLine(line, v, a))
            sent.emplace_back(v, a);
    }
    // A newer request replaces one the client thread has not taken yet, so a
    // busy machine may skip some of the fifty steps; those that arrive tell
    // the story.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_LT(sent.front().first, 10.0);   // ramped, not applied at once
    double lastV = 5.0, lastA = 0.0;
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "line " << i << ": " << sent[i].first << " V " << sent[i].second << " A");
        const auto [v, a] = sent[i];
        EXPECT_GE(v, lastV - 1e-9);
        EXPECT_GE(a, lastA - 1e-9);
        EXPECT_LE(v, 10.0 + 1e-9);
        EXPECT_LE(a, 1.0 + 1e-9);
        // Both belong to the same one of the fifty steps: 0.1 V and 0.02 A
        // each, never a bar's 0.1 A position.
        const double step = (v - 5.0) / 0.1;
        EXPECT_NEAR(step, std::round(step), 1e-6);
        EXPECT_NEAR(a, 0.02 * step, 1e-6);
        lastV = v;
        lastA = a;
    }
    sampler.stop();
    EXPECT_EQ(sent.back(), (std::pair<double, double>{10.0, 1.0}));
    // The edits show the ramp's set-points as they go, never the target
    // before it is reached.
    ASSERT_FALSE(shownVolts.empty());
    EXPECT_TRUE(std::is_sorted(shownVolts.begin(), shownVolts.end())) << ::testing::PrintToString(shownVolts);
    EXPECT_TRUE(std::is_sorted(shownAmps.begin(), shownAmps.end())) << ::testing::PrintToString(shownAmps);
    EXPECT_EQ(f->volted->text(), "10.00");
    EXPECT_EQ(f->amped->text(), "1.00");
}

// A program file edited by hand: step 2 has a duration but neither voltage
// nor current, step 3 has no keys at all, step 4 asks for more than the
// 60 V unit gives. The unit gets what the rows show, within its ratings, and
// never a negative set-point.
TEST_F(ProgramsOnTheWire, StepsSendWhatTheirRowsShowWithinTheUnitsRatings)
{
    TPsuFrontpF* f = PsuFrontpF;
    const std::string path = home->Dir() + "/by-hand.time";
    WriteFile(path, "[Curve]\nDuration001=3600\nVolt001=5000\nAmpe001=1000\nDuration002=3600\n"
                    "Duration004=3600\nVolt004=1000000\nAmpe004=2000\n");
    ProgramOpenDialogHook = [&](const std::string&, const std::string&) { return path; };
    f->readtimingmnClick();
    ProgramOpenDialogHook = nullptr;
    ASSERT_EQ(f->vacurvesg->RowCount(), 5);
    EXPECT_EQ(Cell(f->vacurvesg, 3, 2), "0.00");
    EXPECT_EQ(Cell(f->vacurvesg, 4, 2), "0.00");
    EXPECT_EQ(Cell(f->vacurvesg, 3, 4), "1000.00");

    f->statstopmenuClick();
    ASSERT_TRUE(ProgramRunning.load());
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 1.000;output 1"));

    // Step 2 runs at what its row shows.
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMESET, 3700);
    ASSERT_TRUE(plat::DelayUntil([] { return ActiveCurveStep == 2; }, 3000));
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 0.000;sour:curr 0.000;output 1"));

    // Step 3 is no step; step 4 runs at the unit's rating and shows it.
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMESET, 7300);
    ASSERT_TRUE(plat::DelayUntil([] { return ActiveCurveStep == 4; }, 3000));
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 60.000;sour:curr 2.000;output 1"));
    EXPECT_EQ(f->volted->text(), "60.00");
    EXPECT_NEAR(sim->State().voltSet, 60.0, 1e-9);

    f->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 60.000;sour:curr 2.000;output 0"));
    EXPECT_EQ(CountLines([](const std::string& l) {
                  return l.find("sour:volt -") != std::string::npos || l.find("sour:curr -") != std::string::npos ||
                         l.find(":neg") != std::string::npos;
              }),
              0u);
}

// A program file edited by hand for a "-CP-" unit: step 2 sinks 1 mA (-1
// thousandths, as a save writes -0.001 A), step 3 has a duration and no
// values. Step 2 sends the sink current and keeps the positive current; step
// 3 applies 0 V and 0 A and sends no sink current.
TEST_F(CpProgramsOnTheWire, AThousandthOfAnAmpereBelowZeroIsASinkCurrentAndAMissingValueIsZero)
{
    TPsuFrontpF* f = PsuFrontpF;
    const std::string path = home->Dir() + "/sink.time";
    WriteFile(path, "[Curve]\nDuration001=3600\nVolt001=5000\nAmpe001=2000\n"
                    "Duration002=3600\nVolt002=6000\nAmpe002=-1\nDuration003=3600\n");
    ProgramOpenDialogHook = [&](const std::string&, const std::string&) { return path; };
    f->readtimingmnClick();
    ProgramOpenDialogHook = nullptr;
    ASSERT_EQ(f->vacurvesg->RowCount(), 4);
    const auto sink = [](const std::string& l) { return l.find("sour:curr:neg") != std::string::npos; };
    const auto positiveZero = [](const std::string& l) { return l.find(";sour:curr 0.000") != std::string::npos; };
    sim->ClearLines();

    f->statstopmenuClick();
    ASSERT_TRUE(ProgramRunning.load());
    ASSERT_TRUE(SimSaw([](const std::string& l) {
        return l.rfind("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 2.000;sour:pow ", 0) == 0;
    }));

    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMESET, 3700);
    ASSERT_TRUE(plat::DelayUntil([] { return ActiveCurveStep == 2; }, 3000));
    EXPECT_TRUE(SimSaw([](const std::string& l) {
        return l.rfind("SYST:COM:WAT SET,5000;sour:curr:neg -0.001;sour:pow:neg ", 0) == 0 &&
               l.substr(l.size() - 9) == ";output 1";
    }));
    EXPECT_TRUE(SimSaw([](const std::string& l) {
        return l.rfind("SYST:COM:WAT SET,5000;sour:volt 6.000;sour:curr 2.000;sour:pow ", 0) == 0;
    }));
    EXPECT_NEAR(sim->State().negCurrSet, -0.001, 1e-12);
    EXPECT_NEAR(sim->State().currSet, 2.0, 1e-12);
    EXPECT_EQ(CountLines(positiveZero), 0u);
    EXPECT_EQ(f->vacurla->text().toStdString(), "  6.00V   0.00A");

    // Step 3: what its row shows, 0 V and 0 A, and no sink current.
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_RUNTIMESET, 7300);
    ASSERT_TRUE(plat::DelayUntil([] { return ActiveCurveStep == 3; }, 3000));
    ASSERT_TRUE(SimSaw([](const std::string& l) {
        return l.rfind("SYST:COM:WAT SET,5000;sour:volt 0.000;sour:curr 0.000;sour:pow ", 0) == 0;
    }));
    // Some passes of step 3 later, still no sink current after its set-points.
    const size_t polls = CountLines([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; });
    ASSERT_TRUE(SimSaw([&](const std::string&) {
        return CountLines([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; }) >= polls + 6;
    }));
    const std::vector<std::string> lines = sim->Lines();
    const auto step3 = std::find_if(lines.begin(), lines.end(), positiveZero);
    ASSERT_NE(step3, lines.end());
    EXPECT_EQ(std::count_if(step3, lines.end(), sink), 0) << ::testing::PrintToString(lines);
    EXPECT_NEAR(sim->State().currSet, 0.0, 1e-12);

    f->statstopmenuClick();
    ASSERT_FALSE(ProgramRunning.load());
}
