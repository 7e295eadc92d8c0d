// The connection phase against the simulated power supply: the exact lines
// the unit receives, the status lines, the published identity and ratings.
#include "test_client_fixture.h"

#include <algorithm>

#include "platform/tcp_socket.h"

using namespace client_test;

namespace {

using Lines = std::vector<std::string>;

// The lines up to the first poll.
Lines Dialogue(const psusim::Simulator& sim)
{
    // LinesFrom stops at the first line that starts with the poll line, so this is the
    // identification dialogue alone; if no poll has arrived yet, it is every line the unit
    // received.
    return LinesFrom(sim.Lines(), 0, kPollLine);
}

// The watchdog answer counts down; compare its prefix only.
Lines Normalised(Lines log)
{
    // The log is taken by value and only watchdog lines are rewritten, so an exact list comparison
    // still checks every other line word for word.
    for (auto& l : log)
        if (l.rfind("Watchdog: ", 0) == 0)
            l = "Watchdog: *";
    return log;
}

// The remote-control request and the tail that the plain and QSN dialogues share. The power model
// puts its own remote line and a second error query inside this block, so that test spells out its
// full list.
const Lines kRemoteAndTail = {
    "syst:rem:cv:status rem;syst:rem:cc:status rem",
    "syst:err?",
    "prog:cat?",
    "prog:sel:nam?",
    "prog:sel:sta?",
    "SYST:COM:WAT SET,5000",
    "SYST:COM:WAT?",
    "syst:err?",
};

// Appends b to a copy of a. For example, the QSN test's 6 lines plus these 8 make the 14 lines its
// dialogue should hold.
Lines Concat(Lines a, const Lines& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// EXPECT_TRUE records a failure but does not stop, so an unknown preset name still returns a
// config.
psusim::Config Preset(const char* name)
{
    psusim::Config cfg;
    EXPECT_TRUE(psusim::ApplyModelPreset(cfg, name));
    return cfg;
}

} // namespace

class ClientIdentification : public ClientTest {};

TEST_F(ClientIdentification, PlainModel)
{
    psusim::Config cfg = Preset("plain");
    // Two sequences, the second with no steps. Their names come back as "Alpha;Beta;" in the log
    // and as "Alpha\nBeta\n" in SequenceList.
    cfg.sequences = {{"Alpha", {{5, 1, 1000, false}}}, {"Beta", {}}};
    auto& sim = StartSim(cfg);
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());

    // The plain model asks for its interface cards and its power-sink presence. It does not ask
    // for warnings, power ratings or negative ratings.
    EXPECT_EQ(Dialogue(sim), Concat({"*IDN?", "*PUD?", "system:interface:type all?", "sour:volt:max?",
                                     "sour:curr:max?", "syst:pow present?", "syst:lim:vol?", "syst:lim:cur?"},
                                    kRemoteAndTail));
    const std::string port = std::to_string(sim.TcpPort());
    // The whole log from its first line. Only the watchdog line is loosened, because its figure
    // counts down.
    EXPECT_EQ(Normalised(LinesFrom(log, 0)),
              (Lines{"Starting...", "Connected...", "IDN: NORDA,KV-Tes 60-10,SN12345,1.20", "PUD: Bench 1",
                     "NONE;NONE;NONE;NONE;", "PowerSink: 00000000",
                     "Max volt:60.00 Max_Amp:10.00 Neg_Amp:0.00 Max_Pow:3300.00 Neg_Pow:0.00", "Alpha;Beta;",
                     "Watchdog: *", "Running ...", "PSU address: 127.0.0.1:" + port}));

