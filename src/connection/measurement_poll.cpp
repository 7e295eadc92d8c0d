#include "connection/client_thread.h"

#include "app/events.h"
#include "app/sharedu.h"
#include "platform/numbers.h"
#include "recording/graph_buffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace clnt {

std::string PollLine(bool pulse, bool pulseHigh, int slotDigio, int slotIsoContacts)
{
    std::string line = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?";
    if (pulse)
        line += pulseHigh ? ";outp 1" : ";outp 0";
    if (slotDigio > 0)
        line += ";SYST:INT:DIO:INP " + std::to_string(slotDigio) + "?";
    if (slotIsoContacts > 0)
        line += ";SYST:INT:ICO:INT " + std::to_string(slotIsoContacts) + "?";
    return line;
}

TPollAnswer ParsePollAnswer(const std::string& reply, int slotDigio, int slotIsoContacts)
{
    std::string rest = reply + ";";
    // A field taken when no ";" is left is empty and reads as unreadable.
    auto next = [&rest]() {
        const size_t p = rest.find(';');
        if (p == std::string::npos) {
            rest.clear();
            return std::string();
        }
        std::string field = rest.substr(0, p);
        rest.erase(0, p + 1);
        return field;
    };
    TPollAnswer a;
    a.watchdogMs = plat::StrToIntDef(next(), IntErrorValue);
    a.volt = plat::StrToFloatDef(next(), MeasErrorValue);
    a.curr = plat::StrToFloatDef(next(), MeasErrorValue);
    a.regA = plat::StrToIntDef(next(), IntErrorValue);
    a.regB = plat::StrToIntDef(next(), IntErrorValue);
    if (slotDigio > 0) {
        a.hasIoIn = true;
        a.ioIn = plat::StrToIntDef(next(), IntErrorValue);
    }
    if (slotIsoContacts > 0) {
        a.hasRelayIn = true;
        a.relayIn = plat::StrToIntDef(next(), IntErrorValue);
    }
    return a;
}

TPollFigures PollFigures(double v, double i, int64_t dtMs, double prevFilt, double filterNew, double filterOld,
                         bool useFiltered)
{
    TPollFigures f;
    const double k = static_cast<double>(dtMs) * kEnergyFactor;
    f.energyWh = v * i * k;
    f.chargeAh = i * k;
    f.currFilt = filterNew * i + filterOld * prevFilt;
    f.currUsed = useFiltered ? f.currFilt : i;
    f.power = v * f.currUsed;
    f.res = std::fabs(f.power) > 0 ? v / f.currUsed : 0.0;
    f.finite = std::isfinite(v * i) && std::isfinite(f.energyWh) && std::isfinite(f.chargeAh) &&
               std::isfinite(f.currFilt) && std::isfinite(f.power) && std::isfinite(f.res);
    return f;
}

double NextPeakPower(double peak, double absPower)
{
    // Peak hold with a slow decay towards the present power.
    if (absPower > peak)
        return absPower;
    return peak * 0.9 + absPower * 0.1;
}

}   // namespace clnt

namespace {

// One measurement, one refresh and one graph point at a time on their way to
// the main window. A GUI thread held up (a modal box, a slow disk) finds one
// of each waiting when it comes back, which show the newest reading, not a
// queue of them that would count one reading again and again in the
// statistics and the data log. The polls go on meanwhile: the unit's
// watchdog needs them.
std::atomic<bool> g_measurementOnItsWay{false};
std::atomic<bool> g_refreshOnItsWay{false};
std::atomic<bool> g_graphPointOnItsWay{false};

}   // namespace

uint64_t TClntTcpTh::OnPassGrid(uint64_t dueTick) const
{
    const uint64_t pace = static_cast<uint64_t>(std::max(IdleSleepMs.load(), 1));
    if (dueTick <= PassGridTick)
        return dueTick;
    const uint64_t passes = (dueTick - PassGridTick + pace - 1) / pace;
    return PassGridTick + passes * pace;
}

