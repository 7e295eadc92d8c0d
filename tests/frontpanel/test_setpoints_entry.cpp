// Set-point entry on the main window: the numeric key filter on the edits,
// Enter with the 110 % rule and the scroll-bar coupling, negative set-points,
// the mouse wheel, the focus tags and the Alt shortcuts.
#include <QFocusEvent>
#include <QGroupBox>
#include <QTabWidget>
#include <cmath>
#include <limits>

#include "app/notice_sink.h"
#include "app/utilsu.h"
#include "test_setpoints_util.h"

using namespace sptest;

// The cases pin the boundary at 110 % of the rating. With 60, the value 66.0 is exactly 110 % and
// is kept, 66.01 and 66.5 lie above it and come back as 60, and 65 or 0 pass unchanged; a rating
// of 600 splits the same way at 660.
TEST(SetpointRules, PositiveValuesAbove110PercentBecomeTheRating)
{
    struct Case {
        double value, limit, expect;
    };
    for (const Case c : {Case{66.5, 60, 60}, Case{66.0, 60, 66.0}, Case{65, 60, 65}, Case{66.01, 60, 60},
                         Case{0, 60, 0}, Case{11.5, 10, 10}, Case{700, 600, 600}, Case{660, 600, 660}}) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(LimitPositiveSetpoint(c.value, c.limit), c.expect);
    }
}

// This is the mirror of the positive rule. With -10, the value -11 is exactly 110 % and is kept,
// while -11.5 becomes -10; with a rating of 0 (no negative range) -5 becomes 0.
TEST(SetpointRules, NegativeValuesBelow110PercentBecomeTheRating)
{
    struct Case {
        double value, limit, expect;
    };
    for (const Case c : {Case{-11.5, -10, -10}, Case{-11, -10, -11}, Case{-5, -10, -5}, Case{0, -10, 0},
                         Case{-5, 0, 0}, Case{-700, -600, -600}}) {
        SCOPED_TRACE(c.value);
        EXPECT_DOUBLE_EQ(LimitNegativeSetpoint(c.value, c.limit), c.expect);
    }
}

// Exact halves go to the even neighbour in both signs: 122.5 to 122, 123.5 to 124, -2.5 to -2. The
// values ±1e300 come out as ±1000000000 and NaN as 0, so the int result stays bounded for any
// input.
TEST(SetpointRules, BarPositionsRoundHalfToEvenAndStayDefined)
{
    struct Case {
        double units;
        int expect;
    };
    for (const Case c : {Case{123.4, 123}, Case{122.5, 122}, Case{123.5, 124}, Case{-2.5, -2}, Case{-30.0, -30},
                         Case{1e300, 1000000000}, Case{-1e300, -1000000000},
                         Case{std::numeric_limits<double>::quiet_NaN(), 0}}) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(BarPosition(c.units), c.expect);
    }
}

// Both readers get the same text. The positive one returns 0 for "--", "", "1-", "E" and the
// overflowing "1e999", while the negative one reports each of them as not a number. Its output is
// checked only when it accepts, and the 42.0 start value would show if an accepted number were
// never written.
TEST(SetpointRules, PositiveEditsReadNonNumbersAsZeroNegativeEditsRefuseThem)
{
    struct Case {
        const char* text;
        bool number;
        double value;
    };
    for (const Case c : {Case{"12.5", true, 12.5}, Case{" 3 ", true, 3.0}, Case{"-2", true, -2.0},
                         Case{"1e2", true, 100.0}, Case{"--", false, 0}, Case{"", false, 0}, Case{"1-", false, 0},
                         Case{"E", false, 0}, Case{"1e999", false, 0}}) {
        SCOPED_TRACE(c.text);
        EXPECT_DOUBLE_EQ(ReadPositiveEditValue(c.text), c.value);
        double v = 42.0;
        EXPECT_EQ(ReadNegativeEditValue(c.text, v), c.number);
        if (c.number) {
            EXPECT_DOUBLE_EQ(v, c.value);
        }
    }
}

using SetpointEntry = SetpointTest;

