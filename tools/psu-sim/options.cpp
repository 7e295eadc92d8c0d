/*
 * Turns the command line into CliOptions. Each argument is either a flag from a fixed table or an
 * option whose value comes from --opt=VALUE or from the next argument. Values are checked by small
 * parsers for ranged integers, numbers, IPv4 addresses, MACs, limit pairs and sequences, and are
 * written straight into out.config. A repeated option therefore replaces its earlier value, except
 * --sequence, --push-error and --override, which append, and --model overwrites every field its
 * preset sets. The first bad or unknown argument stops parsing with a message in error.
 */
#include "net_util.h"
#include "psusim.h"
#include "scpi_device.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <map>

namespace psusim {

using detail::ParseIpv4;
using detail::ParseNumber;

namespace {

std::vector<std::string> Split(const std::string& s, char sep)
{
    // Always returns at least one piece: an empty input gives one empty string, and "a,,b" gives
    // a, an empty piece, and b.
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos)
            return out;
        start = p + 1;
    }
}

std::string Lower(std::string s)
{
    // Only ASCII letters change.
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool ToLong(const std::string& s, long long lo, long long hi, long long& out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    // Base 0 also accepts hex with 0x and octal with a leading 0, e.g. "0x10" gives 16 and "010"
    // gives 8. Trailing text, overflow or a value outside lo..hi fails, and out is left untouched.
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

bool ParseMac(const std::string& s, std::array<uint8_t, 6>& mac)
{
    // The separator is '-' if the text holds one, otherwise ':', so both AA:BB:CC:DD:EE:FF and
    // aa-bb-cc-dd-ee-ff work.
    auto parts = Split(s, s.find('-') != std::string::npos ? '-' : ':');
    if (parts.size() != 6)
        return false;
    for (size_t i = 0; i < 6; ++i) {
        if (parts[i].empty() || parts[i].size() > 2)
            return false;
        char* end = nullptr;
        // Each part must be one or two characters that strtoul reads completely in base 16; on
        // failure mac may already hold the parts before the bad one.
        unsigned long v = std::strtoul(parts[i].c_str(), &end, 16);
        if (*end != '\0')
            return false;
        mac[i] = static_cast<uint8_t>(v);
    }
    return true;
}

// "61.5" or "61.5,on" / "61.5,off".
bool ParseLimit(const std::string& s, double& value, bool& on)
{
    auto parts = Split(s, ',');
    // Without the ",on|off" part the flag keeps its current value.
    if (parts.empty() || parts.size() > 2 || !ParseNumber(parts[0], value))
        return false;
    if (parts.size() == 2) {
        const std::string f = Lower(parts[1]);
        if (f != "on" && f != "off")
            return false;
        on = f == "on";
    }
    return true;
}

// NAME=V,I,MS/V,I,MS/trig/...
bool ParseSequence(const std::string& s, Sequence& seq)
{
    const size_t eq = s.find('=');
    // No '=' or an empty name fails. steps is cleared first, so the sequence holds only the steps
    // from this text.
    if (eq == std::string::npos || eq == 0)
        return false;
    seq.name = s.substr(0, eq);
    seq.steps.clear();
    // An empty step, e.g. from "A=" or a doubled '/', fails because it is neither "trig" nor three
    // fields.
    for (const std::string& step : Split(s.substr(eq + 1), '/')) {
        SequenceStep st;
        // "trig" in any case gives a step that waits for a trigger and has no duration.
        if (Lower(step) == "trig") {
            st.waitTrigger = true;
            st.durationMs = 0;
        } else {
            auto f = Split(step, ',');
            long long ms = 0;
            // The duration is whole milliseconds from 0 to 86400000; e.g. "12,2,1000" holds 12 V
            // and 2 A for one second.
            if (f.size() != 3 || !ParseNumber(f[0], st.volt) || !ParseNumber(f[1], st.curr) ||
                !ToLong(f[2], 0, 86400000, ms))
                return false;
            st.durationMs = static_cast<int>(ms);
        }
        seq.steps.push_back(st);
    }
    return !seq.steps.empty();
}

}   // namespace

std::string UsageText()
{
    // The help text printed for --help.
    return R"(psu-sim - a simulated NORDA programmable DC power supply

Serves the unit's SCPI port over TCP, its status web page over HTTP and its
UDP discovery/configuration service, on loopback unless told otherwise, and
prints every line, request and datagram it receives. Stop it with Ctrl+C.

Usage: psu-sim [options]      (values: --opt VALUE or --opt=VALUE)

Identity
  --model plain|cp|qsn|foreign  model preset (default plain):
                                plain   NORDA,KV-Tes 60-10 (60 V, 10 A)
                                cp      NORDA,KV-Tes 80-120-CP-5 (bidirectional, power set-point)
                                qsn     NORDA,QSN-ETH 35-68 (no cards, no web poll)
                                foreign ACME POWER,AP 60-10 (not a NORDA unit)
  --idn TEXT                    the whole "*IDN?" answer
  --maker TEXT  --model-name TEXT  --serial TEXT  --firmware TEXT
  --pud TEXT                    user data ("*PUD?")
  --warning TEXT                answer to "system:warning?"
  --cards A,B,C,D               cards in slots 1-4: DIGIO ISOCONTACTS SERIAL ISOANA MS NONE
  --role single|master|slave    master/slave role (adds an MS card if none is fitted)
  --ms-units N  --ms-id N  --ms-error TEXT
  --sink                        a power sink is present (models without -CP-)
  --sink-flags LIST             sink flags set at start: enable,rsd,interlock,output
Ratings and limits
  --max-volt V  --max-curr A  --max-power W  --max-neg-curr A  --max-neg-power W
  --lim-volt V[,on|off]  --lim-curr A[,on|off]  --lim-neg-curr A[,on|off]
  --lim-power W[,on|off]  --lim-neg-power W[,on|off]
Load and inputs
  --load OHMS|open              resistive load (default 10 ohm)
  --load-emf V                  EMF in series with the load (a battery)
  --dio-inputs N  --relay-inputs N   card inputs as the poll reads them
  --watchdog-set-only           only "SYST:COM:WAT SET,n" re-arms the watchdog
                                (default: every received line re-arms it)
  --watchdog-ms N               arm the watchdog with N ms whatever SET asks
Sequencer
  --sequence NAME=STEP/STEP/... a stored sequence (repeatable); STEP is
                                V,A,MS or "trig" (wait for trig:imm); without
                                this option two demo sequences are stored
  --select NAME                 the selected sequence (default: the first)
Network
  --bind ADDR                   bind address (default 127.0.0.1)
  --allow-non-loopback          needed to bind an address outside 127.0.0.0/8
  --tcp-port N                  SCPI port (default 8462; 0 = any free port)
  --http-port N                 web page port (default 8080; the controller's
                                WebPort setting must name it)
  --udp-port N                  discovery port (default 7024)
  --no-http  --no-udp
  --udp-answer-addr ADDR        send discovery answers there (default: the requester)
  --udp-answer-port N           ... to this port (default 7025; 0 = requester's port)
  --udp-length N                length of a discovery answer (default 256)
  --udp-passes both|first|second  which request codes (0x05 first, 0x00 second) are answered
  --mac AA:BB:CC:DD:EE:FF  --ip ADDR  --mask ADDR  --gateway ADDR  --dhcp
  --access-code NNNNNNN         access code of the mode datagram (default 8062913)
Web page
  --web-temp T  --web-fan RPM  --web-mains VAC  --web-uptime TEXT
  --web-indicators LIST         syserr,eth,interf
  --web-no-indicators           page without the indicators element
  --http-delay MS               answer the page this late
  --http-silent                 accept page requests and never answer
Faults
  --no-answer QUERY             lines holding QUERY get no reply ("*" = all)
  --delay MS  [--delay-query QUERY]    replies come MS late
  --split PAUSE_MS  [--split-at N] [--split-query QUERY]
                                replies are written in two pieces PAUSE_MS apart
  --close-after N               close a connection at its N-th line
  --close-on COMMAND            close the connection when COMMAND arrives
  --push-error CODE,TEXT        an entry in the error queue at start (repeatable)
  --malformed                   numbers in replies use "," as decimal separator
  --override QUERY=ANSWER       answer QUERY with exactly ANSWER (repeatable)
  --stream QUERY  [--stream-bytes N]   a line holding QUERY is answered by N bytes
                                without any line end (default: without end)
Output
  --quiet                       do not print the received traffic
  --help                        this text
)";
}

// Returns false with error set on the first problem; out.help is only recorded, and the caller
// decides to print the usage text.
bool ParseCommandLine(int argc, const char* const* argv, CliOptions& out, std::string& error)
{
    Config& c = out.config;
    // The port defaults are set before the loop, so --tcp-port, --http-port and --udp-port can
    // replace them.
    c.tcpPort = 8462;
    c.httpPort = 8080;
    c.udpPort = 7024;

    // Options without a value.
    static const std::map<std::string, int> flags = {
        {"--help", 0},
        {"-h", 0},
        {"--quiet", 1},
        {"--sink", 2},
        {"--watchdog-set-only", 3},
        {"--allow-non-loopback", 4},
        {"--no-http", 5},
        {"--no-udp", 6},
        {"--dhcp", 7},
        {"--web-no-indicators", 8},
        {"--http-silent", 9},
        {"--malformed", 10},
    };
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        std::string val;
        bool hasVal = false;
        const size_t eq = opt.find('=');
        // Only arguments starting with "--" are split, at the first '=', so the value may itself
        // hold '=', e.g. --override=Q=A gives the value Q=A.
        if (opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            val = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
            hasVal = true;
        }
        // A flag written as --flag=VALUE is refused instead of its value being ignored.
        if (auto f = flags.find(opt); f != flags.end()) {
            if (hasVal) {
                error = opt + " takes no value";
                return false;
            }
            switch (f->second) {
            case 0:
                out.help = true;
                break;
            case 1:
                out.quiet = true;
                break;
            case 2:
                c.sinkPresent = true;
                break;
            case 3:
                c.watchdogRearmOnAnyLine = false;
                break;
            case 4:
                c.allowNonLoopback = true;
                break;
            case 5:
                c.enableHttp = false;
                break;
            case 6:
                c.enableUdp = false;
                break;
            case 7:
                c.net.dhcp = true;
                break;
            case 8:
                c.web.hasIndicators = false;
                break;
            case 9:
                c.httpSilent = true;
                break;
            case 10:
                c.faults.malformedNumbers = true;
                break;
            }
            continue;
        }
        if (!hasVal) {
            // A value option without '=' takes the next argument whatever it looks like, e.g.
            // "--serial --quiet" sets the serial to "--quiet".
            if (i + 1 >= argc) {
                error = "missing value for " + opt;
                return false;
            }
            val = argv[++i];
        }
        // bad() writes the message and returns false, so "return bad();" reports the problem and
        // stops parsing in one step.
        auto bad = [&] {
            error = "bad value for " + opt + ": " + val;
            return false;
        };
        auto num = [&](double& target) { return ParseNumber(val, target); };
        // Port 0 passes the range check; the usage text gives it the meaning of any free port for
        // --tcp-port.
        auto port = [&](uint16_t& target) {
            long long v = 0;
            if (!ToLong(val, 0, 65535, v))
                return false;
            target = static_cast<uint16_t>(v);
            return true;
        };
        auto integer = [&](int& target, long long lo, long long hi) {
            long long v = 0;
            if (!ToLong(val, lo, hi, v))
                return false;
            target = static_cast<int>(v);
            return true;
        };
        // Accepts 0 to 0xFFFFFFFF, in hex with 0x because ToLong uses base 0.
        auto bits = [&](uint32_t& target) {
            long long v = 0;
            if (!ToLong(val, 0, 0xFFFFFFFFLL, v))
                return false;
            target = static_cast<uint32_t>(v);
            return true;
        };
        auto address = [&](uint32_t& target) { return ParseIpv4(val, target); };

        bool ok = true;
        // Lower makes the preset name case-insensitive; an unknown name fails after
        // ApplyModelPreset has already reset the identity and the negative ratings.
        if (opt == "--model")
            ok = ApplyModelPreset(c, Lower(val));
        else if (opt == "--idn")
            c.identity = val;
        else if (opt == "--maker")
            c.maker = val;
        else if (opt == "--model-name")
            c.model = val;
        else if (opt == "--serial")
            c.serial = val;
        else if (opt == "--firmware")
            c.firmware = val;
        else if (opt == "--pud")
            c.userData = val;
        else if (opt == "--warning")
            c.warning = val;
        else if (opt == "--cards") {
            auto parts = Split(val, ',');
            // More than four slots fail. Missing or empty slots become NONE, e.g. "DIGIO,,SERIAL"
            // gives DIGIO, NONE, SERIAL, NONE; card names are not checked here.
            if (parts.size() > 4)
                return bad();
            for (size_t k = 0; k < 4; ++k)
                c.cards[k] = k < parts.size() && !parts[k].empty() ? parts[k] : "NONE";
        } else if (opt == "--role") {
            const std::string r = Lower(val);
            // "off" is taken as another name for single.
            if (r == "single" || r == "off")
                c.role = Role::Single;
            else if (r == "master")
                c.role = Role::Master;
            else if (r == "slave")
                c.role = Role::Slave;
            else
                ok = false;
        } else if (opt == "--ms-units")
            ok = integer(c.msUnits, -1000, 1000);
        else if (opt == "--ms-id")
            ok = integer(c.msUnitId, -1000, 1000);
        else if (opt == "--ms-error")
            c.msError = val;
        else if (opt == "--sink-flags") {
            // Flags are only ever turned on. An empty entry, as from a trailing comma, is skipped,
            // and an unknown one fails after the earlier entries were already set.
            for (const std::string& f : Split(Lower(val), ',')) {
                if (f == "enable")
                    c.sinkEnable = true;
                else if (f == "rsd")
                    c.sinkRsd = true;
                else if (f == "interlock")
                    c.sinkInterlock = true;
                else if (f == "output")
                    c.sinkOutput = true;
                else if (!f.empty())
                    ok = false;
            }
        } else if (opt == "--max-volt")
            ok = num(c.maxVolt);
        else if (opt == "--max-curr")
            ok = num(c.maxCurr);
        else if (opt == "--max-power")
            ok = num(c.maxPower);
        else if (opt == "--max-neg-curr")
            ok = num(c.maxNegCurr) && c.maxNegCurr <= 0;
        else if (opt == "--max-neg-power")
            ok = num(c.maxNegPower) && c.maxNegPower <= 0;
        else if (opt == "--lim-volt")
            ok = ParseLimit(val, c.limVolt, c.limVoltOn);
        else if (opt == "--lim-curr")
            ok = ParseLimit(val, c.limCurr, c.limCurrOn);
        else if (opt == "--lim-neg-curr")
            ok = ParseLimit(val, c.limNegCurr, c.limNegCurrOn);
        else if (opt == "--lim-power")
            ok = ParseLimit(val, c.limPower, c.limPowerOn);
        else if (opt == "--lim-neg-power")
            ok = ParseLimit(val, c.limNegPower, c.limNegPowerOn);
        else if (opt == "--load") {
            // "open" in any case means infinite resistance; otherwise any non-negative number is
            // allowed, so 0 ohm is a short circuit.
            if (Lower(val) == "open")
                c.loadOhms = std::numeric_limits<double>::infinity();
            else
                ok = num(c.loadOhms) && c.loadOhms >= 0;
        } else if (opt == "--load-emf")
            ok = num(c.loadEmf);
        else if (opt == "--dio-inputs")
            ok = bits(c.digitalInputs);
        else if (opt == "--relay-inputs")
            ok = bits(c.relayInputs);
        else if (opt == "--watchdog-ms")
            ok = integer(c.watchdogOverrideMs, 0, 3600000);
        else if (opt == "--sequence") {
            // Each --sequence appends in command-line order, and a bad one fails the whole parse.
            Sequence s;
            ok = ParseSequence(val, s);
            if (ok)
                c.sequences.push_back(s);
        } else if (opt == "--select")
            c.selectedSequence = val;
        else if (opt == "--bind") {
            uint32_t a = 0;
            // The address is only checked for form; the text is kept as given, and the loopback
            // rule of --allow-non-loopback is not applied here.
            ok = ParseIpv4(val, a);
            c.bindAddress = val;
        } else if (opt == "--tcp-port")
            ok = port(c.tcpPort);
        else if (opt == "--http-port")
            ok = port(c.httpPort);
        else if (opt == "--udp-port")
            ok = port(c.udpPort);
        else if (opt == "--udp-answer-addr") {
            // Checked for form only; the text is stored as given.
            uint32_t a = 0;
            ok = ParseIpv4(val, a);
            c.udpAnswerAddress = val;
        } else if (opt == "--udp-answer-port")
            ok = port(c.udpAnswerPort);
        else if (opt == "--udp-length") {
            int n = 0;
            // The length must be 1 to 1400 bytes.
            ok = integer(n, 1, 1400);
            c.udpResponseLength = static_cast<size_t>(n);
        } else if (opt == "--udp-passes") {
            const std::string p = Lower(val);
            // Any other word leaves both passes false and fails; "first" answers only 0x05
            // requests and "second" only 0x00 requests.
            c.udpAnswerFirstPass = p == "both" || p == "first";
            c.udpAnswerSecondPass = p == "both" || p == "second";
            ok = c.udpAnswerFirstPass || c.udpAnswerSecondPass;
        } else if (opt == "--mac")
            ok = ParseMac(val, c.net.mac);
        else if (opt == "--ip")
            ok = address(c.net.ip);
        else if (opt == "--mask")
            ok = address(c.net.mask);
        else if (opt == "--gateway")
            ok = address(c.net.gateway);
        else if (opt == "--access-code") {
            // Exactly seven decimal digits, matching the seven bytes that HandleDatagram compares
            // at offset 8.
            ok = val.size() == 7 && val.find_first_not_of("0123456789") == std::string::npos;
            c.accessCode = val;
        } else if (opt == "--web-temp")
            c.web.temperature = val;
        else if (opt == "--web-fan")
            c.web.fan = val;
        else if (opt == "--web-mains")
            c.web.mains = val;
        else if (opt == "--web-uptime")
            c.web.uptime = val;
        else if (opt == "--web-indicators") {
            // As with the sink flags, entries only turn indicators on, empty entries are skipped,
            // and unknown ones fail.
            for (const std::string& f : Split(Lower(val), ',')) {
                if (f == "syserr")
                    c.web.sysErr = true;
                else if (f == "eth")
                    c.web.eth = true;
                else if (f == "interf")
                    c.web.interf = true;
                else if (!f.empty())
                    ok = false;
            }
        } else if (opt == "--http-delay")
            ok = integer(c.httpDelayMs, 0, 600000);
        else if (opt == "--no-answer")
            c.faults.noAnswerTo = val;
        else if (opt == "--delay")
            ok = integer(c.faults.delayMs, 0, 600000);
        else if (opt == "--delay-query")
            c.faults.delayQuery = val;
        else if (opt == "--split") {
            ok = integer(c.faults.splitPauseMs, 0, 600000);
            // --split turns split replies on by itself; --split-at and --split-query only refine
            // it.
            c.faults.splitReplies = true;
        } else if (opt == "--split-at") {
            int n = 0;
            // 1 << 20 caps the split offset at 1048576.
            ok = integer(n, 0, 1 << 20);
            c.faults.splitAt = static_cast<size_t>(n);
        } else if (opt == "--split-query")
            c.faults.splitQuery = val;
        else if (opt == "--close-after")
            ok = integer(c.faults.closeAfterLines, 0, 1 << 30);
        else if (opt == "--close-on")
            c.faults.closeOnCommand = val;
        else if (opt == "--stream")
            c.faults.streamOn = val;
        else if (opt == "--stream-bytes") {
            long long n = 0;
            // The range is 0 to 1LL << 40, i.e. 1099511627776 bytes.
            ok = ToLong(val, 0, 1LL << 40, n);
            c.faults.streamBytes = static_cast<size_t>(n);
        } else if (opt == "--push-error") {
            // The value splits at the first comma, so the text may hold commas: "-100,Command
            // error, extra" gives code -100 and the text "Command error, extra". Codes must fit
            // the 16-bit signed range.
            const size_t comma = val.find(',');
            long long code = 0;
            ok = comma != std::string::npos && ToLong(val.substr(0, comma), -32768, 32767, code);
            if (ok)
                c.initialErrors.emplace_back(static_cast<int>(code), val.substr(comma + 1));
        } else if (opt == "--override") {
            // The value splits at the first '=', so the answer may contain '=' but the query
            // cannot; an empty answer is allowed, an empty query is not.
            const size_t e = val.find('=');
            ok = e != std::string::npos && e > 0;
            if (ok)
                c.faults.overrides.emplace_back(val.substr(0, e), val.substr(e + 1));
        } else {
            // An unknown option fails before its value is looked at, but after the value has been
            // taken from the next argument.
            error = "unknown option " + opt + " (see --help)";
            return false;
        }
        if (!ok)
            return bad();
    }
    // The demo catalogue is added only when no --sequence was given; --select is not checked
    // against the stored names here.
    if (c.sequences.empty()) {
        // Something for the sequencer controls to show when nobody asked for a catalogue.
        c.sequences.push_back({"Ramp up", {{5, 1, 2000, false}, {10, 1, 2000, false}, {15, 1, 2000, false}}});
        // The middle step, with zero values and waitTrigger true, is the same kind of step a
        // "trig" entry produces.
        c.sequences.push_back({"Wait for trigger", {{12, 2, 1000, false}, {0, 0, 0, true}, {24, 2, 3000, false}}});
    }
    return true;
}

}   // namespace psusim
