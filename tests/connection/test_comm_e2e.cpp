// The communication window driving the real client thread against the
// simulated power supply on loopback: what the unit receives is exactly what
// the builders made.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/client_state.h"
#include "connection/client_thread.h"
#include "psusim.h"
#include "test_comm_util.h"

using namespace commtest;

namespace {

class CommEndToEnd : public ::testing::Test, public WindowFixtureBase {
protected:
    // The mailbox is emptied before the window exists, so no request left by an earlier test
    // reaches the new window or its client thread; the front-panel spy is created after the
    // window.
    void SetUp() override
    {
        CommandMailbox = TCommandMailbox{};
        SetUpWindow();
        front = std::make_unique<FrontSpy>();
    }
    // Order: the window disconnects, every client thread is waited for, and only then are the spy
    // and the window destroyed; the simulators stop after that and the mailbox is emptied last.
    void TearDown() override
    {
        if (window)
            window->disconnectbClick();
        WaitAllThreadsEnded();
        front.reset();
        TearDownWindow();
        for (auto& s : sims)
            s->Stop();
        CommandMailbox = TCommandMailbox{};
    }

    // Simulators live in a vector of unique_ptr, so the returned reference stays valid when later
    // calls add more. A failed Start is reported but the reference is still returned.
    psusim::Simulator& StartSim(psusim::Config cfg = {})
    {
        sims.push_back(std::make_unique<psusim::Simulator>(std::move(cfg)));
        std::string err;
        EXPECT_TRUE(sims.back()->Start(&err)) << err;
        return *sims.back();
    }

    // The thread is kept as a weak_ptr: the test can wait for it without keeping it alive, and a
    // thread that freed itself shows as expired.
    void Connect(const std::string& host, const std::string& port)
    {
        window->hoste->setText(QString::fromStdString(host));
        window->porte->setText(QString::fromStdString(port));
        window->connectbClick();
        threads.push_back(window->ClientThreadRef());
    }

    // The unit answered its first poll.
    bool WaitReady(int timeoutMs = 5000)
    {
        // The count is taken first, so only a measurement posted after this call counts as the
        // first poll's answer.
        const int before = front->Count(FW_MEASUREMENT);
        return plat::DelayUntil([&] { return Connected.load() && front->Count(FW_MEASUREMENT) > before; },
                                timeoutMs);
    }

    // Waits up to 8000 ms for each thread still alive and skips expired ones; the list is cleared
    // so a later call does not wait for them again.
    void WaitAllThreadsEnded()
    {
        for (auto& w : threads) {
            if (auto t = w.lock()) {
                EXPECT_TRUE(t->WaitFor(8000));
            }
        }
        threads.clear();
    }

    // Calls the window's handler directly and synchronously on the test thread, instead of posting
    // a message.
    void Event(int code, intptr_t arg = 0) { window->CommWndMessage(code, arg); }

    // Waits while pumping: the client thread takes the mailbox on this thread.
    static bool Received(const psusim::Simulator& sim, const std::function<bool(const std::string&)>& match,
                         int timeoutMs = 3000)
    {
        // Scans every line the simulator has received so far and returns true at the first match,
        // or false after the timeout.
        return plat::DelayUntil(
            [&] {
                for (const std::string& l : sim.Lines())
                    if (match(l))
                        return true;
                return false;
            },
            timeoutMs);
    }
    static bool Received(const psusim::Simulator& sim, const std::string& line)
    {
        return Received(sim, [&line](const std::string& l) { return l == line; });
    }

    // Compares after removing the time stamp, so a prefix is matched against the text the window
    // wrote.
    bool LogHasPrefix(const QString& prefix) const
    {
        for (const QString& l : LogLines(*window))
            if (Unstamped(l).startsWith(prefix))
                return true;
        return false;
    }

