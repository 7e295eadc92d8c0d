/*
 * Implements the simulated unit's SCPI command handling. HandleLine takes one received line,
 * splits it at ';' into subcommands and applies the per-line faults. Each subcommand then goes
 * through Lookup (header text to Cmd via the path table) and ExecuteKnown, and the answers are
 * joined into one ';'-separated reply. Device holds the unit's set-points, output, sequencer,
 * watchdog, card outputs, error queue and clock offset. Timed parts move only when Advance is
 * called with a time point, which HandleLine and Snapshot do first. Measure derives voltage,
 * current and regulation mode from the set-points and the load, and the status words, MEAS queries
 * and Snapshot all read through it.
 */
#include "scpi_device.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

namespace psusim::detail {

namespace {

// Upper-cases ASCII letters only and passes every other byte unchanged, so header matching ignores
// case only for plain ASCII.
std::string Upper(std::string s)
{
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Removes space, tab, CR and LF from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// Splits at every sep and keeps empty pieces: "a;;b" gives "a", "" and "b"; an empty string gives
// one empty piece; a trailing sep gives a trailing empty piece. Callers that count fields, such as
// "slot,bits", therefore see exactly how many separators were sent.
std::vector<std::string> SplitOn(const std::string& s, char sep)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        if (p == std::string::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, p - start));
        start = p + 1;
    }
}

// Strips blanks and one leading '+', which from_chars itself rejects, then requires the whole rest
// to be the number. Empty text, trailing text such as "12abc", or a value outside long long give
// false.
bool ParseInt(const std::string& text, long long& out)
{
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    if (t.empty())
        return false;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
}

// Removes one pair of matching quotes, single or double; "'abc" or a mixed pair is only trimmed.
std::string Unquote(const std::string& s)
{
    std::string t = Trim(s);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        return t.substr(1, t.size() - 2);
    return t;
}

