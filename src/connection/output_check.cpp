// The output check: before the output goes on for real, a short test with
// the test voltage and current tells whether the load looks as expected.
#include "connection/client_requests.h"
#include "connection/client_thread.h"

#include "app/events.h"
#include "app/sharedu.h"
#include "platform/numbers.h"

#include <algorithm>

namespace clnt {

std::string OutputCheckTestLine(double testVolt, double testCurr)
{
    return "sour:volt " + plat::Format("%.3f", {testVolt}) + ";sour:curr " + plat::Format("%.3f", {testCurr}) +
           ";output 1";
}

TCheckResult EvaluateOutputCheck(const std::string& reply, const TCheckWindows& windows)
{
    TCheckResult r;
    std::string rest = reply + ";";
    auto next = [&rest] {
        const size_t p = rest.find(';');
        std::string field = rest.substr(0, p);
        rest.erase(0, p == std::string::npos ? rest.size() : p + 1);
        return field;
    };
    r.volt = plat::StrToFloatDef(next(), MeasErrorValue);
    r.curr = plat::StrToFloatDef(next(), MeasErrorValue);
    r.measured = r.volt != MeasErrorValue && r.curr != MeasErrorValue;
    r.power = r.volt * r.curr;
    r.res = r.power != 0 ? r.volt / r.curr : 0.0;
    r.text = plat::Format("Output_check>  Volt: %f    Curr: %f    Pow: %f    Res: %f    ",
                          {r.volt, r.curr, r.power, r.res});

    const struct {
        const TCheckWindow& window;
        double value;
        const char* failText;
    } tests[] = {
        {windows.res, r.res, " RES-limit! "},
        {windows.pow, r.power, " POW-limit! "},
        {windows.volt, r.volt, " Volt-limit! "},
        {windows.amp, r.curr, " Amp-limit! "},
    };
    for (const auto& t : tests) {
        if (!t.window.on)
            continue;
        // Without a measurement nothing is known about the load: the error
        // values (R 1 ohm, P some 7e16 W) must not pass a window by chance.
        const bool inside = r.measured && t.value > t.window.min && t.value < t.window.max;
        if (!inside) {
            ++r.failCount;
            r.text += t.failText;
        }
    }
    return r;
}

}   // namespace clnt

void TClntTcpTh::DoOutputCheck()
{
    PostFront(FW_CHECKRUNNING, 0);
    SendCommand(clnt::OutputCheckTestLine(CheckTestVolt.load(), CheckTestCurr.load()));

    // The output is on at the test values meanwhile: a connection that is
    // being ended measures at once, which switches the output off again.
    using Clock = std::chrono::steady_clock;
    const auto settled = Clock::now() + std::chrono::milliseconds(std::max(CheckDelayMs.load(), 0));
    while (Clock::now() < settled && !Terminated())
        WaitForWake(settled);

    // An answer still waiting belongs to an earlier question (a query sent
    // with the terminal's plain send); taken as the measurement it would
    // judge the load by someone else's numbers. The send takes it out of the
    // way.
    SendCommand(clnt::kOutputCheckMeasureLine);
    LastReply = ReceiveReply();

    clnt::TCheckWindows w;
    w.res = {CheckResOn.load(), ResMin.load(), ResMax.load()};
    w.pow = {CheckPowOn.load(), PowMin.load(), PowMax.load()};
    w.volt = {CheckVoltOn.load(), VoltMin.load(), VoltMax.load()};
    w.amp = {CheckAmpOn.load(), AmpMin.load(), AmpMax.load()};
    const clnt::TCheckResult r = clnt::EvaluateOutputCheck(LastReply, w);
    ThMeasVolt = r.volt;
    ThMeasCurr = r.curr;
    ThMeasPower = r.power;
    ThMeasRes = r.res;
    CheckFailCount = r.failCount;
    Show(r.text);

    // The main window and the communication window answer the result with a
    // request (the output switched on with the set-points, or switched off):
    // it goes to the unit before the next poll, as the check's own last step.
    fetchThroughGui_ = true;
    if (CheckFailCount > 0) {
        PostFront(FW_CHECKLIMIT, 0);
        return;
    }
    PostFront(FW_CHECKOK, 0);
    // While the unit's own sequencer runs it owns the set-points; only the
    // output is switched then. An unreadable status word says nothing about
    // the sequencer (its error value has bit 3 set): resend the operator's
    // set-points rather than switch on at the check's test values.
    const bool seqRuns = ThStatusRegB != IntErrorValue && (ThStatusRegB & 8) != 0;
    PostComm(seqRuns ? CW_OUTPUT : CW_SETPOINTS, 0);
}
