// The output toggle and its one reaction, the relay contacts, the digital
// outputs, the power-sink flags and the output indicator's click.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "frontpanel/checkgroup.h"
#include "frontpanel/device_info.h"
#include "frontpanel/display_refresh.h"
#include "frontpanel/outputs.h"
#include "test_setpoints_util.h"

using namespace sptest;

TEST(OutputWords, ToggleBitFlipsOneBitAndIgnoresIndexesOutsideTheWord)
{
    struct Case {
        int32_t word;
        int index;
        int32_t expect;
    };
    for (const Case c : {Case{0, 0, 1}, Case{1, 0, 0}, Case{0, 3, 8}, Case{9, 3, 1}, Case{0, 31, INT32_MIN},
                         Case{5, -1, 5}, Case{5, 32, 5}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(ToggleBit(c.word, c.index), c.expect);
    }
}

TEST(OutputWords, PowerSinkWordHasOneBitPerFlag)
{
    EXPECT_EQ(PowerSinkWord(false, false, false, false), 0);
    EXPECT_EQ(PowerSinkWord(true, false, true, false), 5);
    EXPECT_EQ(PowerSinkWord(false, true, false, true), 10);
    EXPECT_EQ(PowerSinkWord(true, true, true, true), 15);
}

namespace {

class OutputSwitch : public SetpointTest {
protected:
    void SetUp() override
    {
        SetpointTest::SetUp();
        SetStatusB(0);
    }
    void TearDown() override
    {
        SetStatusB(0);
        SetpointTest::TearDown();
    }
    static void SetStatusB(int b)
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        StatusRegB = b;
    }
    // Lets posted events run (the deferred poll takes eleven hops).
    void Settle() { plat::Delay(60); }
};

} // namespace

TEST_F(OutputSwitch, EveryChangeOfTheToggleHandsOverOnce)
{
    struct Case {
        const char* path;
        bool checkOn;
        int statusB;
        std::vector<int> onCodes;
        std::vector<int> offCodes;
    };
    const Case cases[] = {
        {"plain", false, 0, {CW_SETPOINTS}, {CW_SETPOINTS}},
        // The output check goes first when switching on; off is a set-point line.
        {"check", true, 0, {CW_OUTPUTCHECK}, {CW_SETPOINTS}},
        // The unit's sequencer runs: only the output command.
        {"sequencer", false, kStatusBSequencerRuns, {CW_OUTPUT}, {CW_OUTPUT}},
        {"check and sequencer", true, kStatusBSequencerRuns, {CW_OUTPUTCHECK}, {CW_OUTPUT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        OutputCheckOn = c.checkOn;
        SetStatusB(c.statusB);
        sp->Clear();
        front->output->click();   // the operator
        EXPECT_TRUE(OutputOn.load());
        EXPECT_EQ(sp->Codes(), c.onCodes);
        if (!sp->Of(CW_SETPOINTS).empty()) {
            EXPECT_TRUE(sp->Of(CW_SETPOINTS)[0].output);
        }

        sp->Clear();
        front->OutputMNClick();   // the menu item, Shift+F9
        EXPECT_FALSE(front->output->isChecked());
        EXPECT_FALSE(OutputOn.load());
        EXPECT_EQ(sp->Codes(), c.offCodes);
        if (!sp->Of(CW_SETPOINTS).empty()) {
            EXPECT_FALSE(sp->Of(CW_SETPOINTS)[0].output);
        }
    }
}

TEST_F(OutputSwitch, CodeSwitchesADisabledToggleLikeTheOperator)
{
    front->output->setEnabled(false);
    front->output->setChecked(true);
    EXPECT_TRUE(OutputOn.load());
    ASSERT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);
    // Setting the same state again is no change.
    front->output->setChecked(true);
    EXPECT_EQ(sp->seen.size(), 1u);
    front->output->setEnabled(true);
}

TEST_F(OutputSwitch, MenuItemTriggerTogglesTheOutput)
{
    front->OutputMN->trigger();
    EXPECT_TRUE(front->output->isChecked());
    EXPECT_EQ(sp->Codes(), std::vector<int>{CW_SETPOINTS});
}

TEST_F(OutputSwitch, WithAutomaticMeasuringOffOneMeasurementFollows)
{
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        PollingPaused = paused;
        sp->Clear();
        front->OutputMNClick();
        // Ten hops through the queue, each with its own short pause, then one
        // CW_MEASURE: on a loaded machine that can take longer than a settle.
        if (paused)
            plat::DelayUntil([&] { return sp->Count(CW_MEASURE) > 0; }, 5000);
        Settle();
        EXPECT_EQ(sp->Count(CW_MEASURE), paused ? 1 : 0);
        EXPECT_EQ(sp->Count(CW_SETPOINTS), 1);
    }
    PollingPaused = false;
}

TEST_F(OutputSwitch, SwitchingOffEndsARunningProgramSwitchingOnStartsNone)
{
    ProgramRunning = false;
    front->output->click();
    EXPECT_FALSE(ProgramRunning.load());
    ProgramRunning = true;
    front->output->click();   // off
    EXPECT_FALSE(ProgramRunning.load());
}

TEST_F(OutputSwitch, AFailedOutputCheckSwitchesOffAndStopsTheProgram)
{
    OutputCheckOn = true;
    front->output->click();
    ASSERT_EQ(sp->Codes(), std::vector<int>{CW_OUTPUTCHECK});
    ProgramRunning = true;
    sp->Clear();
    front->FrontWndMessage(FW_CHECKLIMIT, 0);
    EXPECT_FALSE(front->output->isChecked());
    EXPECT_FALSE(ProgramRunning.load());
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].output);
    // Already off: no further hand-off.
    sp->Clear();
    front->FrontWndMessage(FW_CHECKLIMIT, 0);
    EXPECT_TRUE(sp->seen.empty());
}

