// The communication window on its own: widgets, menus, terminal, log, the
// Adjustment tab and every CW_ event, without a client thread.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>

#include <functional>

#include "app/events.h"
#include "app/notice_sink.h"
#include "app/utilsu.h"
#include "connection/client_state.h"
#include "discovery/udp_net.h"
#include "platform/datetime.h"
#include "test_comm_util.h"

using namespace commtest;

namespace {

class CommWindow : public ::testing::Test, public WindowFixtureBase {
protected:
    // Installs a no-op browser hook before `SetUpWindow`. Anything the window does while it is
    // being built then reaches the hook and not a browser.
    void SetUp() override
    {
        // Never start a browser from a test.
        OpenUrlHook = [](const QUrl&, const TOpenReport&) {};
        SetUpWindow();
    }
    // Undoes the globals that single tests change. Some tests install lambdas that capture their
    // own locals by reference, so a later test must not reach them.
    void TearDown() override
    {
        // Removes the `FixedNow` clock that log tests install, so stamps in later tests are not
        // pinned.
        plat::SetNowSourceForTest(nullptr);
        // Tests `WebPageOpensOnlyACheckedHost` and `AWebPageTheDesktopCannotOpenIsNamed` replace
        // this hook with lambdas that capture local vectors. Putting the no-op back keeps a later
        // open from writing into a destroyed vector.
        OpenUrlHook = [](const QUrl&, const TOpenReport&) {};
        // `SaveConfigurationRunsTheHook` captures a local counter by reference, so the hook is
        // cleared here.
        SaveConfigurationHook = nullptr;
        TearDownWindow();
    }

