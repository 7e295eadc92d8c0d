#pragma once
// Program entry: the start-up sequence that takes the process from main() to
// the event loop, and the ending it may take instead (usage, help, signals,
// a lost display). Only main(), the tests and the benchmarks include this;
// the rest of the program finds the command line and the application title
// in app/program_info.h.
#include <functional>
#include <string>

#include "app/program_info.h"

class QObject;

// Prints the usage text on stdout and, when a screen is there to show it,
// shows it in a box, which OK or a termination signal closes. Returns the
// exit code 2.
int ShowUsage(int argc, char** argv);
// Prints the usage text on stdout, for "--help". Returns the exit code 0.
int PrintHelp();
// Names on stderr, in one line, the arguments the program ignores, once
// QApplication has taken its own out of argc and argv; nothing when none is.
void ReportIgnoredArguments(const TCommandLine& cl, int argc, const char* const* argv);

// Start-up steps, in the order StartUp runs them.
void CreateProgramWindows();                            // main, communication, graph
void ApplyCommandLineOptions(const TCommandLine& cl);   // left, upper, address, port, title, fast
bool AutoConnectWanted(const TCommandLine& cl, bool settingOn, bool shiftDown);
// Posts CW_CONNECT, waits 1 ms handling it, posts CW_LOGGINGOFF; returns
// whether it connected.
bool StartAutomaticConnection(const TCommandLine& cl, bool shiftDown);
void CreateMessageWindow();
// Everything from the main window's creation to the last posted event; the
// caller shows the main window and runs the event loop.
void StartUp(const TCommandLine& cl);
// Frees the windows in reverse order (end of the run, and tests).
void DestroyProgramWindows();

// The Shift key as the keyboard reports it now. Tests replace the query.
bool ShiftKeyDownNow();
extern std::function<bool()> ShiftKeyQueryHook;

// SIGTERM, SIGINT and SIGHUP (each unless it was ignored when the program
// started) close the main window the orderly way (dismissing any open box),
// or the usage box, from the event loop of `owner`'s thread. Every signal asks again; none kills the
// program outright. CatchTerminationSignals alone keeps the signals until
// the handlers are installed.
void CatchTerminationSignals();
void InstallTerminationHandlers(QObject* owner);
// When the toolkit reports that the display connection broke (X server or
// Wayland compositor), the unit is put back and the buffered samples are
// written (EndWithoutDisplay) before the process ends with status 1, as the
// toolkit would have ended it. Removed before the application object goes.
void InstallDisplayLossHandler();
void RemoveDisplayLossHandler();

// The whole program: returns the process exit code.
int ProgramMain(int argc, char** argv);
