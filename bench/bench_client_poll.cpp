// What the client thread costs per poll, how often it wakes, and how long a
// request waits before it reaches the wire: the real client thread against
// the simulated power supply on loopback, with the GUI side on a real Qt
// event loop as in the program (no waiting loop of the benchmark's own adds
// to the figures).
//
// The reference does the same job the plain way, against the same simulator,
// so the simulator's own cost falls on both alike: a bare POSIX poller (one
// thread, a blocking socket with TCP_NODELAY, one send per line) that polls
// by the same rule (due when more than the interval has passed since the
// previous answered poll), sleeps on one condition variable until the poll is
// due or a line is handed to it, and sends a handed line first. The client
// thread and the bare poller take turns in short slices, so that load from
// elsewhere on the machine hits them alike; medians are reported.
//
// Per poll: CPU time of the client thread (its own CPU clock) and of the GUI
// thread (which hands the client its requests and receives its events), and
// their wake-ups (voluntary context switches); the bare poller's likewise.
// Request to wire: from a line written into the mailbox (or handed to the
// bare poller) to its arrival at the simulator. Then exchanges as fast as
// they go: the client thread with no interval (its CPU and the GUI thread's,
// which receives every answer) against the bare POSIX client on the same
// simulator, and, to show the simulator's share, the bare client against a
// bare POSIX responder; each with its lowest and highest round beside the
// median, since these short rounds move with the machine's load. With automatic measuring off and nothing
// asked: the wake-ups per second. Runs about 50 s and prints one table.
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
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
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
#include "platform/ticks.h"
#include "psusim.h"

#include "bench_util.h"
#include "common/thread_wakeups.h"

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

// A thread as the benchmark measures it: its CPU clock and its kernel id.
struct ThreadId {
    clockid_t clock{};
    pid_t tid = 0;
    static ThreadId Self()
    {
        ThreadId t;
        if (pthread_getcpuclockid(pthread_self(), &t.clock) != 0)
            t.clock = CLOCK_THREAD_CPUTIME_ID;
        t.tid = gettid();
        return t;
    }
};

// What a thread has spent so far: CPU time and wake-ups, read together.
struct ThreadCost {
    double cpu = 0;
    long wakes = 0;
    static ThreadCost Now(const ThreadId& t) { return {CpuSeconds(t.clock), ThreadWakeups(t.tid)}; }
};

// The program's client thread, telling the benchmark which thread is its own.
class MeasuredClient : public TClntTcpTh {
public:
    static std::atomic<bool> known;
    static ThreadId id;

protected:
    void Execute() override
    {
        id = ThreadId::Self();
        known = true;
        TClntTcpTh::Execute();
    }
};
std::atomic<bool> MeasuredClient::known{false};
ThreadId MeasuredClient::id{};

// The client polls with this timing from now on. The thread sleeps until the
// poll it has planned; a request that changes nothing wakes it to plan anew.
void ClientTiming(int intervalMs, int idleMs)
{
    PollIntervalMs = intervalMs;
    IdleSleepMs = idleMs;
    CommandMailbox.Put(CmdLogOff, "");
}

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

// Arrival times of the poll lines at the simulator, by connection (the
// client thread's is the first).
struct PollTimes {
    std::mutex mu;
    std::map<int, std::vector<Clock::time_point>> times;

    std::vector<Clock::time_point> Between(int connection, Clock::time_point t0, Clock::time_point t1)
    {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<Clock::time_point> in;
        for (const auto& t : times[connection])
            if (t >= t0 && t <= t1)
                in.push_back(t);
        return in;
    }
};

struct RateResult {
    double pollsPerSec = 0;
    // Per poll: CPU microseconds and wake-ups of the polling thread and of
    // the GUI thread.
    double cpuUs = 0, wakes = 0, guiCpuUs = 0, guiWakes = 0;
};

