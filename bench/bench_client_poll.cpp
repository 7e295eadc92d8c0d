// How fast the client thread polls, and how long a request waits before it
// reaches the wire: the real client thread against the simulated power supply
// on loopback, with a bare loopback socket doing the same query and answer as
// the physical reference. Runs about 15 s and prints one table.
// The unthrottled row runs the loop with no poll interval and no idle sleep,
// so every pass polls: what the loop adds to the bare exchange shows there.
//
//   bench_client_poll
#include <QApplication>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/client_thread.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "platform/messages.h"
#include "platform/tcp_socket.h"
#include "psusim.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kPollLine = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?";

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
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

struct RateResult {
    double pollsPerSec = 0;
    double cpuMsPerPoll = 0;
};

// Arrival times of the client's poll lines at the simulator.
struct PollTimes {
    std::mutex mu;
    std::vector<Clock::time_point> times;
};

// The poll rate while the client runs with the given timing, from the first
// to the last poll that arrives in the window (counting whole polls in a short
// window would be off by up to one poll).
RateResult MeasureRate(PollTimes& polls, int intervalMs, int idleMs, double seconds, int settleMs = 300)
{
    PollIntervalMs = intervalMs;
    IdleSleepMs = idleMs;
    plat::Delay(settleMs);   // settle into the new rhythm
    const double c0 = CpuSeconds();
    const auto t0 = Clock::now();
    plat::Delay(static_cast<int>(seconds * 1000));
    const auto t1 = Clock::now();
    const double cpu = CpuSeconds() - c0;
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
    if (!in.empty())
        r.cpuMsPerPoll = cpu * 1000.0 / static_cast<double>(in.size());
    return r;
}

struct LatencyResult {
    double medianMs = 0;
    double p99Ms = 0;
    size_t samples = 0;
};

// Writes a request into the mailbox at a random moment, waits for it on the
// wire, and so on; the time is taken from the write to the line's arrival.
LatencyResult MeasureLatency(std::mutex& arrivalsMu,
                             std::map<std::string, Clock::time_point>& arrivals, int intervalMs, int idleMs,
                             int count, const char* tag)
{
    PollIntervalMs = intervalMs;
    IdleSleepMs = idleMs;
    plat::Delay(200);
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> pause(0, 12);
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        // A command without an answer, so the polls stay in step.
        const std::string line = std::string("*PUD ") + tag + std::to_string(i);
        const auto written = Clock::now();
        CommandMailbox.Put(CmdSend, line);
        const bool arrived = plat::DelayUntil(
            [&] {
                std::lock_guard<std::mutex> lock(arrivalsMu);
                return arrivals.count(line) != 0;
            },
            2000);
        if (arrived) {
            std::lock_guard<std::mutex> lock(arrivalsMu);
            ms.push_back(std::chrono::duration<double, std::milli>(arrivals[line] - written).count());
        }
        plat::Delay(1 + pause(rng));
    }
    LatencyResult r;
    r.samples = ms.size();
    if (ms.empty())
        return r;
    std::sort(ms.begin(), ms.end());
    r.medianMs = ms[ms.size() / 2];
    r.p99Ms = ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.99))];
    return r;
}

