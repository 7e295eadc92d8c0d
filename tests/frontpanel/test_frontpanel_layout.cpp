// The main window as built: its controls, the narrow and the wide layout with
// the docked graph, the title option and the Shift key tracking.
#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>

#include "app/pathsu.h"
#include "frontpanel/app_properties.h"
#include "frontpanel/checkgroup.h"
#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

// The narrow graph area runs from 5 px below a panel-high band that starts at panelp's top, down
// to 8 px above the status row. It keeps panelp's x as the margin on both sides. With panelp at x
// 17, a 520 px client and the status row at 424, this gives top 212, width 520 - 34 = 486 and
// height 424 - 212 - 8 = 204, the rectangle checked further down.
QRect ExpectedGraphNarrow(const TPsuFrontpF* f)
{
    const int top = f->panelp->y() + f->panelv->height() + 5;
    return QRect(f->panelp->x(), top, f->client->width() - 2 * f->panelp->x(), f->runpan->y() - top - 8);
}

// In the wide layout the graph starts a panelv margin to the right of the tab widget and keeps
// that margin to the client's right edge. Its height spans from panelv's top to the tab widget's
// bottom. With panelv at x 17 and tabInfo ending at 8 + 504 = 512, the graph's left is 529.
QRect ExpectedGraphWide(const TPsuFrontpF* f)
{
    const int top = f->panelv->y();
    const int left = f->panelv->x() + f->tabInfo->x() + f->tabInfo->width();
    return QRect(left, top, f->client->width() - left - f->panelv->x(),
                 f->tabInfo->y() + f->tabInfo->height() - top);
}

// The status row is four separate widgets, so each must be checked for the same top; a failure
// names the widget that is off.
void ExpectStatusRowAt(const TPsuFrontpF* f, int top)
{
    for (const QWidget* w : {static_cast<const QWidget*>(f->runpan), static_cast<const QWidget*>(f->outindpan),
                             static_cast<const QWidget*>(f->freezel), static_cast<const QWidget*>(f->seqstl)})
        EXPECT_EQ(w->y(), top) << w->objectName().toStdString();
}

// sendEvent delivers the event at once, without the event loop, so ShiftHeld can be read on the
// very next line.
void SendKey(QWidget* to, QEvent::Type type, int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent e(type, key, mods);
    QApplication::sendEvent(to, &e);
}

} // namespace

using FrontLayout = FrontPanelTest;

// A missing name fails with that name, which catches a control renamed or left out of the form.
TEST_F(FrontLayout, ControlsCarryTheirNames)
{
    EXPECT_EQ(front->objectName(), "PsuFrontpF");
    EXPECT_EQ(front->windowTitle(), "KV-Tes Controller");
    for (const char* name :
         {"frontmenu", "panelv", "statv", "volted", "voltsb", "voltbarp", "vliml", "panela", "stata", "amped",
          "ampssb", "ampbarp", "aliml", "panelp", "statp", "watted", "wattsb", "wattbarp", "wliml", "panelr",
          "statr", "statuslabel", "runpan", "freezel", "seqstl", "outindpan", "tabInfo", "frontstb",
          "programsgrid", "selprgl", "totaltimel", "vacurvesg", "insertva", "appendva", "deleteva", "vacurla",
          "restimel", "tottimel", "NegGB", "outpan", "output", "powersinkgb", "SequencerGB", "SeqCB", "seqrunb",
          "seqbpan", "relaygb", "outsgb", "alloutsgb", "StatSG", "statLB", "sruntime", "spointsl", "psuinfost",
          "psuwebinfl", "psustatusl"})
        EXPECT_NE(front->findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    // Tabs in order; "Program" and "Digital IO" exist but are not shown.
    const QStringList tabs = {"Program", "U/I curve", " &Manual ", "Modules", "Digital IO", "Statistic", "Info"};
    // Asserted rather than expected, so the loop below never asks for a tab index past the end.
    ASSERT_EQ(front->tabInfo->count(), tabs.size());
    for (int i = 0; i < tabs.size(); ++i)
        EXPECT_EQ(front->tabInfo->tabText(i), tabs[i]);
    // Indices 0 and 4 are "Program" and "Digital IO", which exist but stay hidden, while the U/I
    // curve tab is both visible and current.
    EXPECT_FALSE(front->tabInfo->isTabVisible(0));
    EXPECT_FALSE(front->tabInfo->isTabVisible(4));
    EXPECT_TRUE(front->tabInfo->isTabVisible(1));
    EXPECT_EQ(front->tabInfo->currentWidget(), front->Tabcurve);

    // Only the outputs of the IO card are clickable.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(front->outsgb->ItemEnabled(i), i < 8) << i;
    // Both are checked on a window the fixture has not switched to any special mode.
    EXPECT_FALSE(front->allowinfirewallMN->isVisible());
    EXPECT_FALSE(front->contrlm->menuAction()->isEnabled());
}

// The matching cacheKey shows that the window uses the same icon the application was given, not a
// separately loaded copy.
TEST_F(FrontLayout, EveryWindowShowsTheProgramIcon)
{
    // The icon of the desktop entry, drawn from the program's resources.
    EXPECT_FALSE(ProgramIcon().pixmap(QSize(48, 48)).isNull());
    EXPECT_FALSE(front->windowIcon().pixmap(QSize(32, 32)).isNull());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), front->windowIcon().cacheKey());
    EXPECT_EQ(QGuiApplication::desktopFileName(), "psukvtes");
}

