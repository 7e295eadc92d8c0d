#pragma once
// The pure parts of the client thread's dialogue with the power supply: how a
// reply is folded, how the identity, card list, limits, sequencer state and
// poll answer are read, and which lines the poll sends. No socket, no thread,
// no shared state, so each rule can be checked on its own.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace clnt {

// The most a reply may hold. The longest real answer (a sequencer catalogue)
// is a small fraction of it; a unit that sends more without a line end is
// not answering anything.
constexpr size_t kMaxReplyBytes = 64 * 1024;

// A line with a "?" is a question: the unit answers it with one line. Its
// answer is awaited for the reply time-out and then, as a late answer that
// is still its own, up to this many time-outs after the line was sent.
constexpr int kLateAnswerTimeOuts = 4;
// An answer that did not come by then is still owed: it must never be taken
// as the answer to a later question. The next question waits for it (and
// drops it) up to this many time-outs after its own question was sent, so
// that a busy unit never has more than one question waiting; past that it
// counts as lost.
constexpr int kOwedAnswerTimeOuts = 10;

// Whether a command line asks for an answer.
inline bool IsQuestion(std::string_view line)
{
    return line.find('?') != std::string_view::npos;
}

// Text from the unit made fit for one log line: CR, LF and every other
// control character (C0, DEL, C1 and the Unicode line and paragraph
// separators, which a text view also breaks at) are removed, so that the
// unit cannot start a line of its own. TAB stays: it cannot break a line and
// is the log's own field separator.
std::string PlainLogText(std::string_view text);

// A received reply as the dialogue sees it: every LF becomes ";" and one
// trailing ";" (if any) is dropped.
std::string FoldReply(std::string_view raw);

// The device error code at the start of a "syst:err?" answer ("-222,..."); 0
// when the answer has no comma or its first field is not an integer.
int ErrorCodeOf(const std::string& reply);

// Headers of the commands of one line, lower-cased ("sour:volt 1;output 1"
// gives {"sour:volt", "output"}). Two lines with the same headers set the same
// things.
std::vector<std::string> CommandHeaders(std::string_view line);

// Model, serial and firmware from "maker,model,serial,firmware". A missing
// field repeats the one before it; no comma at all gives the whole text.
struct TIdentityFields {
    std::string model, serial, firmware;
};
TIdentityFields SplitIdentity(const std::string& idn);

// Slots 1..4 of each interface card kind from the folded card answer.
struct TCardSlots {
    int digio = 0, isoContacts = 0, serial = 0, isoAna = 0, ms = 0;
};
TCardSlots ParseInterfaceCards(const std::string& answer);

// Ratings and the power rule for models without a power rating of their own.
struct TRatings {
    double maxVolt = 1.0, maxCurr = 1.0, maxPower = 0.0, maxNegCurr = 0.0, maxNegPower = 0.0;
};
void ApplyPowerRule(TRatings& r, bool qsnEth);

// "value,ON" / "value,OFF" answer of a protection limit query.
struct TLimit {
    double value = 0.0;
    bool on = false;
};
TLimit ParseLimitAnswer(const std::string& answer);

// Power-sink bits as eight binary digits, most significant first.
std::string BinaryByte(int value);

// The sequencer catalogue (one name a line) from the "prog:cat?" reply.
std::string CatalogFromReply(const std::string& reply);

// A "prog:sel:sta?" answer such as "RUN,12": the step after the comma (when
// there is one) and the state word that remains, 1 STOP, 2 PAUSE, 3 RUN or 0.
struct TSeqStateAnswer {
    bool hasStep = false;
    int step = 0;
    std::string rest;
    int state = 0;
};
TSeqStateAnswer ParseSequenceState(std::string reply);

// The poll line. pulse: the output pulse rides along; pulseHigh is its level.
std::string PollLine(bool pulse, bool pulseHigh, int slotDigio, int slotIsoContacts);

// The fields of a poll answer; unreadable ones get their error values.
// The card fields are read only when the card is fitted.
struct TPollAnswer {
    int watchdogMs = 0;
    double volt = 0.0, curr = 0.0;
    int regA = 0, regB = 0;
    bool hasIoIn = false, hasRelayIn = false;
    int ioIn = 0, relayIn = 0;
};
TPollAnswer ParsePollAnswer(const std::string& reply, int slotDigio, int slotIsoContacts);

// Watt-hours (or ampere-hours) per volt-ampere-millisecond (or ampere-millisecond).
constexpr double kEnergyFactor = 2.778e-7;

// What one answered poll adds and shows: energy and charge over dtMs, the
// filtered current, the current that power and resistance use (filtered or
// not), power and resistance. finite is false when any of them (or V x I)
// overflows; such a poll must count for nothing.
struct TPollFigures {
    double energyWh = 0, chargeAh = 0, currFilt = 0, currUsed = 0, power = 0, res = 0;
    bool finite = true;
};
TPollFigures PollFigures(double v, double i, int64_t dtMs, double prevFilt, double filterNew, double filterOld,
                         bool useFiltered);

// The peak-hold power after a poll that measured `absPower`: a new maximum is
// taken at once, a lower value pulls the peak down by a tenth of the gap.
double NextPeakPower(double peak, double absPower);

}   // namespace clnt
