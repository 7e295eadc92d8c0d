// Set-points, the output and the interface-card words from the main window's
// controls to the simulated power supply: the lines it receives.
#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "frontpanel/checkgroup.h"
#include "app/notice_sink.h"
#include "app/utilsu.h"
#include "frontpanel/display_refresh.h"
#include "test_setpoints_util.h"

using namespace sptest;
using fptest::WaitUntil;

namespace {

// One row of the tables below: the shortcut, the edit it selects, what is
// typed there and then the line the unit receives and the edit's text.
struct TypedEntry {
    int letter;
    QLineEdit* TPsuFrontpF::*edit;
    const char* typed;
    const char* line;
    const char* shown;
};

class SetpointsAtTheUnit : public fptest::ConnectedTest {
protected:
    void StartWith(const std::string& preset, const std::function<void(psusim::Config&)>& adjust = {})
    {
        ASSERT_NO_FATAL_FAILURE(StartSimulator(preset, adjust));
        Connect();
    }
    static bool IsSetpointLine(const std::string& l) { return l.rfind("SYST:COM:WAT SET,5000;sour:volt ", 0) == 0; }
    std::vector<std::string> SetpointLines() const
    {
        std::vector<std::string> out;
        for (const std::string& l : sim->Lines())
            if (IsSetpointLine(l))
                out.push_back(l);
        return out;
    }
    // The main window as the operator has it: active, keys going to the
    // widget that has the focus.
    void ActivateFrontPanel()
    {
        PsuFrontpF->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(PsuFrontpF));
    }
    static QWidget* KeyTarget()
    {
        QWidget* focus = PsuFrontpF->focusWidget();
        return focus ? focus : PsuFrontpF;
    }
    // Alt and the shortcut's letter, the characters one key at a time, Enter.
    static void TypeAfterShortcut(int letter, const char* typed)
    {
        QTest::keyClick(KeyTarget(), static_cast<Qt::Key>(letter), Qt::AltModifier);
        QTest::keyClicks(KeyTarget(), QString::fromLatin1(typed));
        QTest::keyClick(KeyTarget(), Qt::Key_Return);
    }
    // Each entry typed after its shortcut: the edit has the focus, the unit
    // gets exactly the one expected line, and the edit shows what it got.
    void ExpectTypedEntries(const std::vector<TypedEntry>& entries)
    {
        const std::string pre = "SYST:COM:WAT SET,5000;";
        for (const TypedEntry& c : entries) {
            QLineEdit* edit = PsuFrontpF->*c.edit;
            SCOPED_TRACE(edit->objectName().toStdString() + " " + c.typed);
            sim->ClearLines();
            TypeAfterShortcut(c.letter, c.typed);
            EXPECT_EQ(PsuFrontpF->focusWidget(), edit);
            const std::string line = pre + c.line;
            ASSERT_TRUE(SimSaw(line));
            std::vector<std::string> got;
            for (const std::string& l : sim->Lines())
                if (l.rfind(pre, 0) == 0)
                    got.push_back(l);
            EXPECT_EQ(got, std::vector<std::string>{line});
            EXPECT_EQ(edit->text().toStdString(), c.shown);
        }
    }
    int LoggedLines(const QString& prefix) const
    {
        int n = 0;
        for (const QString& l : psucomf->LogText().split(QLatin1Char('\n')))
            n += l.contains(QStringLiteral("SEND> ") + prefix);
        return n;
    }
};

} // namespace

// Alt and the edit's letter select its text, so the digits typed replace the
// old value; the value typed is what the unit gets, whatever the bar's
// position, limited only by the rating; the edit shows what it got.
TEST_F(SetpointsAtTheUnit, WhatTheOperatorTypesAfterTheShortcutIsWhatTheUnitGets)
{
    StartWith("plain");
    ASSERT_NO_FATAL_FAILURE(ActivateFrontPanel());
    const std::vector<TypedEntry> cases = {
        {Qt::Key_V, &TPsuFrontpF::volted, "5", "sour:volt 5.000;sour:curr 0.100;output 0", "5.00"},
        {Qt::Key_A, &TPsuFrontpF::amped, "0.15", "sour:volt 5.000;sour:curr 0.150;output 0", "0.15"},
        {Qt::Key_V, &TPsuFrontpF::volted, "12.34", "sour:volt 12.340;sour:curr 0.150;output 0", "12.34"},
        {Qt::Key_A, &TPsuFrontpF::amped, "0.02", "sour:volt 12.340;sour:curr 0.020;output 0", "0.02"},
        {Qt::Key_V, &TPsuFrontpF::volted, "66.5", "sour:volt 60.000;sour:curr 0.020;output 0", "60.00"},
        // Again, with the edit already focused and its bar at the end.
        {Qt::Key_V, &TPsuFrontpF::volted, "66.5", "sour:volt 60.000;sour:curr 0.020;output 0", "60.00"},
        {Qt::Key_V, &TPsuFrontpF::volted, "12.34", "sour:volt 12.340;sour:curr 0.020;output 0", "12.34"},
        {Qt::Key_V, &TPsuFrontpF::volted, "--", "sour:volt 0.000;sour:curr 0.020;output 0", "0.00"},
    };
    ExpectTypedEntries(cases);
}

