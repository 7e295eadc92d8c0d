#pragma once
// The display refresh: what the main window shows of the values the client
// thread publishes (large displays, load bars, statistics, status registers,
// output indicator), and the running aggregates the data log and the graph's
// adaptive scales read. The decoding itself is plain functions below so it
// can be checked without a window.
#include <cstdint>
#include <string>

#include "frontpanel/statistics.h"

// --- Statistics (GUI thread). Reset by ResetStatistics (the clear-statistics
// command); the graph window reads the extremes for its adaptive scales.
extern refresh::TStatistics Statistics;
// The same values under the names the rest of the program reads them by.
extern int64_t& StatPoints;     // refreshes counted since the last reset
extern int64_t StatResetTick;   // monotonic ms of the last reset
extern double &StatVoltMax, &StatVoltMin, &StatVoltSum;
extern double &StatCurrMax, &StatCurrMin, &StatCurrSum;
extern double &StatResMax, &StatResMin, &StatResSum;
extern double &StatPowMax, &StatPowMin, &StatPowSum;

// The data-log aggregates (LogPoints, LogVoltMax, ... LogFlags) are declared
// with the data log (recording/datalog.h); every refresh adds to them, paused
// statistics or not.

// --- Refresh state (GUI thread).
extern double DisplayCurr;     // the current the displays use (filtered or not)
extern double LastRes;         // the resistance the resistance display shows
extern uint32_t LastStatusA;   // status word A at the last output-indicator update
extern bool OutShownOn;        // the output indicator shows ON
extern bool SeqRunLatch;       // sequencer-running bit as seen at the last refresh
// Set by the output switch; the next refresh asks for a statistics reset.
extern bool ClearStatPending;

namespace refresh {

// The toolkit's colour values ($BBGGRR) used by the displays.
constexpr uint32_t clBlack = 0x000000;
constexpr uint32_t clRed = 0x0000FF;
constexpr uint32_t clGreen = 0x008000;
constexpr uint32_t clLime = 0x00FF00;
constexpr uint32_t clYellow = 0x00FFFF;
constexpr uint32_t clGray = 0x808080;
constexpr uint32_t clDefault = 0x20000000;
constexpr uint32_t kDisplayColour = 0xFF0080;   // the large displays' own font colour

// One consistent copy of what the client thread published, taken under
// ClientLock at the start of a refresh.
struct TRefreshSnapshot {
    double measVolt = 0, measCurr = 0, measCurrFilt = 0;
    uint32_t statusA = 0, statusB = 0;
    int watchdogMs = 0;
    uint32_t ioInBits = 0, ioOutShown = 0;
    double energySourceWh = 0, energySinkWh = 0, chargeSourceAh = 0, chargeSinkAh = 0;
};
TRefreshSnapshot TakeSnapshot();

// A poll whose voltage or current could not be read (MeasErrorValue), or that
// is not a finite number, leaves the window as it is.
bool UsableReading(double volt, double curr);

// Momentary resistance: 0 below 0.1 A or below the power threshold (2 W up to a
// 3500 W rating, 20 W above), else |V / I|.
double MomentaryResistance(double volt, double curr, double power, double powerLimit);

// A rating of 0 or below (nothing connected yet) scales as 1.0.
double UsableRating(double rating);

// Geometry of a load bar. `keepLeft` is true when the bar keeps the left edge
// it has (the voltage bar).
struct TBarGeometry {
    bool keepLeft = false;
    int left = 0;
    int width = 0;
};
enum class BarKind { Voltage, Current, Power };
TBarGeometry LoadBarGeometry(BarKind kind, double value, double rating);

// Texts of the four large displays (full refresh).
std::string VoltDisplayText(double volt, bool shortDigits, double voltLimit);
std::string CurrDisplayText(double curr, bool shortDigits, double currLimit);
std::string PowerDisplayText(double power);
std::string ResDisplayText(double res);
std::string ResDisplayHint(double lastRes, double res);

// " DCF", " 1", " 5", " Lock", " 32" for their bits of status word A, with
// "IntERR! " in front when the web status reports a system error.
std::string StatusLabelText(uint32_t statusA, uint32_t webIndicators);
// The fault text of the resistance display for bits 8 to 12 (highest set bit
// wins); empty when none is set.
std::string ResistanceFaultText(uint32_t statusA);
// "Limit! " for -222, else "ERR" and the code; empty for 0.
std::string DeviceErrorText(int32_t devError);

// The sequencer indicator for status word B.
struct TSeqIndicator {
    std::string text;
    uint32_t colour = clGray;
    bool triggerVisible = false;
};
TSeqIndicator SequencerIndicator(uint32_t statusB);

// The status line on the Info tab.
std::string StatusLineText(uint32_t statusA, uint32_t statusB, int watchdogMs, int commMs, double paintMs);
// The taskbar title with power, voltage and current.
std::string TaskbarText(double power, double volt, double curr);
// The flag word of a measurement sample: word A plus word B in the high half.
int32_t SampleFlags(uint32_t statusA, uint32_t statusB);

// One statistics cell: FormatSI of the value and a blank.
std::string StatCellText(double value);

}   // namespace refresh
