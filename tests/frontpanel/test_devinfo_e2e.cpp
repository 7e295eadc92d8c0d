// Device-ready handling and the display refresh end to end: the real client
// thread and communication window against the simulated power supply.
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include "frontpanel/device_info.h"
#include "frontpanel/display_refresh.h"
#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

bool IsNegativeSetPointLine(const std::string& l)
{
    // The set-point command, not the rating query "sour:curr:neg:max?".
    return l.find("sour:curr:neg ") != std::string::npos;
}

class DevinfoE2E : public ConnectedTest {
protected:
    void SetUp() override
    {
        ConnectedTest::SetUp();
        SlaveMessageHook = [this](const std::string& text) { messages.push_back(text); };
    }
    void TearDown() override
    {
        SlaveMessageHook = nullptr;
        ConnectedTest::TearDown();
    }
    bool InfoShown() const { return !PsuFrontpF->psuinfost->text().isEmpty(); }
    std::vector<std::string> messages;
};

} // namespace

TEST_F(DevinfoE2E, CpUnitReceivesExactlyOneNegativeSetPointLine)
{
    StartSimulator("cp");
    Connect();
    ASSERT_TRUE(WaitUntil([this] { return InfoShown(); }, 3000));
    ASSERT_TRUE(SimSaw(IsNegativeSetPointLine, 3000));
    // Polls keep running meanwhile; nothing else may repeat the line.
    Pump(400);
    ASSERT_EQ(CountLines(IsNegativeSetPointLine), 1u);
    std::string line;
    for (const std::string& l : sim->Lines()) {
        if (IsNegativeSetPointLine(l))
            line = l;
    }
    // The settings' defaults: -1 A and the full sink power of the unit.
    EXPECT_NE(line.find("sour:curr:neg -1.000;sour:pow:neg -5000;output 0"), std::string::npos) << line;

    TPsuFrontpF* f = PsuFrontpF;
    EXPECT_EQ(f->voltsb->maximum(), 808);    // 80 V with 1 % headroom, tenths
    EXPECT_EQ(f->wattsb->maximum(), 5095);   // 5000 W with 1.9 %
    EXPECT_EQ(f->negwattsb->minimum(), -5095);
    EXPECT_FALSE(f->NegGB->isHidden());
    EXPECT_EQ(f->aliml->text(), QString::fromUtf8("L\u00B1"));
    const QString info = f->psuinfost->text();
    EXPECT_TRUE(info.startsWith("Single PSU\nNORDA,KV-Tes 80-120-CP-5,")) << info.toStdString();
    EXPECT_TRUE(info.endsWith("\nIP Address: 127.0.0.1")) << info.toStdString();
    EXPECT_TRUE(messages.empty());
}

TEST_F(DevinfoE2E, EveryCpSetPointEditShowsTheSetPointSentToTheUnit)
{
    // At 1000 W the power bar already stands at the rating's position, and the
    // negative current bar at -1 A: neither moves, and still both edits show
    // what the unit is given.
    StartSimulator("cp", [](psusim::Config& c) {
        c.maxPower = 1000;
        c.maxNegPower = -1000;
        c.limPower = 1020;
        c.limNegPower = -1020;
    });
    Connect();
    ASSERT_TRUE(SimSaw(IsNegativeSetPointLine, 3000));
    EXPECT_EQ(CountLines([](const std::string& l) {
                  return l.find("sour:curr:neg -1.000;sour:pow:neg -1000;") != std::string::npos;
              }),
              1u);
    TPsuFrontpF* f = PsuFrontpF;
    EXPECT_FALSE(f->watted->isHidden());
    EXPECT_EQ(f->watted->text(), "1000");
    EXPECT_EQ(f->negamped->text(), "-1.00");
    EXPECT_EQ(f->negwatted->text(), "-1000");
    EXPECT_EQ(f->volted->text(), "1.00");
    EXPECT_EQ(f->amped->text(), "0.10");
}

TEST_F(DevinfoE2E, PlainUnitGetsNoNegativeSetPointsAndShowsItsStatus)
{
    StartSimulator("plain");
    Connect();
    ASSERT_TRUE(WaitUntil([this] { return InfoShown(); }, 3000));
    TPsuFrontpF* f = PsuFrontpF;
    EXPECT_EQ(f->voltsb->maximum(), 600);
    EXPECT_EQ(f->ampssb->maximum(), 100);
    EXPECT_TRUE(f->NegGB->isHidden());

    // Status bits set on the unit reach the indicators through the poll.
    sim->SetExtraStatusBits(0x4040, 0x10);
    ASSERT_TRUE(WaitUntil([f] { return f->statuslabel->text() == " DCF Lock"; }, 3000))
        << f->statuslabel->text().toStdString();
    ASSERT_TRUE(WaitUntil([f] { return f->seqstl->text() == QString::fromUtf8("\u00BB"); }, 3000));
    EXPECT_FALSE(f->trigb->isHidden());
    EXPECT_TRUE(f->psustatusl->text().startsWith("4040h 10h ")) << f->psustatusl->text().toStdString();
    EXPECT_GT(StatPoints, 0);
    EXPECT_EQ(CountLines(IsNegativeSetPointLine), 0u);
}

TEST_F(DevinfoE2E, SlaveUnitIsRefusedAndDisconnected)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator("plain", [](psusim::Config& cfg) {
        cfg.role = psusim::Role::Slave;
        cfg.msUnits = 2;
        cfg.msUnitId = 1;
    }));
    ShiftHeld = false;

    psucomf->hoste->setText(QStringLiteral("127.0.0.1"));
    psucomf->porte->setText(QString::number(sim->TcpPort()));
    PsuFrontpF->connectmiClick();
    ASSERT_TRUE(WaitUntil([this] { return !messages.empty(); }, 5000));
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "I am slave, please contact my Master!\n\nDisconnecting...");
    EXPECT_TRUE(PsuFrontpF->psuinfost->text().startsWith("Slave PSU of 2 units, ID 1\n"))
        << PsuFrontpF->psuinfost->text().toStdString();
    EXPECT_EQ(PsuFrontpF->tabInfo->currentWidget(), PsuFrontpF->infisheet);
    ASSERT_TRUE(WaitUntil([] { return !psucomf->ClientAlive() && PsuFrontpF->connectmiTag == 2; }, 5000));
    EXPECT_FALSE(Connected);
}