TEST_F(FrontLayout, CreationAndFirstShowState)
{
    // The handle published at creation must already hold a non-zero value.
    EXPECT_EQ(FrontWnd.load(), plat::HWND(FrontWnd));
    EXPECT_NE(FrontWnd.load(), 0);
    // The setpoints shown with two decimals are 1.00 V and 0.10 A, and the two sliders hold those
    // setpoints times ten (10 and 1).
    EXPECT_EQ(VoltSet.load(), 1.0);
    EXPECT_DOUBLE_EQ(CurrSet.load(), 0.1);
    EXPECT_EQ(ProgramFileName, DataDir + "Default.time");
    EXPECT_EQ(FrontCaption, "KV-Tes Controller");
    EXPECT_TRUE(FrontReady);
    EXPECT_EQ(front->volted->text(), "1.00");
    EXPECT_EQ(front->amped->text(), "0.10");
    EXPECT_EQ(front->voltsb->value(), 10);
    EXPECT_EQ(front->ampssb->value(), 1);
    EXPECT_EQ(front->wattsb->value(), 1000);
    EXPECT_EQ(front->outpan->toolTip(), front->output->toolTip());
    // The frame around the run button extends 2 px beyond it on every side.
    EXPECT_EQ(front->seqbpan->geometry(), front->seqrunb->geometry().adjusted(-2, -2, 2, 2));
    EXPECT_FALSE(ScaleFixed.load());
    EXPECT_TRUE(ScaleAdaptive.load());

    // Until the main timer's first tick the run-time item shows when the
    // program started. A loaded machine may have had that tick during set-up,
    // so a fresh window is looked at before any event is handled.
    delete NgrafF;
    delete PsuFrontpF;
    front = new TPsuFrontpF();
    graph = new TNgrafF();
    EXPECT_TRUE(front->runtimem->text().contains(':')) << front->runtimem->text().toStdString();
}

// After deletion, every shared handle and pointer is cleared, so a message posted to the stale
// handle must be refused.
TEST_F(FrontLayout, DestroyingTheWindowClearsItsHandle)
{
    const plat::HWND h = FrontWnd;
    delete NgrafF;
    delete PsuFrontpF;
    EXPECT_EQ(FrontWnd.load(), 0);
    EXPECT_EQ(GraphWnd.load(), 0);
    EXPECT_EQ(PsuFrontpF, nullptr);
    EXPECT_FALSE(plat::PostMessage(h, plat::LM_FRONTWND, FW_NOOP, 0));
}