    // Sends the code and argument as an `LM_COMMWND` message to the window's handle. It goes
    // through the window's own dispatcher, not a direct handler call. The tests read mailbox and
    // log state right after this returns, so they depend on the message being handled before the
    // call returns.
    void Event(int code, intptr_t arg = 0)
    {
        plat::SendMessage(CommWnd.load(), plat::LM_COMMWND, code, arg);
    }
    // Sends both the press and the release synchronously through `QApplication::sendEvent`. A
    // widget that acts on Return, or filters keys, sees exactly what a typed key would give it.
    void PressKey(QWidget* w, int key, const QString& text)
    {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(w, &release);
    }
    // Types one key event per character, with the character's code as the key. Any key filtering
    // and the line edit's modified flag then behave as for a real operator. Plain `setText` skips
    // the filter and leaves the edit unmodified.
    void Type(QLineEdit* e, const QString& text)
    {
        for (QChar c : text)
            PressKey(e, c.unicode(), QString(c));
    }
    // Sends only a synthetic focus-out with a tab reason, without moving real focus. Edits that
    // commit on losing focus store their value here.
    void FocusOut(QWidget* w)
    {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(w, &out);
    }
    // The Adjustment tab is locked until a show with Shift held.
    void UnlockAdjustment()
    {
        // `ShiftHeld` is true only around this one show. Later shows in the same test run unheld,
        // which `ShowFillsTheAdjustmentTab` shows still leaves the tab enabled.
        ShiftHeld = true;
        window->show();
        ShiftHeld = false;
    }
    // Returns an empty string for an empty log instead of calling `last()` on an empty list.
    QString LastLog() const
    {
        const QStringList l = LogLines(*window);
        return l.isEmpty() ? QString() : l.last();
    }
};

// Tests compare log stamps against the fixed text these parts produce. Changing any part changes
// every expected stamp in the log tests.
TDateTime FixedNow()
{
    plat::DateTimeParts p;
    p.year = 2026, p.month = 3, p.day = 7, p.hour = 9, p.minute = 5, p.second = 4;
    return plat::EncodeDateTime(p);
}

// --- widgets and menus ------------------------------------------------------

TEST_F(CommWindow, BuildsItsWidgetsWithTheirNamesAndStartState)
{
    Tpsucomf& w = *window;
    EXPECT_EQ(w.windowTitle(), "PSU Communication KV-Tes");
    EXPECT_EQ(w.objectName(), "psucomf");
    EXPECT_EQ(w.size(), QSize(655, 549));
    EXPECT_EQ(w.minimumSize(), QSize(521, 300));
    // Building the window must also set the global `psucomf` pointer and a nonzero `CommWnd`
    // handle, which `Event` sends to.
    EXPECT_EQ(psucomf, &w);
    EXPECT_NE(CommWnd.load(), 0);

    // Each widget is looked up by object name. A missing one reports its name through the streamed
    // message.
    for (const char* name : {"compc", "commTS", "SetTS", "netstb", "hoste", "porte", "connectb", "disconnectb",
                             "ScpiCmdCB", "sendb", "LogMemo", "saveveryed", "AddGraphDelay", "ocgb", "OutputCheckCB",
                             "checkdelayLE", "CheckVoltLE", "CheckAmpLE", "oc_rescb", "oc_powcb", "oc_voltcb",
                             "oc_ampcb", "oc_rmine", "oc_rmaxe", "oc_pmine", "oc_pmaxe", "oc_vmine", "oc_vmaxe",
                             "oc_amine", "oc_amaxe"})
        EXPECT_NE(w.findChild<QWidget*>(name), nullptr) << name;

    EXPECT_EQ(w.compc->tabText(0), "Communicate");
    EXPECT_EQ(w.compc->tabText(1), "Adjustment");
    // The Adjustment tab starts disabled. Only a show with Shift held enables it.
    EXPECT_FALSE(w.compc->isTabEnabled(1));
    EXPECT_EQ(w.netstb->currentMessage(), "No one");

    EXPECT_EQ(w.porte->text(), "8462");
    EXPECT_EQ(w.hoste->text(), "");
    EXPECT_EQ(w.hoste->toolTip(), "IP address of power supply");
    EXPECT_EQ(w.connectb->text(), "&Connect");
    EXPECT_EQ(w.disconnectb->text(), "&Disconnect");
    EXPECT_EQ(w.sendb->text(), "&Send");
    EXPECT_TRUE(w.connectb->isEnabled());
    EXPECT_FALSE(w.disconnectb->isEnabled());
    EXPECT_FALSE(w.sendb->isEnabled());
    EXPECT_TRUE(w.LogMemo->isReadOnly());
    EXPECT_EQ(w.LogMemo->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(w.LogLineCount(), 0);

    // The command list holds 55 entries. Entries 49 and 50 hold the same text, and the test
    // expects both to be kept.
    EXPECT_EQ(w.ScpiCmdCB->count(), 55);
    EXPECT_EQ(w.ScpiCmdCB->itemText(0), "*idn?");
    EXPECT_EQ(w.ScpiCmdCB->itemText(5), "meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;syst:err?");
    EXPECT_EQ(w.ScpiCmdCB->itemText(49), "uinp:cond?");
    EXPECT_EQ(w.ScpiCmdCB->itemText(50), "uinp:cond?");
    EXPECT_EQ(w.ScpiCmdCB->itemText(54), "meas:ins wh,timesec?;meas:ins wh,pos,total?;meas:ins wh,neg,total?");
    EXPECT_EQ(w.ScpiCmdCB->currentText(), "*idn?");
    EXPECT_EQ(w.ScpiCmdCB->maxVisibleItems(), 32);

    EXPECT_EQ(w.ocgb->title(), " Check Connection before Output ON ");
    EXPECT_EQ(w.OutputCheckCB->text(), "&Check Connection");
    EXPECT_EQ(w.oc_rescb->text(), "Check &Resistance");
    EXPECT_EQ(w.oc_powcb->text(), "Check &Power");
    EXPECT_EQ(w.oc_voltcb->text(), "Check Volta&ge");
    EXPECT_EQ(w.oc_ampcb->text(), "Check Curre&nt");
}

// The menus are compared as one flat list per menu. A change in order, object name, caption or
// separator position fails a single comparison.
TEST_F(CommWindow, MenusHaveTheExactCaptionsOrderAndSeparators)
{
    Tpsucomf& w = *window;
    const QList<QAction*> top = w.menuBar()->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top[0]->text(), "&File");
    EXPECT_EQ(top[1]->text(), "Setti&ngs");
    // The third top-level entry is a disabled information item with a dash caption, not a menu.
    EXPECT_EQ(top[2]->text(), " - ");
    EXPECT_EQ(top[2]->objectName(), "infomen1");
    EXPECT_FALSE(top[2]->isEnabled());

    // Flattens a menu into "objectName=text" entries, with "-" for each separator.
    auto layout = [](QMenu* m) {
        QStringList out;
        for (QAction* a : m->actions())
            out << (a->isSeparator() ? QString("-") : a->objectName() + "=" + a->text());
        return out;
    };
    EXPECT_EQ(layout(w.filemenu),
              (QStringList{"clearlogmn=Clear log &window!", "openpsuwebpMN=Open PSU internal web page!", "-",
                           "saveccfgmn=&Save Program Configuration!", "-", "MenuItem2=&Close window !"}));
    EXPECT_EQ(layout(w.settingsmenu),
              (QStringList{"measautomn=&Measure automatically", "logingmi=&Detailed Logging",
                           QString::fromUtf8("pulsingmi=\xC2\xBD &Pulsating"), "MenuItem3=&Generate pulses", "-",
                           "getdata=&Receive data", "highlightum=&Higlight unit",
                           "MenuItem5=Get PSU &interface cards", "MenuItem8=&List computer IP's", "-",
                           "readdatemn=Read PSU Date and Time", "setdatemn=Set PSU Date and Time from Computer ", "-",
                           "fastmodecb=&Fast mode (20 ms / 100 ms)", "prgrestartmn=Restart program at &End",
                           "psuwebstmn=Check PSU status",
                           "autoconnectmn=Connect &automatically when program starts"}));

    // "Measure automatically" starts checked, matching polling being active until the operator
    // turns it off.
    EXPECT_TRUE(w.measautomn->isChecked());
    for (QAction* a : {w.measautomn, w.logingmi, w.pulsingmi, w.fastmodecb, w.prgrestartmn, w.psuwebstmn,
                       w.autoconnectmn})
        EXPECT_TRUE(a->isCheckable()) << a->objectName().toStdString();
    // The web page and clock items start disabled. `RunTimeAndMenuStateEvents` shows that
    // `CW_CLOCKMENUON` is what enables the clock pair.
    EXPECT_FALSE(w.openpsuwebpMN->isEnabled());
    EXPECT_FALSE(w.readdatemn->isEnabled());
    EXPECT_FALSE(w.setdatemn->isEnabled());
    EXPECT_EQ(w.openpsuwebpMN->statusTip(), " Open internal web page of the PSU in browser ");
}

TEST_F(CommWindow, CloseHidesAndDestructionClearsTheHandle)
{
    window->show();
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_FALSE(window->isVisible());
    window->MenuItem2->trigger();
    EXPECT_FALSE(window->isVisible());
    // Destroying the window is what clears both the `CommWnd` handle and the `psucomf` pointer.
    window.reset();
    EXPECT_EQ(CommWnd.load(), 0);
    EXPECT_EQ(psucomf, nullptr);
}

// --- log -------------------------------------------------------------------

TEST_F(CommWindow, LogEntriesCarryTheStamp)
{
    // With the fixed clock every stamp is the same, so whole lines can be compared.
    plat::SetNowSourceForTest(&FixedNow);
    window->AddLogLine("hello");
    // A CRLF-separated entry is stamped once, on its first line. The following lines appear
    // unstamped, one per part.
    window->AddLogLine("first\r\nsecond\r\nthird");
    EXPECT_EQ(LogLines(*window), (QStringList{"260307-090504 hello", "260307-090504 first", "second", "third"}));
    // The address line is added without a stamp. It is tested by prefix and by its trailing comma,
    // since each address is followed by a comma.
    window->MenuItem8Click();
    EXPECT_TRUE(LastLog().startsWith("Local machine IP addresses: ")) << LastLog().toStdString();
    EXPECT_TRUE(LastLog().endsWith(",")) << LastLog().toStdString();
}

// Only the entry's own line ends start a line: a character that the text
// view would break at, wherever it came from, never shows as a line of its
// own without the stamp.
TEST_F(CommWindow, OnlyTheEntrysLineEndsStartALine)
{
    plat::SetNowSourceForTest(&FixedNow);
    // Each case puts a different line-breaking or frame character into the text. The expected
    // result "aforged" shows each such character is removed, not turned into a space or a new
    // line.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"line separator", QString("a") + QChar(0x2028) + "forged"},
        {"paragraph separator", QString("a") + QChar(0x2029) + "forged"},
        {"next line", QString("a") + QChar(0x85) + "forged"},
        {"frame marks", QString("a") + QChar(0xFDD0) + "forged" + QChar(0xFDD1)},
        {"vertical tab, form feed", QString("a\vforged\f")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is cleared before each case, so a count of 1 means this entry alone made one
        // line.
        window->clearlogmn->trigger();
        window->AddLogLine(c.text);
        EXPECT_EQ(LogLines(*window).join(" | ").toStdString(), "260307-090504 aforged");
        EXPECT_EQ(window->LogLineCount(), 1);
    }
    window->clearlogmn->trigger();
    // A tab is kept as it is. Only the entry's own CRLF starts the second, unstamped line.
    window->AddLogLine("0\tcode\r\nnext");
    EXPECT_EQ(LogLines(*window).join(" | ").toStdString(), "260307-090504 0\tcode | next");
}

TEST_F(CommWindow, LogSettlesAtTwoHundredAndOneLines)
{
    // The first 200 lines are kept as they are.
    for (int i = 1; i <= 200; ++i)
        window->AddLogLine(QString("line %1").arg(i));
    EXPECT_EQ(window->LogLineCount(), 200);
    window->AddLogLine("line 201");
    // A 201st line still fits.
    EXPECT_EQ(window->LogLineCount(), 201);
    window->AddLogLine("line 202");
    EXPECT_EQ(window->LogLineCount(), 201);
    EXPECT_EQ(Unstamped(LogLines(*window).first()), "line 2");
    EXPECT_EQ(Unstamped(LastLog()), "line 202");
}

TEST_F(CommWindow, ListComputerIpsShowsTheAddressListAndKeepsEveryLine)
{
    // The log is filled to its 201-line limit first, so trimming would show at once if the address
    // line triggered it.
    for (int i = 1; i <= 201; ++i)
        window->AddLogLine(QString("line %1").arg(i));
    ASSERT_EQ(window->LogLineCount(), 201);
    const QString first = LogLines(*window).first();

    struct Case {
        std::vector<std::string> addresses;
        const char* shown;
    };
    const Case cases[] = {
        {{}, "Local machine IP addresses: ,"},   // no IPv4 address at all
        {{"192.168.1.5", "fe80::1", "10.0.0.7"}, "Local machine IP addresses: 192.168.1.5,10.0.0.7,"},
    };
    int lines = 201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        DiscoverySettings.LocalAddressSource = [&c] { return c.addresses; };
        window->MenuItem8Click();
        EXPECT_EQ(LastLog().toStdString(), c.shown);
        // Added without a time stamp, and no older line goes for it.
        EXPECT_EQ(window->LogLineCount(), ++lines);
        EXPECT_EQ(LogLines(*window).first().toStdString(), first.toStdString());
    }
    DiscoverySettings = TDiscoverySettings{};
}

