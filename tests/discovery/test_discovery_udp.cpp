// The listener and sender threads, the response slots and the send targets,
// against simulated units on loopback. A recorder stands in for the discovery
// window and keeps every event the threads hand over.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "discovery_test_util.h"
#include "platform/tcp_socket.h"

namespace {

using namespace disctest;
using namespace std::chrono_literals;

class DiscoveryUdp : public DiscoveryNetFixture {
protected:
    void SetUp() override
    {
        DiscoveryNetFixture::SetUp();
        window = std::make_unique<TRecorder>(plat::LM_DISCOVERYWND);
        DiscoveryWnd = window->Handle();
    }
    void TearDown() override
    {
        DiscoveryNetFixture::TearDown();
        window.reset();
    }

    void StartListener()
    {
        UdpListener = std::make_unique<TUDPls>();
        UdpListener->Start();
        const std::string started = "UDP listener started at port: " + std::to_string(listenPort);
        ASSERT_TRUE(plat::DelayUntil([&] { return window->HasLine(started); }, 3000));
    }
    // One request pass; returns when the sender has said it is done.
    void RunPass(uint8_t code)
    {
        const int before = window->Count(DW_SENDERDONE);
        DiscoveryRequestByte = code;
        UdpSender = std::make_unique<TUDPcl>();
        UdpSender->Start();
        ASSERT_TRUE(plat::DelayUntil([&] { return window->Count(DW_SENDERDONE) > before; }, 5000));
        UdpSender->Stop();
    }
    std::vector<TEvent> Events(int code) const
    {
        std::vector<TEvent> out;
        for (const TEvent& e : window->events)
            if (e.code == code)
                out.push_back(e);
        return out;
    }

    std::unique_ptr<TRecorder> window;
};

TEST_F(DiscoveryUdp, OneUnitAnsweringBothPassesIsStoredOnce)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    StartListener();

    RunPass(RequestCodeFirstPass);
    ASSERT_TRUE(plat::DelayUntil([&] { return window->Count(DW_RESPONSEFROM) >= 1; }, 3000));
    RunPass(RequestCodeSecondPass);
    ASSERT_TRUE(plat::DelayUntil([&] { return window->Count(DW_RESPONSEFROM) >= 2; }, 3000));
    UdpListener->Stop();

    // The unit heard exactly the two one-byte requests, from an ephemeral port.
    EXPECT_EQ(unit->Datagrams(), (std::vector<std::string>{Bytes({0x05}), Bytes({0x00})}));
    EXPECT_EQ(ResponseCount.load(), 1);
    const std::string slot = ResponseSlot(1);
    EXPECT_EQ(slot.size(), 255u) << "a 256-byte answer keeps its first 255 bytes";
    EXPECT_EQ(slot.substr(0, 6), Bytes({0x00, 0x1A, 0x4E, 0x10, 0x20, 0x01}));

    const std::string from = "<UDP 127.0.0.1:" + std::to_string(unit->UdpPort()) + " Length:255";
    const std::vector<std::string> lines = window->Lines();
    std::vector<std::string> responseLines;
    for (const std::string& l : lines)
        if (l.rfind("<UDP", 0) == 0)
            responseLines.push_back(l);
    EXPECT_EQ(responseLines, (std::vector<std::string>{from, from + " - Duplicated response"}));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("UDP client started at : 127.0.0.1:", 0) == 0; }),
              2);

    // New unit: the whole datagram and its slot, before the log line; every
    // answer, repeated or not, names its sender.
    const auto fresh = Events(DW_NEWRESPONSE);
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh[0].slot, 1);
    EXPECT_EQ(fresh[0].text.size(), 256u);
    const auto senders = Events(DW_RESPONSEFROM);
    ASSERT_EQ(senders.size(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(senders[0].arg), 0x7F000001u);
    // Not verbose: no dumps, no start/stop lines.
    EXPECT_EQ(window->Count(DW_HEXDUMP), 0);
    EXPECT_FALSE(window->HasLine("UDP listener Created"));
}

