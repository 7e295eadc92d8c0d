// The display refresh on the real main window: statistics, the status-register
// indicators, the output indicator, the bars and what an unreadable poll does.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>

#include <mutex>

#include "frontpanel/checkgroup.h"
#include "frontpanel/display_refresh.h"
#include "recording/datalog.h"
#include "platform/ticks.h"
#include "recording/meas_samples.h"
#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

// One poll as the refresh reads it: the two measured values and status words A and B; regB stays 0
// unless a test needs the sequencer bits.
struct Reading {
    double volt = 0;
    double curr = 0;
    uint32_t regA = 0;
    uint32_t regB = 0;
};

// Writes every shared value under ClientLock, so a refresh never sees parts of two polls. The
// filtered current equals the raw one, so results do not depend on CurrentFilterOn. WatchdogMs
// 5000 is the figure that appears in the status line.
void Publish(const Reading& r)
{
    std::lock_guard<std::mutex> lock(ClientLock);
    MeasVolt = r.volt;
    MeasCurr = r.curr;
    MeasCurrFilt = r.curr;
    StatusRegA = static_cast<int>(r.regA);
    StatusRegB = static_cast<int>(r.regB);
    WatchdogMs = 5000;
}

// The text colour of a label; the tests compare it with BgrColor values to read the state of a
// display.
QColor FontColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

QColor WindowColour(const QWidget* w)
{
    return w->palette().color(QPalette::Window);
}

// Base is the palette role of an edit's background, which status word A colours yellow.
QColor BaseColour(const QWidget* w)
{
    return w->palette().color(QPalette::Base);
}

// Column first, then row, the reverse of QTableWidget::item; a cell never filled gives an empty
// string, which is how the tests see a blank statistic.
QString Cell(const QTableWidget* t, int col, int row)
{
    const QTableWidgetItem* item = t->item(row, col);
    return item ? item->text() : QString();
}

// Lower-cases first, so NaN, INF and -inf count in any spelling.
bool LooksLikeGarbage(const QString& s)
{
    const QString l = s.toLower();
    return l.contains(QStringLiteral("nan")) || l.contains(QStringLiteral("inf"));
}

// The refresh keeps its own program-wide state between windows; every test
// starts from the program's start values.
class RefreshWindow : public FrontPanelTest {
protected:
    // The globals are reset before the base SetUp so it already sees start values. The ratings 60
    // V, 10 A and 600 W set afterwards are the full scales behind the bar widths below.
    // MeasInterval -1 keeps samples out of the measurement buffer.
    void SetUp() override
    {
        LastRes = 0;
        DisplayCurr = 0;
        LastStatusA = 0;
        OutShownOn = false;
        SeqRunLatch = false;
        ClearStatPending = false;
        DevError = 0;
        FrontPanelTest::SetUp();
        VoltLimit = 60.0;
        CurrLimit = 10.0;
        PowerLimit = 600.0;
        MeasInterval = -1;
        // Each test starts with empty statistics, so StatPoints begins at 0.
        front->ResetStatistics();
    }
    void TearDown() override
    {
        // DevError and the application title are program-wide and would carry into the next test.
        DevError = 0;
        SetApplicationTitle(kDefaultApplicationTitle);
        FrontPanelTest::TearDown();
    }
    // Publishes, then refreshes; full false is the light refresh, and commMs is the time shown in
    // the status line.
    void Refresh(const Reading& r, bool full = true, int commMs = 86)
    {
        Publish(r);
        front->RefreshDisplays(full, commMs);
    }
};

} // namespace

