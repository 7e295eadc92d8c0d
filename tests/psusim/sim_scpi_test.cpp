// The simulated power supply's SCPI port, seen from a plain TCP socket: the
// other test programs rely on its wire rules (answers only to queries, one
// LF-ended line per command line), on its faults firing when asked, and on
// its record of received lines.
#include "psusim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <limits>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A blocking loopback client with bounded reads.
class Client {
public:
    // Connects once, at construction. connected_ is true only when both socket() and connect()
    // succeed. Every later call uses fd_ as it is, so a caller must check Connected() first; the
    // fixture's Connect does this with EXPECT_TRUE.
    explicit Client(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        int one = 1;
        // TCP_NODELAY sends each short command line at once, so the Nagle algorithm does not hold
        // it back to join it with the next send.
        if (connected_) setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Client() {
        if (fd_ >= 0) close(fd_);
    }
    bool Connected() const { return connected_; }

    // Adds the LF that ends every command line. MSG_NOSIGNAL makes a send to a closed peer return
    // an error instead of raising SIGPIPE. A failed ASSERT inside this void helper returns only
    // from Send, and the test goes on.
    void Send(const std::string& line) {
        const std::string bytes = line + "\n";
        ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }

    // One receive: what arrives first within the time-out ("" when nothing).
    // Sets closed when the peer has closed.
    std::string RecvOnce(std::chrono::milliseconds timeout) {
        // Reads the socket directly and skips pending_, so bytes that ReadLine already buffered
        // are not returned here. A recv result of 0 (orderly close) or an error both mark the peer
        // as closed.
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        char buf[4096];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return {};
        }
        return std::string(buf, static_cast<size_t>(n));
    }

    // Everything up to and including the first LF, within the time-out.
    std::string ReadLine(std::chrono::milliseconds timeout = 2000ms) {
        // Receives until pending_ holds an LF, the peer closes, or the deadline passes. Each poll
        // waits only for the time still left, so all the waits together stay within the time-out.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pending_.find('\n') == std::string::npos && !closed_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) break;
            pending_ += RecvOnce(left);
        }
        const size_t lf = pending_.find('\n');
        // On a time-out the partial text comes back without an LF, so the caller sees a fragment
        // rather than an empty string. Anything after the first LF stays in pending_ for the next
        // call.
        std::string line = lf == std::string::npos ? pending_ : pending_.substr(0, lf + 1);
        pending_.erase(0, line.size());
        return line;
    }

    // Uses ReadLine's default 2000 ms. A query that gets no answer therefore returns "" (or a
    // fragment) after two seconds instead of blocking.
    std::string Query(const std::string& line) {
        Send(line);
        return ReadLine();
    }

    // True when the peer closes the connection within the time-out.
    bool WaitClosed(std::chrono::milliseconds timeout = 2000ms) {
        // Drains the socket and throws the data away, in 50 ms polls, until recv reports the close
        // or the deadline passes.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) RecvOnce(50ms);
        return closed_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool closed_ = false;
    std::string pending_;
};

// Sets up card slots, a present sink and a one-entry program catalog, so card, sink and program
// commands are accepted. The tests read "Ramp" back from prog:cat?.
psusim::Config CardUnit() {
    psusim::Config cfg;
    cfg.cards = {"DIGIO", "ISOCONTACTS", "NONE", "NONE"};
    cfg.sinkPresent = true;
    cfg.sequences = {{"Ramp", {{5, 1, 50, false}, {10, 1, 50, false}}}};
    return cfg;
}

class SimScpi : public ::testing::Test {
protected:
    // A new Simulator replaces any earlier one held in sim_. A port of 0 after Start would mean
    // nothing is listening; either failure ends this helper early.
    void StartSim(psusim::Config cfg = {}) {
        sim_ = std::make_unique<psusim::Simulator>(std::move(cfg));
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        ASSERT_NE(sim_->TcpPort(), 0);
    }
    std::unique_ptr<Client> Connect() {
        auto c = std::make_unique<Client>(sim_->TcpPort());
        EXPECT_TRUE(c->Connected());
        return c;
    }
    std::unique_ptr<psusim::Simulator> sim_;
};

// The identity answer of the default configuration. The fault tests compare whole replies against
// it.
const std::string kIdn = "NORDA,KV-Tes 60-10,SN12345,1.20";

