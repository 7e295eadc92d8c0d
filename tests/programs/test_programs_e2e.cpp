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

class ProgramsOnTheWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<TempHome>();
        InitSharedState();
        ResetProgramTables();
        ProgramCommandLine = TCommandLine();
        CloseConfirmHook = nullptr;
        MainWindowClosedHook = nullptr;

        psusim::Config cfg;
        ASSERT_TRUE(psusim::ApplyModelPreset(cfg, "plain"));
        cfg.enableUdp = false;
        cfg.enableHttp = false;
        cfg.sequences.push_back({"Ramp up", {{5, 1, 60000, false}, {10, 1, 60000, false}}});
        sim = std::make_unique<psusim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->Start(&err)) << err;

        CreateProgramWindows();
        PsuFrontpF->show();
        PsuFrontpF->HlavnyCasovac->stop();
        plat::Delay(5);
        psucomf->hoste->setText(QStringLiteral("127.0.0.1"));
        psucomf->porte->setText(QString::number(sim->TcpPort()));
        PsuFrontpF->connectmiClick();
        ASSERT_TRUE(plat::DelayUntil([] { return Connected.load() && PsuFrontpF->connectmiTag == 1; }, 5000));
        ASSERT_TRUE(Saw([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; }));
    }
    void TearDown() override
    {
        if (psucomf)
            psucomf->disconnectbClick();
        WaitForDeviceShutdown(3000);
        DestroyProgramWindows();
        plat::ProcessMessages();
        if (sim)
            sim->Stop();
        for (int i = 0; i < 1000 && !CommandMailbox.Empty(); ++i)
            CommandMailbox.Take(false);
        ResetProgramTables();
        InitSharedState();
        home.reset();
    }
    // Waits for a line at the simulator while the GUI thread keeps running
    // (the client thread fetches its requests through it).
    bool Saw(const std::function<bool(const std::string&)>& pred, int timeoutMs = 3000) const
    {
        return plat::DelayUntil(
            [&] {
                for (const std::string& l : sim->Lines())
                    if (pred(l))
                        return true;
                return false;
            },
            timeoutMs);
    }
    bool Saw(const std::string& exact, int timeoutMs = 3000) const
    {
        return Saw([&](const std::string& l) { return l == exact; }, timeoutMs);
    }
    std::unique_ptr<TempHome> home;
    std::unique_ptr<psusim::Simulator> sim;
};

} // namespace

TEST_F(ProgramsOnTheWire, RunningCurveSendsTheStepsSetpointsWithTheOutputOn)
{
    TPsuFrontpF* f = PsuFrontpF;
    CurveTable[1] = {12.34, 1.5, 3600, 0};
    CurveTable[2] = {5.0, 0.25, 3600, 0};
    f->vacurvesg->setRowCount(3);
    RenumberCurveRows(f->vacurvesg);
    sim->ClearLines();

    f->statstopmenuClick();
    ASSERT_TRUE(ProgramRunning.load());
    EXPECT_TRUE(Saw("SYST:COM:WAT SET,5000;sour:volt 12.340;sour:curr 1.500;output 1"));

    // The run time moves on to the second step.
    sim->ClearLines();
    RunTimeSec = 3700;
    f->FrontWndMessage(FW_REFRESH, 86);
    EXPECT_EQ(ActiveCurveStep, 2);
    EXPECT_TRUE(Saw("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.250;output 1"));

    // Stopped: the output goes off with the step's set-points.
    sim->ClearLines();
    f->statstopmenuClick();
    EXPECT_FALSE(ProgramRunning.load());
    EXPECT_TRUE(Saw("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.250;output 0"));
}

TEST_F(ProgramsOnTheWire, SequencerButtonsDriveTheDevicesSequencer)
{
    TPsuFrontpF* f = PsuFrontpF;
    ASSERT_TRUE(plat::DelayUntil([] { return SequenceState.load() == 1; }, 3000));
    sim->ClearLines();

    f->seqrunb->click();
    EXPECT_TRUE(Saw("prog:sel:sta run"));
    ASSERT_TRUE(plat::DelayUntil([&] { return SequenceState.load() == 3 && !f->seqrunb->isEnabled(); }, 3000));
    EXPECT_TRUE(f->seqpauseb->isEnabled());

    f->seqpauseb->click();
    EXPECT_TRUE(Saw("prog:sel:sta pause"));
    ASSERT_TRUE(plat::DelayUntil([] { return SequenceState.load() == 2; }, 3000));
    // Pressed again once paused: continue.
    f->seqpauseb->click();
    EXPECT_TRUE(Saw("prog:sel:sta continue"));
    ASSERT_TRUE(plat::DelayUntil([] { return SequenceState.load() == 3; }, 3000));

    f->seqstopb->click();
    EXPECT_TRUE(Saw("prog:sel:sta stop"));
    ASSERT_TRUE(plat::DelayUntil([&] { return SequenceState.load() == 1 && f->seqrunb->isEnabled(); }, 3000));
    EXPECT_FALSE(f->seqstopb->isEnabled());
}