    EXPECT_TRUE(Connected.load());
    EXPECT_EQ(front->Count(FW_DEVICEREADY), 1);
    EXPECT_EQ(comm->Count(CW_CLOCKMENUON), 0);
    EXPECT_EQ(comm->Count(CW_DISCONNECT), 0);
    EXPECT_EQ(LockedCopy(IdnText), "NORDA,KV-Tes 60-10,SN12345,1.20");
    EXPECT_EQ(LockedCopy(PsuModel), "KV-Tes 60-10");
    EXPECT_EQ(LockedCopy(PsuSerial), "SN12345");
    EXPECT_EQ(LockedCopy(PsuFirmware), "1.20");
    EXPECT_EQ(LockedCopy(PsuPud), "Bench 1");
    EXPECT_EQ(LockedCopy(PsuInterfaces), "NONE;NONE;NONE;NONE;");
    EXPECT_FALSE(IsCpModel.load());
    EXPECT_FALSE(IsQsnEth.load());
    EXPECT_EQ(VoltLimit.load(), 60.0);
    EXPECT_EQ(CurrLimit.load(), 10.0);
    EXPECT_EQ(PowerLimit.load(), 3300.0);
    // With the power rating answered, the set-point starts equal to the limit, 3300.
    EXPECT_EQ(PowerSet.load(), 3300.0);
    EXPECT_EQ(NegCurrLimit.load(), 0.0);
    EXPECT_EQ(ProtVoltLimit.load(), 61.0);
    EXPECT_TRUE(ProtVoltOn.load());
    EXPECT_EQ(ProtCurrLimit.load(), 10.5);
    EXPECT_EQ(ProtPowerLimit.load(), 0.0);   // not asked on this model
    EXPECT_EQ(LockedCopy(SequenceList), "Alpha\nBeta\n");
    EXPECT_EQ(LockedCopy(SequenceName), "Alpha");
    EXPECT_EQ(SequenceState.load(), 1);
    EXPECT_EQ(front->Count(FW_SEQLIST), 1);
    EXPECT_EQ(front->Args(FW_SEQSTEP), std::vector<intptr_t>{0});
    EXPECT_EQ(front->Args(FW_SEQSTATE), std::vector<intptr_t>{1});
    EXPECT_EQ(front->Args(FW_DEVICEERROR), (std::vector<intptr_t>{0, 0}));
    // The unit is in remote control with the watchdog armed.
    const psusim::DeviceState st = sim.State();
    EXPECT_EQ(st.remoteCv, "REM");
    EXPECT_EQ(st.remoteCc, "REM");
    EXPECT_TRUE(st.watchdogArmed);
}

TEST_F(ClientIdentification, PowerModel)
{
    auto& sim = StartSim(Preset("cp"));
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());

    // The power model adds the warning query, power and negative ratings, the rsd, interlock and
    // output states and the negative limits. It also sends a separate constant-power remote line,
    // which gets its own error query.
    EXPECT_EQ(Dialogue(sim),
              (Lines{"*IDN?", "*PUD?", "system:warning?", "system:interface:type all?", "sour:volt:max?",
                     "sour:curr:max?", "sour:pow:max?", "sour:pow:neg:max?", "sour:curr:neg:max?", "syst:pow rsd?",
                     "syst:pow interlock?", "syst:pow output?", "syst:lim:vol?", "syst:lim:cur?",
                     "syst:lim:cur:neg?", "syst:lim:pow?", "syst:lim:pow:neg?",
                     "syst:rem:cv:status rem;syst:rem:cc:status rem", "syst:err?", "syst:rem:cp:status rem",
                     "syst:err?", "prog:cat?", "prog:sel:nam?", "prog:sel:sta?", "SYST:COM:WAT SET,5000",
                     "SYST:COM:WAT?", "syst:err?"}));
    // Only presence is checked here; the full order is already fixed by the dialogue above.
    const Lines l = Normalised(log);
    for (const char* expected : {"IDN: NORDA,KV-Tes 80-120-CP-5,SN12345,1.20", "Warning: 0,\"No warning\"",
                                 "NegativeSink: 00000000",
                                 "Max volt:80.00 Max_Amp:120.00 Neg_Amp:-120.00 Max_Pow:5000.00 Neg_Pow:-5000.00"})
        EXPECT_NE(std::find(l.begin(), l.end(), expected), l.end()) << expected;
    // The power model raises this event once, with argument 1. The plain model never raises it.
    EXPECT_EQ(comm->Args(CW_CLOCKMENUON), std::vector<intptr_t>{1});
    EXPECT_TRUE(IsCpModel.load());
    EXPECT_EQ(LockedCopy(PsuModel), "KV-Tes 80-120-CP-5");
    EXPECT_EQ(PowerLimit.load(), 5000.0);
    EXPECT_EQ(PowerSet.load(), 5000.0);
    EXPECT_EQ(NegCurrLimit.load(), -120.0);
    EXPECT_EQ(NegPowerLimit.load(), -5000.0);
    EXPECT_EQ(ProtNegCurrLimit.load(), -122.0);
    EXPECT_TRUE(ProtNegCurrOn.load());
    EXPECT_EQ(ProtPowerLimit.load(), 5100.0);
    EXPECT_TRUE(ProtPowerOn.load());
    EXPECT_EQ(sim.State().remoteCp, "REM");
}