TEST_F(RefreshWindow, StatisticsAccumulateAndClear)
{
    // The tests use 0x2000 in status word A as output on: with it OutShownOn turns true, without
    // it false.
    constexpr uint32_t kOn = 0x2000;
    Refresh({10.0, 1.0, kOn});   // R 10
    Refresh({12.0, 2.0, kOn});   // R 6
    Refresh({8.0, 0.05, kOn});   // no valid R: the last one (6) counts again

    // Worked: R is 10/1 = 10, then 12/2 = 6, then 6 again, so StatResSum is 22. Power is 10, 24
    // and 8 × 0.05 = 0.4, sum 34.4. Voltage sums 10 + 12 + 8 = 30.
    EXPECT_EQ(StatPoints, 3);
    EXPECT_DOUBLE_EQ(StatVoltMax, 12.0);
    EXPECT_DOUBLE_EQ(StatVoltMin, 8.0);
    EXPECT_DOUBLE_EQ(StatVoltSum, 30.0);
    EXPECT_DOUBLE_EQ(StatCurrMax, 2.0);
    EXPECT_DOUBLE_EQ(StatCurrMin, 0.05);
    EXPECT_DOUBLE_EQ(StatCurrSum, 3.05);
    EXPECT_DOUBLE_EQ(StatPowMax, 24.0);
    EXPECT_DOUBLE_EQ(StatPowMin, 0.4);
    EXPECT_DOUBLE_EQ(StatPowSum, 34.4);
    EXPECT_DOUBLE_EQ(StatResMax, 10.0);
    EXPECT_DOUBLE_EQ(StatResMin, 6.0);
    EXPECT_DOUBLE_EQ(StatResSum, 22.0);
    EXPECT_DOUBLE_EQ(LastRes, 6.0);
    EXPECT_EQ(front->spointsl->text(), "3");
    // The last refresh had no valid resistance: the display greys.
    EXPECT_EQ(FontColour(front->statr), BgrColor(0x808080));
    EXPECT_EQ(front->statr->text(), QString::fromUtf8("6.0000\u03A9"));

    // The clear puts the maxima at -1e14 and the minima at 1e14, so the first sample replaces
    // both, and it asks once for CW_CLEARENERGY.
    front->clearstatmnClick();
    EXPECT_EQ(StatPoints, 0);
    EXPECT_EQ(StatVoltSum, 0.0);
    EXPECT_EQ(StatResMax, -1e14);
    EXPECT_EQ(StatPowMin, 1e14);
    EXPECT_EQ(probe->Count(CW_CLEARENERGY), 1);

    // One counted refresh after the clear: minimum = maximum = the value.
    Refresh({11.0, 1.5, kOn});
    EXPECT_EQ(StatVoltMin, 11.0);
    EXPECT_EQ(StatVoltMax, 11.0);
    EXPECT_EQ(StatCurrMin, 1.5);
    EXPECT_EQ(StatCurrMax, 1.5);
    // With a valid resistance again, the display is back in the normal colour.
    EXPECT_EQ(FontColour(front->statr), BgrColor(0xFF0080));
}

TEST_F(RefreshWindow, StatisticsGridIsFilledOnlyWhileItsTabIsShown)
{
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        EnergySourceWh = 1.5;
        EnergySinkWh = -0.5;
        ChargeSourceAh = 0.25;
        ChargeSinkAh = -0.125;
    }
    front->tabInfo->setCurrentWidget(front->Tabstatistic);
    Refresh({10.0, 1.0, 0x2000});
    Refresh({12.0, 1.0, 0x2000});
    // Rows 1 to 4 are voltage, current, resistance and power. Columns 1 to 4 are minimum, mean,
    // maximum and the spread max − min; e.g. 12 − 10 = 2 for the voltage. Row 5 holds sink,
    // nothing, source and net energy: -0.5 + 1.5 = 1.0.
    QTableWidget* g = front->StatSG;
    EXPECT_EQ(Cell(g, 1, 1), "10.0000 ");
    EXPECT_EQ(Cell(g, 2, 1), "11.000 ");
    EXPECT_EQ(Cell(g, 3, 1), "12.000 ");
    EXPECT_EQ(Cell(g, 4, 1), "2.0000 ");
    EXPECT_EQ(Cell(g, 2, 2), "1.0000 ");
    EXPECT_EQ(Cell(g, 4, 2), "0.0000 ");
    EXPECT_EQ(Cell(g, 1, 3), "10.0000 ");   // resistance 10 / 1
    EXPECT_EQ(Cell(g, 3, 3), "12.000 ");
    EXPECT_EQ(Cell(g, 2, 4), "11.000 ");   // mean power
    EXPECT_EQ(Cell(g, 0, 5), "Energy Wh");
    EXPECT_EQ(Cell(g, 1, 5), "-0.5000 ");
    EXPECT_EQ(Cell(g, 2, 5), "");
    EXPECT_EQ(Cell(g, 3, 5), "1.5000 ");
    EXPECT_EQ(Cell(g, 4, 5), "1.0000 ");   // the net energy
    EXPECT_EQ(front->sruntime->text(), "0s");

    // Ticking whahmn switches row 5 to ampere-hours: sink -0.125, source 0.25, net 0.125.
    front->whahmn->setChecked(true);
    Refresh({12.0, 1.0, 0x2000});
    EXPECT_EQ(Cell(g, 0, 5), "Energy Ah");
    EXPECT_EQ(Cell(g, 1, 5), "-0.1250 ");
    EXPECT_EQ(Cell(g, 4, 5), "0.1250 ");

    // Another page in front: the grid keeps what it shows.
    front->tabInfo->setCurrentWidget(front->infisheet);
    Refresh({50.0, 1.0, 0x2000});
    EXPECT_EQ(Cell(g, 3, 1), "12.000 ");
    // The 50 V still reaches StatVoltMax; only the grid is not redrawn.
    EXPECT_EQ(StatVoltMax, 50.0);
}