TEST_F(CommWindow, MultiLineEntriesCannotGrowTheLogWithoutBound)
{
    QStringList fifty;
    for (int i = 0; i < 50; ++i)
        fifty << QString("part %1").arg(i);
    // Thirty 50-line entries would be 1500 lines untrimmed. After each entry the count stays at or
    // below 250, so one entry may overshoot 201 by at most its own extra lines.
    for (int round = 0; round < 30; ++round) {
        window->AddLogLine(fifty.join("\r\n"));
        EXPECT_LE(window->LogLineCount(), 250) << round;
    }
    // A following single-line entry brings the count back to 201 or fewer and is the last line.
    window->AddLogLine("single");
    EXPECT_LE(window->LogLineCount(), 201);
    EXPECT_EQ(Unstamped(LastLog()), "single");
}

// One line shows a bounded number of characters, cut with a mark that says
// how long it was; a line at the bound stays whole.
TEST_F(CommWindow, ALongLineIsCutWithAVisibleMark)
{
    const int bound = 4096;
    const struct {
        int length;
        bool cut;
    } cases[] = {{bound, false}, {bound + 1, true}, {1 << 20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        window->clearlogmn->trigger();
        const QString line(c.length, QChar('y'));
        // Only the long middle part is cut. The stamped first line and the unstamped last line of
        // the same entry are left as they are.
        window->AddLogLine("first\r\n" + line + "\r\nlast");
        const QStringList lines = LogLines(*window);
        ASSERT_EQ(lines.size(), 3);
        EXPECT_EQ(Unstamped(lines[0]), "first");
        EXPECT_EQ(lines[2], "last");
        if (!c.cut) {
            EXPECT_EQ(lines[1], line);
        } else {
            // A cut line keeps its first 4096 characters and gets a mark with the full length. For
            // 4097 'y's the line is 4096 'y's followed by " [... line cut, 4097 characters]".
            EXPECT_EQ(lines[1], QString(bound, QChar('y')) + QString(" [... line cut, %1 characters]").arg(c.length));
        }
    }
}

// Whatever the lines hold, the log as a whole stays within its size; the
// newest lines are kept.
TEST_F(CommWindow, TheLogHoldsABoundedNumberOfCharacters)
{
    const QString wide(4000, QChar('w'));
    // Some 80 such lines would be 320 Ki characters, well within 201 lines.
    for (int i = 0; i < 80; ++i)
        window->AddLogLine(QString("%1 ").arg(i, 3, 10, QChar('0')) + wide);
    for (int i = 0; i < 5; ++i)
        window->MenuItem8Click();
    // The document may hold 256 Ki characters plus room for about one more wide line. Eighty lines
    // of about 4 Ki characters each would be about 320 Ki, so older lines must go although the
    // 201-line limit is never reached.
    EXPECT_LE(window->LogMemo->document()->characterCount(), 256 * 1024 + 4200);
    const QStringList lines = LogLines(*window);
    ASSERT_GE(lines.size(), 6);
    EXPECT_LT(lines.size(), 80);
    // Six from the end is the last wide line, followed by the five address lines. The newest
    // content is what survives.
    EXPECT_TRUE(Unstamped(lines[lines.size() - 6]).startsWith("079 ")) << lines[lines.size() - 6].left(40).toStdString();
    EXPECT_TRUE(lines.last().startsWith("Local machine IP addresses: "));
}

// The log shows its last lines only; what it showed and dropped must not
// stay behind in the text view's undo history, on any of its paths.
TEST_F(CommWindow, TheLogKeepsNoHistoryOfWhatItShowedOrDropped)
{
    QTextDocument* doc = window->LogMemo->document();
    // Each path is one way text enters or leaves the log: many appends, a cut line, an address
    // line, a clear, and appends after a clear. After every path the document must have no undo
    // steps.
    const std::function<void()> paths[] = {
        [this] {
            for (int i = 0; i < 600; ++i)
                window->AddLogLine(QString("0\tVoltage Error: [12,500] %1").arg(i));
        },
        [this] { window->AddLogLine("first\r\nsecond\r\n" + QString(5000, QChar('y'))); },
        [this] { window->MenuItem8Click(); },
        [this] { window->clearlogmn->trigger(); },
        [this] {
            for (int i = 0; i < 300; ++i)
                window->AddLogLine(QString("after the clear %1").arg(i));
        },
    };
    for (const auto& path : paths) {
        path();
        EXPECT_EQ(doc->availableUndoSteps(), 0);
        EXPECT_FALSE(doc->isUndoAvailable());
    }
    // The 300 appends after the clear end at the usual 201-line limit.
    EXPECT_EQ(window->LogLineCount(), 201);
}

TEST_F(CommWindow, ClearLogAndDoubleClickEmptyIt)
{
    window->AddLogLine("a");
    window->clearlogmn->trigger();
    EXPECT_EQ(window->LogLineCount(), 0);
    window->AddLogLine("b");
    // The double-click is sent to the viewport, which is where a plain text edit gets its mouse
    // events.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(window->LogMemo->viewport(), &dbl);
    EXPECT_EQ(window->LogLineCount(), 0);
}

// --- terminal ---------------------------------------------------------------

TEST_F(CommWindow, EnterWhileDisconnectedQueuesAndLogsWithoutAddingToTheList)
{
    window->ScpiCmdCB->setEditText("meas:volt?");
    // Return in the combo's line edit queues a `CmdSendRead` request and logs it with "SEND> ".
    // The fixture never sets `Connected`.
    PressKey(window->ScpiCmdCB->lineEdit(), Qt::Key_Return, "\r");
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, CmdSendRead);
    EXPECT_EQ(r[0].text, "meas:volt?");
    EXPECT_EQ(Unstamped(LastLog()), "SEND> meas:volt?");
    // The entered command is not added to the list, which keeps its 55 entries.
    EXPECT_EQ(window->ScpiCmdCB->count(), 55);
}

