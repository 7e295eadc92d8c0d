// What the operator sees of the main window beyond its displays: the taskbar
// label, the communication status at the right of the menu bar, the hints,
// the output menu item and the start-up picture in the wide layout.
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QToolTip>

#include <mutex>

#include "frontpanel/device_info.h"
#include "frontpanel/display_refresh.h"
#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

const QString kCaption = QStringLiteral("KV-Tes Controller");

void Publish(double volt, double curr, uint32_t regA)
{
    std::lock_guard<std::mutex> lock(ClientLock);
    MeasVolt = volt;
    MeasCurr = curr;
    MeasCurrFilt = curr;
    StatusRegA = static_cast<int>(regA);
    StatusRegB = 0;
}

class FrontLook : public FrontPanelTest {
protected:
    void SetUp() override
    {
        LastStatusA = 0;
        OutShownOn = false;
        FrontPanelTest::SetUp();
        VoltLimit = 60.0;
        CurrLimit = 10.0;
        PowerLimit = 600.0;
        MeasInterval = -1;
    }
    void TearDown() override
    {
        QToolTip::hideText();
        SetApplicationTitle(kDefaultApplicationTitle);
        NoticeText = "\u26A0\n";
        FrontPanelTest::TearDown();
    }
    // The main window again, created after the program entry has set `title`
    // (as the start-up does with the title option).
    void RecreateWithTitle(const std::string& title)
    {
        delete NgrafF;
        delete PsuFrontpF;
        SetApplicationTitle(title);
        front = new TPsuFrontpF();
        graph = new TNgrafF();
        front->show();
        Pump(5);
    }
    QLabel* StartupPicture() const { return front->client->findChild<QLabel*>(QStringLiteral("startupPicture")); }
};

} // namespace

TEST_F(FrontLook, TheApplicationTitleIsTheTaskbarLabelOfTheMainWindow)
{
    EXPECT_EQ(front->windowIconText().toStdString(), "Vost KV-Tessera power supply controller");

    CustomTitle = "Lab 3";
    RecreateWithTitle("KV-Tes - Lab 3");
    EXPECT_EQ(front->windowIconText().toStdString(), "KV-Tes - Lab 3");

    // While the taskbar shows the values, each refresh writes them there.
    front->vatittlemn->trigger();
    ASSERT_TRUE(front->vatittlemn->isChecked());
    Publish(12.345, 1.5, 0x2000);
    front->RefreshDisplays(true, 86);
    EXPECT_EQ(front->windowIconText().toStdString(), "18.5W 12.3V 1.5A");
    Publish(100.0, 20.0, 0x2000);
    front->RefreshDisplays(false, 86);
    EXPECT_EQ(front->windowIconText().toStdString(), "2.0kW 100.0V 20.0A");

    front->vatittlemn->trigger();
    EXPECT_EQ(front->windowIconText().toStdString(), "KV-Tes - Lab 3");
    // The caption is the window's own throughout.
    EXPECT_EQ(front->windowTitle(), kCaption);
    // ...and the boxes the program captions with the title still get it.
    EXPECT_EQ(ApplicationTitle(), "KV-Tes - Lab 3");
}