TEST_F(DiscoveryUdp, VerboseModeLogsThreadLifecycleAndDumps)
{
    UdpVerbose = true;
    auto unit = StartUnit(listenPort, [](psusim::Config& c) { c.udpResponseLength = 110; });
    DiscoverySettings.RequestPort = unit->UdpPort();
    StartListener();
    RunPass(RequestCodeFirstPass);
    ASSERT_TRUE(plat::DelayUntil([&] { return window->Count(DW_HEXDUMP) >= 1; }, 3000));
    UdpListener->Stop();
    UdpListener->Stop();   // harmless the second time
    UdpSender->Stop();

    for (const char* line : {"UDP listener Created", "UDP send created", "UDP client stopped", "UDP send terminated",
                             "UDP listener stopped", "UDP listener terminated", "UDP send stopped"})
        EXPECT_TRUE(window->HasLine(line)) << line;
    const auto dumps = Events(DW_HEXDUMP);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].text.size(), 110u);
    EXPECT_EQ(HexDumpLine(dumps[0].text).substr(0, 20), "[ 00 1A 4E 10 20 01 ");
}

TEST_F(DiscoveryUdp, SlotsKeepTheFirst255BytesButTheWindowGetsAll)
{
    StartListener();
    plat::UdpSocket unit;
    ASSERT_TRUE(unit.Bind("127.0.0.1", 0));
    const std::string big = Datagram(Bytes({1, 2, 3, 4, 5, 6}), 300);
    unit.SendTo("127.0.0.1", listenPort, big);
    ASSERT_TRUE(plat::DelayUntil([&] { return window->Count(DW_RESPONSEFROM) >= 1; }, 3000));
    EXPECT_EQ(ResponseSlot(1), big.substr(0, 255));
    ASSERT_EQ(Events(DW_NEWRESPONSE).size(), 1u);
    EXPECT_EQ(Events(DW_NEWRESPONSE)[0].text, big);
    EXPECT_TRUE(window->HasLine("<UDP 127.0.0.1:" + std::to_string(unit.LocalPort()) + " Length:255"));
}

TEST_F(DiscoveryUdp, BindFailureIsLoggedAndStopReturnsAtOnce)
{
    plat::UdpSocket squatter;   // another program on the answer port, without address reuse
    ASSERT_TRUE(squatter.Bind("0.0.0.0", listenPort));
    UdpListener = std::make_unique<TUDPls>();
    UdpListener->Start();
    ASSERT_TRUE(plat::DelayUntil([&] { return window->HasLine("!UDP Bind failed with error code 98"); }, 3000));
    EXPECT_TRUE(UdpListener->Running()) << "still holds its ended thread";
    ASSERT_TRUE(plat::DelayUntil([&] { return UdpListener->FThread->Finished(); }, 3000));
    UdpListener->Stop();
    EXPECT_FALSE(UdpListener->Running());
    EXPECT_EQ(ResponseCount.load(), 0);
}

TEST_F(DiscoveryUdp, DuplicatesAreEqualSixBytesOnly)
{
    // Letters of a MAC are bytes, not text: 0x61 and 0x41 are two units.
    EXPECT_EQ(StoreResponse(Datagram(Bytes({0x61, 2, 3, 4, 5, 6}), 120)), 1);
    EXPECT_EQ(StoreResponse(Datagram(Bytes({0x41, 2, 3, 4, 5, 6}), 120)), 2);
    EXPECT_EQ(StoreResponse(Datagram(Bytes({0x61, 2, 3, 4, 5, 6}), 300)), 0);
    EXPECT_TRUE(IsDuplicateResponse(Datagram(Bytes({0x41, 2, 3, 4, 5, 6}), 6)));
    EXPECT_FALSE(IsDuplicateResponse(Datagram(Bytes({0x41, 2, 3, 4, 5, 7}), 120)));
    // A datagram too short for a MAC is the same unit only when it comes
    // again; it is never taken for the start of a longer one, nor the other
    // way round.
    EXPECT_EQ(StoreResponse(Bytes({0x61, 2, 3})), 3);
    EXPECT_TRUE(IsDuplicateResponse(Bytes({0x61, 2, 3})));
    EXPECT_EQ(StoreResponse(Bytes({0x61, 2, 3})), 0);
    EXPECT_FALSE(IsDuplicateResponse(Bytes({0x61, 2})));
    EXPECT_FALSE(IsDuplicateResponse(Bytes({0x61, 2, 3, 4})));
    EXPECT_FALSE(IsDuplicateResponse(""));
    EXPECT_EQ(StoreResponse(""), 4);
    EXPECT_EQ(StoreResponse(""), 0);
    EXPECT_EQ(ResponseCount.load(), 4);
}

