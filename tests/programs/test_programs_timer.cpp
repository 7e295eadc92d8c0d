// The main timer: run-time caption, program status panel, data-log trigger,
// web-poll pacing and the discovery window's connection state. The tests
// run the timer's handler themselves, tick by tick.
#include <QAction>
#include <QTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QApplication>

#include "recording/datalog.h"
#include "programs_test_util.h"

using namespace progtest;

namespace {

// Records what reaches the discovery window's handle.
class DiscoveryProbe : public plat::MessageReceiver {
public:
    DiscoveryProbe()
    {
        handle = plat::RegisterWindow(this);
        DiscoveryWnd = handle;
    }
    ~DiscoveryProbe() override
    {
        DiscoveryWnd = 0;
        plat::UnregisterWindow(handle);
    }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg == plat::LM_DISCOVERYWND)
            events.push_back({static_cast<int>(code), arg});
        return 0;
    }
    plat::HWND handle = 0;
    std::vector<std::pair<int, intptr_t>> events;
};

QColor Background(const QLabel* l)
{
    return l->palette().color(QPalette::Window);
}

size_t DataLogLines(const std::string& folder)
{
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
        const std::string text = ReadFile(e.path().string());
        for (char c : text)
            n += c == '\n';
    }
    return n;
}

} // namespace

class MainTimer : public ProgramsTest {
protected:
    void SetUp() override
    {
        withCommWindow = true;
        ProgramsTest::SetUp();
        LogLastSecond = 0;
    }
    void Tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            front->HlavnyCasovacTimer();
        plat::ProcessMessages();
    }
};

TEST_F(MainTimer, RunsEvery100msFromTheWindowsCreation)
{
    ASSERT_NE(front->HlavnyCasovac, nullptr);
    EXPECT_EQ(front->HlavnyCasovac->objectName(), "HlavnyCasovac");
    EXPECT_EQ(front->HlavnyCasovac->interval(), 100);
    // A window of its own: the timer runs from creation on.
    auto* other = new TPsuFrontpF();
    EXPECT_TRUE(other->HlavnyCasovac->isActive());
    delete other;
    PsuFrontpF = front;
}

TEST_F(MainTimer, NothingChangesBeforeTheWindowWasShown)
{
    FrontReady = false;
    front->runtimem->setText(QStringLiteral("09:00:00 start"));
    RunTimeSec = 360;
    ProgramRunning = true;
    Tick(3);
    EXPECT_EQ(front->runtimem->text(), "09:00:00 start");
    EXPECT_EQ(front->statstopmenu->text(), "S&TART");
    EXPECT_EQ(LogLastSecond, 0);
    FrontReady = true;
    Tick();
    EXPECT_EQ(front->runtimem->text(), " 0w 0d 0h 6m 0s");
    EXPECT_EQ(front->statstopmenu->text(), "S&TOP");
}

TEST_F(MainTimer, ProgramStatusPanelFollowsConnectionAndRunState)
{
    struct Case {
        int tag;
        bool running, done;
        const char* caption;
        uint32_t colour;   // 0xFFFFFFFF: the panel's own colour
    };
    const Case cases[] = {
        {1, true, false, "Running...", 0x00FFFF}, {1, false, true, "Done.", 0xFFFF80},
        {1, false, false, "Stopped!", 0xFFFFFFFF}, {2, true, false, "FAILED", 0x0000FF},
        {1, true, true, "Running...", 0x00FFFF},
    };
    const QColor own = Background(front->runpan);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        front->connectmiTag = c.tag;
        ProgramRunning = c.running;
        ProgramDone = c.done;
        Tick();
        EXPECT_EQ(front->runpan->text(), c.caption);
        EXPECT_EQ(Background(front->runpan), c.colour == 0xFFFFFFFF ? own : BgrColor(c.colour));
    }
    // Without a connection and without a run the last state stays.
    front->connectmiTag = 2;
    ProgramRunning = false;
    Tick();
    EXPECT_EQ(front->runpan->text(), "Running...");
    EXPECT_EQ(Background(front->runpan), BgrColor(0x00FFFF));
}

TEST_F(MainTimer, WebStatusPollIsPacedByTicksWhileChecked)
{
    comm->psuwebstmn->setChecked(true);
    Connected = true;
    WebPollTicks = 0;
    Tick(91);
    EXPECT_EQ(probe->Count(CW_WEBPOLL), 0);
    EXPECT_EQ(WebPollTicks.load(), 91);
    Tick();   // the 92nd tick
    EXPECT_EQ(probe->Count(CW_WEBPOLL), 1);
    Tick(3);  // every tick until a poll resets the count
    EXPECT_EQ(probe->Count(CW_WEBPOLL), 4);
    WebPollTicks = 0;
    Tick(10);
    EXPECT_EQ(probe->Count(CW_WEBPOLL), 4);

    // Unchecked, or without an established connection: the count stands.
    for (const auto& [checked, connected] : {std::pair{false, true}, std::pair{true, false}}) {
        comm->psuwebstmn->setChecked(checked);
        Connected = connected;
        WebPollTicks = 200;
        Tick(5);
        EXPECT_EQ(WebPollTicks.load(), 200);
        EXPECT_EQ(probe->Count(CW_WEBPOLL), 4);
    }
}

TEST_F(MainTimer, DiscoveryWindowGetsTheConnectionStateOnEveryTick)
{
    Tick(5);   // closed: nothing to post to
    {
        DiscoveryProbe discovery;
        front->connectmiTag = 1;
        Tick(10);
        ASSERT_EQ(discovery.events.size(), 10u);
        for (const auto& e : discovery.events) {
            EXPECT_EQ(e.first, DW_CONNSTATE);
            EXPECT_EQ(e.second, 1);
        }
        front->connectmiTag = 2;
        Tick();
        EXPECT_EQ(discovery.events.back().second, 2);
    }
    EXPECT_TRUE(probe->events.empty());
}

TEST_F(MainTimer, SingleMeasurementOnlyWhileAutomaticMeasuringIsOff)
{
    for (const bool paused : {true, false, true}) {
        PollingPaused = paused;
        Tick();
        EXPECT_EQ(front->singlemeasuremn->isEnabled(), paused);
    }
}

TEST_F(MainTimer, OneDataLogLineEvery360SecondsOfRunTime)
{
    const std::string folder = DataLogFolder();
    RunTimeSec = 0;
    Tick(10);   // run time 0 and no line yet: nothing
    EXPECT_EQ(DataLogLines(folder), 0u);

    RunTimeSec = 359;
    Tick(10);
    EXPECT_EQ(DataLogLines(folder), 0u);
    RunTimeSec = 360;
    Tick(10);   // ten ticks of one second: one line (after the header)
    EXPECT_EQ(LogLastSecond, 360);
    const size_t afterFirst = DataLogLines(folder);
    EXPECT_EQ(afterFirst, 7u);
    RunTimeSec = 720;
    Tick(10);
    EXPECT_EQ(DataLogLines(folder), afterFirst + 1);

    // A restart brings the run time back to 0: a line for 0.
    RunTimeSec = 0;
    Tick();
    EXPECT_EQ(LogLastSecond, 0);
    EXPECT_EQ(DataLogLines(folder), afterFirst + 2);

    // A double click on the program label forces one now.
    RunTimeSec = 5;
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(front->selprgl, &dbl);
    EXPECT_EQ(LogLastSecond, 5);
    EXPECT_EQ(DataLogLines(folder), afterFirst + 3);
}