TEST_F(CommWindow, ATerminalLineNeverCarriesALineBreak)
{
    window->ScpiCmdCB->setEditText("*idn?\r\n*rst");
    window->sendbClick();
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 1u);
    // Embedded CR and LF must not reach the request text. The log shows a single line for it.
    EXPECT_EQ(r[0].text.find_first_of("\r\n"), std::string::npos) << r[0].text;
    EXPECT_EQ(LogLines(*window).size(), 1);
}

TEST_F(CommWindow, SendWithAnEmptyBoxSendsAnEmptyLine)
{
    // An empty box still queues a `CmdSendRead` request, with empty text and a "SEND> " log entry.
    window->ScpiCmdCB->setEditText("");
    window->sendbClick();
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, CmdSendRead);
    EXPECT_EQ(r[0].text, "");
    EXPECT_EQ(Unstamped(LastLog()), "SEND> ");
}

// --- the dispatcher ---------------------------------------------------------

TEST_F(CommWindow, SetPointsOnlyWhileConnected)
{
    FrontSpy front;
    // The set points are set before `Connected`, so the first event shows the unconnected case
    // queuing and logging nothing.
    VoltSet = 12.5;
    CurrSet = 1.2;
    OutputOn = true;
    Event(CW_SETPOINTS);
    EXPECT_TRUE(CommandMailbox.Empty());
    EXPECT_EQ(window->LogLineCount(), 0);

    Connected = true;
    Event(CW_SETPOINTS);
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, CmdSendErrQuery);
    // The line is the watchdog prefix, then voltage and current with three decimals, then output 1
    // or 0 from `OutputOn`. For example, 12.5 becomes "12.500" and 1.2 becomes "1.200".
    EXPECT_EQ(r[0].text, "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1");
    EXPECT_EQ(Unstamped(LastLog()), "SEND> SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1");
    // Waits the full 20 ms, since the predicate is never true, so a posted `FW_DEFERREDPOLL` would
    // have arrived before it is counted.
    plat::DelayUntil([] { return false; }, 20);
    EXPECT_EQ(front.Count(FW_DEFERREDPOLL), 0);

    // Automatic measuring off: one measurement follows so the displays catch up.
    PollingPaused = true;
    IsCpModel = true;
    PowerSet = 600;
    Event(CW_SETPOINTS);
    EXPECT_EQ(TakeAll().at(0).text,
              "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;sour:pow 600;output 1");
    EXPECT_TRUE(plat::DelayUntil([&] { return front.Count(FW_DEFERREDPOLL) == 1; }, 2000));
    // The deferred poll carries argument 1.
    EXPECT_EQ(front.LastArg(FW_DEFERREDPOLL), 1);
}

TEST_F(CommWindow, NegativeSetPointsOnlyForConnectedCpModels)
{
    NegCurrSet = -2;
    NegPowerSet = -300;
    Connected = true;
    // Connected but not a CP model: nothing is queued.
    Event(CW_NEGSETPOINTS);
    EXPECT_TRUE(CommandMailbox.Empty());
    IsCpModel = true;
    Connected = false;
    // A CP model that is not connected also queues nothing. Both conditions are required.
    Event(CW_NEGSETPOINTS);
    EXPECT_TRUE(CommandMailbox.Empty());
    EXPECT_EQ(window->LogLineCount(), 0);
    Connected = true;
    Event(CW_NEGSETPOINTS);
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, CmdSendErrQuery);
    // Negative current takes three decimals ("-2.000") and negative power is a whole number
    // ("-300"). The line always ends with "output 0".
    EXPECT_EQ(r[0].text, "SYST:COM:WAT SET,5000;sour:curr:neg -2.000;sour:pow:neg -300;output 0");
    EXPECT_EQ(Unstamped(LastLog()), "SEND> SYST:COM:WAT SET,5000;sour:curr:neg -2.000;sour:pow:neg -300;output 0");
}

