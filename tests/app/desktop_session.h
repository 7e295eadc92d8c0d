#pragma once
// A desktop for the tests of showing, sizing and switching windows: a virtual
// X server (Xvfb) with a window manager (openbox or fluxbox) on it, as
// operators run the program. A window manager maps, frames and places the
// windows itself; Qt's offscreen platform and a bare X server do none of that,
// so faults of the windows' showing and sizing appear only here. What the
// desktop shows is read through one X connection that the test holds, and a
// wait sleeps until the server reports a change (a map, a configure, a
// property the window manager sets); the operator's keys and clicks come from
// xdotool. The X server alone serves the tests that need a screen but no
// window manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <poll.h>
#include <regex>
#include <regex.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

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

// A file's whole text ("" when there is none).
inline std::string FileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One connection to an X server, held by the test. It reads windows and
// properties in round trips of its own, and watches every window the server
// has (its creation, map, configure and property changes), so that a wait
// sleeps until the server reports a change instead of looking again and again.
class XConnection {
public:
    XConnection() = default;
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;
    ~XConnection() { Close(); }

    // "" once connected to `display`, else why not.
    std::string Open(const std::string& display)
    {
        Close();
        int screen = 0;
        c_ = ::xcb_connect(display.c_str(), &screen);
        if (const int error = ::xcb_connection_has_error(c_); error != 0) {
            Close();
            return "no X connection to " + display + " (xcb error " + std::to_string(error) + ")";
        }
        xcb_screen_iterator_t it = ::xcb_setup_roots_iterator(::xcb_get_setup(c_));
        for (int i = 0; i < screen && it.rem > 0; ++i)
            ::xcb_screen_next(&it);
        root_ = it.data->root;
        Connections().push_back(this);
        Watch(root_);
        for (xcb_window_t w : Tree())
            Watch(w);
        return Usable() ? "" : "the X connection to " + display + " broke";
    }
    void Close()
    {
        if (!c_)
            return;
        ::xcb_disconnect(c_);
        c_ = nullptr;
        atoms_.clear();
        probe_ = 0;
        auto& open = Connections();
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }
    // Connected, and the connection has not broken (the server still runs).
    bool Usable() const { return c_ && ::xcb_connection_has_error(c_) == 0; }

    // Every window below the root, each before its children, the children
    // from the bottom of the stack up (the order xdotool searches in).
    std::vector<xcb_window_t> Tree()
    {
        std::vector<xcb_window_t> all;
        std::vector<xcb_window_t> level{root_};
        while (!level.empty() && Usable()) {
            std::vector<xcb_query_tree_cookie_t> cookies;
            for (xcb_window_t w : level)
                cookies.push_back(::xcb_query_tree(c_, w));
            std::vector<xcb_window_t> next;
            std::vector<std::vector<xcb_window_t>> children(level.size());
            for (size_t i = 0; i < level.size(); ++i) {
                std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> r(
                    ::xcb_query_tree_reply(c_, cookies[i], nullptr), &std::free);
                if (!r)
                    continue;
                const xcb_window_t* kids = ::xcb_query_tree_children(r.get());
                children[i].assign(kids, kids + ::xcb_query_tree_children_length(r.get()));
                next.insert(next.end(), children[i].begin(), children[i].end());
            }
            // Depth first: each window's subtree right after it.
            if (all.empty()) {
                all = next;
            } else {
                std::vector<xcb_window_t> merged;
                for (xcb_window_t w : all) {
                    merged.push_back(w);
                    const auto at = std::find(level.begin(), level.end(), w);
                    if (at != level.end()) {
                        const auto& kids = children[static_cast<size_t>(at - level.begin())];
                        merged.insert(merged.end(), kids.begin(), kids.end());
                    }
                }
                all = std::move(merged);
            }
            level = std::move(next);
        }
        return all;
    }

