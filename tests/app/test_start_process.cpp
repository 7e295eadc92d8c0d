// The program as a real process: the usage request, a start that connects to
// the simulated power supply, and an orderly end that leaves the unit in local
// control with its output off.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <signal.h>
#include <string>
#include <thread>
#include <vector>

#include "app/program_start.h"
#include "program_process.h"

using namespace proctest;

namespace {

class StartProcess : public ProgramProcessTest {
protected:
    // The process ends by itself with status 0, and the client thread's
    // shut-down reached the unit before it did.
    void ExpectOrderlyEnd(ProgramProcess& p)
    {
        ASSERT_TRUE(p.Wait(kHangMs));
        ASSERT_TRUE(p.ExitedNormally());
        EXPECT_EQ(p.ExitCode(), 0);
        EXPECT_TRUE(SimHasLine(kOutputOffLocal));
        EXPECT_TRUE(SimHasLine(kWatchdogStop));
        EXPECT_FALSE(sim->State().outputOn);
    }
};

} // namespace

TEST_F(StartProcess, QuestionMarkShowsUsageAndExitsWithTwo)
{
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"?"}, {"/?"}, {"-?"}, {"/a?", "/c"}, {"?", "/a", "127.0.0.1", "/c"}}) {
        SCOPED_TRACE(args[0]);
        ProgramProcess p;
        LaunchOptions options;
        options.captureOutput = true;
        ASSERT_TRUE(p.Start(args, home.path, options));
        ASSERT_TRUE(p.Wait(kHangMs));
        ASSERT_TRUE(p.ExitedNormally());
        EXPECT_EQ(p.ExitCode(), 2);
        EXPECT_NE(p.Output().find("Command line options: \n /t - application \"title\"\n"), std::string::npos)
            << p.Output();
        EXPECT_NE(p.Output().find("psukvtes /a 192.168.0.151\n"), std::string::npos);
        // No window, no settings: nothing was written under the home folder.
        EXPECT_TRUE(home.Empty());
    }
}

TEST_F(StartProcess, HelpPrintsTheUsageAndExitsWithoutAWindow)
{
    StartSimulator();
    // With an address and /c beside it: a window would connect, so a start
    // would show at the simulator.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"/a", "127.0.0.1", "/p", port, "/c", "--help"}}) {
        SCOPED_TRACE(args.back());
        ProgramProcess p;
        LaunchOptions options;
        options.captureOutput = true;
        // A screen the usage box could be shown on: --help still shows none.
        options.extraEnv = {"QT_QPA_PLATFORM=xcb", "DISPLAY=:1234"};
        ASSERT_TRUE(p.Start(args, home.path, options));
        ASSERT_TRUE(p.Wait(kHangMs)) << "the program did not end by itself";
        ASSERT_TRUE(p.ExitedNormally());
        EXPECT_EQ(p.ExitCode(), 0);
        EXPECT_EQ(p.Output(), UsageText() + "\n");
        EXPECT_TRUE(home.Empty());
    }
    EXPECT_EQ(sim->AcceptedConnections(), 0);
}

TEST_F(StartProcess, ANormalStartPrintsNothingOnStandardOutput)
{
    StartSimulator();
    ProgramProcess p;
    LaunchOptions options;
    options.captureOutput = true;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path, options));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, kHangMs)) << "the program did not connect";
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(kHangMs));
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_EQ(p.Output(), "");
}