TEST_F(SimScpi, JoinedQueriesGetOneLfEndedLine) {
    StartSim();
    auto c = Connect();
    c->Send("*IDN?");
    EXPECT_EQ(c->RecvOnce(2000ms), kIdn + "\n");
    // Answers to joined queries are joined with ';' in query order, with one LF after the last.
    // Here the identity comes first, then the voltage set-point of a fresh unit.
    c->Send("*IDN?;sour:volt?");
    EXPECT_EQ(c->RecvOnce(2000ms), kIdn + ";0.000\n");
    // Nothing follows the one line.
    EXPECT_EQ(c->RecvOnce(150ms), "");
}

TEST_F(SimScpi, SetCommandsAnswerNothing) {
    StartSim(CardUnit());
    auto c = Connect();
    const char* lines[] = {
        "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1",
        "syst:rem:cv:status rem;syst:rem:cc:status rem",
        "SYST:INT:DIO:OUT 1,9",
        "SYST:INT:ICO:REL 2,1,1;SYST:INT:ICO:REL 2,2,0;SYST:INT:ICO:REL 2,3,1;SYST:INT:ICO:REL 2,4,0;",
        "syst:pow enable,1;syst:pow rsd,0;syst:pow interlock,1;syst:pow output,0;",
        "prog:sel:nam Ramp",
        "outp 0",
        "SYSTem:FROntpanel:HIGhlight",
        "syst:date 2026,3,7;syst:time 9,5,0",
        "SYST:COM:WAT STOP",
        "",
    };
    // Answers arrive in order. Getting exactly the error-query answer next proves the set line
    // sent no bytes, and "No error" proves it was accepted. The empty line and a trailing ';' are
    // checked the same way.
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        c->Send(line);
        // The next thing on the wire is the answer to the error query, so the
        // set line produced no bytes and no error.
        EXPECT_EQ(c->Query("syst:err?"), "0,\"No error\"\n");
    }
    const psusim::DeviceState s = sim_->State();
    EXPECT_EQ(s.digitalOutputs, 9u);
    // Relays 1 and 3 were switched on and relays 2 and 4 off, so bits 0 and 2 give 5. The digital
    // outputs take 9 from the "1,9" line.
    EXPECT_EQ(s.relays, 5u);
    EXPECT_EQ(s.sinkFlags, 1u | 2u | 8u);
    EXPECT_EQ(s.remoteCv, "REM");
    EXPECT_DOUBLE_EQ(s.voltSet, 12.5);
    // The later "outp 0" overrides the earlier "output 1".
    EXPECT_FALSE(s.outputOn);
    EXPECT_EQ(s.highlights, 1);
}

TEST_F(SimScpi, AnswersTheConnectionDialogue) {
    psusim::Config cfg = CardUnit();
    // Putting MS2 in slot 2 is what makes the interface list read DIGIO;ISOCONTACTS;MS2;NONE.
    cfg.cards[2] = "MS2";
    cfg.role = psusim::Role::Master;
    cfg.msUnits = 2;
    StartSim(cfg);
    auto c = Connect();
    struct Case {
        const char* query;
        const char* answer;
    } cases[] = {
        {"*IDN?", "NORDA,KV-Tes 60-10,SN12345,1.20"},
        {"*PUD?", "Bench 1"},
        {"system:interface:type all?", "DIGIO;ISOCONTACTS;MS2;NONE"},
        {"SYST:INT:DIO:INP 1?", "0"},
        {"SYST:INT:ICO:REL 2?", "0"},
        {"SYST:INT:MAS:SET STATE?", "MASTER"},
        {"SYST:INT:MAS:STA UNITS?", "2"},
        {"SYST:INT:MAS:STA ID?", "0"},
        {"SYST:INT:MAS:STA ERROR?", "0"},
        {"sour:volt:max?", "60.000"},
        {"sour:curr:max?", "10.000"},
        {"syst:pow present?", "1"},
        {"syst:pow enable?", "0"},
        {"syst:lim:vol?", "61.000,ON"},
        {"syst:lim:cur?", "10.500,ON"},
        {"prog:cat?", "Ramp"},
        {"prog:sel:nam?", "Ramp"},
        {"prog:sel:sta?", "STOP,0"},
        {"SYST:COM:WAT?", "0"},
        {"syst:err?", "0,\"No error\""},
        // Long forms and other case match like the short ones.
        {"SYSTem:INTerface:TYPE ALL?", "DIGIO;ISOCONTACTS;MS2;NONE"},
        {"SOURce:VOLTage:MAXimum?", "60.000"},
        {"sour:volt max?", "60.000"},
        {"PROGram:CATalog?", "Ramp"},
    };
    // Each expected answer must be the whole next line, so one missing or extra line would shift
    // every case after it.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.query);
        EXPECT_EQ(c->Query(k.query), std::string(k.answer) + "\n");
    }
}

