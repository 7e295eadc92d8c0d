// The slow set-point ramp: fifty steps of 2 %, one per measurement event,
// each sending CW_SETPOINTS; and what stops, restarts or shortens it.
#include <QAction>

#include "test_setpoints_util.h"

using namespace sptest;

namespace {

// Every ramp case starts with slow change checked. StartFrom then places the bars and records them
// as the applied values, so the next Enter ramps from there.
class SetpointRamp : public SetpointTest {
protected:
    void SetUp() override
    {
        SetpointTest::SetUp();
        front->animateMN->setChecked(true);
    }
    // Places the three bars (set-points follow) and makes them the applied values.
    void StartFrom(int voltPos, int currPos, int powerPos)
    {
        PlaceBar(front->voltsb, voltPos);
        PlaceBar(front->ampssb, currPos);
        PlaceBar(front->wattsb, powerPos);
        // RampSetpoints(false) sends once and makes the placed values the ramp's start; clearing
        // afterwards drops that send.
        front->RampSetpoints(false);
        sp->Clear();
    }
    // Each measurement event advances an active ramp by one step.
    void Measurements(int n)
    {
        for (int i = 0; i < n; ++i)
            front->FrontWndMessage(FW_MEASUREMENT, 86);
    }
};

} // namespace

TEST_F(SetpointRamp, TenToFifteenVoltsGoesUpInFiftyTenthVoltSteps)
{
    // Bars at 100, 10 and 100 mean 10 V, 1.0 A and 100 W. Enter sends the first step itself, so 49
    // measurements complete the fifty: send k carries 10 + 0.1·(k+1) V, ending at 15.0 V with the
    // bar at 150, while current and power stay put.
    StartFrom(100, 10, 100);
    Enter(front->volted, "15");
    ASSERT_TRUE(RampActive);
    ASSERT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);

    Measurements(49);
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 50u);
    for (size_t k = 0; k < sent.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(sent[k].volt, 10.0 + 0.1 * static_cast<double>(k + 1), 1e-9);
        EXPECT_NEAR(sent[k].curr, 1.0, 1e-9);
        EXPECT_NEAR(sent[k].power, 100.0, 1e-9);
    }
    EXPECT_FALSE(RampActive);
    EXPECT_NEAR(RampLastVolt, 15.0, 1e-9);
    EXPECT_EQ(front->voltsb->value(), 150);
    EXPECT_EQ(front->volted->text(), "15.00");

    // Idle again: measurements only refresh.
    Measurements(3);
    EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 50u);
}

TEST_F(SetpointRamp, AChangeOfAnyOneSetPointStartsARamp)
{
    struct Case {
        QLineEdit* edit;
        const char* typed;
        double RampStepVoltExpect, RampStepCurrExpect, RampStepPowerExpect;
    };
    // Each step is a fiftieth of the distance: (20 - 10) / 50 = 0.2 V, (3 - 1) / 50 = 0.04 A and
    // (400 - 100) / 50 = 6 W. The set-points left untouched get a step of 0.
    const Case cases[] = {
        {front->volted, "20", 0.2, 0.0, 0.0},
        {front->amped, "3", 0.0, 0.04, 0.0},
        {front->watted, "400", 0.0, 0.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString());
        // ResetRamp clears whatever the previous case left before the start values are placed.
        ResetRamp();
        StartFrom(100, 10, 100);
        Enter(c.edit, c.typed);
        EXPECT_TRUE(RampActive);
        EXPECT_EQ(RampStepNo, 1);
        EXPECT_NEAR(RampStepVolt, c.RampStepVoltExpect, 1e-12);
        EXPECT_NEAR(RampStepCurr, c.RampStepCurrExpect, 1e-12);
        EXPECT_NEAR(RampStepPower, c.RampStepPowerExpect, 1e-12);
        Measurements(49);
        EXPECT_FALSE(RampActive);
        EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 50u);
    }
}

