#pragma once
// The main window's 100 ms timer (HlavnyCasovac).
class QLabel;

constexpr int kMainTimerMs = 100;
// A web status poll is asked for once more ticks than this have passed since
// the last poll began (about 9.2 s).
constexpr int kWebPollTicks = 90;
// Run-time seconds between two data-log lines.
constexpr int kDataLogEverySec = 360;

// The program status panel's colour as designed, for "Stopped!".
void KeepRunStatusDefaultColour(const QLabel* runpan);