// A header element as received matches the long form of the command table when
// it is a prefix of it of at least three characters (or the whole element when
// shorter): the dialect mixes "vol", "volt", "sta", "status" and "powe".
bool ElementMatches(const std::string& received, const std::string& longForm)
{
    // Example: "VOLT" and "VOLTAGE" match "VOLTAGE", but "VO" is too short and "VOLTAGES" too
    // long. A long form of one or two letters, such as "A" or "CV", needs the whole element.
    size_t minLen = std::min<size_t>(3, longForm.size());
    if (received.size() < minLen || received.size() > longForm.size())
        return false;
    return longForm.compare(0, received.size(), received) == 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Counts years from March, so the leap day is the last day of its year and January and
    // February belong to the year before. Trace of 1970-01-01: y becomes 1969, era 4, yoe 369, doy
    // 306, doe 135080, and era*146097 + doe equals 719468, giving day 0.
    y -= m <= 2;
    // Floors the division for negative years so that yoe stays within 0..399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

void CivilFromDays(long long z, long long& y, unsigned& m, unsigned& d)
{
    // Inverse of DaysFromCivil: splits the shifted day count into era, year of era and March-based
    // day of year. It then maps month mp (0 is March) back to 1..12 and moves January and February
    // into the following year. z of 0 gives 1970, 1, 1.
    z += 719468;
    // Floor division for days before the first era, as in DaysFromCivil.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Seconds since 1970 of the local wall-clock time, read as if it were UTC. The local date goes
// through DaysFromCivil, so the zone offset is folded into the count and the result is the time
// the unit's clock shows. localtime_r is the POSIX reentrant form.
long long LocalNaiveSeconds(std::chrono::system_clock::time_point now)
{
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) *
               86400 +
           tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

// SCPI-style error codes that ExecuteKnown returns and HandleLine queues; the queue keeps at most
// kErrorQueueSize entries.
constexpr int kErrUndefinedHeader = -113;
constexpr int kErrDataType = -104;
constexpr int kErrSettingsConflict = -221;
constexpr int kErrOutOfRange = -222;
constexpr int kErrIllegalValue = -224;
constexpr int kErrHardwareMissing = -241;
constexpr size_t kErrorQueueSize = 20;

}   // namespace

// One value per command of the dialect. Paths maps header paths onto these values, several STATUS
// and UINPUT condition paths all onto ZeroCondition, and ExecuteKnown switches on them.
enum class Cmd : int {
    Idn,
    Pud,
    Rst,
    Cls,
    Opc,
    Warning,
    IfType,
    DioInp,
    DioOut,
    IcoRel,
    IcoInt,
    MasSet,
    MasSta,
    SysPow,
    LimVolt,
    LimCurr,
    LimNegCurr,
    LimPow,
    LimNegPow,
    RemCv,
    RemCc,
    RemCp,
    Watchdog,
    Err,
    Date,
    Time,
    Highlight,
    SrcVolt,
    SrcVoltMax,
    SrcCurr,
    SrcCurrMax,
    SrcNegCurr,
    SrcNegCurrMax,
    SrcPow,
    SrcPowMax,
    SrcNegPow,
    SrcNegPowMax,
    Output,
    MeasVolt,
    MeasCurr,
    MeasPow,
    RegA,
    RegB,
    Regulation,
    ZeroCondition,
    Catalog,
    SelName,
    SelState,
    Trigger,
};

// Outcome of one subcommand: an answer to send, absent for set forms and failures, or a non-zero
// error code with text that HandleLine queues. The numeric flag of Text marks answers whose '.'
// the malformedNumbers fault may turn into ','.
struct Device::Result {
    std::optional<Answer> answer;
    int error = 0;
    std::string errorText;
    static Result Ok() { return {}; }
    static Result Text(std::string t, bool numeric = false)
    {
        Result r;
        r.answer = Answer{std::move(t), numeric};
        return r;
    }
    static Result Fail(int code, std::string text)
    {
        Result r;
        r.error = code;
        r.errorText = std::move(text);
        return r;
    }
};

namespace {

// A command path split into its upper-case long-form elements: SOURCE:VOLTAGE:MAXIMUM becomes
// three elements.
struct PathEntry {
    std::vector<std::string> elements;   // long forms, upper case
    Cmd cmd;
};

// Built once on first use from the table below; a function-local static is initialised once even
// across threads. Lookup returns the first entry, in table order, whose element count and elements
// all match.
const std::vector<PathEntry>& Paths()
{
    static const std::vector<PathEntry> paths = [] {
        const std::vector<std::pair<const char*, Cmd>> table = {
            {"*IDN", Cmd::Idn},
            {"*PUD", Cmd::Pud},
            {"*RST", Cmd::Rst},
            {"*CLS", Cmd::Cls},
            {"*OPC", Cmd::Opc},
            {"SYSTEM:WARNING", Cmd::Warning},
            {"SYSTEM:INTERFACE:TYPE", Cmd::IfType},
            {"SYSTEM:INTERFACE:DIO:INPUT", Cmd::DioInp},
            {"SYSTEM:INTERFACE:DIO:OUTPUT", Cmd::DioOut},
            {"SYSTEM:INTERFACE:ICONTACTS:RELAY", Cmd::IcoRel},
            {"SYSTEM:INTERFACE:ICONTACTS:INTERLOCK", Cmd::IcoInt},
            {"SYSTEM:INTERFACE:MASTER:SET", Cmd::MasSet},
            {"SYSTEM:INTERFACE:MASTER:STATUS", Cmd::MasSta},
            {"SYSTEM:POWER", Cmd::SysPow},
            {"SYSTEM:LIMIT:VOLTAGE", Cmd::LimVolt},
            {"SYSTEM:LIMIT:CURRENT", Cmd::LimCurr},
            {"SYSTEM:LIMIT:CURRENT:NEGATIVE", Cmd::LimNegCurr},
            {"SYSTEM:LIMIT:POWER", Cmd::LimPow},
            {"SYSTEM:LIMIT:POWER:NEGATIVE", Cmd::LimNegPow},
            {"SYSTEM:REMOTE:CV:STATUS", Cmd::RemCv},
            {"SYSTEM:REMOTE:CC:STATUS", Cmd::RemCc},
            {"SYSTEM:REMOTE:CP:STATUS", Cmd::RemCp},
            {"SYSTEM:COMMUNICATE:WATCHDOG", Cmd::Watchdog},
            {"SYSTEM:ERROR", Cmd::Err},
            {"SYSTEM:DATE", Cmd::Date},
            {"SYSTEM:TIME", Cmd::Time},
            {"SYSTEM:FRONTPANEL:HIGHLIGHT", Cmd::Highlight},
            {"SOURCE:VOLTAGE", Cmd::SrcVolt},
            {"SOURCE:VOLTAGE:MAXIMUM", Cmd::SrcVoltMax},
            {"SOURCE:CURRENT", Cmd::SrcCurr},
            {"SOURCE:CURRENT:MAXIMUM", Cmd::SrcCurrMax},
            {"SOURCE:CURRENT:NEGATIVE", Cmd::SrcNegCurr},
            {"SOURCE:CURRENT:NEGATIVE:MAXIMUM", Cmd::SrcNegCurrMax},
            {"SOURCE:POWER", Cmd::SrcPow},
            {"SOURCE:POWER:MAXIMUM", Cmd::SrcPowMax},
            {"SOURCE:POWER:NEGATIVE", Cmd::SrcNegPow},
            {"SOURCE:POWER:NEGATIVE:MAXIMUM", Cmd::SrcNegPowMax},
            {"OUTPUT", Cmd::Output},
            {"MEASURE:VOLTAGE", Cmd::MeasVolt},
            {"MEASURE:CURRENT", Cmd::MeasCurr},
            {"MEASURE:POWER", Cmd::MeasPow},
            {"STATUS:REGISTER:A", Cmd::RegA},
            {"STATUS:REGISTER:B", Cmd::RegB},
            {"STATUS:OPERATION:REGULATION:CONDITION", Cmd::Regulation},
            {"STATUS:OPERATION:CONDITION", Cmd::ZeroCondition},
            {"STATUS:OPERATION:RCONTROL:CONDITION", Cmd::ZeroCondition},
            {"STATUS:OPERATION:SHUTDOWN:CONDITION", Cmd::ZeroCondition},
            {"STATUS:OPERATION:SHUTDOWN:PROTECTION:CONDITION", Cmd::ZeroCondition},
            {"STATUS:OPERATION:SETTLING:CONDITION", Cmd::ZeroCondition},
            {"STATUS:QUESTIONABLE:VOLTAGE:CONDITION", Cmd::ZeroCondition},
            {"STATUS:QUESTIONABLE:CURRENT:CONDITION", Cmd::ZeroCondition},
            {"UINPUT:CONDITION", Cmd::ZeroCondition},
            {"PROGRAM:CATALOG", Cmd::Catalog},
            {"PROGRAM:SELECTED:NAME", Cmd::SelName},
            {"PROGRAM:SELECTED:STATE", Cmd::SelState},
            {"TRIGGER:IMMEDIATE", Cmd::Trigger},
        };
        // Splits each path at ':' once here, so that Lookup compares element lists without parsing
        // them again.
        std::vector<PathEntry> v;
        for (const auto& [path, cmd] : table)
            v.push_back({SplitOn(path, ':'), cmd});
        return v;
    }();
    return paths;
}

// Header text to command. Headers starting with '*' need an exact upper-case match with a
// one-element entry, so "*idn" works but "*IDENT" does not. Other headers lose one leading ':',
// are split at ':', and need as many elements as the entry, each passing ElementMatches. So
// "syst:lim:curr" resolves to LimCurr and never to the four-element NEGATIVE entry. Empty or
// unknown headers give nullopt.
std::optional<Cmd> Lookup(const std::string& header)
{
    std::string h = Upper(Trim(header));
    if (h.empty())
        return std::nullopt;
    if (h[0] == '*') {
        for (const auto& e : Paths()) {
            if (e.elements.size() == 1 && e.elements[0] == h)
                return e.cmd;
        }
        return std::nullopt;
    }
    if (h[0] == ':')
        h.erase(0, 1);
    const std::vector<std::string> parts = SplitOn(h, ':');
    for (const auto& e : Paths()) {
        // Star entries can be reached only through the exact branch above.
        if (e.elements.size() != parts.size() || e.elements[0][0] == '*')
            continue;
        bool ok = true;
        for (size_t i = 0; i < parts.size() && ok; ++i)
            ok = ElementMatches(parts[i], e.elements[i]);
        if (ok)
            return e.cmd;
    }
    return std::nullopt;
}

// Compares a fault pattern with a received subcommand. When both headers resolve, the commands and
// upper-cased arguments must match, so "meas:volt?" equals "MEASure:VOLTage?". Otherwise the
// upper-cased header texts must match. Query marks are not compared here.
bool SamePattern(const std::string& pattern, const SubCommand& sub)
{
    const SubCommand p = ParseSubCommand(pattern);
    const auto pc = Lookup(p.header);
    const auto sc = Lookup(sub.header);
    if (pc && sc)
        return *pc == *sc && Upper(p.arg) == Upper(sub.arg);
    return Upper(p.header) == Upper(sub.header) && Upper(p.arg) == Upper(sub.arg);
}

}   // namespace

// The '?' counts only as the last character. So "SYST:POW ENABLE?" is a query of SYST:POW with
// argument ENABLE, while "SYST:POW? ENABLE" keeps the '?' in its header and finds no command. The
// header ends at the first space or tab; the trimmed rest is the argument, and text keeps the
// whole trimmed input.
SubCommand ParseSubCommand(const std::string& text)
{
    SubCommand s;
    s.text = Trim(text);
    std::string t = s.text;
    if (!t.empty() && t.back() == '?') {
        s.query = true;
        t.pop_back();
        t = Trim(t);
    }
    const size_t p = t.find_first_of(" \t");
    if (p == std::string::npos) {
        s.header = t;
    } else {
        s.header = t.substr(0, p);
        s.arg = Trim(t.substr(p + 1));
    }
    return s;
}

// Splits at every ';' and trims each piece; empty pieces stay in the result, and HandleLine drops
// them.
std::vector<std::string> SplitLine(const std::string& line)
{
    std::vector<std::string> parts = SplitOn(line, ';');
    for (auto& p : parts)
        p = Trim(p);
    return parts;
}

// Only query subcommands match, and "*" matches any query. A '?' in the pattern is optional,
// because SamePattern ignores it.
bool MatchesQuery(const std::string& pattern, const SubCommand& sub)
{
    if (pattern.empty() || !sub.query)
        return false;
    if (Trim(pattern) == "*")
        return true;
    return SamePattern(pattern, sub);
}

// Any subcommand can match, not only queries. Apart from "*", the pattern's query mark must agree
// with the received one: pattern "outp 1" does not match a received "outp 1?".
bool MatchesCommand(const std::string& pattern, const SubCommand& sub)
{
    if (pattern.empty())
        return false;
    if (Trim(pattern) == "*")
        return true;
    const SubCommand p = ParseSubCommand(pattern);
    return p.query == sub.query && SamePattern(pattern, sub);
}

// Fixed-point text with the given number of decimals; NaN and infinities print as zero. Example:
// 12.3456 with 3 decimals gives "12.346", and -0.0004 gives "-0.000", which becomes "0.000".
std::string FormatFixed(double v, int decimals)
{
    if (!std::isfinite(v))
        v = 0.0;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    std::string s(buf, end);
    // A tiny negative value rounds to "-0.000": the unit shows it without the sign.
    if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)
        s.erase(0, 1);
    return s;
}