TEST_F(SetpointRamp, WithoutMeasurementsTheRampStandsAfterItsFirstStep)
{
    StartFrom(100, 10, 100);
    Enter(front->volted, "15");
    // Plain time advances nothing, so the ramp waits at step 1 with only 10.1 V sent.
    plat::Delay(20);
    EXPECT_TRUE(RampActive);
    EXPECT_EQ(RampStepNo, 1);
    EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);
    EXPECT_NEAR(VoltSet.load(), 10.1, 1e-9);
}

TEST_F(SetpointRamp, UncheckingSlowChangeMidRampAppliesTheTargets)
{
    StartFrom(100, 10, 100);
    Enter(front->volted, "15");
    Measurements(9);
    ASSERT_EQ(sp->Of(CW_SETPOINTS).size(), 10u);

    // Ten steps have been sent at this point. Unchecking sends one more with the 15 V target and
    // stops the ramp, after which measurements send nothing.
    front->animateMN->trigger();   // the operator unchecks it
    ASSERT_FALSE(front->animateMN->isChecked());
    EXPECT_FALSE(RampActive);
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 11u);
    EXPECT_NEAR(sent.back().volt, 15.0, 1e-9);
    EXPECT_NEAR(VoltSet.load(), 15.0, 1e-9);
    Measurements(3);
    EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 11u);
}

TEST_F(SetpointRamp, UncheckingWithoutARampAppliesAtOnceAndCheckingDoesNothing)
{
    StartFrom(100, 10, 100);
    // Unchecking with no ramp running still applies once, while checking again sends nothing.
    front->animateMN->trigger();   // unchecked
    EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);
    EXPECT_FALSE(RampActive);

    sp->Clear();
    front->animateMN->trigger();   // checked again
    EXPECT_TRUE(front->animateMN->isChecked());
    EXPECT_TRUE(sp->seen.empty());
}

TEST_F(SetpointRamp, NoRampWhileSlowChangeIsOff)
{
    front->animateMN->setChecked(false);
    StartFrom(100, 10, 100);
    Enter(front->volted, "15");
    EXPECT_FALSE(RampActive);
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].volt, 15.0, 1e-9);
}

TEST_F(SetpointRamp, AnImmediateApplyDuringARampHoldsTheValueUntilTheFiftiethStep)
{
    StartFrom(100, 10, 100);
    Enter(front->volted, "15");
    Measurements(5);   // six steps done: 10.6 V
    ASSERT_NEAR(VoltSet.load(), 10.6, 1e-9);

    front->RampSetpoints(false);   // as the output switch does
    // The ramp keeps running with its voltage step set to 0 and 10.6 V as its last value, so the
    // remaining 44 steps repeat 10.6 V. That makes 6 + 1 + 44 sends in all, and the fiftieth step
    // ends the ramp.
    EXPECT_TRUE(RampActive);
    EXPECT_NEAR(RampLastVolt, 10.6, 1e-9);
    EXPECT_EQ(RampStepVolt, 0.0);

    Measurements(44);
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 6u + 1u + 44u);
    for (size_t k = 6; k < sent.size(); ++k)
        EXPECT_NEAR(sent[k].volt, 10.6, 1e-9) << k;
    EXPECT_FALSE(RampActive);
}

TEST_F(SetpointRamp, ABarMovedByTheOperatorDuringARampAppliesAtOnce)
{
    StartFrom(100, 10, 100);
    Enter(front->volted, "15");
    // Three steps have been sent by now, so the voltage stands at 10.3 V.
    Measurements(2);
    front->ampssb->setFocus();
    ASSERT_EQ(front->focusWidget(), front->ampssb);
    sp->Clear();
    // The focused bar's move sends 2.0 A at once, together with the ramp's current 10.3 V. The
    // ramp stays active, with its voltage step zeroed.
    front->ampssb->setValue(20);
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].curr, 2.0, 1e-9);
    EXPECT_NEAR(sent[0].volt, 10.3, 1e-9);
    EXPECT_TRUE(RampActive);
    EXPECT_EQ(RampStepVolt, 0.0);
}
