#include "discovery/udp_net.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/events.h"
#include "app/sharedu.h"
#include "discovery/datagrams.h"
#include "platform/messages.h"

TDiscoverySettings DiscoverySettings;

std::array<std::string, ResponseSlotCount> ResponseRecords;
std::mutex ResponseLock;
std::atomic<int> ResponseCount{0};
std::unique_ptr<TUDPls> UdpListener;
std::unique_ptr<TUDPcl> UdpSender;
std::atomic<uint8_t> DiscoveryRequestByte{RequestCodeFirstPass};
std::atomic<bool> UseAllInterfaces{false};
std::atomic<bool> UseChosenInterface{false};
std::atomic<uint32_t> ChosenInterfaceIp{0};
std::atomic<bool> UdpVerbose{false};
std::atomic<int> UdpListenPort{DiscoveryResponsePort};
std::atomic<int> SearchSendError{0};
std::atomic<int> SearchBindError{0};

namespace {

std::atomic<int> NextSenderId{1};

// The first six bytes are the unit's MAC. A datagram too short to hold one is
// the same unit only as the same short datagram again, never as the start of
// a longer one.
bool SameUnit(std::string_view a, std::string_view b)
{
    return a.substr(0, MacLength) == b.substr(0, MacLength);
}

// Slot 251 is the overflow slot that every further newcomer replaces, so it is
// not searched once the table is full.
bool IsDuplicateLocked(std::string_view datagram)
{
    const int searched = std::clamp(ResponseCount.load(), 0, MaxResponseCount - 1);
    for (int i = 1; i <= searched; ++i)
        if (SameUnit(ResponseRecords[size_t(i)], datagram))
            return true;
    return false;
}

// Keeps the first failure of a search; a failure without a code counts as -1.
void NoteFirstError(std::atomic<int>& slot, int code)
{
    int none = 0;
    slot.compare_exchange_strong(none, code != 0 ? code : -1);
}

}   // namespace

std::string ResponseSlot(int n)
{
    if (n < 0 || n >= ResponseSlotCount)
        return {};
    std::lock_guard<std::mutex> lock(ResponseLock);
    return ResponseRecords[size_t(n)];
}

bool IsDuplicateResponse(std::string_view datagram)
{
    std::lock_guard<std::mutex> lock(ResponseLock);
    return IsDuplicateLocked(datagram);
}

int StoreResponse(std::string_view datagram)
{
    std::lock_guard<std::mutex> lock(ResponseLock);
    if (IsDuplicateLocked(datagram))
        return 0;
    // A repeated answer leaves the count alone: with a full table it stays at
    // 251, and the unit in slot 251 stays listed.
    const int slot = std::min(ResponseCount.load() + 1, MaxResponseCount);
    ResponseRecords[size_t(slot)] = std::string(datagram.substr(0, StoredResponseLength));
    ResponseCount.store(slot);
    return slot;
}

std::string SendTargetList()
{
    std::string list = UseAllInterfaces.load() ? LocalAddresses() : DiscoverySettings.BroadcastAddress + ",";
    if (UseChosenInterface.load())
        list += IpToDottedQuad(ChosenInterfaceIp.load()) + ",";
    return list;
}

std::vector<std::string> SplitSendTargets(std::string list)
{
    std::vector<std::string> targets;
    while (list.size() > 4) {
        const size_t comma = list.find(',');
        if (comma == std::string::npos) {
            targets.push_back(list);
            break;
        }
        targets.push_back(list.substr(0, comma));
        list.erase(0, comma + 1);
    }
    return targets;
}

bool SetUpSendSocket(plat::UdpSocket& s, const std::string& target)
{
    if (!s.IsOpen() || !s.EnableBroadcast(true))
        return false;
    if (UseAllInterfaces.load() || UseChosenInterface.load()) {
        // The listener holds the same port on every address meanwhile.
        return s.EnableReuseAddress(true) && s.Bind(target, DiscoverySettings.ListenPort) &&
               s.SetRemote(DiscoverySettings.BroadcastAddress, DiscoverySettings.RequestPort);
    }
    return s.Connect(DiscoverySettings.BroadcastAddress, DiscoverySettings.RequestPort);
}

std::string LocalAddresses()
{
    const std::vector<std::string> addrs = DiscoverySettings.LocalAddressSource ? DiscoverySettings.LocalAddressSource()
                                                                                : plat::LocalIPv4Addresses();
    std::string text;
    for (const std::string& a : addrs) {
        if (a.find(':') != std::string::npos)
            continue;
        text += a;
        text += ',';
    }
    if (text.empty())
        text.push_back(',');
    return text;
}

void DiscoveryLog(const std::string& line)
{
    plat::SendMessage(DiscoveryWnd.load(), plat::LM_DISCOVERYWND, DW_LOGLINE, reinterpret_cast<intptr_t>(&line));
}

void SendUdpConfig(const std::string& target, const std::string& datagram)
{
    {
        plat::UdpSocket s;
        if (!SetUpSendSocket(s, target)) {
            DiscoveryLog("!UDP Config failed with error code " + std::to_string(s.LastError()));
        } else {
            DiscoveryLog("UDP Config started at : " + target + ":" + std::to_string(DiscoverySettings.RequestPort));
            if (UdpVerbose.load()) {
                // The dump never shows the access code; the datagram itself is unchanged.
                const std::string masked = HexDumpLine(datagram, true);
                DiscoveryLog(masked);
            }
            s.Send(datagram);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s.Close();
        }
    }
    if (UdpVerbose.load())
        DiscoveryLog("UDP Config Stopped");
}

// --- Threads ---

