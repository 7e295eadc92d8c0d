#include "app/program_start.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Started with hang-ups ignored (nohup), the program was meant to outlive
    // its session.
    struct sigaction hangup {};
    if (::sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN)
        ::sigaction(SIGHUP, &sa, nullptr);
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

// The display has gone (a dropped remote X session, a crashed X server, some
// log-outs). The toolkit says so and ends the process straight after, from
// the GUI thread's event processing. Before it does, the unit still gets its
// shut-down lines and the buffered samples go to the file, without an event
// or a window, for nothing can be drawn or asked any more; then the process
// ends as the toolkit would have ended it. Other threads' messages, and any
// that come while this runs, take the usual way.
QtMessageHandler g_previousMessageHandler = nullptr;
std::atomic<bool> g_endingWithoutDisplay{false};

bool DisplayConnectionBroke(QtMsgType type, const QString& text)
{
    return type != QtDebugMsg && type != QtInfoMsg && text.startsWith(QLatin1String("The X11 connection broke"));
}

void PassOnMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousMessageHandler)
        g_previousMessageHandler(type, context, text);
}

void OnToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!DisplayConnectionBroke(type, text) || !plat::IsGuiThread() || g_endingWithoutDisplay.exchange(true)) {
        PassOnMessage(type, context, text);
        return;
    }
    // The GUI thread never runs events while it holds ClientLock, so
    // nothing below can wait for a lock that this thread itself holds.
    EndWithoutDisplay(CloseWaitLimitMs);
    PassOnMessage(type, context, text);
    // Never tear down what a thread that did not finish in time may still use.
    std::fflush(nullptr);
    ::_exit(1);
}

}   // namespace

void InstallDisplayLossHandler()
{
    g_previousMessageHandler = qInstallMessageHandler(OnToolkitMessage);
}

// --- Usage -------------------------------------------------------------------

int PrintHelp()
{
    const std::string text = UsageText() + "\n";
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
    return 0;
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
    std::string v = cl.Value('l', "left");
    if (!v.empty()) {
        PositionGiven = true;
        PsuFrontpF->move(plat::StrToIntDef(v, 10), PsuFrontpF->y());
    }
    v = cl.Value('u', "upper");
    if (!v.empty()) {
        PositionGiven = true;
        PsuFrontpF->move(PsuFrontpF->x(), plat::StrToIntDef(v, 10));
    }
    v = cl.Value('a', "address");
    if (!v.empty())
        psucomf->hoste->setText(QString::fromStdString(v));
    v = cl.Value('p', "port");
    if (!v.empty())
        psucomf->porte->setText(QString::fromStdString(v));
    v = cl.Value('t', "title");
    if (!v.empty()) {
        CustomTitle = v;
        SetApplicationTitle("KV-Tes - " + v);
        psucomf->setWindowTitle(psucomf->windowTitle() + " - " + QString::fromStdString(v));
        TitleGiven = true;
    }
    if (cl.Flag('f', "fast"))
        plat::PostMessage(CommWnd, plat::LM_COMMWND, CW_FASTMODEON, 0);
}

bool AutoConnectWanted(const TCommandLine& cl, bool settingOn, bool shiftDown)
{
    if (cl.Flag('n', "noconnect"))
        return false;
    return cl.Flag('c', "connect") || (settingOn && !shiftDown);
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
    // No key event has reached the main window yet: ask the keyboard, for
    // this rule only. ShiftHeld follows the main window's key events alone; a
    // Shift let go before the window saw a key would otherwise stay "held"
    // for the whole run.
    const bool shift = ShiftKeyDownNow();
    StartAutomaticConnection(cl, shift);
    PsuFrontpF->psuinfost->setText(QStringLiteral("Connnect to: ") + psucomf->hoste->text());
    CreateMessageWindow();
    plat::PostMessage(FrontWnd, plat::LM_FRONTWND, FW_STARTUP, 0);
    if (cl.Flag('d', "discovery"))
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
    return rc;
}
