// What the whole program costs in fast mode, with the graph live and with it
// hidden: the program's own start-up (command line "/a 127.0.0.1 /p <port>
// /c /f", the narrow layout) connects to the simulated power supply, which
// runs in a child process so that its CPU time is not counted. The output is
// switched on into a load that wanders, so the measurements move as they do
// on a bench. Then the graph is shown and hidden in turns, and the process's
// CPU time (every thread of the program: GUI, client thread, workers) is
// taken for each phase as a share of one core. What the live graph adds is
// the difference between a live phase and the hidden phase right after it:
// other load on the machine drifts more slowly than the phases alternate,
// so it falls on both of a pair alike; the median of the pairs is given with
// the lowest and the highest. Runs about 80 s.
//
//   bench_program_cpu
#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/program_start.h"
#include "app/sharedu.h"
#include "connection/commwindow.h"
#include "connection/mailbox.h"
#include "frontpanel/frontpanel.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "psusim.h"
#include "recording/graphwindow.h"

#include "bench_util.h"

using namespace bench;

namespace {

// The child: the simulated power supply until the parent closes the pipe.
// Its load wanders between 6 and 14 ohm.
int RunSimulator(int fromParent, int toParent)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    psusim::Config cfg;
    cfg.enableUdp = false;
    cfg.enableHttp = false;
    psusim::Simulator sim(cfg);
    std::string err;
    uint16_t port = 0;
    if (sim.Start(&err))
        port = sim.TcpPort();
    else
        std::fprintf(stderr, "simulator: %s\n", err.c_str());
    if (write(toParent, &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0)
        return 1;
    close(toParent);
    std::mt19937 rng(7);
    std::normal_distribution<double> step(0.0, 0.05);
    double ohms = 10.0;
    for (;;) {
        pollfd p{fromParent, POLLIN, 0};
        if (poll(&p, 1, 20) != 0)   // data, end of file or an error: the parent is done
            break;
        ohms = std::clamp(ohms + step(rng), 6.0, 14.0);
        sim.SetLoad(ohms);
    }
    sim.Stop();
    return 0;
}

// Counts the paintings of the graph's image.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

struct PhaseResult {
    bool graphLive = false;
    double processPct = 0;   // of one core
    double guiPct = 0;
    double repaintsPerSec = 0;
};

// Runs the phases one after another on the program's own event loop.
class Schedule : public QObject {
public:
    explicit Schedule(PaintCounter& counter) : counter_(counter)
    {
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.start(50);
        started_ = Clock::now();
    }
    bool failed = false;
    std::vector<PhaseResult> results;

private:
    enum class Stage { WaitReady, Settle, Phase, Done };

    void Tick()
    {
        const auto now = Clock::now();
        switch (stage_) {
        case Stage::WaitReady:
            if (Connected.load() && NgrafF && NgrafF->isVisible()) {
                // The operator's set-points with the output on, as the
                // communication window would send them.
                CommandMailbox.Put(CmdSendErrQuery, "SYST:COM:WAT SET,5000;sour:volt 12.000;sour:curr 2.000;output 1");
                stage_ = Stage::Settle;
                stageStart_ = now;
            } else if (Seconds(now - started_) > 15) {
                std::fprintf(stderr, "the program did not connect and show its graph\n");
                failed = true;
                Finish();
            }
            break;
        case Stage::Settle:
            if (Seconds(now - stageStart_) > 3)
                BeginPhase(now);
            break;
        case Stage::Phase:
            if (!measuring_ && Seconds(now - stageStart_) > kSettleSeconds) {
                measuring_ = true;
                measureStart_ = now;
                cpu0_ = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                gui0_ = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                paints0_ = counter_.paints;
            } else if (measuring_ && Seconds(now - measureStart_) > kMeasureSeconds) {
                const double wall = Seconds(now - measureStart_);
                PhaseResult r;
                r.graphLive = live_;
                r.processPct = 100.0 * (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0_) / wall;
                r.guiPct = 100.0 * (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0_) / wall;
                r.repaintsPerSec = (counter_.paints - paints0_) / wall;
                results.push_back(r);
                if (!Connected.load()) {
                    std::fprintf(stderr, "the connection ended during the run\n");
                    failed = true;
                    Finish();
                } else if (++phase_ == kPhases) {
                    Finish();
                } else {
                    BeginPhase(now);
                }
            }
            break;
        case Stage::Done:
            break;
        }
    }

