#pragma once
// Program entry: the command line, the usage text, and the start-up sequence
// that takes the process from main() to the event loop.
#include <functional>
#include <string>
#include <vector>

class QObject;

// The command line without the program name, as the operator typed it. Options
// begin with "/": "/x value" (the value is the next argument unless that begins
// with "/") or "//name=value". Lookups search from the last argument to the
// first, first for the letter and only then for the name, so a later
// occurrence wins and the letter wins over the name; names are case-sensitive.
class TCommandLine {
public:
    TCommandLine() = default;
    explicit TCommandLine(std::vector<std::string> args) : args_(std::move(args)) {}
    // argv[1..argc-1]; take it before QApplication removes its own options.
    static TCommandLine FromArgv(int argc, const char* const* argv);

    const std::vector<std::string>& Args() const { return args_; }
    // Whether the option occurs, and its value (empty when it has none).
    bool Find(char letter, const std::string& name, std::string* value = nullptr) const;
    // A value option counts only with a non-empty value; "" otherwise.
    std::string Value(char letter, const std::string& name) const;
    // A flag counts whenever it occurs.
    bool Flag(char letter, const std::string& name) const { return Find(letter, name); }
    // "?" anywhere in the first argument asks for the usage text.
    bool UsageRequested() const;
    // "--help" or "-h" as any argument: the usage text on the terminal only.
    bool HelpRequested() const;

private:
    std::vector<std::string> args_;
};

// The command line of this run; set by ProgramMain before the first window
// (the main window reads the title option when it is created).
extern TCommandLine ProgramCommandLine;

// The application title: the caption of the usage and About boxes and the
// taskbar's label of the program, shown as the main window's icon text (the
// X11 icon name). Our own string, not Qt's display name.
extern const char* const kDefaultApplicationTitle;   // "Vost KV-Tessera power supply controller"
std::string ApplicationTitle();
void SetApplicationTitle(const std::string& title);

// The thirteen lines of the usage text, joined by LF (no LF after the last).
std::string UsageText();
// Prints the usage text on stdout and, when a screen is there to show it,
// shows it in a box. Returns the exit code 2.
int ShowUsage(int argc, char** argv);
// Prints the usage text on stdout, for "--help". Returns the exit code 0.
int PrintHelp();

// Start-up steps, in the order StartUp runs them.
void CreateProgramWindows();                                   // main, communication, graph
void ApplyCommandLineOptions(const TCommandLine& cl);          // left, upper, address, port, title, fast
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

// SIGTERM, SIGINT and SIGHUP (unless it was ignored when the program started)
// close the main window the orderly way (dismissing any open box), from the
// event loop of `owner`'s thread. Every signal asks again; none kills the
// program outright. CatchTerminationSignals alone keeps the signals until
// the handlers are installed.
void CatchTerminationSignals();
void InstallTerminationHandlers(QObject* owner);
// When the toolkit reports that the display connection broke, the unit is
// put back and the buffered samples are written (EndWithoutDisplay) before
// the process ends with status 1, as the toolkit would have ended it.
void InstallDisplayLossHandler();

// The whole program: returns the process exit code.
int ProgramMain(int argc, char** argv);