// The same on a "-CP-" model for the power and the negative set-points:
// -9000 W becomes the -5000 W rating and shows so, also where the bar
// already stands at that position; a negative current typed in the current
// edit is the negative set-point and leaves the current as it was.
TEST_F(SetpointsAtTheUnit, NegativeAndPowerSetPointsTypedAfterTheirShortcuts)
{
    StartWith("cp");
    // The device-ready handling sends the negative set-points a little later.
    ASSERT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:curr:neg -1.000;sour:pow:neg -5000;output 0"));
    ASSERT_NO_FATAL_FAILURE(ActivateFrontPanel());
    const std::vector<TypedEntry> cases = {
        {Qt::Key_N, &TPsuFrontpF::negamped, "7", "sour:curr:neg -7.000;sour:pow:neg -5000;output 0", "-7.00"},
        {Qt::Key_E, &TPsuFrontpF::negwatted, "-9000", "sour:curr:neg -7.000;sour:pow:neg -5000;output 0", "-5000"},
        {Qt::Key_E, &TPsuFrontpF::negwatted, "-1234.5", "sour:curr:neg -7.000;sour:pow:neg -1234;output 0", "-1234"},
        {Qt::Key_N, &TPsuFrontpF::negamped, "-0.15", "sour:curr:neg -0.150;sour:pow:neg -1234;output 0", "-0.15"},
        {Qt::Key_W, &TPsuFrontpF::watted, "9000", "sour:volt 1.000;sour:curr 0.100;sour:pow 5000;output 0", "5000"},
        {Qt::Key_A, &TPsuFrontpF::amped, "0.15", "sour:volt 1.000;sour:curr 0.150;sour:pow 5000;output 0", "0.15"},
        {Qt::Key_A, &TPsuFrontpF::amped, "-3.45", "sour:curr:neg -3.450;sour:pow:neg -1234;output 0", "0.15"},
    };
    ExpectTypedEntries(cases);
    EXPECT_EQ(PsuFrontpF->negamped->text(), "-3.45");

    // Two minus signs in a negative edit: the error is shown and nothing is
    // queued for the unit.
    std::vector<std::string> warnings;
    InstallNoticeReceiver(&warnings, [&](const TNotice& n) {
        if (n.kind == TNoticeKind::Warning)
            warnings.push_back(n.text);
    });
    const int queued = LoggedLines(QStringLiteral("SYST:COM:WAT SET,5000;sour:curr:neg"));
    TypeAfterShortcut(Qt::Key_N, "--");
    UninstallNoticeReceiver(&warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("\"--\""), std::string::npos);
    EXPECT_EQ(LoggedLines(QStringLiteral("SYST:COM:WAT SET,5000;sour:curr:neg")), queued);
    EXPECT_DOUBLE_EQ(NegCurrSet.load(), -3.45);
}

TEST_F(SetpointsAtTheUnit, TypedVoltageAndEnterSendExactlyTheSetPointLine)
{
    StartWith("plain");
    Enter(PsuFrontpF->amped, "1.2");
    PsuFrontpF->output->click();
    ASSERT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 1.000;sour:curr 1.200;output 1"));
    sim->ClearLines();

    Enter(PsuFrontpF->volted, "12.5");
    const std::string line = "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1";
    ASSERT_TRUE(SimSaw(line));
    // The device error queue is read after it, and polling goes on.
    ASSERT_TRUE(SimSaw([&](const std::string& l) { return l.find("syst:err?") != std::string::npos; }));
    const size_t seen = sim->Lines().size();
    ASSERT_TRUE(WaitUntil([&] { return sim->Lines().size() >= seen + 3; }));
    EXPECT_EQ(SetpointLines(), std::vector<std::string>{line});
    EXPECT_TRUE(psucomf->LogText().contains(QString::fromStdString("SEND> " + line)));
    EXPECT_NEAR(sim->State().voltSet, 12.5, 1e-9);
}

TEST_F(SetpointsAtTheUnit, AboveTheRatingTheUnitGetsTheRating)
{
    StartWith("plain");
    Enter(PsuFrontpF->volted, "66.5");
    EXPECT_TRUE(SimSaw([](const std::string& l) { return l.rfind("SYST:COM:WAT SET,5000;sour:volt 60.000;", 0) == 0; }));
}

TEST_F(SetpointsAtTheUnit, CpModelsGetThePowerInTheLine)
{
    StartWith("cp");
    Enter(PsuFrontpF->watted, "600");
    Enter(PsuFrontpF->amped, "1.2");
    sim->ClearLines();
    Enter(PsuFrontpF->volted, "12.5");
    EXPECT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;sour:pow 600;output 0"));
}