// After a reset a cell shows a number only once a sample has reached it:
// not the start values of the extremes, nor the mean from before the reset.
TEST_F(RefreshWindow, ClearedStatisticsShowNoNumberUntilASample)
{
    constexpr uint32_t kOn = 0x2000;
    QTableWidget* g = front->StatSG;
    // The four value cells of one row, from minimum to spread.
    const auto rowTexts = [g](int row) {
        std::vector<QString> texts;
        for (int col = 1; col <= 4; ++col)
            texts.push_back(Cell(g, col, row));
        return texts;
    };
    const std::vector<QString> blank(4, QString());
    front->tabInfo->setCurrentWidget(front->Tabstatistic);
    Refresh({10.0, 1.0, kOn});
    Refresh({12.0, 1.0, kOn});
    ASSERT_EQ(Cell(g, 2, 1), "11.000 ");

    // Cleared from the menu: every value cell at once, whichever tab is shown.
    front->tabInfo->setCurrentWidget(front->infisheet);
    front->clearstatmn->trigger();
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(rowTexts(row), blank) << "row " << row;

    // Refreshes that count nothing (paused) leave them so.
    front->tabInfo->setCurrentWidget(front->Tabstatistic);
    // spointslTag 1 is the pause: refreshes then add nothing to the statistics.
    front->spointslTag = 1;
    Refresh({20.0, 2.0, kOn});
    for (int row = 1; row <= 4; ++row)
        EXPECT_EQ(rowTexts(row), blank) << "row " << row;

    // Output off: voltage, current and power have a sample, the resistance none.
    front->spointslTag = 0;
    // At 0 A there is no resistance. Row 3 stays blank while voltage, current and power get their
    // first sample.
    Refresh({5.0, 0.0, 0x0000});
    EXPECT_EQ(rowTexts(1), (std::vector<QString>{"5.0000 ", "5.0000 ", "5.0000 ", "0.0000 "}));
    EXPECT_EQ(Cell(g, 1, 2), "0.0000 ");
    EXPECT_EQ(Cell(g, 3, 4), "0.0000 ");
    EXPECT_EQ(rowTexts(3), blank);

    // The first resistance fills its row.
    Refresh({10.0, 2.0, kOn});
    // Worked: 10 V / 2 A = 5 Ω fills minimum, mean and maximum. The earlier refresh without a
    // resistance does not pull the mean away from 5.
    EXPECT_EQ(rowTexts(3), (std::vector<QString>{"5.0000 ", "5.0000 ", "5.0000 ", "0.0000 "}));
    // The energy row is no statistic: it keeps its counters.
    EXPECT_EQ(Cell(g, 0, 5), "Energy Wh");
    EXPECT_EQ(Cell(g, 2, 5), "");
}

TEST_F(RefreshWindow, PausedStatisticsStillFeedTheDataLog)
{
    Refresh({10.0, 1.0, 0x2000});
    const int64_t logBefore = LogPoints;
    // Paused: the statistics keep the first refresh only, while the data log still takes 20 V and
    // 3 A.
    front->spointslTag = 1;
    Refresh({20.0, 3.0, 0x2000});
    EXPECT_EQ(StatPoints, 1);
    EXPECT_EQ(StatVoltMax, 10.0);
    EXPECT_EQ(StatResSum, 10.0);
    EXPECT_EQ(LastRes, 10.0);
    EXPECT_EQ(front->spointsl->text(), "1 Points. Paused!");
    EXPECT_EQ(LogPoints, logBefore + 1);
    EXPECT_EQ(LogVoltMax, 20.0);
    EXPECT_EQ(LogCurrMax, 3.0);

    // Unpaused, counting goes on from the count reached before the pause.
    front->spointslTag = 0;
    Refresh({20.0, 3.0, 0x2000});
    EXPECT_EQ(StatPoints, 2);
    EXPECT_EQ(front->spointsl->text(), "2");
}

