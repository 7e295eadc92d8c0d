#include "connection/client_thread.h"

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/pending_log.h"
#include "platform/messages.h"
#include "platform/ticks.h"

#include <algorithm>
#include <mutex>
#include <utility>

std::atomic<int> ThRunTimeSec{0};
std::atomic<int> ThIoOutBits{0};
std::atomic<int> DeviceSeqState{0};
std::atomic<int> SeqStep{0};

std::string PsuModel, PsuFirmware, MsErrorText, SequenceCatalog;
std::atomic<int> SlotSerial{0}, SlotIsoAna{0}, SlotMS{0};
std::atomic<double> MaxVolt{0}, MaxCurr{0}, MaxPower{0}, MaxNegCurr{0}, MaxNegPower{0};

double ThEnergySourceWh = 0, ThEnergySinkWh = 0, ThChargeSourceAh = 0, ThChargeSinkAh = 0;
double ThMeasCurrFilt = 0;

void ClearClientCounters()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    ThEnergySourceWh = ThEnergySinkWh = ThChargeSourceAh = ThChargeSinkAh = 0;
}

namespace {

// Generation of the newest client thread created. A thread whose generation
// is no longer current belongs to a connection that has been replaced: it may
// still finish its shut-down on its own socket, but it leaves the shared state
// to the new connection. Under ClientLock.
int g_lastGeneration = 0;
int g_currentGeneration = 0;

}   // namespace

TClntTcpTh::TClntTcpTh()
    : TThread(4u * 1024u * 1024u), generation_([] {
          std::lock_guard<std::mutex> lock(ClientLock);
          g_currentGeneration = ++g_lastGeneration;
          // The connection this one replaces is no longer established, even
          // if its thread has not yet run its shut-down.
          Connected = false;
          return g_currentGeneration;
      }())
{
}

TClntTcpTh::~TClntTcpTh() = default;

uint64_t TClntTcpTh::Tick()
{
    return plat::GetTickCount64();
}

bool TClntTcpTh::IsCurrentLocked() const
{
    return g_currentGeneration == generation_;
}

bool TClntTcpTh::IsCurrent() const
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return IsCurrentLocked();
}

void TClntTcpTh::SetConnected(bool on)
{
    std::lock_guard<std::mutex> lock(ClientLock);
    if (IsCurrentLocked())
        Connected = on;
}

void TClntTcpTh::PostFront(int code, intptr_t arg)
{
    // The main window shows the current connection; a replaced one keeps quiet.
    if (IsCurrent())
        plat::PostMessage(FrontWnd.load(), plat::LM_FRONTWND, code, arg);
}

void TClntTcpTh::PostFrontOnce(int code, intptr_t arg, std::atomic<bool>& onItsWay)
{
    if (IsCurrent())
        plat::PostMessageOnce(FrontWnd.load(), plat::LM_FRONTWND, code, arg, onItsWay);
}

void TClntTcpTh::PostComm(int code, intptr_t arg)
{
    if (IsCurrent())
        plat::PostMessage(CommWnd.load(), plat::LM_COMMWND, code, arg);
}

void TClntTcpTh::RequestDisconnect()
{
    // Always posted: the communication window compares the generation itself.
    plat::PostMessage(CommWnd.load(), plat::LM_COMMWND, CW_DISCONNECT, generation_);
}

