// How fast the client thread polls, what each poll costs, and how long a
// request waits before it reaches the wire: the real client thread against
// the simulated power supply on loopback, with the GUI side on a real Qt
// event loop as in the program (no waiting loop of the benchmark's own adds
// to the figures).
//
// CPU time per poll is given for the client thread alone (its own CPU clock),
// for the GUI thread (which hands the client its requests and receives its
// events) and for the whole process, which also holds the simulator.
//
// The reference for the transport is independent of the program: a bare
// POSIX client (blocking socket, TCP_NODELAY, one send per line) against a
// bare POSIX responder (the same, answering each line with the simulator's
// poll answer in one send), both written here. In the same run, in turns:
// the client thread polling with no interval and no idle sleep, the bare
// client against the simulator, and the bare client against the bare
// responder. The ratio of the first to the last is what the program's
// transport, loop and simulator together make of the loopback's own rate.
// Runs about 25 s and prints one table.
//
//   bench_client_poll
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/client_thread.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "psusim.h"

#include "bench_util.h"

using namespace bench;

namespace {

const char* const kPollLine = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?";

// Runs the GUI thread's event loop for ms milliseconds.
void RunEventLoop(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until done() holds (looked at every 5 ms) or the time
// runs out.
bool RunEventLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    check.start(5);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

// The program's client thread, telling the benchmark which CPU clock is its own.
class MeasuredClient : public TClntTcpTh {
public:
    static std::atomic<bool> clockKnown;
    static clockid_t clock;

protected:
    void Execute() override
    {
        if (pthread_getcpuclockid(pthread_self(), &clock) == 0)
            clockKnown = true;
        TClntTcpTh::Execute();
    }
};
std::atomic<bool> MeasuredClient::clockKnown{false};
clockid_t MeasuredClient::clock{};

// Stands in for the windows: the log is dropped, measurements are counted.
class Windows : public plat::MessageReceiver {
public:
    Windows()
    {
        handle = plat::RegisterWindow(this);
        FrontWnd = handle;
        CommWnd = handle;
    }
    ~Windows() override
    {
        FrontWnd = 0;
        CommWnd = 0;
        plat::UnregisterWindow(handle);
    }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t) override
    {
        if (msg == plat::LM_COMMWND && code == CW_FLUSHLOG)
            PendingLog.clear();
        if (msg == plat::LM_FRONTWND && code == FW_MEASUREMENT)
            ++measurements;
        return 0;
    }
    plat::HWND handle = 0;
    int measurements = 0;
};

// CPU clocks read together at the start and the end of a measurement.
struct CpuSnapshot {
    double client = 0, gui = 0, process = 0;
    static CpuSnapshot Now()
    {
        CpuSnapshot s;
        s.client = CpuSeconds(MeasuredClient::clock);
        s.gui = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        s.process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        return s;
    }
};

struct RateResult {
    double pollsPerSec = 0;
    // CPU ms per poll.
    double clientMs = 0, guiMs = 0, processMs = 0;
};

// Arrival times of the client's poll lines at the simulator.
struct PollTimes {
    std::mutex mu;
    std::vector<Clock::time_point> times;
};

// The poll rate while the client runs with the given timing, from the first
// to the last poll that arrives in the window (counting whole polls in a short
// window would be off by up to one poll), and the CPU time per poll.
RateResult MeasureRate(PollTimes& polls, int intervalMs, int idleMs, double seconds, int settleMs = 300)
{
    PollIntervalMs = intervalMs;
    IdleSleepMs = idleMs;
    RunEventLoop(settleMs);   // settle into the new rhythm
    const CpuSnapshot c0 = CpuSnapshot::Now();
    const auto t0 = Clock::now();
    RunEventLoop(static_cast<int>(seconds * 1000));
    const auto t1 = Clock::now();
    const CpuSnapshot c1 = CpuSnapshot::Now();
    std::vector<Clock::time_point> in;
    {
        std::lock_guard<std::mutex> lock(polls.mu);
        for (const auto& t : polls.times)
            if (t >= t0 && t <= t1)
                in.push_back(t);
    }
    RateResult r;
    if (in.size() >= 2)
        r.pollsPerSec = static_cast<double>(in.size() - 1) / Seconds(in.back() - in.front());
    if (!in.empty()) {
        const double n = static_cast<double>(in.size());
        r.clientMs = (c1.client - c0.client) * 1000.0 / n;
        r.guiMs = (c1.gui - c0.gui) * 1000.0 / n;
        r.processMs = (c1.process - c0.process) * 1000.0 / n;
    }
    return r;
}

// Writes a request into the mailbox at a random moment, waits on the event
// loop until the simulator has it, pauses, and so on; the time is taken from
// the write to the line's arrival.
class LatencyProbe : public QObject {
public:
    // Called on the simulator's thread for every line that arrives.
    void LineArrived(const std::string& line, Clock::time_point at)
    {
        if (line.rfind("*PUD ", 0) != 0)
            return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            arrivals_[line] = at;
        }
        QMetaObject::invokeMethod(this, [this, line] { Arrived(line); }, Qt::QueuedConnection);
    }