TEST_F(SimScpi, PollFollowsSetPointsOutputAndLoad) {
    psusim::Config cfg = CardUnit();
    cfg.loadOhms = 10.0;
    StartSim(cfg);
    auto c = Connect();
    const std::string poll = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?;SYST:INT:DIO:INP 1?;SYST:INT:ICO:INT 2?";
    EXPECT_EQ(c->Query(poll), "0;0.000;0.000;0;0;0;0\n");

    // The same set line also arms the watchdog with 5000, which the poll's first field reads back.
    c->Send("SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 2.000;output 1");
    // 12.5 V into 10 ohm: voltage-regulated, 1.25 A; output on is bit 13.
    EXPECT_EQ(c->Query(poll), "5000;12.500;1.250;8193;0;0;0\n");

    // Worked numbers: 1 A through 10 ohm gives 10 V, which is below the 12.5 V set-point. The low
    // part of register A goes from 1 to 2, so 8193 becomes 8194.
    c->Send("sour:curr 1.000");
    // The current set-point now limits: 1 A, 10 V, current-regulated.
    EXPECT_EQ(c->Query("meas:volt?;meas:curr?;stat:reg:a?"), "10.000;1.000;8194\n");

    // An infinite load draws no current. The injected inputs 0x21 and 3 come back as 33 and 3 in
    // the last two fields.
    sim_->SetLoad(std::numeric_limits<double>::infinity());
    sim_->SetDigitalInputs(0x21);
    sim_->SetRelayInputs(3);
    EXPECT_EQ(c->Query(poll), "5000;12.500;0.000;8193;0;33;3\n");

    // With the output off, both measurements and register A drop to 0.
    c->Send("output 0");
    EXPECT_EQ(c->Query("meas:volt?;meas:curr?;stat:reg:a?;output?"), "0.000;0.000;0;0\n");
}

TEST_F(SimScpi, ErrorQueueFillsOnBadCommands) {
    StartSim();
    auto c = Connect();
    // These three bad lines and the unknown query below leave four entries in the queue. syst:err?
    // pops them oldest first, and the fifth read finds the queue empty.
    c->Send("bogus:cmd 1");
    c->Send("sour:volt 75");     // above the 60 V rating
    c->Send("sour:pow 100");     // no power set-point without "-CP-"
    // An unknown query is not answered; the known one beside it is.
    EXPECT_EQ(c->Query("nonsense?;sour:volt?"), "0.000\n");
    EXPECT_EQ(c->Query("syst:err?;syst:err?;syst:err?;syst:err?;syst:err?"),
              "-113,\"Undefined header\";-222,\"Data out of range\";-113,\"Undefined header\";"
              "-113,\"Undefined header\";0,\"No error\"\n");
    // PushError puts an entry straight into the queue, with no bad command on the wire.
    sim_->PushError(-222, "Data out of range");
    EXPECT_EQ(c->Query("syst:err?"), "-222,\"Data out of range\"\n");
}

TEST_F(SimScpi, ModelsDifferInWhatTheyAccept) {
    struct Case {
        const char* preset;
        const char* line;
        const char* errors;
    } cases[] = {
        {"cp", "sour:pow 600;sour:curr:neg -2.000;sour:pow:neg -300;syst:rem:cp:status rem", "0,\"No error\""},
        {"cp", "syst:pow enable,1", "-224,\"Illegal parameter value\""},
        {"plain", "sour:curr:neg -2.000", "-113,\"Undefined header\""},
        {"plain", "syst:pow enable,1", "-241,\"Hardware missing\""},
        {"qsn", "system:interface:type all?", "-113,\"Undefined header\""},
        {"qsn", "syst:pow present?", "-113,\"Undefined header\""},
    };
    // Each case starts its own simulator from the preset. Stop ends it before the next StartSim
    // replaces it.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.preset) + ": " + k.line);
        psusim::Config cfg;
        ASSERT_TRUE(psusim::ApplyModelPreset(cfg, k.preset));
        StartSim(cfg);
        auto c = Connect();
        c->Send(k.line);
        EXPECT_EQ(c->Query("syst:err?"), std::string(k.errors) + "\n");
        sim_->Stop();
    }
}