void TClntTcpTh::DoPoll()
{
    uint64_t now = Tick();
    int64_t dt = static_cast<int64_t>(now - PrevPollTick);
    const int64_t interval = PollIntervalMs.load();
    if (dt <= interval) {
        const uint64_t due = PrevPollTick + static_cast<uint64_t>(interval + 1);
        // Not due yet: sleep until it is, or until a request or the run-time
        // second comes first; the next pass looks again. The unit has always
        // seen polls at the first pass after they fell due, passes without a
        // poll being one idle sleep apart; the poll keeps that cadence
        // without the passes in between.
        if (!PollingPaused.load()) {
            SleepUntilTick(WithRunTimeSecond(OnPassGrid(due)));
            return;
        }
        // With automatic measuring off a poll is only ever asked for on
        // purpose (a single measurement, the displays after a set-point
        // change): wait until it is due rather than drop it. A request that
        // comes meanwhile waits behind it.
        while (dt <= interval && !Terminated()) {
            SleepUntilTick(due);
            now = Tick();
            dt = static_cast<int64_t>(now - PrevPollTick);
        }
        if (Terminated())
            return;
        // The energy of this poll covers the time since the previous one,
        // the wait included.
    }

    // Outputs as displayed: while a program runs, blinking outputs show off
    // in every other 600 ms phase.
    const bool oddPhase = (now / 600) % 2 == 1;
    const int outBits = ThIoOutBits.load();
    if (oddPhase)
        ShownOutputs = static_cast<uint8_t>(outBits & 0xFF);
    else if (ThProgramRunning)
        ShownOutputs = static_cast<uint8_t>(outBits & ~ThBlinkMask & 0xFF);
    ThIoOutShown = ShownOutputs;

    const int slotDigio = dev_.cards.digio;
    const int slotIso = dev_.cards.isoContacts;
    SendCommand(clnt::PollLine(PulseMode, oddPhase, slotDigio, slotIso));
    LastReply = ReceiveReply();
    // No answer, not even a late one: nothing to show. The next pass asks
    // again at once, but its question waits until the unit has answered this
    // one (or the answer counts as lost).
    if (LastReply.empty())
        return;

    clnt::TPollAnswer a = clnt::ParsePollAnswer(LastReply, slotDigio, slotIso);
    // A reading that is not a finite number ("inf", "1e999") is as useless
    // as an unreadable one.
    if (!std::isfinite(a.volt))
        a.volt = MeasErrorValue;
    if (!std::isfinite(a.curr))
        a.curr = MeasErrorValue;

    // What this poll would add, worked out before anything is changed: a
    // product too large for a double ("1e300" volts times "1e300" amperes)
    // would put infinity into the counters and the peak power for the rest of
    // the run, so such a poll counts as unreadable too.
    clnt::TPollFigures f;
    bool current = false;
    if (a.volt != MeasErrorValue && a.curr != MeasErrorValue) {
        {
            std::lock_guard<std::mutex> lock(ClientLock);
            current = IsCurrentLocked();
            f = clnt::PollFigures(a.volt, a.curr, dt, ThMeasCurrFilt, FilterNew.load(), FilterOld.load(),
                                  CurrentFilterOn.load() && current);
            if (f.finite && current) {
                if (a.curr > 0) {
                    ThEnergySourceWh += f.energyWh;
                    ThChargeSourceAh += f.chargeAh;
                } else {
                    ThEnergySinkWh += f.energyWh;
                    ThChargeSinkAh += f.chargeAh;
                }
                ThMeasCurrFilt = f.currFilt;
            }
        }
        if (!f.finite)
            a.volt = a.curr = MeasErrorValue;
    }

    ThWatchdogMs = a.watchdogMs;
    ThMeasVolt = a.volt;
    ThMeasCurr = a.curr;
    ThStatusRegA = a.regA;
    ThStatusRegB = a.regB;
    if (a.hasIoIn)
        ThIoInBits = a.ioIn;
    if (a.hasRelayIn)
        ThRelayInBits = a.relayIn;

    if (LogReplies)
        PendingText = std::to_string(LastSocketError) + "\t" + LastReply + " " +
                      plat::Format("%f %f %d %d", {ThMeasVolt, ThMeasCurr, ThIoInBits, 0});
    const bool voltOk = ThMeasVolt != MeasErrorValue;
    const bool currOk = ThMeasCurr != MeasErrorValue;
    if (!voltOk)
        Show(std::to_string(LastSocketError) + "\tVoltage Error: [" + LastReply + "]");
    if (!currOk)
        Show(std::to_string(LastSocketError) + "\tCurrent Error: [" + LastReply + "]");

    // An unreadable value is no measurement: it would put -268 MWh into the
    // counters, drag the filter and the peak hold and draw a spike. Such a
    // poll is still published and announced, and the main window ignores it.
    if (voltOk && currOk) {
        ThMeasPower = f.power;
        ThMeasRes = f.res;
        if (current) {
            PeakPower = clnt::NextPeakPower(PeakPower.load(), std::fabs(f.power));
            if (!GraphPaused.load() && static_cast<int64_t>(now - LastGraphTick) >= GraphSampleMs.load()) {
                AddGraphPoint(a.volt, f.currUsed, f.power, f.res);
                if (!GraphPainting.load())
                    PostFrontOnce(FW_GRAPHPOINT, 0, g_graphPointOnItsWay);
                LastGraphTick = now;
            }
        }
    }

    PublishMeasurements();
    if (!RefreshBusy.load())
        PostFrontOnce(FW_MEASUREMENT, static_cast<intptr_t>(dt), g_measurementOnItsWay);
    PrevPollTick = now;
    PassGridTick = Tick();
    if (NextRefreshTick < now) {
        if (dt > 1)
            PostFrontOnce(FW_REFRESH, static_cast<intptr_t>(dt), g_refreshOnItsWay);
        NextRefreshTick = now + 190;
    }
}
