// The output check against the simulated power supply: the two lines it
// sends, the verdict on each window, and what it asks for afterwards.
#include "test_client_fixture.h"

#include "connection/client_requests.h"

using namespace client_test;

namespace {

using Lines = std::vector<std::string>;

struct Window {
    bool on;
    double min, max;
};

struct Windows {
    Window res{false, 0, 0}, pow{false, 0, 0}, volt{false, 0, 0}, amp{false, 0, 0};
};

void SetWindows(const Windows& w)
{
    CheckResOn = w.res.on;
    ResMin = w.res.min;
    ResMax = w.res.max;
    CheckPowOn = w.pow.on;
    PowMin = w.pow.min;
    PowMax = w.pow.max;
    CheckVoltOn = w.volt.on;
    VoltMin = w.volt.min;
    VoltMax = w.volt.max;
    CheckAmpOn = w.amp.on;
    AmpMin = w.amp.min;
    AmpMax = w.amp.max;
}

Windows Res(double min, double max)
{
    Windows w;
    w.res = {true, min, max};
    return w;
}
Windows Pow(double min, double max)
{
    Windows w;
    w.pow = {true, min, max};
    return w;
}
Windows Volt(double min, double max)
{
    Windows w;
    w.volt = {true, min, max};
    return w;
}
Windows Amp(double min, double max)
{
    Windows w;
    w.amp = {true, min, max};
    return w;
}

const char* const kLine12V = "Output_check>  Volt: 12.00    Curr: 0.50    Pow: 6.00    Res: 24.00    ";
const char* const kLineOpen = "Output_check>  Volt: 12.00    Curr: 0.00    Pow: 0.00    Res: 0.00    ";
// Unreadable: both values are the error value, so P is huge and R is 1.
const char* const kLineUnread =
    "Output_check>  Volt: -268000000.00    Curr: -268000000.00    Pow: 71824000000000000.00    Res: 1.00    ";

} // namespace

class ClientOutputCheck : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        // Posted events of both windows in the order they were handled. The
        // display refresh that trails an explicit poll may be handled after
        // the poll's own event, so it is left out: it is not the check's.
        front->onEvent = [this](int code, intptr_t) {
            if (code != FW_REFRESH)
                posted.push_back("F" + std::to_string(code));
        };
        auto commLog = comm->onEvent;
        comm->onEvent = [this, commLog](int code, intptr_t arg) {
            commLog(code, arg);
            if (code != CW_FLUSHLOG)
                posted.push_back("C" + std::to_string(code));
        };
        CheckDelayMs = 10;
        CheckTestVolt = 12;
        CheckTestCurr = 1;
        SetWindows({});
    }

    psusim::Simulator& StartQuiet(psusim::Config cfg = {})
    {
        PollingPaused = true;
        auto& sim = StartSim(std::move(cfg));
        StartClient(sim.TcpPort(), 100);
        EXPECT_TRUE(WaitLoopRunning());
        plat::Delay(30);
        sim.ClearLines();
        return sim;
    }

    // Runs one check; true when it ended (with either verdict).
    bool RunCheck()
    {
        posted.clear();
        checkLogStart = log.size();
        const int verdicts = front->Count(FW_CHECKOK) + front->Count(FW_CHECKLIMIT);
        CommandMailbox.Put(CmdOutputCheck, "");
        const bool ended = WaitUntil([&] { return front->Count(FW_CHECKOK) + front->Count(FW_CHECKLIMIT) > verdicts; });
        // A pass is followed by a request to the communication window; it is
        // posted after the verdict, so wait for it rather than for a fixed time.
        const bool passed = !posted.empty() && posted.back() == "F" + std::to_string(FW_CHECKOK);
        if (passed)
            WaitUntil([&] { return !posted.empty() && posted.back()[0] == 'C'; });
        plat::Delay(30);   // nothing more may follow
        return ended;
    }
    // An explicit poll, asked for once the poll interval has passed (an
    // earlier one is only an idle pass).
    bool PollOnce()
    {
        plat::Delay(PollIntervalMs.load() + 30);
        const int polls = front->Count(FW_MEASUREMENT);
        CommandMailbox.Put(CmdPoll, "");
        return WaitUntil([&] { return front->Count(FW_MEASUREMENT) > polls; });
    }
    Lines CheckLog() const { return LinesFrom(log, checkLogStart); }

    std::vector<std::string> posted;
    size_t checkLogStart = 0;
};

