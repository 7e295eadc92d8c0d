// The communication window's event handler and the device line builders it
// runs: every device action of the program becomes a mailbox request here.
#include <QAction>
#include <QLineEdit>

#include <exception>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/client_state.h"
#include "connection/cmd_builders.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "connection/web_poll.h"

intptr_t Tpsucomf::HandleMessage(int msg, intptr_t wParam, intptr_t lParam)
{
    if (msg != plat::LM_COMMWND)
        return 0;
    // Nothing may escape into the event loop; a failing handler is reported
    // in the log instead.
    try {
        CommWndMessage(wParam, lParam);
    } catch (const std::exception& e) {
        AddLogLine(QString("Internal error: ") + e.what());
    } catch (...) {
        AddLogLine("Internal error");
    }
    return 0;
}

void Tpsucomf::QueueLine(int32_t code, const std::string& line, bool resendable)
{
    const std::string single = cmdb::SingleLine(line);
    CommandMailbox.Put(code, single);
    if (resendable)
        LastBuilt = single;
    AddLogLine(QString::fromStdString("SEND> " + single));
}

void Tpsucomf::CommWndMessage(intptr_t code, intptr_t arg)
{
    // The argument travels as a pointer-wide integer; its low 32 bits count.
    const int n = static_cast<int32_t>(static_cast<uint32_t>(arg));
    switch (code) {
    case CW_MEASURE:
        CommandMailbox.PutKeepText(CmdPoll);
        break;
    case CW_CONNECT:
        connectbClick();
        break;
    case CW_LOGGINGOFF:
        // A new client thread starts without detailed logging; only the mark follows.
        logingmi->setChecked(false);
        break;
    case CW_DISCONNECT:
        // 0 comes from the front panel or the start-up; anything else names
        // the thread that asks, and a late request of an earlier connection
        // must not end the current one.
        if (n == 0 || n == CurrentGeneration)
            disconnectbClick();
        break;
    case CW_FASTMODEON:
        SetFastMode(true);
        break;
    case CW_FASTMODETOGGLE:
        fastmodecbClick();
        break;
    case CW_RUNTIMERESET:
        ThRunTimeSec = 0;
        break;
    case CW_RUNTIMESET:
        ThRunTimeSec = n;
        break;
    case CW_SETPOINTS:
        SendSetPoints();
        break;
    case CW_IOOUTPUTS:
        SendIoOutputs();
        break;
    case CW_RESEND:
        // Only a device line built here is repeated, never an operator's
        // terminal command that happens to be the mailbox's last text.
        if (!LastBuilt.empty())
            CommandMailbox.Put(CmdSendErrQuery, LastBuilt);
        break;
    case CW_RELAYS:
        SendRelayContacts();
        break;
    case CW_POWERSINK:
        SendPowerSinkFlags();
        break;
    case CW_SEQSELECT:
        SendSequenceSelect(n);
        break;
    case CW_SEQCONTROL:
        RequestSequenceState(n);
        break;
    case CW_OUTPUT:
        QueueLine(CmdSend, cmdb::OutputLine(OutputOn), false);
        break;
    case CW_NEGSETPOINTS:
        SendNegativeSetPoints();
        break;
    case CW_SEQTRIGGER:
        CommandMailbox.Put(CmdSend, cmdb::kSeqTriggerLine);
        AddLogLine(QString(cmdb::kSeqTriggerLogPrefix) + cmdb::kSeqTriggerLine);
        break;
    case CW_OUTPUTCHECK:
        CommandMailbox.PutKeepText(CmdOutputCheck);
        break;
    case CW_CLEARENERGY:
        CommandMailbox.PutKeepText(CmdClearEnergy);
        break;
    case CW_CLOCKMENUON:
        readdatemn->setEnabled(true);
        setdatemn->setEnabled(true);
        break;
    case CW_READCLOCK:
        CommandMailbox.PutKeepText(CmdReadClock);
        break;
    case CW_SETCLOCK:
        CommandMailbox.PutKeepText(CmdSetClock);
        break;
    case CW_LABELCOUNTDOWN:
        PostToFront(FW_LABELCOUNTDOWN, 0);
        break;
    case CW_FLUSHLOG:
        if (!PendingLog.empty()) {
            const std::string text = PendingLog;
            PendingLog.clear();
            AddLogLine(QString::fromStdString(text));
        }
        break;
    case CW_WEBPOLL:
        StartWebPoll(hoste->text().toStdString(), WebPort);
        break;
    default:
        break;
    }
}

void Tpsucomf::SendSetPoints()
{
    if (!Connected)
        return;
    QueueLine(CmdSendErrQuery,
              cmdb::SetPointsLine(VoltSet.load(), CurrSet.load(), PowerSet.load(), IsCpModel.load(), OutputOn.load()),
              true);
    // With automatic measuring off the displays would not show the effect
    // until the operator asks; the front panel schedules one measurement.
    if (PollingPaused)
        PostToFront(FW_DEFERREDPOLL, 1);
}

void Tpsucomf::SendNegativeSetPoints()
{
    if (!Connected || !IsCpModel)
        return;
    QueueLine(CmdSendErrQuery, cmdb::NegativeSetPointsLine(NegCurrSet.load(), NegPowerSet.load(), OutputOn.load()),
              true);
}

void Tpsucomf::SendIoOutputs()
{
    const int bits = IoOutBits.load();
    QueueLine(CmdSendErrQuery, cmdb::IoOutputsLine(SlotDigio.load(), static_cast<uint32_t>(bits)), true);
    // The client thread's shown outputs follow at once, not at its next publication.
    ThIoOutBits = bits;
}

void Tpsucomf::SendRelayContacts()
{
    QueueLine(CmdSendErrQuery, cmdb::RelayContactsLine(SlotIsoContacts.load(), RelayBits.load()), true);
}

void Tpsucomf::SendPowerSinkFlags()
{
    QueueLine(CmdSendErrQuery, cmdb::PowerSinkLine(PowerSinkFlags.load(), IsCpModel.load()), true);
}

void Tpsucomf::SendSequenceSelect(int n)
{
    if (n != 1)
        return;
    QueueLine(CmdSend, cmdb::SequenceSelectLine(LockedCopy(SequenceName)), false);
}

void Tpsucomf::RequestSequenceState(int n)
{
    // The client thread builds and logs the sequencer lines itself.
    DeviceSeqState = n;
    CommandMailbox.PutKeepText(CmdSequence);
}
