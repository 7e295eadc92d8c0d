// The front panel together with the real communication window and client
// thread, against the simulated power supply.
#include <QAction>
#include <QLabel>

#include "test_frontpanel_util.h"

using namespace fptest;

using FrontWithComm = ConnectedTest;

TEST_F(FrontWithComm, WideLayoutSwitchesFastModeOffAndNarrowLeavesItOff)
{
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODEON, 0);
    ASSERT_TRUE(psucomf->fastmodecb->isChecked());
    ASSERT_EQ(PollIntervalMs.load(), 7);

    PsuFrontpF->wideMNClick();
    EXPECT_FALSE(psucomf->fastmodecb->isChecked());
    EXPECT_EQ(PollIntervalMs.load(), 86);
    PsuFrontpF->narrowMNClick();
    EXPECT_FALSE(psucomf->fastmodecb->isChecked());
    // Wide with fast mode already off leaves it off (no toggle).
    PsuFrontpF->wideMNClick();
    EXPECT_FALSE(psucomf->fastmodecb->isChecked());
}

TEST_F(FrontWithComm, ConnectItemConnectsAndDisconnects)
{
    StartSimulator();
    Connect();
    EXPECT_EQ(PsuFrontpF->connectmi->text(), "&Disconnect!");
    EXPECT_TRUE(HasLine("*IDN?"));

    PsuFrontpF->connectmiClick();
    ASSERT_TRUE(WaitUntil([] { return PsuFrontpF->connectmiTag == 2; }));
    ASSERT_TRUE(WaitForDeviceShutdown(3000));
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));
}

TEST_F(FrontWithComm, NegativeSetPointsReachACpUnitExactlyOnce)
{
    StartSimulator("cp");
    Connect();
    // The connection sends the negative set-points of its own; a loaded
    // machine may not have sent them yet when Connect returns.
    ASSERT_TRUE(SimSaw([](const std::string& l) { return l.find("sour:curr:neg") != std::string::npos; }));
    NegCurrSet = -2.0;
    NegPowerSet = -300.0;
    OutputOn = false;
    sim->ClearLines();

    PsuFrontpF->FrontWndMessage(FW_SENDNEGDELAYED, 5);
    const std::string line = "SYST:COM:WAT SET,5000;sour:curr:neg -2.000;sour:pow:neg -300;output 0";
    const auto isNeg = [&line](const std::string& l) { return l.rfind(line, 0) == 0; };
    ASSERT_TRUE(SimSaw(isNeg));
    // A few more polls go by; the line is not repeated.
    const size_t seen = sim->Lines().size();
    ASSERT_TRUE(WaitUntil([&] { return sim->Lines().size() >= seen + 4; }));
    EXPECT_EQ(CountLines(isNeg), 1u);
    EXPECT_EQ(CountLines([](const std::string& l) { return l.find("sour:curr:neg") != std::string::npos; }), 1u);
}

TEST_F(FrontWithComm, DiscoveryWindowOpensOnRequest)
{
    ASSERT_EQ(DiscoveryWnd.load(), 0);
    PsuFrontpF->FrontWndMessage(FW_STARTSEARCH, 0);   // no window: nothing happens
    EXPECT_EQ(DiscoveryWnd.load(), 0);
    // Without an address the Connect item opens the discovery window instead.
    psucomf->hoste->clear();
    PsuFrontpF->FrontWndMessage(FW_CONNECTTOGGLE, 0);
    EXPECT_NE(DiscoveryWnd.load(), 0);
    EXPECT_EQ(PsuFrontpF->connectmiTag, 2);
    EXPECT_FALSE(psucomf->ClientAlive());
}
