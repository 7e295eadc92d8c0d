#pragma once
// The two halves of a front-panel program: the eight timing channels, each
// switching one digital output on and off, and the voltage/current curve of
// up to 999 steps. Both tables live for the whole run and belong to the GUI
// thread. The stepping rules that need no window are here as well, so they
// can be checked without one.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

constexpr int kTimingChannels = 8;
constexpr int kMaxCurveSteps = 999;
// The curve grid's header row and its steps.
constexpr int kMaxCurveRows = kMaxCurveSteps + 1;
// A curve step this long or longer may be ramped slowly.
constexpr int kSlowStepSeconds = 6;

struct TTimingChannel {
    int32_t ChanState = 0;   // -2 done, -1 disabled, 0 OFF phase, 1 ON phase
    int32_t PhaseLeft = 0;   // s left in the current phase
    int32_t OnTime = 0;      // s
    int32_t OffTime = 0;     // s
    int32_t Blink = 0;       // 1 blinks while ON, -1 steady; above 0 counts as blinking
    uint8_t Active = 0;      // takes part in the program
    int32_t TotalTime = 0;   // s of run time the channel works before it is done
    int32_t Elapsed = 0;     // passes that saw a new run time while the channel was active
};

struct TCurveStep {
    // V and A; below 0 A the negative current set-point. None where a program
    // file gave no value (its key missing or not a number): such a value
    // shows as 0.00 and applies 0, and a save leaves it out again. Every
    // number is a value of its own, -0.001 included.
    std::optional<double> Volt = 0.0;
    std::optional<double> Ampe = 0.0;
    int32_t Duration = 0;   // s; below 0: no step (never run, and takes no time)
    int32_t StepLeft = 0;   // s left when the step was last made the active one
};

// The voltage or current a step's value stands for: 0 where it has none.
inline double CurveStepValue(const std::optional<double>& v)
{
    return v.value_or(0.0);
}
// Whether a curve row is a step that runs. A row with a negative duration
// (its keys missing from the file, a duration that could not be read) is not.
inline bool IsCurveStep(const TCurveStep& st)
{
    return st.Duration >= 0;
}
// The seconds a row adds to the curve's timing: none for a row that is no step.
inline int32_t CurveStepSeconds(const TCurveStep& st)
{
    return IsCurveStep(st) ? st.Duration : 0;
}

// Indexed 1 to 8 and 1 to 999; element 0 is unused.
using TimingArray = std::array<TTimingChannel, kTimingChannels + 1>;
using CurveArray = std::array<TCurveStep, kMaxCurveSteps + 1>;

extern TimingArray TimingTable;
extern CurveArray CurveTable;

// Run state besides ProgramRunning, RunTimeSec, IoOutBits, BlinkMask and
// ProgramStartTime of the shared state (GUI thread).
extern bool ProgramDone;           // the curve ended and the program stopped itself
extern int32_t LastStepRunTime;    // RunTimeSec seen by the previous stepping pass
extern int32_t ActiveCurveStep;    // 1..999; 0 none found; -1 after a restart
extern int32_t CurveLastApplied;   // step last handed to the set-points; -1 forces a reapply

// Every table and run-state value back to its start value (tests).
void ResetProgramTables();

// One pass over the eight channels at run time `runTime`. `changed`: the run
// time differs from the previous pass (counts a second of every active
// channel). While `running` the ON channels' bits are collected into
// `ioOutBits` (cleared first); otherwise `ioOutBits` is left alone.
// `blinkMask` gets bit n-1 of every channel whose Blink is above 0.
void StepTimingChannels(TimingArray& table, int32_t runTime, bool changed, bool running, int32_t& ioOutBits,
                        int32_t& blinkMask);

// The texts of one row of the timing grid after a pass.
struct ChannelRowTexts {
    std::string status, on, off, blink, active, total;
};
ChannelRowTexts ChannelTexts(const TTimingChannel& ch);

// Sum of the durations of curve steps `first` to `last` (clamped to 1..999),
// rows that are no step counting nothing, held in the int range so that it
// can be shown and sent as seconds.
int32_t CurveDurationSum(const CurveArray& table, int first, int last);

// Wide values held in the int32 range.
int32_t ClampToInt32(int64_t v);
