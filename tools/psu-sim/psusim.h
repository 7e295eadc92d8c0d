// Simulated programmable DC power supply for tests and for trying the
// controller without hardware. It speaks the unit's SCPI dialect over TCP,
// serves the status web page over HTTP and answers the UDP discovery and
// configuration datagrams, all on loopback unless told otherwise. Every line,
// request and datagram it receives is recorded so that tests can assert on
// the exact wire traffic; faults can be switched on while it runs.
//
//   psusim::Config cfg;                 // defaults: a plain NORDA unit
//   psusim::Simulator sim(cfg);
//   sim.Start();                        // 127.0.0.1, ephemeral ports
//   ... connect the client to 127.0.0.1:sim.TcpPort() ...
//   sim.WaitForLine("*IDN?", std::chrono::seconds(2));
//   sim.Stop();                         // also done by the destructor
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace psusim {

using Clock = std::chrono::steady_clock;

struct Record;

enum class Role { Single, Master, Slave };

// One step of a sequence stored in the unit. A step that waits for a trigger
// holds until "trig:imm" arrives; the others last durationMs.
struct SequenceStep {
    double volt = 0.0;
    double curr = 0.0;
    int durationMs = 1000;
    bool waitTrigger = false;
};

struct Sequence {
    std::string name;
    std::vector<SequenceStep> steps;
};

// What the status web page reports.
struct WebStatus {
    std::string temperature = "38";   // degrees C, the <system> value
    std::string fan = "1450";         // rpm
    std::string mains = "230";        // VAC
    std::string uptime;               // empty: computed from the simulator's start
    bool hasIndicators = true;        // false: the page has no <indicators> element
    bool sysErr = false;
    bool eth = false;
    bool interf = false;
};

// The unit's network identity as the discovery datagrams carry it.
struct NetConfig {
    std::array<uint8_t, 6> mac{0x00, 0x1A, 0x4E, 0x10, 0x20, 0x01};
    uint32_t ip = 0;   // first octet most significant; 0: the bind address
    uint32_t mask = 0xFF000000;
    uint32_t gateway = 0;
    bool dhcp = false;
};

// Faults that can be switched on and off while the simulator runs. A query
// text is matched like a command header: "meas:volt?" also matches
// "MEASure:VOLTage?"; "*" matches every query. Empty means "off".
struct Faults {
    std::string noAnswerTo;       // a line holding this query gets no reply at all
    int delayMs = 0;              // reply late by this many ms ...
    std::string delayQuery;       // ... only for lines holding this query (empty: every reply)
    bool splitReplies = false;    // write the reply in two pieces ...
    std::string splitQuery;       // ... only for lines holding this query (empty: every reply)
    size_t splitAt = 0;           // bytes in the first piece (0: half the reply)
    int splitPauseMs = 100;       // pause between the two pieces
    int closeAfterLines = 0;      // close a connection when it has sent this many lines (the last one is not executed)
    std::string closeOnCommand;   // close the connection when a line holds this command (not executed)
    bool malformedNumbers = false;   // numbers in replies use "," as decimal separator
    std::string streamOn;            // a line holding this query is answered by bytes without any line end ...
    size_t streamBytes = 0;          // ... this many (0: until the fault is cleared or the connection ends);
                                     // lines received meanwhile are recorded and executed, but not answered
    bool stopReading = false;        // the unit takes no more bytes from its connections (nor answers)
    std::vector<std::pair<std::string, std::string>> overrides;   // query -> exact answer text
};

struct Config {
    // Identity: "*IDN?" answers maker,model,serial,firmware unless identity is set.
    std::string maker = "NORDA";
    std::string model = "KV-Tes 60-10";
    std::string serial = "SN12345";
    std::string firmware = "1.20";
    std::string identity;                       // when not empty: the whole "*IDN?" answer
    std::string userData = "Bench 1";           // "*PUD?"
    std::string warning = "0,\"No warning\"";   // "system:warning?"

    // Interface cards, slots 1 to 4: "DIGIO", "ISOCONTACTS", "SERIAL", "ISOANA", "MS..." or "NONE".
    std::array<std::string, 4> cards{"NONE", "NONE", "NONE", "NONE"};
    Role role = Role::Single;   // master or slave puts an "MS" card into the first free slot if none is fitted
    int msUnits = 1;
    int msUnitId = 0;
    std::string msError = "0";

    // Power sink (models without "-CP-"): the five flags of "syst:pow ...?".
    bool sinkPresent = false;
    bool sinkEnable = false;
    bool sinkRsd = false;
    bool sinkInterlock = false;
    bool sinkOutput = false;

    // Ratings; the negative ones are zero or below.
    double maxVolt = 60.0;
    double maxCurr = 10.0;
    double maxPower = 600.0;
    double maxNegCurr = 0.0;
    double maxNegPower = 0.0;

    // Protection limits, "syst:lim:...?" answers value,ON or value,OFF.
    double limVolt = 61.0;
    bool limVoltOn = true;
    double limCurr = 10.5;
    bool limCurrOn = true;
    double limNegCurr = 0.0;
    bool limNegCurrOn = false;
    double limPower = 600.0;
    bool limPowerOn = false;
    double limNegPower = 0.0;
    bool limNegPowerOn = false;

    // Load on the output: an EMF in series with a resistance. A resistance of
    // infinity is an open output; 0 a short circuit.
    double loadOhms = 10.0;
    double loadEmf = 0.0;

    // Interface card inputs as the poll reads them.
    uint32_t digitalInputs = 0;
    uint32_t relayInputs = 0;

    // Communication watchdog: with rearmOnAnyLine every received line restarts
    // it (a communication watchdog); otherwise only "SYST:COM:WAT SET,n" does.
    bool watchdogRearmOnAnyLine = true;
    int watchdogOverrideMs = 0;   // > 0: arm with this period whatever "SET,n" asks (short tests)

    std::vector<Sequence> sequences;   // the sequencer catalogue
    std::string selectedSequence;      // empty: the first of the catalogue

    // Network.
    std::string bindAddress = "127.0.0.1";
    bool allowNonLoopback = false;   // must be set to bind anything outside 127.0.0.0/8
    uint16_t tcpPort = 0;            // 0: ephemeral
    uint16_t httpPort = 0;
    uint16_t udpPort = 0;
    bool enableHttp = true;
    bool enableUdp = true;
    std::string udpAnswerAddress;      // empty: back to the requester's address
    uint16_t udpAnswerPort = 7025;     // 0: back to the requester's port
    size_t udpResponseLength = 256;    // bytes of a discovery response (106 or more to be shown)
    bool udpAnswerFirstPass = true;    // answer request code 0x05
    bool udpAnswerSecondPass = true;   // answer request code 0x00
    std::string accessCode = "8062913";
    NetConfig net;

    WebStatus web;
    int httpDelayMs = 0;       // the web server answers this late
    bool httpSilent = false;   // the web server accepts but never answers

    Faults faults;
    std::vector<std::pair<int, std::string>> initialErrors;   // in the error queue from the start

    // Called for every record (from the simulator's threads, no lock held).
    std::function<void(const Record&)> onRecord;
};

// Applies a model preset: "plain", "cp", "qsn" or "foreign". Sets the
// identity, ratings, limits and sink to match. Returns false for an unknown name.
bool ApplyModelPreset(Config& cfg, const std::string& preset);

enum class Channel { Tcp, Http, Udp };

struct Record {
    Channel channel = Channel::Tcp;
    std::string data;         // TCP: the line without its LF; HTTP: the request head; UDP: the datagram bytes
    int connection = 0;       // TCP: connection index from 0; HTTP: request index; UDP: datagram index
    Clock::time_point time;   // TCP: when the line's end arrived, also while the unit was busy answering
    std::string peer;         // "address:port" of the sender
    // TCP: when the last byte of the answer to this line was written; not
    // set (the clock's epoch) while it is on its way or when there is none.
    // A line that arrived before an earlier line's answer was written
    // waited at the unit behind it.
    Clock::time_point answered{};
};

// A consistent view of the simulated unit's state. Status word A carries
// bit 13 while the output is on and, with it, bit 0, 1 or 2 for the
// regulation that holds the output (voltage, current, power); word B bit 3
// while a sequence runs or pauses and bit 4 while its step waits for a trigger.
struct DeviceState {
    double voltSet = 0, currSet = 0, powerSet = 0, negCurrSet = 0, negPowerSet = 0;
    bool outputOn = false;
    double measVolt = 0, measCurr = 0;
    uint32_t statusA = 0, statusB = 0;
    bool watchdogArmed = false;
    int watchdogRemainingMs = 0;
    int watchdogTrips = 0;
    std::string remoteCv = "LOC", remoteCc = "LOC", remoteCp = "LOC";
    std::string sequenceName;
    int sequenceState = 1;   // 1 STOP, 2 PAUSE, 3 RUN
    int sequenceStep = 0;
    uint32_t digitalOutputs = 0;
    uint32_t relays = 0;      // contact k in bit k-1
    uint32_t sinkFlags = 0;   // 1 present, 2 enable, 4 rsd, 8 interlock, 16 output
    std::vector<std::pair<int, std::string>> errorQueue;
    int resets = 0;       // "*RST" received
    int triggers = 0;     // "trig:imm" received
    int highlights = 0;   // front panel highlight requests
};

class Simulator {
public:
    explicit Simulator(Config cfg = {});
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Binds and starts serving. Returns false (and the reason in *error) when
    // an address cannot be bound or is not allowed.
    bool Start(std::string* error = nullptr);
    // Closes every connection and joins every thread; safe to call twice.
    void Stop();
    bool Running() const;

    uint16_t TcpPort() const;
    uint16_t HttpPort() const;
    uint16_t UdpPort() const;

    // Records, oldest first.
    std::vector<std::string> Lines() const;   // TCP lines only
    std::vector<Record> Records() const;      // everything
    // The waits are true as soon as any record kept so far (since the last
    // ClearLines) matches, false when the time-out passes first.
    std::vector<std::string> HttpRequests() const;
    std::vector<std::string> Datagrams() const;
    void ClearLines();   // forgets every record
    bool WaitForLine(const std::string& exact, std::chrono::milliseconds timeout) const;
    bool WaitForLine(const std::function<bool(const std::string&)>& pred, std::chrono::milliseconds timeout) const;
    bool WaitForLineCount(size_t count, std::chrono::milliseconds timeout) const;
    bool WaitForRecord(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout) const;

    // Faults, effective for the next line received.
    void SetFaults(const Faults& f);
    Faults GetFaults() const;
    void ClearFaults();
    void SetNoAnswer(const std::string& query);
    void SetReplyDelay(int ms, const std::string& query = {});
    void SetSplitReply(bool on, int pauseMs = 100, size_t at = 0, const std::string& query = {});
    void SetCloseAfterLines(int lines);
    void SetCloseOnCommand(const std::string& command);
    void SetMalformedNumbers(bool on);
    void SetStream(const std::string& query, size_t bytes = 0);   // empty query: off
    void SetStopReading(bool on);
    void SetReplyOverride(const std::string& query, const std::string& answer);
    void PushError(int code, const std::string& text);
    void CloseConnections();   // pulls the plug on every open TCP connection
    int OpenConnections() const;
    int AcceptedConnections() const;

    // The unit's state and the knobs that a test turns while it runs.
    DeviceState State() const;
    void SetLoad(double ohms, double emfVolts = 0.0);
    void SetDigitalInputs(uint32_t bits);
    void SetRelayInputs(uint32_t bits);
    void SetExtraStatusBits(uint32_t regA, uint32_t regB);   // ORed into the status words
    void SetWebStatus(const WebStatus& web);
    NetConfig Network() const;
    int RejectedConfigDatagrams() const;   // wrong access code or malformed
    // Sends a discovery response now, to addr:port (empty/0: the configured answer address and port).
    bool SendDiscoveryResponse(const std::string& addr = {}, uint16_t port = 0);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Builds the identity text that "*IDN?" answers for cfg.
std::string IdentityText(const Config& cfg);

// Command-line parsing for the psu-sim program (in the library so that it can be tested).
struct CliOptions {
    Config config;
    bool help = false;
    bool quiet = false;
};
bool ParseCommandLine(int argc, const char* const* argv, CliOptions& out, std::string& error);
std::string UsageText();

}   // namespace psusim