    // The windows whose title (_NET_WM_NAME, else WM_NAME) matches the
    // extended regular expression, case ignored, as "xdotool search --name"
    // finds them; decimal ids.
    std::vector<std::string> FindWindows(const std::string& titleRegex)
    {
        std::vector<std::string> ids;
        regex_t re;
        if (::regcomp(&re, titleRegex.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
            return ids;
        const std::vector<xcb_window_t> all = Tree();
        const xcb_atom_t netName = Atom("_NET_WM_NAME");
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        for (xcb_window_t w : all) {
            Watch(w);
            cookies.emplace_back(::xcb_get_property(c_, 0, w, netName, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                                 ::xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
        }
        for (size_t i = 0; i < all.size(); ++i) {
            std::string title = PropertyText(cookies[i].first);
            const std::string plain = PropertyText(cookies[i].second);
            if (title.empty())
                title = plain;
            if (!title.empty() && ::regexec(&re, title.c_str(), 0, nullptr, 0) == 0)
                ids.push_back(std::to_string(all[i]));
        }
        ::regfree(&re);
        return ids;
    }

    // The window `id` (decimal or 0x hexadecimal) as the server and the
    // window manager hold it.
    WindowState Window(const std::string& id)
    {
        WindowState s;
        const xcb_window_t w = WindowId(id);
        if (w == 0 || !Usable())
            return s;
        Watch(w);
        const auto attributesCookie = ::xcb_get_window_attributes(c_, w);
        const auto geometryCookie = ::xcb_get_geometry(c_, w);
        const auto stateCookie = ::xcb_get_property(c_, 0, w, Atom("WM_STATE"), XCB_GET_PROPERTY_TYPE_ANY, 0, 2);
        const auto extentsCookie =
            ::xcb_get_property(c_, 0, w, Atom("_NET_FRAME_EXTENTS"), XCB_GET_PROPERTY_TYPE_ANY, 0, 4);
        const auto motifCookie = ::xcb_get_property(c_, 0, w, Atom("_MOTIF_WM_HINTS"), XCB_GET_PROPERTY_TYPE_ANY, 0, 5);
        std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
            ::xcb_get_window_attributes_reply(c_, attributesCookie, nullptr), &std::free);
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
            ::xcb_get_geometry_reply(c_, geometryCookie, nullptr), &std::free);
        const std::vector<uint32_t> state = PropertyValues(stateCookie);
        const std::vector<uint32_t> extents = PropertyValues(extentsCookie);
        const std::vector<uint32_t> motif = PropertyValues(motifCookie);
        if (!attributes || !geometry)
            return s;
        // Where the window's outer corner lies on the screen, as xwininfo
        // gives its absolute upper-left corner.
        const auto border = static_cast<int16_t>(-geometry->border_width);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> at(
            ::xcb_translate_coordinates_reply(c_, ::xcb_translate_coordinates(c_, w, root_, border, border), nullptr),
            &std::free);
        if (!at)
            return s;
        s.found = true;
        s.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        s.client = Rect{at->dst_x, at->dst_y, geometry->width, geometry->height};
        s.normal = !state.empty() && state[0] == 1;
        if (extents.size() == 4) {
            s.framed = true;
            const int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
            const int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
            s.frame = Rect{s.client.x - left, s.client.y - top, s.client.width + left + right,
                           s.client.height + top + bottom};
        }
        // Motif hints: flags, functions, decorations; with the decorations
        // flag (0x2) set, 0x40 is the maximize button and 0x1 all of them.
        s.maximizeButton = motif.size() < 3 || !(motif[0] & 0x2) || (motif[2] & 0x1) || (motif[2] & 0x40);
        return s;
    }

    // The numbers of a 32-bit property of the root window (none when it is
    // not there).
    std::vector<uint32_t> RootNumbers(const char* property)
    {
        if (!Usable())
            return {};
        return PropertyValues(::xcb_get_property(c_, 0, root_, Atom(property), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024));
    }

    // Waits until the program that owns the window `id` has handled every
    // event the server had sent it before: it answers the window manager's
    // ping (_NET_WM_PING) in the order of its events, and the requests it made
    // while handling them reached the server before the answer. True once it
    // answered; at once when the window takes no pings.
    bool PingOwner(const std::string& id, int timeoutMs)
    {
        const xcb_window_t w = WindowId(id);
        if (!Usable() || w == 0)
            return false;
        const std::vector<uint32_t> protocols =
            PropertyValues(::xcb_get_property(c_, 0, w, Atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 0, 32));
        const xcb_atom_t ping = Atom("_NET_WM_PING");
        if (std::find(protocols.begin(), protocols.end(), ping) == protocols.end())
            return true;
        const uint32_t token = ++token_;
        xcb_client_message_event_t e{};
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = Atom("WM_PROTOCOLS");
        e.data.data32[0] = ping;
        e.data.data32[1] = token;
        e.data.data32[2] = w;
        pingAnswered_ = false;
        ::xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        ::xcb_flush(c_);
        return AwaitAny([this] { return pingAnswered_; }, timeoutMs);
    }
    // Waits until the window manager has handled every request that reached
    // the server before: it carries out a configure request of a window it
    // does not manage (one of the test's own, never mapped) when it comes to
    // it, in the order of its events.
    bool SyncWindowManager(int timeoutMs)
    {
        if (!Usable())
            return false;
        if (probe_ == 0) {
            probe_ = ::xcb_generate_id(c_);
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            ::xcb_create_window(c_, 0, probe_, root_, -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                                XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
            probeWidth_ = 1;
        }
        // A size it has not had, so that the server reports the change.
        probeWidth_ = probeWidth_ == 1 ? 2 : 1;
        probeConfigured_ = false;
        const uint32_t width = probeWidth_;
        ::xcb_configure_window(c_, probe_, XCB_CONFIG_WINDOW_WIDTH, &width);
        ::xcb_flush(c_);
        return AwaitAny([this] { return probeConfigured_; }, timeoutMs);
    }

    // Looks at pred until it holds or timeoutMs has passed: again after
    // every report of any open connection's server, and at least every
    // 200 ms for what no server reports (a process that ended).
    static bool AwaitAny(const std::function<bool()>& pred, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            ReadAll();
            if (pred())
                return true;
            // Replies read while pred looked may have brought reports along.
            if (ReadAll() > 0)
                continue;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            std::vector<pollfd> fds;
            for (XConnection* x : Connections())
                if (x->Usable())
                    fds.push_back(pollfd{::xcb_get_file_descriptor(x->c_), POLLIN, 0});
            ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 200)));
        }
    }

