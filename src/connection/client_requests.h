#pragma once
// The pure parts of the client thread's requests: which lines the sequencer
// and clock requests send, how long a read-until-silent loop may run, and how
// an output check turns the measured answer into a verdict. No socket, no
// thread, no shared state.
#include <string>
#include <vector>

#include "platform/datetime.h"

namespace clnt {

// A read-until-silent loop (terminal read and send-and-read) stops after this
// many replies or this long, whichever comes first, so that a unit which
// never falls silent cannot hold the client thread.
constexpr int kReadRoundsMax = 100;
constexpr int kReadTimeMaxMs = 2000;

// Lines that drive the device sequencer for an asked action (1 stop, 2 pause,
// 3 run, 4 continue); the request waits 20 ms between two of them. Any other
// action sends nothing.
std::vector<std::string> SequencerLines(int action);

// "syst:date 2026,3,7;syst:time 9,5,0": the date and time of `t` without
// leading zeros, four-digit year.
std::string ClockSetLine(plat::TDateTime t);

// The first line of an output check: test voltage and current, output on.
std::string OutputCheckTestLine(double testVolt, double testCurr);
// The second line: measure while switching the output off again.
inline const char* const kOutputCheckMeasureLine = "meas:volt?;meas:curr?;output 0";

// One window of the output check: it passes when the value lies strictly
// between its bounds.
struct TCheckWindow {
    bool on = false;
    double min = 0.0, max = 0.0;
};

struct TCheckWindows {
    TCheckWindow res, pow, volt, amp;
};

struct TCheckResult {
    double volt = 0.0, curr = 0.0, power = 0.0, res = 0.0;
    bool measured = false;   // both values were read
    int failCount = 0;       // enabled windows that failed
    std::string text;        // the status line
};

// Reads "V;I" of the measuring line and tests the enabled windows in the
// order resistance, power, voltage, current. A value that could not be read
// fails every enabled window: the error values must never pass a window by
// accident. With no window enabled the check passes whatever was read.
TCheckResult EvaluateOutputCheck(const std::string& reply, const TCheckWindows& windows);

}   // namespace clnt
