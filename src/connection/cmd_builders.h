#pragma once
// The SCPI lines the communication window hands to the client thread, built
// from explicit inputs so that every line can be checked without a window or a
// connection. Numbers always use "." whatever the desktop's locale, and no line
// ever carries a CR or LF inside it (the transport appends the one LF).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace cmdb {

// Removes every CR and LF, so one request can never turn into two lines on the wire.
std::string SingleLine(std::string_view text);

// Set-points with the watchdog re-armed; the power part only for "-CP-" models.
std::string SetPointsLine(double volt, double curr, double power, bool cpModel, bool outputOn);
// Negative current and power of a "-CP-" model (values zero or below keep their sign).
std::string NegativeSetPointsLine(double negCurr, double negPower, bool outputOn);
// Digital outputs of the DIGIO card in `slot`; bit i-1 = output i.
std::string IoOutputsLine(int slot, uint32_t bits);
// All four relay contacts of the ISOCONTACTS card, each command closed by ";".
std::string RelayContactsLine(int slot, int relayBits);
// Power-sink flags: bit 0 enable (not sent to "-CP-" models), 1 RSD, 2 interlock, 3 output.
std::string PowerSinkLine(int flags, bool cpModel);
std::string OutputLine(bool on);
// Selects a stored sequence by name.
std::string SequenceSelectLine(std::string_view name);
inline constexpr const char* kSeqTriggerLine = "trig:imm";
inline constexpr const char* kSeqTriggerLogPrefix = "SEQ Trigger:Immediate";
inline constexpr const char* kHighlightLine = "SYSTem:FROntpanel:HIGhlight";
inline constexpr const char* kInterfaceCardsLine = "system:interface:type all?";

// The lines that drive the device sequencer for an asked action
// (1 stop, 2 pause, 3 run, 4 continue); any other action sends nothing.
// Between two lines of one action the sender waits 20 ms.
std::vector<std::string> SequenceControlLines(int action);

// Sets the device clock to `localTime`: "syst:date y,m,d;syst:time h,n,s",
// no leading zeros except the four-digit year.
std::string SetClockLine(plat::TDateTime localTime);

}   // namespace cmdb