TEST_F(SetpointsAtTheUnit, SlowChangeRampsUpAtTheUnit)
{
    StartWith("plain");
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODEON, 0);
    Enter(PsuFrontpF->volted, "10");
    ASSERT_TRUE(SimSaw([](const std::string& l) { return l.find("sour:volt 10.000;") != std::string::npos; }));
    PsuFrontpF->animateMN->setChecked(true);
    sim->ClearLines();

    Enter(PsuFrontpF->volted, "15");
    ASSERT_TRUE(WaitUntil([] { return !RampActive; }, 10000));
    ASSERT_TRUE(SimSaw([](const std::string& l) { return l.find("sour:volt 15.000;") != std::string::npos; }));
    // Each line the unit got is one step on: 10.1 V, 10.2 V, ... in order. A
    // step the client thread had not yet taken when the next one came is
    // replaced by it, so a few may be missing, never repeated or reordered.
    const std::vector<std::string> lines = SetpointLines();
    ASSERT_GE(lines.size(), 2u);
    ASSERT_LE(lines.size(), 50u);
    double last = 10.0;
    for (const std::string& l : lines) {
        const double v = std::stod(l.substr(std::string("SYST:COM:WAT SET,5000;sour:volt ").size()));
        EXPECT_GT(v, last + 0.05) << l;
        last = v;
    }
    EXPECT_DOUBLE_EQ(last, 15.0);
    EXPECT_NEAR(sim->State().voltSet, 15.0, 1e-9);
}

TEST_F(SetpointsAtTheUnit, OutputSwitchWithMeasuringPausedAsksForOnePoll)
{
    StartWith("plain");
    psucomf->measautomn->trigger();   // automatic measuring off
    ASSERT_TRUE(PollingPaused.load());
    plat::Delay(300);                 // the poll stops
    sim->ClearLines();

    PsuFrontpF->output->click();
    ASSERT_TRUE(SimSaw("SYST:COM:WAT SET,5000;sour:volt 1.000;sour:curr 0.100;output 1"));
    // The set-point line asks for one poll, the output switch for another.
    ASSERT_TRUE(SimSaw([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; }));
    plat::Delay(400);
    const size_t polls = CountLines([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; });
    EXPECT_GE(polls, 1u);
    EXPECT_LE(polls, 2u);
    EXPECT_TRUE(sim->State().outputOn);
}

TEST_F(SetpointsAtTheUnit, RelaysDigitalOutputsAndSinkReachTheCards)
{
    StartWith("plain", [](psusim::Config& cfg) {
        cfg.cards = {"NONE", "DIGIO", "ISOCONTACTS", "NONE"};
        cfg.sinkPresent = true;
    });
    PsuFrontpF->relaygb->setEnabled(true);
    PsuFrontpF->outsgb->setEnabled(true);
    PsuFrontpF->powersinkgb->setEnabled(true);

    PsuFrontpF->relaygb->Item(0)->click();
    ASSERT_TRUE(SimSaw("SYST:INT:ICO:REL 3,1,1;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,0;SYST:INT:ICO:REL 3,4,0;"));
    PsuFrontpF->relaygb->Item(2)->click();
    ASSERT_TRUE(SimSaw("SYST:INT:ICO:REL 3,1,1;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,1;SYST:INT:ICO:REL 3,4,0;"));

    PsuFrontpF->outsgb->Item(0)->click();
    ASSERT_TRUE(SimSaw("SYST:INT:DIO:OUT 2,1"));
    PsuFrontpF->outsgb->Item(3)->click();
    ASSERT_TRUE(SimSaw("SYST:INT:DIO:OUT 2,9"));

    PsuFrontpF->powersinkgb->Item(0)->click();
    PsuFrontpF->powersinkgb->Item(2)->click();
    ASSERT_TRUE(SimSaw("syst:pow enable,1;syst:pow rsd,0;syst:pow interlock,1;syst:pow output,0;"));

    ASSERT_TRUE(WaitUntil([&] { return sim->State().relays == 5u && sim->State().digitalOutputs == 9u; }));
}

TEST_F(SetpointsAtTheUnit, ClearStatisticStartsAgainFromTheNextRefresh)
{
    StartWith("plain");
    PsuFrontpF->output->click();
    ASSERT_TRUE(WaitUntil([] { return StatPoints > 2; }));
    // Extremes that no refresh of this unit could produce.
    StatVoltMax = 99.0;
    StatCurrMin = -5.0;
    PsuFrontpF->clearstatmn->trigger();
    EXPECT_EQ(StatPoints, 0);
    ASSERT_TRUE(WaitUntil([] { return StatPoints >= 1; }));
    EXPECT_EQ(StatVoltMin, StatVoltMax);
    EXPECT_EQ(StatCurrMin, StatCurrMax);
    EXPECT_NEAR(StatVoltMax, 1.0, 0.05);
}
