// The start-up sequence in this process: the windows it creates, the options
// it applies, the automatic connection to the simulated power supply and the
// events it leaves for the event loop.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <functional>
#include <memory>
#include <string>

#include "app/events.h"
#include "app/msgwnd.h"
#include "app/program_start.h"
#include "app/sharedu.h"
#include "common/frontpanel_fixture.h"
#include "connection/commwindow.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"
#include "psusim.h"
#include "recording/graphwindow.h"

namespace {

// Every wait in these tests goes through plat::DelayUntil; callers that pass no time get 3000 ms,
// so changing the default changes each of them.
bool WaitUntil(const std::function<bool()>& pred, int ms = 3000)
{
    return plat::DelayUntil(pred, ms);
}

// Each test starts from fresh shared state and its own TCP simulator. TearDown undoes SetUp in
// reverse, so a test that fails halfway still leaves the next one a clean start.
class StartSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedState();
        SetApplicationTitle(kDefaultApplicationTitle);
        // The start-up reads Shift through this hook, not the keyboard, so a test sets shiftDown
        // before StartUp to stand for a held key.
        ShiftKeyQueryHook = [this] { return shiftDown; };
        ASSERT_NO_FATAL_FAILURE(testutil::StartTcpSimulator(sim, ""));
        // Kept as text because both the command line and the port field take strings.
        port = std::to_string(sim->TcpPort());
    }
    void TearDown() override
    {
        // Disconnecting comes before the shutdown wait and the window teardown, because psucomf is
        // one of the windows being destroyed.
        if (psucomf)
            psucomf->disconnectbClick();
        // The result is not checked, so a slow shutdown cannot stop the rest of the clean-up.
        WaitForDeviceShutdown(3000);
        DestroyProgramWindows();
        // Messages posted while the windows closed are handled now, before the simulator they may
        // still talk to is stopped.
        plat::ProcessMessages();
        sim->Stop();
        ShiftKeyQueryHook = nullptr;
        // The command line, title and mailbox are global, so they are reset here or the next test
        // would inherit them.
        ProgramCommandLine = TCommandLine();
        SetApplicationTitle(kDefaultApplicationTitle);
        testutil::DrainMailbox();
        InitSharedState();
    }
    // Scans every line the simulator has logged for an exact "*IDN?". Lines from earlier in the
    // same test count too, unless ClearLines ran first.
    bool SimSawIdentity(int ms)
    {
        return WaitUntil([this] {
            for (const auto& l : sim->Lines())
                if (l == "*IDN?")
                    return true;
            return false;
        }, ms);
    }
    std::unique_ptr<psusim::Simulator> sim;
    std::string port;
    bool shiftDown = false;
};

} // namespace

TEST_F(StartSequence, CreatesTheWindowsAppliesOptionsAndConnects)
{
    StartUp(TCommandLine({"/a", "127.0.0.1", "/p", port, "/c", "/t", "Lab 3", "/l", "abc", "/u", "40"}));

    ASSERT_NE(PsuFrontpF, nullptr);
    ASSERT_NE(psucomf, nullptr);
    ASSERT_NE(NgrafF, nullptr);
    ASSERT_NE(WVostMsg, nullptr);
    // The handles are atomics, read with load(); nonzero means the window was registered.
    EXPECT_NE(FrontWnd.load(), 0);
    EXPECT_NE(CommWnd.load(), 0);
    EXPECT_NE(GraphWnd.load(), 0);
    EXPECT_NE(MsgWnd.load(), 0);
    EXPECT_FALSE(WVostMsg->isVisible());
    EXPECT_EQ(WVostMsg->windowTitle(), "VostTesPSU_msgw_tmp");

    // Created with the title option; the connection then put the title alone
    // in both titles, as connecting with a title does.
    EXPECT_EQ(FrontCaption, "KV-Tes Controller - Lab 3");
    EXPECT_EQ(CustomTitle, "Lab 3");
    EXPECT_TRUE(TitleGiven);
    EXPECT_EQ(PsuFrontpF->windowTitle(), "Lab 3");
    EXPECT_EQ(ApplicationTitle(), "Lab 3");
    EXPECT_TRUE(psucomf->windowTitle().endsWith(" - Lab 3")) << psucomf->windowTitle().toStdString();
    EXPECT_TRUE(PositionGiven);
    EXPECT_EQ(PsuFrontpF->pos(), QPoint(10, 40));
    EXPECT_EQ(psucomf->hoste->text(), "127.0.0.1");
    EXPECT_EQ(psucomf->porte->text().toStdString(), port);
    EXPECT_EQ(PsuFrontpF->psuinfost->text(), "Connnect to: 127.0.0.1");

    // The connection started inside the start-up; logging was switched off after it.
    EXPECT_TRUE(psucomf->ClientAlive());
    // Logging is switched off after the connection starts, so it reads unchecked even though the
    // client is alive.
    EXPECT_FALSE(psucomf->logingmi->isChecked());
    EXPECT_TRUE(SimSawIdentity(3000));
    EXPECT_TRUE(WaitUntil([] { return PsuFrontpF->connectmiTag == 1; }));
}

