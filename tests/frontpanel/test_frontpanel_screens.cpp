// The main window on small and scaled screens: every named control of either
// layout lies on the screen or can be scrolled to, the frame counted; the
// same for the communication and the discovery window, whose page never
// scrolls sideways, and the About box. The checks run here
// on the test programs' own screen and, in a copy of this test program, on an
// 800x600 screen, at scale factors 2 on 1920x1080 and 1.5 on 1024x768, and
// with a large font.
#include <QApplication>
#include <QFile>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringList>
#include <QTabWidget>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "connection/commwindow.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/about.h"
#include "test_frontpanel_util.h"

using namespace fptest;

namespace {

// The fixture's windows, built in the application font that
// PSU_TEST_FONT_POINTS asks for (the copies of this program set it).
class ScreenFit : public FrontPanelTest {
protected:
    void SetUp() override
    {
        savedFont = QApplication::font();
        if (const char* points = std::getenv("PSU_TEST_FONT_POINTS")) {
            QFont f = savedFont;
            f.setPointSize(std::atoi(points));
            QApplication::setFont(f);
        }
        FrontPanelTest::SetUp();
    }
    void TearDown() override
    {
        FrontPanelTest::TearDown();
        QApplication::setFont(savedFont);
    }
    QFont savedFont;
};

std::string ScreenRectText(const QRect& r)
{
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
}

// Whether w shows whole inside each of its parents up to `top`.
bool UnclippedUpTo(const QWidget* w, const QWidget* top, std::string& where)
{
    QRect r = w->rect();
    for (const QWidget* c = w; c != top; c = c->parentWidget()) {
        r.translate(c->pos());
        const QWidget* parent = c->parentWidget();
        if (!parent->rect().contains(r)) {
            where = ScreenRectText(r) + " outside " + parent->objectName().toStdString() + " " +
                    ScreenRectText(parent->rect());
            return false;
        }
    }
    return true;
}

bool IsNamedControl(const QWidget* w)
{
    const QString name = w->objectName();
    return !name.isEmpty() && !name.startsWith(QLatin1String("qt_"));
}

} // namespace

TEST_F(ScreenFit, EveryNamedControlCanBeReached)
{
    const QScreen* screen = front->screen();
    ASSERT_NE(screen, nullptr);
    const QRect work = screen->availableGeometry();
    // The copies of this program check that they got the screen they asked for.
    std::printf("[screen] %dx%d\n", work.width(), work.height());
    std::fflush(stdout);
    front->FrontWndMessage(FW_SHOWGRAPH, 0);

    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide layout" : "narrow layout");
        if (wide)
            front->wideMNClick();
        else
            front->narrowMNClick();
        Pump(5);
        EXPECT_TRUE(work.contains(front->frameGeometry()))
            << "window " << ScreenRectText(front->frameGeometry()) << " on " << ScreenRectText(work);
        // The menu bar and the status bar lie outside the scrolled area.
        for (const QWidget* bar : {static_cast<const QWidget*>(front->menuBar()),
                                   static_cast<const QWidget*>(front->frontstb)})
            EXPECT_TRUE(front->rect().contains(bar->geometry()))
                << bar->objectName().toStdString() << " " << ScreenRectText(bar->geometry());
        // The whole client area can be scrolled through, and never sideways.
        QWidget* viewport = front->clientScroll->viewport();
        EXPECT_EQ(front->clientScroll->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(front->clientScroll->verticalScrollBar()->maximum(),
                  std::max(0, front->client->height() - viewport->height()));

        int checked = 0;
        for (int tab = 0; tab < front->tabInfo->count(); ++tab) {
            if (!front->tabInfo->isTabVisible(tab))
                continue;
            front->tabInfo->setCurrentIndex(tab);
            for (QWidget* w : front->client->findChildren<QWidget*>()) {
                if (!IsNamedControl(w) || !w->isVisibleTo(front))
                    continue;
                const std::string name = w->objectName().toStdString();
                std::string where;
                EXPECT_TRUE(UnclippedUpTo(w, front->client, where)) << name << ": " << where;
                // Scrolled to, it shows whole (the docked graph may be taller
                // than a small screen: it is scrolled through like the rest).
                if (w->height() > viewport->height() && (w == graph || graph->isAncestorOf(w)))
                    continue;
                front->clientScroll->ensureWidgetVisible(w, 0, 0);
                const QRect shown(w->mapTo(viewport, QPoint(0, 0)), w->size());
                EXPECT_TRUE(viewport->rect().contains(shown))
                    << name << " " << ScreenRectText(shown) << " in a viewport of "
                    << ScreenRectText(viewport->rect());
                ++checked;
            }
        }
        EXPECT_GT(checked, 50);
    }
}