TEST_F(ClientIdentification, PowerModelWithoutPowerRatingIsRaisedForTheWindows)
{
    psusim::Config cfg = Preset("cp");
    // The simulator stays silent on the power rating alone, so every other rating is still
    // answered.
    cfg.faults.noAnswerTo = "sour:pow:max?";
    auto& sim = StartSim(cfg);
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    EXPECT_TRUE(LogHas("Max volt:80.00 Max_Amp:120.00 Neg_Amp:-120.00 Max_Pow:0.00 Neg_Pow:-5000.00"));
    // The rating itself stays 0. The limit and set-point the windows use become 1.0 instead.
    EXPECT_EQ(MaxPower.load(), 0.0);
    EXPECT_EQ(PowerLimit.load(), 1.0);
    EXPECT_EQ(PowerSet.load(), 1.0);
}

TEST_F(ClientIdentification, QsnEthUnit)
{
    auto& sim = StartSim(Preset("qsn"));
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    // A QSN unit is asked neither for interface cards nor for power-sink presence.
    EXPECT_EQ(Dialogue(sim), Concat({"*IDN?", "*PUD?", "sour:volt:max?", "sour:curr:max?", "syst:lim:vol?",
                                     "syst:lim:cur?"},
                                    kRemoteAndTail));
    EXPECT_TRUE(LogHas("Max volt:35.00 Max_Amp:68.00 Neg_Amp:0.00 Max_Pow:840.00 Neg_Pow:0.00"));
    EXPECT_TRUE(IsQsnEth.load());
    EXPECT_EQ(PowerLimit.load(), 840.0);
    // The last line is the bare poll line, so no card queries are added to it.
    EXPECT_EQ(sim.Lines().back(), kPollLine);
}

TEST_F(ClientIdentification, CardsPowerSinkAndInitLines)
{
    psusim::Config cfg = Preset("plain");
    // Cards in slots 1 and 2. Those slot numbers appear in the DIO and ICO queries and in
    // SlotDigio and SlotIsoContacts.
    cfg.cards = {"DIGIO", "ISOCONTACTS", "NONE", "NONE"};
    // Both flags set show up as "PowerSink: 00000011" in the log and as 3 in PowerSinkState.
    cfg.sinkPresent = true;
    cfg.sinkEnable = true;
    // These input figures come back unchanged as IoInBits 5 and RelayInBits 2.
    cfg.digitalInputs = 5;
    cfg.relayInputs = 2;
    auto& sim = StartSim(cfg);
    // Set before the client starts. The dialogue expects them after the remote line's error query
    // and before the sequence queries, in slot order.
    InitStrings[0] = "*cls";
    InitStrings[2] = "sour:volt?";
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());

    EXPECT_EQ(Dialogue(sim),
              (Lines{"*IDN?", "*PUD?", "system:interface:type all?", "SYST:INT:DIO:INP 1?", "SYST:INT:ICO:REL 2?",
                     "sour:volt:max?", "sour:curr:max?", "syst:pow present?", "syst:pow enable?", "syst:pow rsd?",
                     "syst:pow interlock?", "syst:pow output?", "syst:lim:vol?", "syst:lim:cur?",
                     "syst:rem:cv:status rem;syst:rem:cc:status rem", "syst:err?", "*cls", "sour:volt?", "prog:cat?",
                     "prog:sel:nam?", "prog:sel:sta?", "SYST:COM:WAT SET,5000", "SYST:COM:WAT?", "syst:err?"}));
    EXPECT_TRUE(LogHas("DIGIO;ISOCONTACTS;NONE;NONE;"));
    EXPECT_TRUE(LogHas("PowerSink: 00000011"));
    EXPECT_TRUE(LogHas("0.000"));   // the reply to the second init line
    EXPECT_EQ(SlotDigio.load(), 1);
    EXPECT_EQ(SlotIsoContacts.load(), 2);
    EXPECT_EQ(PowerSinkState.load(), 3);
    // Each card adds its own query to every poll. The isolated-contacts card is read with INT
    // here, but with REL during identification.
    EXPECT_EQ(sim.Lines().back(), std::string(kPollLine) + ";SYST:INT:DIO:INP 1?;SYST:INT:ICO:INT 2?");
    // The client thread writes these two figures, so they are read under ClientLock.
    std::lock_guard<std::mutex> lock(ClientLock);
    EXPECT_EQ(IoInBits, 5);
    EXPECT_EQ(RelayInBits, 2);
}

