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
#include "app/program_info.h"
#include "app/sharedu.h"
#include "common/frontpanel_fixture.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "frontpanel/frontpanel.h"
#include "frontpanel/frontpanel_state.h"
#include "platform/messages.h"
#include "psusim.h"
#include "recording/graphwindow.h"

namespace fptest {

using testutil::CommProbe;
using testutil::DrainMailbox;

inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 3000)
{
    return plat::DelayUntil(pred, timeoutMs);
}

inline void Pump(int ms)
{
    plat::Delay(ms);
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

using testutil::ConnectedTest;

constexpr const char* kOutputOffLocal = "output 0;syst:rem:cv:status loc;syst:rem:cc:status loc;syst:err?";
constexpr const char* kWatchdogStop = "SYST:COM:WAT STOP";

} // namespace fptest