TEST_F(CommWindow, CardBuildersWorkWithoutAConnection)
{
    struct Case {
        int event;
        std::function<void()> prepare;
        int32_t code;
        const char* line;
        const char* log;
    };
    // Each case sets the globals a builder reads, then sends its event with argument 1. These
    // builders queue a line even though the fixture never sets `Connected`.
    const Case cases[] = {
        {CW_IOOUTPUTS, [] { SlotDigio = 2; IoOutBits = 9; }, CmdSendErrQuery, "SYST:INT:DIO:OUT 2,9",
         "SEND> SYST:INT:DIO:OUT 2,9"},
        {CW_RELAYS, [] { SlotIsoContacts = 3; RelayBits = 0; }, CmdSendErrQuery,
         "SYST:INT:ICO:REL 3,1,0;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,0;SYST:INT:ICO:REL 3,4,0;",
         "SEND> SYST:INT:ICO:REL 3,1,0;SYST:INT:ICO:REL 3,2,0;SYST:INT:ICO:REL 3,3,0;SYST:INT:ICO:REL 3,4,0;"},
        {CW_POWERSINK, [] { IsCpModel = true; PowerSinkFlags = 0b1110; }, CmdSendErrQuery,
         "syst:pow rsd,1;syst:pow interlock,1;syst:pow output,1;",
         "SEND> syst:pow rsd,1;syst:pow interlock,1;syst:pow output,1;"},
        {CW_POWERSINK, [] { IsCpModel = false; PowerSinkFlags = 0b0001; }, CmdSendErrQuery,
         "syst:pow enable,1;syst:pow rsd,0;syst:pow interlock,0;syst:pow output,0;",
         "SEND> syst:pow enable,1;syst:pow rsd,0;syst:pow interlock,0;syst:pow output,0;"},
        {CW_OUTPUT, [] { OutputOn = true; }, CmdSend, "output 1", "SEND> output 1"},
        {CW_OUTPUT, [] { OutputOn = false; }, CmdSend, "output 0", "SEND> output 0"},
        {CW_SEQTRIGGER, [] {}, CmdSend, "trig:imm", "SEQ Trigger:Immediatetrig:imm"},
        {CW_SEQSELECT, [] { SequenceName = "Burn in"; }, CmdSend, "prog:sel:nam Burn in",
         "SEND> prog:sel:nam Burn in"},
    };
    for (const Case& c : cases) {
        c.prepare();
        Event(c.event, 1);
        const std::vector<TRequest> r = TakeAll();
        ASSERT_EQ(r.size(), 1u) << c.line;
        EXPECT_EQ(r[0].code, c.code) << c.line;
        EXPECT_EQ(r[0].text, c.line);
        EXPECT_EQ(Unstamped(LastLog()).toStdString(), c.log);
    }
    // The I/O output event also copies its bits (9) into the thread-side `ThIoOutBits`.
    EXPECT_EQ(ThIoOutBits.load(), 9);
}

TEST_F(CommWindow, SequenceSelectOnlyForOne)
{
    SequenceName = "A";
    // Sequence select acts only for argument 1. Arguments 0, 2 and -1 queue and log nothing.
    for (int n : {0, 2, -1})
        Event(CW_SEQSELECT, n);
    EXPECT_TRUE(CommandMailbox.Empty());
    EXPECT_EQ(window->LogLineCount(), 0);
}

TEST_F(CommWindow, RequestsWithoutALine)
{
    const struct {
        int event;
        intptr_t arg;
        int32_t code;
    } cases[] = {
        {CW_MEASURE, 0, CmdPoll},          {CW_OUTPUTCHECK, 0, CmdOutputCheck}, {CW_CLEARENERGY, 0, CmdClearEnergy},
        {CW_READCLOCK, 1, CmdReadClock},   {CW_SETCLOCK, 1, CmdSetClock},       {CW_SEQCONTROL, 3, CmdSequence},
    };
    for (const auto& c : cases) {
        Event(c.event, c.arg);
        const std::vector<TRequest> r = TakeAll();
        ASSERT_EQ(r.size(), 1u) << c.event;
        EXPECT_EQ(r[0].code, c.code) << c.event;
    }
    EXPECT_EQ(DeviceSeqState.load(), 3);
    // The sequencer lines are the client thread's to log.
    EXPECT_EQ(window->LogLineCount(), 0);

    // Both clock items start disabled, so they are enabled before being triggered. Each then
    // queues its clock request in trigger order.
    window->readdatemn->setEnabled(true);
    window->readdatemn->trigger();
    window->setdatemn->setEnabled(true);
    window->setdatemn->trigger();
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].code, CmdReadClock);
    EXPECT_EQ(r[1].code, CmdSetClock);
}

TEST_F(CommWindow, ResendRepeatsOnlyTheLastBuiltDeviceLine)
{
    // Before any line has been built there is nothing to resend.
    Event(CW_RESEND);
    EXPECT_TRUE(CommandMailbox.Empty());

    // An operator's command is never what a resend repeats.
    window->ScpiCmdCB->setEditText("*rst");
    window->sendbClick();
    DrainMailbox();
    Event(CW_RESEND);
    EXPECT_TRUE(CommandMailbox.Empty());

    Connected = true;
    VoltSet = 5;
    CurrSet = 0.5;
    // The set-point line is built here. The operator send and the `CW_OUTPUT` line after it do not
    // replace it as the line a resend repeats.
    Event(CW_SETPOINTS);
    DrainMailbox();
    window->sendbClick();
    Event(CW_OUTPUT);
    DrainMailbox();
    const int logLines = window->LogLineCount();
    Event(CW_RESEND);
    const std::vector<TRequest> r = TakeAll();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, CmdSendErrQuery);
    // The resend repeats the set-point line with its `CmdSendErrQuery` code. It adds no log line.
    EXPECT_EQ(r[0].text, "SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.500;output 0");
    EXPECT_EQ(window->LogLineCount(), logLines);   // a resend is not logged

    // Right after a set-point line the resend still carries it.
    Event(CW_SETPOINTS);
    Event(CW_RESEND);
    const std::vector<TRequest> both = TakeAll();
    ASSERT_FALSE(both.empty());
    EXPECT_EQ(both.back().code, CmdSendErrQuery);
    EXPECT_EQ(both.back().text, "SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 0.500;output 0");
}