// The poll rate of one connection while the GUI thread runs its event loop
// for `seconds`, from the first to the last poll that arrives in the span
// (counting whole polls in a short span would be off by up to one poll), and
// what each poll cost the polling thread and the GUI thread.
RateResult MeasureSpan(PollTimes& polls, int connection, const ThreadId& poller, double seconds)
{
    const ThreadId gui = ThreadId::Self();
    const ThreadCost p0 = ThreadCost::Now(poller), g0 = ThreadCost::Now(gui);
    const auto t0 = Clock::now();
    RunEventLoop(static_cast<int>(seconds * 1000));
    const auto t1 = Clock::now();
    const ThreadCost p1 = ThreadCost::Now(poller), g1 = ThreadCost::Now(gui);
    const std::vector<Clock::time_point> in = polls.Between(connection, t0, t1);
    RateResult r;
    if (in.size() >= 2)
        r.pollsPerSec = static_cast<double>(in.size() - 1) / Seconds(in.back() - in.front());
    if (!in.empty()) {
        const double n = static_cast<double>(in.size());
        r.cpuUs = (p1.cpu - p0.cpu) * 1e6 / n;
        r.wakes = static_cast<double>(p1.wakes - p0.wakes) / n;
        r.guiCpuUs = (g1.cpu - g0.cpu) * 1e6 / n;
        r.guiWakes = static_cast<double>(g1.wakes - g0.wakes) / n;
    }
    return r;
}

// Writes a line at a random moment (into the mailbox, or to the bare
// poller), waits on the event loop until the simulator has it, pauses, and so
// on; the time is taken from the write to the line's arrival.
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
        QMetaObject::invokeMethod(
            this, [this, line] { Arrived(line); }, Qt::QueuedConnection);
    }

    struct Result {
        double medianMs = 0, p99Ms = 0;
        size_t samples = 0;
    };

    Result Run(int count, const char* tag, std::function<void(const std::string&)> write)
    {
        RunEventLoop(200);
        write_ = std::move(write);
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
        write_(pending_);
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
    std::function<void(const std::string&)> write_;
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

    int Handle() const { return fd_; }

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
        if (listener_ < 0 || bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 1) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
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

// The reference poller (see the top of the file). Its lines go out on its own
// connection to the simulator; it polls only while told to.
class BarePoller {
public:
    ~BarePoller()
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            stop_ = true;
        }
        cv_.notify_one();
        if (thread_.joinable())
            thread_.join();
    }
    bool Start(uint16_t port)
    {
        if (!client_.Connect(port))
            return false;
        thread_ = std::thread([this] { Run(); });
        for (int i = 0; i < 2000 && !known_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return known_;
    }
    // Polls with this interval from now on (< -1: not at all).
    void Poll(int intervalMs)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            interval_ = intervalMs;
            ++changes_;
        }
        cv_.notify_one();
    }
    void Stop() { Poll(kNotPolling); }
    // Hands a line over; it goes out before the next poll.
    void Send(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lock(mu_);
            lines_.push_back(line + "\n");
        }
        cv_.notify_one();
    }
    ThreadId Id() const { return id_; }

    static constexpr int kNotPolling = -1000;

private:
    void Run()
    {
        id_ = ThreadId::Self();
        known_ = true;
        const std::string pollLine = std::string(kPollLine) + "\n";
        uint64_t prev = plat::GetTickCount64();
        std::unique_lock<std::mutex> lock(mu_);
        while (!stop_) {
            if (!lines_.empty()) {
                const std::string line = std::move(lines_.front());
                lines_.pop_front();
                lock.unlock();
                SendAll(client_.Handle(), line);
                lock.lock();
                continue;
            }
            const int interval = interval_;
            const uint64_t now = plat::GetTickCount64();
            const int64_t dt = static_cast<int64_t>(now - prev);
            if (interval > kNotPolling && dt > interval) {
                lock.unlock();
                const bool answered = !client_.Exchange(pollLine).empty();
                lock.lock();
                if (answered)
                    prev = now;
                continue;
            }
            const int changes = changes_;
            const auto woken = [&] { return stop_ || !lines_.empty() || changes_ != changes; };
            // The tick is the monotonic clock in whole milliseconds.
            if (interval > kNotPolling)
                cv_.wait_until(lock, Clock::time_point(std::chrono::milliseconds(prev + interval + 1)), woken);
            else
                cv_.wait(lock, woken);
        }
    }

    BareClient client_;
    std::thread thread_;
    std::atomic<bool> known_{false};
    ThreadId id_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::string> lines_;
    int interval_ = kNotPolling;
    int changes_ = 0;
    bool stop_ = false;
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

