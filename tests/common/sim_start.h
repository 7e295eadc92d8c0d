#pragma once
// A simulated unit on loopback for tests that drive the program: TCP only, so
// that no test sends a datagram or serves the web page by accident.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "psusim.h"

namespace testutil {

// `preset` names a model preset ("" keeps the simulator's defaults); `adjust`
// changes the rest. Wrap the call in ASSERT_NO_FATAL_FAILURE where the test
// must stop on failure.
inline void StartTcpSimulator(std::unique_ptr<psusim::Simulator>& sim, const std::string& preset = "plain",
                              const std::function<void(psusim::Config&)>& adjust = {})
{
    psusim::Config cfg;
    if (!preset.empty()) {
        ASSERT_TRUE(psusim::ApplyModelPreset(cfg, preset)) << preset;
    }
    cfg.enableUdp = false;
    cfg.enableHttp = false;
    if (adjust)
        adjust(cfg);
    sim = std::make_unique<psusim::Simulator>(cfg);
    std::string err;
    ASSERT_TRUE(sim->Start(&err)) << err;
}

} // namespace testutil