TEST_F(SimScpi, PresetIdentitiesCarryTheirMarks) {
    struct Case {
        const char* preset;
        const char* needle;
        bool norda;
    } cases[] = {{"plain", "KV-Tes", true}, {"cp", "-CP-", true}, {"qsn", "QSN-ETH", true}, {"foreign", "ACME", false}};
    // Three commas means four comma-separated identity fields. The NORDA check is made on an
    // upper-cased copy, so case does not matter.
    for (const Case& k : cases) {
        psusim::Config cfg;
        ASSERT_TRUE(psusim::ApplyModelPreset(cfg, k.preset));
        const std::string idn = psusim::IdentityText(cfg);
        EXPECT_NE(idn.find(k.needle), std::string::npos) << idn;
        std::string upper = idn;
        for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(upper.find("NORDA") != std::string::npos, k.norda) << idn;
        EXPECT_EQ(std::count(idn.begin(), idn.end(), ','), 3) << idn;
    }
    psusim::Config cfg;
    // An unknown preset name makes ApplyModelPreset return false.
    EXPECT_FALSE(psusim::ApplyModelPreset(cfg, "nonsense"));
}

TEST_F(SimScpi, CpModelAnswersNegativeRatingsAndSinks) {
    psusim::Config cfg;
    ASSERT_TRUE(psusim::ApplyModelPreset(cfg, "cp"));
    cfg.loadOhms = 1.0;
    cfg.loadEmf = 48.0;   // a battery behind 1 ohm
    StartSim(cfg);
    auto c = Connect();
    EXPECT_EQ(c->Query("sour:pow:max?;sour:pow:neg:max?;sour:curr:neg:max?"), "5000.000;-5000.000;-120.000\n");
    EXPECT_EQ(c->Query("syst:lim:cur:neg?;syst:lim:pow?;syst:lim:pow:neg?"), "-122.000,ON;5100.000,ON;-5100.000,ON\n");
    EXPECT_EQ(c->Query("syst:pow rsd?;syst:pow interlock?;syst:pow output?"), "0;0;0\n");
    // Below the battery voltage the unit sinks, limited by the negative set-point.
    c->Send("sour:volt 40.000;sour:curr 10.000;sour:curr:neg -5.000;sour:pow:neg -5000;output 1");
    // The unit sinks: the battery's 48 V minus 5 A × 1 ohm gives 43 V at the terminals. The
    // current is held at the negative set-point of −5 A, not set by the 40 V set-point.
    EXPECT_EQ(c->Query("meas:volt?;meas:curr?"), "43.000;-5.000\n");
}

TEST_F(SimScpi, RecordsEveryLineWithItsConnection) {
    StartSim();
    {
        auto a = Connect();
        a->Send("*IDN?");
        // Reading the reply first makes sure this connection's line is recorded before the second
        // connection opens.
        a->ReadLine();
        // A reconnect while the old connection is still open is served too.
        auto b = Connect();
        EXPECT_EQ(b->Query("sour:volt?"), "0.000\n");
        // The CR is kept as part of the recorded line. Both clients close when this block ends,
        // right after this send.
        a->Send("first again\r");
    }
    // The simulator reads lines on its own side, so the test waits for the last line before it
    // inspects the record.
    ASSERT_TRUE(sim_->WaitForLine("first again\r", 2000ms));
    EXPECT_EQ(sim_->Lines(), (std::vector<std::string>{"*IDN?", "sour:volt?", "first again\r"}));
    const auto recs = sim_->Records();
    ASSERT_EQ(recs.size(), 3u);
    // Connections are numbered from 0 in the order they are accepted. Each line carries the number
    // of the connection it arrived on.
    EXPECT_EQ(recs[0].connection, 0);
    EXPECT_EQ(recs[1].connection, 1);
    EXPECT_EQ(recs[2].connection, 0);
    EXPECT_LE(recs[0].time, recs[1].time);
    EXPECT_EQ(sim_->AcceptedConnections(), 2);

    // WaitForLine gives false after its time-out. WaitForLineCount returns true at once, because
    // three lines are already recorded.
    EXPECT_FALSE(sim_->WaitForLine("never sent", 50ms));
    EXPECT_TRUE(sim_->WaitForLineCount(3, 10ms));
    sim_->ClearLines();
    EXPECT_TRUE(sim_->Lines().empty());
}

