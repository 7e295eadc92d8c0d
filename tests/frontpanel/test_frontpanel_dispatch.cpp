// The front panel's event table: what each FW_ event does to the window, and
// what it sends on to the communication window.
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>

#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

// Text colour of a label, used to check the check-state colours.
QColor TextColour(const QLabel* l)
{
    return l->palette().color(QPalette::WindowText);
}

// Background colour of a frame, used for the output panel.
QColor PanelColour(const QFrame* f)
{
    return f->palette().color(QPalette::Window);
}

} // namespace

using FrontDispatch = FrontPanelTest;

TEST_F(FrontDispatch, ConnectedAndDisconnectedFollowTheCommunicationWindow)
{
    // Tag 2 goes with the Connect text and tag 1 with Disconnect. The idle text is "Disconnected",
    // but after an FW_DISCONNECTED it reads "Not Connected".
    EXPECT_EQ(front->connectmiTag, 2);
    EXPECT_FALSE(front->contrlm->menuAction()->isEnabled());
    EXPECT_EQ(front->timerinf->text(), "Disconnected");

    front->FrontWndMessage(FW_CONNECTED, 2);
    EXPECT_EQ(front->connectmi->text(), "&Disconnect!");
    EXPECT_EQ(front->connectmiTag, 1);
    EXPECT_TRUE(front->contrlm->menuAction()->isEnabled());
    EXPECT_EQ(front->timerinf->text(), "Connected");

    front->FrontWndMessage(FW_DISCONNECTED, 2);
    EXPECT_EQ(front->connectmi->text(), "&Connect!");
    EXPECT_EQ(front->connectmiTag, 2);
    EXPECT_FALSE(front->contrlm->menuAction()->isEnabled());
    EXPECT_EQ(front->timerinf->text(), "Not Connected");
    // The measurement writer's result code follows the text.
    EXPECT_TRUE(front->frontstb->currentMessage().startsWith(" Writing data to measurement file "))
        << front->frontstb->currentMessage().toStdString();
    // Neither event sends anything to the communication window.
    EXPECT_TRUE(probe->events.empty());
}

TEST_F(FrontDispatch, NegativeSetPointsAreSentOnceAfterTheCountdown)
{
    struct Case {
        int64_t start;
        bool atOnce;
    };
    // Counts of 5 and 1 go through the queue, while 0 and any negative count send at once. Every
    // case ends with exactly one send.
    for (const Case c : {Case{5, false}, Case{1, false}, Case{0, true}, Case{-1, true}, Case{-100, true}}) {
        SCOPED_TRACE(c.start);
        // Events are cleared per case so that each count is judged on its own sends.
        probe->events.clear();
        front->FrontWndMessage(FW_SENDNEGDELAYED, c.start);
        // Sent (synchronously) at once only when the count is used up.
        EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), c.atOnce ? 1 : 0);
        // However slow the machine, the countdown ends; a second send would
        // follow at once behind the first.
        EXPECT_TRUE(WaitUntil([&] { return probe->Count(CW_NEGSETPOINTS) >= 1; }));
        Pump(20);
        EXPECT_EQ(probe->Count(CW_NEGSETPOINTS), 1);
        EXPECT_EQ(probe->events.size(), 1u);
    }
}

TEST_F(FrontDispatch, NegativeSetPointsWaitBehindEventsQueuedMeanwhile)
{
    // Five hops through the queue: events posted right after the start are
    // handled before the negative set-points go out.
    front->FrontWndMessage(FW_SENDNEGDELAYED, 5);
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_CLEARSTATS, 0);
    ASSERT_TRUE(WaitUntil([&] { return probe->Count(CW_NEGSETPOINTS) >= 1; }));
    // FW_CLEARSTATS, posted after the start, produces CW_CLEARENERGY ahead of the set-points,
    // which confirms the countdown hops through the queue.
    ASSERT_EQ(probe->Codes(), (std::vector<int>{CW_CLEARENERGY, CW_NEGSETPOINTS}));
}

TEST_F(FrontDispatch, DeferredPollEndsInExactlyOneMeasurementRequest)
{
    // Every count, including zero and negatives, ends in a single CW_MEASURE with no other event.
    for (int64_t n : {int64_t{10}, int64_t{1}, int64_t{0}, int64_t{-1}, int64_t{-50}}) {
        SCOPED_TRACE(n);
        probe->events.clear();
        front->FrontWndMessage(FW_DEFERREDPOLL, n);
        // Each pass waits a millisecond and posts the next: on a loaded
        // machine the request may take a while; nothing may follow it.
        EXPECT_TRUE(WaitUntil([this] { return probe->Count(CW_MEASURE) > 0; }, 3000));
        Pump(50);
        EXPECT_EQ(probe->Count(CW_MEASURE), 1);
        EXPECT_EQ(probe->events.size(), 1u);
    }
}