private:
    static constexpr uint32_t kWatchMask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY |
                                           XCB_EVENT_MASK_PROPERTY_CHANGE;

    // The connections open in this test process, which a wait listens to.
    static std::vector<XConnection*>& Connections()
    {
        static std::vector<XConnection*> open;
        return open;
    }
    // Reads what the servers have reported; how many changes came.
    static int ReadAll()
    {
        int n = 0;
        for (XConnection* x : Connections())
            n += x->Read();
        return n;
    }
    int Read()
    {
        int n = 0;
        while (Usable()) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> e(::xcb_poll_for_event(c_), &std::free);
            if (!e)
                break;
            // An error (a look at a window that had gone meanwhile) is no
            // report of a change: counted, a look that keeps failing would
            // wake the wait at once, again and again.
            if (e->response_type == 0)
                continue;
            ++n;
            switch (e->response_type & 0x7F) {
            case XCB_CREATE_NOTIFY:
                // A new window: its changes are watched from now on; the
                // state read after this wait's report includes what came
                // before.
                Watch(reinterpret_cast<xcb_create_notify_event_t*>(e.get())->window);
                break;
            case XCB_CONFIGURE_NOTIFY: {
                const auto* c = reinterpret_cast<xcb_configure_notify_event_t*>(e.get());
                if (c->window == probe_ && c->width == probeWidth_)
                    probeConfigured_ = true;
                break;
            }
            case XCB_CLIENT_MESSAGE: {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e.get());
                if (m->window == root_ && m->format == 32 && m->data.data32[0] == Atom("_NET_WM_PING") &&
                    m->data.data32[1] == token_)
                    pingAnswered_ = true;
                break;
            }
            default:
                // The changes that only wake a wait.
                break;
            }
        }
        return n;
    }
    void Watch(xcb_window_t w) { ::xcb_change_window_attributes(c_, w, XCB_CW_EVENT_MASK, &kWatchMask); }
    static xcb_window_t WindowId(const std::string& id)
    {
        try {
            return static_cast<xcb_window_t>(std::stoul(id, nullptr, 0));
        } catch (...) {
            return 0;
        }
    }
    xcb_atom_t Atom(const char* name)
    {
        for (const auto& [n, a] : atoms_)
            if (n == name)
                return a;
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> r(
            ::xcb_intern_atom_reply(
                c_, ::xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr),
            &std::free);
        const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        atoms_.emplace_back(name, atom);
        return atom;
    }
    // A property's 32-bit values (none when it is not there or not of 32 bits).
    std::vector<uint32_t> PropertyValues(xcb_get_property_cookie_t cookie)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            ::xcb_get_property_reply(c_, cookie, nullptr), &std::free);
        if (!r || r->format != 32)
            return {};
        const auto* v = static_cast<const uint32_t*>(::xcb_get_property_value(r.get()));
        return std::vector<uint32_t>(v, v + ::xcb_get_property_value_length(r.get()) / 4);
    }
    std::string PropertyText(xcb_get_property_cookie_t cookie)
    {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> r(
            ::xcb_get_property_reply(c_, cookie, nullptr), &std::free);
        if (!r || r->format != 8)
            return {};
        return std::string(static_cast<const char*>(::xcb_get_property_value(r.get())),
                           static_cast<size_t>(::xcb_get_property_value_length(r.get())));
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    std::vector<std::pair<std::string, xcb_atom_t>> atoms_;
    xcb_window_t probe_ = 0;
    uint16_t probeWidth_ = 1;
    bool probeConfigured_ = false;
    uint32_t token_ = 0;
    bool pingAnswered_ = false;
};

