#include "app/program_start.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/display_connection.h"
#include "app/events.h"
#include "app/msgwnd.h"
#include "app/notice_boxes.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "discovery/discoverywindow.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/thread.h"
#include "recording/graphwindow.h"

std::function<bool()> ShiftKeyQueryHook;

namespace {

bool StartsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// Is there a screen that an operator could see a message box on?
bool ScreenAvailable()
{
    if (const char* qpa = std::getenv("QT_QPA_PLATFORM"); qpa && *qpa) {
        const std::string p = qpa;
        return !StartsWith(p, "offscreen") && !StartsWith(p, "minimal");
    }
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// A termination signal closes the main window the orderly way, so the unit is
// put back in local control with its output off before the process ends. The
// handler only writes to a pipe; the GUI thread does the rest, in whatever
// event loop runs (a box's own included). Every signal asks for the same
// orderly close, which has its own time limit: a second signal must not kill
// the program before the unit has had its shut-down lines. A hang-up (the
// terminal or remote session that started the program has closed) is such
// a request too.
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    (void)written;
    errno = saved;
}

}   // namespace

namespace {

// A signal that came before the main window existed: the close happens as
// soon as there is a window to close.
bool g_terminationBeforeWindow = false;

}   // namespace

void CatchTerminationSignals()
{
    if (g_signalPipe[0] < 0) {
        if (::pipe(g_signalPipe) != 0)
            return;
        for (int fd : g_signalPipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        // A burst of signals must never block the handler.
        ::fcntl(g_signalPipe[1], F_SETFL, ::fcntl(g_signalPipe[1], F_GETFL) | O_NONBLOCK);
        ::fcntl(g_signalPipe[0], F_SETFL, ::fcntl(g_signalPipe[0], F_GETFL) | O_NONBLOCK);
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnTerminationSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    // A signal that was ignored when the program started stays ignored:
    // whoever started it so (nohup for hang-ups, a script's background job
    // for Ctrl+C) meant it to live on through that signal.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            ::sigaction(sig, &sa, nullptr);
    }
}

void InstallTerminationHandlers(QObject* owner)
{
    CatchTerminationSignals();
    if (g_signalPipe[0] < 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [] {
        char buf[64];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        if (PsuFrontpF)
            PsuFrontpF->CloseOnTerminationSignal();
        else
            g_terminationBeforeWindow = true;
    });
}

namespace {

// The display has gone (a dropped remote session, a crashed X server or
// Wayland compositor, some log-outs). The toolkit reports it and ends the
// process straight after: on X11 from the GUI thread's event processing, on
// Wayland from whichever notices first, the GUI thread or one of the
// toolkit's own event threads. Before the process ends, the unit still gets
// its shut-down lines and the buffered samples go to the file, without an
// event or a window, for nothing can be drawn or asked any more; then the
// process ends as the toolkit would have ended it.
//
// A report is known by the state of the connection itself, the toolkit's own
// test, not by its wording. The GUI thread does the ending. A toolkit thread
// that reports first asks the GUI thread for it and is held meanwhile, for
// the toolkit ends the process as soon as that thread goes on. The
// program's own worker threads are never held (the ending waits for them);
// their messages, and any that come while the ending runs, take the usual
// way.
QtMessageHandler g_previousMessageHandler = nullptr;

enum DisplayEnding { kDisplayKept, kEndingAsked, kEndingRuns };
std::atomic<int> g_displayEnding{kDisplayKept};
// When the ending began (steady clock, ms; 0 before).
std::atomic<int64_t> g_endingBeganMs{0};

int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool DisplayConnectionBroke(QtMsgType type)
{
    return type != QtDebugMsg && type != QtInfoMsg && DisplayConnectionFailed();
}

void PassOnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
}

// On the GUI thread; the state before (kEndingRuns: it runs already).
int BeginEnding()
{
    const int before = g_displayEnding.exchange(kEndingRuns);
    if (before != kEndingRuns)
        g_endingBeganMs = SteadyMs();
    return before;
}

// On the GUI thread, which never runs events while it holds ClientLock, so
// nothing here can wait for a lock that this thread itself holds.
void EndWithoutDisplayNow()
{
    EndWithoutDisplay(CloseWaitLimitMs);
}

[[noreturn]] void EndProcessAfterDisplayLoss()
{
    // Never tear down what a thread that did not finish in time may still use.
    std::fflush(nullptr);
    ::_exit(1);
}

// A toolkit thread that reported the loss: held until the GUI thread's
// ending ends the process. Should the GUI thread not begin it within the
// ending's own time limit, or the ending overrun it, the toolkit ends the
// process as it would have.
void HoldUntilTheEnd()
{
    const int64_t limitMs = std::max(CloseWaitLimitMs, 1) + 2000;
    const int64_t heldSince = SteadyMs();
    for (;;) {
        const int64_t began = g_endingBeganMs.load();
        if (SteadyMs() - (began != 0 ? began : heldSince) > limitMs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (plat::IsWorkerThread() || !DisplayConnectionBroke(type)) {
        PassOnMessage(type, context, text);
        return;
    }
    if (plat::IsGuiThread()) {
        const int before = BeginEnding();
        if (before == kEndingRuns) {
            PassOnMessage(type, context, text);
            return;
        }
        EndWithoutDisplayNow();
        // A toolkit thread that asked for the ending has told the loss already.
        if (before == kDisplayKept)
            PassOnMessage(type, context, text);
        EndProcessAfterDisplayLoss();
    }
    // Only the first report is told at once: the others tell the same loss.
    int kept = kDisplayKept;
    if (!g_displayEnding.compare_exchange_strong(kept, kEndingAsked)) {
        HoldUntilTheEnd();
        PassOnMessage(type, context, text);
        return;
    }
    PassOnMessage(type, context, text);
    // Until the ending runs, no box may open on a display that is gone.
    DisplayLost = true;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app,
            [] {
                if (BeginEnding() == kEndingRuns)
                    return;
                EndWithoutDisplayNow();
                EndProcessAfterDisplayLoss();
            },
            Qt::QueuedConnection);
    }
    HoldUntilTheEnd();
}

}   // namespace

