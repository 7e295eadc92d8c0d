// The client thread's requests that talk to the unit beyond a single line:
// the terminal's reads, the output burst, the device sequencer and the device
// clock.
#include "connection/client_requests.h"
#include "connection/client_thread.h"
#include "connection/cmd_builders.h"

#include "app/events.h"
#include "app/sharedu.h"
#include "platform/numbers.h"

#include <mutex>

namespace clnt {

std::vector<std::string> SequencerLines(int action)
{
    return cmdb::SequenceControlLines(action);
}

std::string ClockSetLine(plat::TDateTime t)
{
    return "syst:date " + plat::FormatDateTime("yyyy,m,d", t) + ";syst:time " + plat::FormatDateTime("h,n,s", t);
}

}   // namespace clnt

void TClntTcpTh::ReadUntilSilent()
{
    const uint64_t start = Tick();
    for (int round = 1;; ++round) {
        LastReply = ReceiveReply();
        Show(std::to_string(LastSocketError) + "\t" + LastReply);
        Sleep(5);
        // A closed or broken connection stays readable for ever without
        // giving a byte; what it reported is all there is.
        if (LastSocketError > 0 && LastSocketError != plat::kErrTimeout)
            break;
        // A unit that keeps talking must not keep the connection from ending,
        // nor hold every other request back.
        if (Terminated() || round >= clnt::kReadRoundsMax ||
            Tick() - start >= static_cast<uint64_t>(clnt::kReadTimeMaxMs))
            break;
        if (!ClientSocket.CanRead(100))
            break;
    }
}

void TClntTcpTh::DoReadAll()
{
    ReadUntilSilent();
    PendingText = "read end";
}

void TClntTcpTh::DoSendRead()
{
    SendCommand(FCmdText);
    ReadUntilSilent();
}

void TClntTcpTh::DoOutputBurst()
{
    for (int n = 0; n < 52; ++n) {
        SendCommand(n % 2 == 0 ? "outp 1" : "outp 0");
        // The rest of the burst cannot arrive either; one failure is reported once.
        if (LastSocketError > 0 && LastSocketError != plat::kErrTimeout)
            break;
        Sleep(10);
    }
}

void TClntTcpTh::DoSequence()
{
    const std::vector<std::string> lines = clnt::SequencerLines(DeviceSeqState.load());
    for (size_t k = 0; k < lines.size(); ++k) {
        if (k > 0)
            Sleep(20);
        SendCommand(lines[k]);
    }
    Sleep(20);
    QueryError();

    SendCommand("prog:sel:sta?");
    Sleep(20);
    LastReply = ReceiveReply();
    const clnt::TSeqStateAnswer a = clnt::ParseSequenceState(LastReply);
    // An answer without a known word leaves the state at the asked action; one
    // without a step leaves the step as it was.
    int state = 0;
    int step = 0;
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        const bool current = IsCurrentLocked();
        if (current && a.hasStep)
            SeqStep = a.step;
        if (current && a.state != 0)
            DeviceSeqState = a.state;
        state = a.state != 0 ? a.state : DeviceSeqState.load();
        step = a.hasStep ? a.step : SeqStep.load();
        if (current)
            SequenceState = state;
    }
    if (a.hasStep)
        PostFront(FW_SEQSTEP, step);
    Show("SEQ State> " + a.rest + " " + plat::Format("%u", {step}));
    PostFront(FW_SEQSTATE, state);
}

void TClntTcpTh::DoReadClock()
{
    SendCommand("syst:dat?");
    LastReply = ReceiveReply();
    std::string line = "PSU Date: " + LastReply;
    SendCommand("syst:tim?");
    LastReply = ReceiveReply();
    line += " Time: " + LastReply;
    Show(line);
}

void TClntTcpTh::DoSetClock()
{
    SendCommand(clnt::ClockSetLine(plat::Now()));
    // The communication window queues the read-back, which logs the result.
    PostComm(CW_READCLOCK, 1);
}
