#pragma once
// The program started as a process on a desktop of its own: an X server with
// a window manager (desktop_session.h), the program's windows read through
// the session's X connection. Every wait ends on the event it needs, with
// the ceiling that only catches a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "desktop_session.h"
#include "program_process.h"

namespace desktop {

class ProgramOnDesktopTest : public proctest::ProgramProcessTest {
protected:
    // Starts the X server and the window manager; the test fails when
    // either does not come up.
    void StartDesktop(int width, int height, WindowManager wm)
    {
        std::string error;
        ASSERT_TRUE(session.Start(width, height, home.path, error, wm)) << error;
        work = session.WorkArea();
        ASSERT_GT(work.width, 0) << "the window manager gives no work area";
    }

    // Starts the program on the session's display; `fontDpi` (or none) is
    // the font resolution Qt scales the windows with.
    void StartProgram(proctest::ProgramProcess& p, const std::vector<std::string>& args, const char* fontDpi)
    {
        proctest::LaunchOptions options;
        options.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + session.Display(), "XDG_RUNTIME_DIR=" + home.path};
        if (fontDpi)
            options.extraEnv.push_back(std::string("QT_FONT_DPI=") + fontDpi);
        ASSERT_TRUE(p.Start(args, home.path, options));
    }

    // Ends a start and waits until the window with the title has left the
    // screen.
    void EndProgram(proctest::ProgramProcess& p, const char* mainTitle)
    {
        p.Signal(SIGKILL);
        p.Wait(proctest::kHangMs);
        EXPECT_TRUE(Session::WaitFor([&] { return session.FindWindows(mainTitle).empty(); }, proctest::kHangMs));
    }

    // The window with the title once the window manager shows it: mapped,
    // in its normal state and framed. Empty when it does not come.
    std::string WaitForWindow(const char* title, proctest::ProgramProcess& p)
    {
        std::string id;
        Session::WaitFor(
            [&] {
                if (p.Ended())
                    return true;
                const std::vector<std::string> ids = session.FindWindows(title);
                if (ids.empty())
                    return false;
                id = ids.front();
                const WindowState s = session.Window(id);
                return s.viewable && s.normal && s.framed;
            },
            proctest::kHangMs);
        const WindowState s = session.Window(id);
        EXPECT_TRUE(s.viewable && s.normal && s.framed) << title << ": " << s.Text();
        EXPECT_FALSE(p.Ended()) << "the program ended, status " << p.Status();
        return s.viewable && s.normal && s.framed ? id : std::string();
    }

    // Waits until the window's state satisfies `good` and still does once the
    // program and the window manager have answered everything sent before (a
    // late answer could still change it); gives the last state seen.
    template <typename Pred>
    WindowState WaitForState(const std::string& id, Pred good)
    {
        WindowState s;
        const auto check = [&] {
            s = session.Window(id);
            return s.viewable && s.normal && s.framed && work.Contains(s.frame) && good(s);
        };
        const auto end = std::chrono::steady_clock::now() + proctest::kHang;
        while (Session::WaitFor(check, RemainingMs(end)) && session.Settle(id) && !check())
            ;
        return s;
    }

    Session session;
    Rect work;

private:
    static int RemainingMs(std::chrono::steady_clock::time_point end)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<long long>(0, left.count()));
    }
};

}   // namespace desktop
