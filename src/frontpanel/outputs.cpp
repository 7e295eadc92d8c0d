// The output switch and its one reaction OutputSwitched, the isolated relay
// contacts, the digital outputs of the IO card, the power-sink flags and the
// output indicator's hand-over of the measurement samples.
#include "frontpanel/outputs.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/events.h"
#include "app/sharedu.h"
#include "frontpanel/checkgroup.h"
#include "frontpanel/device_info.h"
#include "frontpanel/display_refresh.h"
#include "frontpanel/frontpanel.h"
#include "recording/meas_samples.h"

int32_t ToggleBit(int32_t word, int index)
{
    if (index < 0 || index > 31)
        return word;
    return static_cast<int32_t>(static_cast<uint32_t>(word) ^ (1u << index));
}

int32_t PowerSinkWord(bool enabled, bool rsd, bool interlock, bool outputOff)
{
    return (enabled ? 1 : 0) + (rsd ? 2 : 0) + (interlock ? 4 : 0) + (outputOff ? 8 : 0);
}

namespace {

// Counts the runs of OutputSwitched, so that a run which let pending events
// through can tell whether a newer switch was handled meanwhile.
unsigned g_outputSwitchSerial = 0;

void SendComm(int code)
{
    plat::SendMessage(CommWnd, plat::LM_COMMWND, code, 0);
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}   // namespace

void TPsuFrontpF::outputClick()
{
    OutputSwitched();
}

void TPsuFrontpF::OutputMNClick()
{
    // The toggle's change handling does the rest, exactly once.
    output->setChecked(!output->isChecked());
}

void TPsuFrontpF::OutputSwitched()
{
    const bool on = output->isChecked();
    OutputOn = on;
    const unsigned serial = ++g_outputSwitchSerial;

    if (OnOutpuClearStatMN->isChecked()) {
        // Statistics run only while the output is on; the clear itself
        // happens at the next display refresh.
        if (on) {
            ClearStatPending = true;
            spointslTag = 0;
        } else {
            spointslTag = 1;
        }
        plat::ProcessMessages();
        SleepMs(3);
        plat::ProcessMessages();
        // An event handled just now switched the output again (a failed
        // output check, a program step): that run has already handed over
        // the state that holds now, and this one's state is stale.
        if (serial != g_outputSwitchSerial)
            return;
    }

    int statusB = 0;
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        statusB = StatusRegB;
    }
    if (on && OutputCheckOn.load())
        SendComm(CW_OUTPUTCHECK);   // the client thread tests the load first
    else if (statusB & kStatusBSequencerRuns)
        SendComm(CW_OUTPUT);
    else
        RampSetpoints(false);

    if (!on && ProgramRunning.load())
        ProgramRunning = false;

    if (PollingPaused.load())
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_DEFERREDPOLL, 10);
}

void TPsuFrontpF::relaygbItemClick(int index)
{
    if (index < 0 || index >= kRelayItems)
        return;
    RelayBits = ToggleBit(RelayBits.load(), index);
    SendComm(CW_RELAYS);
}

void TPsuFrontpF::outsgbItemClick(int index)
{
    // Items 8 to 15 show the inputs; they never belong in the output word.
    if (index < 0 || index >= kIoOutputItems)
        return;
    IoOutBits = ToggleBit(IoOutBits.load(), index);
    SendComm(CW_IOOUTPUTS);
}

void TPsuFrontpF::powersinkgbItemClick()
{
    PowerSinkFlags = PowerSinkWord(powersinkgb->Checked(0), powersinkgb->Checked(1), powersinkgb->Checked(2),
                                   powersinkgb->Checked(3));
    SendComm(CW_POWERSINK);
}

void TPsuFrontpF::rsdPsCbChange()
{
    // Marks set from the unit's own state are not sent back to it.
    if (SinkBoxesUpdating)
        return;
    PowerSinkFlags = PowerSinkWord(false, rsdPsCb->isChecked(), interPsCb->isChecked(), outPsCb->isChecked());
    SendComm(CW_POWERSINK);
}

void TPsuFrontpF::outindpanClick()
{
    const int result = SaveMeasurements();
    frontstb->showMessage(QStringLiteral(" Writing data to measurement file %1").arg(result));
    frontstb->repaint();
    SleepMs(100);
}

void TPsuFrontpF::WireOutputControls()
{
    // The toggle itself is connected where it is built: every change of its
    // state, by the operator or by code, runs OutputSwitched.
    connect(OutputMN, &QAction::triggered, this, [this] { OutputMNClick(); });
    connect(relaygb, &TCheckGroup::ItemClick, this, [this](int i) { relaygbItemClick(i); });
    connect(outsgb, &TCheckGroup::ItemClick, this, [this](int i) { outsgbItemClick(i); });
    connect(powersinkgb, &TCheckGroup::ItemClick, this, [this](int) { powersinkgbItemClick(); });
    for (QCheckBox* box : {rsdPsCb, interPsCb, outPsCb})
        connect(box, &QCheckBox::toggled, this, [this] { rsdPsCbChange(); });
}
