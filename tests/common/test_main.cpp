// Test entry point shared by every test program: widgets and the message layer
// need a QApplication, and tests run without a display.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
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
        rc = RUN_ALL_TESTS();
    }
    if (home) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}