TEST_F(CommWindow, FastModeOnStaysOnAndToggleReturns)
{
    Event(CW_FASTMODEON);
    // A second "on" leaves fast mode on, with polling every 7 ms and idle sleeps of 1 ms.
    Event(CW_FASTMODEON);
    EXPECT_TRUE(window->fastmodecb->isChecked());
    EXPECT_EQ(PollIntervalMs.load(), 7);
    EXPECT_EQ(IdleSleepMs.load(), 1);
    Event(CW_FASTMODETOGGLE);
    // Leaving fast mode sets the intervals back to 86 ms and 10 ms.
    EXPECT_FALSE(window->fastmodecb->isChecked());
    EXPECT_EQ(PollIntervalMs.load(), 86);
    EXPECT_EQ(IdleSleepMs.load(), 10);
    Event(CW_FASTMODETOGGLE);
    EXPECT_TRUE(window->fastmodecb->isChecked());
    // The menu item flips it once per click, not twice.
    window->fastmodecb->trigger();
    EXPECT_FALSE(window->fastmodecb->isChecked());
    EXPECT_EQ(PollIntervalMs.load(), 86);
    window->fastmodecb->trigger();
    EXPECT_TRUE(window->fastmodecb->isChecked());
    EXPECT_EQ(PollIntervalMs.load(), 7);
}

TEST_F(CommWindow, RunTimeAndMenuStateEvents)
{
    // The argument is stored as seconds in `ThRunTimeSec`.
    Event(CW_RUNTIMESET, 3600);
    EXPECT_EQ(ThRunTimeSec.load(), 3600);
    Event(CW_RUNTIMERESET);
    EXPECT_EQ(ThRunTimeSec.load(), 0);

    Event(CW_CLOCKMENUON, 1);
    EXPECT_TRUE(window->readdatemn->isEnabled());
    EXPECT_TRUE(window->setdatemn->isEnabled());

    window->logingmi->setChecked(true);
    // `CW_LOGGINGOFF` only unchecks the item. Unlike the menu item, which queues `CmdLogOff` in
    // `SettingsItemsQueueTheirRequests`, it queues nothing.
    Event(CW_LOGGINGOFF);
    EXPECT_FALSE(window->logingmi->isChecked());
    EXPECT_TRUE(CommandMailbox.Empty());
}

TEST_F(CommWindow, LabelCountdownGoesToTheFrontPanelOrNowhere)
{
    Event(CW_LABELCOUNTDOWN);   // no front panel: dropped
    // Processes any message the first event posted before the spy exists. Only the second event
    // can then be counted.
    plat::ProcessMessages();
    FrontSpy front;
    Event(CW_LABELCOUNTDOWN);
    EXPECT_TRUE(plat::DelayUntil([&] { return front.Count(FW_LABELCOUNTDOWN) == 1; }, 2000));
    // The countdown reaches the front panel with argument 0.
    EXPECT_EQ(front.LastArg(FW_LABELCOUNTDOWN), 0);
}

TEST_F(CommWindow, FlushLogWritesOneEntryAndEmptiesThePending)
{
    plat::SetNowSourceForTest(&FixedNow);
    PendingLog = "Starting...\r\nConnected...";
    // The pending text becomes one log entry, stamped on its first line only, and `PendingLog` is
    // emptied.
    Event(CW_FLUSHLOG);
    EXPECT_TRUE(PendingLog.empty());
    EXPECT_EQ(LogLines(*window), (QStringList{"260307-090504 Starting...", "Connected..."}));
    // A second flush with nothing pending adds no line.
    Event(CW_FLUSHLOG);
    EXPECT_EQ(window->LogLineCount(), 2);
}

TEST_F(CommWindow, UnlistedAndNegativeCodesDoNothing)
{
    FrontSpy front;
    // Codes outside the handled set, and negative ones, must not queue, log or post anything.
    for (intptr_t code : {intptr_t(4), intptr_t(100), intptr_t(11), intptr_t(-1), intptr_t(-101), intptr_t(999)})
        Event(static_cast<int>(code));
    // This code has CW_SETPOINTS in its low bits and bit 40 set. It is passed straight to the
    // handler, and the test expects it to do nothing.
    window->CommWndMessage(static_cast<intptr_t>(1) << 40 | CW_SETPOINTS, 0);
    plat::DelayUntil([] { return false; }, 20);
    EXPECT_TRUE(CommandMailbox.Empty());
    EXPECT_EQ(window->LogLineCount(), 0);
    EXPECT_TRUE(front.events.empty());
}

// --- settings menu ----------------------------------------------------------

TEST_F(CommWindow, SettingsItemsQueueTheirRequests)
{
    // Turning automatic measuring off pauses polling and queues `CmdIdle`. Turning it back on
    // resumes polling and queues `CmdPoll`.
    window->measautomn->trigger();
    EXPECT_FALSE(window->measautomn->isChecked());
    EXPECT_TRUE(PollingPaused.load());
    window->measautomn->trigger();
    EXPECT_FALSE(PollingPaused.load());
    // Each checkable item queues its on code, then its off code, on two triggers. These settings
    // requests add no log line.
    window->logingmi->trigger();
    window->logingmi->trigger();
    window->pulsingmi->trigger();
    window->pulsingmi->trigger();
    window->MenuItem3->trigger();
    window->getdata->trigger();
    const std::vector<TRequest> r = TakeAll();
    std::vector<int32_t> codes;
    for (const TRequest& q : r)
        codes.push_back(q.code);
    EXPECT_EQ(codes, (std::vector<int32_t>{CmdIdle, CmdPoll, CmdLogOn, CmdLogOff, CmdPulseOn, CmdPulseOff,
                                           CmdOutputBurst, CmdReadAll}));
    EXPECT_EQ(window->LogLineCount(), 0);

    // The highlight and interface-card items send a text line as `CmdSendRead`, logged with "SEND>
    // ".
    window->highlightum->trigger();
    std::vector<TRequest> h = TakeAll();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].code, CmdSendRead);
    EXPECT_EQ(h[0].text, "SYSTem:FROntpanel:HIGhlight");
    EXPECT_EQ(Unstamped(LastLog()), "SEND> SYSTem:FROntpanel:HIGhlight");
    window->MenuItem5->trigger();
    h = TakeAll();
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].text, "system:interface:type all?");
    EXPECT_EQ(Unstamped(LastLog()), "SEND> system:interface:type all?");
}

TEST_F(CommWindow, SaveConfigurationRunsTheHook)
{
    int saves = 0;
    // Without a hook the item does nothing.
    window->saveccfgmn->trigger();   // no hook yet: nothing happens
    SaveConfigurationHook = [&saves] { ++saves; };
    // With a hook set, each trigger calls it once.
    window->saveccfgmn->trigger();
    EXPECT_EQ(saves, 1);
}