void InstallDisplayLossHandler()
{
    g_previousMessageHandler = qInstallMessageHandler(OnToolkitMessage);
}

void RemoveDisplayLossHandler()
{
    qInstallMessageHandler(g_previousMessageHandler);
}

// --- Usage -------------------------------------------------------------------

int PrintHelp()
{
    const std::string text = UsageText() + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
}

void ReportIgnoredArguments(const TCommandLine& cl, int argc, const char* const* argv)
{
    // Qt takes its options (-platform, -style, ...) out without reordering
    // the rest: what is left of ours is what argv still holds, in order.
    const std::vector<std::string>& args = cl.Args();
    std::vector<bool> left(args.size(), false);
    for (size_t i = 0, j = 1; i < args.size() && static_cast<int>(j) < argc; ++i) {
        if (argv[j] && args[i] == argv[j]) {
            left[i] = true;
            ++j;
        }
    }
    std::vector<std::string> ignored;
    for (const size_t i : cl.IgnoredArguments())
        if (left[i])
            ignored.push_back(args[i]);
    if (ignored.empty())
        return;
    std::string program = argc > 0 && argv[0] ? argv[0] : "";
    program = program.substr(program.find_last_of('/') + 1);
    const std::string line = IgnoredArgumentsLine(program.empty() ? "psukvtes" : program, ignored) + "\n";
    std::fputs(line.c_str(), stderr);
}

int ShowUsage(int argc, char** argv)
{
    PrintHelp();
    // Without a screen nobody could close the box; the text on stdout is all
    // the operator gets then.
    if (ScreenAvailable()) {
        QApplication app(argc, argv);
        std::setlocale(LC_NUMERIC, "C");
        QMessageBox box(QMessageBox::Question, QString::fromStdString(ApplicationTitle()),
                        QString::fromStdString(UsageText() + "\n"), QMessageBox::Ok);
        // A termination signal closes the box as it closes the main window,
        // also one that came before the box was up.
        if (g_signalPipe[0] >= 0) {
            auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &box);
            QObject::connect(notifier, &QSocketNotifier::activated, &box, [&box] {
                char buf[64];
                while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
                }
                box.done(QMessageBox::Ok);
            });
        }
        box.exec();
    }
    return 2;
}

// --- Start-up ---------------------------------------------------------------

bool ShiftKeyDownNow()
{
    if (ShiftKeyQueryHook)
        return ShiftKeyQueryHook();
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
}

void CreateProgramWindows()
{
    new TPsuFrontpF();
    psucomf = new Tpsucomf();
    new TNgrafF();
}

void ApplyCommandLineOptions(const TCommandLine& cl)
{
    std::string v = cl.Value(cmdopt::Left);
    if (!v.empty()) {
        PositionGiven = true;
        PsuFrontpF->move(plat::StrToIntDef(v, 10), PsuFrontpF->y());
    }
    v = cl.Value(cmdopt::Upper);
    if (!v.empty()) {
        PositionGiven = true;
        PsuFrontpF->move(PsuFrontpF->x(), plat::StrToIntDef(v, 10));
    }
    v = cl.Value(cmdopt::Address);
    if (!v.empty())
        psucomf->hoste->setText(QString::fromStdString(v));
    v = cl.Value(cmdopt::Port);
    if (!v.empty())
        psucomf->porte->setText(QString::fromStdString(v));
    v = cl.Value(cmdopt::Title);
    if (!v.empty()) {
        CustomTitle = v;
        SetApplicationTitle("KV-Tes - " + v);
        psucomf->setWindowTitle(psucomf->windowTitle() + " - " + QString::fromStdString(v));
        TitleGiven = true;
    }
    if (cl.Flag(cmdopt::Fast))
        plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODEON, 0);
}

