// The main window's layouts and the window manager's maximize and restore on
// a desktop (Xvfb with openbox, and with fluxbox), the program started as a
// process: View > Narrow Window after the wide layout gives the narrow size
// also when the window manager reads the new size limits before the new
// size; a maximized window, restored, comes back at its size before; and on
// small screens the About box lies within the work area. Each case starts
// the program several times: how a window manager and a program meet varies
// from start to start.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_program.h"

namespace layout_restore {

using proctest::LaunchOptions;
using proctest::ProgramProcess;

const char* const kFrontTitle = "^KV-Tes Controller$";
const char* const kAboutTitle = "^Vost KV-Tessera power supply controller$";

// The View menu from the keyboard (the third menu of the bar: "Narrow
// Window", then "Wide Window").
const char* const kViewNarrow = "alt+f Right Right Return";
const char* const kViewWide = "alt+f Right Right Down Return";

// A window's size as "widthxheight".
std::string SizeOf(const desktop::WindowState& s)
{
    return std::to_string(s.client.width) + "x" + std::to_string(s.client.height);
}

std::string SizeText(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// The window manager of the session: the child of this process that runs
// it. 0 when there is none.
pid_t WindowManagerPid(desktop::WindowManager wm)
{
    const std::string name = desktop::WindowManagerName(wm);
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    pid_t found = 0;
    while (dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // pid (comm) state ppid ...
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && line.substr(open + 1, close - open - 1) == name) {
            found = pid;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// The program's windows on a desktop with a window manager; the program in
// its narrow layout at start unless the settings say otherwise.
class DesktopFixture : public desktop::ProgramOnDesktopTest {
protected:
    void StartProgram(ProgramProcess& p, const char* fontDpi = nullptr)
    {
        ProgramOnDesktopTest::StartProgram(p, {"/noconnect"}, fontDpi);
    }
    void EndProgram(ProgramProcess& p) { ProgramOnDesktopTest::EndProgram(p, kFrontTitle); }

    // The window manager's state list of a window (_NET_WM_STATE).
    std::string NetState(const std::string& id) const { return session.X("xprop -id " + id + " _NET_WM_STATE"); }
    bool Maximized(const std::string& id) const
    {
        const std::string s = NetState(id);
        return s.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos ||
               s.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    }

    // Waits until the window's client size is `width` x `height` and stays so
    // (WaitForState); gives the last state seen.
    desktop::WindowState WaitForSize(const std::string& id, int width, int height)
    {
        return WaitForState(
            id, [&](const desktop::WindowState& s) { return s.client.width == width && s.client.height == height; });
    }
};

class DesktopLayoutRestore : public DesktopFixture, public ::testing::WithParamInterface<desktop::WindowManager> {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(StartDesktop(1920, 1080, GetParam()));
    }
};

std::string WindowManagerParamName(const ::testing::TestParamInfo<desktop::WindowManager>& info)
{
    return desktop::WindowManagerName(info.param);
}

}   // namespace layout_restore

using namespace layout_restore;

// View > Wide Window, then View > Narrow Window: the narrow window is 520 x
// 792, the layout's size, whole on a full-HD screen. The narrow layout also
// narrows the window's size limits; a window manager busy when the program
// asks for both reads the limits first and answers with the narrow width at
// the wide height before it takes the new size. Held here until the program
// has asked for both, it shows the program's answer to that: it waits for
// the size asked for, and does not ask for a narrow window at the wide
// height.
TEST_P(DesktopLayoutRestore, ViewNarrowAfterWideGivesTheNarrowSize)
{
    constexpr int kStarts = 3;
    const pid_t wm = WindowManagerPid(GetParam());
    ASSERT_GT(wm, 0) << "the window manager's process was not found";
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(kStarts));
        ProgramProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p));
        const std::string main = WaitForWindow(kFrontTitle, p);
        ASSERT_FALSE(main.empty());
        desktop::WindowState s = WaitForSize(main, 520, 792);
        EXPECT_EQ(SizeOf(s), "520x792") << "at start: " << s.Text();
        session.Activate(main);

        for (const bool heldWindowManager : {false, true}) {
            SCOPED_TRACE(heldWindowManager ? "window manager held" : "window manager running");
            session.Keys(kViewWide);
            s = WaitForSize(main, 900, 580);
            EXPECT_EQ(SizeOf(s), "900x580") << "View > Wide Window: " << s.Text();
            if (heldWindowManager) {
                ASSERT_EQ(::kill(wm, SIGSTOP), 0);
                session.Keys(kViewNarrow);
                // The narrow layout's last steps: the size limits, then the
                // decorations without a maximize button.
                const bool asked = desktop::Session::WaitFor(
                    [&] {
                        return session.X("xprop -id " + main + " WM_NORMAL_HINTS")
                                       .find("program specified maximum size: 520 by") != std::string::npos &&
                               !session.Window(main).maximizeButton;
                    },
                    proctest::kHangMs);
                ASSERT_EQ(::kill(wm, SIGCONT), 0);
                ASSERT_TRUE(asked) << "the program did not ask for the narrow layout's limits";
            } else {
                session.Keys(kViewNarrow);
            }
            s = WaitForSize(main, 520, 792);
            EXPECT_EQ(SizeOf(s), "520x792") << "View > Narrow Window: " << s.Text();
        }
        EndProgram(p);
    }
}

