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

#include "frontpanel/app_properties.h"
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

// Pixels of `image` inside `r` whose colour is within `tolerance` of `c` in
// each channel.
int CountNear(const QImage& image, const QRect& r, const QColor& c, int tolerance = 24)
{
    int n = 0;
    const QRect inside = r.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (std::abs(p.red() - c.red()) <= tolerance && std::abs(p.green() - c.green()) <= tolerance &&
                std::abs(p.blue() - c.blue()) <= tolerance)
                ++n;
        }
    }
    return n;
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

TEST_F(FrontLook, CommunicationStatusShowsEveryTextWhole)
{
    QToolButton* item = front->timerinfButton;
    QMenuBar* bar = front->menuBar();
    front->HlavnyCasovacTimer();   // the run time in place of the start time
    // Each text after each other one: a longer text must not keep the width
    // of the shorter one before it.
    for (const int code : {FW_DISCONNECTED, FW_CONNECTED, FW_DISCONNECTED, FW_CONNECTED}) {
        front->FrontWndMessage(code, 2);
        Pump(5);
        const QString text = item->text();
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(text, code == FW_CONNECTED ? "Connected" : "Not Connected");
        EXPECT_GE(item->width(), item->sizeHint().width());
        EXPECT_GT(item->width(), item->fontMetrics().horizontalAdvance(text));
        EXPECT_LE(item->geometry().right(), bar->width() - 1);
        EXPECT_TRUE(item->isVisible());
        // It covers none of the menu's own items.
        const QRect output = bar->actionGeometry(front->OutputMN);
        EXPECT_FALSE(output.isEmpty());
        EXPECT_LT(output.right(), item->x());
    }
}

TEST_F(FrontLook, HintsAppearAfter200msAndHideAfter3210ms)
{
    // A control of the main window, and one of any other window: the timing
    // belongs to the application.
    QPushButton elsewhere(QStringLiteral("other"));
    elsewhere.setToolTip(QStringLiteral(" other window's hint "));
    elsewhere.show();
    for (QWidget* w : {static_cast<QWidget*>(front->volted), static_cast<QWidget*>(&elsewhere)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        EXPECT_EQ(w->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w), 200);
        const QPoint at(4, 4);
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QApplication::sendEvent(w, &help);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), w->toolTip());
        // Qt hides the shown hint after the control's duration (10 s when unset).
        EXPECT_EQ(w->toolTipDuration(), 3210);
        QToolTip::hideText();
    }
    EXPECT_EQ(kHintPauseMs, 200);
    EXPECT_EQ(kHintHidePauseMs, 3210);
}

TEST_F(FrontLook, OutputItemIsTheBoldDefaultItemWithItsTwoPictures)
{
    QMenuBar* bar = front->menuBar();
    front->HlavnyCasovacTimer();   // the run time in place of the start time
    const QImage on = front->enabledoutmn->icon().pixmap(16, 16).toImage();
    const QImage off = front->disabledoutmn->icon().pixmap(16, 16).toImage();
    ASSERT_FALSE(on.isNull());
    ASSERT_FALSE(off.isNull());
    EXPECT_NE(on, off);
    EXPECT_TRUE(front->OutputMN->font().bold());

    const QColor lit(0x00, 0xFF, 0x00);
    const QColor dark(0x80, 0x80, 0x80);
    struct Case {
        uint32_t regA;
        const char* caption;
        const QImage* picture;
        QColor lamp;
    };
    const Case cases[] = {{0x2000, "&OUTPUT !", &on, lit}, {0x0001, "&output", &off, dark}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        Publish(10.0, 1.0, c.regA);
        front->RefreshDisplays(true, 86);
        Pump(5);
        EXPECT_EQ(front->OutputMN->text(), c.caption);
        EXPECT_EQ(front->OutputMN->icon().pixmap(16, 16).toImage(), *c.picture);

        // Wide enough for the picture and the whole caption in bold...
        QFont bold = bar->font();
        bold.setBold(true);
        const QString shown = QString::fromLatin1(c.caption).remove('&');
        const QRect r = bar->actionGeometry(front->OutputMN);
        ASSERT_FALSE(r.isEmpty()) << "the item is on the bar";
        EXPECT_GE(r.width(), QFontMetrics(bold).horizontalAdvance(shown) + 16);
        // ...and drawn with both: the lamp of its state, and the caption.
        const QImage shot = bar->grab().toImage();
        EXPECT_GE(CountNear(shot, r, c.lamp, 8), 20);
        if (c.lamp != lit) {
            EXPECT_EQ(CountNear(shot, r, lit, 8), 0) << "the lit lamp is gone";
        }
        EXPECT_GE(CountNear(shot, r, bar->palette().color(QPalette::ButtonText), 60), 15);
    }
}

TEST_F(FrontLook, StartupPictureSitsWhereTheGraphSitsInTheWideLayout)
{
    // As at start-up with "WideWindow" saved: the layout first, then the picture.
    front->FrontWndMessage(FW_WIDELAYOUT, 0);
    Pump(5);
    NoticeText = "\u26A0\n";
    front->FrontWndMessage(FW_STARTUP, 0);
    QLabel* pic = StartupPicture();
    ASSERT_NE(pic, nullptr);
    EXPECT_EQ(front->runpan->text(), "Status");
    EXPECT_FALSE(NgrafF->isVisible());

    const QRect graphArea = NgrafF->geometry();
    const QRect g = pic->geometry();
    ASSERT_FALSE(graphArea.isEmpty());
    EXPECT_EQ(g.topLeft(), graphArea.topLeft());
    EXPECT_TRUE(graphArea.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height();
    // Nothing of it between the status row and the tabs.
    EXPECT_FALSE(g.intersects(front->tabInfo->geometry()));
    EXPECT_FALSE(g.intersects(front->runpan->geometry()));
    EXPECT_FALSE(g.intersects(front->outindpan->geometry()));

    // The picture itself, shrunk to the graph area when larger, from its corner.
    QImage original;
    const std::string_view png = devinfo::FindPictureResource("zobrazok");
    ASSERT_TRUE(original.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size())));
    QSize drawn = original.size();
    if (drawn.width() > graphArea.width() || drawn.height() > graphArea.height())
        drawn.scale(graphArea.size(), Qt::KeepAspectRatio);
    const QImage shown = pic->pixmap().toImage();
    const QColor ground = front->palette().color(QPalette::Window);
    EXPECT_GT(drawn.width() * drawn.height() / 4,
              CountNear(shown, QRect(QPoint(0, 0), drawn), ground, 0))
        << "mostly picture, not the window's ground";

    // The graph shown later covers the place, and the picture goes.
    front->FrontWndMessage(FW_SHOWGRAPH, 0);
    ASSERT_TRUE(WaitUntil([this] { return StartupPicture() == nullptr; }, 2000));
}
