// Closing the main window: the question while connected, the disconnect, and
// the wait until the power supply is back in local control with its output off.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include "app/pathsu.h"
#include "app/utilsu.h"
#include "connection/client_thread.h"
#include "recording/meas_file.h"
#include "recording/meas_samples.h"
#include "test_frontpanel_util.h"

using namespace fptest;

using FrontClose = FrontPanelTest;

TEST_F(FrontClose, WhileDisconnectedItAsksNothingAndStillDisconnects)
{
    int asked = 0;
    int closed = 0;
    CloseConfirmHook = [&asked] { ++asked; return false; };
    MainWindowClosedHook = [&closed] { ++closed; };

    EXPECT_TRUE(front->close());
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(front->isVisible());
    ASSERT_EQ(probe->Codes(), (std::vector<int>{CW_DISCONNECT}));
    EXPECT_EQ(probe->events[0].second, 0);
    // Settings are written only on request, never on the way out.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(ConfigDir + "VostPSUtes.ini")));
}

TEST_F(FrontClose, DecliningTheQuestionKeepsWindowAndConnection)
{
    int asked = 0;
    int closed = 0;
    CloseConfirmHook = [&asked] { ++asked; return false; };
    MainWindowClosedHook = [&closed] { ++closed; };
    front->FrontWndMessage(FW_CONNECTED, 2);

    EXPECT_FALSE(front->close());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(front->isVisible());
    EXPECT_TRUE(probe->events.empty());
}

TEST_F(FrontClose, ExitItemClosesTheSameWay)
{
    int asked = 0;
    CloseConfirmHook = [&asked] { ++asked; return true; };
    front->FrontWndMessage(FW_CONNECTED, 2);
    front->exitmn->trigger();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(front->isVisible());
    EXPECT_EQ(probe->Codes(), (std::vector<int>{CW_DISCONNECT}));
}

TEST_F(FrontClose, TerminationClosesWithoutTheQuestion)
{
    int asked = 0;
    CloseConfirmHook = [&asked] { ++asked; return false; };
    front->FrontWndMessage(FW_CONNECTED, 2);
    front->CloseWithoutQuestion();
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(front->isVisible());
    EXPECT_EQ(probe->Codes(), (std::vector<int>{CW_DISCONNECT}));
    // The question comes back for the next close.
    front->show();
    front->close();
    EXPECT_EQ(asked, 1);
}

using FrontCloseConnected = ConnectedTest;

TEST_F(FrontCloseConnected, ClosingLeavesTheUnitInLocalControlWithTheOutputOff)
{
    StartSimulator();
    Connect();
    const std::weak_ptr<TClntTcpTh> thread = psucomf->ClientThreadRef();
    ASSERT_FALSE(thread.expired());

    int asked = 0;
    CloseConfirmHook = [&asked] { ++asked; return true; };
    ASSERT_TRUE(PsuFrontpF->close());
    EXPECT_EQ(asked, 1);

    // By the time close() returns the thread has finished its shut-down.
    const std::shared_ptr<TClntTcpTh> t = thread.lock();
    EXPECT_TRUE(!t || t->Finished());
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));
    const auto lines = sim->Lines();
    const auto off = std::find(lines.begin(), lines.end(), kOutputOffLocal);
    const auto stop = std::find(lines.begin(), lines.end(), kWatchdogStop);
    EXPECT_LT(off - lines.begin(), stop - lines.begin());
    EXPECT_FALSE(sim->State().outputOn);
    EXPECT_EQ(sim->State().remoteCv, "LOC");
    EXPECT_EQ(sim->State().remoteCc, "LOC");
}

TEST_F(FrontCloseConnected, ClosingRightAfterADisconnectStillWaitsForTheShutDown)
{
    StartSimulator();
    Connect();
    // The operator disconnects and closes at once: the communication window
    // has already let go of the thread, which is still shutting down.
    PsuFrontpF->connectmiClick();
    EXPECT_FALSE(psucomf->ClientAlive());
    int asked = 0;
    CloseConfirmHook = [&asked] { ++asked; return true; };
    ASSERT_TRUE(PsuFrontpF->close());
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));
}

TEST_F(FrontCloseConnected, ShutDownWaitIsBoundedWhenTheUnitStopsAnswering)
{
    StartSimulator();
    Connect();
    // The unit goes silent; the close must not hang for longer than its bound.
    sim->SetNoAnswer("*");
    const int saved = CloseWaitLimitMs;
    CloseWaitLimitMs = 1500;
    CloseConfirmHook = [] { return true; };
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(PsuFrontpF->close());
    const auto took = std::chrono::steady_clock::now() - start;
    CloseWaitLimitMs = saved;
    EXPECT_LT(took, std::chrono::seconds(10));
    // The output-off line went out even though no answer came.
    EXPECT_TRUE(SimSaw(kOutputOffLocal));
}

// --- Closing is bounded whatever is on screen --------------------------------

