/*
 * Defines the program-wide variables declared in sharedu.h with their start values, and
 * InitSharedState, which stores those values again. Atomics are stored directly. The strings the
 * client thread replaces and the plain measurement numbers are reset inside one ClientLock block,
 * the same lock every other access to them takes. LockedCopy lets any thread read such a string as
 * a private copy taken under that lock.
 */
#include "app/sharedu.h"

#include "app/pathsu.h"

std::mutex ClientLock;

std::atomic<HWND> FrontWnd{0}, CommWnd{0}, GraphWnd{0}, DiscoveryWnd{0}, MsgWnd{0};
std::atomic<bool> DisplayLost{false};

TDateTime StartTime = 0;
std::string CustomTitle;
bool TitleGiven = false;
bool PositionGiven = false;
std::atomic<int> ArrangeMaxLeft{0};
std::atomic<bool> ShiftHeld{false};

std::atomic<int> PollIntervalMs{86};
std::atomic<int> IdleSleepMs{10};
std::atomic<double> FilterNew{0.03};
// FilterNew and FilterOld are the two weights of one filter step, so a change to either must
// change the other too, as InitSharedState does.
std::atomic<double> FilterOld{1.0 - 0.03};
std::atomic<bool> CurrentFilterOn{false};
std::atomic<int> GraphSampleMs{10};

std::atomic<bool> Connected{false};
std::atomic<bool> PollingPaused{false};
std::atomic<bool> RefreshBusy{false};

std::string IdnText, PsuSerial, PsuPud, PsuInterfaces;
std::atomic<bool> IsCpModel{false}, IsQsnEth{false}, IsMaster{false}, IsSlave{false};
std::atomic<int> MsUnits{0}, MsUnitId{0};
std::atomic<int> SlotDigio{0}, SlotIsoContacts{0};
std::atomic<int> PowerSinkState{0};
std::atomic<double> ProtVoltLimit{0}, ProtCurrLimit{0}, ProtNegCurrLimit{0}, ProtPowerLimit{0}, ProtNegPowerLimit{0};
std::atomic<bool> ProtVoltOn{false}, ProtCurrOn{false}, ProtNegCurrOn{false}, ProtPowerOn{false}, ProtNegPowerOn{false};

std::atomic<double> VoltLimit{0}, CurrLimit{0}, PowerLimit{0}, NegCurrLimit{0}, NegPowerLimit{0};

// These are plain variables, not atomics, so every read or write must hold ClientLock, as the
// reset block in InitSharedState does.
double MeasVolt = 0, MeasCurr = 0, MeasCurrFilt = 0;
int StatusRegA = 0, StatusRegB = 0;
int WatchdogMs = 0;
int IoInBits = 0, RelayInBits = 0, IoOutShown = 0;
double EnergySourceWh = 0, EnergySinkWh = 0, ChargeSourceAh = 0, ChargeSinkAh = 0;
std::atomic<int> RunTimeSec{0};
std::atomic<double> PeakPower{0};

std::atomic<double> VoltSet{0}, CurrSet{0}, PowerSet{0}, NegCurrSet{0}, NegPowerSet{0};
std::atomic<bool> OutputOn{false};
std::atomic<int> RelayBits{0}, IoOutBits{0}, PowerSinkFlags{0}, BlinkMask{0};
std::atomic<bool> ProgramRunning{false};
TDateTime ProgramStartTime = 0;
std::string ProgramFileName;

std::string SequenceList;
std::string SequenceName;
std::atomic<int> SequenceState{0};

std::string WebPort;
std::string WebInfoText;
std::atomic<int> WebIndicators{0};
std::atomic<int> WebPollTicks{0};

std::atomic<bool> OutputCheckOn{false}, CheckResOn{false}, CheckPowOn{false}, CheckVoltOn{false}, CheckAmpOn{false};
std::atomic<int> CheckDelayMs{200};
std::atomic<double> ResMin{0.4}, ResMax{1.2}, PowMin{1.3}, PowMax{1.4}, VoltMin{1.5}, VoltMax{1.6}, AmpMin{1.7},
    AmpMax{1.8};
std::atomic<double> CheckTestVolt{1.9}, CheckTestCurr{2.0};

std::array<std::string, 6> InitStrings;
bool ResetOnConnect = false;
bool DoDiscoveryAfterShow = false;
bool PUD2Title = false;
bool DirForSN = false;
std::atomic<int> MeasInterval{0};
double DefaultWatt = 0, DefNegWatt = 0, DefNegAmp = 0;
std::string MonospaceFontName;
std::string ConfigAccessCode = "8062913";