// Arguments the program has no use for are named on stderr, once; the start
// goes on as without them.
TEST_F(StartProcess, IgnoredArgumentsAreNamedAndTheStartGoesOn)
{
    StartSimulator();
    const std::string hint = " (options begin with \"/\"; psukvtes --help lists them)\n";
    struct Case {
        std::vector<std::string> args;
        std::string line;   // "" for none
        bool connects;
    };
    const Case cases[] = {
        {{"/x", "--version", "10.0.0.9"}, "psukvtes: ignored arguments: /x --version 10.0.0.9" + hint, false},
        {{"/a", "127.0.0.1", "/p", port, "/c", "10.0.0.9"}, "psukvtes: ignored argument: 10.0.0.9" + hint, true},
        // Qt's own options are the toolkit's, not ignored.
        {{"-platform", "offscreen", "/a", "127.0.0.1", "/p", port, "/c"}, "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        ProgramProcess p;
        LaunchOptions options;
        options.captureErrors = true;
        const size_t polledBefore = sim->Lines().size();   // this start's lines come after
        ASSERT_TRUE(p.Start(c.args, home.path, options));
        if (c.connects) {
            const auto polledSince = [&] {
                const std::vector<std::string> lines = sim->Lines();
                for (size_t i = polledBefore; i < lines.size(); ++i)
                    if (lines[i].find("meas:volt?") != std::string::npos)
                        return true;
                return false;
            };
            ASSERT_TRUE(WaitFor(polledSince, kHangMs)) << "the program did not connect";
        } else {
            ASSERT_TRUE(WaitFor([&] { return p.Errors().find("ignored") != std::string::npos || p.Ended(); }, kHangMs));
        }
        ASSERT_FALSE(p.Ended()) << "status " << p.Status() << "\n" << p.Errors();
        p.Signal(SIGTERM);
        ASSERT_TRUE(p.Wait(kHangMs));
        EXPECT_EQ(p.ExitCode(), 0);
        const std::string& errors = p.Errors();
        const size_t at = errors.find("psukvtes: ignored");
        if (c.line.empty()) {
            EXPECT_EQ(at, std::string::npos) << errors;
        } else {
            ASSERT_NE(at, std::string::npos) << errors;
            EXPECT_EQ(errors.substr(at, c.line.size()), c.line);
            EXPECT_EQ(errors.find("psukvtes: ignored", at + 1), std::string::npos) << errors;
        }
    }
}

TEST_F(StartProcess, ConnectsAndQuitsLeavingTheUnitSafe)
{
    StartSimulator();
    ProgramProcess p;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, kHangMs)) << "the program did not connect";
    EXPECT_TRUE(SimHasLine("*IDN?"));
    EXPECT_NE(sim->State().remoteCv, "LOC");

    // A termination request closes the main window the orderly way.
    p.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(ExpectOrderlyEnd(p));
    // Settings are never written on exit.
    EXPECT_FALSE(fs::exists(home.path + "/.config/Vost Brandel Service/PSU KV-Tes/VostPSUtes.ini"));
}

TEST_F(StartProcess, RepeatedTerminationSignalsStillEndTheOrderlyWay)
{
    StartSimulator();
    ProgramProcess p;
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/c"}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, kHangMs)) << "the program did not connect";
    // An impatient operator: Ctrl+C, then a kill, while the first close runs.
    p.Signal(SIGINT);
    p.Signal(SIGTERM);
    p.Signal(SIGTERM);
    ASSERT_NO_FATAL_FAILURE(ExpectOrderlyEnd(p));
}

TEST_F(StartProcess, QuestionMarkOnlyCountsInTheFirstArgument)
{
    StartSimulator();
    ProgramProcess p;
    ASSERT_TRUE(p.Start({"/c", "?", "/a", "127.0.0.1", "/p", port}, home.path));
    ASSERT_TRUE(WaitFor([this] { return SimPolled(); }, kHangMs)) << "the program did not connect";
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(kHangMs));
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(SimHasLine(kOutputOffLocal));
}

TEST_F(StartProcess, NoconnectWinsOverConnectAndTheEndIgnoresOtherWindows)
{
    StartSimulator();
    ProgramProcess p;
    // The discovery window stays open; closing the main window still ends the run.
    ASSERT_TRUE(p.Start({"/a", "127.0.0.1", "/p", port, "/noconnect", "/connect", "/d"}, home.path));
    // Once the program runs its own code, long enough for a connection to
    // have shown up had one been started.
    ASSERT_TRUE(WaitFor([&] { return p.Catches(SIGTERM); }, kHangMs)) << "the program did not start";
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(sim->AcceptedConnections(), 0);
    p.Signal(SIGTERM);
    ASSERT_TRUE(p.Wait(kHangMs));
    EXPECT_TRUE(p.ExitedNormally());
    EXPECT_EQ(p.ExitCode(), 0);
    EXPECT_TRUE(sim->Lines().empty());
}