// Xvfb with one screen, on a display number it finds free; it listens on no
// network port and ends with the object.
//
// The server runs with -noreset: without it, it resets whenever its last
// client leaves, and drops a client that connects at that moment (a window
// manager then ends with "Failed to open the display"). With -displayfd it
// takes the first display number whose socket is free and writes no lock
// file.
class XServer {
public:
    XServer() = default;
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer()
    {
        Stop();
        if (!logDir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(logDir_, ec);
        }
    }

    // Starts it and waits until it takes clients: "" then, else why not,
    // with what the server said.
    std::string Start(int width = 1280, int height = 1024)
    {
        if (std::string missing = NotInstalled({"Xvfb"}); !missing.empty())
            return missing;
        if (logDir_.empty()) {
            char tmpl[] = "/tmp/psu-xvfb-XXXXXX";
            if (!::mkdtemp(tmpl))
                return "no folder for the X server's log";
            logDir_ = tmpl;
        }
        int fds[2];
        if (::pipe(fds) != 0)
            return "pipe failed";
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        const std::string log = logDir_ + "/xvfb.log";
        pid_ = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-screen", "0", screen, "-nolisten",
                      "tcp"},
                     {}, fds[0], log);
        ::close(fds[1]);
        // The server writes its display number once it accepts clients, and
        // closes the pipe when it ends.
        std::string number;
        const auto end = std::chrono::steady_clock::now() + proctest::kHang;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0) {
                char c[16];
                const ssize_t n = ::read(fds[0], c, sizeof c);
                if (n <= 0)
                    break;
                number.append(c, static_cast<size_t>(n));
            }
        }
        ::close(fds[0]);
        if (pid_ <= 0 || number.find('\n') == std::string::npos) {
            const std::string state = Running() ? "it runs" : "it has ended";
            Stop();
            return "the X server did not start (" + state + "): " + FileText(log);
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        // A client reaches it (and leaves again, which a server without
        // resets takes in its stride).
        XConnection probe;
        if (std::string why = probe.Open(display_); !why.empty()) {
            why += std::string("; the X server ") + (Running() ? "runs" : "has ended") + ": " + FileText(log);
            Stop();
            return why;
        }
        return "";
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

    // Kills it as a crash would. Its socket file stays behind, as after a
    // crash (it wrote no lock file); the next server on that number replaces
    // it. Removing it here would race with that server (another test's,
    // started meanwhile on the freed number) and could take its socket away
    // from its clients.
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
        return Run("DISPLAY=" + display_ + " timeout " + std::to_string(proctest::kHangMs / 1000) + " " + command +
                   " 2>/dev/null");
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string logDir_;
};

