#pragma once
// Runs the real client thread against the simulated power supply on loopback.
// Small receivers stand in for the main window and the communication window:
// they record every event, and the communication stand-in logs and clears
// PendingLog on CW_FLUSHLOG and terminates the thread on its CW_DISCONNECT, as
// the real window does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/events.h"
#include "app/notice_sink.h"
#include "app/sharedu.h"
#include "connection/client_state.h"
#include "connection/client_thread.h"
#include "connection/mailbox.h"
#include "connection/pending_log.h"
#include "platform/messages.h"
#include "platform/ticks.h"
#include "psusim.h"
#include "recording/graph_buffer.h"

namespace client_test {

struct Event {
    int code;
    intptr_t arg;
};

class EventLog : public plat::MessageReceiver {
public:
    explicit EventLog(int msg) : msg_(msg) { handle = plat::RegisterWindow(this); }
    ~EventLog() override { plat::UnregisterWindow(handle); }
    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg != msg_)
            return 0;
        events.push_back({static_cast<int>(code), arg});
        if (onEvent)
            onEvent(static_cast<int>(code), arg);
        return 0;
    }
    int Count(int code) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.code == code;
        return n;
    }
    std::vector<intptr_t> Args(int code) const
    {
        std::vector<intptr_t> out;
        for (const auto& e : events)
            if (e.code == code)
                out.push_back(e.arg);
        return out;
    }
    plat::HWND handle = 0;
    std::vector<Event> events;
    std::function<void(int, intptr_t)> onEvent;

private:
    int msg_;
};

inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = 3000)
{
    return plat::DelayUntil(pred, timeoutMs);
}

