// The program as a real process with a settings file that an editor saved
// with CR alone as line end: every line counts, so the address and the
// automatic connection in it take effect at start.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "program_process.h"

using namespace proctest;

using StartWithCrSettings = ProgramProcessTest;

TEST_F(StartWithCrSettings, AnAddressAndAutomaticConnectionInACrOnlyFileConnectAtStart)
{
    StartSimulator();
    const std::string dir = home.path + "/.config/Vost Brandel Service/PSU KV-Tes/";
    fs::create_directories(dir);
    const std::string file = dir + "VostPSUtes.ini";
    const std::string text =
        "; bench 3\r[Device]\rAddress=127.0.0.1\rPort=" + port + "\rConnectAutomatically=1\r\r[Output]\rMeasDelay=300\r";
    {
        std::ofstream out(file, std::ios::binary);
        out << text;
    }

    ProgramProcess p;
    ASSERT_TRUE(p.Start({}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, kHangMs)) << "the program did not connect";
    EXPECT_TRUE(SimHasLine("*IDN?"));

    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(kHangMs));
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(SimHasLine(kOutputOffLocal));
    // Read, never written on the way out.
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}