TEST_F(RefreshWindow, OutputOffShowsTheMeanUnlessTheUnitSinks)
{
    // Output off, sinking exactly 0.5 A: the resistance stays.
    Refresh({10.0, -0.5, 0x0000});
    EXPECT_DOUBLE_EQ(LastRes, 20.0);
    EXPECT_EQ(front->statr->text(), QString::fromUtf8("20.000\u03A9"));
    EXPECT_EQ(FontColour(front->statr), BgrColor(0xFF0080));

    // At -0.49 A the momentary resistance is dropped and the mean is shown,
    // which then holds still.
    Refresh({5.0, -0.49, 0x0000});
    // 5 / 0.49 would be about 10.2 Ω. It is dropped, and the last 20 counts again, so StatResSum
    // is 20 + 20 = 40. The grey mean of 20 is shown, and the tooltip lists the old R and 0 for the
    // dropped one.
    EXPECT_DOUBLE_EQ(LastRes, 20.0);
    EXPECT_DOUBLE_EQ(StatResSum, 40.0);
    EXPECT_EQ(FontColour(front->statr), BgrColor(0x808080));
    EXPECT_EQ(front->statr->toolTip(),
              QString::fromUtf8("Old R and R ... 20.000000 \u03A9   R 0.000000 \u03A9"));
}

TEST_F(RefreshWindow, ResistanceMeanLiesBetweenItsExtremes)
{
    constexpr uint32_t kOn = 0x2000;
    QTableWidget* g = front->StatSG;
    front->tabInfo->setCurrentWidget(front->Tabstatistic);
    // A resistance shown before the clear is no sample of the new statistics.
    Refresh({5.0, 1.0, kOn});
    // After the reset the first two refreshes have too little current, and the 5 Ω from before
    // must not stand in for them.
    front->ResetStatistics();
    // The output has just come on: too little current for a resistance yet.
    Refresh({10.0, 0.05, kOn});
    Refresh({10.0, 0.05, kOn});
    Refresh({10.0, 1.0, kOn});
    Refresh({10.0, 1.0, kOn});
    // Four points but only two resistances: minimum, mean and maximum are all 10.
    EXPECT_EQ(StatPoints, 4);
    EXPECT_EQ(Cell(g, 1, 3), "10.0000 ");
    EXPECT_EQ(Cell(g, 2, 3), "10.0000 ");
    EXPECT_EQ(Cell(g, 3, 3), "10.0000 ");

    // With the output off the display shows that mean.
    Refresh({0.0, 0.0, 0x0000});
    // Output off at 0 A: LastRes keeps the mean 10 of the two valid samples.
    EXPECT_DOUBLE_EQ(LastRes, 10.0);
    EXPECT_EQ(front->statr->text(), QString::fromUtf8("10.0000\u03A9"));
}

TEST_F(RefreshWindow, UnreadablePollChangesNothing)
{
    Refresh({12.0, 1.5, 0x2000});
    const QString volts = front->statv->text();
    const QString amps = front->stata->text();
    const QString status = front->psustatusl->text();
    const int64_t points = StatPoints;
    const int64_t logPoints = LogPoints;
    const int voltBar = front->voltbarp->width();

    const double inf = std::numeric_limits<double>::infinity();
    // Error markers in either value, NaN, a negative infinity and 1e200 far beyond the ratings.
    // Each goes through the full and the light refresh with 99 ms, which must not reach the status
    // line either.
    const Reading bad[] = {
        {MeasErrorValue, 1.5, 0x4040},
        {12.0, MeasErrorValue, 0x4040},
        {std::numeric_limits<double>::quiet_NaN(), 1.5, 0x4040},
        {12.0, -inf, 0x4040},
        {1e200, 1e200, 0x4040},
    };
    for (const Reading& r : bad) {
        SCOPED_TRACE(testing::Message() << r.volt << " " << r.curr);
        Refresh(r, true, 99);
        Refresh(r, false, 99);
        EXPECT_EQ(front->statv->text(), volts);
        EXPECT_EQ(front->stata->text(), amps);
        EXPECT_EQ(front->psustatusl->text(), status);
        EXPECT_EQ(front->statuslabel->text(), "");
        EXPECT_EQ(front->voltbarp->width(), voltBar);
        EXPECT_EQ(StatPoints, points);
        EXPECT_EQ(LogPoints, logPoints);
        // A refresh that gives up must still release RefreshBusy; otherwise later refreshes are
        // dropped, as BusyRefreshIsDropped shows.
        EXPECT_FALSE(RefreshBusy);
    }
}