TEST_F(SetpointEntry, EveryEditLetsOnlyNumberCharactersThrough)
{
    // All five edits receive the same key stream, so the positive and the negative edits share one
    // character filter.
    for (QLineEdit* edit : {front->volted, front->amped, front->watted, front->negamped, front->negwatted}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        edit->clear();
        // Letters other than E, "+" and blanks are dropped; "," becomes ".".
        Type(edit, "1a2,5x+ -E7");
        EXPECT_EQ(edit->text(), "12.5-E7");
        SendKey(edit, Qt::Key_Backspace, QStringLiteral("\b"));
        EXPECT_EQ(edit->text(), "12.5-E");
        // Keys that type nothing (cursor movement) still work.
        SendKey(edit, Qt::Key_Home, QString());
        Type(edit, "9");
        EXPECT_EQ(edit->text(), "912.5-E");
    }
    // Typing alone sends nothing.
    EXPECT_TRUE(sp->seen.empty());
}

TEST_F(SetpointEntry, EnterAppliesTheTypedVoltageAndMovesTheBarNearIt)
{
    struct Case {
        const char* typed;
        int barBefore;
        double volt;
        int bar;
        const char* shown;
    };
    // The voltage bar runs 0..600 in tenths of a volt for the 60 V rating. A typed value above 60
    // is held at the bar's end even when it lies within 110 %, e.g. 65 gives 60.00 V and bar 600.
    // Inside the range the typed value is kept and only the bar rounds, e.g. 12.34 gives bar 123.
    const Case cases[] = {
        {"66.5", 100, 60.0, 600, "60.00"},    // above 110 %: the rating itself
        {"66.5", 600, 60.0, 600, "60.00"},    // also with the bar already at its end
        {"65", 100, 60.0, 600, "60.00"},      // beyond the bar: the bar's end
        {"65", 600, 60.0, 600, "60.00"},
        {"60.04", 100, 60.0, 600, "60.00"},
        {"12.34", 123, 12.34, 123, "12.34"},  // whatever the bar's position: as typed
        {"12.34", 100, 12.34, 123, "12.34"},
        {"12.345", 100, 12.345, 123, "12.35"},  // shown in the edit's format
        {"5", 120, 5.0, 50, "5.00"},
        {"0.04", 100, 0.04, 0, "0.04"},
        {"-5", 100, 0.0, 0, "0.00"},          // below the bar: its start
        {"--", 100, 0.0, 0, "0.00"},          // not a number: 0 V
        {"", 100, 0.0, 0, "0.00"},
    };
    // Each case starts from a given bar position and expects exactly one CW_SETPOINTS, no other
    // event, and no ramp started.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " with the bar at " + std::to_string(c.barBefore));
        PlaceBar(front->voltsb, c.barBefore);
        sp->Clear();
        Enter(front->volted, c.typed);
        EXPECT_NEAR(VoltSet.load(), c.volt, 1e-9);
        EXPECT_EQ(front->voltsb->value(), c.bar);
        EXPECT_EQ(front->volted->text().toStdString(), c.shown);
        const auto sent = sp->Of(CW_SETPOINTS);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_NEAR(sent[0].volt, c.volt, 1e-9);
        EXPECT_EQ(sp->seen.size(), 1u);
        EXPECT_FALSE(RampActive);
    }
}