const std::vector<std::string> kPassed = {"F" + std::to_string(FW_CHECKRUNNING), "F" + std::to_string(FW_CHECKOK),
                                          "C" + std::to_string(CW_SETPOINTS)};
const std::vector<std::string> kFailed = {"F" + std::to_string(FW_CHECKRUNNING),
                                          "F" + std::to_string(FW_CHECKLIMIT)};

TEST_F(ClientOutputCheck, VerdictOnEachWindow)
{
    const struct {
        const char* name;
        const char* volt;      // answer to "meas:volt?"; nullptr: no answer to the line at all
        const char* curr;
        Windows windows;
        std::string line;      // the status line
    } cases[] = {
        {"no window: passes", "12.000", "0.500", {}, kLine12V},
        {"resistance inside", "12.000", "0.500", Res(20, 30), kLine12V},
        {"resistance on the upper bound", "12.000", "0.500", Res(20, 24), std::string(kLine12V) + " RES-limit! "},
        {"resistance on the lower bound", "12.000", "0.500", Res(24, 30), std::string(kLine12V) + " RES-limit! "},
        {"open load", "12.000", "0.000", Res(0, 100), std::string(kLineOpen) + " RES-limit! "},
        {"power inside", "12.000", "0.500", Pow(5, 7), kLine12V},
        {"power below", "12.000", "0.500", Pow(6.5, 7), std::string(kLine12V) + " POW-limit! "},
        {"voltage inside", "12.000", "0.500", Volt(11, 13), kLine12V},
        {"voltage above", "12.000", "0.500", Volt(10, 11.5), std::string(kLine12V) + " Volt-limit! "},
        {"current inside", "12.000", "0.500", Amp(0.4, 0.6), kLine12V},
        {"current below", "12.000", "0.500", Amp(0.6, 1), std::string(kLine12V) + " Amp-limit! "},
        {"two windows fail, in table order",
         "12.000",
         "0.500",
         [] {
             Windows w = Amp(0.6, 1);
             w.res = {true, 30, 40};
             w.volt = {true, 11, 13};
             return w;
         }(),
         std::string(kLine12V) + " RES-limit!  Amp-limit! "},
        {"all four inside",
         "12.000",
         "0.500",
         [] {
             Windows w = Res(20, 30);
             w.pow = {true, 5, 7};
             w.volt = {true, 11, 13};
             w.amp = {true, 0.4, 0.6};
             return w;
         }(),
         kLine12V},
        // No answer: the error values give R = 1, which this window would
        // admit; an unread load must never pass.
        {"no answer, resistance window", nullptr, nullptr, Res(0, 2), std::string(kLineUnread) + " RES-limit! "},
        {"no answer, power window", nullptr, nullptr, Pow(0, 1e20), std::string(kLineUnread) + " POW-limit! "},
        {"no answer, no window: passes", nullptr, nullptr, {}, kLineUnread},
        {"current unreadable",
         "12.000",
         "n/a",
         Volt(11, 13),
         "Output_check>  Volt: 12.00    Curr: -268000000.00    Pow: -3216000000.00    Res: 0.00    "
         " Volt-limit! "},
    };
    CheckTestVolt = 5;
    CheckTestCurr = 0.1;
    auto& sim = StartQuiet();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psusim::Faults f;
        if (c.volt)
            f.overrides = {{"meas:volt?", c.volt}, {"meas:curr?", c.curr}};
        else
            f.noAnswerTo = "meas:volt?";
        sim.SetFaults(f);
        sim.ClearLines();
        SetWindows(c.windows);
        ASSERT_TRUE(RunCheck());
        EXPECT_EQ(sim.Lines(), (Lines{"sour:volt 5.000;sour:curr 0.100;output 1", "meas:volt?;meas:curr?;output 0"}));
        EXPECT_EQ(CheckLog(), Lines{c.line});
        const bool pass = c.line.find("-limit! ") == std::string::npos;
        EXPECT_EQ(posted, pass ? kPassed : kFailed);
        EXPECT_FALSE(sim.State().outputOn);
    }
}