TEST_F(RefreshWindow, NoRatingsAndEmptyStatisticsGiveNoGarbage)
{
    // Nothing connected yet: the ratings are 0.
    VoltLimit = 0.0;
    CurrLimit = 0.0;
    PowerLimit = 0.0;
    front->tabInfo->setCurrentWidget(front->Tabstatistic);
    // Paused right after a reset: no points, so no mean may be computed.
    front->spointslTag = 1;
    // Paused right after the reset, StatPoints is 0, so a mean taken during these refreshes would
    // be 0/0.
    Refresh({5.0, -2.0, 0x0000});
    Refresh({5.0, 2.0, 0x2000});
    front->spointslTag = 0;
    Refresh({0.0, 0.0, 0x0000});

    for (const QLabel* l : {front->statv, front->stata, front->statp, front->statr, front->spointsl,
                            front->sruntime, front->psustatusl}) {
        EXPECT_FALSE(LooksLikeGarbage(l->text())) << l->objectName().toStdString() << ": " << l->text().toStdString();
    }
    EXPECT_FALSE(LooksLikeGarbage(front->statr->toolTip()));
    // Rows 1 to 5 and columns 1 to 4: every value cell, the energy row included.
    for (int row = 1; row < 6; ++row) {
        for (int col = 1; col < 5; ++col)
            EXPECT_FALSE(LooksLikeGarbage(Cell(front->StatSG, col, row))) << col << "," << row;
    }
    for (const QFrame* bar : {front->voltbarp, front->ampbarp, front->wattbarp}) {
        EXPECT_GE(bar->width(), 0);
        EXPECT_LE(bar->width(), 1000001);
    }
}

TEST_F(RefreshWindow, StatusRegisterAIndicators)
{
    // Each case names one pattern in status word A, always sent with 0x2000 added, and what it
    // must show. That is the status text, which edits turn yellow, which displays turn red, and
    // any text that replaces the resistance.
    struct Case {
        uint32_t regA;
        const char* label;
        bool voltEdit, ampEdit, wattEdit;   // yellow backgrounds
        bool voltRed, ampRed, powRed;       // red display fonts
        const char* resText;                // empty: the resistance
    };
    // 0x1F00 also holds the bits of the four single cases before it, and " RSD" is expected, so
    // that text takes precedence; its label " 5" matches the 0x0200 case.
    const Case cases[] = {
        {0x0001, "", true, false, false, false, false, false, ""},
        {0x0002, "", false, true, false, false, false, false, ""},
        {0x0004, "", false, false, true, false, false, false, ""},
        {0x0038, "", false, false, false, true, true, true, ""},
        {0x0010, "", false, false, false, false, true, false, ""},
        {0x0040, " DCF", false, false, false, false, false, false, ""},
        {0x0100, "", false, false, false, false, false, false, "OverTemp"},
        {0x0200, " 5", false, false, false, false, false, false, "PS Over"},
        {0x0400, "", false, false, false, false, false, false, "AC Fail"},
        {0x0800, "", false, false, false, false, false, false, "Int.Lock"},
        {0x1F00, " 5", false, false, false, false, false, false, " RSD"},
        {0xC080, " 1 Lock 32", false, false, false, false, false, false, ""},
    };
    const QColor yellow = BgrColor(0x00FFFF);
    const QColor red = BgrColor(0x0000FF);
    const QColor normal = BgrColor(0xFF0080);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.regA);
        Refresh({12.0, 1.0, c.regA | 0x2000});
        EXPECT_EQ(front->statuslabel->text(), c.label);
        EXPECT_EQ(BaseColour(front->volted) == yellow, c.voltEdit);
        EXPECT_EQ(BaseColour(front->amped) == yellow, c.ampEdit);
        EXPECT_EQ(BaseColour(front->watted) == yellow, c.wattEdit);
        EXPECT_EQ(FontColour(front->statv), c.voltRed ? red : normal);
        EXPECT_EQ(FontColour(front->stata), c.ampRed ? red : normal);
        EXPECT_EQ(FontColour(front->statp), c.powRed ? red : normal);
        // A case with a text expects it in red on the resistance display; otherwise 12 V / 1 A =
        // 12 Ω is shown.
        if (*c.resText) {
            EXPECT_EQ(front->statr->text(), c.resText);
            EXPECT_EQ(FontColour(front->statr), red);
        } else {
            EXPECT_EQ(front->statr->text(), QString::fromUtf8("12.000\u03A9"));
        }
    }
}

TEST_F(RefreshWindow, EditBackgroundFollowsItsTagWhenNoLimitIsReached)
{
    // With no limit bit and tag 0 the edit background is black.
    Refresh({10.0, 1.0, 0x0000});
    EXPECT_EQ(BaseColour(front->volted), QColor(Qt::black));
    front->voltedTag = 0x20000000;   // the edit has the focus: its default colour
    Refresh({10.0, 1.0, 0x0000});
    EXPECT_EQ(BaseColour(front->volted), QApplication::palette(front->volted).color(QPalette::Base));
    // A reached limit wins over the tag.
    Refresh({10.0, 1.0, 0x0001});
    EXPECT_EQ(BaseColour(front->volted), BgrColor(0x00FFFF));
}

