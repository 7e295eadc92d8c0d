#pragma once
// Small routines shared by several windows: key filters of the number edits,
// duration texts, SI formatting, list-key indices, byte texts, the warning box.
#include <cstdint>
#include <string>
#include <string_view>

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

// A warning box with caption FrontCaption and one OK button, asked for
// through the notice sink (app/notice_sink.h). On the GUI thread it is modal
// and returns when closed; from a worker the text is handed to the GUI thread
// and the call returns at once.
void ShowWarningBox(const std::string& text);
