// The main window's 100 ms timer: run-time caption, program status panel,
// data-log trigger, web status pacing, start/stop caption, the connection
// state shown in the discovery window and the single-measurement item.
#include <QAction>
#include <QLabel>
#include <QPalette>

#include "app/events.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/commwindow.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/messages.h"
#include "programs/main_timer.h"
#include "programs/program_tables.h"
#include "recording/datalog.h"

namespace {

constexpr uint32_t kRunningColour = 0x00FFFF;   // yellow
constexpr uint32_t kDoneColour = 0xFFFF80;      // pale cyan
constexpr uint32_t kFailedColour = 0x0000FF;    // red

void SetActionText(QAction* a, const QString& text)
{
    if (a->text() != text)
        a->setText(text);
}

void ShowRunStatus(QLabel* pan, const QString& text, const QPalette& palette)
{
    if (pan->text() != text)
        pan->setText(text);
    if (pan->palette() != palette)
        pan->setPalette(palette);
}

QPalette Coloured(const QLabel* pan, uint32_t bgr)
{
    QPalette p = pan->palette();
    p.setColor(QPalette::Window, BgrColor(bgr));
    return p;
}

QPalette g_runpanDefault;
bool g_runpanDefaultKept = false;

}   // namespace

void KeepRunStatusDefaultColour(const QLabel* runpan)
{
    g_runpanDefault = runpan->palette();
    g_runpanDefaultKept = true;
}

void TPsuFrontpF::HlavnyCasovacTimer()
{
    if (!FrontReady)
        return;
    const int32_t runTime = RunTimeSec.load();
    SetActionText(runtimem, QString::fromStdString(SecondsToFixedText(runTime)));

    // One data-log line every 360 s of run time; the routine itself writes
    // only when the run time differs from that of its last line.
    if (runTime % kDataLogEverySec == 0)
        WriteDataLogLine();

    const bool running = ProgramRunning.load();
    if (connectmiTag != 2) {
        if (running)
            ShowRunStatus(runpan, QStringLiteral("Running..."), Coloured(runpan, kRunningColour));
        else if (ProgramDone)
            ShowRunStatus(runpan, QStringLiteral("Done."), Coloured(runpan, kDoneColour));
        else
            ShowRunStatus(runpan, QStringLiteral("Stopped!"), g_runpanDefaultKept ? g_runpanDefault : QPalette());
    } else if (running) {
        // The program should run but nothing steps it without a connection.
        ShowRunStatus(runpan, QStringLiteral("FAILED"), Coloured(runpan, kFailedColour));
    }

    if (psucomf && psucomf->psuwebstmn && psucomf->psuwebstmn->isChecked() && Connected) {
        if (WebPollTicks.load() > kWebPollTicks)
            plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_WEBPOLL, 0);
        ++WebPollTicks;
    }

    SetActionText(statstopmenu, running ? QStringLiteral("S&TOP") : QStringLiteral("S&TART"));

    const plat::HWND discovery = DiscoveryWnd.load();
    if (discovery != 0)
        plat::PostMessage(discovery, plat::LM_DISCOVERYWND, DW_CONNSTATE, connectmiTag);

    const bool paused = PollingPaused.load();
    if (singlemeasuremn->isEnabled() != paused)
        singlemeasuremn->setEnabled(paused);
}

void TPsuFrontpF::selprglDblClick()
{
    // Forces a data-log line now: the run time then differs from the last line's.
    ++LogLastSecond;
    WriteDataLogLine();
}
