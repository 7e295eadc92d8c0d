// Test entry point shared by every test program: widgets and the message layer
// need a QApplication, and tests run without a display.
#include <QApplication>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    // QApplication switches the C library to the user's locale; the program
    // itself puts numbers back to "C" in the same way.
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