bool AutoConnectWanted(const TCommandLine& cl, bool settingOn, bool shiftDown)
{
    if (cl.Flag(cmdopt::NoConnect))
        return false;
    return cl.Flag(cmdopt::Connect) || (settingOn && !shiftDown);
}

bool StartAutomaticConnection(const TCommandLine& cl, bool shiftDown)
{
    const bool settingOn = psucomf && psucomf->autoconnectmn && psucomf->autoconnectmn->isChecked();
    if (!AutoConnectWanted(cl, settingOn, shiftDown))
        return false;
    plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_CONNECT, 0);
    // Everything posted so far, CW_CONNECT included, runs inside this wait.
    plat::Delay(1);
    plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_LOGGINGOFF, 0);
    return true;
}

void CreateMessageWindow()
{
    auto* w = new TWVostMsg();
    w->move(-3, -3);
    w->resize(1, 1);
    w->show();
    w->hide();
}

void StartUp(const TCommandLine& cl)
{
    ProgramCommandLine = cl;
    CreateProgramWindows();
    PsuFrontpF->LoadConfiguration();
    ApplyCommandLineOptions(cl);
    // What the settings asked of the windows (the wide layout among it) is
    // done before the main window reaches the screen. A window manager takes
    // a new window over with the size limits it had when it was mapped; a
    // change of limits and size in the meantime may be applied under the old
    // limits, and the window keeps the narrow width.
    plat::ProcessMessages();
    // No key event has reached the main window yet: ask the keyboard, for
    // this rule only. ShiftHeld follows the main window's key events alone; a
    // Shift let go before the window saw a key would otherwise stay "held"
    // for the whole run.
    const bool shift = ShiftKeyDownNow();
    StartAutomaticConnection(cl, shift);
    PsuFrontpF->psuinfost->setText(QStringLiteral("Connnect to: ") + psucomf->hoste->text());
    CreateMessageWindow();
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_STARTUP, 0);
    if (cl.Flag(cmdopt::Discovery))
        plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_OPENDISCOVERY, 0);
}

void DestroyProgramWindows()
{
    delete WVostMsg;
    // No discovery thread may outlive the window it reports to.
    DiscoveryShutdown();
    delete DiscoveryF;
    DiscoveryF = nullptr;
    delete psucomf;
    psucomf = nullptr;
    delete NgrafF;
    delete PsuFrontpF;
}

// --- Entry --------------------------------------------------------------------

int ProgramMain(int argc, char** argv)
{
    // A write beyond the file-size limit must fail like one to a full disk,
    // which the writers report, rather than end the process in the middle
    // of a file with the unit's output still on.
    ::signal(SIGXFSZ, SIG_IGN);
    // Nor may a write to a closed pipe (the output of a session that has
    // gone) end it before the unit has had its shut-down lines.
    ::signal(SIGPIPE, SIG_IGN);
    // A termination signal during start-up (a slow machine, a session closed
    // at once) is kept for the event loop instead of killing the process.
    CatchTerminationSignals();
    // QApplication removes the options it knows from argv; ours come first.
    const TCommandLine cl = TCommandLine::FromArgv(argc, argv);
    InitSharedState();
    SetApplicationTitle(kDefaultApplicationTitle);
    if (cl.UsageRequested())
        return ShowUsage(argc, argv);
    if (cl.HelpRequested())
        return PrintHelp();

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    ReportIgnoredArguments(cl, argc, argv);
    plat::SetGuiThread();
    // The boxes and the beep that the code below the windows asks for.
    InstallNoticeReceiver(&app, ShowNoticeOnScreen);
    // The program ends when the main window closes, whatever else is open.
    QApplication::setQuitOnLastWindowClosed(false);
    bool mainClosed = false;
    MainWindowClosedHook = [&mainClosed] {
        mainClosed = true;
        QCoreApplication::exit(0);
    };
    InstallTerminationHandlers(&app);
    InstallDisplayLossHandler();

    StartUp(cl);
    if (g_terminationBeforeWindow && PsuFrontpF && !mainClosed)
        PsuFrontpF->CloseOnTerminationSignal();

    int rc = 0;
    if (!mainClosed) {
        PsuFrontpF->show();
        if (!mainClosed)
            rc = app.exec();
    }
    MainWindowClosedHook = nullptr;

    // Workers still waiting for the GUI thread are let go; a client thread
    // that has not finished its shut-down yet gets a last chance to do so.
    plat::ReleaseSynchronizeAtExit();
    const bool ended = WaitForDeviceShutdown(3000);
    if (!ended) {
        // Never tear down what a running thread may still use.
        std::fflush(nullptr);
        ::_exit(rc);
    }
    DestroyProgramWindows();
    UninstallNoticeReceiver(&app);
    // The connection's state is not asked while the application takes down
    // its platform.
    RemoveDisplayLossHandler();
    return rc;
}