TEST_F(SetpointEntry, EnterAppliesCurrentAndPowerWithTheirRatings)
{
    struct Case {
        QLineEdit* edit;
        QScrollBar* bar;
        const char* typed;
        double expect;
        int pos;
        const char* shown;
    };
    // The current bar counts tenths of an ampere (maximum 100) and the power bar whole watts
    // (maximum 611, from 1.019 × 600). Typed values between positions are kept while the bar
    // rounds: 0.15 A gives 1.5, which rounds half-to-even to 2; 49.6 W gives bar 50, and the edit,
    // showing no decimals, reads "50".
    const Case cases[] = {
        {front->amped, front->ampssb, "11.5", 10.0, 100, "10.00"},
        {front->amped, front->ampssb, "1.2", 1.2, 12, "1.20"},
        {front->amped, front->ampssb, "0.15", 0.15, 2, "0.15"},   // not the bar's 0.2 A
        {front->amped, front->ampssb, "0.02", 0.02, 0, "0.02"},   // not the bar's 0 A
        {front->amped, front->ampssb, "10.5", 10.0, 100, "10.00"},  // within 110 %, beyond the bar
        {front->watted, front->wattsb, "700", 600.0, 600, "600"},
        {front->watted, front->wattsb, "250", 250.0, 250, "250"},
        {front->watted, front->wattsb, "49.6", 49.6, 50, "50"},
    };
    for (const Case& c : cases) {
        // Each case runs once from position 50 and once from its target position, so the result
        // must not depend on where the bar was.
        for (const int barBefore : {50, c.pos}) {
            SCOPED_TRACE(c.edit->objectName().toStdString() + " " + c.typed + " with the bar at " +
                         std::to_string(barBefore));
            PlaceBar(c.bar, barBefore);
            sp->Clear();
            Enter(c.edit, c.typed);
            const double value = c.edit == front->amped ? CurrSet.load() : PowerSet.load();
            EXPECT_NEAR(value, c.expect, 1e-9);
            EXPECT_EQ(c.bar->value(), c.pos);
            EXPECT_EQ(c.edit->text().toStdString(), c.shown);
            const auto sent = sp->Of(CW_SETPOINTS);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NEAR(c.edit == front->amped ? sent[0].curr : sent[0].power, c.expect, 1e-9);
            EXPECT_EQ(sp->seen.size(), 1u);
        }
    }
}

TEST_F(SetpointEntry, NegativeEditsNegateLimitAndSend)
{
    // The "-CP-" ratings set the negative bars' minima to -101 (10.1 × -10) and -611 (1.019 ×
    // -600). That is why -11, although within 110 %, ends at the bar's end of -10.1 A.
    ApplyRatings(true);
    struct Case {
        QLineEdit* edit;
        QScrollBar* bar;
        const char* typed;
        double expect;
        int pos;
        const char* shown;
    };
    const Case cases[] = {
        {front->negamped, front->negampssb, "5", -5.0, -50, "-5.00"},          // positive: negated
        {front->negamped, front->negampssb, "-11.5", -10.0, -100, "-10.00"},   // below 110 %: the rating
        {front->negamped, front->negampssb, "-11", -10.1, -101, "-10.10"},     // beyond the bar: its end
        {front->negamped, front->negampssb, "0", 0.0, 0, "0.00"},
        {front->negamped, front->negampssb, "-1.23", -1.23, -12, "-1.23"},    // not the bar's -1.2 A
        {front->negwatted, front->negwattsb, "300", -300.0, -300, "-300"},
        {front->negwatted, front->negwattsb, "-700", -600.0, -600, "-600"},
        {front->negwatted, front->negwattsb, "-9000", -600.0, -600, "-600"},
    };
    for (const Case& c : cases) {
        for (const int barBefore : {-3, c.pos}) {
            SCOPED_TRACE(c.edit->objectName().toStdString() + " " + c.typed + " with the bar at " +
                         std::to_string(barBefore));
            // PlaceBar is described for positive bars; the negative bars are set directly, since
            // they act whenever moved.
            c.bar->setValue(barBefore);
            sp->Clear();
            Enter(c.edit, c.typed);
            const double value = c.edit == front->negamped ? NegCurrSet.load() : NegPowerSet.load();
            EXPECT_NEAR(value, c.expect, 1e-9);
            EXPECT_EQ(c.bar->value(), c.pos);
            EXPECT_EQ(c.edit->text().toStdString(), c.shown);
            const auto sent = sp->Of(CW_NEGSETPOINTS);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sp->seen.size(), 1u);
            EXPECT_NEAR(c.edit == front->negamped ? sent[0].negCurr : sent[0].negPower, c.expect, 1e-9);
        }
    }
}

TEST_F(SetpointEntry, TwoMinusSignsGiveZeroVoltsButANegativeEditRefusesThem)
{
    ApplyRatings(true);
    // Warnings are gathered by a receiver keyed by the vector's address and removed again at the
    // end.
    std::vector<std::string> warnings;
    InstallNoticeReceiver(&warnings, [&](const TNotice& n) {
        if (n.kind == TNoticeKind::Warning)
            warnings.push_back(n.text);
    });

    PlaceBar(front->voltsb, 100);
    sp->Clear();
    // In the voltage edit "--" reads as 0 V and is applied and sent without any warning.
    Enter(front->volted, "--");
    EXPECT_DOUBLE_EQ(VoltSet.load(), 0.0);
    EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);
    EXPECT_TRUE(warnings.empty());

    front->negampssb->setValue(-20);
    sp->Clear();
    // The negative edit refuses the same text. The set-point stays -2.0 A from the bar at -20,
    // nothing is sent, and exactly one warning quoting the text is raised.
    Enter(front->negamped, "--");
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -2.0);
    EXPECT_EQ(front->negampssb->value(), -20);
    EXPECT_TRUE(sp->seen.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("--"), std::string::npos);
    UninstallNoticeReceiver(&warnings);
}