class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedState();
        CommandMailbox = TCommandMailbox{};
        PendingLog.clear();
        ThRunTimeSec = 0;
        ThIoOutBits = 0;
        DeviceSeqState = 0;
        SeqStep = 0;
        {
            std::lock_guard<std::mutex> lock(ClientLock);
            ThMeasCurrFilt = 0;
        }
        ClearClientCounters();
        ClearGraphPoints();
        GraphPaused = false;
        GraphPainting = false;
        front = std::make_unique<EventLog>(plat::LM_FRONTWND);
        comm = std::make_unique<EventLog>(plat::LM_COMMWND);
        comm->onEvent = [this](int code, intptr_t arg) {
            if (code == CW_FLUSHLOG) {
                AppendLog(PendingLog);
                PendingLog.clear();
            } else if (code == CW_DISCONNECT && terminateOnDisconnect) {
                auto t = thread.lock();
                if (t && (arg == 0 || arg == t->Generation()))
                    t->Terminate();
            }
        };
        FrontWnd = front->handle;
        CommWnd = comm->handle;
        // The beeps the thread asks for reach this receiver on the GUI thread.
        InstallNoticeReceiver(this, [this](const TNotice& n) { beeps += n.kind == TNoticeKind::Beep; });
    }

    void TearDown() override
    {
        StopClient();
        UninstallNoticeReceiver(this);
        FrontWnd = 0;
        CommWnd = 0;
        front.reset();
        comm.reset();
        plat::SetTickSourceForTest({});
        for (auto& s : sims)
            s->Stop();
    }

    void AppendLog(const std::string& text)
    {
        size_t pos = 0;
        for (;;) {
            const size_t end = text.find("\r\n", pos);
            log.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            if (end == std::string::npos)
                break;
            pos = end + 2;
        }
    }

    psusim::Simulator& StartSim(psusim::Config cfg = {})
    {
        sims.push_back(std::make_unique<psusim::Simulator>(std::move(cfg)));
        std::string err;
        EXPECT_TRUE(sims.back()->Start(&err)) << err;
        return *sims.back();
    }

    std::shared_ptr<TClntTcpTh> MakeClient(int port, int recvTimeout = 200, const std::string& host = "127.0.0.1")
    {
        auto t = plat::TThread::Create<TClntTcpTh>(true);
        t->FText = host;
        t->PsuPort = port;
        t->RecvTimeout = recvTimeout;
        thread = t;
        generation = t->Generation();
        return t;
    }

    // Connects like the communication window: create suspended, set, start,
    // keep only a weak reference.
    void StartClient(int port, int recvTimeout = 200)
    {
        MakeClient(port, recvTimeout)->Start();
    }

    bool LogHas(const std::string& line) const
    {
        for (const auto& l : log)
            if (l == line)
                return true;
        return false;
    }
    int LogCountPrefix(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& l : log)
            n += l.rfind(prefix, 0) == 0;
        return n;
    }

    // Waits until the loop runs and the first poll has been answered.
    bool WaitReady(int timeoutMs = 4000)
    {
        return WaitUntil([&] { return front->Count(FW_MEASUREMENT) > 0; }, timeoutMs);
    }

    bool ThreadEnded(int timeoutMs = 5000)
    {
        auto t = thread.lock();
        if (!t)
            return true;
        return t->WaitFor(timeoutMs);
    }

    void StopClient()
    {
        if (auto t = thread.lock()) {
            t->Terminate();
            t->WaitFor(5000);
        }
        thread.reset();
    }


    // Waits until the first loop pass has ended (it shows the address).
    bool WaitLoopRunning(int timeoutMs = 4000)
    {
        return WaitUntil([&] { return LogCountPrefix("PSU address: ") > 0; }, timeoutMs);
    }

    // With fake ticks: moves the clock on and waits for the poll it causes.
    bool PollAfter(uint64_t ms)
    {
        const int before = front->Count(FW_MEASUREMENT);
        AdvanceTicks(ms);
        return WaitUntil([&] { return front->Count(FW_MEASUREMENT) > before; });
    }

    // A tick source the test moves by hand. The source holds its own counter,
    // so a thread still reading it never sees it go away.
    void UseFakeTicks(uint64_t start)
    {
        fakeNow = std::make_shared<std::atomic<uint64_t>>(start);
        auto now = fakeNow;
        plat::SetTickSourceForTest([now] { return now->load(); });
    }
    void AdvanceTicks(uint64_t ms) { *fakeNow += ms; }

    int Beeps() const { return beeps; }

    std::vector<std::unique_ptr<psusim::Simulator>> sims;
    std::unique_ptr<EventLog> front, comm;
    std::weak_ptr<TClntTcpTh> thread;
    std::vector<std::string> log;
    bool terminateOnDisconnect = true;
    int generation = 0;   // of the newest client created
    int beeps = 0;
    std::shared_ptr<std::atomic<uint64_t>> fakeNow;
};

// Lines from `first` on, up to (not including) the first line that starts
// with `stopPrefix` (empty: to the end).
inline std::vector<std::string> LinesFrom(const std::vector<std::string>& lines, size_t first,
                                          const std::string& stopPrefix = {})
{
    std::vector<std::string> out;
    for (size_t i = first; i < lines.size(); ++i) {
        if (!stopPrefix.empty() && lines[i].rfind(stopPrefix, 0) == 0)
            break;
        out.push_back(lines[i]);
    }
    return out;
}

// The simulator's own waits block the calling thread; the client needs the
// GUI thread for every pass, so tests wait with the event loop running.
inline bool SimHasLine(const psusim::Simulator& sim, const std::string& line, int timeoutMs = 3000)
{
    return WaitUntil(
        [&] {
            for (const auto& l : sim.Lines())
                if (l == line)
                    return true;
            return false;
        },
        timeoutMs);
}

inline bool SimHasLines(const psusim::Simulator& sim, size_t count, int timeoutMs = 3000)
{
    return WaitUntil([&] { return sim.Lines().size() >= count; }, timeoutMs);
}

inline const char* kPollLine = "syst:com:wat?;meas:volt?;meas:curr?;stat:reg:a?;stat:reg:b?";

} // namespace client_test
