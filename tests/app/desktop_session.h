#pragma once
// A desktop for the tests of showing, sizing and switching windows: a virtual
// X server (Xvfb) with a window manager (openbox or fluxbox) on it, as operators run the
// program. A window manager maps, frames and places the windows itself; Qt's
// offscreen platform and a bare X server do none of that, so faults of the
// windows' showing and sizing appear only here. What the desktop shows is
// read from the X server with the X utilities (xwininfo, xprop), and the
// operator's keys and clicks come from xdotool. The X server alone serves the
// tests that need a screen but no window manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "program_process.h"

namespace desktop {

// Runs a shell command line and gives what it wrote to its standard output.
inline std::string Run(const std::string& command)
{
    std::string out;
    FILE* f = ::popen(command.c_str(), "r");
    if (!f)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    ::pclose(f);
    return out;
}

// "" when every one of the programs is on the PATH, else which is not. The
// set-up installs them all: a missing one is a fault of the machine the tests
// run on, and fails the test that needs it.
inline std::string NotInstalled(std::initializer_list<const char*> programs)
{
    for (const char* program : programs)
        if (Run("command -v " + std::string(program) + " 2>/dev/null").empty())
            return std::string(program) + " is not installed (scripts/setup.sh installs it)";
    return "";
}

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    int Right() const { return x + width; }
    int Bottom() const { return y + height; }
    bool Contains(const Rect& r) const
    {
        return r.x >= x && r.y >= y && r.Right() <= Right() && r.Bottom() <= Bottom();
    }
    std::string Text() const
    {
        return std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
               std::to_string(y);
    }
};

// One top-level window as the X server and the window manager hold it.
struct WindowState {
    bool found = false;
    bool viewable = false;     // mapped, with every ancestor mapped
    bool normal = false;       // the window manager's state: neither withdrawn nor iconic
    bool framed = false;       // the window manager has told its frame
    Rect client;               // the window itself, screen coordinates
    Rect frame;                // the window with the frame around it
    bool maximizeButton = false;   // the decorations it asks for include a maximize button
    std::string Text() const
    {
        if (!found)
            return "no window";
        return client.Text() + (viewable ? " viewable" : " not viewable") + (normal ? " normal" : " not normal") +
               (framed ? " framed " + frame.Text() : " not framed");
    }
};

// The numbers of an xprop line "NAME(TYPE) = a, b, c", decimal or hexadecimal.
inline std::vector<long> PropertyNumbers(const std::string& out)
{
    std::vector<long> values;
    const size_t eq = out.find(" = ");
    if (eq == std::string::npos)
        return values;
    std::stringstream ss(out.substr(eq + 3));
    std::string item;
    while (std::getline(ss, item, ',')) {
        try {
            values.push_back(std::stol(item, nullptr, 0));
        } catch (...) {
            break;
        }
    }
    return values;
}

// Starts a program with more environment; its output goes into the file
// `log`, or nowhere. `closeFd` is closed in the child (a pipe's reading end).
inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv, int closeFd,
                   const std::string& log)
{
    const std::vector<std::string> env = proctest::EnvironmentWith(extraEnv);
    std::vector<char*> argv = proctest::ExecList(args);
    std::vector<char*> envp = proctest::ExecList(env);
    const int devnull = ::open("/dev/null", O_RDWR);
    const int out = log.empty() ? -1 : ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(out >= 0 ? out : devnull, 1);
            ::dup2(out >= 0 ? out : devnull, 2);
        }
        if (closeFd >= 0)
            ::close(closeFd);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (devnull >= 0)
        ::close(devnull);
    if (out >= 0)
        ::close(out);
    return pid;
}