TEST_F(SetpointEntry, NegativeValueInThePositiveEditsSetsTheNegativeSetPoint)
{
    ApplyRatings(true);
    struct Case {
        QLineEdit* edit;
        QScrollBar* bar;
        QScrollBar* negBar;
        const char* typed;
        double negExpect;
        int negPos;
        const char* shown;
    };
    // Bars placed at 15 make 1.5 A and 15 W the positive set-points that the edits show again.
    // "-3.14" puts the bar at -31 (from -31.4) while the set-point keeps -3.14, and "-20" lands at
    // the bar's minimum -101, i.e. -10.1 A.
    const Case cases[] = {
        {front->amped, front->ampssb, front->negampssb, "-3", -3.0, -30, "1.50"},
        {front->amped, front->ampssb, front->negampssb, "-3.14", -3.14, -31, "1.50"},
        {front->amped, front->ampssb, front->negampssb, "-20", -10.1, -101, "1.50"},   // the bar's end
        {front->watted, front->wattsb, front->negwattsb, "-250", -250.0, -250, "15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString() + " " + c.typed);
        PlaceBar(c.bar, 15);
        const double before = c.edit == front->amped ? CurrSet.load() : PowerSet.load();
        // The curve tab is shown first so that the switch to the manual tab is visible.
        front->tabInfo->setCurrentWidget(front->Tabcurve);
        sp->Clear();
        Enter(c.edit, c.typed);
        EXPECT_EQ(c.negBar->value(), c.negPos);
        const double neg = c.edit == front->amped ? NegCurrSet.load() : NegPowerSet.load();
        EXPECT_NEAR(neg, c.negExpect, 1e-9);
        // The positive set-point stays what it was, shown again, and is not sent.
        EXPECT_DOUBLE_EQ(c.edit == front->amped ? CurrSet.load() : PowerSet.load(), before);
        EXPECT_EQ(c.edit->text().toStdString(), c.shown);
        EXPECT_EQ(sp->Of(CW_NEGSETPOINTS).size(), 1u);
        EXPECT_TRUE(sp->Of(CW_SETPOINTS).empty());
        EXPECT_EQ(front->tabInfo->currentWidget(), front->Tabmanual);
    }
    // Also a current between two bar positions: not the bar's value.
    Enter(front->amped, "1.23");
    sp->Clear();
    Enter(front->amped, "-2");
    EXPECT_DOUBLE_EQ(CurrSet.load(), 1.23);
    EXPECT_EQ(front->amped->text(), "1.23");
    EXPECT_TRUE(sp->Of(CW_SETPOINTS).empty());
}

TEST_F(SetpointEntry, ShiftEnterAppliesAtOnceWhileSlowChangeIsOn)
{
    // Slow change is on, and the bar at 100 (10 V) is made the applied value, so a plain Enter of
    // 15 would start a ramp. Shift instead applies it in one send and records 15 V as the ramp's
    // last value.
    front->animateMN->setChecked(true);
    PlaceBar(front->voltsb, 100);
    front->RampSetpoints(false);
    sp->Clear();

    Enter(front->volted, "15", /*shift=*/true);
    EXPECT_TRUE(ShiftHeld.load());
    const auto sent = sp->Of(CW_SETPOINTS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].volt, 15.0, 1e-9);
    EXPECT_FALSE(RampActive);
    EXPECT_NEAR(RampLastVolt, 15.0, 1e-9);
}