TEST_F(DiscoveryUdp, From252ndUnitOnSlot251IsReused)
{
    auto mac = [](int n) { return Datagram(Bytes({0x02, 0, 0, 0, n >> 8, n & 0xFF}), 110); };
    for (int n = 1; n <= 251; ++n)
        ASSERT_EQ(StoreResponse(mac(n)), n);
    EXPECT_EQ(StoreResponse(mac(252)), 251);
    EXPECT_EQ(StoreResponse(mac(253)), 251);
    EXPECT_EQ(ResponseSlot(251), mac(253));
    // Slot 251 is not searched for duplicates any more: its own unit replaces it again.
    EXPECT_EQ(StoreResponse(mac(253)), 251);
    EXPECT_EQ(StoreResponse(mac(250)), 0);
    EXPECT_EQ(ResponseCount.load(), 251);
    EXPECT_EQ(ResponseSlot(0), "");
}

TEST_F(DiscoveryUdp, SendTargetsFollowTheInterfaceChoice)
{
    DiscoverySettings.BroadcastAddress = "255.255.255.255";   // only built into texts here
    DiscoverySettings.LocalAddressSource = [] { return std::vector<std::string>{"192.168.1.5", "10.0.0.7", "fe80::1"}; };
    EXPECT_EQ(LocalAddresses(), "192.168.1.5,10.0.0.7,");
    EXPECT_EQ(SendTargetList(), "255.255.255.255,");
    UseAllInterfaces = true;
    EXPECT_EQ(SplitSendTargets(SendTargetList()), (std::vector<std::string>{"192.168.1.5", "10.0.0.7"}));
    UseAllInterfaces = false;
    UseChosenInterface = true;
    ChosenInterfaceIp = 0x0A000007;
    EXPECT_EQ(SendTargetList(), "255.255.255.255,10.0.0.7,");
    EXPECT_EQ(SplitSendTargets(SendTargetList()), (std::vector<std::string>{"255.255.255.255", "10.0.0.7"}));

    DiscoverySettings.LocalAddressSource = [] { return std::vector<std::string>{}; };
    EXPECT_EQ(LocalAddresses(), ",");
    EXPECT_TRUE(SplitSendTargets(",").empty());
    EXPECT_TRUE(SplitSendTargets("1.2,").empty()) << "a rest of 4 characters or fewer ends the work";
    EXPECT_EQ(SplitSendTargets("1.2.3.4"), (std::vector<std::string>{"1.2.3.4"}));
}

TEST_F(DiscoveryUdp, WithoutOverrideTheInterfaceListIsUsed)
{
    DiscoverySettings.LocalAddressSource = nullptr;
    std::string expect;
    for (const std::string& a : plat::LocalIPv4Addresses())
        expect += a + ",";
    EXPECT_EQ(LocalAddresses(), expect.empty() ? "," : expect);
}

// A socket bound to one address and the answer port takes a unicast answer to
// that address away from the listener bound to every address: this is what
// happens to a unit's answer while a request socket of the "All Network
// Interfaces" or chosen-address mode waits its 100 ms.
TEST_F(DiscoveryUdp, SpecificBindingTakesTheUnicastAnswer)
{
    plat::UdpSocket listener, request, unit;
    ASSERT_TRUE(listener.EnableReuseAddress(true) && listener.Bind("0.0.0.0", listenPort));
    ASSERT_TRUE(request.EnableReuseAddress(true) && request.Bind("127.0.0.2", listenPort))
        << "both bindings of the port stand together";
    ASSERT_TRUE(unit.Bind("127.0.0.1", 0));
    unit.SendTo("127.0.0.2", listenPort, "answer");
    EXPECT_EQ(request.RecvFrom(1000), "answer");
    EXPECT_EQ(listener.RecvFrom(100), "");
    EXPECT_EQ(listener.LastError(), plat::kErrTimeout);
}