TEST_F(ClientIdentification, SlaveIsRefused)
{
    psusim::Config cfg = Preset("plain");
    // A slave is asked for its master/slave state, unit count, id and error. After one final error
    // query the thread ends.
    cfg.role = psusim::Role::Slave;
    auto& sim = StartSim(cfg);
    StartClient(sim.TcpPort());
    ASSERT_TRUE(ThreadEnded());

    EXPECT_EQ(sim.Lines(),
              (Lines{"*IDN?", "*PUD?", "system:interface:type all?", "SYST:INT:MAS:SET STATE?",
                     "SYST:INT:MAS:STA UNITS?", "SYST:INT:MAS:STA ID?", "SYST:INT:MAS:STA ERROR?", "sour:volt:max?",
                     "sour:curr:max?", "syst:pow present?", "syst:lim:vol?", "syst:lim:cur?", "syst:err?"}));
    // The log summary takes the role, unit count and master/slave error from those answers.
    EXPECT_TRUE(LogHas("SLAVE;  Units: 1  M/S Error: 0"));
    EXPECT_EQ(log.back(), "Ending due Slave ...");
    EXPECT_EQ(front->Count(FW_DEVICEREADY), 1);
    EXPECT_EQ(front->Count(FW_CLIENTENDED), 0);   // ended without the shut-down
    EXPECT_FALSE(Connected.load());
    EXPECT_TRUE(IsSlave.load());
    EXPECT_EQ(SlotMS.load(), 1);
    // The thread closes its socket on the way out, so the simulator's open-connection count falls
    // to zero.
    EXPECT_TRUE(WaitUntil([&] { return sim.OpenConnections() == 0; }));
}

TEST_F(ClientIdentification, SlaveStaysWithShiftHeld)
{
    psusim::Config cfg = Preset("plain");
    cfg.role = psusim::Role::Slave;
    auto& sim = StartSim(cfg);
    // Holding shift keeps the slave connected and polling, yet Connected stays false.
    ShiftHeld = true;
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    EXPECT_FALSE(Connected.load());
    EXPECT_EQ(front->Count(FW_DEVICEREADY), 1);
    EXPECT_FALSE(LogHas("Ending due Slave ..."));
    // Cleared again here so that later tests start without it.
    EXPECT_EQ(sim.Lines().back(), kPollLine);
    ShiftHeld = false;
}

TEST_F(ClientIdentification, ForeignUnitIsRefused)
{
    auto& sim = StartSim(Preset("foreign"));
    StartClient(sim.TcpPort());
    ASSERT_TRUE(ThreadEnded());
    // Only the identity query is sent, because the maker name fails the check before any other
    // line goes out.
    EXPECT_EQ(sim.Lines(), Lines{"*IDN?"});
    EXPECT_EQ(log, (Lines{"Starting...", "Connected...", "IDN: ACME POWER,AP 60-10,SN12345,1.20",
                          "No Norda PSU, exiting..."}));
    ASSERT_TRUE(WaitUntil([&] { return comm->Count(CW_DISCONNECT) == 1; }));
    EXPECT_EQ(comm->Args(CW_DISCONNECT), std::vector<intptr_t>{generation});
    EXPECT_GT(generation, 0);
    EXPECT_EQ(front->Count(FW_DEVICEREADY), 0);
    EXPECT_FALSE(Connected.load());
    EXPECT_TRUE(WaitUntil([&] { return sim.OpenConnections() == 0; }));
}