TEST_F(SetpointEntry, EnterWithAnUnchangedValueStartsNoRamp)
{
    front->animateMN->setChecked(true);
    PlaceBar(front->voltsb, 100);
    front->RampSetpoints(false);
    sp->Clear();

    // 10 V equals the applied value, so there is nothing to ramp towards, yet the value is still
    // sent once.
    Enter(front->volted, "10");
    EXPECT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);
    EXPECT_FALSE(RampActive);
}

TEST_F(SetpointEntry, WheelMovesOneBarPositionAndSendsWithoutRamping)
{
    front->animateMN->setChecked(true);
    struct Case {
        QLineEdit* edit;
        QScrollBar* bar;
        int start;
        int delta;
        double expect;
    };
    // A delta of 120 is one notch and moves the bar one position: 123 to 124 is 12.4 V, 12 to 13
    // is 1.3 A, and 300 to 299 is 299 W. At 600 the bar cannot move, and 60 V is sent as it
    // stands.
    const Case cases[] = {
        {front->volted, front->voltsb, 123, 120, 12.4},
        {front->volted, front->voltsb, 123, -120, 12.2},
        {front->volted, front->voltsb, 600, 120, 60.0},   // at the bar's end: sent unchanged
        {front->amped, front->ampssb, 12, 120, 1.3},
        {front->watted, front->wattsb, 300, -120, 299.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit->objectName().toStdString() + " " + std::to_string(c.delta));
        PlaceBar(c.bar, c.start);
        // RampSetpoints(false) makes the placed values the applied ones. The RampLast values,
        // unchanged after the wheel, show that the wheel bypassed the ramp's bookkeeping.
        front->RampSetpoints(false);
        const double lastV = RampLastVolt, lastC = RampLastCurr, lastP = RampLastPower;
        sp->Clear();
        Wheel(c.edit, c.delta);
        const auto sent = sp->Of(CW_SETPOINTS);
        ASSERT_EQ(sent.size(), 1u);
        const double v = c.edit == front->volted ? sent[0].volt : c.edit == front->amped ? sent[0].curr : sent[0].power;
        EXPECT_NEAR(v, c.expect, 1e-9);
        EXPECT_FALSE(RampActive);
        // The ramp's starting point stays what RampSetpoints last applied.
        EXPECT_EQ(RampLastVolt, lastV);
        EXPECT_EQ(RampLastCurr, lastC);
        EXPECT_EQ(RampLastPower, lastP);
    }
}

TEST_F(SetpointEntry, SmallWheelStepsAddUpToOneNotch)
{
    PlaceBar(front->voltsb, 123);
    sp->Clear();
    // Half a notch (60) moves nothing and sends nothing; the second half completes 120 and moves
    // the bar by one position.
    Wheel(front->volted, 60);
    EXPECT_TRUE(sp->seen.empty());
    Wheel(front->volted, 60);
    ASSERT_EQ(sp->Of(CW_SETPOINTS).size(), 1u);
    EXPECT_EQ(front->voltsb->value(), 124);
}

TEST_F(SetpointEntry, BarsWriteSetPointsOnlyOnceShownAndSendOnlyForTheOperator)
{
    // Before the first show the positive bars are only placed.
    FrontReady = false;
    VoltSet = 1.0;
    front->voltsb->setValue(200);
    EXPECT_DOUBLE_EQ(VoltSet.load(), 1.0);
    // The negative bars act at any time.
    front->negampssb->setValue(-20);
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -2.0);
    EXPECT_EQ(front->negamped->text(), "-2.00");
    FrontReady = true;
    EXPECT_TRUE(sp->seen.empty());

    // Moved by code: the set-point and the edit follow, nothing is sent.
    PlaceBar(front->voltsb, 250);
    EXPECT_NEAR(VoltSet.load(), 25.0, 1e-9);
    EXPECT_EQ(front->volted->text(), "25.00");
    EXPECT_TRUE(sp->seen.empty());

    // Moved while the operator has it: applied at once. (The power and
    // negative bars are shown on "-CP-" models.)
    ApplyRatings(true);
    front->wattsb->show();
    front->NegGB->show();
    front->tabInfo->setCurrentWidget(front->Tabmanual);
    sp->Clear();
    struct Case {
        QScrollBar* bar;
        int pos;
        int code;
    };
    for (const Case c : {Case{front->voltsb, 251, CW_SETPOINTS}, Case{front->ampssb, 33, CW_SETPOINTS},
                         Case{front->wattsb, 400, CW_SETPOINTS}, Case{front->negampssb, -40, CW_NEGSETPOINTS},
                         Case{front->negwattsb, -40, CW_NEGSETPOINTS}}) {
        SCOPED_TRACE(c.bar->objectName().toStdString());
        // The send depends on the bar holding the focus, so the assert makes sure it really does
        // before the move.
        c.bar->setFocus();
        ASSERT_EQ(front->focusWidget(), c.bar);
        sp->Clear();
        c.bar->setValue(c.pos);
        ASSERT_EQ(sp->seen.size(), 1u);
        EXPECT_EQ(sp->seen[0].code, c.code);
        // The same position again is no change.
        c.bar->setValue(c.pos);
        EXPECT_EQ(sp->seen.size(), 1u);
    }
}