TEST_F(SimScpi, NoAnswerFaultSilencesTheWholeLine) {
    StartSim();
    auto c = Connect();
    // The pattern matches "*IDN?" whatever its case. A line that contains a matching query is
    // silenced as a whole, so sour:volt? beside it gets no answer either.
    sim_->SetNoAnswer("*idn?");
    c->Send("*IDN?");
    c->Send("sour:volt?;*IDN?");
    EXPECT_EQ(c->RecvOnce(300ms), "");
    EXPECT_EQ(c->Query("sour:volt?"), "0.000\n");
    // "*" matches every query.
    sim_->SetNoAnswer("*");
    c->Send("sour:volt?");
    EXPECT_EQ(c->RecvOnce(300ms), "");
    sim_->ClearFaults();
    EXPECT_EQ(c->Query("*IDN?"), kIdn + "\n");
}

TEST_F(SimScpi, DelayFaultAnswersLate) {
    StartSim();
    auto c = Connect();
    // Only sour:volt? is held back. The 150 ms read sees nothing, and the 3000 ms read gets the
    // late answer.
    sim_->SetReplyDelay(600, "sour:volt?");
    c->Send("*IDN?");
    EXPECT_EQ(c->ReadLine(), kIdn + "\n");   // other queries are not delayed
    c->Send("sour:volt?");
    EXPECT_EQ(c->RecvOnce(150ms), "");
    EXPECT_EQ(c->ReadLine(3000ms), "0.000\n");
}

TEST_F(SimScpi, SplitFaultWritesTwoPieces) {
    StartSim();
    auto c = Connect();
    // The reply is cut after 5 bytes. The rest arrives late enough that a 150 ms read in between
    // comes back empty.
    sim_->SetSplitReply(true, 600, 5);
    c->Send("*IDN?");
    EXPECT_EQ(c->RecvOnce(2000ms), kIdn.substr(0, 5));
    EXPECT_EQ(c->RecvOnce(150ms), "");
    EXPECT_EQ(c->RecvOnce(3000ms), kIdn.substr(5) + "\n");
}

TEST_F(SimScpi, CloseAfterLinesFault) {
    StartSim();
    // After its second received line the simulator closes the connection. Both lines are still
    // recorded.
    sim_->SetCloseAfterLines(2);
    auto c = Connect();
    EXPECT_EQ(c->Query("*IDN?"), kIdn + "\n");
    c->Send("*IDN?");
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_EQ(sim_->Lines().size(), 2u);
}

TEST_F(SimScpi, CloseOnCommandFaultDoesNotExecuteIt) {
    StartSim();
    // The match also catches "OUTP 0", despite the short form and the case. That line is recorded
    // but not executed, so the output stays on.
    sim_->SetCloseOnCommand("output 0");
    auto c = Connect();
    c->Send("output 1");
    EXPECT_EQ(c->Query("output?"), "1\n");
    c->Send("OUTP 0");
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_TRUE(sim_->State().outputOn);
    ASSERT_TRUE(sim_->WaitForLine("OUTP 0", 1000ms));
}

TEST_F(SimScpi, MalformedNumbersAndOverrides) {
    StartSim();
    auto c = Connect();
    sim_->SetMalformedNumbers(true);
    // Numbers use a comma as the decimal separator, while the identity text is unchanged.
    EXPECT_EQ(c->Query("sour:volt:max?;*IDN?"), "60,000;" + kIdn + "\n");
    sim_->SetMalformedNumbers(false);
    sim_->SetReplyOverride("prog:sel:sta?", "RUN,12");
    // An empty override leaves an empty field between the separators.
    sim_->SetReplyOverride("meas:volt?", "");
    EXPECT_EQ(c->Query("prog:sel:sta?;meas:volt?;meas:curr?"), "RUN,12;;0.000\n");
}