// Accepts decimal and exponent forms such as "1.5" or "2e-3", with an optional '+'. Trailing text,
// "inf", "nan" or a value beyond double's range give false and leave out unchanged.
bool ParseNumber(const std::string& text, double& out)
{
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '+')
        t.erase(0, 1);
    if (t.empty())
        return false;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// The -CP- and QSN-ETH markers are searched in the built identity text, so a custom identity
// string also selects that model's command set. A master or slave role puts "MS" into the first
// empty or NONE slot when no card name starts with MS; with all four slots fitted, none is added.
// The power set-point starts at the rating. Initial errors go through PushError, so the queue
// limit holds from the start. now is not used.
Device::Device(const Config& cfg, Clock::time_point now) : cfg_(cfg)
{
    identity_ = IdentityText(cfg);
    isCp_ = identity_.find("-CP-") != std::string::npos;
    isQsn_ = identity_.find("QSN-ETH") != std::string::npos;
    for (auto& c : cfg_.cards)
        c = Upper(Trim(c));
    if (cfg_.role != Role::Single && SlotOf("MS", false) == 0) {
        for (auto& c : cfg_.cards) {
            if (c.empty() || c == "NONE") {
                c = "MS";
                break;
            }
        }
    }
    msState_ = cfg_.role == Role::Master ? "MASTER" : cfg_.role == Role::Slave ? "SLAVE" : "OFF";
    userData_ = cfg_.userData;
    loadOhms_ = cfg_.loadOhms;
    loadEmf_ = cfg_.loadEmf;
    digitalInputs_ = cfg_.digitalInputs;
    relayInputs_ = cfg_.relayInputs;
    sinkEnable_ = cfg_.sinkEnable;
    sinkRsd_ = cfg_.sinkRsd;
    sinkInterlock_ = cfg_.sinkInterlock;
    sinkOutput_ = cfg_.sinkOutput;
    sequences_ = cfg_.sequences;
    seqName_ = cfg_.selectedSequence;
    if (seqName_.empty() && !sequences_.empty())
        seqName_ = sequences_.front().name;
    powerSet_ = cfg_.maxPower;
    watchdogOverrideMs_ = cfg_.watchdogOverrideMs;
    for (const auto& [code, text] : cfg_.initialErrors)
        PushError(code, text);
    (void)now;
}

// What "*RST" restores: set-points to zero, power to the rating, output off, sequencer stopped.
// The error queue, watchdog, remote modes, card outputs, user data, selected sequence and clock
// offset keep their values.
void Device::Reset()
{
    voltSet_ = 0;
    currSet_ = 0;
    powerSet_ = cfg_.maxPower;
    negCurrSet_ = 0;
    negPowerSet_ = 0;
    outputOn_ = false;
    seqState_ = 1;
    seqIndex_ = 0;
    seqWaiting_ = false;
}