// StartUp alone leaves the graph hidden and no discovery window. Both appear only once the posted
// start-up event is handled inside the wait.
TEST_F(StartSequence, StartupEventShowsTheGraphAndDiscoveryOpensOnRequest)
{
    NoticeText.clear();
    StartUp(TCommandLine({"/d"}));
    PsuFrontpF->show();
    EXPECT_TRUE(NgrafF->isHidden());
    EXPECT_EQ(DiscoveryWnd.load(), 0);
    ASSERT_TRUE(WaitUntil([] { return NgrafF->isVisible() && DiscoveryWnd.load() != 0; }));
    // The graph is placed inside the main window's client area, not shown as a window of its own.
    EXPECT_EQ(NgrafF->parentWidget(), PsuFrontpF->client);
    EXPECT_FALSE(psucomf->ClientAlive());
}

TEST_F(StartSequence, OptionsAreAppliedAfterTheWindowsExist)
{
    struct Case {
        std::vector<std::string> args;
        const char* host;
        const char* portText;
        bool positionGiven;
    };
    // An empty host means the field must keep its earlier text. These cases show that a later /a
    // replaces an earlier one while //address= does not replace /a, that /A and a bare /c are not
    // taken as addresses, and that only /u sets PositionGiven.
    const Case cases[] = {
        {{"/a", "10.0.0.5", "/a", "10.0.0.6"}, "10.0.0.6", "8462", false},
        {{"/a", "10.0.0.5", "//address=10.0.0.6"}, "10.0.0.5", "8462", false},
        {{"/A", "10.0.0.5"}, "", "8462", false},
        {{"/a", "/c"}, "", "8462", false},
        {{"//port=9001", "/address", "h.example"}, "h.example", "9001", false},
        {{"/u", "77"}, "", "8462", true},
        {{"/w"}, "", "8462", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        // Reset for each case, so that PositionGiven or TitleGiven from the case before cannot
        // leak into this one.
        InitSharedState();
        CreateProgramWindows();
        const std::string hostBefore = psucomf->hoste->text().toStdString();
        ApplyCommandLineOptions(TCommandLine(c.args));
        EXPECT_EQ(psucomf->hoste->text().toStdString(), *c.host ? c.host : hostBefore);
        EXPECT_EQ(psucomf->porte->text().toStdString(), c.portText);
        EXPECT_EQ(PositionGiven, c.positionGiven);
        EXPECT_FALSE(TitleGiven);
        DestroyProgramWindows();
    }
}

TEST_F(StartSequence, TitleOptionWithoutConnecting)
{
    StartUp(TCommandLine({"//title=Bench 3"}));
    // Without a connection, the title is appended to each window's own base title rather than
    // replacing it.
    EXPECT_EQ(PsuFrontpF->windowTitle(), "KV-Tes Controller - Bench 3");
    EXPECT_EQ(ApplicationTitle(), "KV-Tes - Bench 3");
    EXPECT_EQ(psucomf->windowTitle(), "PSU Communication KV-Tes - Bench 3");
    EXPECT_FALSE(PositionGiven);
}

TEST_F(StartSequence, FastOptionSwitchesFastModeOn)
{
    CreateProgramWindows();
    ApplyCommandLineOptions(TCommandLine({"/f"}));
    // The checkbox changes after the options are applied, so the test waits for it. Fast mode then
    // sets a 7 ms poll interval.
    ASSERT_TRUE(WaitUntil([] { return psucomf->fastmodecb->isChecked(); }, 1000));
    EXPECT_EQ(PollIntervalMs.load(), 7);
}

TEST_F(StartSequence, AutomaticConnectionFollowsSettingShiftAndOptions)
{
    struct Case {
        std::vector<std::string> args;
        bool setting;
        bool shift;
        bool connects;
    };
    // Shift blocks only the setting: /c still connects while Shift is held. /n and /noconnect
    // block even with the setting on, and /noconnect beats /connect.
    const Case cases[] = {
        {{}, true, false, true},
        {{}, true, true, false},
        {{"/c"}, false, true, true},
        {{"/n"}, true, false, false},
        {{"/noconnect", "/connect"}, true, false, false},
        {{}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? "setting " : "") + (c.shift ? "shift " : "") +
                     (c.args.empty() ? "" : c.args[0]));
        InitSharedState();
        // The log is cleared so that SimSawIdentity sees only this case's lines.
        sim->ClearLines();
        const int acceptedBefore = sim->AcceptedConnections();
        CreateProgramWindows();
        psucomf->hoste->setText("127.0.0.1");
        psucomf->porte->setText(QString::fromStdString(port));
        psucomf->autoconnectmn->setChecked(c.setting);
        EXPECT_EQ(StartAutomaticConnection(TCommandLine(c.args), c.shift), c.connects);
        if (c.connects) {
            EXPECT_TRUE(SimSawIdentity(3000));
        } else {
            // This gives a wrongly started connection 150 ms to show up as a new accept.
            plat::Delay(150);
            EXPECT_EQ(sim->AcceptedConnections(), acceptedBefore);
            EXPECT_FALSE(psucomf->ClientAlive());
        }
        // Each case disconnects and waits, so the next case's accept count and client state start
        // clean.
        psucomf->disconnectbClick();
        ASSERT_TRUE(WaitForDeviceShutdown(3000));
        DestroyProgramWindows();
    }
}

