// The windows and the client thread against the simulated power supply: what
// the windows make of an output check reaches the unit before the next poll,
// a main window held up while the polls go on counts the newest reading
// once when it comes back, in the statistics and in the data log, and a box
// the operator reads holds no poll.
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "app/pathsu.h"
#include "app/sharedu.h"
#include "common/frontpanel_fixture.h"
#include "connection/client_requests.h"
#include "frontpanel/display_refresh.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "recording/datalog.h"

namespace {

// Waits in an event loop of the toolkit's own, as the running program does:
// there a worker's synchronous call runs behind everything posted before it.
// (A message pump that also runs those calls directly would not keep that
// order.)
bool WaitInEventLoop(const std::function<bool()>& done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

bool IsPollLine(const std::string& l)
{
    return l.rfind("syst:com:wat?;meas:volt?", 0) == 0;
}

class HandOverOnTheWire : public testutil::ConnectedTest {
protected:
    size_t PollsSeen() const { return CountLines(IsPollLine); }
};

struct CheckCase {
    const char* name;
    bool voltWindowFails;
    const char* output;   // how the set-points line the windows send for the result ends
};

} // namespace

// The operator switches the output on with the output check enabled. Whether
// the check passes (the output goes on with the set-points) or fails (the
// output stays off, and the set-points say so), that line is the next one
// the unit gets after the check's measurement, before any poll.
TEST_F(HandOverOnTheWire, AnOutputChecksAnswerReachesTheUnitBeforeTheNextPoll)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(Connect());
    const CheckCase cases[] = {
        {"passes", false, ";output 1"},
        {"fails", true, ";output 0"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        PsuFrontpF->output->setChecked(false);
        ASSERT_TRUE(WaitInEventLoop([] { return !OutputOn.load(); }, 3000));
        OutputCheckOn = true;
        CheckDelayMs = 200;   // longer than a poll interval: a poll is due when the check ends
        CheckTestVolt = 5.0;
        CheckTestCurr = 0.1;
        CheckVoltOn = c.voltWindowFails;
        VoltMin = 100.0;
        VoltMax = 200.0;
        ASSERT_TRUE(WaitInEventLoop([this] { return PollsSeen() > 0; }, 3000));
        sim->ClearLines();

        PsuFrontpF->output->setChecked(true);
        const auto answered = [this] {
            const std::vector<std::string> lines = sim->Lines();
            const auto measured = std::find(lines.begin(), lines.end(), clnt::kOutputCheckMeasureLine);
            return measured != lines.end() && measured + 1 != lines.end();
        };
        ASSERT_TRUE(WaitInEventLoop(answered, 10000)) << ::testing::PrintToString(sim->Lines());
        const std::vector<std::string> lines = sim->Lines();
        const auto measured = std::find(lines.begin(), lines.end(), clnt::kOutputCheckMeasureLine);
        const std::string& next = *(measured + 1);
        EXPECT_EQ(next.rfind("SYST:COM:WAT SET,5000;sour:volt ", 0), 0u) << ::testing::PrintToString(lines);
        EXPECT_EQ(next.substr(next.size() - 9), c.output) << ::testing::PrintToString(lines);
        ASSERT_TRUE(WaitInEventLoop([&] { return sim->State().outputOn == !c.voltWindowFails; }, 3000));
        EXPECT_EQ(PsuFrontpF->output->isChecked(), !c.voltWindowFails);
    }
    OutputCheckOn = false;
    CheckVoltOn = false;
}

// The main window is held up (a modal box, a slow disk) while the client
// thread polls a dozen times, in the normal and in the fast reading mode.
// When it comes back, its first round counts the reading at most twice (the
// measurement and the refresh that trail every poll, as at any time), not
// once for every poll it missed; after it every new reading counts again.
TEST_F(HandOverOnTheWire, AHeldUpMainWindowCountsTheNewestReadingOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(Connect());
    for (const bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast reading mode" : "normal reading mode");
        if (fast)
            plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODEON, 0);
        const auto points = [] { return PsuFrontpF->spointsl->text().toLongLong(); };
        const int64_t started = points();
        ASSERT_TRUE(plat::DelayUntil([&] { return points() >= started + 3; }, 5000));

        const int64_t before = points();
        const int64_t logBefore = LogPoints;
        // Held: this thread handles nothing while the unit is polled.
        const size_t polls = sim->Lines().size();
        ASSERT_TRUE(sim->WaitForLineCount(polls + 12, std::chrono::seconds(15)));

        QCoreApplication::processEvents();
        EXPECT_LE(points() - before, 2);
        EXPECT_LE(LogPoints - logBefore, 2);
        EXPECT_EQ(points(), StatPoints);

        const int64_t after = points();
        EXPECT_TRUE(plat::DelayUntil([&] { return points() >= after + 3; }, 5000));
    }
}