// No overrides: the simulated load answers, and the unit keeps the test
// set-points until the communication window resends the real ones.
TEST_F(ClientOutputCheck, RealLoadPassesAndAsksForTheSetPoints)
{
    psusim::Config cfg;
    cfg.loadOhms = 10;
    auto& sim = StartQuiet(cfg);
    CheckTestVolt = 5;
    CheckTestCurr = 0.1;
    SetWindows(Res(9, 11));
    ASSERT_TRUE(RunCheck());
    EXPECT_EQ(sim.Lines(), (Lines{"sour:volt 5.000;sour:curr 0.100;output 1", "meas:volt?;meas:curr?;output 0"}));
    EXPECT_EQ(CheckLog(), Lines{"Output_check>  Volt: 1.00    Curr: 0.10    Pow: 0.10    Res: 10.00    "});
    EXPECT_EQ(posted, kPassed);
    const psusim::DeviceState st = sim.State();
    EXPECT_FALSE(st.outputOn);
    EXPECT_DOUBLE_EQ(st.voltSet, 5);
    EXPECT_DOUBLE_EQ(st.currSet, 0.1);

    // A short circuit at the same settings fails.
    sim.SetLoad(0);
    sim.ClearLines();
    ASSERT_TRUE(RunCheck());
    EXPECT_EQ(posted, kFailed);
    ASSERT_EQ(CheckLog().size(), 1u);
    EXPECT_NE(CheckLog()[0].find(" RES-limit! "), std::string::npos) << CheckLog()[0];
    EXPECT_FALSE(sim.State().outputOn);
}

TEST_F(ClientOutputCheck, SequencerRunningSwitchesOnlyTheOutput)
{
    auto& sim = StartQuiet();
    sim.SetExtraStatusBits(0, 8);
    ASSERT_TRUE(PollOnce());
    ASSERT_TRUE(RunCheck());
    EXPECT_EQ(posted, (std::vector<std::string>{"F" + std::to_string(FW_CHECKRUNNING),
                                                "F" + std::to_string(FW_CHECKOK), "C" + std::to_string(CW_OUTPUT)}));

    // Once the sequencer bit is gone, the set-points are resent again.
    sim.SetExtraStatusBits(0, 0);
    ASSERT_TRUE(PollOnce());
    ASSERT_TRUE(RunCheck());
    EXPECT_EQ(posted, kPassed);
}

// An unreadable status word B holds the error value, whose bit 3 is set; it
// must not pass for a running sequencer and leave the output switched on at
// the check's test set-points.
TEST_F(ClientOutputCheck, UnreadableStatusWordResendsTheSetPoints)
{
    auto& sim = StartQuiet();
    sim.SetReplyOverride("stat:reg:b?", "x");
    ASSERT_TRUE(PollOnce());
    ASSERT_TRUE(RunCheck());
    EXPECT_EQ(posted, kPassed);
}

// The answer to a query sent with a plain send is still waiting when the
// check runs; it must not be read as the load's voltage.
TEST_F(ClientOutputCheck, StaleAnswerIsNotTakenForTheMeasurement)
{
    psusim::Config cfg;
    cfg.loadOhms = 10;
    auto& sim = StartQuiet(cfg);
    CheckTestVolt = 5;
    CheckTestCurr = 0.1;
    SetWindows(Res(9, 11));
    posted.clear();
    CommandMailbox.Put(CmdSend, "meas:volt?");
    ASSERT_TRUE(RunCheck());
    EXPECT_EQ(sim.Lines(), (Lines{"meas:volt?", "sour:volt 5.000;sour:curr 0.100;output 1",
                                  "meas:volt?;meas:curr?;output 0"}));
    EXPECT_EQ(CheckLog(), Lines{"Output_check>  Volt: 1.00    Curr: 0.10    Pow: 0.10    Res: 10.00    "});
    EXPECT_EQ(posted, kPassed);
}

// Ending the connection during a long check does not wait out the delay
// with the output on at the test values.
TEST_F(ClientOutputCheck, TerminateDuringTheDelayMeasuresAtOnceAndEnds)
{
    auto& sim = StartQuiet();
    CheckDelayMs = 5000;
    CheckTestVolt = 5;
    CheckTestCurr = 0.1;
    CommandMailbox.Put(CmdOutputCheck, "");
    ASSERT_TRUE(WaitUntil([&] { return sim.State().outputOn; }));
    if (auto t = thread.lock())
        t->Terminate();
    ASSERT_TRUE(ThreadEnded(3000));
    const Lines lines = sim.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "sour:volt 5.000;sour:curr 0.100;output 1");
    EXPECT_EQ(lines[1], "meas:volt?;meas:curr?;output 0");
    EXPECT_EQ(lines[2], "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?");
    EXPECT_FALSE(sim.State().outputOn);
}