TEST_F(StartSequence, ShiftAtStartIsReadFromTheKeyboardForTheConnectionOnly)
{
    // Held at start, let go before the main window saw a key: it keeps the
    // automatic connection from happening, and nothing more.
    shiftDown = true;
    StartUp(TCommandLine({"/a", "127.0.0.1", "/p", port}));
    EXPECT_FALSE(psucomf->ClientAlive());
    EXPECT_FALSE(ShiftHeld.load());
    psucomf->show();
    // SetTS is enabled only while ShiftHeld is set. The Shift held at start did not set it.
    EXPECT_FALSE(psucomf->SetTS->isEnabled());
    psucomf->hide();

    // Only the main window's key events tell ShiftHeld.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    QApplication::sendEvent(PsuFrontpF, &press);
    EXPECT_TRUE(ShiftHeld.load());
    psucomf->show();
    EXPECT_TRUE(psucomf->SetTS->isEnabled());
    // A real release still carries ShiftModifier. ShiftHeld must go false all the same.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    QApplication::sendEvent(PsuFrontpF, &release);
    EXPECT_FALSE(ShiftHeld.load());
}

TEST_F(StartSequence, MessageWindowAnswersArrangementRequests)
{
    StartUp(TCommandLine());
    ASSERT_NE(WVostMsg, nullptr);
    // A request from inside this program: our main window goes to the top
    // edge and the asker learns our left edge.
    PsuFrontpF->move(300, 200);
    // The FrontWnd argument moves the main window to (20,1) and then reports 20 as the left edge.
    // The window is then shifted right by its width plus 30; with a width of 400 it lands at x =
    // 450.
    plat::SendMessage(MsgWnd, plat::LM_MSGWND, 0, FrontWnd);
    EXPECT_EQ(PsuFrontpF->pos(), QPoint(20, 1));
    ASSERT_TRUE(WaitUntil([] { return ArrangeMaxLeft.load() == 20; }, 1000));
    EXPECT_EQ(PsuFrontpF->pos(), QPoint(20 + PsuFrontpF->width() + 30, 1));

    // Arranged already: the left edge stays, only the top moves.
    PsuFrontpF->move(700, 300);
    plat::SendMessage(MsgWnd, plat::LM_MSGWND, 0, 0);
    EXPECT_EQ(PsuFrontpF->pos(), QPoint(700, 1));

    // With a position given on the command line nothing moves.
    PositionGiven = true;
    PsuFrontpF->move(5, 6);
    plat::SendMessage(MsgWnd, plat::LM_MSGWND, 0, FrontWnd);
    // Gives any deferred move time to happen before checking that none did.
    plat::Delay(20);
    EXPECT_EQ(PsuFrontpF->pos(), QPoint(5, 6));
}