    // Records what the window posts to the front panel; reset in TearDown before the window goes.
    std::unique_ptr<FrontSpy> front;
    std::vector<std::unique_ptr<psusim::Simulator>> sims;
    // Every client thread started by Connect, in order; front() is the first one.
    std::vector<std::weak_ptr<TClntTcpTh>> threads;
};

TEST_F(CommEndToEnd, DeviceLinesOfAPlainUnitArriveExactly)
{
    psusim::Config cfg;
    // DIGIO is the first card and ISOCONTACTS the second; the lines below address slot 1 for the
    // digital outputs and slot 2 for the relays.
    cfg.cards = {"DIGIO", "ISOCONTACTS", "NONE", "NONE"};
    cfg.sinkPresent = true;
    psusim::Simulator& sim = StartSim(cfg);
    Connect("127.0.0.1", std::to_string(sim.TcpPort()));
    ASSERT_TRUE(WaitReady());
    EXPECT_FALSE(window->connectb->isEnabled());
    EXPECT_TRUE(window->sendb->isEnabled());
    EXPECT_EQ(front->Count(FW_CONNECTED), 1);

    // The window reads these shared values when the event arrives; PowerSet is not set here and
    // the unit is not cp, so the line has no sour:pow.
    VoltSet = 12.5;
    CurrSet = 1.2;
    OutputOn = true;
    Event(CW_SETPOINTS);
    EXPECT_TRUE(Received(sim, "SYST:COM:WAT SET,5000;sour:volt 12.500;sour:curr 1.200;output 1"));

    IoOutBits = 9;
    Event(CW_IOOUTPUTS);
    EXPECT_TRUE(Received(sim, "SYST:INT:DIO:OUT 1,9"));
    RelayBits = 0b0101;
    Event(CW_RELAYS);
    EXPECT_TRUE(Received(
        sim, "SYST:INT:ICO:REL 2,1,1;SYST:INT:ICO:REL 2,2,0;SYST:INT:ICO:REL 2,3,1;SYST:INT:ICO:REL 2,4,0;"));
    PowerSinkFlags = 0b0011;
    Event(CW_POWERSINK);
    EXPECT_TRUE(Received(sim, "syst:pow enable,1;syst:pow rsd,1;syst:pow interlock,0;syst:pow output,0;"));
    Event(CW_SEQTRIGGER, 1);
    EXPECT_TRUE(Received(sim, "trig:imm"));
    OutputOn = false;
    Event(CW_OUTPUT);
    EXPECT_TRUE(Received(sim, "output 0"));

    // A resend repeats the last device line built (the power sink's), not
    // the output line that followed it.
    sim.ClearLines();
    // The lines are cleared first, so the check below can only pass on the resent line.
    Event(CW_RESEND);
    EXPECT_TRUE(Received(sim, "syst:pow enable,1;syst:pow rsd,1;syst:pow interlock,0;syst:pow output,0;"));

    const psusim::DeviceState st = sim.State();
    EXPECT_DOUBLE_EQ(st.voltSet, 12.5);
    EXPECT_DOUBLE_EQ(st.currSet, 1.2);
    EXPECT_EQ(st.digitalOutputs, 9u);
    // The relay state is 0b0101, that is 5.
    EXPECT_EQ(st.relays, 5u);
    EXPECT_GE(st.triggers, 1);
}

TEST_F(CommEndToEnd, DeviceLinesOfACpUnitArriveExactly)
{
    psusim::Config cfg;
    ASSERT_TRUE(psusim::ApplyModelPreset(cfg, "cp"));
    psusim::Simulator& sim = StartSim(cfg);
    Connect("127.0.0.1", std::to_string(sim.TcpPort()));
    ASSERT_TRUE(WaitReady());
    // The "cp" preset must make the client thread mark the unit as cp, or the set-point and
    // power-sink lines below would take the plain form.
    ASSERT_TRUE(IsCpModel.load());
    // The client thread unlocks the clock items of "-CP-" units.
    EXPECT_TRUE(plat::DelayUntil([&] { return window->readdatemn->isEnabled(); }, 3000));

    VoltSet = 24;
    CurrSet = 2.5;
    PowerSet = 600;
    OutputOn = false;
    Event(CW_SETPOINTS);
    // Being cp, the unit gets sour:pow 600 in the set-point line.
    EXPECT_TRUE(Received(sim, "SYST:COM:WAT SET,5000;sour:volt 24.000;sour:curr 2.500;sour:pow 600;output 0"));
    NegCurrSet = -2;
    NegPowerSet = -300;
    Event(CW_NEGSETPOINTS);
    EXPECT_TRUE(Received(sim, "SYST:COM:WAT SET,5000;sour:curr:neg -2.000;sour:pow:neg -300;output 0"));
    PowerSinkFlags = 0b1111;
    Event(CW_POWERSINK);
    // The cp form has no enable command.
    EXPECT_TRUE(Received(sim, "syst:pow rsd,1;syst:pow interlock,1;syst:pow output,1;"));
}

TEST_F(CommEndToEnd, ClockItemsSetAndReadTheDeviceClock)
{
    psusim::Config cfg;
    ASSERT_TRUE(psusim::ApplyModelPreset(cfg, "cp"));
    psusim::Simulator& sim = StartSim(cfg);
    Connect("127.0.0.1", std::to_string(sim.TcpPort()));
    ASSERT_TRUE(WaitReady());
    ASSERT_TRUE(plat::DelayUntil([&] { return window->setdatemn->isEnabled(); }, 3000));
    window->setdatemn->trigger();
    // rfind with position 0 checks only the start, so any date passes.
    EXPECT_TRUE(Received(sim, [](const std::string& l) { return l.rfind("syst:date ", 0) == 0; }));
    // The set is followed by a read-back, which the log shows.
    EXPECT_TRUE(plat::DelayUntil([&] { return LogHasPrefix("PSU Date: "); }, 3000));
}

TEST_F(CommEndToEnd, TerminalSendWhileConnected)
{
    psusim::Simulator& sim = StartSim();
    Connect("127.0.0.1", std::to_string(sim.TcpPort()));
    ASSERT_TRUE(WaitReady());
    sim.ClearLines();
    // The edit text is sent by the Send button.
    window->ScpiCmdCB->setEditText("*PUD?");
    window->sendb->click();
    EXPECT_TRUE(Received(sim, "*PUD?"));
    EXPECT_TRUE(LogHasPrefix("SEND> *PUD?"));
    // The reply is read and logged after the socket error code and a tab.
    EXPECT_TRUE(plat::DelayUntil([&] { return LogHasPrefix("0\tBench 1"); }, 3000)) << window->LogText().toStdString();

    window->ScpiCmdCB->setEditText("system:warning?");
    // The Return key on the combo box's line edit sends as well.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(window->ScpiCmdCB->lineEdit(), &enter);
    EXPECT_TRUE(Received(sim, "system:warning?"));
    EXPECT_TRUE(LogHasPrefix("SEND> system:warning?"));
}

// A unit's identity and user data carrying line breaks (CR, NEL, the
// Unicode separators) cannot write lines of their own into the log: a
// reader would take them for the program's.
TEST_F(CommEndToEnd, UnitTextCannotForgeLogLines)
{
    // Each case sets the unit's identity and user data and names the text the log must show after
    // "IDN: " and "PUD: ".
    const struct {
        const char* name;
        std::string identity, userData;
        const char* idnShown;
        const char* pudShown;
    } cases[] = {
        {"whole breaks", "NORDA,KV-Tes 60-10\r260101-000000 Running ...\r,SN1,1.20",
         "Bench\xC2\x85" "260101-000000 PSU ERROR: forged\xE2\x80\xA9" "260101-000000 x",
         "IDN: NORDA,KV-Tes 60-10260101-000000 Running ...,SN1,1.20",
         "PUD: Bench260101-000000 PSU ERROR: forged260101-000000 x"},
        // A control byte inside a sequence: once it is gone, the rest must
        // not have become a line separator, NEL or a frame mark.
        {"breaks split by control bytes", "NORDA,KV-Tes 60-10,SN1,1.20\xE2\x80\r\xA8" "FORGED-LINE",
         "Bench\xC2\r\x85" "FORGED-LINE\xEF\xB7\n\x90" "FORGED-LINE", "IDN: NORDA,KV-Tes 60-10,SN1,1.20",
         "PUD: Bench"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        psusim::Config cfg;
        cfg.identity = c.identity;
        cfg.userData = c.userData;
        psusim::Simulator& sim = StartSim(cfg);
        // The log is cleared for each case, so lines of the previous connection do not take part
        // in the checks.
        window->clearlogmn->trigger();
        Connect("127.0.0.1", std::to_string(sim.TcpPort()));
        ASSERT_TRUE(WaitReady());
        // Every log line must begin with one stamp of six digits, a dash and six digits, and after
        // that stamp is removed no second one may follow at the start of the text.
        static const QRegularExpression stamped("^\\d{6}-\\d{6} ");
        for (const QString& l : LogLines(*window)) {
            EXPECT_TRUE(stamped.match(l).hasMatch()) << l.toStdString();
            EXPECT_FALSE(Unstamped(l).contains(QRegularExpression("^\\d{6}-\\d{6} "))) << l.toStdString();
        }
        // LogHasPrefix checks only the beginning of a line, so these texts must come first in some
        // log line.
        EXPECT_TRUE(LogHasPrefix(c.idnShown));
        EXPECT_TRUE(LogHasPrefix(c.pudShown));
        // Each case disconnects and waits, so the next Connect starts a fresh thread; the
        // simulators stay in sims until TearDown stops them.
        window->disconnectbClick();
        WaitAllThreadsEnded();
    }
}

TEST_F(CommEndToEnd, DisconnectAfterTheThreadFreedItself)
{
    psusim::Config cfg;
    // With the "foreign" preset the client thread ends by itself, which the loop below waits for.
    ASSERT_TRUE(psusim::ApplyModelPreset(cfg, "foreign"));
    psusim::Simulator& sim = StartSim(cfg);
    Connect("127.0.0.1", std::to_string(sim.TcpPort()));
    ASSERT_FALSE(threads.front().expired());
    // Run only the thread's hand-overs, not the posted events, so that its
    // disconnect request is still queued when the thread object is gone.
    for (int i = 0; i < 1000 && !threads.front().expired(); ++i) {
        plat::CheckSynchronize();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(threads.front().expired());
    // The thread is gone but its queued disconnect request has not been handled yet, so the
    // Connect button stays disabled until DelayUntil runs the posted events.
    EXPECT_FALSE(window->ClientAlive());
    EXPECT_FALSE(window->connectb->isEnabled());
    EXPECT_TRUE(plat::DelayUntil([&] { return window->connectb->isEnabled(); }, 3000));
    EXPECT_TRUE(plat::DelayUntil([&] { return front->Count(FW_DISCONNECTED) == 1; }, 2000));
    EXPECT_FALSE(window->sendb->isEnabled());
}

TEST_F(CommEndToEnd, EmptyAddressConnectsNowhereAndEndsDisconnected)
{
    psusim::Simulator& sim = StartSim();
    // An empty host never reaches the simulator: the log shows a connection error, the window
    // returns to the disconnected state and no connection is accepted.
    Connect("", std::to_string(sim.TcpPort()));
    EXPECT_TRUE(plat::DelayUntil([&] { return LogHasPrefix("Connection error:"); }, 5000))
        << window->LogText().toStdString();
    EXPECT_TRUE(plat::DelayUntil([&] { return window->connectb->isEnabled(); }, 5000));
    EXPECT_TRUE(plat::DelayUntil([&] { return front->Count(FW_DISCONNECTED) == 1; }, 2000));
    EXPECT_EQ(sim.AcceptedConnections(), 0);
    EXPECT_FALSE(Connected.load());
}

TEST_F(CommEndToEnd, LettersInThePortMean8462)
{
    psusim::Config cfg;
    cfg.tcpPort = 8462;
    // This simulator is not kept in sims; it must be started on 8462 itself, and Start fails when
    // another program holds that port.
    auto sim = std::make_unique<psusim::Simulator>(cfg);
    const bool own8462 = sim->Start();
    Connect("127.0.0.1", "abc");
    // PsuPort becomes 8462 whether or not the simulator got the port.
    EXPECT_EQ(window->PsuPort, 8462);
    if (own8462) {
        EXPECT_TRUE(WaitReady());
        EXPECT_EQ(sim->AcceptedConnections(), 1);
    } else {
        GTEST_LOG_(INFO) << "port 8462 is busy on this computer; checked the chosen port only";
    }
    window->disconnectbClick();
    WaitAllThreadsEnded();
}

TEST_F(CommEndToEnd, PortAboveTheRangeNeverConnects)
{
    psusim::Simulator& sim = StartSim();
    // 70000 - 65536 would be a real port; it must not be tried.
    Connect("127.0.0.1", std::to_string(sim.TcpPort() + 65536));
    EXPECT_FALSE(window->ClientAlive());
    EXPECT_TRUE(LogHasPrefix("Connection error:"));
    // A predicate that is never true makes this a 200 ms wait that keeps handling events, giving a
    // late connection time to show.
    plat::DelayUntil([] { return false; }, 200);
    EXPECT_EQ(sim.AcceptedConnections(), 0);
}

TEST_F(CommEndToEnd, QuickConnectDisconnectConnect)
{
    psusim::Simulator& sim = StartSim();
    const std::string port = std::to_string(sim.TcpPort());
    Connect("127.0.0.1", port);
    // Each Connect gives the client a new generation number; disconnect requests carry the
    // generation they are meant for.
    const int firstGeneration = window->ClientGeneration();
    window->disconnectbClick();
    Connect("127.0.0.1", port);
    const int secondGeneration = window->ClientGeneration();
    EXPECT_NE(firstGeneration, secondGeneration);
    ASSERT_TRUE(WaitReady());
    EXPECT_TRUE(window->ClientAlive());

    // The first thread ends; its late disconnect request must not end this one.
    ASSERT_TRUE(threads.front().expired() || threads.front().lock()->WaitFor(8000));
    // A disconnect with the first generation is not the current one, so the running client must
    // stay alive.
    plat::SendMessage(CommWnd.load(), plat::LM_COMMWND, CW_DISCONNECT, firstGeneration);
    EXPECT_TRUE(window->ClientAlive());
    EXPECT_FALSE(window->connectb->isEnabled());

    // A second Connect while one runs starts nothing, whichever way it comes.
    const int accepted = sim.AcceptedConnections();
    window->connectbClick();
    EXPECT_EQ(window->ClientGeneration(), secondGeneration);
    // The posted CW_CONNECT is delivered by ProcessMessages and, like the click, must not start a
    // second client.
    plat::PostMessage(CommWnd.load(), plat::LM_COMMWND, CW_CONNECT, 0);
    plat::ProcessMessages();
    EXPECT_EQ(window->ClientGeneration(), secondGeneration);
    plat::DelayUntil([] { return false; }, 200);
    EXPECT_EQ(sim.AcceptedConnections(), accepted);
    EXPECT_LE(accepted, 2);

    // The current thread's own request does end it.
    plat::SendMessage(CommWnd.load(), plat::LM_COMMWND, CW_DISCONNECT, secondGeneration);
    EXPECT_FALSE(window->ClientAlive() && window->ClientGeneration() == secondGeneration);
    EXPECT_TRUE(window->connectb->isEnabled());
}

TEST_F(CommEndToEnd, ResendMemoryStartsEmptyWithEveryConnection)
{
    psusim::Simulator& sim = StartSim();
    const std::string port = std::to_string(sim.TcpPort());
    Connect("127.0.0.1", port);
    ASSERT_TRUE(WaitReady());
    VoltSet = 3;
    CurrSet = 0.25;
    Event(CW_SETPOINTS);
    EXPECT_FALSE(window->LastBuiltLine().empty());
    window->disconnectbClick();
    WaitAllThreadsEnded();
    Connect("127.0.0.1", port);
    // The remembered line is empty right after Connect, before the unit is ready.
    EXPECT_TRUE(window->LastBuiltLine().empty());
    ASSERT_TRUE(WaitReady());
    sim.ClearLines();
    Event(CW_RESEND);
    // The resend gets 300 ms; no line built before the reconnect may reach the unit.
    plat::DelayUntil([] { return false; }, 300);
    for (const std::string& l : sim.Lines())
        EXPECT_EQ(l.find("sour:volt"), std::string::npos) << l;
}

} // namespace