// The same query and answer over a bare loopback socket, as fast as it goes.
double BareExchangesPerSec(plat::TcpSocket& s, double seconds)
{
    const std::string line = std::string(kPollLine) + "\n";
    long n = 0;
    const auto t0 = Clock::now();
    while (Seconds(Clock::now() - t0) < seconds) {
        s.SendString(line);
        std::string reply;
        for (int k = 0; k < 100 && (reply.empty() || reply.back() != '\n'); ++k) {
            const std::string part = s.RecvPacket(200);
            if (part.empty())
                break;
            reply += part;
        }
        if (reply.empty())
            break;
        ++n;
    }
    return static_cast<double>(n) / Seconds(Clock::now() - t0);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    InitSharedState();

    PollTimes polls;
    std::mutex arrivalsMu;
    std::map<std::string, Clock::time_point> arrivals;
    psusim::Config cfg;
    cfg.onRecord = [&](const psusim::Record& r) {
        if (r.channel != psusim::Channel::Tcp)
            return;
        if (r.data == kPollLine) {
            if (r.connection == 0) {   // the client's; the bare socket comes later
                std::lock_guard<std::mutex> lock(polls.mu);
                polls.times.push_back(r.time);
            }
        } else if (r.data.rfind("*PUD ", 0) == 0) {
            std::lock_guard<std::mutex> lock(arrivalsMu);
            arrivals[r.data] = r.time;
        }
    };
    psusim::Simulator sim(cfg);
    std::string err;
    if (!sim.Start(&err)) {
        std::fprintf(stderr, "simulator: %s\n", err.c_str());
        return 1;
    }

    Windows windows;
    auto client = plat::TThread::Create<TClntTcpTh>(true);
    client->FText = "127.0.0.1";
    client->PsuPort = sim.TcpPort();
    client->RecvTimeout = 200;
    std::weak_ptr<TClntTcpTh> weak = client;
    client->Start();
    client.reset();
    if (!plat::DelayUntil([&] { return windows.measurements > 0; }, 5000)) {
        std::fprintf(stderr, "the client did not come up\n");
        return 1;
    }

    const RateResult normal = MeasureRate(polls, 86, 10, 3.0);
    const RateResult fast = MeasureRate(polls, 7, 1, 3.0);
    const LatencyResult latNormal = MeasureLatency(arrivalsMu, arrivals, 86, 10, 120, "n");
    const LatencyResult latFast = MeasureLatency(arrivalsMu, arrivals, 7, 1, 120, "f");
    // No interval and no idle sleep: every pass polls, so the rate is the
    // transport's own plus the loop's hand-over to the GUI thread per pass.
    // Client and bare socket take turns in short slices, so that load from
    // elsewhere on the machine hits both alike; the median ratio is reported.
    plat::TcpSocket bareSocket;
    if (!bareSocket.Connect("127.0.0.1", sim.TcpPort())) {
        std::fprintf(stderr, "bare socket: %s\n", bareSocket.LastErrorDesc().c_str());
        return 1;
    }
    std::vector<double> flatRates, bareRates, ratios;
    double flatCpu = 0;
    for (int round = 0; round < 6; ++round) {
        const RateResult flat = MeasureRate(polls, -1, 0, 0.5, 30);
        flatCpu += flat.cpuMsPerPoll / 6;
        PollIntervalMs = 1000000;   // the client idles while the bare socket runs
        IdleSleepMs = 10;
        plat::Delay(30);
        const double bare = BareExchangesPerSec(bareSocket, 0.5);
        flatRates.push_back(flat.pollsPerSec);
        bareRates.push_back(bare);
        ratios.push_back(bare > 0 ? flat.pollsPerSec / bare : 0);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    PollIntervalMs = 86;
    IdleSleepMs = 10;

    if (auto t = weak.lock()) {
        t->Terminate();
        t->WaitFor(5000);
    }
    sim.Stop();

    auto nominal = [](int interval) { return 1000.0 / (interval + 1); };
    std::printf("client poll against the simulator on loopback\n");
    std::printf("%-34s %10s %10s %8s %12s\n", "mode", "polls/s", "nominal", "ratio", "CPU ms/poll");
    std::printf("%-34s %10.2f %10.2f %7.1f%% %12.3f\n", "normal (86 ms / 10 ms)", normal.pollsPerSec, nominal(86),
                100.0 * normal.pollsPerSec / nominal(86), normal.cpuMsPerPoll);
    std::printf("%-34s %10.2f %10.2f %7.1f%% %12.3f\n", "fast (7 ms / 1 ms)", fast.pollsPerSec, nominal(7),
                100.0 * fast.pollsPerSec / nominal(7), fast.cpuMsPerPoll);
    std::printf("%-34s %10.1f %10.1f %7.1f%% %12.3f\n", "unthrottled vs bare socket (median)", median(flatRates),
                median(bareRates), 100.0 * median(ratios), flatCpu);
    std::printf("mailbox write to line at the simulator:\n");
    std::printf("  normal mode: median %.2f ms, 99th percentile %.2f ms (%zu samples)\n", latNormal.medianMs,
                latNormal.p99Ms, latNormal.samples);
    std::printf("  fast mode:   median %.2f ms, 99th percentile %.2f ms (%zu samples)\n", latFast.medianMs,
                latFast.p99Ms, latFast.samples);
    std::printf("(CPU time is the whole process: client thread, GUI thread and the simulator's threads.)\n");
    return 0;
}