TEST_F(RefreshWindow, DeviceErrorWinsOverStatusTextsUntilBothClear)
{
    DevError = -222;
    Refresh({10.0, 1.0, 0x3F00});
    // Error -222 shows "Limit! " in yellow in place of the texts that 0x3F00 would bring.
    EXPECT_EQ(front->statr->text(), "Limit! ");
    EXPECT_EQ(FontColour(front->statr), BgrColor(0x00FFFF));

    DevError = -113;
    // -113 shows even on a light refresh.
    Refresh({10.0, 1.0, 0x2000}, false);
    EXPECT_EQ(front->statr->text(), "ERR-113");

    // Cleared: the light refresh leaves the text, the next full one shows the
    // resistance again.
    DevError = 0;
    Refresh({10.0, 1.0, 0x2000}, false);
    EXPECT_EQ(front->statr->text(), "ERR-113");
    Refresh({12.0, 1.0, 0x2000}, true);
    EXPECT_EQ(front->statr->text(), QString::fromUtf8("12.000\u03A9"));
    EXPECT_EQ(FontColour(front->statr), BgrColor(0xFF0080));
}

TEST_F(RefreshWindow, PausedStatisticsDoNotKeepAFaultColour)
{
    front->spointslTag = 1;
    // 0x2100 adds the bit that the table shows as a red "OverTemp"; the next refresh without it
    // must restore the normal colour although paused.
    Refresh({10.0, 1.0, 0x2100});
    EXPECT_EQ(FontColour(front->statr), BgrColor(0x0000FF));
    Refresh({10.0, 1.0, 0x2000});
    EXPECT_EQ(FontColour(front->statr), BgrColor(0xFF0080));
}

TEST_F(RefreshWindow, SequencerIndicatorAndStopEdge)
{
    // Status word B 0x18 gives a red » and shows the trigger button. Then 0x08 gives a green ► and
    // hides it, and neither touches SequenceState.
    Refresh({10.0, 1.0, 0, 0x18});
    EXPECT_EQ(front->seqstl->text(), QString::fromUtf8("\u00BB"));
    EXPECT_EQ(FontColour(front->seqstl), BgrColor(0x0000FF));
    EXPECT_FALSE(front->trigb->isHidden());

    SequenceState = 3;
    Refresh({10.0, 1.0, 0, 0x08});
    EXPECT_EQ(front->seqstl->text(), QString::fromUtf8("\u25BA"));
    EXPECT_EQ(FontColour(front->seqstl), BgrColor(0x008000));
    EXPECT_TRUE(front->trigb->isHidden());
    EXPECT_EQ(SequenceState, 3);

    // The falling edge marks the sequencer stopped, once.
    Refresh({10.0, 1.0, 0, 0x00});
    EXPECT_EQ(SequenceState, 1);
    EXPECT_EQ(front->seqstl->text(), QString::fromUtf8("\u25A0"));
    EXPECT_EQ(FontColour(front->seqstl), BgrColor(0x808080));
    // Setting 3 again shows the second 0 does nothing: only the step from 0x08 to 0 wrote 1.
    SequenceState = 3;
    Refresh({10.0, 1.0, 0, 0x00});
    EXPECT_EQ(SequenceState, 3);
}

TEST_F(RefreshWindow, OutputIndicatorMovesOnlyWhenWordAChanges)
{
    const QColor lime = BgrColor(0x00FF00);
    const QColor orange = BgrColor(0x0080FF);
    // The normal colour is the application palette's window colour, to which both panels return
    // when the output goes off.
    const QColor normal = QApplication::palette(front->outpan).color(QPalette::Window);

    Refresh({10.0, 1.0, 0x2000});
    EXPECT_TRUE(OutShownOn);
    EXPECT_EQ(WindowColour(front->outpan), lime);
    EXPECT_EQ(WindowColour(front->outindpan), lime);
    EXPECT_EQ(front->OutputMN->text(), "&OUTPUT !");

    // The output check colours the panel; the indicator follows only with the
    // next change of the status word.
    front->FrontWndMessage(FW_CHECKRUNNING, 0);
    Refresh({10.0, 1.0, 0x2000});
    EXPECT_EQ(WindowColour(front->outindpan), lime);
    Refresh({10.0, 1.0, 0x2001});
    EXPECT_EQ(WindowColour(front->outindpan), orange);
    EXPECT_TRUE(OutShownOn);

    // Dropping 0x2000 turns the output off in the menu text and both panels. LastStatusA keeps the
    // word just seen.
    Refresh({10.0, 1.0, 0x0001});
    EXPECT_FALSE(OutShownOn);
    EXPECT_EQ(front->OutputMN->text(), "&output");
    EXPECT_EQ(WindowColour(front->outpan), normal);
    EXPECT_EQ(WindowColour(front->outindpan), normal);
    EXPECT_EQ(LastStatusA, 0x0001u);
}