// Asks a started program to end, kills it when it does not within five
// seconds, and forgets it.
inline void StopProcess(pid_t& pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int st = 0;
    bool gone = false;
    for (int i = 0; i < 500 && !gone; ++i) {
        gone = ::waitpid(pid, &st, WNOHANG) == pid;
        if (!gone)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    pid = -1;
}

// Xvfb with one screen, on a display number it finds free; it listens on no
// network port and ends with the object.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer() { Stop(); }

    // Starts it and waits until it takes clients: "" then, else why not.
    //
    // With the whole test suite running side by side (servers started and
    // killed by other tests at the same moment), a server has been seen to
    // report display :0 that no client could then open (in three of five
    // suite runs, never with fewer tests running). So a client must
    // reach the server before it counts as started; else another one is
    // started, and what was found goes to standard error for the test's
    // output.
    std::string Start(int width = 1280, int height = 1024)
    {
        if (std::string missing = NotInstalled({"Xvfb", "xdpyinfo"}); !missing.empty())
            return missing;
        constexpr int kAttempts = 3;
        for (int attempt = 1;; ++attempt) {
            if (std::string why = StartOnce(width, height); !why.empty())
                return why;
            if (X("xdpyinfo").find("name of display") != std::string::npos)
                return "";
            const std::string why = "the X server reported display " + display_ + " but xdpyinfo cannot open it (the server " +
                                    (Running() ? "runs" : "has ended") + ")";
            Stop();
            if (attempt == kAttempts)
                return why;
            std::fprintf(stderr, "X server, attempt %d of %d: %s; starting another\n", attempt, kAttempts, why.c_str());
        }
    }

    void Stop() { StopProcess(pid_); }
    // Whether the server process still runs (not ended, not a zombie).
    bool Running() const
    {
        if (pid_ <= 0)
            return false;
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
    }

    // Kills it as a crash would. Its lock file and socket stay behind, as
    // after a crash: the next server on that number finds the lock's process
    // gone and takes both over. Removing them here would race with that
    // server (another test's, started meanwhile on the freed number) and
    // could take its socket away from its clients.
    void Kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
    }

    const std::string& Display() const { return display_; }

    // An X utility's command line run against this display (never for long).
    std::string X(const std::string& command) const
    {
        return Run("DISPLAY=" + display_ + " timeout 20 " + command + " 2>/dev/null");
    }

private:
    // One server: "" once it has reported its display number, else why not.
    std::string StartOnce(int width, int height)
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return "pipe failed";
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"}, {},
                     fds[0], "");
        ::close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char c[16];
                const ssize_t n = ::read(fds[0], c, sizeof c);
                if (n <= 0)
                    break;
                number.append(c, static_cast<size_t>(n));
            }
        }
        ::close(fds[0]);
        if (pid_ <= 0 || number.find('\n') == std::string::npos) {
            Stop();
            return "the X server did not start";
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        return "";
    }

    pid_t pid_ = -1;
    std::string display_;
};

// The window managers the tests run under: openbox, and fluxbox, which
// handles a maximized window's restore and the size hints of a mapped window
// its own way.
enum class WindowManager { Openbox, Fluxbox };

inline const char* WindowManagerName(WindowManager wm)
{
    return wm == WindowManager::Fluxbox ? "fluxbox" : "openbox";
}

// An X server with a window manager on it; both end with the session.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Stop(); }

    // Starts the X server and the window manager, and waits until the
    // manager has taken the screen. `home` is the manager's home folder (its
    // settings are looked for there).
    //
    // With the whole suite running, openbox has been seen to end at once
    // with "Failed to open the display" on a server that xdpyinfo had just
    // reached (once in two suite runs on two cores; the cause is not known).
    // Then the session starts again on a new server, at most three times,
    // and says so on standard error.
    bool Start(int width, int height, const std::string& home, std::string& error,
               WindowManager wm = WindowManager::Openbox)
    {
        wmName_ = WindowManagerName(wm);
        error = NotInstalled({wmName_.c_str(), "xwininfo", "xprop", "xdotool"});
        if (!error.empty())
            return false;
        constexpr int kAttempts = 3;
        for (int attempt = 1;; ++attempt) {
            bool wmEnded = false;
            if (StartOnce(width, height, home, error, wmEnded))
                return true;
            Stop();
            if (!wmEnded || attempt == kAttempts)
                return false;
            std::fprintf(stderr, "desktop session, attempt %d of %d: %s; starting again\n", attempt, kAttempts,
                         error.c_str());
        }
    }

    void Stop()
    {
        StopProcess(wm_);
        server_.Stop();
    }

    const std::string& Display() const { return server_.Display(); }
    std::string X(const std::string& command) const { return server_.X(command); }