// One mode measured in turns: the client thread polls while the bare
// poller rests, then the other way round.
struct ModeResult {
    RateResult client, bare;
    LatencyProbe::Result latClient, latBare;
};

ModeResult MeasureMode(PollTimes& polls, BarePoller& poller, int bareConnection, LatencyProbe& latency, int intervalMs,
                       int idleMs, int turns, double seconds, const char* tag)
{
    std::vector<double> rate, cpu, wakes, gui, guiWakes, bareRate, bareCpu, bareWakes;
    for (int turn = 0; turn < turns; ++turn) {
        poller.Stop();
        ClientTiming(intervalMs, idleMs);
        RunEventLoop(200);   // settle into the new rhythm
        const RateResult c = MeasureSpan(polls, 0, MeasuredClient::id, seconds);
        ClientTiming(1000000, 10);
        poller.Poll(intervalMs);
        RunEventLoop(200);
        const RateResult b = MeasureSpan(polls, bareConnection, poller.Id(), seconds);
        rate.push_back(c.pollsPerSec);
        cpu.push_back(c.cpuUs);
        wakes.push_back(c.wakes);
        gui.push_back(c.guiCpuUs);
        guiWakes.push_back(c.guiWakes);
        bareRate.push_back(b.pollsPerSec);
        bareCpu.push_back(b.cpuUs);
        bareWakes.push_back(b.wakes);
    }
    ModeResult m;
    m.client = {Median(rate), Median(cpu), Median(wakes), Median(gui), Median(guiWakes)};
    m.bare = {Median(bareRate), Median(bareCpu), Median(bareWakes), 0, 0};

    const std::string clientTag = std::string(tag) + "c";
    const std::string bareTag = std::string(tag) + "b";
    poller.Stop();
    ClientTiming(intervalMs, idleMs);
    m.latClient = latency.Run(120, clientTag.c_str(),
                              [](const std::string& line) { CommandMailbox.Put(CmdSend, line); });
    ClientTiming(1000000, 10);
    poller.Poll(intervalMs);
    m.latBare = latency.Run(120, bareTag.c_str(), [&](const std::string& line) { poller.Send(line); });
    poller.Stop();
    return m;
}