TEST_F(RefreshWindow, DigitalInputsAreShownWithoutClicks)
{
    int clicks = 0;
    // Counts ItemClick signals, which must stay 0: showing inputs must not act like an operator
    // click.
    QObject::connect(front->outsgb, &TCheckGroup::ItemClick, front, [&clicks](int) { ++clicks; });
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        // Input bits 0x81 check items 8 and 15, so input bit n is item n + 8. LogFlags 0x50000 is
        // IoOutShown 0x05 moved up 16 bits.
        IoInBits = 0x81;
        IoOutShown = 0x05;
    }
    Refresh({10.0, 1.0, 0});
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(front->outsgb->Checked(i), i == 8 || i == 15) << i;
    EXPECT_EQ(LogFlags, 0x50000);
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        IoInBits = 0;
    }
    Refresh({10.0, 1.0, 0});
    for (int i = 8; i < 16; ++i)
        EXPECT_FALSE(front->outsgb->Checked(i)) << i;
    EXPECT_EQ(clicks, 0);
}

TEST_F(RefreshWindow, StatusLineAndTheLightRefresh)
{
    // PaintTimeMs appears last in the status line, with two decimals.
    PaintTimeMs = 1.5;
    Refresh({12.0, 1.0, 0x2000, 0x18}, true, 86);
    // Status words A and B in hex, WatchdogMs, the commMs passed in, then the paint time.
    EXPECT_EQ(front->psustatusl->text(), "2000h 18h 5000ms  86ms 1.50ms");
    EXPECT_EQ(LastCommMs, 86);
    EXPECT_EQ(front->statv->text(), "12.000V");
    EXPECT_EQ(front->stata->text(), "1.0000A");
    EXPECT_EQ(front->statp->text(), "12.000W");

    // FW_MEASUREMENT: the light refresh with the remembered time; the large
    // displays keep their texts, everything else follows.
    Publish({20.0, 2.0, 0x2001, 0});
    // 999 is not shown: the light refresh uses the 86 ms remembered in LastCommMs.
    front->FrontWndMessage(FW_MEASUREMENT, 999);
    EXPECT_EQ(front->psustatusl->text(), "2001h 0h 5000ms  86ms 1.50ms");
    EXPECT_EQ(front->statv->text(), "12.000V");
    EXPECT_EQ(StatVoltMax, 20.0);
    EXPECT_EQ(front->voltbarp->width(), 70);   // Round(20 / 60 * 207) + 1

    // FW_REFRESH is a full refresh whose parameter becomes the new LastCommMs.
    front->FrontWndMessage(FW_REFRESH, 7);
    EXPECT_EQ(front->statv->text(), "20.000V");
    EXPECT_EQ(LastCommMs, 7);
    PaintTimeMs = 0;
}

TEST_F(RefreshWindow, ShortDigitsAndKilowatts)
{
    front->ShortDisplayMN->setChecked(true);
    // 90 × 50 = 4500 W shows in kilowatts with two decimals. Above the 600 W rating the bar stays
    // at the full 207 + 1 = 208.
    Refresh({90.0, 50.0, 0x2000});
    EXPECT_EQ(front->statv->text(), "90.00V");
    EXPECT_EQ(front->stata->text(), "50.00A");
    EXPECT_EQ(front->statp->text(), "  4.50kW");
    EXPECT_EQ(front->wattbarp->width(), 208);
    EXPECT_EQ(front->wattbarp->x(), 6);

    // With negative current the power bar keeps its width but moves from x 6 to 7. The current bar
    // is anchored at its right end, 215.
    Refresh({90.0, -50.0, 0x2000});
    EXPECT_EQ(front->statp->text(), " -4.50kW");
    EXPECT_EQ(front->wattbarp->width(), 208);
    EXPECT_EQ(front->wattbarp->x(), 7);
    EXPECT_EQ(front->ampbarp->x(), 215 - front->ampbarp->width());
}