// The window managers the tests run under: openbox, and fluxbox, which
// handles a maximized window's restore and the size hints of a mapped window
// its own way.
enum class WindowManager { Openbox, Fluxbox };

inline const char* WindowManagerName(WindowManager wm)
{
    return wm == WindowManager::Fluxbox ? "fluxbox" : "openbox";
}

// How a test's parameter names the window manager.
inline void PrintTo(WindowManager wm, std::ostream* os)
{
    *os << WindowManagerName(wm);
}

// An X server with a window manager on it; both end with the session. The
// session's one X connection reads the windows.
class Session {
public:
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() { Stop(); }

    // Starts the X server and the window manager, and waits until the
    // manager has taken the screen. `home` is the manager's home folder (its
    // settings are looked for there). False with what was found in `error`
    // when either does not come up.
    bool Start(int width, int height, const std::string& home, std::string& error,
               WindowManager wm = WindowManager::Openbox)
    {
        wmName_ = WindowManagerName(wm);
        error = NotInstalled({wmName_.c_str(), "xdotool"});
        if (!error.empty())
            return false;
        error = server_.Start(width, height);
        if (!error.empty())
            return false;
        error = x_.Open(Display());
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
        bool ended = false;
        const bool up = WaitFor(
            [this, &ended] {
                int st = 0;
                if (::waitpid(wm_, &st, WNOHANG) == wm_) {
                    ended = true;
                    wm_ = -1;
                    return true;
                }
                return !x_.RootNumbers("_NET_SUPPORTING_WM_CHECK").empty() && WorkArea().width > 0;
            },
            proctest::kHangMs);
        if (up && !ended)
            return true;
        error = wmName_ + " did not take the screen on " + Display() + (ended ? " (it ended)" : "") + ": " +
                FileText(wmLog) + "; the X server " + (server_.Running() ? "runs" : "has ended");
        return false;
    }

    void Stop()
    {
        x_.Close();
        StopProcess(wm_);
        server_.Stop();
    }

    const std::string& Display() const { return server_.Display(); }
    std::string X(const std::string& command) const { return server_.X(command); }

    // The work area the window manager leaves for windows.
    Rect WorkArea() const
    {
        const std::vector<uint32_t> v = x_.RootNumbers("_NET_WORKAREA");
        Rect r;
        if (v.size() >= 4)
            r = Rect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
        return r;
    }

    // The top-level windows whose title matches `titleRegex`.
    std::vector<std::string> FindWindows(const std::string& titleRegex) const { return x_.FindWindows(titleRegex); }

    WindowState Window(const std::string& id) const { return x_.Window(id); }

    // Waits until the program of the window `id` and the window manager have
    // handled everything sent to them so far, twice over (the program's
    // answer to the manager, the manager's to that): a state read then is no
    // passing one. False when either did not answer.
    bool Settle(const std::string& id) const
    {
        for (int round = 0; round < 2; ++round)
            if (!x_.PingOwner(id, proctest::kHangMs) || !x_.SyncWindowManager(proctest::kHangMs))
                return false;
        return true;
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

    // Looks at pred until it holds or timeoutMs has passed: again whenever
    // an X server of the test reports a change.
    static bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
    {
        return XConnection::AwaitAny(pred, timeoutMs);
    }

private:
    XServer server_;
    // Reading the windows is no change to the desktop: the const members
    // read through it.
    mutable XConnection x_;
    pid_t wm_ = -1;
    std::string wmName_ = "openbox";
};

} // namespace desktop
