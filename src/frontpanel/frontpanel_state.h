#pragma once
// Program-wide variables of the front panel (GUI thread unless noted).
#include <cstdint>

// Layout: the wide layout is in use, and the size it had when it was left.
extern bool WideLayout;
extern int WideWidth;    // 900 at creation
extern int WideHeight;   // 580 at creation

// Set near the end of the first show; gates the positive scroll bars and the
// main timer.
extern bool FrontReady;

// Written only by the front panel's dispatcher.
extern int32_t DevError;        // last device error code, 0 = none
extern uint32_t SeqStepShown;   // device sequencer step shown in the Run button's hint

// The poll interval that the last full refresh showed as communication time;
// the light refresh on FW_MEASUREMENT reuses it.
extern int32_t LastCommMs;

// A slow set-point ramp is running (advanced one step per FW_MEASUREMENT).
extern bool RampActive;
