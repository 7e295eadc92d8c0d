#pragma once
// Shared pieces of the discovery tests: everything goes to loopback. The
// "broadcast" address is 127.0.0.1, the units' request port is a simulator's
// (or a relay's) port, and the answer port is a free port picked per test.
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "discovery/datagrams.h"
#include "discovery/udp_net.h"
#include "platform/messages.h"
#include "platform/thread.h"
#include "platform/ticks.h"
#include "platform/udp_socket.h"
#include "psusim.h"

namespace disctest {

// A UDP port that is free on every address right now.
inline int FreeUdpPort()
{
    plat::UdpSocket s;
    if (!s.Bind("0.0.0.0", 0))
        return 0;
    return s.LocalPort();
}

// One handed-over event, with its pointed-to data copied while the sender waited.
struct TEvent {
    int code = 0;
    intptr_t arg = 0;
    std::string text;   // DW_LOGLINE, DW_HEXDUMP: the line or bytes; DW_NEWRESPONSE: the datagram
    int slot = 0;       // DW_NEWRESPONSE
};

// Stands in for a window (the discovery window itself, or the front panel) and
// records what reaches it.
class TRecorder : public plat::MessageReceiver {
public:
    explicit TRecorder(int message) : message_(message) { handle_ = plat::RegisterWindow(this); }
    ~TRecorder() override { plat::UnregisterWindow(handle_); }
    plat::HWND Handle() const { return handle_; }

    intptr_t HandleMessage(int msg, intptr_t code, intptr_t arg) override
    {
        if (msg != message_)
            return 0;
        TEvent e;
        e.code = static_cast<int>(code);
        e.arg = arg;
        if (msg == plat::LM_DISCOVERYWND && arg != 0) {
            if (code == DW_LOGLINE || code == DW_HEXDUMP)
                e.text = *reinterpret_cast<const std::string*>(arg);
            if (code == DW_NEWRESPONSE) {
                const auto* r = reinterpret_cast<const TNewResponse*>(arg);
                e.text = r->data;
                e.slot = r->slot;
            }
        }
        events.push_back(e);
        return 0;
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const TEvent& e : events)
            if (e.code == DW_LOGLINE)
                out.push_back(e.text);
        return out;
    }
    int Count(int code) const
    {
        int n = 0;
        for (const TEvent& e : events)
            n += e.code == code;
        return n;
    }
    bool HasLine(const std::string& line) const
    {
        for (const std::string& l : Lines())
            if (l == line)
                return true;
        return false;
    }
    bool HasLineStarting(const std::string& prefix) const
    {
        for (const std::string& l : Lines())
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }

    std::vector<TEvent> events;

private:
    int message_;
    plat::HWND handle_ = 0;
};

// Forwards every datagram that reaches its port to each unit's port, as a
// broadcast would reach every unit on the segment.
class TRelay {
public:
    explicit TRelay(std::vector<int> unitPorts) : ports_(std::move(unitPorts))
    {
        sock_.Bind("127.0.0.1", 0);
        port_ = sock_.LocalPort();
        thread_ = std::thread([this] {
            for (int i = 0; i < 2000 && !stop_.load(); ++i) {   // at most 100 s
                const std::string d = sock_.RecvFrom(50);
                if (sock_.LastError() != 0)
                    continue;
                for (int p : ports_)
                    out_.SendTo("127.0.0.1", p, d);
            }
        });
    }
    ~TRelay()
    {
        stop_ = true;
        thread_.join();
    }
    int Port() const { return port_; }

private:
    std::vector<int> ports_;
    plat::UdpSocket sock_;
    plat::UdpSocket out_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A simulated unit answering discovery on loopback to `answerPort`.
inline std::unique_ptr<psusim::Simulator> StartUnit(int answerPort, const std::function<void(psusim::Config&)>& tune = {})
{
    psusim::Config cfg;
    cfg.udpAnswerPort = static_cast<uint16_t>(answerPort);
    cfg.enableHttp = false;
    if (tune)
        tune(cfg);
    auto sim = std::make_unique<psusim::Simulator>(cfg);
    std::string err;
    EXPECT_TRUE(sim->Start(&err)) << err;
    return sim;
}

// Points the discovery traffic at loopback and puts the discovery state back to
// its start values afterwards.
class DiscoveryNetFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        InitSharedState();
        ResetState();
        listenPort = FreeUdpPort();
        ASSERT_GT(listenPort, 0);
        DiscoverySettings = TDiscoverySettings{};
        DiscoverySettings.BroadcastAddress = "127.0.0.1";
        DiscoverySettings.ListenPort = listenPort;
        DiscoverySettings.RequestPort = 9;   // each test names its unit's port
        DiscoverySettings.LocalAddressSource = [] { return std::vector<std::string>{"127.0.0.1"}; };
    }
    void TearDown() override
    {
        StopUdpThreads();
        UdpSender.reset();
        UdpListener.reset();
        ResetState();
        DiscoverySettings = TDiscoverySettings{};
        plat::SetTickSourceForTest({});
        DiscoveryWnd = 0;
        FrontWnd = 0;
    }
    static void ResetState()
    {
        std::lock_guard<std::mutex> lock(ResponseLock);
        for (std::string& s : ResponseRecords)
            s.clear();
        ResponseCount = 0;
        UseAllInterfaces = false;
        UseChosenInterface = false;
        ChosenInterfaceIp = 0;
        UdpVerbose = false;
        DiscoveryRequestByte = RequestCodeFirstPass;
    }

    int listenPort = 0;
};

// A datagram of `len` bytes whose MAC is `mac` and the rest a fixed pattern.
inline std::string Datagram(const std::string& mac, size_t len)
{
    std::string d(len, '\0');
    for (size_t i = 0; i < len; ++i)
        d[i] = static_cast<char>(i < mac.size() ? mac[i] : 0);
    return d;
}

inline std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int v : b)
        s.push_back(static_cast<char>(v));
    return s;
}

} // namespace disctest
