// Program run control: start/stop, restart, the actual-line command, and
// StepProgram, which brings the timing channels, the curve, both grids and the
// output switch up to the program run time.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>

#include <algorithm>

#include "app/events.h"
#include "app/sharedu.h"
#include "app/utilsu.h"
#include "connection/commwindow.h"
#include "frontpanel/checkgroup.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/datetime.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "programs/program_file.h"
#include "programs/program_grid_util.h"
#include "programs/program_grids.h"
#include "programs/program_tables.h"

namespace {

// Set while a restart at the end of the curve runs, so that the restart's own
// stepping pass cannot restart once more (a curve without positive length
// would otherwise restart for ever).
bool g_restartingAtEnd = false;

void SendComm(int code, intptr_t arg = 0)
{
    plat::SendMessage(CommWnd, plat::LM_COMMWND, code, arg);
}

int BarPos(double barUnits)
{
    return ClampToInt32(plat::RoundHalfEven(barUnits));
}

QString Fixed2(double v)
{
    return QString::fromStdString(plat::Format("%.2f", {v}));
}

bool RestartAtEndChecked()
{
    return psucomf && psucomf->prgrestartmn && psucomf->prgrestartmn->isChecked();
}

}   // namespace

void TPsuFrontpF::StepProgram()
{
    const QString waiting = QStringLiteral("Waiting");
    const QString done = QStringLiteral("Done");

    // One run time for the whole pass; the client thread may publish a newer
    // one meanwhile.
    int32_t now = RunTimeSec.load();
    const bool changed = now != LastStepRunTime;
    LastStepRunTime = now;

    // Timing channels.
    int32_t io = IoOutBits.load();
    int32_t blink = 0;
    StepTimingChannels(TimingTable, now, changed, ProgramRunning.load(), io, blink);
    IoOutBits = io;
    BlinkMask = blink;
    for (int n = 1; n <= kTimingChannels && n < programsgrid->RowCount(); ++n) {
        const ChannelRowTexts t = ChannelTexts(TimingTable[n]);
        programsgrid->SetCell(1, n, t.status);
        ShowChannelCells(programsgrid, n, TimingTable[n], t);
    }
    for (int i = 0; i < 8; ++i)
        outsgb->SetChecked(i, (io >> i) & 1);

    // The curve grid shows the table.
    const int rows = std::min(vacurvesg->RowCount(), kMaxCurveRows);
    for (int k = 1; k < rows; ++k)
        ShowCurveStepCells(vacurvesg, k, CurveTable[k]);

    // The curve. Sums are wide: durations come from files and typed text.
    bool found = false;
    bool restarted = false;
    int64_t cum = 0;
    int64_t total = 0;
    int64_t left = 0;
    ActiveCurveStep = 0;

    auto activate = [&](int k) {
        TCurveStep& st = CurveTable[k];
        ActiveCurveStep = k;
        const QString line = QStringLiteral("Active line: %1").arg(k);
        vacurla->setToolTip(line);
        curveposmn->setText(line);
        {
            // Moving the current row is the program's doing, not a selection
            // by the operator.
            const QSignalBlocker block(vacurvesg);
            vacurvesg->SetCurrentCell(std::max(vacurvesg->Col(), 1), k);
        }
        found = true;
        cum -= st.Duration;
        st.StepLeft = ClampToInt32(cum + st.Duration - now);
        vacurvesg->SetCell(1, k, SecondsToText(st.StepLeft));
        // What the unit gets, shown beside the grid: a value missing from the
        // file is 0, and one beyond the unit's ratings is limited.
        const double volt = CurveVoltSetpoint(*this, st.Volt);
        const double ampe = CurveCurrSetpoint(*this, st.Ampe);
        vacurla->setText(QString::fromStdString(plat::Format("%6.2fV %6.2fA", {volt, ampe})));

        // While this step's slow ramp runs, the positive set-points, their
        // edits and bars are the ramp's, one step per measurement: the step's
        // target put there on every pass would show the target before the
        // ramp reaches it, and would go out with any set-points sent meanwhile.
        const bool ramping = RampActive && k == CurveLastApplied;
        if (!ramping) {
            VoltSet = volt;
            if (ampe >= 0)
                CurrSet = ampe;
            volted->setText(Fixed2(VoltSet.load()));
            amped->setText(Fixed2(CurrSet.load()));
        }
        if (ampe < 0) {
            NegCurrSet = ampe;
            negamped->setText(Fixed2(NegCurrSet.load()));
            SendComm(CW_NEGSETPOINTS);
        }

        // The bars follow the set-points; the step's values are applied as
        // they are, not as the bars' 0.1 V and 0.1 A steps read them back.
        {
            const SetpointKeeper keep(*this);
            if (!ramping) {
                voltsb->setValue(BarPos(VoltSet * 10.0));
                ampssb->setValue(BarPos(CurrSet * 10.0));
                wattsb->setValue(BarPos(PowerSet));
            }
            if (IsCpModel) {
                negampssb->setValue(BarPos(NegCurrSet * 10.0));
                negwattsb->setValue(BarPos(NegPowerSet));
            }
        }

        if (ActiveCurveStep != CurveLastApplied) {
            RampSetpoints(st.Duration >= kSlowStepSeconds);
            CurveLastApplied = ActiveCurveStep;
        }
    };

    for (int k = 1; k < rows; ++k) {
        const TCurveStep& st = CurveTable[k];
        // A row that is no step is never run and takes no time: the steps
        // after it begin and end as their durations say.
        const int32_t seconds = CurveStepSeconds(st);
        cum += seconds;
        total += seconds;
        if (found) {
            vacurvesg->SetCell(1, k, waiting);
            if (left == 0)
                left = CurveStepSeconds(CurveTable[k - 1]);
            left += seconds;
            continue;
        }
        // A step of length 0 is applied once as the run passes it.
        if (vacurvesg->Cell(1, k) != done && st.Duration == 0)
            activate(k);
        vacurvesg->SetCell(1, k, done);
        left = st.StepLeft;
        if (now < cum && IsCurveStep(st)) {
            activate(k);
        } else if (k == rows - 1 && RestartAtEndChecked() && total > 0 && !g_restartingAtEnd) {
            g_restartingAtEnd = true;
            restartmClick();
            g_restartingAtEnd = false;
            restarted = true;
        }
    }
    // The restart set the run time back to 0.
    if (restarted)
        now = RunTimeSec.load();

    if (total < now) {
        ProgramDone = true;
        ProgramRunning = false;
    }
    // A running program holds the output on; the toggle runs the output
    // handling whenever its state changes.
    const bool running = ProgramRunning.load();
    output->setChecked(running);
    OutputOn = ProgramRunning.load();

    restimel->setText(QString::fromStdString(SecondsToText(ClampToInt32(left))));
    tottimel->setText(QString::fromStdString(SecondsToText(ClampToInt32(total))));
    // The colours of the steps before and at the active one may have changed
    // without any of their texts changing.
    vacurvesg->viewport()->update();
}