TEST_F(OutputSwitch, ClearStatisticsOnOutputOnPausesAndResumesTheStatistics)
{
    front->OnOutpuClearStatMN->setChecked(true);
    ClearStatPending = false;
    front->spointslTag = 1;
    front->output->click();   // on
    EXPECT_EQ(front->spointslTag, 0);
    EXPECT_TRUE(ClearStatPending);
    EXPECT_EQ(sp->Count(CW_SETPOINTS), 1);

    ClearStatPending = false;
    front->output->click();   // off
    EXPECT_EQ(front->spointslTag, 1);
    EXPECT_FALSE(ClearStatPending);

    // Without the item the statistics are left alone.
    front->OnOutpuClearStatMN->setChecked(false);
    front->output->click();
    EXPECT_EQ(front->spointslTag, 1);
    EXPECT_FALSE(ClearStatPending);
}

TEST_F(OutputSwitch, ASwitchHandledWhileWaitingIsNotOverriddenByTheStaleOne)
{
    // With the statistics item checked, the switch lets queued events run
    // before its hand-off. A failed check queued meanwhile switches the output
    // off; the older "on" must not then ask for the check (which would switch
    // the output on behind the operator's back).
    front->OnOutpuClearStatMN->setChecked(true);
    OutputCheckOn = true;
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_CHECKLIMIT, 0);
    front->output->click();
    EXPECT_FALSE(front->output->isChecked());
    EXPECT_FALSE(OutputOn.load());
    EXPECT_EQ(sp->Count(CW_OUTPUTCHECK), 0);
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].output);
}

using OutputGroups = SetpointTest;

TEST_F(OutputGroups, RelayItemsToggleTheirBitAndSendAllContacts)
{
    front->relaygb->setEnabled(true);
    front->relaygb->Item(3)->click();
    EXPECT_EQ(RelayBits.load(), 8);
    front->relaygb->Item(3)->click();
    EXPECT_EQ(RelayBits.load(), 0);
    EXPECT_EQ(sp->Count(CW_RELAYS), 2);

    front->relaygb->Item(0)->click();
    front->relaygb->Item(2)->click();
    EXPECT_EQ(RelayBits.load(), 5);
    EXPECT_EQ(sp->Count(CW_RELAYS), 4);
    EXPECT_EQ(sp->seen.size(), 4u);
}

TEST_F(OutputGroups, DigitalOutputsSendTheWholeWordAndInputsCannotBeClicked)
{
    front->outsgb->setEnabled(true);
    front->outsgb->Item(0)->click();
    front->outsgb->Item(3)->click();
    EXPECT_EQ(IoOutBits.load(), 9);
    EXPECT_EQ(sp->Count(CW_IOOUTPUTS), 2);
    // Items 8 to 15 show the inputs.
    front->outsgb->Item(8)->click();
    front->outsgbItemClick(8);
    EXPECT_EQ(IoOutBits.load(), 9);
    EXPECT_EQ(sp->Count(CW_IOOUTPUTS), 2);
    front->outsgb->Item(7)->click();
    EXPECT_EQ(IoOutBits.load(), 0x89);
    EXPECT_EQ(sp->Count(CW_IOOUTPUTS), 3);
}

TEST_F(OutputGroups, PowerSinkGroupBuildsItsFlagWord)
{
    front->powersinkgb->setEnabled(true);
    front->powersinkgb->Item(0)->click();   // Powersink Enabled
    EXPECT_EQ(PowerSinkFlags.load(), 1);
    front->powersinkgb->Item(2)->click();   // Interlock
    EXPECT_EQ(PowerSinkFlags.load(), 5);
    EXPECT_EQ(sp->Count(CW_POWERSINK), 2);
    // Marks set from the unit's state send nothing.
    front->powersinkgb->SetChecked(3, true);
    EXPECT_EQ(sp->Count(CW_POWERSINK), 2);
}

TEST_F(OutputGroups, SinkBoxesOfCpModelsSendUnlessSetFromTheUnit)
{
    front->rsdPsCb->setChecked(true);
    front->outPsCb->setChecked(true);
    EXPECT_EQ(PowerSinkFlags.load(), 10);
    EXPECT_EQ(sp->Count(CW_POWERSINK), 2);

    SinkBoxesUpdating = true;
    front->interPsCb->setChecked(true);
    front->rsdPsCb->setChecked(false);
    SinkBoxesUpdating = false;
    EXPECT_EQ(PowerSinkFlags.load(), 10);
    EXPECT_EQ(sp->Count(CW_POWERSINK), 2);

    front->interPsCb->setChecked(false);
    EXPECT_EQ(PowerSinkFlags.load(), 8);
    EXPECT_EQ(sp->Count(CW_POWERSINK), 3);
}

TEST_F(OutputGroups, OutputIndicatorClickHandsOverTheSamples)
{
    front->frontstb->clearMessage();
    Click(front->outindpan);
    const QString msg = front->frontstb->currentMessage();
    ASSERT_TRUE(msg.startsWith(" Writing data to measurement file ")) << msg.toStdString();
    bool ok = false;
    msg.mid(static_cast<int>(std::string(" Writing data to measurement file ").size())).toInt(&ok);
    EXPECT_TRUE(ok) << msg.toStdString();
    EXPECT_TRUE(sp->seen.empty());
}
