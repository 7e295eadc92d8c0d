#pragma once
// The UDP side of discovery: the listener thread that collects the units'
// answers during a search, the sender thread that broadcasts one request pass,
// the configuration send on the GUI thread and the host's own IPv4 addresses.
// Everything a thread has to show reaches the discovery window through a
// synchronous hand-over (DW_ events sent to DiscoveryWnd); events for a window
// that does not exist any more are dropped.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/thread.h"
#include "platform/udp_socket.h"

// Addresses, ports and timings of the discovery traffic. The defaults are the
// real network's; tests point everything at loopback so that nothing is ever
// broadcast onto a real interface. Change them only while no search or
// configuration run is active.
struct TDiscoverySettings {
    std::string BroadcastAddress = "255.255.255.255";   // remote address of every request and configuration datagram
    std::string ListenAddress = "0.0.0.0";              // the listener's local address
    int RequestPort = 7024;                             // where the units listen
    int ListenPort = 7025;                              // where their answers come to, and our bound source port
    int RequestWaitMs = 100;                            // the sender's wait after each request
    int TickMs = 100;                                   // the search schedule's tick
    int SearchMaxMs = 60000;                            // a search ends at the latest this long after it started
    int StaticModePauseMs = 2500;                       // mode datagram -> address datagram
    int StaticApplyPauseMs = 500;                       // address datagram -> apply datagram
    // The computer's IPv4 addresses; empty = the interface list of the system.
    std::function<std::vector<std::string>()> LocalAddressSource;
};
extern TDiscoverySettings DiscoverySettings;

class TUDPls;
class TUDPcl;

// --- Discovery state: lives as long as the program, not as long as the window ---
constexpr int ResponseSlotCount = 256;
constexpr int MaxResponseCount = 251;
// Slot n holds the first 255 bytes of the n-th new response of the current
// search; slot 0 stays empty. Read and written only under ResponseLock, which is
// never held across a hand-over or a message pump.
extern std::array<std::string, ResponseSlotCount> ResponseRecords;
extern std::mutex ResponseLock;
extern std::atomic<int> ResponseCount;
extern std::unique_ptr<TUDPls> UdpListener;
extern std::unique_ptr<TUDPcl> UdpSender;
extern std::atomic<uint8_t> DiscoveryRequestByte;
extern std::atomic<bool> UseAllInterfaces;
extern std::atomic<bool> UseChosenInterface;
extern std::atomic<uint32_t> ChosenInterfaceIp;
extern std::atomic<bool> UdpVerbose;
extern std::atomic<int> UdpListenPort;
// The first socket error of the current search (the platform's error number;
// 0 for none): of a request that could not be sent, and of the listener's
// bind. The window clears them when a search starts.
extern std::atomic<int> SearchSendError;
extern std::atomic<int> SearchBindError;

// A copy of slot n (empty for a slot out of range).
std::string ResponseSlot(int n);
// Whether the datagram comes from a unit already stored in this search: its
// six MAC bytes equal those of a stored response, byte for byte.
bool IsDuplicateResponse(std::string_view datagram);
// Stores a datagram as the next new response unless it is a duplicate; gives
// its slot, or 0 for a duplicate. From the 252nd unit on every new one goes to
// slot 251.
int StoreResponse(std::string_view datagram);

// What DW_NEWRESPONSE points to: the whole datagram and the slot it was stored in.
struct TNewResponse {
    std::string data;
    int slot = 0;
};

// --- Send targets ---
// The comma-separated list (with trailing comma) of the current interface choice.
std::string SendTargetList();
// The targets of such a list, worked from the front until 4 characters or fewer are left.
std::vector<std::string> SplitSendTargets(std::string list);
// Opens `s` for one target, sending to BroadcastAddress:RequestPort: broadcast
// on; bound to target:ListenPort (address reuse on) with "All Network
// Interfaces" or a chosen address, connected (local address and ephemeral port
// of the system's choice) otherwise. False on any failure.
bool SetUpSendSocket(plat::UdpSocket& s, const std::string& target);

// The host's IPv4 addresses as "a,b," ("," when it has none).
std::string LocalAddresses();

// Sends one configuration datagram for one send target; GUI thread.
void SendUdpConfig(const std::string& target, const std::string& datagram);

// A log line for the discovery window, from the GUI thread.
void DiscoveryLog(const std::string& line);

// --- Threads ---
// What the listener and the sender share: a received answer is stored and
// handed to the window the same way whichever socket took it.
class TUDPWorker : public plat::TThread {
protected:
    TUDPWorker() = default;
    // Runs the window's handling of one DW_ event on the GUI thread and waits for it.
    void HandToWindow(int code, intptr_t arg);
    void LogLine(const std::string& line);
    void AcceptResponse(const std::string& data, const std::string& fromIp, int fromPort);
};

class TUDPlsThread : public TUDPWorker {
public:
    TUDPlsThread() = default;

protected:
    void Execute() override;
};

class TUDPclThread : public TUDPWorker {
public:
    TUDPclThread(std::vector<std::string> targets, uint8_t requestByte, int senderId);

protected:
    void Execute() override;

private:
    const std::vector<std::string> targets_;
    const uint8_t requestByte_;
    const int senderId_;
};

class TUDPls {
public:
    TUDPls() = default;
    ~TUDPls();
    TUDPls(const TUDPls&) = delete;
    TUDPls& operator=(const TUDPls&) = delete;
    void Start();
    void Stop();
    bool Running() const { return FThread != nullptr; }

    std::shared_ptr<TUDPlsThread> FThread;
};

class TUDPcl {
public:
    TUDPcl();
    ~TUDPcl();
    TUDPcl(const TUDPcl&) = delete;
    TUDPcl& operator=(const TUDPcl&) = delete;
    // Takes the send targets of the current interface choice and DiscoveryRequestByte.
    void Start();
    void Stop();
    bool Running() const { return FThread != nullptr; }
    // DW_SENDERDONE carries it, so that a late end of an earlier sender never
    // stops the current one.
    int Id() const { return id_; }

    std::shared_ptr<TUDPclThread> FThread;

private:
    int id_;
};

// Stops and frees the listener and the sender, if any; GUI thread.
void StopUdpThreads();
