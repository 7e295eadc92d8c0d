// Test entry point shared by every test program: widgets and the message layer
// need a QApplication, and tests run without a display.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>

#include "app/notice_boxes.h"

int main(int argc, char** argv)
{
    // The offscreen platform's own screen is 800x800. Tests get a full-HD
    // screen, on which the windows have their designed sizes; the tests of
    // smaller and scaled screens name their own.
    std::string screenConfig;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!platform || std::string(platform) == "offscreen") {
        char configTemplate[] = "/tmp/psu-test-screen-XXXXXX";
        const int fd = mkstemp(configTemplate);
        if (fd >= 0) {
            close(fd);
            screenConfig = configTemplate;
            std::ofstream(screenConfig) << R"({"screens": [{"name": "screen", "x": 0, "y": 0,)"
                                           R"( "width": 1920, "height": 1080}]})";
            setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screenConfig).c_str(), 1);
        } else {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
    }
    // Tests never read or write the developer's own settings and data: the
    // program's folders live below HOME, so every test program gets its own.
    char homeTemplate[] = "/tmp/psu-test-home-XXXXXX";
    const char* home = mkdtemp(homeTemplate);
    if (home)
        setenv("HOME", home, 1);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = 0;
    {
        QApplication app(argc, argv);
        // QApplication switches the C library to the user's locale; the
        // program itself puts numbers back to "C" in the same way.
        std::setlocale(LC_NUMERIC, "C");
        // The boxes the program would show; a test that expects one installs
        // a receiver of its own over this.
        InstallNoticeReceiver(&app, ShowNoticeOnScreen);
        rc = RUN_ALL_TESTS();
        UninstallNoticeReceiver(&app);
    }
    std::error_code ec;
    if (home)
        std::filesystem::remove_all(home, ec);
    if (!screenConfig.empty())
        std::filesystem::remove(screenConfig, ec);
    return rc;
}
