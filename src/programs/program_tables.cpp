/*
 * Holds the two program tables and their run-state values, and steps them without any window. A
 * timing pass gives each channel a state (done, disabled, ON or OFF), the seconds left in its
 * phase, an elapsed count, and its output and blink bits. ChannelTexts turns a channel into its
 * grid row, and CurveDurationSum totals step durations. Wide sums are brought back into the int32
 * range by ClampToInt32.
 */
#include "programs/program_tables.h"

#include <algorithm>
#include <limits>

#include "app/utilsu.h"

TimingArray TimingTable{};
CurveArray CurveTable{};
bool ProgramDone = false;
int32_t LastStepRunTime = 0;
int32_t ActiveCurveStep = 0;
int32_t CurveLastApplied = 0;

void ResetProgramTables()
{
    TimingTable = TimingArray{};
    CurveTable = CurveArray{};
    ProgramDone = false;
    LastStepRunTime = 0;
    ActiveCurveStep = 0;
    CurveLastApplied = 0;
}

// A sum beyond the int32 range becomes the nearest end, so 3,000,000,000 gives 2,147,483,647.
int32_t ClampToInt32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void StepTimingChannels(TimingArray& table, int32_t runTime, bool changed, bool running, int32_t& ioOutBits,
                        int32_t& blinkMask)
{
    if (running)
        ioOutBits = 0;
    blinkMask = 0;
    for (int n = 1; n <= kTimingChannels; ++n) {
        TTimingChannel& ch = table[n];
        const int32_t bit = int32_t{1} << (n - 1);
        // Wide arithmetic: times come from files and typed text, and their
        // sums must not wrap.
        if (int64_t{ch.TotalTime} - ch.Elapsed <= 0) {
            ch.ChanState = -2;
        } else if (!ch.Active) {
            ch.ChanState = -1;
        } else {
            const int64_t on = ch.OnTime;
            const int64_t period = on + ch.OffTime;
            // Without a period there is no phase; such a channel stays at the
            // start of its ON phase, which is what an OFF time of 0 gives too.
            const int64_t phase = period == 0 ? 0 : int64_t{runTime} % period;
            // Elapsed grows at most once per new run time and stops at the int32 maximum.
            if (changed && ch.Elapsed < std::numeric_limits<int32_t>::max())
                ++ch.Elapsed;
            // Phase equal to the ON time still counts as ON. With ON 5, OFF 3 and run time 13, the
            // phase is 5, so the channel is ON with 0 s left. At run time 14, the phase is 6, so
            // it is OFF with 3 - 1 = 2 s left.
            if (phase > on) {
                ch.ChanState = 0;
                ch.PhaseLeft = ClampToInt32(int64_t{ch.OffTime} - (phase - on));
            } else {
                ch.ChanState = 1;
                ch.PhaseLeft = ClampToInt32(on - phase);
                if (running)
                    ioOutBits |= bit;
            }
        }
        // Each bit is toggled once on a cleared mask, so this acts as setting it. This happens in
        // every state, done and disabled included.
        if (ch.Blink > 0)
            blinkMask ^= bit;
    }
}

ChannelRowTexts ChannelTexts(const TTimingChannel& ch)
{
    ChannelRowTexts t;
    switch (ch.ChanState) {
    case -2:
        t.status = "Done...";
        break;
    case -1:
        t.status = "Disabled";
        break;
    case 0:
        t.status = "OFF " + SecondsToText(ch.PhaseLeft);
        break;
    default:
        t.status = "ON  " + SecondsToText(ch.PhaseLeft);
        break;
    }
    // A done or disabled channel shows its whole total; an ON or OFF one shows what is left of it.
    if (ch.ChanState < 0)
        t.total = SecondsToText(ch.TotalTime);
    else
        t.total = SecondsToText(ClampToInt32(int64_t{ch.TotalTime} - ch.Elapsed));
    t.on = SecondsToText(ch.OnTime);
    t.off = SecondsToText(ch.OffTime);
    t.blink = ch.Blink == 1 ? "Blink" : "Light";
    t.active = ch.Active ? "ON" : "off";
    return t;
}

int32_t CurveDurationSum(const CurveArray& table, int first, int last)
{
    // If first ends up past last, the loop does not run and the sum is 0.
    first = std::max(first, 1);
    last = std::min(last, kMaxCurveSteps);
    int64_t sum = 0;
    for (int k = first; k <= last; ++k)
        sum += CurveStepSeconds(table[k]);
    return ClampToInt32(sum);
}