    // Live and hidden take turns, so that load from elsewhere on the machine
    // falls on both alike.
    void BeginPhase(Clock::time_point now)
    {
        live_ = phase_ % 2 == 0;
        NgrafF->setVisible(live_);
        stage_ = Stage::Phase;
        stageStart_ = now;
        measuring_ = false;
    }

    void Finish()
    {
        stage_ = Stage::Done;
        timer_.stop();
        QCoreApplication::exit(0);
    }

    static constexpr double kSettleSeconds = 0.5;
    static constexpr double kMeasureSeconds = 2.5;
    static constexpr int kPhases = 24;

    PaintCounter& counter_;
    QTimer timer_;
    Stage stage_ = Stage::WaitReady;
    Clock::time_point started_, stageStart_, measureStart_;
    bool measuring_ = false, live_ = true;
    int phase_ = 0;
    double cpu0_ = 0, gui0_ = 0;
    int paints0_ = 0;
};

}   // namespace

int main(int, char** argv)
{
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        std::perror("pipe");
        return 1;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        _exit(RunSimulator(toChild[0], fromChild[1]));
    }
    close(toChild[0]);
    close(fromChild[1]);
    uint16_t port = 0;
    if (read(fromChild[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port) || port == 0) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    close(fromChild[0]);

    UseOffscreenUnlessSet();
    const PrivateHome home;
    if (!home.Made())
        return 1;

    InitSharedState();
    SetApplicationTitle(kDefaultApplicationTitle);
    int rc = 0;
    std::vector<PhaseResult> results;
    {
        // Only the program name: the run's options are the program's own.
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        std::setlocale(LC_NUMERIC, "C");
        plat::SetGuiThread();
        QApplication::setQuitOnLastWindowClosed(false);

        StartUp(TCommandLine({"/a", "127.0.0.1", "/p", std::to_string(port), "/c", "/f"}));
        PsuFrontpF->show();
        PaintCounter counter;
        NgrafF->GrafIM->installEventFilter(&counter);
        Schedule schedule(counter);
        app.exec();
        results = schedule.results;
        rc = schedule.failed ? 1 : 0;
        NgrafF->GrafIM->removeEventFilter(&counter);

        plat::ReleaseSynchronizeAtExit();
        if (psucomf)
            psucomf->disconnectbClick();
        if (!WaitForDeviceShutdown(3000)) {
            std::fprintf(stderr, "the client thread did not end\n");
            std::fflush(nullptr);
            _exit(1);
        }
        DestroyProgramWindows();
    }
    close(toChild[1]);
    waitpid(child, nullptr, 0);
    if (rc != 0)
        return rc;

    std::vector<double> live, hidden, liveGui, hiddenGui, repaints, adds, addsGui;
    for (size_t i = 0; i < results.size(); ++i) {
        const PhaseResult& r = results[i];
        (r.graphLive ? live : hidden).push_back(r.processPct);
        (r.graphLive ? liveGui : hiddenGui).push_back(r.guiPct);
        if (r.graphLive)
            repaints.push_back(r.repaintsPerSec);
        // Phases alternate live, hidden, live, ...: each live one with the
        // hidden one after it.
        if (r.graphLive && i + 1 < results.size() && !results[i + 1].graphLive) {
            adds.push_back(r.processPct - results[i + 1].processPct);
            addsGui.push_back(r.guiPct - results[i + 1].guiPct);
        }
    }
    const double liveCpu = Median(live), hiddenCpu = Median(hidden);
    std::printf("whole program in fast mode against the simulator, narrow layout (%s)\n",
                qEnvironmentVariable("QT_QPA_PLATFORM").toUtf8().constData());
    std::printf("%-14s %18s %14s %18s\n", "graph", "CPU % of one core", "GUI thread %", "graph repaints/s");
    std::printf("%-14s %18.2f %14.2f %18.1f\n", "live", liveCpu, Median(liveGui), Median(repaints));
    std::printf("%-14s %18.2f %14.2f %18.1f\n", "hidden", hiddenCpu, Median(hiddenGui), 0.0);
    std::printf("live / hidden: %.2f\n", hiddenCpu > 0 ? liveCpu / hiddenCpu : 0.0);
    std::printf("the live graph adds %s %% of one core to the process, %s %% to the GUI thread\n",
                Spread(adds, 2).c_str(), Spread(addsGui, 2).c_str());
    std::printf("(CPU time of the whole process, simulator excluded; medians of %zu phases each; what the graph\n"
                " adds: median of the %zu live phases less the hidden phase after each, lowest-highest in brackets.)\n",
                live.size(), adds.size());
    return 0;
}