void PrintMode(const char* title, const ModeResult& m, int intervalMs, int turns, double seconds)
{
    const double nominal = 1000.0 / (intervalMs + 1);
    std::printf("%s, medians of %d turns of %.1f s:\n", title, turns, seconds);
    std::printf("  %-34s %9s %9s %12s %14s\n", "", "polls/s", "nominal", "CPU us/poll", "wake-ups/poll");
    std::printf("  %-34s %9.2f %9.2f %12.1f %14.2f\n", "client thread", m.client.pollsPerSec, nominal, m.client.cpuUs,
                m.client.wakes);
    std::printf("  %-34s %9s %9s %12.1f %14.2f\n", "GUI thread", "", "", m.client.guiCpuUs, m.client.guiWakes);
    const double cpu = m.client.cpuUs + m.client.guiCpuUs;
    const double wakes = m.client.wakes + m.client.guiWakes;
    std::printf("  %-34s %9s %9s %12.1f %14.2f\n", "client and GUI thread", "", "", cpu, wakes);
    std::printf("  %-34s %9.2f %9.2f %12.1f %14.2f\n", "bare POSIX poller (reference)", m.bare.pollsPerSec, nominal,
                m.bare.cpuUs, m.bare.wakes);
    std::printf("  %-34s %9.2f %9s %12.2f %14.2f\n", "client and GUI thread / reference",
                m.bare.pollsPerSec > 0 ? m.client.pollsPerSec / m.bare.pollsPerSec : 0, "",
                m.bare.cpuUs > 0 ? cpu / m.bare.cpuUs : 0, m.bare.wakes > 0 ? wakes / m.bare.wakes : 0);
    std::printf("  request to wire, median (99th percentile): client thread %.2f ms (%.2f), reference %.2f ms "
                "(%.2f); %zu and %zu samples\n",
                m.latClient.medianMs, m.latClient.p99Ms, m.latBare.medianMs, m.latBare.p99Ms, m.latClient.samples,
                m.latBare.samples);
}

}   // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    plat::SetGuiThread();
    InitSharedState();

    PollTimes polls;
    LatencyProbe latency;
    std::atomic<int> bareConnection{-1};
    const std::string bareHello = "*PUD bare poller";
    psusim::Config cfg;
    cfg.enableUdp = false;
    cfg.enableHttp = false;
    cfg.onRecord = [&](const psusim::Record& r) {
        if (r.channel != psusim::Channel::Tcp)
            return;
        if (r.data == kPollLine) {
            std::lock_guard<std::mutex> lock(polls.mu);
            polls.times[r.connection].push_back(r.time);
        } else if (r.data == bareHello) {
            bareConnection = r.connection;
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
    if (!RunEventLoopUntil([&] { return windows.measurements > 0 && MeasuredClient::known.load(); }, 5000)) {
        std::fprintf(stderr, "the client did not come up\n");
        return 1;
    }

    BarePoller poller;
    if (!poller.Start(sim.TcpPort())) {
        std::fprintf(stderr, "bare poller: %s\n", std::strerror(errno));
        return 1;
    }
    poller.Send(bareHello);
    if (!RunEventLoopUntil([&] { return bareConnection.load() >= 0; }, 3000)) {
        std::fprintf(stderr, "the bare poller did not reach the simulator\n");
        return 1;
    }

    const int normalTurns = 5, fastTurns = 5;
    const double normalSeconds = 1.5, fastSeconds = 1.0;
    const ModeResult normal = MeasureMode(polls, poller, bareConnection, latency, 86, 10, normalTurns, normalSeconds,
                                          "n");
    const ModeResult fast = MeasureMode(polls, poller, bareConnection, latency, 7, 1, fastTurns, fastSeconds, "f");

    // Automatic measuring off and nothing asked, as the communication
    // window's menu leaves it: whatever wakes now is for nothing.
    PollingPaused = true;
    CommandMailbox.Put(CmdIdle, "");
    RunEventLoop(300);
    const ThreadId gui = ThreadId::Self();
    const ThreadCost idle0 = ThreadCost::Now(MeasuredClient::id), guiIdle0 = ThreadCost::Now(gui);
    const ThreadCost bareIdle0 = ThreadCost::Now(poller.Id());
    const auto idleStart = Clock::now();
    RunEventLoop(3000);
    const double idleSeconds = Seconds(Clock::now() - idleStart);
    auto perSecond = [&](const ThreadId& t, const ThreadCost& before) {
        return static_cast<double>(ThreadCost::Now(t).wakes - before.wakes) / idleSeconds;
    };
    const double idleWakes = perSecond(MeasuredClient::id, idle0);
    const double guiIdleWakes = perSecond(gui, guiIdle0);
    const double bareIdleWakes = perSecond(poller.Id(), bareIdle0);
    PollingPaused = false;
    CommandMailbox.Put(CmdPoll, "");

    // Exchanges as fast as they go: a bare client against the simulator (to
    // learn its answer, and as the reference), then against a bare responder
    // that gives the same answer (the simulator's share).
    ClientTiming(1000000, 10);   // the client idles while the bare clients run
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
    // transport's own plus the loop's. The three take turns in short slices.
    // The client thread's exchanges cost the GUI thread too (it receives an
    // event for every answer), so both count against the reference, as in
    // the per-poll rows.
    std::vector<double> flatRates, flatCpu, flatGuiCpu, flatBothCpu, simRates, simCpu, bareRates, bareCpu, rateRatios,
        cpuRatios;
    for (int round = 0; round < 7; ++round) {
        ClientTiming(-1, 0);
        RunEventLoop(30);
        const RateResult flat = MeasureSpan(polls, 0, MeasuredClient::id, 0.5);
        ClientTiming(1000000, 10);
        RunEventLoop(30);
        const BareResult toSim = RunBare(bareToSim, 0.5);
        const BareResult toBare = RunBare(bareToBare, 0.5);
        flatRates.push_back(flat.pollsPerSec);
        flatCpu.push_back(flat.cpuUs);
        flatGuiCpu.push_back(flat.guiCpuUs);
        flatBothCpu.push_back(flat.cpuUs + flat.guiCpuUs);
        simRates.push_back(toSim.perSec);
        simCpu.push_back(toSim.cpuMs * 1000.0);
        bareRates.push_back(toBare.perSec);
        bareCpu.push_back(toBare.cpuMs * 1000.0);
        rateRatios.push_back(toSim.perSec > 0 ? flat.pollsPerSec / toSim.perSec : 0);
        cpuRatios.push_back(toSim.cpuMs > 0 ? (flat.cpuUs + flat.guiCpuUs) / (toSim.cpuMs * 1000.0) : 0);
    }
    ClientTiming(86, 10);

    if (auto t = weak.lock()) {
        t->Terminate();
        t->WaitFor(5000);
    }
    sim.Stop();

    std::printf("client thread against the simulator on loopback (GUI side on a Qt event loop),\n"
                "reference: a bare POSIX poller on the same simulator, in turns\n");
    PrintMode("normal mode (poll interval 86 ms, idle sleep 10 ms)", normal, 86, normalTurns, normalSeconds);
    PrintMode("fast mode (7 ms, 1 ms)", fast, 7, fastTurns, fastSeconds);
    std::printf("automatic measuring off, nothing asked, wake-ups per second over %.1f s:\n", idleSeconds);
    std::printf("  client thread %.1f, GUI thread %.1f; reference (the bare poller, resting) %.1f\n", idleWakes,
                guiIdleWakes, bareIdleWakes);
    std::printf("exchanges as fast as they go, 7 rounds of 0.5 s: median (lowest-highest round):\n");
    std::printf("  %-44s %22s %24s\n", "", "per second", "CPU us/exchange");
    std::printf("  %-44s %22s %24s\n", "client thread, no interval, vs simulator", Spread(flatRates, 0).c_str(),
                Spread(flatCpu, 1).c_str());
    std::printf("  %-44s %22s %24s\n", "GUI thread (an event for every answer)", "", Spread(flatGuiCpu, 1).c_str());
    std::printf("  %-44s %22s %24s\n", "client and GUI thread", "", Spread(flatBothCpu, 1).c_str());
    std::printf("  %-44s %22s %24s\n", "bare POSIX client vs simulator (reference)", Spread(simRates, 0).c_str(),
                Spread(simCpu, 1).c_str());
    std::printf("  %-44s %22s %24s\n", "bare POSIX client vs bare POSIX responder", Spread(bareRates, 0).c_str(),
                Spread(bareCpu, 1).c_str());
    std::printf("  client and GUI thread / reference, round by round: rate %s, CPU %s\n", Spread(rateRatios, 2).c_str(),
                Spread(cpuRatios, 2).c_str());
    std::printf("(CPU: each thread's own CPU clock; wake-ups: its voluntary context switches. The GUI thread\n"
                " hands the client its requests and receives its events; the reference has none.)\n");
    return 0;
}