TEST_F(FrontLayout, NarrowAndWideLayoutsWithTheDockedGraph)
{
    // The graph is shown first so that it is docked in the client area before the layouts are
    // switched.
    front->FrontWndMessage(FW_SHOWGRAPH, 0);

    front->narrowMNClick();
    // The narrow layout fixes the width at 520 (minimum equals maximum) and sets the height to
    // 792.
    EXPECT_EQ(front->size(), QSize(520, 792));
    EXPECT_EQ(front->maximumWidth(), 520);
    EXPECT_EQ(front->minimumWidth(), 520);
    EXPECT_EQ(front->minimumHeight(), 254);
    EXPECT_EQ(front->tabInfo->y(), 464);
    ExpectStatusRowAt(front, 424);
    // In either layout the tabs fill the client area down to 8 px above its bottom.
    EXPECT_EQ(front->tabInfo->height(), front->client->height() - 464 - 8);
    EXPECT_TRUE(front->narrowMN->isChecked());
    EXPECT_FALSE(front->wideMN->isChecked());
    EXPECT_FALSE(front->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(graph->parentWidget(), front->client);
    EXPECT_EQ(graph->geometry(), ExpectedGraphNarrow(front));
    // These literal numbers pin down the arithmetic that ExpectedGraphNarrow performs.
    EXPECT_EQ(graph->geometry(), QRect(17, 212, 486, 204));

    front->wideMNClick();
    EXPECT_TRUE(WideLayout);
    EXPECT_EQ(front->size(), QSize(900, 580));
    // The wide layout lifts the width limit, so the window can be resized and maximised.
    EXPECT_GT(front->maximumWidth(), 10000);
    EXPECT_EQ(front->tabInfo->y(), 248);
    ExpectStatusRowAt(front, 211);
    EXPECT_EQ(front->tabInfo->height(), front->client->height() - 248 - 8);
    EXPECT_FALSE(front->narrowMN->isChecked());
    EXPECT_TRUE(front->wideMN->isChecked());
    EXPECT_TRUE(front->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(front->isVisible());
    EXPECT_TRUE(graph->isVisible());
    EXPECT_EQ(graph->geometry(), ExpectedGraphWide(front));
    EXPECT_EQ(graph->x(), 17 + 8 + 504);

    // The graph follows a resized wide window.
    front->resize(1200, 700);
    // After a resize the graph is laid out again from the new client width.
    EXPECT_EQ(graph->geometry(), ExpectedGraphWide(front));
    EXPECT_EQ(front->tabInfo->height(), front->client->height() - 248 - 8);

    // Narrow remembers the wide size for the next switch.
    front->narrowMNClick();
    // Switching to narrow restores its fixed size but keeps the wide size, and wide then returns
    // to 1200x700, not 900x580.
    EXPECT_EQ(front->size(), QSize(520, 792));
    EXPECT_EQ(graph->geometry(), ExpectedGraphNarrow(front));
    front->wideMNClick();
    EXPECT_EQ(front->size(), QSize(1200, 700));
    // The first show does not run again when the maximise button comes and goes.
    front->volted->setText("7");
    // Changing the maximise flag re-creates the native window. If that reran the first-show
    // set-up, the edited voltage field would be reset.
    front->narrowMNClick();
    front->wideMNClick();
    EXPECT_EQ(front->volted->text(), "7");
}

// From the narrow 792 px height, a double-click on a free part of the window sets it to 789.
TEST_F(FrontLayout, DoubleClickOnAFreePartSetsTheHeight)
{
    front->narrowMNClick();
    front->FormDblClick();
    EXPECT_EQ(front->size(), QSize(520, 789));
}

// A Shift release clears the flag even though ShiftModifier is still reported. Any other key keeps
// the flag while Shift is among its modifiers, and a key without Shift clears it.
TEST_F(FrontLayout, ShiftFollowsTheMainWindowsKeysOnly)
{
    ShiftHeld = false;
    SendKey(front->volted, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    EXPECT_TRUE(ShiftHeld.load());
    SendKey(front->volted, QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(ShiftHeld.load());
    SendKey(front->amped, QEvent::KeyPress, Qt::Key_5, Qt::ShiftModifier);
    EXPECT_TRUE(ShiftHeld.load());
    SendKey(front->amped, QEvent::KeyRelease, Qt::Key_5, Qt::ShiftModifier);
    EXPECT_TRUE(ShiftHeld.load());   // Shift still down

    // Keys of another window leave it alone.
    QWidget other;
    other.show();
    SendKey(&other, QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
    EXPECT_TRUE(ShiftHeld.load());
    SendKey(front, QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    EXPECT_FALSE(ShiftHeld.load());
}

// "/t" takes the next argument, and "//title=" takes its value inline. A bare "//title" or an
// upper-case "/T" leaves the plain caption.
TEST_F(FrontLayout, TitleOptionSetsCaptionAndFrontCaption)
{
    struct Case {
        std::vector<std::string> args;
        const char* caption;
    };
    const Case cases[] = {
        {{"/t", "Lab 3"}, "KV-Tes Controller - Lab 3"},
        {{"//title=Bench 3"}, "KV-Tes Controller - Bench 3"},
        {{"//title"}, "KV-Tes Controller"},
        {{"/T", "Lab 3"}, "KV-Tes Controller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        delete NgrafF;
        delete PsuFrontpF;
        // The command line is set before construction, because the constructor is what applies the
        // title option.
        ProgramCommandLine = TCommandLine(c.args);
        front = new TPsuFrontpF();
        graph = new TNgrafF();
        EXPECT_EQ(front->windowTitle().toStdString(), c.caption);
        EXPECT_EQ(FrontCaption, c.caption);
    }
    // The empty command line is restored so that later tests build windows without a title option.
    ProgramCommandLine = TCommandLine();
}

TEST_F(FrontLayout, CheckGroupReportsOnlyTheOperatorsClicks)
{
    std::vector<int> clicks;
    QObject::connect(front->relaygb, &TCheckGroup::ItemClick, [&clicks](int i) { clicks.push_back(i); });
    // The group is enabled first, since Qt ignores click() on a disabled button.
    front->relaygb->setEnabled(true);
    // A change made in code must not emit ItemClick; only the click on item 3 below may do so, and
    // it reports its index.
    front->relaygb->SetChecked(2, true);
    EXPECT_TRUE(front->relaygb->Checked(2));
    EXPECT_TRUE(clicks.empty());
    front->relaygb->Item(3)->click();
    EXPECT_EQ(clicks, std::vector<int>{3});
    EXPECT_TRUE(front->relaygb->Checked(3));
}