TEST_F(SimScpi, StreamFaultSendsBytesWithoutLineEndAndStillRecords) {
    StartSim();
    auto c = Connect();
    sim_->SetStream("meas:volt?", 200000);
    c->Send("meas:volt?;meas:curr?");
    c->Send("output 1");   // executed and recorded while the stream runs
    std::string got;
    // Reads in up to 2000 pieces until all 200000 bytes have arrived. A stray LF anywhere in them
    // would fail the check below.
    for (int i = 0; i < 2000 && got.size() < 200000; ++i) got += c->RecvOnce(2000ms);
    EXPECT_EQ(got.size(), 200000u);
    EXPECT_EQ(got.find('\n'), std::string::npos);
    EXPECT_EQ(c->RecvOnce(100ms), "");
    ASSERT_TRUE(sim_->WaitForLine("output 1", 1000ms));
    EXPECT_TRUE(sim_->State().outputOn);
    // Once the stream is through, the unit answers again.
    EXPECT_EQ(c->Query("*IDN?"), kIdn + "\n");
    // SetStream("") ends the stream fault.
    sim_->SetStream("");
    EXPECT_EQ(c->Query("output?"), "1\n");
}

TEST_F(SimScpi, StopReadingFaultLeavesLinesUnreadUntilCleared) {
    StartSim();
    auto c = Connect();
    EXPECT_EQ(c->Query("*IDN?"), kIdn + "\n");
    // While reading is stopped, the line waits unread in the socket, so it is neither recorded nor
    // answered. Resuming brings both the answer and the record.
    sim_->SetStopReading(true);
    c->Send("*IDN?");
    EXPECT_EQ(c->RecvOnce(300ms), "");
    EXPECT_EQ(sim_->Lines().size(), 1u);
    sim_->SetStopReading(false);
    EXPECT_EQ(c->ReadLine(), kIdn + "\n");
    EXPECT_EQ(sim_->Lines().size(), 2u);
}

TEST_F(SimScpi, CloseConnectionsPullsThePlug) {
    StartSim();
    auto c = Connect();
    EXPECT_EQ(c->Query("*IDN?"), kIdn + "\n");
    sim_->CloseConnections();
    EXPECT_TRUE(c->WaitClosed());
    auto again = Connect();
    EXPECT_EQ(again->Query("*IDN?"), kIdn + "\n");
}

TEST_F(SimScpi, StopClosesClientsAndDoesNotHang) {
    StartSim();
    auto c = Connect();
    EXPECT_EQ(c->Query("*IDN?"), kIdn + "\n");
    // With every reply delayed by a minute, the second reply is still pending. Waiting for two
    // recorded lines makes sure Stop runs while that reply is pending. A second Stop on a stopped
    // simulator is allowed.
    sim_->SetReplyDelay(60000);
    c->Send("*IDN?");   // the reply waits a minute; Stop must not
    ASSERT_TRUE(sim_->WaitForLineCount(2, 2000ms));
    sim_->Stop();
    EXPECT_TRUE(c->WaitClosed());
    EXPECT_FALSE(sim_->Running());
    sim_->Stop();
}

TEST_F(SimScpi, WatchdogTripsTheOutputUnlessRearmed) {
    psusim::Config cfg;
    // By default any received line rearms the watchdog, so the queries every 50 ms below keep the
    // output on.
    cfg.watchdogOverrideMs = 300;
    StartSim(cfg);
    auto c = Connect();
    c->Send("SYST:COM:WAT SET,5000;sour:volt 5.000;sour:curr 1.000;output 1");
    // Traffic keeps it alive well beyond one period.
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(c->Query("output?"), "1\n");
        std::this_thread::sleep_for(50ms);
    }
    // Silence lets it run out.
    bool tripped = false;
    // Polls the state every 20 ms for up to about two seconds, sending nothing on the connection.
    for (int k = 0; k < 100 && !tripped; ++k) {
        std::this_thread::sleep_for(20ms);
        tripped = !sim_->State().outputOn;
    }
    EXPECT_TRUE(tripped);
    EXPECT_EQ(sim_->State().watchdogTrips, 1);
    // After the trip the output is off, the watchdog reads 0 and register A is clear.
    EXPECT_EQ(c->Query("output?;SYST:COM:WAT?;stat:reg:a?"), "0;0;0\n");
}

