// FrontWndMessage: the front panel's one entry for the events that the client
// thread, the worker threads and the other windows post to it.
#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <chrono>
#include <thread>

#include "app/events.h"
#include "app/sharedu.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/numbers.h"
#include "recording/graphwindow.h"
#include "recording/meas_samples.h"

namespace {

// Blocks the calling thread, which is the one handling the message, for the given number of
// milliseconds.
void PauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Queues a code back to this window. It returns through HandleMessage into FrontWndMessage on a
// later pass of the message loop, never as a nested call.
void PostFront(int64_t code, intptr_t arg)
{
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, static_cast<intptr_t>(code), arg);
}

}   // namespace

// Only LM_FRONTWND is acted on. Every message, handled or not, returns 0.
intptr_t TPsuFrontpF::HandleMessage(int msg, intptr_t wParam, intptr_t lParam)
{
    if (msg == plat::LM_FRONTWND)
        FrontWndMessage(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
    return 0;
}

// When show is false the visibility is left as it is, not hidden. The palette is only touched when
// setColour is true.
void TPsuFrontpF::SetFreezeLabel(const QString& text, bool setColour, uint32_t bgr, bool show)
{
    freezel->setText(text);
    if (setColour) {
        QPalette pal = freezel->palette();
        pal.setColor(QPalette::WindowText, BgrColor(bgr));
        freezel->setPalette(pal);
    }
    if (show)
        freezel->show();
}

void TPsuFrontpF::SetOutpanColour(uint32_t bgr)
{
    QPalette pal = outpan->palette();
    pal.setColor(QPalette::Window, BgrColor(bgr));
    outpan->setPalette(pal);
}

// repaint() paints at once rather than scheduling a paint, so the change is on screen before the
// sleeps that follow.
void TPsuFrontpF::RepaintNow()
{
    repaint();
}

void TPsuFrontpF::FrontWndMessage(int64_t code, int64_t arg)
{
    // Handlers that keep the argument in a 32-bit variable keep its low 32 bits.
    const auto arg32 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(arg) & 0xFFFFFFFFu));

    // With arg equal to 0x100000005, arg32 is 5; with arg equal to 0xFFFFFFFF, arg32 is -1.
    switch (code) {
    // Refreshes with the argument's low 32 bits, then advances the program by one step only while
    // it is running.
    case FW_REFRESH:
        RefreshDisplays(true, arg32);
        if (ProgramRunning)
            StepProgram();
        break;

    // Sets the connect entry to Disconnect and tags it 1, then enables Control.
    case FW_CONNECTED:
        connectmi->setText(QStringLiteral("&Disconnect!"));
        connectmiTag = 1;
        contrlm->menuAction()->setEnabled(true);
        timerinf->setText(QStringLiteral("Connected"));
        TrackClientThread();
        break;

    // Restores the Connect caption with tag 2, disables Control and writes the measurements. The
    // number that the save returns is shown in the status bar.
    case FW_DISCONNECTED: {
        connectmi->setText(QStringLiteral("&Connect!"));
        connectmiTag = 2;
        contrlm->menuAction()->setEnabled(false);
        timerinf->setText(QStringLiteral("Not Connected"));
        const int result = SaveMeasurements();
        frontstb->showMessage(QStringLiteral(" Writing data to measurement file %1").arg(result));
        break;
    }

    case FW_NOOP:
        break;

    // For example, an argument of 2 posts 1 and then 0, and the set-points are sent on the third
    // pass.
    case FW_SENDNEGDELAYED:
        // The negative set-points go out only after the queue has carried the
        // event round a few times, behind what the device-ready handling sent.
        if (arg <= 0)
            plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_NEGSETPOINTS, 0);
        else
            PostFront(FW_SENDNEGDELAYED, static_cast<intptr_t>(arg - 1));
        break;

    case FW_CONNECTTOGGLE:
        connectmiClick();
        break;

    case FW_SHOWGRAPH:
        if (NgrafF) {
            FormChangeBounds();
            NgrafF->show();
        }
        break;

    case FW_WIDELAYOUT:
        wideMNClick();
        break;

    case FW_CLEARSTATS:
        clearstatmnClick();
        break;

    case FW_DEVICEREADY:
        ApplyPsuInfo();
        break;

    // Refreshes with LastCommMs instead of the argument, and moves the ramp on only while one is
    // active.
    case FW_MEASUREMENT:
        RefreshDisplays(false, LastCommMs);
        if (RampActive)
            RampSetpoints(true);
        break;

    case FW_DEVICEERROR:
        DevError = arg32;
        break;

    case FW_CLIENTENDED:
        setWindowTitle(QStringLiteral("KV-Tes Controller"));
        break;

    case FW_SEQSTATE:
        ShowSequencerState();
        break;

    case FW_SEQSTEP:
        // The step number is kept and also shown as the Run button's tip.
        SeqStepShown = static_cast<uint32_t>(arg32);
        seqrunb->setToolTip(QStringLiteral("Step: %1").arg(SeqStepShown));
        break;

    case FW_SEQLIST:
        ShowSequenceList();
        break;

    case FW_GRAPHPAUSED:
        SetFreezeLabel(QStringLiteral("Graph Paused!"), false, 0, true);
        break;

    case FW_CHECKRUNNING:
        SetFreezeLabel(QStringLiteral("Checking Output..."), true, 0x0080FF, true);
        SetOutpanColour(0x0080FF);
        break;

    // The label gets its new text and colour but is not shown. It stays visible only if an earlier
    // message showed it.
    case FW_CHECKOK:
        SetFreezeLabel(QStringLiteral("Output OK"), true, 0x008000, false);
        RepaintNow();
        PauseMs(10);
        plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_LABELCOUNTDOWN, 0);
        break;

    case FW_CHECKLIMIT:
        // Also stops the program so that FW_REFRESH no longer steps it.
        SetFreezeLabel(QStringLiteral("Output LIMIT!"), true, 0x0000FF, true);
        // Unchecking runs the output handling only when the toggle was on.
        output->setChecked(false);
        SetOutpanColour(0x0000FF);
        ProgramRunning = false;
        break;

    case FW_HIDELABEL:
        freezel->hide();
        break;

    // Each code here repaints, waits 70 ms and posts the code one lower. A run from 128 passes
    // 127, 126 and 125 and ends at 124.
    case 125:
    case 126:
    case 127:
    case 128:
    case FW_LABELCOUNTDOWN:
        // 125 posts 124, FW_HIDELABEL.
        RepaintNow();
        PauseMs(70);
        PostFront(code - 1, 0);
        break;

    case FW_RESTARTPROGRAM:
        restartmClick();
        break;

    case FW_WEBSTATUS:
        psuwebinfl->setText(QString::fromStdString(LockedCopy(WebInfoText)));
        break;

    case FW_STARTSEARCH:
        if (DiscoveryWnd != 0)
            DiscoveryStartSearch();
        break;

    case FW_OPENDISCOVERY:
        SearchPSuMNClick();
        break;

    case FW_SHOWMS:
        // The argument counts thousandths of a millisecond, so 1500 becomes 1.5 before formatting.
        psustatusl->setText(QString::fromStdString(plat::Format("%4f", {static_cast<double>(arg) * 0.001}) + " ms"));
        break;

    case FW_GRAPHREADOUT:
        frontstb->showMessage(QStringLiteral(" ") + QString::fromStdString(GraphReadout));
        break;

    case FW_GRAPHPOINT:
        // A point is skipped only when Pause on Low Power is checked and the peak power is at most
        // 5.0.
        if (NgrafF && !(autostop->isChecked() && PeakPower.load() <= 5.0))
            NgrafF->GraphNewPoint();
        break;

    case FW_ARRANGEREPLY:
        // Keeps the largest left edge reported so far. For example, with that edge at 100 and a
        // width of 520, the window moves to x 650 and y 1, unless a position was given.
        if (arg32 > ArrangeMaxLeft)
            ArrangeMaxLeft = arg32;
        if (!PositionGiven)
            move(ArrangeMaxLeft + width() + 30, 1);
        break;

    case FW_MSGWNDCREATED:
        break;

    // The startup picture takes precedence when there is notice text; otherwise the graph window
    // is asked for straight away.
    case FW_STARTUP:
        if (!NoticeText.empty())
            DrawStartupPicture();
        else
            PostFront(FW_SHOWGRAPH, 0);
        break;

    // For example, an argument of 3 reposts three times. On the fourth pass CW_MEASURE is posted
    // to the communication window.
    case FW_DEFERREDPOLL: {
        // A negative count would never reach zero; it counts as zero.
        const int64_t n = arg < 0 ? 0 : arg;
        // Pending messages are handled on every pass before the 1 ms wait.
        plat::ProcessMessages();
        PauseMs(1);
        if (n != 0)
            PostFront(FW_DEFERREDPOLL, static_cast<intptr_t>(n - 1));
        else
            plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_MEASURE, 0);
        break;
    }

    default:
        // Unlisted and negative codes are ignored.
        break;
    }
}