namespace {

// Shows whether every named control of `window` can be seen whole: on the
// window itself, or scrolled to in the scroll area that holds it, whose view
// the window shows whole beside its other parts (`bars`).
void ExpectEveryControlReachable(QWidget* window, const std::vector<const QWidget*>& bars, QStringList& checked)
{
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!IsNamedControl(w) || !w->isVisibleTo(window))
            continue;
        const std::string name = w->objectName().toStdString();
        QScrollArea* area = nullptr;
        for (QWidget* p = w->parentWidget(); p && p != window && !area; p = p->parentWidget())
            area = qobject_cast<QScrollArea*>(p);
        if (!area || w == area) {
            std::string where;
            EXPECT_TRUE(UnclippedUpTo(w, window, where)) << name << ": " << where;
            checked << w->objectName();
            continue;
        }
        QWidget* viewport = area->viewport();
        const QRect view(viewport->mapTo(window, QPoint(0, 0)), viewport->size());
        EXPECT_TRUE(window->rect().contains(view)) << name << ": view " << ScreenRectText(view);
        for (const QWidget* bar : bars)
            EXPECT_FALSE(view.intersects(bar->geometry())) << name << ": view under " << bar->objectName().toStdString();
        // Scrolled to its top left corner as far as the area scrolls (an
        // edit would show only its cursor when merely made "visible"), it
        // shows whole; what is larger than the view (the unit list on a
        // small screen, a check box as wide as its group) begins in it.
        const QPoint at = w->mapTo(area->widget(), QPoint(0, 0));
        area->horizontalScrollBar()->setValue(at.x());
        area->verticalScrollBar()->setValue(at.y());
        const QRect shown(w->mapTo(viewport, QPoint(0, 0)), w->size());
        const bool larger = w->width() > viewport->width() || w->height() > viewport->height();
        EXPECT_TRUE(larger ? viewport->rect().contains(shown.topLeft()) : viewport->rect().contains(shown))
            << name << " " << ScreenRectText(shown) << " in a view of " << ScreenRectText(viewport->rect());
        checked << w->objectName();
    }
}

} // namespace

TEST_F(ScreenFit, DiscoveryAndCommunicationWindowsCanBeReached)
{
    const QRect work = front->screen()->availableGeometry();

    Tpsucomf comm;
    comm.show();
    comm.compc->setTabEnabled(comm.compc->indexOf(comm.SetTS), true);
    Pump(5);
    EXPECT_TRUE(work.contains(comm.frameGeometry()))
        << "communication window " << ScreenRectText(comm.frameGeometry()) << " on " << ScreenRectText(work);
    QStringList checked;
    for (QWidget* page : {comm.commTS, comm.SetTS}) {
        SCOPED_TRACE(page->objectName().toStdString());
        comm.compc->setCurrentWidget(page);
        ExpectEveryControlReachable(&comm, {comm.menuBar(), comm.netstb}, checked);
    }
    for (const char* name : {"hoste", "porte", "connectb", "disconnectb", "ScpiCmdCB", "sendb", "saveveryed",
                             "AddGraphDelay", "OutputCheckCB", "checkdelayLE", "oc_rescb", "oc_rmine", "oc_amaxe"})
        EXPECT_TRUE(checked.contains(QString::fromLatin1(name))) << name;

    OpenDiscoveryWindow();
    QPointer<TDiscoveryF> discovery = DiscoveryF;
    ASSERT_TRUE(discovery);
    for (const bool verbose : {false, true}) {
        SCOPED_TRACE(verbose ? "with the log" : "without the log");
        if (verbose)
            discovery->FormDblClick();
        Pump(5);
        // The pointer off the controls: no hint covers the status line.
        discovery->DiscSTB->clearMessage();
        EXPECT_TRUE(work.contains(discovery->frameGeometry()))
            << "discovery window " << ScreenRectText(discovery->frameGeometry()) << " on " << ScreenRectText(work);
        // The page never scrolls sideways: the button row wraps where the
        // window is narrow. Without a large font nothing scrolls at all, and
        // Connect shows as the window opens.
        const auto* page = discovery->findChild<QScrollArea*>(QStringLiteral("DiscScroll"));
        ASSERT_NE(page, nullptr);
        page->horizontalScrollBar()->setValue(0);
        page->verticalScrollBar()->setValue(0);
        EXPECT_EQ(page->horizontalScrollBar()->maximum(), 0) << "the page scrolls sideways";
        if (!std::getenv("PSU_TEST_FONT_POINTS") && !verbose) {
            EXPECT_EQ(page->verticalScrollBar()->maximum(), 0) << "the page scrolls";
            const QRect connect(discovery->connectb->mapTo(discovery, QPoint(0, 0)), discovery->connectb->size());
            const QRect view(page->viewport()->mapTo(discovery, QPoint(0, 0)), page->viewport()->size());
            EXPECT_TRUE(view.contains(connect))
                << "Connect " << ScreenRectText(connect) << " in a view of " << ScreenRectText(view);
        }
        checked.clear();
        ExpectEveryControlReachable(discovery, {discovery->DiscSTB}, checked);
        for (const char* name :
             {"SearchB", "SearchPB", "AdrListCB", "SetDHCPb", "SetStaticAddrB", "connectb", "DiscStatusText"})
            EXPECT_TRUE(checked.contains(QString::fromLatin1(name))) << name;
    }
    delete discovery;
}