TEST_F(RefreshWindow, PendingClearAsksForOneStatisticsReset)
{
    Refresh({10.0, 1.0, 0x2000});
    Refresh({10.0, 1.0, 0x2000});
    ClearStatPending = true;
    Refresh({10.0, 1.0, 0x2000});
    EXPECT_FALSE(ClearStatPending);
    EXPECT_EQ(StatPoints, 3);   // the reset is queued, not done here
    // The reset arrives as a posted CW_CLEARENERGY: wait up to 2000 ms for it, then pump 20 more
    // to see it came only once.
    ASSERT_TRUE(WaitUntil([this] { return probe->Count(CW_CLEARENERGY) > 0; }, 2000));
    EXPECT_EQ(StatPoints, 0);
    Pump(20);
    EXPECT_EQ(probe->Count(CW_CLEARENERGY), 1);
}

TEST_F(RefreshWindow, TaskbarTitleWhileItsItemIsChecked)
{
    SetApplicationTitle("untouched");
    // While vatittlemn is unchecked the title is left alone.
    Refresh({12.345, 1.5, 0x2000});
    EXPECT_EQ(ApplicationTitle(), "untouched");
    front->vatittlemn->setChecked(true);
    Refresh({12.345, 1.5, 0x2000});
    // Worked: 12.345 × 1.5 = 18.5175 W shows as 18.5W; 100 × 20 = 2000 W switches to 2.0kW.
    EXPECT_EQ(ApplicationTitle(), "18.5W 12.3V 1.5A");
    Refresh({100.0, 20.0, 0x2000});
    EXPECT_EQ(ApplicationTitle(), "2.0kW 100.0V 20.0A");
}

TEST_F(RefreshWindow, FilteredCurrentFeedsDisplaysAndStatistics)
{
    CurrentFilterOn = true;
    {
        // Set directly rather than through Publish, which would make the filtered current equal
        // the raw one.
        std::lock_guard<std::mutex> lock(ClientLock);
        MeasVolt = 10.0;
        MeasCurr = 2.0;
        MeasCurrFilt = 0.5;
        StatusRegA = 0x2000;
    }
    front->RefreshDisplays(true, 86);
    // Turned off right after the refresh; the expectations only read values it already computed.
    CurrentFilterOn = false;
    EXPECT_EQ(DisplayCurr, 0.5);
    EXPECT_EQ(StatCurrMax, 0.5);
    // 10 V × 0.5 A = 5 W: power also uses the filtered current.
    EXPECT_EQ(StatPowMax, 5.0);
    EXPECT_EQ(front->stata->text(), "0.5000A");
    // The current bar shows the unfiltered current.
    EXPECT_EQ(front->ampbarp->width(), 42);   // Round(2 / 10 * 207) + 1
}

TEST_F(RefreshWindow, BusyRefreshIsDropped)
{
    Refresh({12.0, 1.0, 0x2000});
    // With RefreshBusy set the call does nothing: the 20 V is neither counted nor shown.
    RefreshBusy = true;
    Refresh({20.0, 1.0, 0x2000});
    EXPECT_EQ(StatPoints, 1);
    EXPECT_EQ(front->statv->text(), "12.000V");
    // Cleared by hand, since no refresh ran that could release it.
    RefreshBusy = false;
}

TEST_F(RefreshWindow, SamplesCarryBothStatusWords)
{
    // connectmiTag 1 and MeasInterval 0 let this refresh write a sample; MeasNextFlush lies 600000
    // ms after the current tick count.
    front->connectmiTag = 1;
    MeasInterval = 0;
    // MeasCount -1 is the empty buffer; one sample makes it 0.
    MeasCount = -1;
    MeasLastSample = 0;
    MeasNextFlush = static_cast<int64_t>(plat::GetTickCount64()) + 600000;
    Refresh({12.0, 1.5, 0x2001, 0x18});
    ASSERT_EQ(MeasCount, 0);
    // Flags holds status word B in the upper half and A in the lower: 0x18 << 16 | 0x2001 =
    // 0x00182001.
    EXPECT_EQ(MeasBuffer[0].Flags, 0x00182001u);
    EXPECT_EQ(MeasBuffer[0].Volt, 12.0);
    EXPECT_EQ(MeasBuffer[0].Curr, 1.5);

    MeasInterval = -1;
    Refresh({12.0, 1.5, 0x2001, 0x18});
    // With MeasInterval back at -1 no further sample is written, so MeasCount stays 0.
    EXPECT_EQ(MeasCount, 0);
    // Puts connectmiTag and MeasCount back for the tests that follow.
    front->connectmiTag = 2;
    MeasCount = -1;
}
