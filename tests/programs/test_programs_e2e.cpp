// The program windows against the simulated power supply on loopback: what a
// running curve and the sequencer buttons put on the wire.
#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "frontpanel/frontpanel.h"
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
        ASSERT_NO_FATAL_FAILURE(StartSimulator("plain", [](psusim::Config& cfg) {
            cfg.sequences.push_back({"Ramp up", {{5, 1, 60000, false}, {10, 1, 60000, false}}});
        }));
        ASSERT_NO_FATAL_FAILURE(Connect());
    }
    void TearDown() override
    {
        ConnectedTest::TearDown();
        ResetProgramTables();
        home.reset();
    }
    std::unique_ptr<TempHome> home;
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

    // The run time moves on to the second step.
    sim->ClearLines();
    RunTimeSec = 3700;
    f->FrontWndMessage(FW_REFRESH, 86);
    EXPECT_EQ(ActiveCurveStep, 2);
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
