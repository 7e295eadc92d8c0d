// The program's windows on a desktop with a window manager (openbox, and
// fluxbox, on Xvfb), the program started as a process: a start in the wide
// layout, the switches between the layouts from the View menu and the double
// click, and every window within the screen's work area with its frame. On a
// full-HD screen, a small one, and a small one with 144 dpi fonts, under each
// window manager. How a window manager and a program meet when a window is
// mapped varies from start to start, so each case starts the program several
// times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "desktop_program.h"

using namespace proctest;

namespace {

struct Screen {
    const char* name;
    int width, height;
    const char* fontDpi;   // QT_FONT_DPI for the program, or none
    // Screen pixels per pixel of the program's layout: Qt scales the windows
    // with the font resolution.
    double scale;
};

const Screen kScreens[] = {
    {"FullHd", 1920, 1080, nullptr, 1.0},
    {"Small", 800, 600, nullptr, 1.0},
    {"SmallWithLargeFonts", 1024, 768, "144", 1.5},
};

void PrintTo(const Screen& s, std::ostream* os)
{
    *os << s.width << "x" << s.height << (s.fontDpi ? std::string(" at ") + s.fontDpi + " dpi" : std::string());
}

const char* const kMainTitle = "^KV-Tes Controller$";
const char* const kDiscoveryTitle = "^Search for Devices on Local Network$";
const char* const kCommTitle = "^PSU Communication KV-Tes$";

class DesktopWindows : public desktop::ProgramOnDesktopTest,
                       public ::testing::WithParamInterface<std::tuple<desktop::WindowManager, Screen>> {
protected:
    void SetUp() override
    {
        ProgramOnDesktopTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(StartDesktop(Shown().width, Shown().height, std::get<0>(GetParam())));
    }

    const Screen& Shown() const { return std::get<1>(GetParam()); }

    void WriteSettings(const std::string& text)
    {
        const fs::path dir = fs::path(home.path) / ".config/Vost Brandel Service/PSU KV-Tes";
        fs::create_directories(dir);
        std::ofstream(dir / "VostPSUtes.ini") << text;
    }

    void StartProgram(ProgramProcess& p, const std::vector<std::string>& args)
    {
        ProgramOnDesktopTest::StartProgram(p, args, Shown().fontDpi);
    }
    void EndProgram(ProgramProcess& p) { ProgramOnDesktopTest::EndProgram(p, kMainTitle); }

    // Layout pixels as screen pixels.
    int Px(int layoutPixels) const { return static_cast<int>(std::lround(layoutPixels * Shown().scale)); }
    // Where the scale is fractional, sizes and frames are rounded to whole
    // pixels on either side: a size may be off by that much.
    int Slack() const { return Shown().scale == std::floor(Shown().scale) ? 0 : 3; }

    // The size the program aims at, as far as the work area gives room for
    // it beside the window's frame.
    int WantWidth(const desktop::WindowState& s, int layoutWidth) const
    {
        return std::min(Px(layoutWidth), work.width - (s.frame.width - s.client.width));
    }
    int WantHeight(const desktop::WindowState& s, int layoutHeight) const
    {
        return std::min(Px(layoutHeight), work.height - (s.frame.height - s.client.height));
    }
    bool Near(int have, int want) const { return std::abs(have - want) <= Slack(); }
};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<desktop::WindowManager, Screen>>& info)
{
    std::string wm = desktop::WindowManagerName(std::get<0>(info.param));
    wm[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(wm[0])));
    return wm + std::get<1>(info.param).name;
}

}   // namespace

// The View menu from the keyboard: the third menu of the bar, whose first
// item is "Narrow Window" and second "Wide Window" (Alt+W itself belongs to
// the power set-point).
constexpr const char* kNarrowKeys = "alt+f Right Right Return";
constexpr const char* kWideKeys = "alt+f Right Right Down Return";