TEST_F(CommWindow, WebPageOpensOnlyACheckedHost)
{
    // Only a bare host name or a dotted IPv4 address, trimmed of spaces, is opened. Text with a
    // path, port, scheme, user part, space, shell characters, a leading dash, an empty label, an
    // octet above 255 or a line break opens nothing.
    const struct {
        const char* text;
        const char* url;   // nullptr: nothing is opened
    } cases[] = {
        {"192.168.1.20", "http://192.168.1.20"},
        {"psu-01.lab.example", "http://psu-01.lab.example"},
        {" 10.0.0.5 ", "http://10.0.0.5"},
        {"", nullptr},
        {"1.2.3.4/cgi-bin/x", nullptr},
        {"1.2.3.4:8080", nullptr},
        {"http://evil.example", nullptr},
        {"user@host", nullptr},
        {"host;reboot", nullptr},
        {"a b", nullptr},
        {"$(reboot)", nullptr},
        {"-psu", nullptr},
        {"psu..lab", nullptr},
        {"999.1.1.1", nullptr},
        {"host\nname", nullptr},
    };
    std::vector<QUrl> opened;
    // Records each URL the window asks to open and reports back through the given callback.
    OpenUrlHook = [&opened](const QUrl& url, const TOpenReport& report) {
        opened.push_back(url);
        report("");
    };
    for (const auto& c : cases) {
        opened.clear();
        window->hoste->setText(QString::fromUtf8(c.text));
        window->openpsuwebpMNClick();
        if (c.url) {
            ASSERT_EQ(opened.size(), 1u) << c.text;
            EXPECT_EQ(opened[0].toString().toStdString(), c.url);
            EXPECT_EQ(opened[0].scheme(), "http");
            EXPECT_TRUE(opened[0].path().isEmpty());
        } else {
            EXPECT_TRUE(opened.empty()) << c.text;
        }
    }
}

// Without a program to open it, the operator is told where the page is.
TEST_F(CommWindow, AWebPageTheDesktopCannotOpenIsNamed)
{
    std::vector<std::string> warnings;
    // The hook reports `kNoDesktopOpener`, which the window must turn into a warning for the
    // operator.
    OpenUrlHook = [](const QUrl&, const TOpenReport& report) { report(kNoDesktopOpener); };
    InstallNoticeReceiver(&warnings, [&warnings](const TNotice& n) {
        if (n.kind == TNoticeKind::Warning)
            warnings.push_back(n.text);
    });
    window->hoste->setText("192.168.1.20");
    window->openpsuwebpMNClick();
    // The receiver captures the local `warnings` vector. It is removed before the asserts, so a
    // failing `ASSERT` cannot leave it installed after return.
    UninstallNoticeReceiver(&warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("web page could not be opened"), std::string::npos) << warnings[0];
    // The warning must name both the failure and the URL, so the operator can open the page by
    // hand.
    EXPECT_NE(warnings[0].find("http://192.168.1.20"), std::string::npos) << warnings[0];
}

// --- Adjustment tab ---------------------------------------------------------

TEST_F(CommWindow, ShowFillsTheAdjustmentTab)
{
    MeasInterval = 10;
    GraphSampleMs = 20;
    CheckDelayMs = 200;
    CheckTestVolt = 1.9;
    CheckTestCurr = 2.0;
    ResMin = 0.4;
    AmpMax = 1.8;
    CheckPowOn = true;
    window->openpsuwebpMN->setEnabled(true);
    window->compc->setCurrentIndex(1);
    window->show();
    // Showing the window fills the tab from the globals. The interval is shown through
    // `SecondsToText`, the graph delay as "N ms", and the check delay as a whole number. Volts,
    // amps and limits get two decimals, for example 1.9 becomes "1.90".
    EXPECT_EQ(window->saveveryed->text().toStdString(), SecondsToText(10));
    EXPECT_EQ(window->AddGraphDelay->text(), "20 ms");
    EXPECT_EQ(window->checkdelayLE->text(), "200");
    EXPECT_EQ(window->CheckVoltLE->text(), "1.90");
    EXPECT_EQ(window->CheckAmpLE->text(), "2.00");
    EXPECT_EQ(window->oc_rmine->text(), "0.40");
    EXPECT_EQ(window->oc_amaxe->text(), "1.80");
    EXPECT_TRUE(window->oc_powcb->isChecked());
    EXPECT_FALSE(window->oc_rescb->isChecked());
    // Showing also returns to the first tab and disables the web page item. Without Shift, the
    // Adjustment tab stays disabled.
    EXPECT_EQ(window->compc->currentIndex(), 0);
    EXPECT_FALSE(window->openpsuwebpMN->isEnabled());
    EXPECT_FALSE(window->compc->isTabEnabled(1));

    window->hide();
    MeasInterval = -1;
    ShiftHeld = true;
    window->show();
    // A negative interval is shown as "Disabled".
    EXPECT_EQ(window->saveveryed->text(), "Disabled");
    EXPECT_TRUE(window->compc->isTabEnabled(1));
    window->hide();
    ShiftHeld = false;
    window->show();
    EXPECT_TRUE(window->compc->isTabEnabled(1));   // once unlocked it stays so
    window->hide();
}

TEST_F(CommWindow, MeasurementIntervalOnEnter)
{
    UnlockAdjustment();
    const struct {
        const char* text;
        int stored;
        const char* shown;   // nullptr: SecondsToText(stored)
    } cases[] = {
        {"90", 90, nullptr}, {"1-2", -1, "Disabled"}, {"-5", -1, "Disabled"},
        // Unreadable text disables the file and says so, never "0s".
        {"abc", -3, "Disabled"}, {"", -3, "Disabled"},
    };
    for (const auto& c : cases) {
        window->saveveryed->setText(c.text);
        PressKey(window->saveveryed, Qt::Key_Return, "\r");
        EXPECT_EQ(MeasInterval.load() < 0, c.stored < 0) << c.text;
        if (c.stored >= 0) {
            EXPECT_EQ(MeasInterval.load(), c.stored) << c.text;
        }
        // A stored non-negative interval is shown through `SecondsToText`. Every negative one is
        // shown as "Disabled".
        EXPECT_EQ(window->saveveryed->text().toStdString(), c.shown ? c.shown : SecondsToText(c.stored)) << c.text;
    }
}