// Maximized by the window manager and restored (as from the title bar or
// the window menu), the window comes back at the size it had, in both
// layouts. A resize of the program's own while the window manager holds the
// size would become the size a restore gives back.
TEST_P(DesktopLayoutRestore, MaximizeThenRestoreGivesBackTheSize)
{
    constexpr int kStarts = 3;
    ASSERT_EQ(desktop::NotInstalled({"wmctrl"}), "");
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(kStarts));
        ProgramProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p));
        const std::string main = WaitForWindow(kFrontTitle, p);
        ASSERT_FALSE(main.empty());
        session.Activate(main);
        for (const bool wide : {false, true}) {
            SCOPED_TRACE(wide ? "wide layout" : "narrow layout");
            const int width = wide ? 900 : 520, height = wide ? 580 : 792;
            if (wide)
                session.Keys(kViewWide);
            desktop::WindowState s = WaitForSize(main, width, height);
            ASSERT_EQ(SizeOf(s), SizeText(width, height)) << "before: " << s.Text();

            session.X("wmctrl -i -r " + main + " -b add,maximized_vert,maximized_horz");
            EXPECT_TRUE(desktop::Session::WaitFor(
                [&] {
                    const desktop::WindowState m = session.Window(main);
                    return Maximized(main) && m.client.height > height;
                },
                proctest::kHangMs))
                << "not maximized: " << session.Window(main).Text() << " " << NetState(main);

            session.X("wmctrl -i -r " + main + " -b remove,maximized_vert,maximized_horz");
            EXPECT_TRUE(desktop::Session::WaitFor([&] { return !Maximized(main); }, proctest::kHangMs))
                << NetState(main);
            s = WaitForSize(main, width, height);
            EXPECT_EQ(SizeOf(s), SizeText(width, height)) << "restored: " << s.Text();
            EXPECT_TRUE(work.Contains(s.frame)) << s.Text() << " on " << work.Text();
        }
        EndProgram(p);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, DesktopLayoutRestore,
                         ::testing::Values(desktop::WindowManager::Openbox, desktop::WindowManager::Fluxbox),
                         WindowManagerParamName);

namespace layout_restore {

struct SmallScreen {
    const char* name;
    int width, height;
    const char* fontDpi;
};

void PrintTo(const SmallScreen& s, std::ostream* os)
{
    *os << s.width << "x" << s.height << (s.fontDpi ? std::string(" at ") + s.fontDpi + " dpi" : std::string());
}

class DesktopSmallScreens : public DesktopFixture, public ::testing::WithParamInterface<SmallScreen> {
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(StartDesktop(GetParam().width, GetParam().height, desktop::WindowManager::Openbox));
    }
};

std::string SmallScreenName(const ::testing::TestParamInfo<SmallScreen>& info)
{
    return info.param.name;
}

}   // namespace layout_restore

// File > About: the box with its long text lies within the work area, frame
// and all, and its OK button (the default button: Return) closes it.
TEST_P(DesktopSmallScreens, TheAboutBoxLiesWithinTheWorkArea)
{
    constexpr int kStarts = 2;
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(kStarts));
        ProgramProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p, GetParam().fontDpi));
        const std::string main = WaitForWindow(kFrontTitle, p);
        ASSERT_FALSE(main.empty());
        session.Activate(main);
        session.Keys("alt+f a");
        const std::string about = WaitForWindow(kAboutTitle, p);
        ASSERT_FALSE(about.empty());
        desktop::WindowState s;
        const bool within = desktop::Session::WaitFor(
            [&] {
                s = session.Window(about);
                return s.framed && work.Contains(s.frame);
            },
            proctest::kHangMs);
        EXPECT_TRUE(within) << "About box " << s.Text() << " on " << work.Text();
        session.Activate(about);
        session.Keys("Return");
        EXPECT_TRUE(
            desktop::Session::WaitFor([&] { return session.FindWindows(kAboutTitle).empty(); }, proctest::kHangMs))
            << "Return did not close the About box";
        EndProgram(p);
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, DesktopSmallScreens,
                         ::testing::Values(SmallScreen{"Small", 800, 600, nullptr},
                                           SmallScreen{"SmallWithLargeFonts", 1024, 768, "144"}),
                         SmallScreenName);
