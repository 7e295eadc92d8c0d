#pragma once
// Small routines shared by several windows: key filters of the number edits,
// duration texts, SI formatting, list-key indices, byte texts, the warning box.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class QSize;
class QWidget;

// Numeric edits: digits, "-", "E", "e" and backspace pass; "," and "." become
// DecimalChar; everything else gives '\0' (drop the key).
char NumKeyFilter(char key);
// Whole-number edits: digits, "-" and backspace pass; everything else '\0'.
char DigitKeyFilter(char key);

// Duration texts; all give "0s" for zero or less.
std::string SecondsToText(int seconds);        // the two or three largest units
std::string SecondsToLongText(int seconds);    // every unit down to seconds
std::string SecondsToFixedText(int seconds);   // "%2dw%2dd%2dh%2dm%2ds"

// One character of a duration text as TextToSeconds reads it: a digit or the
// decimal point itself, a unit letter (either case) "!W*" .. "!S*", else "".
std::string DurationCharToken(char c);
// Seconds from a text such as "90", "1m30", "1h 30m" or "1.5h" (decimal
// fractions allowed; the total is rounded to whole seconds). Every character
// other than digits, "." and the unit letters is ignored. -3 for a text that
// is not a duration or whose total does not fit a signed 32-bit value.
int TextToSeconds(std::string_view text);

// A value with an SI prefix chosen by its magnitude, for the statistics grid.
std::string FormatSI(double x);

// Three decimal digits with leading zeros; above 999 counts as 999.
std::string IndexText3(uint16_t n);
// Drops every byte 0..30 (31 and above stay, so UTF-8 passes whole).
std::string StripControlChars(std::string_view text);
std::string ByteToHex2(uint8_t b);   // "0A"
std::string ByteToDec3(uint8_t b);   // "007"

// A warning box with caption FrontCaption and one OK button. On the GUI
// thread it is modal and returns when closed; from a worker the text is
// handed to the GUI thread and the call returns at once.
void ShowWarningBox(const std::string& text);
// Tests: while set, the box is not shown; the hook gets text and caption.
void SetWarningBoxHookForTest(std::function<void(const std::string& text, const std::string& caption)> hook);

// Width of a vertical scroll bar in pixels, as the widget style reports it.
int VertScrollBarWidth();

// The largest size a top-level window may take (its frame not included) so
// that the window with its frame lies within its screen's work area. The
// frame is the window's own once the desktop has framed it, else that of
// another framed window of the program (the desktop frames them alike).
QSize RoomOnWorkArea(const QWidget* window);
// Shrinks a top-level window to RoomOnWorkArea (never below its minimum
// size) and, unless keepPlace, moves a shown window that lies partly off the
// work area back onto it.
void FitToWorkArea(QWidget* window, bool keepPlace = false);
// Keeps a top-level window on its screen's work area from now on: fitted on
// every show before it reaches the screen, and again once the desktop has
// framed it, as the frame is known only then. `onShow` runs first at every
// show (a window may grow to its content there).
void KeepOnWorkArea(QWidget* window, std::function<void()> onShow = {});