void TClntTcpTh::Execute()
{
    const std::string host = FText;
    const int port = PsuPort;
    LogReplies = false;
    ReceivedBytes = 0;

    Show("Starting...");
    // A Disconnect while the unit is still being reached ends the attempt.
    ClientSocket.Connect(host, port, 5000, [this] { return Terminated(); });
    PendingText = "PSU address: " + host + ":" + std::to_string(port);
    if (ClientSocket.LastError() > 0) {
        Show("Connection error:" + std::to_string(ClientSocket.LastError()));
        SetConnected(false);
        RequestDisconnect();
    } else {
        Show("Connected...");
        IdentOutcome outcome;
        try {
            outcome = Identify();
        } catch (...) {
            Show("Communication not established...");
            SetConnected(false);
            ClientSocket.Close();
            RequestDisconnect();
            return;
        }
        if (outcome == IdentOutcome::Ended)
            return;
    }
    if (ReceivedBytes < 5) {
        Show("No data received ...");
        RequestDisconnect();
    }

    Show("Running ...");
    // From here on the thread sleeps until it is needed: a request written
    // into the mailbox must wake it. A connection already replaced leaves the
    // mailbox to its successor.
    {
        std::lock_guard<std::mutex> lock(ClientLock);
        if (IsCurrentLocked())
            CommandMailbox.SetTaker(weak_from_this());
    }
    const uint64_t start = Tick();
    NextSecondTick = start + 1000;
    PrevPollTick = start;
    PassGridTick = start;
    NextRefreshTick = 0;
    PulseMode = false;
    try {
        while (!Terminated())
            LoopPass();
    } catch (...) {
        // Nothing in a pass is meant to throw; if something does, the unit
        // still goes back to local control below.
        RequestDisconnect();
    }
    ShutDown();
}

void TClntTcpTh::LoopPass()
{
    FCmd = CmdNone;
    // With nothing waiting in the mailbox the request is the standing poll
    // (or idle) request, and the round trip to the GUI thread would only cost
    // two wake-ups per pass. Once the application is ending the round trip
    // is what tells the thread so. After events whose answer is a request,
    // the round trip comes behind those events, so the answer is in the
    // mailbox when it is taken.
    const bool throughGui = std::exchange(fetchThroughGui_, false);
    if (!throughGui && !CommandMailbox.HasWaiting() && !plat::SynchronizeReleased()) {
        FCmd = !IsCurrent() ? CmdNone : PollingPaused.load() ? CmdIdle : CmdPoll;
    } else {
        // Released at application exit: there is nobody left to hand
        // requests over, so end the connection properly.
        if (!Synchronize([this] { FetchCommand(); })) {
            Terminate();
            return;
        }
    }

    // The deadline moves by exactly one second per firing, so after a long
    // pass the counter catches up one second per pass. While no program runs
    // nothing is counted and the thread does not wake for the deadline: it
    // only moves on past the seconds slept through.
    if (Tick() >= NextSecondTick) {
        if (ThProgramRunning)
            ThRunTimeSec.fetch_add(1);
        NextSecondTick += 1000;
    }
    if (!ThProgramRunning) {
        const uint64_t now = Tick();
        if (now >= NextSecondTick)
            NextSecondTick += (now - NextSecondTick) / 1000 * 1000 + 1000;
    }

    ExecuteRequest();

    if (!PendingText.empty()) {
        Show(PendingText);
        PendingText.clear();
    }
}

uint64_t TClntTcpTh::WithRunTimeSecond(uint64_t dueTick) const
{
    if (!ThProgramRunning)
        return dueTick;
    // Seconds still owed after a long pass are counted one per pass, and
    // these passes come at the pace of passes without a due poll.
    const uint64_t now = Tick();
    const uint64_t pace = static_cast<uint64_t>(std::max(IdleSleepMs.load(), 1));
    return std::min(NextSecondTick > now ? NextSecondTick : now + pace, dueTick);
}

void TClntTcpTh::SleepUntilTick(uint64_t dueTick)
{
    const uint64_t now = Tick();
    if (dueTick <= now)
        return;
    const uint64_t left = dueTick - now;
    // Beyond some decades (a tick that went backwards) there is no deadline.
    constexpr uint64_t kLongestMs = uint64_t{1} << 40;
    using Clock = std::chrono::steady_clock;
    if (left > kLongestMs) {
        WaitForWake(Clock::time_point::max());
        return;
    }
    // The tick counts whole milliseconds of the monotonic clock, so the due
    // tick begins on a whole millisecond: wake then, not up to one later.
    const Clock::time_point wall = Clock::now();
    const auto intoTick = wall.time_since_epoch() % std::chrono::milliseconds(1);
    WaitForWake(wall - intoTick + std::chrono::milliseconds(static_cast<int64_t>(left)));
}