void TPsuFrontpF::restartmClick()
{
    tabInfo->setCurrentWidget(Tabcurve);
    vacurvesg->setFocus();
    SendComm(CW_RUNTIMERESET);
    RunTimeSec = 0;
    CurveLastApplied = -1;
    ActiveCurveStep = -1;
    const int rows = std::min(vacurvesg->RowCount(), kMaxCurveRows);
    for (int k = 1; k < rows; ++k)
        vacurvesg->SetCell(1, k, QStringLiteral("Waiting"));
    for (int n = 1; n <= kTimingChannels; ++n)
        TimingTable[n].Elapsed = 0;
    ProgramRunning = true;
    ProgramStartTime = plat::Now();
    StepProgram();
    if (OutputCheckOn)
        SendComm(CW_OUTPUTCHECK);
    else
        RampSetpoints(false);
}

void TPsuFrontpF::statstopmenuClick()
{
    ProgramDone = false;
    tabInfo->setCurrentWidget(Tabcurve);
    vacurvesg->setFocus();
    ProgramRunning = !ProgramRunning.load();
    ProgramStartTime = plat::Now();
    CurveLastApplied = -1;
    StepProgram();
    if (ProgramRunning && OutputCheckOn)
        SendComm(CW_OUTPUTCHECK);
    else
        RampSetpoints(false);
    plat::Delay(200);
    plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_RESEND, 0);
}

void TPsuFrontpF::setactualmnClick()
{
    if (!AskProgramQuestion("Warning - Reset position!",
                            "Do you want to set current line as actual position in the program?"))
        return;
    const int rows = std::min(vacurvesg->RowCount(), kMaxCurveRows);
    // The grid always has a current step row while it has steps.
    int r = vacurvesg->Row();
    if (r < 1)
        r = rows > 1 ? 1 : 0;
    r = std::min(r, rows - 1);
    ActiveCurveStep = r;
    const QString line = QStringLiteral("Active line: %1").arg(r);
    vacurla->setToolTip(line);
    curveposmn->setText(line);
    const int32_t s = CurveDurationSum(CurveTable, 1, r - 1);
    if (r > 0) {
        // Zero-length steps among them are applied again when the run passes.
        for (int k = rows - 1; k >= r; --k)
            vacurvesg->SetCell(1, k, QStringLiteral("Waiting"));
    }
    SendComm(CW_RUNTIMESET, s);
    restimel->setText(QString::fromStdString(SecondsToText(s)));
    vacurvesg->viewport()->update();
}