TEST_F(ClientIdentification, MakerNameInAnyCase)
{
    psusim::Config cfg = Preset("plain");
    // Lower-case maker name. With a single field after it, model, serial and firmware all come out
    // as "M1".
    cfg.identity = "norda,M1";
    auto& sim = StartSim(cfg);
    StartClient(sim.TcpPort());
    ASSERT_TRUE(WaitReady());
    EXPECT_TRUE(Connected.load());
    EXPECT_EQ(LockedCopy(PsuModel), "M1");
    EXPECT_EQ(LockedCopy(PsuSerial), "M1");
    EXPECT_EQ(LockedCopy(PsuFirmware), "M1");
}

// Every identification starts clean: what an earlier unit had (cards, a
// master/slave role) must not follow the connection to the next one.
TEST_F(ClientIdentification, NothingOfTheEarlierUnitRemains)
{
    // Each earlier unit leaves state of a different kind behind: card slots in one case, a
    // master/slave role in the other.
    const struct {
        const char* name;
        std::array<std::string, 4> cards;
        psusim::Role role;
    } earlier[] = {
        {"carded unit", {"DIGIO", "ISOCONTACTS", "NONE", "NONE"}, psusim::Role::Single},
        {"slave unit", {"NONE", "NONE", "NONE", "NONE"}, psusim::Role::Slave},
    };
    for (const auto& e : earlier) {
        SCOPED_TRACE(e.name);
        // Cleared so that WaitReady waits for this round's first measurement, not one from the
        // round before.
        log.clear();
        front->events.clear();
        psusim::Config first = Preset("plain");
        first.cards = e.cards;
        first.role = e.role;
        auto& simA = StartSim(first);
        ShiftHeld = true;   // keeps the slave's connection, and so its state, up
        StartClient(simA.TcpPort());
        ASSERT_TRUE(WaitReady());
        // Cleared before the stop so the next unit is identified without shift held. StopClient
        // waits up to 5 s and then drops the weak reference.
        ShiftHeld = false;
        StopClient();

        // Without this, WaitReady would return at once on the first unit's measurements.
        front->events.clear();
        auto& simB = StartSim(Preset("qsn"));
        StartClient(simB.TcpPort());
        ASSERT_TRUE(WaitReady());
        EXPECT_TRUE(Connected.load());
        EXPECT_FALSE(IsSlave.load());
        EXPECT_EQ(SlotDigio.load(), 0);
        EXPECT_EQ(SlotIsoContacts.load(), 0);
        EXPECT_EQ(SlotMS.load(), 0);
        EXPECT_EQ(simB.Lines().back(), kPollLine);
        StopClient();
    }
}

TEST_F(ClientIdentification, ConnectionRefused)
{
    int port = 0;
    {
        // The probe only reserves a free port. Once it stops, nothing listens there, so the
        // connect fails.
        psusim::Simulator probe;
        ASSERT_TRUE(probe.Start());
        port = probe.TcpPort();
        probe.Stop();
    }
    StartClient(port);
    ASSERT_TRUE(WaitUntil([&] { return front->Count(FW_CLIENTENDED) == 1; }, 5000));
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(log[0], "Starting...");
    EXPECT_EQ(log[1], "Connection error:111");
    EXPECT_EQ(log[2], "No data received ...");
    EXPECT_EQ(log[3], "Running ...");
    EXPECT_TRUE(LogHas("Ending..."));
    EXPECT_FALSE(Connected.load());
    // One disconnect request for the failed connect, one for the missing data,
    // and one for every failed send or receive after them.
    const int socketErrors = LogCountPrefix("Send error: ") + LogCountPrefix("Recv error: ");
    EXPECT_GT(socketErrors, 0);
    // For example, three failed sends or receives in the log give 2 + 3 = 5 disconnect requests.
    EXPECT_EQ(comm->Count(CW_DISCONNECT), 2 + socketErrors);
    for (intptr_t g : comm->Args(CW_DISCONNECT))
        EXPECT_EQ(g, generation);
    // Only failed sends and receives beep. The failed connect and the missing data add none.
    EXPECT_EQ(Beeps(), socketErrors);
}
