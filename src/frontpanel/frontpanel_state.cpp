/*
 * Gives each program-wide front-panel variable its single definition and starting value.
 */
#include "frontpanel/frontpanel_state.h"

bool WideLayout = false;
int WideWidth = 900;
int WideHeight = 580;
bool FrontReady = false;
int32_t DevError = 0;
uint32_t SeqStepShown = 0;
int32_t LastCommMs = 0;
bool RampActive = false;
