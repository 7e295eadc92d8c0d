#pragma once
// Program-wide state shared by the windows and the client thread. Numbers and
// flags that one thread writes and another reads are atomics; strings that the
// client thread replaces are read and written under ClientLock.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/datetime.h"
#include "platform/messages.h"

using plat::HWND;
using plat::TDateTime;

// One lock for the mailbox hand-over, the published measurements and the graph
// buffer. It lives for the whole run; never pump messages while holding it.
extern std::mutex ClientLock;

constexpr double MeasErrorValue = -268000000.0;
constexpr int IntErrorValue = 268435455;

// Windows
extern std::atomic<HWND> FrontWnd, CommWnd, GraphWnd, DiscoveryWnd, MsgWnd;
// The display has gone: no window can be drawn or asked any more, so what
// would have gone into a box or the log goes to standard error instead.
extern std::atomic<bool> DisplayLost;

// Start-up and operator state
extern TDateTime StartTime;
extern std::string CustomTitle;
extern bool TitleGiven;
extern bool PositionGiven;
extern std::atomic<int> ArrangeMaxLeft;
extern std::atomic<bool> ShiftHeld;

// Client-thread timing and current filter
extern std::atomic<int> PollIntervalMs;   // 86
extern std::atomic<int> IdleSleepMs;      // 10
extern std::atomic<double> FilterNew;     // 0.03
extern std::atomic<double> FilterOld;     // 0.97
extern std::atomic<bool> CurrentFilterOn;
extern std::atomic<int> GraphSampleMs;   // 10

// Connection flags
extern std::atomic<bool> Connected;
extern std::atomic<bool> PollingPaused;
// A display refresh is running; the client thread posts no FW_MEASUREMENT
// meanwhile.
extern std::atomic<bool> RefreshBusy;

// Identity and equipment (written by the client thread during identification;
// strings under ClientLock)
extern std::string IdnText, PsuSerial, PsuPud, PsuInterfaces;
extern std::atomic<bool> IsCpModel, IsQsnEth, IsMaster, IsSlave;
extern std::atomic<int> MsUnits, MsUnitId;
extern std::atomic<int> SlotDigio, SlotIsoContacts;
extern std::atomic<int> PowerSinkState;
extern std::atomic<double> ProtVoltLimit, ProtCurrLimit, ProtNegCurrLimit, ProtPowerLimit, ProtNegPowerLimit;
extern std::atomic<bool> ProtVoltOn, ProtCurrOn, ProtNegCurrOn, ProtPowerOn, ProtNegPowerOn;

// Ratings as the windows use them (0 stored as 1.0 for the positive ones)
extern std::atomic<double> VoltLimit, CurrLimit, PowerLimit, NegCurrLimit, NegPowerLimit;

// Published measurements (changed only under ClientLock, one step per poll)
extern double MeasVolt, MeasCurr, MeasCurrFilt;
extern int StatusRegA, StatusRegB;
extern int WatchdogMs;
extern int IoInBits, RelayInBits, IoOutShown;
extern double EnergySourceWh, EnergySinkWh, ChargeSourceAh, ChargeSinkAh;
extern std::atomic<int> RunTimeSec;
extern std::atomic<double> PeakPower;

// Requested device state (GUI thread)
extern std::atomic<double> VoltSet, CurrSet, PowerSet, NegCurrSet, NegPowerSet;
extern std::atomic<bool> OutputOn;
extern std::atomic<int> RelayBits, IoOutBits, PowerSinkFlags, BlinkMask;
extern std::atomic<bool> ProgramRunning;
extern TDateTime ProgramStartTime;
extern std::string ProgramFileName;

// Device sequencer (strings under ClientLock)
extern std::string SequenceList;
extern std::string SequenceName;
extern std::atomic<int> SequenceState;   // 0 not read, 1 STOP, 2 PAUSE, 3 RUN

// Web status
extern std::string WebPort;
extern std::string WebInfoText;   // under ClientLock
extern std::atomic<int> WebIndicators;
extern std::atomic<int> WebPollTicks;

// Output-check settings
extern std::atomic<bool> OutputCheckOn, CheckResOn, CheckPowOn, CheckVoltOn, CheckAmpOn;
extern std::atomic<int> CheckDelayMs;   // 200
extern std::atomic<double> ResMin, ResMax, PowMin, PowMax, VoltMin, VoltMax, AmpMin, AmpMax;
extern std::atomic<double> CheckTestVolt, CheckTestCurr;

// Settings consulted by several parts of the program
extern std::array<std::string, 6> InitStrings;
extern bool ResetOnConnect;
extern bool DoDiscoveryAfterShow;
extern bool PUD2Title;
extern bool DirForSN;
extern std::atomic<int> MeasInterval;   // s, -1 disabled
extern double DefaultWatt, DefNegWatt, DefNegAmp;
extern std::string MonospaceFontName;
// Access code of the discovery configuration datagrams: seven ASCII digits.
extern std::string ConfigAccessCode;   // "8062913"

// The character that the numeric key filter puts in place of "," and ".".
extern char DecimalChar;   // '.'

// Texts
extern std::string NoticeText;
extern std::string FrontCaption;

// Gives every variable its start value; called once before the first window
// (and by tests that need a clean slate).
void InitSharedState();

// A value with an SI prefix for the statistics grid (defined with the other
// shared helpers in utilsu).
std::string FormatSI(double x);

// Copies of strings the client thread may replace, taken under ClientLock.
std::string LockedCopy(const std::string& s);