TEST_F(SetpointEntry, FocusSetsTheEditsBackgroundTag)
{
    struct Case {
        QLineEdit* edit;
        // This is a pointer to the member tag that belongs to each edit, read through front->*tag.
        uint32_t TPsuFrontpF::*tag;
    };
    for (const Case c : {Case{front->volted, &TPsuFrontpF::voltedTag}, Case{front->amped, &TPsuFrontpF::ampedTag},
                         Case{front->watted, &TPsuFrontpF::wattedTag}}) {
        SCOPED_TRACE(c.edit->objectName().toStdString());
        QFocusEvent in(QEvent::FocusIn);
        QApplication::sendEvent(c.edit, &in);
        EXPECT_EQ(front->*c.tag, 0x20000000u);
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(c.edit, &out);
        EXPECT_EQ(front->*c.tag, 0u);
    }
}

TEST_F(SetpointEntry, AltShortcutsFocusTheEditsAndWinOverMnemonics)
{
    front->watted->show();
    front->tabInfo->setCurrentWidget(front->Tabcurve);
    // The negative edits get their texts when a "-CP-" unit is ready.
    front->negamped->setText(QStringLiteral("-1.00"));
    front->negwatted->setText(QStringLiteral("-600"));
    struct Case {
        int key;
        QWidget* focus;
        bool manualTab;
    };
    for (const Case c : {Case{Qt::Key_V, front->volted, false}, Case{Qt::Key_A, front->amped, false},
                         Case{Qt::Key_W, front->watted, false}, Case{Qt::Key_N, front->negamped, true},
                         Case{Qt::Key_E, front->negwatted, true}, Case{Qt::Key_M, nullptr, true}}) {
        SCOPED_TRACE(c.key);
        front->tabInfo->setCurrentWidget(front->Tabcurve);
        // Each key starts from the client with the curve tab shown, so its focus change and tab
        // switch are its own.
        front->client->setFocus();
        // The key is claimed before the shortcut map could find the menu's
        // or the tab's mnemonic for it.
        QKeyEvent over(QEvent::ShortcutOverride, c.key, Qt::AltModifier);
        // ignore() clears the accepted flag first, so any accepted state afterwards comes only
        // from the window's own handling.
        over.ignore();
        QApplication::sendEvent(front->client, &over);
        EXPECT_TRUE(over.isAccepted());
        SendKey(front->client, c.key, QString(), Qt::AltModifier);
        if (c.focus) {
            EXPECT_EQ(front->focusWidget(), c.focus);
            // Its text selected, so that typing replaces it.
            auto* edit = qobject_cast<QLineEdit*>(c.focus);
            ASSERT_NE(edit, nullptr);
            ASSERT_FALSE(edit->text().isEmpty());
            EXPECT_EQ(edit->selectedText(), edit->text());
            // Also when the edit had the focus already, the cursor in its text.
            edit->setCursorPosition(1);
            SendKey(front->client, c.key, QString(), Qt::AltModifier);
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
        EXPECT_EQ(front->tabInfo->currentWidget() == front->Tabmanual, c.manualTab);
    }
    // Other Alt keys are left to the menus.
    QKeyEvent over(QEvent::ShortcutOverride, Qt::Key_S, Qt::AltModifier);
    over.ignore();
    QApplication::sendEvent(front->client, &over);
    EXPECT_FALSE(over.isAccepted());
    EXPECT_TRUE(sp->seen.empty());
}