TEST_P(DesktopWindows, WideLayoutAtStartFromTheMenuAndTheDoubleClick)
{
    WriteSettings("[Program]\nWideWindow=1\n");
    constexpr int kStarts = 3;
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(kStarts));
        ProgramProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p, {"/noconnect"}));
        const std::string main = WaitForWindow(kMainTitle, p);
        ASSERT_FALSE(main.empty());
        const auto wide = [this](const desktop::WindowState& s) {
            return Near(s.client.width, WantWidth(s, 900)) && Near(s.client.height, WantHeight(s, 580)) &&
                   s.maximizeButton;
        };
        // The narrow window: the layout's width, with a scroll bar beside it
        // where the screen is too low for the layout, and the layout's
        // height, or the work area's where that is lower.
        const auto narrow = [this](const desktop::WindowState& s) {
            return s.client.width >= Px(520) - Slack() && s.client.width <= Px(560) &&
                   Near(s.client.height, WantHeight(s, 792)) && !s.maximizeButton;
        };

        desktop::WindowState s = WaitForState(main, wide);
        EXPECT_TRUE(wide(s) && work.Contains(s.frame)) << "started wide: " << s.Text() << " on " << work.Text();

        session.Activate(main);
        session.Keys(kNarrowKeys);
        s = WaitForState(main, narrow);
        EXPECT_TRUE(narrow(s) && work.Contains(s.frame)) << "View > Narrow Window: " << s.Text();

        session.Keys(kWideKeys);
        s = WaitForState(main, wide);
        EXPECT_TRUE(wide(s) && work.Contains(s.frame)) << "View > Wide Window: " << s.Text();

        // A double click on a free part of the window (left of every
        // control) gives it the height 789.
        session.DoubleClick(main, 3, s.client.height / 2);
        const auto tall = [this](const desktop::WindowState& st) {
            return Near(st.client.height, WantHeight(st, 789)) && Near(st.client.width, WantWidth(st, 900));
        };
        s = WaitForState(main, tall);
        EXPECT_TRUE(tall(s) && work.Contains(s.frame)) << "double click: " << s.Text();
        EndProgram(p);
    }
}

TEST_P(DesktopWindows, EveryWindowLiesWithinTheWorkArea)
{
    constexpr int kStarts = 2;
    for (int start = 1; start <= kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start) + " of " + std::to_string(kStarts));
        ProgramProcess p;
        ASSERT_NO_FATAL_FAILURE(StartProgram(p, {"/noconnect", "/discovery"}));
        const std::string main = WaitForWindow(kMainTitle, p);
        const std::string discovery = WaitForWindow(kDiscoveryTitle, p);
        ASSERT_FALSE(main.empty());
        ASSERT_FALSE(discovery.empty());
        session.Activate(main);
        session.Keys("alt+s m");   // Settings > Communication ...
        const std::string comm = WaitForWindow(kCommTitle, p);
        ASSERT_FALSE(comm.empty());

        desktop::WindowState s = WaitForState(main, [](const desktop::WindowState&) { return true; });
        EXPECT_TRUE(work.Contains(s.frame)) << "main window " << s.Text() << " on " << work.Text();
        // The other two keep their designed sizes where the screen has room
        // for them, and take the whole work area where it has not.
        struct Designed {
            const char* what;
            const std::string& id;
            int width, height;
        };
        for (const Designed& d :
             {Designed{"discovery window", discovery, 890, 459}, Designed{"communication window", comm, 655, 549}}) {
            const auto designed = [&](const desktop::WindowState& st) {
                return Near(st.client.width, WantWidth(st, d.width)) &&
                       Near(st.client.height, WantHeight(st, d.height));
            };
            s = WaitForState(d.id, designed);
            EXPECT_TRUE(designed(s) && work.Contains(s.frame)) << d.what << " " << s.Text() << " on " << work.Text();
        }
        EndProgram(p);
    }
}

INSTANTIATE_TEST_SUITE_P(WindowManagersAndScreens, DesktopWindows,
                         ::testing::Combine(::testing::Values(desktop::WindowManager::Openbox,
                                                              desktop::WindowManager::Fluxbox),
                                            ::testing::ValuesIn(kScreens)),
                         CaseName);