private:
    bool StartOnce(int width, int height, const std::string& home, std::string& error, bool& wmEnded)
    {
        error = server_.Start(width, height);
        if (!error.empty())
            return false;
        const std::string wmLog = home + "/" + wmName_ + ".log";
        wm_ = Spawn({wmName_}, {"DISPLAY=" + Display(), "HOME=" + home}, -1, wmLog);
        if (wm_ <= 0) {
            error = "the window manager did not start";
            return false;
        }
        // A manager announces itself and the work area it leaves on the root
        // window; one that could not open the display has ended at once.
        const bool up = WaitFor(
            [this, &wmEnded] {
                int st = 0;
                if (::waitpid(wm_, &st, WNOHANG) == wm_) {
                    wmEnded = true;
                    wm_ = -1;
                    return true;
                }
                return X("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos &&
                       WorkArea().width > 0;
            },
            30000);
        if (up && !wmEnded)
            return true;
        std::ifstream log(wmLog);
        error = wmName_ + " did not take the screen on " + Display() + (wmEnded ? " (it ended)" : "") + ": " +
                std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()) +
                "; the X server " + (server_.Running() ? "runs" : "has ended");
        return false;
    }

public:

    // The work area the window manager leaves for windows.
    Rect WorkArea() const
    {
        const std::vector<long> v = PropertyNumbers(X("xprop -root _NET_WORKAREA"));
        Rect r;
        if (v.size() >= 4)
            r = Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
        return r;
    }

    // The top-level windows whose title matches `titleRegex`.
    std::vector<std::string> FindWindows(const std::string& titleRegex) const
    {
        std::vector<std::string> ids;
        std::stringstream ss(X("xdotool search --name '" + titleRegex + "'"));
        std::string id;
        while (ss >> id)
            ids.push_back(id);
        return ids;
    }

    WindowState Window(const std::string& id) const
    {
        WindowState s;
        // One round trip for the geometry and the window manager's properties.
        const std::string info =
            X("xwininfo -id " + id) + X("xprop -id " + id + " WM_STATE _NET_FRAME_EXTENTS _MOTIF_WM_HINTS");
        std::smatch m;
        const auto number = [&info, &m](const char* label) {
            return std::regex_search(info, m, std::regex(std::string(label) + R"(:\s*(-?\d+))")) ? std::stoi(m[1])
                                                                                               : 0;
        };
        const auto line = [&info](const char* name) {
            const size_t at = info.find(std::string(name) + "(");
            return at == std::string::npos ? std::string() : info.substr(at, info.find('\n', at) - at);
        };
        if (info.find("Map State:") == std::string::npos)
            return s;
        s.found = true;
        s.viewable = info.find("Map State: IsViewable") != std::string::npos;
        s.client = Rect{number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                        number("Height")};
        s.normal = info.find("window state: Normal") != std::string::npos;
        const std::vector<long> extents = PropertyNumbers(line("_NET_FRAME_EXTENTS"));
        if (extents.size() == 4) {
            s.framed = true;
            const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
            const int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
            s.frame = Rect{s.client.x - left, s.client.y - top, s.client.width + left + right,
                           s.client.height + top + bottom};
        }
        // Motif hints: flags, functions, decorations; with the decorations
        // flag (0x2) set, 0x40 is the maximize button and 0x1 all of them.
        const std::vector<long> motif = PropertyNumbers(line("_MOTIF_WM_HINTS"));
        s.maximizeButton = motif.size() < 3 || !(motif[0] & 0x2) || (motif[2] & 0x1) || (motif[2] & 0x40);
        return s;
    }

    // The operator's keys, into the window that has the focus.
    void Keys(const std::string& keys) const { X("xdotool key --delay 120 " + keys); }
    // Gives `id` the focus (as a click on its title would) and waits for it.
    void Activate(const std::string& id) const { X("xdotool windowactivate --sync " + id); }
    // A double click at a point of a window (window coordinates).
    void DoubleClick(const std::string& id, int x, int y) const
    {
        X("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) +
          " click --repeat 2 --delay 80 1");
    }

    // Looks at pred until it holds or timeoutMs has passed; once in 50 ms,
    // since every look runs X utilities.
    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
    {
        return proctest::WaitFor(pred, timeoutMs, 50);
    }

private:
    XServer server_;
    pid_t wm_ = -1;
    std::string wmName_ = "openbox";
};

} // namespace desktop
