#pragma once
// Helpers of the front-panel tests: a stand-in for the communication window
// that records every event, and fixtures that build the real windows.
#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/program_start.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/messages.h"
#include "psusim.h"
#include "recording/graphwindow.h"

namespace fptest {

// Records every LM_COMMWND event, sent or posted, in order.
class CommProbe : public plat::MessageReceiver {
public:
    CommProbe()
    {
        handle = plat::RegisterWindow(this);
        previous = CommWnd.load();
        CommWnd = handle;
    }
    ~CommProbe() override
    {
        if (CommWnd.load() == handle)
            CommWnd = previous;
        plat::UnregisterWindow(handle);
    }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg == plat::LM_COMMWND)
            events.push_back({static_cast<int>(code), arg});
        return 0;
    }
    int Count(int code) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.first == code;
        return n;
    }
    std::vector<int> Codes() const
    {
        std::vector<int> out;
        for (const auto& e : events)
            out.push_back(e.first);
        return out;
    }
    plat::HWND handle = 0;
    plat::HWND previous = 0;
    std::vector<std::pair<int, intptr_t>> events;
};

inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 3000)
{
    return plat::DelayUntil(pred, timeoutMs);
}

inline void Pump(int ms)
{
    plat::Delay(ms);
}

inline void DrainMailbox()
{
    for (int i = 0; i < 1000 && !CommandMailbox.Empty(); ++i)
        CommandMailbox.Take(false);
}

// The main window and the graph window, with a probe in place of the
// communication window. The main window is shown, as in the program.
class FrontPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedState();
        ProgramCommandLine = TCommandLine();
        CloseConfirmHook = nullptr;
        MainWindowClosedHook = nullptr;
        probe = std::make_unique<CommProbe>();
        front = new TPsuFrontpF();
        graph = new TNgrafF();
        front->show();
        Pump(5);
        probe->events.clear();
    }
    void TearDown() override
    {
        CloseConfirmHook = nullptr;
        MainWindowClosedHook = nullptr;
        delete NgrafF;
        delete PsuFrontpF;
        probe.reset();
        plat::ProcessMessages();
        DrainMailbox();
        InitSharedState();
    }
    std::unique_ptr<CommProbe> probe;
    TPsuFrontpF* front = nullptr;
    TNgrafF* graph = nullptr;
};

// The three long-lived windows with the real communication window, connected
// to the simulated power supply on loopback by the front panel's Connect item.
class ConnectedTest : public ::testing::Test {
protected:
    void StartSimulator(const std::string& preset = "plain")
    {
        psusim::Config cfg;
        ASSERT_TRUE(psusim::ApplyModelPreset(cfg, preset));
        cfg.enableUdp = false;
        cfg.enableHttp = false;
        sim = std::make_unique<psusim::Simulator>(cfg);
        std::string err;
        ASSERT_TRUE(sim->Start(&err)) << err;
    }
    void SetUp() override
    {
        InitSharedState();
        ProgramCommandLine = TCommandLine();
        CloseConfirmHook = nullptr;
        MainWindowClosedHook = nullptr;
        DrainMailbox();
        CreateProgramWindows();
        PsuFrontpF->show();
        Pump(5);
    }
    void Connect()
    {
        psucomf->hoste->setText(QStringLiteral("127.0.0.1"));
        psucomf->porte->setText(QString::number(sim->TcpPort()));
        PsuFrontpF->connectmiClick();
        ASSERT_TRUE(WaitUntil([] { return Connected.load() && PsuFrontpF->connectmiTag == 1; }, 5000));
        // The connection phase ends with the first poll.
        ASSERT_TRUE(SimSaw([](const std::string& l) { return l.find("meas:volt?") != std::string::npos; }));
    }
    void TearDown() override
    {
        CloseConfirmHook = nullptr;
        MainWindowClosedHook = nullptr;
        if (psucomf)
            psucomf->disconnectbClick();
        WaitForDeviceShutdown(3000);
        DestroyProgramWindows();
        plat::ProcessMessages();
        if (sim)
            sim->Stop();
        DrainMailbox();
        InitSharedState();
    }
    size_t CountLines(const std::function<bool(const std::string&)>& pred) const
    {
        size_t n = 0;
        for (const std::string& l : sim->Lines())
            n += pred(l) ? 1 : 0;
        return n;
    }
    // Waits for a line at the simulator while the GUI thread keeps running
    // (the client thread fetches its requests through it).
    bool SimSaw(const std::function<bool(const std::string&)>& pred, int timeoutMs = 3000) const
    {
        return WaitUntil([&] { return CountLines(pred) > 0; }, timeoutMs);
    }
    bool SimSaw(const std::string& exact, int timeoutMs = 3000) const
    {
        return SimSaw([&](const std::string& l) { return l == exact; }, timeoutMs);
    }
    bool HasLine(const std::string& exact) const
    {
        return CountLines([&](const std::string& l) { return l == exact; }) > 0;
    }
    std::unique_ptr<psusim::Simulator> sim;
};

constexpr const char* kOutputOffLocal = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";
constexpr const char* kWatchdogStop = "SYST:COM:WAT STOP";

} // namespace fptest
