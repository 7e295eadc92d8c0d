#pragma once
// Set-point entry on the main window and the slow ramp: the ramp's state and
// the small rules that the edits, bars and ramp share.
#include <cstdint>
#include <string>
#include <string_view>

class QScrollBar;

// Slow ramp (GUI thread; all 0 at program start). `RampActive` itself lives
// with the front panel's other state, since the dispatcher tests it.
extern int32_t RampStepNo;    // steps done, 0 to kRampSteps
extern double RampLastCurr;   // set-points as last applied by RampSetpoints;
extern double RampLastVolt;   //   a ramp starts from them
extern double RampLastPower;
extern double RampStepCurr;   // increment per step
extern double RampStepVolt;
extern double RampStepPower;

// A ramp takes this many steps, one per measurement event.
constexpr int kRampSteps = 50;
// Each step is 2 % of the change.
constexpr double kRampStepFraction = 0.02;
// A change smaller than this does not start a ramp.
constexpr double kRampMinChange = 0.0001;

// Background colour tags of the positive edits ($BBGGRR values).
constexpr uint32_t kEditTagFocused = 0x20000000;   // the toolkit's default colour
constexpr uint32_t kEditTagUnfocused = 0;          // black

// A typed positive set-point above 110 % of its rating becomes the rating
// itself (not 110 %).
double LimitPositiveSetpoint(double value, double limit);
// A typed negative set-point below 110 % of its (negative) rating becomes the
// rating itself.
double LimitNegativeSetpoint(double value, double limit);

// A value held within the range of its bar, which counts `scale` positions
// per unit (10 for volts and amperes, 1 for watts).
double WithinBarRange(double value, const QScrollBar* bar, double scale);
// A positive set-point as Enter applies it: the 110 % rule, then its bar's
// range. The bar's 0.1 V and 0.1 A steps do not round it.
double PositiveSetpointWithin(double value, double limit, const QScrollBar* bar, double scale);
// The same for a negative set-point and its (negative) rating.
double NegativeSetpointWithin(double value, double limit, const QScrollBar* bar, double scale);

// Scroll-bar position for a value already scaled to bar units: nearest
// integer, halves to even. Values beyond any bar's reach are held inside the
// int range (the bar then clamps them to its own ends).
int BarPosition(double barUnits);

// The positive edits read text that is not a number as 0.0.
double ReadPositiveEditValue(std::string_view text);
// The negative edits refuse text that is not a number: false, nothing read.
bool ReadNegativeEditValue(std::string_view text, double& value);

// The conversion error shown when a negative edit holds text that is not a
// number.
std::string NotANumberMessage(std::string_view text);
