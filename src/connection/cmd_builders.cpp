/*
 * Builds each SCPI line the communication window queues as a plain string from explicit arguments,
 * with no socket or window involved. The set-point builders start every line with the watchdog
 * prefix, join commands with ";", and end with an "output" flag written by Flag as "1" or "0".
 * SequenceControlLines returns whole lines, which the caller sends one by one.
 */
#include "connection/cmd_builders.h"

#include "platform/numbers.h"

namespace cmdb {

namespace {
// Every set-point line also re-arms the unit's communication watchdog.
constexpr const char* kWatchdogPrefix = "SYST:COM:WAT SET,5000;";

const char* Flag(bool on)
{
    return on ? "1" : "0";
}
}   // namespace

std::string SingleLine(std::string_view text)
{
    // Removing characters never lengthens the text, so one reservation covers the whole copy.
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

std::string SetPointsLine(double volt, double curr, double power, bool cpModel, bool outputOn)
{
    std::string line = kWatchdogPrefix;
    // Voltage and current get three decimals (12.5 gives "12.500"), while power below gets none.
    line += "sour:volt " + plat::Format("%.3f", {volt});
    line += ";sour:curr " + plat::Format("%.3f", {curr});
    if (cpModel)
        line += ";sour:pow " + plat::Format("%.0f", {power});
    line += ";output ";
    line += Flag(outputOn);
    return line;
}

std::string NegativeSetPointsLine(double negCurr, double negPower, bool outputOn)
{
    std::string line = kWatchdogPrefix;
    line += "sour:curr:neg " + plat::Format("%.3f", {negCurr});
    line += ";sour:pow:neg " + plat::Format("%.0f", {negPower});
    line += ";output ";
    line += Flag(outputOn);
    return line;
}

std::string IoOutputsLine(int slot, uint32_t bits)
{
    return plat::Format("SYST:INT:DIO:OUT %d,%u", {slot, bits});
}

std::string RelayContactsLine(int slot, int relayBits)
{
    std::string line;
    // Bit k-1 of relayBits drives contact k; relayBits 5 (binary 0101) closes contacts 1 and 3 and
    // opens 2 and 4. Every command, the last one included, ends with ";".
    for (int k = 1; k <= 4; ++k)
        line += plat::Format("SYST:INT:ICO:REL %d,%d,%s;", {slot, k, Flag((relayBits >> (k - 1)) & 1)});
    return line;
}

std::string PowerSinkLine(int flags, bool cpModel)
{
    std::string line;
    // "-CP-" models have no separate sink enable.
    if (!cpModel)
        line += std::string("syst:pow enable,") + Flag(flags & 1) + ";";
    // The masked value converts to bool, so any set bit gives "1"; flags 6 sends "1" for both RSD
    // and interlock.
    line += std::string("syst:pow rsd,") + Flag(flags & 2) + ";";
    line += std::string("syst:pow interlock,") + Flag(flags & 4) + ";";
    line += std::string("syst:pow output,") + Flag(flags & 8) + ";";
    return line;
}

std::string OutputLine(bool on)
{
    return std::string("output ") + Flag(on);
}

std::string SequenceSelectLine(std::string_view name)
{
    // The name comes from the unit's catalogue; a stray line break in it must
    // not split the command.
    return "prog:sel:nam " + SingleLine(name);
}

std::vector<std::string> SequenceControlLines(int action)
{
    switch (action) {
    case 1:
        // The unit's own regulation goes back to remote control once the
        // sequence no longer drives it.
        return {"prog:sel:sta stop", "syst:rem:cv:status rem;syst:rem:cc:status rem"};
    case 2:
        return {"prog:sel:sta pause"};
    case 3:
        // The regulation is handed to the sequence before it starts, which is the reverse of the
        // order used for stop.
        return {"syst:rem:cv:status seq;syst:rem:cc:status seq", "prog:sel:sta run"};
    case 4:
        return {"prog:sel:sta continue"};
    default:
        return {};
    }
}

std::string SetClockLine(plat::TDateTime localTime)
{
    return "syst:date " + plat::FormatDateTime("yyyy,m,d", localTime) + ";syst:time " +
           plat::FormatDateTime("h,n,s", localTime);
}

}   // namespace cmdb