    struct Result {
        double medianMs = 0, p99Ms = 0;
        size_t samples = 0;
    };

    Result Run(int intervalMs, int idleMs, int count, const char* tag)
    {
        PollIntervalMs = intervalMs;
        IdleSleepMs = idleMs;
        RunEventLoop(200);
        tag_ = tag;
        count_ = count;
        index_ = 0;
        ms_.clear();
        QEventLoop loop;
        loop_ = &loop;
        QTimer::singleShot(0, this, [this] { Write(); });
        loop.exec();
        loop_ = nullptr;
        Result r;
        r.samples = ms_.size();
        if (ms_.empty())
            return r;
        std::sort(ms_.begin(), ms_.end());
        r.medianMs = ms_[ms_.size() / 2];
        r.p99Ms = ms_[std::min(ms_.size() - 1, static_cast<size_t>(static_cast<double>(ms_.size()) * 0.99))];
        return r;
    }

private:
    void Write()
    {
        if (index_ >= count_) {
            loop_->quit();
            return;
        }
        // A command without an answer, so the polls stay in step.
        pending_ = std::string("*PUD ") + tag_ + std::to_string(index_++);
        written_ = Clock::now();
        CommandMailbox.Put(CmdSend, pending_);
        // A line that never arrives does not stop the run.
        guard_.reset(new QTimer);
        guard_->setSingleShot(true);
        connect(guard_.get(), &QTimer::timeout, this, [this] { Next(); });
        guard_->start(2000);
    }

    void Arrived(const std::string& line)
    {
        if (line != pending_)
            return;
        {
            std::lock_guard<std::mutex> lock(mu_);
            ms_.push_back(std::chrono::duration<double, std::milli>(arrivals_[line] - written_).count());
        }
        Next();
    }

    void Next()
    {
        guard_.reset();
        pending_.clear();
        QTimer::singleShot(1 + pause_(rng_), this, [this] { Write(); });
    }

    std::mutex mu_;
    std::map<std::string, Clock::time_point> arrivals_;
    std::vector<double> ms_;
    std::string pending_;
    Clock::time_point written_;
    const char* tag_ = "";
    int count_ = 0, index_ = 0;
    QEventLoop* loop_ = nullptr;
    std::unique_ptr<QTimer> guard_;
    std::mt19937 rng_{12345};
    std::uniform_int_distribution<int> pause_{0, 12};
};

// --- The bare POSIX reference -------------------------------------------------

int BareSocket()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

bool SendAll(int fd, const std::string& data)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A blocking client that sends one line per send and reads until the line
// feed of the answer.
class BareClient {
public:
    ~BareClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Connect(uint16_t port)
    {
        fd_ = BareSocket();
        const sockaddr_in a = Loopback(port);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    }
    // One exchange; the answer without its line feed, or "" on failure.
    std::string Exchange(const std::string& line)
    {
        if (!SendAll(fd_, line))
            return "";
        std::string answer;
        char buf[512];
        for (;;) {
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return "";
            answer.append(buf, static_cast<size_t>(n));
            if (answer.back() == '\n') {
                answer.pop_back();
                return answer;
            }
        }
    }

private:
    int fd_ = -1;
};

