// The simulated unit's SCPI side: command parsing, the device model and the
// replies. No sockets here; the simulator feeds it one received line at a
// time under its lock.
#pragma once

#include "psusim.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace psusim::detail {

enum class Cmd : int;   // the commands the unit knows; defined with the command table

// What the connection has to do with one received line.
struct LineOutcome {
    std::string reply;       // the answers joined by ";", without the line end
    bool hasReply = false;   // at least one query was answered
    bool close = false;      // close the connection instead of answering
    int delayMs = 0;         // wait this long before writing the reply
    bool split = false;      // write the reply in two pieces
    size_t splitAt = 0;
    int splitPauseMs = 0;
    bool stream = false;   // answer with a stream of bytes without line end instead
};

// A sub-command taken apart: "SYST:INT:DIO:INP 1?" is the query of header
// "SYST:INT:DIO:INP" with the argument "1".
struct SubCommand {
    std::string text;   // trimmed
    bool query = false;
    std::string header;
    std::string arg;   // trimmed, as received
};

SubCommand ParseSubCommand(const std::string& text);
std::vector<std::string> SplitLine(const std::string& line);   // by ";", trimmed, empty pieces kept

// Does the sub-command match a fault's query text ("*" matches every query)?
bool MatchesQuery(const std::string& pattern, const SubCommand& sub);
// Same for any command, query or not ("*" matches everything).
bool MatchesCommand(const std::string& pattern, const SubCommand& sub);

// Number formatting that never depends on the locale.
std::string FormatFixed(double v, int decimals);
bool ParseNumber(const std::string& text, double& out);

class Device {
public:
    Device(const Config& cfg, Clock::time_point now);

    // linesOnConnection counts this line too (1 for the first line of a connection).
    LineOutcome HandleLine(const std::string& line, Clock::time_point now, const Faults& faults, int linesOnConnection);

    DeviceState Snapshot(Clock::time_point now);
    void PushError(int code, const std::string& text);
    void SetLoad(double ohms, double emf)
    {
        loadOhms_ = ohms;
        loadEmf_ = emf;
    }
    void SetDigitalInputs(uint32_t bits) { digitalInputs_ = bits; }
    void SetRelayInputs(uint32_t bits) { relayInputs_ = bits; }
    void SetExtraStatusBits(uint32_t a, uint32_t b)
    {
        extraA_ = a;
        extraB_ = b;
    }
    void SetWatchdogOverrideMs(int ms) { watchdogOverrideMs_ = ms; }

    const std::string& Identity() const { return identity_; }
    bool IsCp() const { return isCp_; }
    bool IsQsn() const { return isQsn_; }
    const std::string& UserData() const { return userData_; }

private:
    struct Answer {
        std::string text;
        bool numeric = false;   // subject to the malformed-number fault
    };
    struct Result;

    void Advance(Clock::time_point now);
    Result Execute(const SubCommand& sub, Clock::time_point now);
    Result ExecuteKnown(Cmd cmd, const SubCommand& sub, Clock::time_point now);
    void Measure(double& v, double& i, int& mode) const;
    uint32_t StatusA() const;
    uint32_t StatusB() const;
    int SlotOf(const std::string& kindPrefix, bool exact) const;
    void Reset();
    void StartStep(size_t index, Clock::time_point start);
    int WatchdogRemaining(Clock::time_point now) const;
    double NegCurrentLimit() const;
    std::string CatalogText() const;
    long long DeviceClockSeconds(std::chrono::system_clock::time_point now) const;

    Config cfg_;
    std::string identity_;
    bool isCp_ = false;
    bool isQsn_ = false;

    double voltSet_ = 0, currSet_ = 0, powerSet_ = 0, negCurrSet_ = 0, negPowerSet_ = 0;
    bool outputOn_ = false;
    double loadOhms_ = 10, loadEmf_ = 0;
    uint32_t digitalInputs_ = 0, relayInputs_ = 0, digitalOutputs_ = 0, relays_ = 0;
    uint32_t extraA_ = 0, extraB_ = 0;
    bool sinkEnable_ = false, sinkRsd_ = false, sinkInterlock_ = false, sinkOutput_ = false;
    std::string remCv_ = "LOC", remCc_ = "LOC", remCp_ = "LOC";
    std::string msState_;
    std::string userData_;

    bool wdArmed_ = false;
    int wdPeriodMs_ = 0;
    int watchdogOverrideMs_ = 0;
    Clock::time_point wdDeadline_;
    int wdTrips_ = 0;

    std::vector<Sequence> sequences_;
    std::string seqName_;
    int seqState_ = 1;          // 1 STOP, 2 PAUSE, 3 RUN
    size_t seqIndex_ = 0;       // index of the running step
    bool seqWaiting_ = false;   // the step waits for a trigger
    Clock::time_point seqDeadline_;
    Clock::duration seqRemaining_{};   // kept while paused

    std::deque<std::pair<int, std::string>> errors_;
    long long clockOffsetSec_ = 0;
    int resets_ = 0, triggers_ = 0, highlights_ = 0;
};

}   // namespace psusim::detail