void TUDPWorker::HandToWindow(int code, intptr_t arg)
{
    // The handle is read on the GUI thread, so a window closed meanwhile is
    // never reached.
    Synchronize([code, arg] { plat::SendMessage(DiscoveryWnd.load(), plat::LM_DISCOVERYWND, code, arg); });
}

void TUDPWorker::LogLine(const std::string& line)
{
    HandToWindow(DW_LOGLINE, reinterpret_cast<intptr_t>(&line));
}

void TUDPWorker::AcceptResponse(const std::string& data, const std::string& fromIp, int fromPort)
{
    const int slot = StoreResponse(data);
    const size_t shownLength = std::min(data.size(), StoredResponseLength);
    std::string line = "<UDP " + fromIp + ":" + std::to_string(fromPort) + " Length:" + std::to_string(shownLength);
    if (slot == 0) {
        line += " - Duplicated response";
    } else {
        TNewResponse resp{data, slot};
        HandToWindow(DW_NEWRESPONSE, reinterpret_cast<intptr_t>(&resp));
    }
    LogLine(line);
    HandToWindow(DW_RESPONSEFROM, static_cast<intptr_t>(DottedQuadToIp(fromIp)));
    if (UdpVerbose.load())
        HandToWindow(DW_HEXDUMP, reinterpret_cast<intptr_t>(&data));
}

void TUDPlsThread::Execute()
{
    const int port = DiscoverySettings.ListenPort;
    UdpListenPort.store(port);
    {
        plat::UdpSocket s;
        const bool bound = s.IsOpen() && s.EnableReuseAddress(true) && s.Bind(DiscoverySettings.ListenAddress, port);
        if (!bound) {
            NoteFirstError(SearchBindError, s.LastError());
            LogLine("!UDP Bind failed with error code " + std::to_string(s.LastError()));
        } else {
            LogLine("UDP listener started at port: " + std::to_string(port));
            while (!Terminated()) {
                const std::string data = s.RecvFrom(200);
                if (s.LastError() == 0)
                    AcceptResponse(data, s.RemoteAddress(), s.RemotePort());
                Sleep(10);
            }
            s.Close();
        }
    }
    if (UdpVerbose.load())
        LogLine("UDP listener stopped");
}

TUDPclThread::TUDPclThread(std::vector<std::string> targets, uint8_t requestByte, int senderId)
    : targets_(std::move(targets)), requestByte_(requestByte), senderId_(senderId)
{
}

void TUDPclThread::Execute()
{
    const std::string request = DiscoveryRequest(requestByte_);
    for (const std::string& target : targets_) {
        {
            plat::UdpSocket s;
            if (!SetUpSendSocket(s, target)) {
                NoteFirstError(SearchSendError, s.LastError());
                LogLine("!UDP client failed with error code " + std::to_string(s.LastError()));
            } else {
                LogLine("UDP client started at : " + target + ":" + std::to_string(s.LocalPort()));
                s.Send(request);
                // While this socket holds port 7025 on one address, the system
                // gives it a unit's unicast answer to that address rather than
                // the listener: such answers are taken here and go the same way.
                using namespace std::chrono;
                const auto until = steady_clock::now() + milliseconds(DiscoverySettings.RequestWaitMs);
                for (;;) {
                    const auto left = duration_cast<milliseconds>(until - steady_clock::now()).count();
                    if (left <= 0)
                        break;
                    const std::string data = s.RecvFrom(static_cast<int>(left));
                    if (s.LastError() == 0)
                        AcceptResponse(data, s.RemoteAddress(), s.RemotePort());
                }
                s.Close();
            }
        }
        if (UdpVerbose.load())
            LogLine("UDP client stopped");
    }
    plat::PostMessage(DiscoveryWnd.load(), plat::LM_DISCOVERYWND, DW_SENDERDONE, senderId_);
}

// --- Owners ---

namespace {

// Stops a thread on the GUI thread. The pointer is taken out of its owner
// first: while WaitFor runs hand-overs and posted messages, a second Stop of the
// same owner (DW_SENDERDONE arriving meanwhile) then finds nothing to stop
// instead of freeing the thread under the first one.
template <class T>
bool StopThread(std::shared_ptr<T>& owned)
{
    std::shared_ptr<T> t = std::move(owned);
    owned.reset();
    if (!t)
        return false;
    t->Terminate();
    t->WaitFor();
    return true;
}

}   // namespace

TUDPls::~TUDPls()
{
    StopThread(FThread);
}

void TUDPls::Start()
{
    StopThread(FThread);   // never replace a running thread
    FThread = plat::TThread::Create<TUDPlsThread>(false);
    if (UdpVerbose.load())
        DiscoveryLog("UDP listener Created");
}

void TUDPls::Stop()
{
    const bool had = StopThread(FThread);
    if (UdpVerbose.load())
        DiscoveryLog(had ? "UDP listener terminated" : "UDP listener stopped");
}

TUDPcl::TUDPcl() : id_(NextSenderId.fetch_add(1)) {}

TUDPcl::~TUDPcl()
{
    StopThread(FThread);
}

void TUDPcl::Start()
{
    StopThread(FThread);
    FThread = plat::TThread::Create<TUDPclThread>(false, SplitSendTargets(SendTargetList()),
                                                  DiscoveryRequestByte.load(), id_);
    if (UdpVerbose.load())
        DiscoveryLog("UDP send created");
}

void TUDPcl::Stop()
{
    const bool had = StopThread(FThread);
    if (UdpVerbose.load())
        DiscoveryLog(had ? "UDP send terminated" : "UDP send stopped");
}

void StopUdpThreads()
{
    // The objects stay: a Stop further up the stack (a tick waiting for the
    // sender while this runs from a nested event) may still be using one.
    if (UdpSender)
        UdpSender->Stop();
    if (UdpListener)
        UdpListener->Stop();
}