char DecimalChar = '.';

std::string NoticeText;
std::string FrontCaption;

// StartTime is set from the clock on each call, so a second call also restarts the program's start
// time. Only the guarded strings and plain measurement numbers are reset under ClientLock; the
// rest is written without it.
void InitSharedState()
{
    // Directories and poll timing first, as the windows expect them.
    InitDirectories();
    PollIntervalMs = 86;
    IdleSleepMs = 10;

    FrontWnd = 0;
    CommWnd = 0;
    GraphWnd = 0;
    DiscoveryWnd = 0;
    MsgWnd = 0;

    StartTime = plat::Now();
    CustomTitle.clear();
    TitleGiven = false;
    PositionGiven = false;
    ArrangeMaxLeft = 0;
    ShiftHeld = false;

    // Written as 1 - FilterNew so that the two weights add up to exactly 1.
    FilterNew = 0.03;
    FilterOld = 1.0 - FilterNew.load();
    CurrentFilterOn = false;
    GraphSampleMs = 10;

    Connected = false;
    PollingPaused = false;

    {
        // Without the lock, a client thread already running could read one of these non-atomic
        // values while it is being cleared.
        std::lock_guard<std::mutex> lock(ClientLock);
        IdnText.clear();
        PsuSerial.clear();
        PsuPud.clear();
        PsuInterfaces.clear();
        SequenceList.clear();
        SequenceName.clear();
        WebInfoText.clear();
        MeasVolt = MeasCurr = MeasCurrFilt = 0;
        StatusRegA = StatusRegB = 0;
        WatchdogMs = 0;
        IoInBits = RelayInBits = IoOutShown = 0;
        EnergySourceWh = EnergySinkWh = ChargeSourceAh = ChargeSinkAh = 0;
    }
    // std::atomic assignment returns the stored value rather than a reference, so the chain stores
    // false into each of the four flags in turn.
    IsCpModel = IsQsnEth = IsMaster = IsSlave = false;
    MsUnits = MsUnitId = 0;
    SlotDigio = SlotIsoContacts = 0;
    PowerSinkState = 0;
    // std::atomic cannot be copied, so the initializer list holds pointers and each atomic is
    // stored through its pointer.
    for (auto* v : {&ProtVoltLimit, &ProtCurrLimit, &ProtNegCurrLimit, &ProtPowerLimit, &ProtNegPowerLimit})
        v->store(0);
    for (auto* v : {&ProtVoltOn, &ProtCurrOn, &ProtNegCurrOn, &ProtPowerOn, &ProtNegPowerOn})
        v->store(false);
    for (auto* v : {&VoltLimit, &CurrLimit, &PowerLimit, &NegCurrLimit, &NegPowerLimit})
        v->store(0);
    RunTimeSec = 0;
    PeakPower = 0;

    for (auto* v : {&VoltSet, &CurrSet, &PowerSet, &NegCurrSet, &NegPowerSet})
        v->store(0);
    OutputOn = false;
    RelayBits = IoOutBits = PowerSinkFlags = BlinkMask = 0;
    ProgramRunning = false;
    ProgramStartTime = 0;
    ProgramFileName.clear();
    SequenceState = 0;

    WebPort.clear();
    WebIndicators = 0;
    WebPollTicks = 0;

    OutputCheckOn = CheckResOn = CheckPowOn = CheckVoltOn = CheckAmpOn = false;
    CheckDelayMs = 200;
    ResMin = 0.4;
    ResMax = 1.2;
    PowMin = 1.3;
    PowMax = 1.4;
    VoltMin = 1.5;
    VoltMax = 1.6;
    AmpMin = 1.7;
    AmpMax = 1.8;
    CheckTestVolt = 1.9;
    CheckTestCurr = 2.0;

    for (auto& s : InitStrings)
        s.clear();
    ResetOnConnect = false;
    DoDiscoveryAfterShow = false;
    PUD2Title = false;
    DirForSN = false;
    MeasInterval = 0;
    DefaultWatt = DefNegWatt = DefNegAmp = 0;
    MonospaceFontName.clear();
    ConfigAccessCode = "8062913";

    DecimalChar = '.';
    NoticeText = "\u26A0\n";
    FrontCaption.clear();
}

// The copy is made while the lock is held and is returned by value, so the caller can use it after
// the lock is released. std::mutex is not recursive, so this must not be called by a thread that
// already holds ClientLock.
std::string LockedCopy(const std::string& s)
{
    std::lock_guard<std::mutex> lock(ClientLock);
    return s;
}