namespace {

// Waits for `done` with the GUI thread kept busy: nothing queued for it runs
// meanwhile.
bool WaitWithoutEvents(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// The desktop's opener fails just as the client thread asks for its next
// request: the GUI thread takes both hand-overs in one batch, the opener's
// end first. The warning box the operator then reads must hold neither: the
// unit gets its polls while the box is open and its watchdog (5 s) never
// trips. The box is the program's own; it is closed as the operator would,
// once the unit has had its polls or after longer than the watchdog.
TEST_F(HandOverOnTheWire, TheOpenersWarningBoxHoldsNoPoll)
{
    // A desktop whose opener fails.
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const std::string opener = bin.filePath(QStringLiteral("xdg-open")).toStdString();
    std::ofstream(opener) << "#!/bin/sh\nexit 4\n";
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path ? path : "";
    ::setenv("PATH", (bin.path().toStdString() + ":" + savedPath).c_str(), 1);
    struct RestorePath {
        std::string path;
        ~RestorePath() { ::setenv("PATH", path.c_str(), 1); }
    } restorePath{savedPath};
    // The data folder exists, so the item hands it to the opener.
    const bool hadDataDir = std::filesystem::exists(DataDir);
    std::filesystem::create_directories(DataDir);
    struct RemoveDataDir {
        bool keep;
        ~RemoveDataDir()
        {
            if (!keep)
                std::filesystem::remove_all(DataDir);
        }
    } removeDataDir{hadDataDir};

    ASSERT_NO_FATAL_FAILURE(StartSimulator());
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(WaitInEventLoop([this] { return PollsSeen() >= 3; }, 5000));

    // Settings > Open folder with data: the opener starts and fails; its
    // end waits for the GUI thread. Then the operator's single measurement
    // puts a request in the mailbox, which the client thread takes through
    // the GUI thread, behind the opener's end.
    PsuFrontpF->opendatadirmnClick();
    ASSERT_TRUE(WaitWithoutEvents([] { return plat::SynchronousCallsWaiting() >= 1; }, 10000))
        << "the opener's end never came";
    plat::SendMessage(CommWnd, plat::LM_COMMWND, CW_MEASURE, 0);
    ASSERT_TRUE(WaitWithoutEvents([] { return plat::SynchronousCallsWaiting() >= 2; }, 10000))
        << "the client thread did not ask for its request";

    constexpr size_t kPolls = 20;
    constexpr auto kLongerThanTheWatchdog = std::chrono::seconds(8);
    struct {
        bool opened = false;
        bool closed = false;
        std::string text;
        size_t pollsAtOpen = 0;
        size_t pollsWhileOpen = 0;
        std::chrono::steady_clock::time_point openedAt;
        long long openMs = 0;
    } box;
    QTimer operatorAtTheBox;
    QObject::connect(&operatorAtTheBox, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown || box.closed)
            return;
        const auto now = std::chrono::steady_clock::now();
        if (!box.opened) {
            box.opened = true;
            box.text = shown->text().toStdString();
            box.pollsAtOpen = PollsSeen();
            box.openedAt = now;
            return;
        }
        box.pollsWhileOpen = PollsSeen() - box.pollsAtOpen;
        if (box.pollsWhileOpen >= kPolls || now - box.openedAt > kLongerThanTheWatchdog) {
            box.openMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - box.openedAt).count();
            box.closed = true;
            shown->button(QMessageBox::Ok)->click();
        }
    });
    operatorAtTheBox.start(10);
    ASSERT_TRUE(WaitInEventLoop([&] { return box.closed; }, 30000)) << "no box came";
    operatorAtTheBox.stop();

    EXPECT_NE(box.text.find("The data folder could not be opened: the desktop's opener xdg-open failed with exit "
                            "code 4"),
              std::string::npos)
        << box.text;
    EXPECT_GE(box.pollsWhileOpen, kPolls) << "polls while the box was open for " << box.openMs << " ms";
    EXPECT_EQ(sim->State().watchdogTrips, 0) << "the unit's watchdog tripped while the box was open";
    // The request taken in the batch reached the unit, and the polls go on.
    const size_t after = PollsSeen();
    EXPECT_TRUE(WaitInEventLoop([&] { return PollsSeen() >= after + 3; }, 5000));
}