void TClntTcpTh::FetchCommand()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    // A thread on its way out does not take what the next connection needs.
    if (!IsCurrentLocked() || Terminated()) {
        FCmd = CmdNone;
        return;
    }
    TRequest r = CommandMailbox.Take(PollingPaused.load());
    FCmd = r.code;
    FCmdText = std::move(r.text);
}

void TClntTcpTh::Show(const std::string& line)
{
    // Status lines carry the unit's answers; a line break among them would
    // let the unit write log lines of its own.
    FText = clnt::PlainLogText(line);
    Synchronize([this] { ShowStatus(); });
}

void TClntTcpTh::ShowStatus()
{
    if (FText == ";")
        return;
    if (PendingLog.empty())
        PendingLog = FText;
    else
        PendingLog += "\r\n" + FText;
    plat::SendMessage(CommWnd.load(), plat::LM_COMMWND, CW_FLUSHLOG, 0);
}

void TClntTcpTh::PublishMeasurements()
{
    std::lock_guard<std::mutex> lock(ClientLock);
    if (!IsCurrentLocked())
        return;
    ThProgramRunning = ProgramRunning.load();
    ThIoOutBits = IoOutBits.load();
    ThBlinkMask = BlinkMask.load();

    RunTimeSec = ThRunTimeSec.load();
    MeasVolt = ThMeasVolt;
    MeasCurr = ThMeasCurr;
    MeasCurrFilt = ThMeasCurrFilt;
    IoInBits = ThIoInBits;
    EnergySourceWh = ThEnergySourceWh;
    EnergySinkWh = ThEnergySinkWh;
    ChargeSourceAh = ThChargeSourceAh;
    ChargeSinkAh = ThChargeSinkAh;
    StatusRegA = ThStatusRegA;
    StatusRegB = ThStatusRegB;
    WatchdogMs = ThWatchdogMs;
    RelayInBits = ThRelayInBits;
    IoOutShown = ThIoOutShown;
}

// --- Requests ---

void TClntTcpTh::ExecuteRequest()
{
    switch (FCmd) {
    case CmdPoll:
        DoPoll();
        break;
    case CmdSend:
        DoSend();
        break;
    case CmdLogOn:
        DoLogReplies(true);
        break;
    case CmdLogOff:
        DoLogReplies(false);
        break;
    case CmdPulseOn:
        DoPulse(true);
        break;
    case CmdPulseOff:
        DoPulse(false);
        break;
    case CmdSendErrQuery:
        DoSendErrQuery();
        break;
    case CmdClearEnergy:
        DoClearEnergy();
        break;
    case CmdIdle:
        DoIdle();
        break;
    case CmdReadAll:
        DoReadAll();
        break;
    case CmdSendRead:
        DoSendRead();
        break;
    case CmdOutputBurst:
        DoOutputBurst();
        break;
    case CmdSequence:
        DoSequence();
        break;
    case CmdOutputCheck:
        DoOutputCheck();
        break;
    case CmdReadClock:
        DoReadClock();
        break;
    case CmdSetClock:
        DoSetClock();
        break;
    default:
        // CmdNone, negative codes and codes without a request do nothing.
        break;
    }
}

void TClntTcpTh::DoSend()
{
    // Nothing is read: an answer stays in the socket for the next receive.
    SendCommand(FCmdText);
}

void TClntTcpTh::DoLogReplies(bool on)
{
    LogReplies = on;
}

void TClntTcpTh::DoPulse(bool on)
{
    PulseMode = on;
}

void TClntTcpTh::DoSendErrQuery()
{
    // Builders join optional pieces with ";", which can leave an empty
    // command between two of them.
    std::string text;
    text.reserve(FCmdText.size());
    for (size_t i = 0; i < FCmdText.size(); ++i) {
        text += FCmdText[i];
        if (FCmdText[i] == ';' && i + 1 < FCmdText.size() && FCmdText[i + 1] == ';')
            ++i;
    }
    FCmdText = text;
    SendCommand(FCmdText);
    QueryError();
}

void TClntTcpTh::DoClearEnergy()
{
    ClearClientCounters();
}

void TClntTcpTh::DoIdle()
{
    // Nothing is due until somebody asks for something.
    SleepUntilTick(WithRunTimeSecond(kNoTick));
}