TEST_F(FrontDispatch, OutputCheckLabelChain)
{
    front->FrontWndMessage(FW_CHECKRUNNING, 0);
    EXPECT_FALSE(front->freezel->isHidden());
    EXPECT_EQ(front->freezel->text(), "Checking Output...");
    EXPECT_EQ(TextColour(front->freezel), QColor(0xFF, 0x80, 0x00));   // $0080FF
    EXPECT_EQ(PanelColour(front->outpan), QColor(0xFF, 0x80, 0x00));

    // An OK check turns the text green and passes one CW_LABELCOUNTDOWN on to the communication
    // window.
    front->FrontWndMessage(FW_CHECKOK, 0);
    EXPECT_EQ(front->freezel->text(), "Output OK");
    EXPECT_EQ(TextColour(front->freezel), QColor(0x00, 0x80, 0x00));
    Pump(5);
    ASSERT_EQ(probe->Codes(), (std::vector<int>{CW_LABELCOUNTDOWN}));

    // The communication window answers with 129; five pauses later the label goes.
    front->FrontWndMessage(FW_LABELCOUNTDOWN, 0);
    EXPECT_FALSE(front->freezel->isHidden());
    // The label hides by itself within 2 s, and no further event goes out during that time.
    ASSERT_TRUE(WaitUntil([this] { return front->freezel->isHidden(); }, 2000));
    EXPECT_EQ(probe->events.size(), 1u);
}

TEST_F(FrontDispatch, CountdownStartedPartWayStillHidesTheLabel)
{
    // Each code, delivered directly after FW_GRAPHPAUSED has shown the label, must still end with
    // the label hidden.
    for (int code : {125, 127, 128}) {
        SCOPED_TRACE(code);
        front->FrontWndMessage(FW_GRAPHPAUSED, 0);
        ASSERT_FALSE(front->freezel->isHidden());
        front->FrontWndMessage(code, 0);
        ASSERT_TRUE(WaitUntil([this] { return front->freezel->isHidden(); }, 2000));
    }
}

