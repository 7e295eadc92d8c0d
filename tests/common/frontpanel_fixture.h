#pragma once
// Pieces the window tests share: a recorder that stands in for one of the
// program's windows and notes the events sent or posted to it, the emptying
// of the client thread's request mailbox between tests, and the program's
// windows connected to the simulated power supply.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/program_start.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"
#include "psusim.h"
#include "common/sim_start.h"

namespace testutil {

// Records, in order, every event of one message kind that reaches its handle.
// Given a window slot (CommWnd, FrontWnd, ...) it takes that window's place
// while it lives and gives the slot back if nothing else took it meanwhile.
class EventProbe : public plat::MessageReceiver {
public:
    explicit EventProbe(int message, std::atomic<plat::HWND>* slot = nullptr) : message_(message), slot_(slot)
    {
        handle = plat::RegisterWindow(this);
        if (slot_) {
            previous = slot_->load();
            *slot_ = handle;
        }
    }
    ~EventProbe() override
    {
        if (slot_ && slot_->load() == handle)
            *slot_ = previous;
        plat::UnregisterWindow(handle);
    }
    EventProbe(const EventProbe&) = delete;
    EventProbe& operator=(const EventProbe&) = delete;

    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg == message_)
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
    std::vector<intptr_t> Args(int code) const
    {
        std::vector<intptr_t> out;
        for (const auto& e : events)
            if (e.first == code)
                out.push_back(e.second);
        return out;
    }

    plat::HWND handle = 0;
    plat::HWND previous = 0;
    std::vector<std::pair<int, intptr_t>> events;

private:
    int message_;
    std::atomic<plat::HWND>* slot_;
};

// Stands in for the communication window: every LM_COMMWND event, in order.
class CommProbe : public EventProbe {
public:
    CommProbe() : EventProbe(plat::LM_COMMWND, &CommWnd) {}
};

// Requests a test left behind must not reach the next test's client thread.
inline void DrainMailbox()
{
    for (int i = 0; i < 1000 && !CommandMailbox.Empty(); ++i)
        CommandMailbox.Take(false);
}

// The three long-lived windows with the real communication window, connected
// to the simulated power supply on loopback by the front panel's Connect item.
class ConnectedTest : public ::testing::Test {
protected:
    // A model preset on loopback, TCP only; `adjust` changes the rest. Wrap
    // the call in ASSERT_NO_FATAL_FAILURE where the test must stop on failure.
    void StartSimulator(const std::string& preset = "plain",
                        const std::function<void(psusim::Config&)>& adjust = {})
    {
        testutil::StartTcpSimulator(sim, preset, adjust);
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
        if (stopMainTimer)
            PsuFrontpF->HlavnyCasovac->stop();
        plat::Delay(5);
    }
    void Connect()
    {
        psucomf->hoste->setText(QStringLiteral("127.0.0.1"));
        psucomf->porte->setText(QString::number(sim->TcpPort()));
        PsuFrontpF->connectmiClick();
        ASSERT_TRUE(plat::DelayUntil([] { return Connected.load() && PsuFrontpF->connectmiTag == 1; }, 5000));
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
        return plat::DelayUntil([&] { return CountLines(pred) > 0; }, timeoutMs);
    }
    bool SimSaw(const std::string& exact, int timeoutMs = 3000) const
    {
        return SimSaw([&](const std::string& l) { return l == exact; }, timeoutMs);
    }
    bool HasLine(const std::string& exact) const
    {
        return CountLines([&](const std::string& l) { return l == exact; }) > 0;
    }

    // Set before SetUp for tests that run the main timer's tick themselves.
    bool stopMainTimer = false;
    std::unique_ptr<psusim::Simulator> sim;
};

} // namespace testutil