// The About box's long text: the box lies within the work area, its OK button
// in view below the text, which scrolls where the screen is too small.
TEST_F(ScreenFit, TheAboutBoxLiesOnTheScreen)
{
    const QRect work = front->screen()->availableGeometry();
    bool seen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = dynamic_cast<TAboutBox*>(QApplication::activeModalWidget());
        if (!box || seen)
            return;
        seen = true;
        EXPECT_TRUE(work.contains(box->frameGeometry()))
            << "About box " << ScreenRectText(box->frameGeometry()) << " on " << ScreenRectText(work);
        std::string where;
        EXPECT_TRUE(box->OkButton()->isVisible());
        EXPECT_TRUE(UnclippedUpTo(box->OkButton(), box, where)) << "OK: " << where;
        EXPECT_TRUE(UnclippedUpTo(box->TextScroll(), box, where)) << "text: " << where;
        EXPECT_EQ(box->TextLabel()->text().toStdString(), AboutMessageText());
        // Never sideways; down to its last line.
        QScrollArea* text = box->TextScroll();
        EXPECT_EQ(text->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(text->verticalScrollBar()->maximum(),
                  std::max(0, box->TextLabel()->height() - text->viewport()->height()));
        EXPECT_GE(box->TextLabel()->height(), box->TextLabel()->heightForWidth(box->TextLabel()->width()));
        box->OkButton()->click();
    });
    look.start(20);
    QTimer::singleShot(30000, [&] {
        if (auto* box = dynamic_cast<TAboutBox*>(QApplication::activeModalWidget()))
            box->reject();
    });
    front->aboutmn->trigger();
    look.stop();
    EXPECT_TRUE(seen) << "no About box came";
}

// Runs the tests above in a copy of this program on another screen.
TEST(ScreenFitElsewhere, SmallScaledAndLargeFontScreens)
{
    struct Case {
        const char* what;
        int width, height;
        const char* scale;
        const char* fontPoints;
        const char* seen;   // the work area the copy must report
    };
    const Case cases[] = {
        {"800x600", 800, 600, nullptr, nullptr, "[screen] 800x600"},
        {"1920x1080 at scale factor 2", 1920, 1080, "2", nullptr, "[screen] 960x540"},
        {"1024x768 at scale factor 1.5 (144 dpi)", 1024, 768, "1.5", nullptr, "[screen] 683x512"},
        {"1920x1080 with a large font", 1920, 1080, nullptr, "18", "[screen] 1920x1080"},
        {"800x600 with a large font", 800, 600, nullptr, "14", "[screen] 800x600"},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString config = dir.filePath(QStringLiteral("screen.json"));
        {
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QStringLiteral(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": %1, "height": %2}]})")
                        .arg(c.width)
                        .arg(c.height)
                        .toUtf8());
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        env.remove(QStringLiteral("QT_SCALE_FACTOR"));
        env.remove(QStringLiteral("PSU_TEST_FONT_POINTS"));
        if (c.scale)
            env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        if (c.fontPoints)
            env.insert(QStringLiteral("PSU_TEST_FONT_POINTS"), QString::fromLatin1(c.fontPoints));
        QProcess copy;
        copy.setProcessEnvironment(env);
        copy.setProcessChannelMode(QProcess::MergedChannels);
        copy.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=ScreenFit.*")});
        ASSERT_TRUE(copy.waitForStarted(10000));
        const bool finished = copy.waitForFinished(120000);
        const std::string out = copy.readAll().toStdString();
        if (!finished) {
            copy.kill();
            copy.waitForFinished(10000);
        }
        ASSERT_TRUE(finished) << out;
        EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit) << out;
        EXPECT_EQ(copy.exitCode(), 0) << out;
        EXPECT_NE(out.find(c.seen), std::string::npos) << out;
        EXPECT_NE(out.find("[  PASSED  ] 3 tests"), std::string::npos) << out;
    }
}