TEST_F(SimScpi, WatchdogRearmedOnlyBySetWhenConfigured) {
    psusim::Config cfg;
    cfg.watchdogOverrideMs = 150;
    // With this off, only the SET line rearms the watchdog, so the polling queries below cannot
    // keep the output on.
    cfg.watchdogRearmOnAnyLine = false;
    StartSim(cfg);
    auto c = Connect();
    c->Send("SYST:COM:WAT SET,5000;output 1");
    bool tripped = false;
    for (int k = 0; k < 100 && !tripped; ++k) {
        tripped = c->Query("output?") == "0\n";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(tripped);
}

TEST_F(SimScpi, SequencerRunsThroughItsSteps) {
    psusim::Config cfg;
    cfg.sequences = {{"Alpha", {{1, 1, 30000, false}}},
                     {"Beta", {{5, 1, 300, false}, {0, 0, 0, true}, {7, 1, 300, false}}}};
    StartSim(cfg);
    auto c = Connect();
    // The catalog lists both names in order. Until one is selected, the first entry is the
    // selected name.
    EXPECT_EQ(c->Query("prog:cat?;prog:sel:nam?"), "Alpha;Beta;Alpha\n");
    c->Send("prog:sel:nam Beta");
    c->Send("syst:rem:cv:status seq;syst:rem:cc:status seq");
    c->Send("prog:sel:sta run");
    // The first step of Beta is running: step 1, 5 V, and register B at 8 (bit 3).
    EXPECT_EQ(c->Query("prog:sel:sta?;stat:reg:b?;sour:volt?"), "RUN,1;8;5.000\n");
    // The second step waits for a trigger: bits 3 and 4 of register B.
    std::string state;
    // Polls every 10 ms for up to two seconds until register B reads 24 (8 + 16).
    for (int k = 0; k < 200 && state != "RUN,2;24\n"; ++k) {
        std::this_thread::sleep_for(10ms);
        state = c->Query("prog:sel:sta?;stat:reg:b?");
    }
    EXPECT_EQ(state, "RUN,2;24\n");
    // The trigger moves the program to step 3 and 7 V at once.
    c->Send("trig:imm");
    EXPECT_EQ(c->Query("prog:sel:sta?;sour:volt?"), "RUN,3;7.000\n");
    // After the last step the program stops and register B is clear again.
    for (int k = 0; k < 200 && state != "STOP,0;0\n"; ++k) {
        std::this_thread::sleep_for(10ms);
        state = c->Query("prog:sel:sta?;stat:reg:b?");
    }
    EXPECT_EQ(state, "STOP,0;0\n");
    EXPECT_EQ(c->Query("syst:err?"), "0,\"No error\"\n");

    // Pause keeps step 1 and bit 3. Continue resumes the run, and stop clears the state and active
    // flag.
    c->Send("prog:sel:nam Alpha;prog:sel:sta run;prog:sel:sta pause");
    EXPECT_EQ(c->Query("prog:sel:sta?;stat:reg:b?"), "PAUSE,1;8\n");
    c->Send("prog:sel:sta continue");
    EXPECT_EQ(c->Query("prog:sel:sta?"), "RUN,1\n");
    c->Send("prog:sel:sta stop");
    EXPECT_EQ(c->Query("prog:sel:sta?;prog:sel:sta active?"), "STOP,0;0\n");
}

TEST_F(SimScpi, DeviceClockFollowsTheSetLines) {
    StartSim();
    auto c = Connect();
    c->Send("syst:date 2026,3,7;syst:time 9,5,0");
    const std::string answer = c->Query("syst:dat?;syst:tim?");
    // A second may pass between setting and reading.
    EXPECT_TRUE(answer == "2026,3,7;9,5,0\n" || answer == "2026,3,7;9,5,1\n") << answer;
}

TEST_F(SimScpi, RefusesNonLoopbackUnlessAllowed) {
    psusim::Config cfg;
    // Binding on all interfaces is refused: Start fails with an error that mentions loopback, and
    // the simulator stays stopped.
    cfg.bindAddress = "0.0.0.0";
    psusim::Simulator sim(cfg);
    std::string error;
    EXPECT_FALSE(sim.Start(&error));
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
    EXPECT_FALSE(sim.Running());
}

}  // namespace