// Returns the 1-based slot of the first card equal to kind (exact) or starting with it, or 0 when
// there is none. Example: cards {"NONE","MS2",...} give SlotOf("MS", false) == 2 and SlotOf("MS",
// true) == 0.
int Device::SlotOf(const std::string& kind, bool exact) const
{
    for (size_t i = 0; i < cfg_.cards.size(); ++i) {
        const std::string& c = cfg_.cards[i];
        if (exact ? c == kind : c.rfind(kind, 0) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// Once kErrorQueueSize entries are queued, a new error is dropped and the newest entry is
// overwritten by the -350 overflow entry. A full queue thus keeps its oldest 19 errors plus one
// overflow marker, however many more arrive.
void Device::PushError(int code, const std::string& text)
{
    if (errors_.size() >= kErrorQueueSize) {
        errors_.back() = {-350, "Queue overflow"};
        return;
    }
    errors_.emplace_back(code, text);
}

// Milliseconds left until the watchdog deadline, never below 0, and 0 while the watchdog is not
// armed; the SYST:COM:WAT query answers this.
int Device::WatchdogRemaining(Clock::time_point now) const
{
    if (!wdArmed_)
        return 0;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wdDeadline_ - now).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// Starts step index of the selected sequence at start: set-points clamped to the ratings, output
// on, deadline at start plus the step's duration, with a negative duration counting as 0. When no
// sequence has that name, or index is past the last step, the sequencer stops instead; this is how
// a run ends. With duplicate names, the last one in the catalogue is used.
void Device::StartStep(size_t index, Clock::time_point start)
{
    const Sequence* seq = nullptr;
    for (const auto& s : sequences_) {
        if (s.name == seqName_)
            seq = &s;
    }
    if (!seq || index >= seq->steps.size()) {
        seqState_ = 1;
        seqIndex_ = 0;
        seqWaiting_ = false;
        return;
    }
    const SequenceStep& st = seq->steps[index];
    seqIndex_ = index;
    voltSet_ = std::clamp(st.volt, 0.0, cfg_.maxVolt);
    currSet_ = std::clamp(st.curr, 0.0, cfg_.maxCurr);
    outputOn_ = true;
    seqWaiting_ = st.waitTrigger;
    seqDeadline_ = start + std::chrono::milliseconds(std::max(0, st.durationMs));
}

// Brings the timed parts of the unit (sequencer steps, watchdog) up to now.
void Device::Advance(Clock::time_point now)
{
    // Steps advance only up to the watchdog deadline once it has passed, so a step due after the
    // trip never starts. Each new step begins at the previous deadline, not at now, so gaps
    // between calls do not stretch the sequence. Example: with 1000 ms steps started at t, Advance
    // at t+2500 starts the third step with deadline t+3000.
    const Clock::time_point limit = (wdArmed_ && wdDeadline_ < now) ? wdDeadline_ : now;
    while (seqState_ == 3 && !seqWaiting_ && seqDeadline_ <= limit) {
        const Clock::time_point at = seqDeadline_;
        StartStep(seqIndex_ + 1, at);
        // StartStep stopped the sequencer after the last step, so the loop ends here.
        if (seqState_ != 3)
            break;
    }
    // Disarming here counts one trip per arming; later calls count no more trips until SET arms
    // the watchdog again.
    if (wdArmed_ && wdDeadline_ <= now) {
        // The communication watchdog ran out: the unit protects the load.
        wdArmed_ = false;
        outputOn_ = false;
        ++wdTrips_;
        if (seqState_ != 1) {
            seqState_ = 1;
            seqIndex_ = 0;
            seqWaiting_ = false;
        }
    }
}

// Lowest current the output may carry. On -CP- models it is the negative current set-point. With a
// sink fitted and enabled, it is the negative rating when that is below zero, else the mirror of
// the positive set-point. Otherwise it is 0, so the output only sources current.
double Device::NegCurrentLimit() const
{
    if (isCp_)
        return negCurrSet_;
    if (cfg_.sinkPresent && sinkEnable_)
        return cfg_.maxNegCurr < 0 ? cfg_.maxNegCurr : -currSet_;
    return 0.0;
}

// Output voltage and current into the load, and the regulation mode that
// holds them (1 voltage, 2 current, 4 power; 0 while the output is off).
void Device::Measure(double& v, double& i, int& mode) const
{
    // Load model: EMF e in series with R. Within the limits, i = (vs - e)/R; beyond the current
    // set-point or below the negative limit, the current is pinned and v follows from the load.
    // Example with the defaults R 10, e 0: setting 12 V and 1 A asks for 1.2 A, so i = 1 A, v = 10
    // V, mode 2.
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double R = loadOhms_;
    const double e = loadEmf_;
    mode = 0;
    if (!outputOn_) {
        v = std::isfinite(R) ? e : 0.0;
        i = 0.0;
        return;
    }
    const double vs = voltSet_;
    const double is = currSet_;
    const double ilo = NegCurrentLimit();
    // The power ceiling is the set-point on -CP- models and the rating otherwise; a rating of 0 or
    // less means no ceiling. Only -CP- models have a lower power bound.
    const double phi = isCp_ ? powerSet_ : (cfg_.maxPower > 0 ? cfg_.maxPower : inf);
    const double plo = isCp_ ? negPowerSet_ : -inf;
    // Open output, with infinite or NaN R: the set voltage appears with no current, held by
    // voltage regulation.
    if (!std::isfinite(R) || std::isnan(R)) {
        v = vs;
        i = 0.0;
        mode = 1;
        return;
    }
    // Short circuit: the terminal voltage is the EMF, and the current runs at the limit in the
    // direction of vs - e, or is 0 when they are equal. The power check divides by e only when e >
    // 0.
    if (R <= 0.0) {
        v = e;
        i = vs > e ? is : (vs < e ? ilo : 0.0);
        mode = 2;
        const double p = v * i;
        if (e > 0 && p > phi) {
            i = phi / e;
            mode = 4;
        } else if (e > 0 && p < plo) {
            i = plo / e;
            mode = 4;
        }
        return;
    }
    v = vs;
    i = (vs - e) / R;
    mode = 1;
    if (i > is) {
        i = is;
        v = e + i * R;
        mode = 2;
    } else if (i < ilo) {
        i = ilo;
        v = e + i * R;
        mode = 2;
    }
    // Power regulation solves v(v - e)/R = P for v. Example: a -CP- model with 100 W set, R 10, e
    // 0, and 60 V and 10 A set draws 6 A at 60 V, which is 360 W. So v = sqrt(4000)/2 ≈ 31.62 V
    // and i ≈ 3.162 A, giving 100 W in mode 4.
    const double p = v * i;
    if (p > phi) {
        v = (e + std::sqrt(std::max(0.0, e * e + 4 * phi * R))) / 2;
        i = (v - e) / R;
        mode = 4;
    } else if (p < plo) {
        v = (e + std::sqrt(std::max(0.0, e * e + 4 * plo * R))) / 2;
        i = (v - e) / R;
        mode = 4;
    }
}

// Runs Measure on each call, so the mode bits follow load changes at once. The test's extra bits
// are ORed in even while the output is off.
uint32_t Device::StatusA() const
{
    double v = 0, i = 0;
    int mode = 0;
    Measure(v, i, mode);
    uint32_t a = extraA_;
    if (outputOn_)
        a |= 0x2000u | static_cast<uint32_t>(mode);
    return a;
}

// Sequence bits are set for PAUSE as well as RUN, so a paused step that waits for a trigger still
// shows both bits.
uint32_t Device::StatusB() const
{
    uint32_t b = extraB_;
    if (seqState_ == 2 || seqState_ == 3) {
        b |= 0x08u;
        if (seqWaiting_)
            b |= 0x10u;
    }
    return b;
}

// Sequence names in catalogue order, joined by ';'; an empty catalogue answers an empty string.
std::string Device::CatalogText() const
{
    std::string out;
    for (size_t k = 0; k < sequences_.size(); ++k) {
        if (k)
            out += ';';
        out += sequences_[k].name;
    }
    return out;
}

// The host's local wall-clock seconds, shifted by the offset that SYST:DATE and SYST:TIME set.
long long Device::DeviceClockSeconds(std::chrono::system_clock::time_point now) const
{
    return LocalNaiveSeconds(now) + clockOffsetSec_;
}

// Advances the timers first, so the view reflects now; a watchdog that ran out shows as tripped
// with the output off. The step is 1-based and 0 while stopped, matching the PROG:SEL:STAT answer.
DeviceState Device::Snapshot(Clock::time_point now)
{
    Advance(now);
    DeviceState s;
    s.voltSet = voltSet_;
    s.currSet = currSet_;
    s.powerSet = powerSet_;
    s.negCurrSet = negCurrSet_;
    s.negPowerSet = negPowerSet_;
    s.outputOn = outputOn_;
    int mode = 0;
    Measure(s.measVolt, s.measCurr, mode);
    s.statusA = StatusA();
    s.statusB = StatusB();
    s.watchdogArmed = wdArmed_;
    s.watchdogRemainingMs = WatchdogRemaining(now);
    s.watchdogTrips = wdTrips_;
    s.remoteCv = remCv_;
    s.remoteCc = remCc_;
    s.remoteCp = remCp_;
    s.sequenceName = seqName_;
    s.sequenceState = seqState_;
    s.sequenceStep = seqState_ == 1 ? 0 : static_cast<int>(seqIndex_) + 1;
    s.digitalOutputs = digitalOutputs_;
    s.relays = relays_;
    s.sinkFlags = (cfg_.sinkPresent ? 1u : 0u) | (sinkEnable_ ? 2u : 0u) | (sinkRsd_ ? 4u : 0u) |
                  (sinkInterlock_ ? 8u : 0u) | (sinkOutput_ ? 16u : 0u);
    s.errorQueue.assign(errors_.begin(), errors_.end());
    s.resets = resets_;
    s.triggers = triggers_;
    s.highlights = highlights_;
    return s;
}

// Order: timers advance first, so commands see a step change or watchdog trip that fell due
// meanwhile. Next the watchdog is rearmed, then the close faults are checked before anything
// executes. Last, every subcommand runs in line order and the answers are joined. With
// closeAfterLines 3, a call passing linesOnConnection of 3 or more closes without executing.
LineOutcome Device::HandleLine(const std::string& line, Clock::time_point now, const Faults& faults,
                               int linesOnConnection)
{
    Advance(now);
    // Rearms even for a line that a close fault then drops. It rearms only while armed: traffic
    // never starts an unarmed watchdog.
    if (wdArmed_ && cfg_.watchdogRearmOnAnyLine)
        wdDeadline_ = now + std::chrono::milliseconds(wdPeriodMs_);

    std::vector<SubCommand> subs;
    // Empty pieces from ";;" or a trailing ';' are dropped, so "OUTP 1;" is one subcommand.
    for (const std::string& piece : SplitLine(line)) {
        if (!piece.empty())
            subs.push_back(ParseSubCommand(piece));
    }
    auto anyQuery = [&subs](const std::string& pattern) {
        return std::any_of(subs.begin(), subs.end(), [&](const SubCommand& s) { return MatchesQuery(pattern, s); });
    };

    LineOutcome out;
    if (faults.closeAfterLines > 0 && linesOnConnection >= faults.closeAfterLines) {
        out.close = true;
        return out;
    }
    if (!faults.closeOnCommand.empty() && std::any_of(subs.begin(), subs.end(), [&](const SubCommand& s) {
            return MatchesCommand(faults.closeOnCommand, s);
        })) {
        out.close = true;
        return out;
    }
    // The noAnswerTo fault does not skip execution: the line's commands still run and their errors
    // are queued; only the reply is withheld.
    const bool silent = !faults.noAnswerTo.empty() && anyQuery(faults.noAnswerTo);

    std::vector<std::string> answers;
    for (const SubCommand& sub : subs) {
        // An override answers a query with its text verbatim, without executing it or applying the
        // comma fault; the first matching override wins.
        bool overridden = false;
        if (sub.query) {
            for (const auto& [query, text] : faults.overrides) {
                if (MatchesQuery(query, sub)) {
                    answers.push_back(text);
                    overridden = true;
                    break;
                }
            }
        }
        if (overridden)
            continue;
        Result r = Execute(sub, now);
        if (r.error != 0)
            PushError(r.error, r.errorText);
        if (r.answer) {
            std::string text = r.answer->text;
            if (r.answer->numeric && faults.malformedNumbers)
                std::replace(text.begin(), text.end(), '.', ',');
            answers.push_back(std::move(text));
        }
    }
    // The answers of several queries form one reply: "*IDN?;OUTP?" gives the identity, ';' and
    // "0". Set forms add no answer, so a line without queries gets no reply.
    if (!answers.empty() && !silent) {
        out.hasReply = true;
        for (size_t k = 0; k < answers.size(); ++k) {
            if (k)
                out.reply += ';';
            out.reply += answers[k];
        }
    }
    // A stream replaces any reply, including one that was already built.
    if (!faults.streamOn.empty() && anyQuery(faults.streamOn)) {
        out.stream = true;
        out.hasReply = false;
        out.reply.clear();
    }
    // Delay and split apply to the whole reply when any query of the line matches, or to every
    // line when their query is empty.
    if (faults.delayMs > 0 && (faults.delayQuery.empty() || anyQuery(faults.delayQuery)))
        out.delayMs = faults.delayMs;
    if (faults.splitReplies && (faults.splitQuery.empty() || anyQuery(faults.splitQuery))) {
        out.split = true;
        out.splitAt = faults.splitAt;
        out.splitPauseMs = faults.splitPauseMs;
    }
    return out;
}

// Unknown headers fail with -113 and give no answer; known ones go to ExecuteKnown.
Device::Result Device::Execute(const SubCommand& sub, Clock::time_point now)
{
    const auto cmd = Lookup(sub.header);
    if (!cmd)
        return Result::Fail(kErrUndefinedHeader, "Undefined header");
    return ExecuteKnown(*cmd, sub, now);
}

// Every case answers (queries), changes state without an answer (set forms), or fails with an
// error code. A query form of a set-only command, or the reverse, fails with Undefined header,
// just like an unknown header.
Device::Result Device::ExecuteKnown(Cmd cmd, const SubCommand& sub, Clock::time_point now)
{
    const Result undefined = Result::Fail(kErrUndefinedHeader, "Undefined header");
    const Result illegal = Result::Fail(kErrIllegalValue, "Illegal parameter value");
    const Result outOfRange = Result::Fail(kErrOutOfRange, "Data out of range");
    const Result dataType = Result::Fail(kErrDataType, "Data type error");
    const Result missing = Result::Fail(kErrHardwareMissing, "Hardware missing");
    const Result conflict = Result::Fail(kErrSettingsConflict, "Settings conflict");
    const std::string argU = Upper(sub.arg);
    // num and limit answers carry three decimals and the numeric mark; integer answers are marked
    // too but hold no '.', and flag answers are not marked.
    auto num = [](double v) { return Result::Text(FormatFixed(v, 3), true); };
    auto integer = [](long long v) { return Result::Text(std::to_string(v), true); };
    auto flag = [](bool b) { return Result::Text(b ? "1" : "0"); };
    auto limit = [](double v, bool on) { return Result::Text(FormatFixed(v, 3) + (on ? ",ON" : ",OFF"), true); };
    // A set-point: a number within [lo, hi]; queries answer the value, or the rating for MAX/MIN.
    auto setpoint = [&](double& target, double lo, double hi, double maxAnswer, double minAnswer) -> Result {
        // For a query, the argument picks the stored value or a rating. A set checks its range
        // with 1e-9 slack: with hi 60, "60.0000000001" is accepted while 60.001 fails with -222,
        // and non-numeric text fails with -104.
        if (sub.query) {
            if (argU.empty())
                return num(target);
            if (argU == "MAX" || argU == "MAXIMUM")
                return num(maxAnswer);
            if (argU == "MIN" || argU == "MINIMUM")
                return num(minAnswer);
            return illegal;
        }
        double v = 0;
        if (!ParseNumber(sub.arg, v))
            return dataType;
        if (v < lo - 1e-9 || v > hi + 1e-9)
            return outOfRange;
        target = v;
        return Result::Ok();
    };
    // The slot argument of a card query: "all" or a number that must hold the card.
    auto cardSlotOk = [&](const std::string& slotText, int cardSlot) -> std::optional<Result> {
        // Returns nullopt when the slot is acceptable. "ALL" passes when the card is fitted in any
        // slot. A number must be 1 to 4 (else -224) and name the card's slot (else -241). Example:
        // with DIGIO in slot 2, "1" gives Hardware missing and "5" gives Illegal parameter value.
        if (Upper(Trim(slotText)) == "ALL")
            return cardSlot ? std::nullopt : std::optional<Result>(missing);
        long long slot = 0;
        if (!ParseInt(slotText, slot) || slot < 1 || slot > 4)
            return illegal;
        if (slot != cardSlot)
            return missing;
        return std::nullopt;
    };
    // QSN-ETH identities have no interface-card commands, so each card case then fails with
    // Undefined header.
    const bool cardsAvailable = !isQsn_;

    switch (cmd) {
    case Cmd::Idn:
        return sub.query ? Result::Text(identity_) : undefined;
    case Cmd::Pud:
        if (sub.query)
            return Result::Text(userData_);
        // Stored with one pair of matching quotes removed.
        userData_ = Unquote(sub.arg);
        return Result::Ok();
    case Cmd::Rst:
        if (sub.query)
            return undefined;
        Reset();
        ++resets_;
        return Result::Ok();
    case Cmd::Cls:
        if (sub.query)
            return undefined;
        // Empties only the error queue; settings and status words keep their values.
        errors_.clear();
        return Result::Ok();
    case Cmd::Opc:
        return sub.query ? Result::Text("1") : Result::Ok();
    case Cmd::Warning:
        return sub.query ? Result::Text(cfg_.warning) : undefined;
    case Cmd::IfType: {
        if (!cardsAvailable || !sub.query)
            return undefined;
        // Without an argument, or with ALL, the four slots are listed with ';' and empty entries
        // show as NONE; a single slot answers its entry as stored.
        if (argU.empty() || argU == "ALL") {
            std::string out;
            for (size_t k = 0; k < cfg_.cards.size(); ++k) {
                if (k)
                    out += ';';
                out += cfg_.cards[k].empty() ? "NONE" : cfg_.cards[k];
            }
            return Result::Text(out);
        }
        long long slot = 0;
        if (!ParseInt(sub.arg, slot) || slot < 1 || slot > 4)
            return illegal;
        return Result::Text(cfg_.cards[static_cast<size_t>(slot - 1)]);
    }
    case Cmd::DioInp: {
        if (!cardsAvailable || !sub.query)
            return undefined;
        if (auto bad = cardSlotOk(sub.arg, SlotOf("DIGIO", true)))
            return *bad;
        return integer(digitalInputs_);
    }
    case Cmd::DioOut: {
        if (!cardsAvailable)
            return undefined;
        if (sub.query) {
            if (auto bad = cardSlotOk(sub.arg, SlotOf("DIGIO", true)))
                return *bad;
            return integer(digitalOutputs_);
        }
        // Set form "slot,bits". The field count and number are checked first (-104), then the
        // slot, then the bits against the range 0..0xFFFF (-222).
        const auto f = SplitOn(sub.arg, ',');
        long long bits = 0;
        if (f.size() != 2 || !ParseInt(f[1], bits))
            return dataType;
        if (auto bad = cardSlotOk(f[0], SlotOf("DIGIO", true)))
            return *bad;
        if (bits < 0 || bits > 0xFFFF)
            return outOfRange;
        digitalOutputs_ = static_cast<uint32_t>(bits);
        return Result::Ok();
    }
    case Cmd::IcoRel: {
        if (!cardsAvailable)
            return undefined;
        if (sub.query) {
            if (auto bad = cardSlotOk(sub.arg, SlotOf("ISOCONTACTS", true)))
                return *bad;
            return integer(relays_);
        }
        // Set form "slot,contact,state". Contact k (1 to 4) is bit k-1 of relays_, so "1,3,1" sets
        // 0x4 and "1,3,0" clears it.
        const auto f = SplitOn(sub.arg, ',');
        long long contact = 0, state = 0;
        if (f.size() != 3 || !ParseInt(f[1], contact) || !ParseInt(f[2], state))
            return dataType;
        if (auto bad = cardSlotOk(f[0], SlotOf("ISOCONTACTS", true)))
            return *bad;
        if (contact < 1 || contact > 4 || state < 0 || state > 1)
            return outOfRange;
        const uint32_t bit = 1u << (contact - 1);
        relays_ = state ? (relays_ | bit) : (relays_ & ~bit);
        return Result::Ok();
    }
    case Cmd::IcoInt: {
        if (!cardsAvailable || !sub.query)
            return undefined;
        if (auto bad = cardSlotOk(sub.arg, SlotOf("ISOCONTACTS", true)))
            return *bad;
        return integer(relayInputs_);
    }
    case Cmd::MasSet: {
        if (!cardsAvailable)
            return undefined;
        // The MS card is found by prefix, so any card whose name starts with MS counts.
        if (SlotOf("MS", false) == 0)
            return missing;
        if (sub.query) {
            if (argU == "STATE")
                return Result::Text(msState_);
            // PAR always answers 1, and setting PAR only checks that its value is an integer.
            if (argU == "PAR")
                return Result::Text("1");
            return illegal;
        }
        // Works on the upper-cased argument, so "state,master" selects MASTER.
        const auto f = SplitOn(argU, ',');
        if (f.size() != 2)
            return illegal;
        if (Trim(f[0]) == "STATE") {
            const std::string st = Trim(f[1]);
            if (st != "MASTER" && st != "SLAVE" && st != "OFF")
                return illegal;
            msState_ = st;
            return Result::Ok();
        }
        if (Trim(f[0]) == "PAR") {
            long long n = 0;
            return ParseInt(f[1], n) ? Result::Ok() : dataType;
        }
        return illegal;
    }
    case Cmd::MasSta: {
        if (!cardsAvailable || !sub.query)
            return undefined;
        if (SlotOf("MS", false) == 0)
            return missing;
        if (argU == "UNITS")
            return integer(cfg_.msUnits);
        if (argU == "ID")
            return integer(cfg_.msUnitId);
        if (argU == "ERROR")
            return Result::Text(cfg_.msError);
        return illegal;
    }
    case Cmd::SysPow: {
        if (isQsn_)
            return undefined;
        // "-CP-" models have the sink built in: no presence or enable switch.
        auto flagRef = [&](const std::string& name) -> bool* {
            // Maps a flag name to its member. ENABLE has no member on -CP- models, so it fails
            // there with Illegal parameter value.
            if (name == "ENABLE" && !isCp_)
                return &sinkEnable_;
            if (name == "RSD")
                return &sinkRsd_;
            if (name == "INTERLOCK")
                return &sinkInterlock_;
            if (name == "OUTPUT")
                return &sinkOutput_;
            return nullptr;
        };
        if (sub.query) {
            // PRESENT exists only on models without -CP-. There, the other flags read 0 while no
            // sink is fitted, whatever their stored value.
            if (argU == "PRESENT" && !isCp_)
                return flag(cfg_.sinkPresent);
            bool* f = flagRef(argU);
            if (!f)
                return illegal;
            return flag((isCp_ || cfg_.sinkPresent) && *f);
        }
        // Set form "name,0|1". The name and value are checked before the sink's presence, so a bad
        // name fails with -224 even without a sink.
        const auto f = SplitOn(argU, ',');
        if (f.size() != 2)
            return illegal;
        bool* target = flagRef(Trim(f[0]));
        if (!target)
            return illegal;
        const std::string v = Trim(f[1]);
        if (v != "0" && v != "1")
            return illegal;
        if (!isCp_ && !cfg_.sinkPresent)
            return missing;
        *target = v == "1";
        return Result::Ok();
    }
    case Cmd::LimVolt:
        return sub.query ? limit(cfg_.limVolt, cfg_.limVoltOn) : undefined;
    case Cmd::LimCurr:
        return sub.query ? limit(cfg_.limCurr, cfg_.limCurrOn) : undefined;
    case Cmd::LimNegCurr:
        // Negative limits exist only on -CP- models. All limit queries answer configuration values
        // that no command changes.
        return sub.query && isCp_ ? limit(cfg_.limNegCurr, cfg_.limNegCurrOn) : undefined;
    case Cmd::LimPow:
        return sub.query ? limit(cfg_.limPower, cfg_.limPowerOn) : undefined;
    case Cmd::LimNegPow:
        return sub.query && isCp_ ? limit(cfg_.limNegPower, cfg_.limNegPowerOn) : undefined;
    case Cmd::RemCv:
    case Cmd::RemCc:
    case Cmd::RemCp: {
        if (cmd == Cmd::RemCp && !isCp_)
            return undefined;
        std::string& target = cmd == Cmd::RemCv ? remCv_ : cmd == Cmd::RemCc ? remCc_ : remCp_;
        if (sub.query)
            return Result::Text(target);
        // Only the first three letters count, so "REMOTE", "LOCAL" and "SEQUENCE" store REM, LOC
        // and SEQ; the query answers the stored three letters.
        const std::string m = argU.substr(0, 3);
        if (argU.size() < 3 || (m != "REM" && m != "LOC" && m != "SEQ"))
            return illegal;
        target = m;
        return Result::Ok();
    }
    case Cmd::Watchdog: {
        if (sub.query)
            return integer(WatchdogRemaining(now));
        if (argU == "STOP") {
            wdArmed_ = false;
            return Result::Ok();
        }
        // Accepts "SET,n", "SET n" and "SET, n". n must lie within 1..3600000 before the override
        // replaces it, so a test override still needs a valid n. Arming restarts the period from
        // this line even when already armed.
        if (argU.rfind("SET", 0) == 0) {
            std::string rest = Trim(argU.substr(3));
            if (!rest.empty() && rest[0] == ',')
                rest = Trim(rest.substr(1));
            long long ms = 0;
            if (!ParseInt(rest, ms))
                return dataType;
            if (ms <= 0 || ms > 3600000)
                return outOfRange;
            wdPeriodMs_ = watchdogOverrideMs_ > 0 ? watchdogOverrideMs_ : static_cast<int>(ms);
            wdArmed_ = true;
            wdDeadline_ = now + std::chrono::milliseconds(wdPeriodMs_);
            return Result::Ok();
        }
        return illegal;
    }
    case Cmd::Err: {
        if (!sub.query)
            return undefined;
        // Each read removes the oldest entry; an empty queue answers 0,"No error" and changes
        // nothing.
        if (errors_.empty())
            return Result::Text("0,\"No error\"");
        auto e = errors_.front();
        errors_.pop_front();
        return Result::Text(std::to_string(e.first) + ",\"" + e.second + "\"");
    }
    case Cmd::Date:
    case Cmd::Time: {
        // Uses the system clock, not the steady now, because the answer is a calendar date or time
        // of day.
        const auto sysNow = std::chrono::system_clock::now();
        const long long cur = DeviceClockSeconds(sysNow);
        // Floor division keeps the time of day within 0..86399 before 1970: cur -1 gives day -1
        // and time 86399.
        const long long days = cur >= 0 ? cur / 86400 : -((-cur + 86399) / 86400);
        const long long tod = cur - days * 86400;
        if (sub.query) {
            if (cmd == Cmd::Date) {
                long long y = 0;
                unsigned m = 0, d = 0;
                CivilFromDays(days, y, m, d);
                return Result::Text(std::to_string(y) + "," + std::to_string(m) + "," + std::to_string(d));
            }
            // Fields are not zero-padded: 09:05:03 answers 9,5,3.
            return Result::Text(std::to_string(tod / 3600) + "," + std::to_string(tod / 60 % 60) + "," +
                                std::to_string(tod % 60));
        }
        const auto f = SplitOn(sub.arg, ',');
        long long a = 0, b = 0, c = 0;
        if (f.size() != 3 || !ParseInt(f[0], a) || !ParseInt(f[1], b) || !ParseInt(f[2], c))
            return dataType;
        // Setting the date keeps the current time of day, and setting the time keeps the date.
        // Only the difference to the current device clock is added to the offset, so the clock
        // keeps running from the new value.
        long long target = 0;
        if (cmd == Cmd::Date) {
            if (a < 1970 || a > 9999 || b < 1 || b > 12 || c < 1 || c > 31)
                return outOfRange;
            target = DaysFromCivil(a, static_cast<unsigned>(b), static_cast<unsigned>(c)) * 86400 + tod;
        } else {
            if (a < 0 || a > 23 || b < 0 || b > 59 || c < 0 || c > 59)
                return outOfRange;
            target = days * 86400 + a * 3600 + b * 60 + c;
        }
        clockOffsetSec_ += target - cur;
        return Result::Ok();
    }
    case Cmd::Highlight:
        if (sub.query)
            return undefined;
        ++highlights_;
        return Result::Ok();
    case Cmd::SrcVolt: {
        // When the protection limit is on, the upper bound is the lower of rating and limit: the
        // defaults give min(60, 61) = 60 V. The MAX query still answers the rating.
        const double hi = cfg_.limVoltOn ? std::min(cfg_.maxVolt, cfg_.limVolt) : cfg_.maxVolt;
        return setpoint(voltSet_, 0.0, hi, cfg_.maxVolt, 0.0);
    }
    case Cmd::SrcVoltMax:
        return sub.query ? num(cfg_.maxVolt) : undefined;
    case Cmd::SrcCurr: {
        const double hi = cfg_.limCurrOn ? std::min(cfg_.maxCurr, cfg_.limCurr) : cfg_.maxCurr;
        return setpoint(currSet_, 0.0, hi, cfg_.maxCurr, 0.0);
    }
    case Cmd::SrcCurrMax:
        return sub.query ? num(cfg_.maxCurr) : undefined;
    case Cmd::SrcNegCurr:
        if (!isCp_)
            return undefined;
        // The negative set-point ranges from the negative rating up to 0; MAX answers the rating
        // and MIN answers 0.
        return setpoint(negCurrSet_, cfg_.maxNegCurr, 0.0, cfg_.maxNegCurr, 0.0);
    case Cmd::SrcNegCurrMax:
        return sub.query && isCp_ ? num(cfg_.maxNegCurr) : undefined;
    case Cmd::SrcPow:
        if (!isCp_)
            return undefined;
        // Only -CP- models can set power; other models use the power rating in Measure.
        return setpoint(powerSet_, 0.0, cfg_.maxPower, cfg_.maxPower, 0.0);
    case Cmd::SrcPowMax:
        return sub.query ? num(cfg_.maxPower) : undefined;
    case Cmd::SrcNegPow:
        if (!isCp_)
            return undefined;
        return setpoint(negPowerSet_, cfg_.maxNegPower, 0.0, cfg_.maxNegPower, 0.0);
    case Cmd::SrcNegPowMax:
        return sub.query && isCp_ ? num(cfg_.maxNegPower) : undefined;
    case Cmd::Output: {
        if (sub.query)
            return flag(outputOn_);
        // Only 1, ON, 0 and OFF are accepted. Switching does not change the sequencer's state, and
        // the next step it starts turns the output on again.
        if (argU == "1" || argU == "ON") {
            outputOn_ = true;
        } else if (argU == "0" || argU == "OFF") {
            outputOn_ = false;
        } else {
            return illegal;
        }
        return Result::Ok();
    }
    case Cmd::MeasVolt:
    case Cmd::MeasCurr:
    case Cmd::MeasPow: {
        if (!sub.query)
            return undefined;
        double v = 0, i = 0;
        int mode = 0;
        Measure(v, i, mode);
        // Power is computed as v * i from the same Measure result.
        return num(cmd == Cmd::MeasVolt ? v : cmd == Cmd::MeasCurr ? i : v * i);
    }
    case Cmd::RegA:
        return sub.query ? integer(StatusA()) : undefined;
    case Cmd::RegB:
        return sub.query ? integer(StatusB()) : undefined;
    case Cmd::Regulation: {
        if (!sub.query)
            return undefined;
        double v = 0, i = 0;
        int mode = 0;
        Measure(v, i, mode);
        // Answers Measure's mode, 1, 2 or 4, or 0 while the output is off.
        return integer(mode);
    }
    // Condition registers that the simulation does not model always answer 0.
    case Cmd::ZeroCondition:
        return sub.query ? integer(0) : undefined;
    case Cmd::Catalog:
        return sub.query ? Result::Text(CatalogText()) : undefined;
    case Cmd::SelName: {
        if (sub.query)
            return Result::Text(seqName_);
        const std::string name = Unquote(sub.arg);
        const bool known = std::any_of(sequences_.begin(), sequences_.end(),
                                       [&](const Sequence& s) { return s.name == name; });
        if (!known)
            return illegal;
        // The selection cannot change while a sequence runs or pauses.
        if (seqState_ != 1)
            return conflict;
        seqName_ = name;
        return Result::Ok();
    }
    case Cmd::SelState: {
        if (sub.query) {
            if (argU == "ACTIVE")
                return flag(seqState_ != 1);
            if (!argU.empty())
                return illegal;
            // Indexed by seqState_ 1..3. The step is 1-based and 0 while stopped, so the second
            // step answers RUN,2.
            static const char* const names[] = {"", "STOP", "PAUSE", "RUN"};
            const int step = seqState_ == 1 ? 0 : static_cast<int>(seqIndex_) + 1;
            return Result::Text(std::string(names[seqState_]) + "," + std::to_string(step));
        }
        // RUN needs the selected sequence to exist with at least one step. It restarts from the
        // first step even when already running or paused.
        if (argU == "RUN") {
            const bool known = std::any_of(sequences_.begin(), sequences_.end(),
                                           [&](const Sequence& s) { return s.name == seqName_ && !s.steps.empty(); });
            if (!known)
                return conflict;
            seqState_ = 3;
            StartStep(0, now);
            return Result::Ok();
        }
        if (argU == "STOP") {
            seqState_ = 1;
            seqIndex_ = 0;
            seqWaiting_ = false;
            return Result::Ok();
        }
        if (argU == "PAUSE") {
            if (seqState_ != 3)
                return conflict;
            // Keeps the current step's time left. While paused, Advance does not step, and
            // CONTINUE moves the deadline forward by the length of the pause.
            seqRemaining_ = seqDeadline_ - now;
            seqState_ = 2;
            return Result::Ok();
        }
        if (argU == "CONTINUE") {
            if (seqState_ != 2)
                return conflict;
            seqDeadline_ = now + seqRemaining_;
            seqState_ = 3;
            return Result::Ok();
        }
        return illegal;
    }
    case Cmd::Trigger:
        if (sub.query)
            return undefined;
        // Every trigger is counted, but it advances only a running sequence whose step waits, and
        // the next step then starts at now. A paused waiting step ignores it.
        ++triggers_;
        if (seqState_ == 3 && seqWaiting_)
            StartStep(seqIndex_ + 1, now);
        return Result::Ok();
    }
    // Reached only for a Cmd value that has no case in the switch.
    return undefined;
}

}   // namespace psusim::detail