TEST_F(DiscoveryUdp, AnswersTakenByARequestSocketStillReachTheList)
{
    // Three local addresses, each request from port P of one of them; the unit
    // answers each requester's address, which only that request socket gets.
    DiscoverySettings.LocalAddressSource = [] {
        return std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    };
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    UseAllInterfaces = true;
    StartListener();
    RunPass(RequestCodeFirstPass);
    ASSERT_TRUE(plat::DelayUntil([&] { return window->Count(DW_RESPONSEFROM) >= 3; }, 3000));
    UdpListener->Stop();

    std::vector<std::string> peers;
    for (const psusim::Record& r : unit->Records())
        if (r.channel == psusim::Channel::Udp)
            peers.push_back(r.peer);
    const std::string p = std::to_string(listenPort);
    EXPECT_EQ(peers, (std::vector<std::string>{"127.0.0.1:" + p, "127.0.0.2:" + p, "127.0.0.3:" + p}));
    for (const char* a : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        EXPECT_TRUE(window->HasLine("UDP client started at : " + std::string(a) + ":" + p)) << a;
    EXPECT_EQ(ResponseCount.load(), 1);
    EXPECT_EQ(Events(DW_NEWRESPONSE).size(), 1u);
    const auto senders = Events(DW_RESPONSEFROM);
    ASSERT_EQ(senders.size(), 3u);
    EXPECT_EQ(static_cast<uint32_t>(senders[0].arg), 0x7F000001u);
}

TEST_F(DiscoveryUdp, ChosenAddressSendsTwiceAndAFailedTargetIsSkipped)
{
    auto unit = StartUnit(listenPort, [](psusim::Config& c) { c.udpAnswerAddress = "127.0.0.1"; });
    DiscoverySettings.RequestPort = unit->UdpPort();
    UseChosenInterface = true;
    ChosenInterfaceIp = 0xC0000201;   // 192.0.2.1 is no address of this host: bind fails, nothing sent
    StartListener();
    RunPass(RequestCodeFirstPass);
    ASSERT_TRUE(plat::DelayUntil([&] { return ResponseCount.load() == 1; }, 3000));
    EXPECT_TRUE(window->HasLine("UDP client started at : 127.0.0.1:" + std::to_string(listenPort)));
    EXPECT_TRUE(window->HasLine("!UDP client failed with error code 99"));
    EXPECT_EQ(unit->Datagrams().size(), 1u);
}

TEST_F(DiscoveryUdp, ConfigSendLogsTheRemotePortAndMasksTheCodeInTheDump)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    UdpVerbose = true;
    const std::string mac = Bytes({0x00, 0x1A, 0x4E, 0x10, 0x20, 0x01});
    const std::string mode = ConfigModeMessage(mac, true, ConfigAccessCode);
    SendUdpConfig("127.0.0.1", mode);
    ASSERT_TRUE(unit->WaitForRecord([](const psusim::Record& r) { return r.channel == psusim::Channel::Udp; }, 2s));
    EXPECT_EQ(unit->Datagrams(), std::vector<std::string>{mode}) << "the datagram itself carries the code";
    EXPECT_TRUE(unit->Network().dhcp);
    EXPECT_EQ(window->Lines(),
              (std::vector<std::string>{"UDP Config started at : 127.0.0.1:" + std::to_string(unit->UdpPort()),
                                        "[ 04 00 1A 4E 10 20 01 01 ** ** ** ** ** ** ** ]", "UDP Config Stopped"}));

    // A target that cannot be bound in the bound modes: logged, nothing sent.
    UseChosenInterface = true;
    SendUdpConfig("192.0.2.1", mode);
    EXPECT_TRUE(window->HasLine("!UDP Config failed with error code 99"));
    EXPECT_EQ(unit->Datagrams().size(), 1u);
}

TEST_F(DiscoveryUdp, EventsForAClosedWindowAreDropped)
{
    auto unit = StartUnit(listenPort);
    DiscoverySettings.RequestPort = unit->UdpPort();
    StartListener();
    DiscoveryWnd = 0;
    DiscoveryRequestByte = RequestCodeFirstPass;
    UdpSender = std::make_unique<TUDPcl>();
    UdpSender->Start();
    ASSERT_TRUE(plat::DelayUntil([&] { return ResponseCount.load() == 1; }, 3000));
    UdpSender->Stop();
    UdpListener->Stop();
    EXPECT_EQ(window->Count(DW_NEWRESPONSE), 0);
    EXPECT_EQ(window->Count(DW_SENDERDONE), 0);
}

} // namespace