TEST_F(FrontDispatch, FailedCheckUnchecksTheOutputAndStopsTheProgram)
{
    int switched = 0;
    QObject::connect(front->output, &QPushButton::toggled, [&switched] { ++switched; });
    // Checking the button fires toggled. The counter is reset afterwards, so only the check's own
    // uncheck is counted.
    front->output->setChecked(true);
    switched = 0;
    ProgramRunning = true;

    // A failed check turns the label and output panel red, unchecks the output with one toggle,
    // and clears ProgramRunning.
    front->FrontWndMessage(FW_CHECKLIMIT, 0);
    EXPECT_EQ(front->freezel->text(), "Output LIMIT!");
    EXPECT_FALSE(front->freezel->isHidden());
    EXPECT_EQ(TextColour(front->freezel), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(PanelColour(front->outpan), QColor(0xFF, 0x00, 0x00));
    EXPECT_FALSE(front->output->isChecked());
    EXPECT_EQ(switched, 1);
    EXPECT_FALSE(ProgramRunning.load());

    // Already off: no output handling, but the program still stops.
    ProgramRunning = true;
    front->FrontWndMessage(FW_CHECKLIMIT, 0);
    EXPECT_EQ(switched, 1);
    EXPECT_FALSE(ProgramRunning.load());
}

TEST_F(FrontDispatch, GraphPausedKeepsTheColourOfTheLastCheck)
{
    front->FrontWndMessage(FW_CHECKRUNNING, 0);
    front->FrontWndMessage(FW_HIDELABEL, 0);
    EXPECT_TRUE(front->freezel->isHidden());
    // The paused label reuses the orange of the last check even though it was hidden in between.
    front->FrontWndMessage(FW_GRAPHPAUSED, 0);
    EXPECT_FALSE(front->freezel->isHidden());
    EXPECT_EQ(front->freezel->text(), "Graph Paused!");
    EXPECT_EQ(TextColour(front->freezel), QColor(0xFF, 0x80, 0x00));
}

TEST_F(FrontDispatch, SequencerStepListAndState)
{
    front->FrontWndMessage(FW_SEQSTEP, 7);
    EXPECT_EQ(SeqStepShown, 7u);
    EXPECT_EQ(front->seqrunb->toolTip(), "Step: 7");
    // The step is stored unsigned, so -1 becomes 4294967295 (2^32 - 1).
    front->FrontWndMessage(FW_SEQSTEP, -1);
    EXPECT_EQ(front->seqrunb->toolTip(), "Step: 4294967295");

    SequenceList = "Burn-in\nRamp\nPulse\n";
    SequenceName = "Ramp";
    front->FrontWndMessage(FW_SEQLIST, 0);
    ASSERT_EQ(front->SeqCB->count(), 3);
    EXPECT_EQ(front->SeqCB->itemText(0), "Burn-in");
    EXPECT_EQ(front->SeqCB->itemText(2), "Pulse");
    EXPECT_EQ(front->SeqCB->currentText(), "Ramp");

    // A list with no trailing line feed still gives its one entry.
    SequenceList = "Only";
    SequenceName = "Only";
    front->FrontWndMessage(FW_SEQLIST, 0);
    ASSERT_EQ(front->SeqCB->count(), 1);
    EXPECT_EQ(front->SeqCB->currentText(), "Only");
}

TEST_F(FrontDispatch, DeviceErrorKeepsTheLowThirtyTwoBits)
{
    front->FrontWndMessage(FW_DEVICEERROR, -222);
    EXPECT_EQ(DevError, -222);
    // Only the low 32 bits are kept: (1 << 32) + 5 gives 5, while -222 keeps its sign.
    front->FrontWndMessage(FW_DEVICEERROR, (int64_t{1} << 32) + 5);
    EXPECT_EQ(DevError, 5);
    front->FrontWndMessage(FW_DEVICEERROR, 0);
    EXPECT_EQ(DevError, 0);
}

TEST_F(FrontDispatch, ClientEndedRestoresTheCaption)
{
    front->setWindowTitle("Bench 1");
    // When the client ends, the caption returns to the default title.
    front->FrontWndMessage(FW_CLIENTENDED, 0);
    EXPECT_EQ(front->windowTitle(), "KV-Tes Controller");
}

TEST_F(FrontDispatch, TextsFromTheNetworkStayPlain)
{
    WebInfoText = "<b>38 C</b> <img src=x>";
    front->FrontWndMessage(FW_WEBSTATUS, 0);
    EXPECT_EQ(front->psuwebinfl->text(), "<b>38 C</b> <img src=x>");
    for (const QLabel* l : {front->psuwebinfl, front->psustatusl, front->psuinfost, front->statuslabel,
                            front->statv, front->stata, front->statp, front->statr})
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
}

TEST_F(FrontDispatch, StatusTextsOfTimingAndGraphReadout)
{
    // The value is divided by 1000 and shown with two decimals, so 1500 gives 1.50 and 123456
    // rounds to 123.46.
    front->FrontWndMessage(FW_SHOWMS, 1500);
    EXPECT_EQ(front->psustatusl->text(), "1.50 ms");
    front->FrontWndMessage(FW_SHOWMS, 250);
    EXPECT_EQ(front->psustatusl->text(), "0.25 ms");
    front->FrontWndMessage(FW_SHOWMS, 123456);
    EXPECT_EQ(front->psustatusl->text(), "123.46 ms");

    GraphReadout = "12.00V  1.20A";
    front->FrontWndMessage(FW_GRAPHREADOUT, 0);
    // The graph readout is shown in the status bar behind one leading space.
    EXPECT_EQ(front->frontstb->currentMessage(), " 12.00V  1.20A");
}

TEST_F(FrontDispatch, ArrangeReplyMovesBesideTheWidestWindow)
{
    // ArrangeMaxLeft keeps the largest value received, and the window moves to that value plus its
    // own width plus 30, at y 1. With PositionGiven the maximum still updates but the window stays
    // put.
    front->FrontWndMessage(FW_ARRANGEREPLY, 300);
    EXPECT_EQ(ArrangeMaxLeft.load(), 300);
    EXPECT_EQ(front->pos(), QPoint(300 + front->width() + 30, 1));

    front->move(5, 50);
    front->FrontWndMessage(FW_ARRANGEREPLY, 100);   // smaller: kept, still moves
    EXPECT_EQ(ArrangeMaxLeft.load(), 300);
    EXPECT_EQ(front->pos(), QPoint(300 + front->width() + 30, 1));

    PositionGiven = true;
    front->move(5, 50);
    front->FrontWndMessage(FW_ARRANGEREPLY, 400);
    EXPECT_EQ(ArrangeMaxLeft.load(), 400);
    EXPECT_EQ(front->pos(), QPoint(5, 50));
}

TEST_F(FrontDispatch, ShowGraphDocksTheGraphWindow)
{
    EXPECT_TRUE(graph->isHidden());
    front->FrontWndMessage(FW_SHOWGRAPH, 0);
    EXPECT_TRUE(graph->isVisible());
    // The graph becomes a child of the client area instead of a top-level window.
    EXPECT_EQ(graph->parentWidget(), front->client);
    EXPECT_FALSE(graph->isWindow());
}

TEST_F(FrontDispatch, StartupShowsTheGraphOnlyWithoutANotice)
{
    NoticeText = "\u26A0\n";
    front->FrontWndMessage(FW_STARTUP, 0);
    Pump(20);
    // With a notice the start-up leaves the graph hidden. Without one, the graph appears later
    // through a posted event.
    EXPECT_TRUE(graph->isHidden());

    NoticeText.clear();
    front->FrontWndMessage(FW_STARTUP, 0);
    EXPECT_TRUE(graph->isHidden());   // posted, not done at once
    ASSERT_TRUE(WaitUntil([this] { return graph->isVisible(); }, 1000));
}

TEST_F(FrontDispatch, WideLayoutAndStatisticsClear)
{
    front->FrontWndMessage(FW_WIDELAYOUT, 0);
    EXPECT_TRUE(WideLayout);
    EXPECT_TRUE(front->wideMN->isChecked());

    front->FrontWndMessage(FW_CLEARSTATS, 0);
    EXPECT_EQ(probe->Codes(), (std::vector<int>{CW_CLEARENERGY}));
}

TEST_F(FrontDispatch, UnlistedCodesChangeNothing)
{
    const QString caption = front->windowTitle();
    const QString status = front->frontstb->currentMessage();
    // These include values just past the table, negatives, and a value beyond 32 bits. None of
    // them may touch the caption, status, tag, label, graph or error, or send any event.
    for (int64_t code : {int64_t{3}, int64_t{4}, int64_t{99}, int64_t{-1}, int64_t{-2048}, int64_t{1026},
                         int64_t{1025}, int64_t{8191}, int64_t{1} << 40}) {
        SCOPED_TRACE(code);
        front->FrontWndMessage(code, 7);
        Pump(2);
        EXPECT_EQ(front->windowTitle(), caption);
        EXPECT_EQ(front->frontstb->currentMessage(), status);
        EXPECT_EQ(front->connectmiTag, 2);
        EXPECT_TRUE(front->freezel->isHidden());
        EXPECT_TRUE(graph->isHidden());
        EXPECT_EQ(DevError, 0);
        EXPECT_TRUE(probe->events.empty());
    }
}

TEST_F(FrontDispatch, PostedEventsReachTheDispatcherInOrder)
{
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_DEVICEERROR, 17);
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_CONNECTED, 2);
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_DEVICEERROR, 18);
    // DevError ending at 18 together with tag 1 shows that all three posts ran in the order they
    // were posted.
    ASSERT_TRUE(WaitUntil([] { return DevError == 18; }, 1000));
    EXPECT_EQ(front->connectmiTag, 1);
    // Other LM_ messages to the front panel's handle are not front-panel events.
    plat::SendMessage(FrontWnd, plat::LM_COMMWND, FW_DEVICEERROR, 99);
    EXPECT_EQ(DevError, 18);
}

TEST_F(FrontDispatch, ConnectItemWithAnAddressConnectsThenSwitchesLoggingOff)
{
    // The real communication window holds the address; the probe takes its events.
    auto* comm = new Tpsucomf();
    psucomf = comm;
    CommWnd = probe->handle;
    comm->hoste->setText("127.0.0.1");

    // With an address set, the toggle sends CW_CONNECT followed by CW_LOGGINGOFF. Once connected,
    // it sends one CW_DISCONNECT with argument 0.
    front->FrontWndMessage(FW_CONNECTTOGGLE, 0);
    EXPECT_EQ(probe->Codes(), (std::vector<int>{CW_CONNECT, CW_LOGGINGOFF}));

    probe->events.clear();
    front->FrontWndMessage(FW_CONNECTED, 2);
    front->FrontWndMessage(FW_CONNECTTOGGLE, 0);
    EXPECT_EQ(probe->Codes(), (std::vector<int>{CW_DISCONNECT}));
    EXPECT_EQ(probe->events[0].second, 0);

    // The globals are restored so that the fixture's teardown sees the probe setup it built.
    delete comm;
    psucomf = nullptr;
    CommWnd = probe->handle;
}