// Answers every line it receives with one fixed answer, in one send each.
class BareResponder {
public:
    explicit BareResponder(std::string answer) : answer_(std::move(answer) + "\n") {}
    ~BareResponder()
    {
        stop_ = true;
        if (listener_ >= 0)
            shutdown(listener_, SHUT_RDWR);
        if (conn_ >= 0)
            shutdown(conn_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (conn_ >= 0)
            close(conn_);
        if (listener_ >= 0)
            close(listener_);
    }
    bool Start()
    {
        listener_ = BareSocket();
        sockaddr_in a = Loopback(0);
        socklen_t len = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
            || listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    uint16_t Port() const { return port_; }

private:
    void Serve()
    {
        const int conn = accept(listener_, nullptr, nullptr);
        if (conn < 0)
            return;
        conn_ = conn;
        const int one = 1;
        setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string pending;
        char buf[512];
        while (!stop_) {
            const ssize_t n = recv(conn, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return;
            pending.append(buf, static_cast<size_t>(n));
            size_t lf;
            while ((lf = pending.find('\n')) != std::string::npos) {
                pending.erase(0, lf + 1);
                if (!SendAll(conn, answer_))
                    return;
            }
        }
    }

    std::string answer_;
    int listener_ = -1;
    std::atomic<int> conn_{-1};
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct BareResult {
    double perSec = 0;
    double cpuMs = 0;   // the bare client thread's CPU per exchange
};

// The bare client exchanges as fast as it goes for `seconds` on its own
// thread; the GUI thread meanwhile runs its event loop, as it would.
BareResult RunBare(BareClient& client, double seconds)
{
    const std::string line = std::string(kPollLine) + "\n";
    std::atomic<bool> done{false};
    BareResult r;
    std::thread worker([&] {
        long n = 0;
        const double c0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const auto t0 = Clock::now();
        while (Seconds(Clock::now() - t0) < seconds) {
            if (client.Exchange(line).empty())
                break;
            ++n;
        }
        const double wall = Seconds(Clock::now() - t0);
        r.perSec = static_cast<double>(n) / wall;
        if (n > 0)
            r.cpuMs = (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - c0) * 1000.0 / static_cast<double>(n);
        done = true;
    });
    RunEventLoopUntil([&] { return done.load(); }, static_cast<int>(seconds * 1000) + 3000);
    worker.join();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    plat::SetGuiThread();
    InitSharedState();

    PollTimes polls;
    LatencyProbe latency;
    psusim::Config cfg;
    cfg.enableUdp = false;
    cfg.enableHttp = false;
    cfg.onRecord = [&](const psusim::Record& r) {
        if (r.channel != psusim::Channel::Tcp)
            return;
        if (r.data == kPollLine) {
            if (r.connection == 0) {   // the client's; the bare client's comes later
                std::lock_guard<std::mutex> lock(polls.mu);
                polls.times.push_back(r.time);
            }
        } else {
            latency.LineArrived(r.data, r.time);
        }
    };
    psusim::Simulator sim(cfg);
    std::string err;
    if (!sim.Start(&err)) {
        std::fprintf(stderr, "simulator: %s\n", err.c_str());
        return 1;
    }

    Windows windows;
    auto client = plat::TThread::Create<MeasuredClient>(true);
    client->FText = "127.0.0.1";
    client->PsuPort = sim.TcpPort();
    client->RecvTimeout = 200;
    std::weak_ptr<TClntTcpTh> weak = client;
    client->Start();
    client.reset();
    if (!RunEventLoopUntil([&] { return windows.measurements > 0 && MeasuredClient::clockKnown.load(); }, 5000)) {
        std::fprintf(stderr, "the client did not come up\n");
        return 1;
    }

    const RateResult normal = MeasureRate(polls, 86, 10, 4.0);
    const RateResult fast = MeasureRate(polls, 7, 1, 4.0);
    const LatencyProbe::Result latNormal = latency.Run(86, 10, 120, "n");
    const LatencyProbe::Result latFast = latency.Run(7, 1, 120, "f");

    // The reference: a bare client, first against the simulator (to learn its
    // answer and to show the simulator's share), then against a bare
    // responder that gives the same answer.
    PollIntervalMs = 1000000;   // the client idles while the bare client runs
    IdleSleepMs = 10;
    RunEventLoop(50);
    BareClient bareToSim;
    if (!bareToSim.Connect(sim.TcpPort())) {
        std::fprintf(stderr, "bare client: %s\n", std::strerror(errno));
        return 1;
    }
    const std::string answer = bareToSim.Exchange(std::string(kPollLine) + "\n");
    BareResponder responder(answer);
    BareClient bareToBare;
    if (answer.empty() || !responder.Start() || !bareToBare.Connect(responder.Port())) {
        std::fprintf(stderr, "bare responder: %s\n", std::strerror(errno));
        return 1;
    }

    // No interval and no idle sleep: every pass polls, so the rate is the
    // transport's own plus the loop's hand-over to the GUI thread per pass.
    // The three take turns in short slices, so that load from elsewhere on
    // the machine hits them alike; medians are reported.
    std::vector<double> flatRates, flatCpu, simRates, simCpu, bareRates, bareCpu, ratios;
    for (int round = 0; round < 7; ++round) {
        const RateResult flat = MeasureRate(polls, -1, 0, 0.5, 30);
        PollIntervalMs = 1000000;
        IdleSleepMs = 10;
        RunEventLoop(30);
        const BareResult toSim = RunBare(bareToSim, 0.5);
        const BareResult toBare = RunBare(bareToBare, 0.5);
        flatRates.push_back(flat.pollsPerSec);
        flatCpu.push_back(flat.clientMs);
        simRates.push_back(toSim.perSec);
        simCpu.push_back(toSim.cpuMs);
        bareRates.push_back(toBare.perSec);
        bareCpu.push_back(toBare.cpuMs);
        ratios.push_back(toBare.perSec > 0 ? flat.pollsPerSec / toBare.perSec : 0);
    }
    PollIntervalMs = 86;
    IdleSleepMs = 10;

    if (auto t = weak.lock()) {
        t->Terminate();
        t->WaitFor(5000);
    }
    sim.Stop();

    auto nominal = [](int interval) { return 1000.0 / (interval + 1); };
    std::printf("client poll against the simulator on loopback (GUI side on a Qt event loop)\n");
    std::printf("%-24s %9s %9s %7s   %s\n", "", "", "", "", "CPU ms per poll");
    std::printf("%-24s %9s %9s %7s %8s %8s %8s\n", "mode", "polls/s", "nominal", "ratio", "client", "GUI",
                "process");
    auto row = [&](const char* name, const RateResult& r, int interval) {
        std::printf("%-24s %9.2f %9.2f %6.1f%% %8.3f %8.3f %8.3f\n", name, r.pollsPerSec, nominal(interval),
                    100.0 * r.pollsPerSec / nominal(interval), r.clientMs, r.guiMs, r.processMs);
    };
    row("normal (86 ms / 10 ms)", normal, 86);
    row("fast (7 ms / 1 ms)", fast, 7);
    std::printf("mailbox write to line at the simulator:\n");
    std::printf("  normal mode: median %.2f ms, 99th percentile %.2f ms (%zu samples)\n", latNormal.medianMs,
                latNormal.p99Ms, latNormal.samples);
    std::printf("  fast mode:   median %.2f ms, 99th percentile %.2f ms (%zu samples)\n", latFast.medianMs,
                latFast.p99Ms, latFast.samples);
    std::printf("exchanges as fast as they go (median of 7 rounds of 0.5 s):\n");
    std::printf("  %-44s %10s %18s\n", "", "per second", "CPU us/exchange");
    std::printf("  %-44s %10.0f %18.1f\n", "client thread, no interval, vs simulator", Median(flatRates),
                1000.0 * Median(flatCpu));
    std::printf("  %-44s %10.0f %18.1f\n", "bare POSIX client vs simulator", Median(simRates),
                1000.0 * Median(simCpu));
    std::printf("  %-44s %10.0f %18.1f\n", "bare POSIX client vs bare POSIX responder", Median(bareRates),
                1000.0 * Median(bareCpu));
    std::printf("  client thread / bare pair: %.2f\n", Median(ratios));
    std::printf("(client: the client thread's own CPU clock; GUI: the GUI thread's; process: every thread,\n"
                " the simulator's included. CPU us/exchange: the exchanging thread alone.)\n");
    return 0;
}