TEST_F(CommWindow, GraphIntervalOnEnter)
{
    UnlockAdjustment();
    const struct {
        const char* text;
        int stored;
    } cases[] = {{"3", 5}, {"20 ms", 20}, {"10", 10}, {"abc", 8}, {"", 8}, {"-7", 5}, {"250x9", 250}};
    for (const auto& c : cases) {
        window->AddGraphDelay->setText(c.text);
        PressKey(window->AddGraphDelay, Qt::Key_Return, "\r");
        EXPECT_EQ(GraphSampleMs.load(), c.stored) << c.text;
        EXPECT_EQ(window->AddGraphDelay->text(), QString("%1 ms").arg(c.stored)) << c.text;
    }
}

TEST_F(CommWindow, WindowEditsStoreOnlyWhatTheOperatorChanged)
{
    ResMin = 0.125;
    UnlockAdjustment();
    // 0.125 is shown with two decimals as "0.12".
    EXPECT_EQ(window->oc_rmine->text(), "0.12");
    // Focus leaves an unmodified edit, and the stored 0.125 stays. Reading the shown "0.12" back
    // would have lost precision.
    FocusOut(window->oc_rmine);   // tabbing through changes nothing
    EXPECT_DOUBLE_EQ(ResMin.load(), 0.125);

    window->oc_rmine->clear();
    // Typed keys are filtered as they arrive: the comma becomes a point and "x" and "+" are
    // dropped, leaving "1.5". On focus out it is stored and redisplayed as "1.50".
    Type(window->oc_rmine, "1,5x+");   // "," becomes ".", letters and "+" are dropped
    EXPECT_EQ(window->oc_rmine->text(), "1.5");
    FocusOut(window->oc_rmine);
    EXPECT_DOUBLE_EQ(ResMin.load(), 1.5);
    EXPECT_EQ(window->oc_rmine->text(), "1.50");

    window->oc_vmaxe->setText("junk");
    // `setText` leaves the edit unmodified, so the flag is set by hand for focus-out to commit.
    // Junk in this edit stores 0.0.
    window->oc_vmaxe->setModified(true);
    FocusOut(window->oc_vmaxe);
    EXPECT_DOUBLE_EQ(VoltMax.load(), 0.0);
    EXPECT_EQ(window->oc_vmaxe->text(), "0.00");
    window->hide();
}

TEST_F(CommWindow, CheckValueEditsFeedTheirVariables)
{
    CheckDelayMs = 200;
    CheckTestVolt = 1.9;
    UnlockAdjustment();
    window->checkdelayLE->clear();
    Type(window->checkdelayLE, "3");
    FocusOut(window->checkdelayLE);
    // A typed 3 is raised to 10 and shown as "10".
    EXPECT_EQ(CheckDelayMs.load(), 10);
    EXPECT_EQ(window->checkdelayLE->text(), "10");
    window->checkdelayLE->setText("x");
    window->checkdelayLE->setModified(true);
    FocusOut(window->checkdelayLE);
    // Unreadable check-delay text keeps the stored 10. The resistance limit, by contrast, turns
    // junk into 0.
    EXPECT_EQ(CheckDelayMs.load(), 10);

    window->CheckVoltLE->clear();
    Type(window->CheckVoltLE, "2,25");
    FocusOut(window->CheckVoltLE);
    // The comma is again turned into a point, so "2,25" stores 2.25.
    EXPECT_DOUBLE_EQ(CheckTestVolt.load(), 2.25);
    EXPECT_EQ(window->CheckVoltLE->text(), "2.25");
    window->hide();
}

TEST_F(CommWindow, CheckBoxesSetTheirFlags)
{
    const struct {
        QCheckBox* box;
        std::atomic<bool>* flag;
    } boxes[] = {{window->OutputCheckCB, &OutputCheckOn}, {window->oc_rescb, &CheckResOn},
                 {window->oc_powcb, &CheckPowOn},         {window->oc_voltcb, &CheckVoltOn},
                 {window->oc_ampcb, &CheckAmpOn}};
    for (const auto& b : boxes) {
        // A programmatic `setChecked` must update the matching atomic flag in both directions.
        b.box->setChecked(true);
        EXPECT_TRUE(b.flag->load()) << b.box->objectName().toStdString();
        b.box->setChecked(false);
        EXPECT_FALSE(b.flag->load()) << b.box->objectName().toStdString();
    }
}

// --- connection without a unit ----------------------------------------------

TEST(CommPort, TextToPort)
{
    const struct {
        const char* text;
        int port;
    } cases[] = {{"8462", 8462}, {" 8462 ", 8462}, {"1", 1}, {"65535", 65535}, {"abc", 8462}, {"", 8462},
                 {"80a", 8462}, {"+80", 80}, {"70000", 0},  {"65536", 0}, {"0", 0},         {"-1", 0},     {"99999999999999999999", 0}};
    // Surrounding spaces are trimmed and a leading "+" is accepted. Empty, unreadable or partly
    // numeric text gives 8462. Zero, negative, above 65535 or overflowing numbers give 0.
    for (const auto& c : cases)
        EXPECT_EQ(PortFromText(c.text), c.port) << c.text;
}

TEST_F(CommWindow, PortOutsideTheRangeIsAConnectionError)
{
    FrontSpy front;
    window->hoste->setText("127.0.0.1");
    // "70000" reads as port 0, which `connectbClick` must refuse before starting a client.
    window->porte->setText("70000");
    window->connectbClick();
    EXPECT_FALSE(window->ClientAlive());
    // A generation of 0 shows that no client thread was created. The controls stay as for a
    // disconnected window, and no `FW_CONNECTED` is posted.
    EXPECT_EQ(window->ClientGeneration(), 0);
    EXPECT_TRUE(window->connectb->isEnabled());
    EXPECT_FALSE(window->sendb->isEnabled());
    EXPECT_TRUE(Unstamped(LastLog()).startsWith("Connection error:22")) << LastLog().toStdString();
    plat::DelayUntil([] { return false; }, 20);
    EXPECT_EQ(front.Count(FW_CONNECTED), 0);
}

TEST_F(CommWindow, DisconnectWithoutAThreadRestoresTheControls)
{
    FrontSpy front;
    // Disconnecting with no client thread still resets the buttons and posts `FW_DISCONNECTED`,
    // which the test expects with argument 2.
    window->disconnectbClick();
    EXPECT_TRUE(window->connectb->isEnabled());
    EXPECT_FALSE(window->sendb->isEnabled());
    EXPECT_TRUE(plat::DelayUntil([&] { return front.Count(FW_DISCONNECTED) == 1; }, 2000));
    EXPECT_EQ(front.LastArg(FW_DISCONNECTED), 2);
}

} // namespace