namespace {

// Catches a box that nobody dismissed, so that a failing test ends instead of
// waiting for a click.
class BoxGuard {
public:
    explicit BoxGuard(int ms)
    {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            fired = true;
            for (int i = 0; i < 8; ++i)
                if (QWidget* w = QApplication::activeModalWidget())
                    w->close();
        });
        timer_.start(ms);
    }
    bool fired = false;

private:
    QTimer timer_;
};

// The program's termination handlers for the length of one test.
class TerminationHandlers {
public:
    TerminationHandlers() { InstallTerminationHandlers(&owner_); }
    ~TerminationHandlers()
    {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
    }

private:
    QObject owner_;
};

// Connected to the simulator, with the window's closes counted and a guard
// against a box that stays open.
class FrontCloseWithBoxes : public FrontCloseConnected {
protected:
    void SetUp() override
    {
        FrontCloseConnected::SetUp();
        ASSERT_NO_FATAL_FAILURE(StartSimulator());
        ASSERT_NO_FATAL_FAILURE(Connect());
        MainWindowClosedHook = [this] { ++closed; };
        guard.emplace(10000);
    }
    void TearDown() override
    {
        guard.reset();
        FrontCloseConnected::TearDown();
    }

    int closed = 0;
    std::optional<BoxGuard> guard;
};

} // namespace

TEST_F(FrontCloseWithBoxes, ATerminationSignalWhileTheCloseQuestionIsOpenClosesTheOrderlyWay)
{
    TerminationHandlers handlers;
    QString question;
    QTimer::singleShot(0, [&question] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            question = box->text();
        // The second one must not end the program before its shut-down.
        ::raise(SIGTERM);
        ::raise(SIGINT);
    });
    // The operator closes; the question box is open when the signals come.
    EXPECT_TRUE(PsuFrontpF->close());
    EXPECT_EQ(question, "Do you want to close?");
    EXPECT_FALSE(guard->fired);
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(PsuFrontpF->isVisible());
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));
    EXPECT_FALSE(sim->State().outputOn);
}

TEST_F(FrontCloseWithBoxes, ATerminationSignalDismissesAnyOpenBoxAndCloses)
{
    TerminationHandlers handlers;
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    // A box the operator has not answered yet (a failed write, say).
    ShowWarningBox("Error in file operation Write: No space left on device\n/data/m.txt");
    EXPECT_FALSE(guard->fired);
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));
    EXPECT_TRUE(psucomf->LogText().contains(
        "Message while closing: Error in file operation Write: No space left on device / /data/m.txt"))
        << psucomf->LogText().toStdString();
}

// The operator closes from the menu and the last measurement write fails
// (the folder is blocked): the warning is the operator's to read, and it is
// on screen before the close ends; nothing goes to the log instead.
TEST_F(FrontCloseWithBoxes, AFailureWhileTheOperatorClosesIsShownBeforeTheEnd)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    DataDir = data.path().toStdString() + "/";
    {
        QFile blocker(QString::fromStdString(DataDir + "Measured"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    StartTime = plat::Now() - 1.0;
    MeasInterval = 0;
    DirForSN = false;
    ASSERT_TRUE(plat::DelayUntil([] { return MeasCount >= 3; }, 5000));

    std::vector<QString> shown;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back(box->text());
            box->accept();
        }
    });
    watch.start(10);
    CloseConfirmHook = [] { return true; };
    PsuFrontpF->exitmn->trigger();
    watch.stop();

    EXPECT_FALSE(guard->fired);
    EXPECT_EQ(closed, 1);
    const std::string file = MeasurementFileName(DataDir + "Measured/", StartTime);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].toStdString(), "Error in file operation ReWrite: " + std::string(std::strerror(ENOTDIR)) +
                                          "\n" + file);
    EXPECT_FALSE(psucomf->LogText().contains("Message while closing"));
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));
}

// The desktop's log-out ends the run with nobody at the screen: a box raised
// on the way (a write that failed) goes to the log and does not hold it up.
TEST_F(FrontCloseWithBoxes, AFailureWhileLoggingOutIsLoggedNotAsked)
{
    // From a worker, as the measurement writer reports: queued for the GUI
    // thread, which runs it during the log-out's wait.
    std::thread writer([] { ShowWarningBox("Error in file operation Write: File too large\n/data/m.txt"); });
    writer.join();
    PsuFrontpF->LogoutDisconnect();
    EXPECT_FALSE(guard->fired);
    EXPECT_TRUE(psucomf->LogText().contains(
        "Message while closing: Error in file operation Write: File too large / /data/m.txt"))
        << psucomf->LogText().toStdString();
    EXPECT_TRUE(HasLine(kOutputOffLocal));
    EXPECT_TRUE(HasLine(kWatchdogStop));

    // A log-out the session called off leaves the operator at the screen:
    // the next box is shown.
    std::vector<QString> shown;
    QTimer::singleShot(0, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown.push_back(box->text());
            box->accept();
        }
    });
    ShowWarningBox("shown");
    EXPECT_EQ(shown, std::vector<QString>{"shown"});
}
