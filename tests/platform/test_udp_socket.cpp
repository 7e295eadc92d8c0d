// The UDP socket and the IPv4 address helpers, on 127.0.0.1 only.
#include "platform/udp_socket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `since` on the monotonic clock, so a wall-clock change during a test
// cannot skew the timing checks.
long ElapsedMs(Clock::time_point since)
{
    // duration_cast truncates toward zero, so 39.9 ms elapsed comes back as 39.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(UdpSocketTransfer, DatagramRoundTripRemembersTheSender)
{
    plat::UdpSocket receiver;
    plat::UdpSocket sender;
    ASSERT_TRUE(receiver.IsOpen() && sender.IsOpen());
    ASSERT_TRUE(receiver.Bind("127.0.0.1", 0)) << receiver.LastError();
    ASSERT_TRUE(sender.Bind("127.0.0.1", 0)) << sender.LastError();
    // Binding to port 0 lets the system choose a free port; LocalPort reads back the one it chose,
    // which is why the test only requires it to be positive.
    const int port = receiver.LocalPort();
    ASSERT_GT(port, 0);
    ASSERT_GT(sender.LocalPort(), 0);

    // Binary bytes, a zero among them, and more than the 255 a response slot keeps.
    std::string datagram(300, '\0');
    // Each byte is i * 7 wrapped to a char: i = 0 gives 0, and i = 37 gives 259, which wraps to 3,
    // so zeros and high bytes both appear and a string-terminator cut would show up as a mismatch.
    for (size_t i = 0; i < datagram.size(); ++i)
        datagram[i] = static_cast<char>(i * 7);
    EXPECT_EQ(sender.SendTo("127.0.0.1", port, datagram), 300);
    EXPECT_EQ(sender.LastError(), 0);

    EXPECT_EQ(receiver.RecvFrom(1000), datagram);
    EXPECT_EQ(receiver.LastError(), 0);
    EXPECT_EQ(receiver.RemoteAddress(), "127.0.0.1");
    // The receiver learns the sender's address and port from the datagram itself, so they must
    // equal the sender's bound port.
    EXPECT_EQ(receiver.RemotePort(), sender.LocalPort());

    // One datagram per receive: two sends come out as two.
    sender.SendTo("127.0.0.1", port, "one");
    sender.SendTo("127.0.0.1", port, "two");
    EXPECT_EQ(receiver.RecvFrom(1000), "one");
    EXPECT_EQ(receiver.RecvFrom(1000), "two");

    // The answer goes back to the remembered sender.
    EXPECT_EQ(receiver.SendTo(receiver.RemoteAddress(), receiver.RemotePort(), "\x05"), 1);
    EXPECT_EQ(sender.RecvFrom(1000), "\x05");
    EXPECT_EQ(sender.RemotePort(), port);
}

TEST(UdpSocketTransfer, NothingInTimeIsTimeOut)
{
    plat::UdpSocket s;
    ASSERT_TRUE(s.Bind("127.0.0.1", 0));
    const auto t0 = Clock::now();
    // No datagram arrives, so RecvFrom returns an empty string once the 40 ms wait runs out.
    EXPECT_EQ(s.RecvFrom(40), "");
    const long ms = ElapsedMs(t0);
    // The error code is checked as a raw number here, while the next line checks its text against
    // the library's ETIMEDOUT description.
    EXPECT_EQ(s.LastError(), 110);
    EXPECT_EQ(s.LastErrorDesc(), std::strerror(ETIMEDOUT));
    // The lower bound accepts a return up to 5 ms short of the 40 ms requested, which covers the
    // truncation in ElapsedMs.
    EXPECT_GE(ms, 35);
    EXPECT_LT(ms, 2000);
}

TEST(UdpSocketTransfer, ConnectOrSetRemoteChoosesWhereSendGoes)
{
    plat::UdpSocket receiver;
    ASSERT_TRUE(receiver.Bind("127.0.0.1", 0));
    const int port = receiver.LocalPort();

    plat::UdpSocket connected;
    // A socket that is neither bound nor connected reports port 0.
    EXPECT_EQ(connected.LocalPort(), 0);
    ASSERT_TRUE(connected.Connect("127.0.0.1", port)) << connected.LastError();
    // The system has picked the local port already: it can be logged before sending.
    const int localPort = connected.LocalPort();
    EXPECT_GT(localPort, 0);
    EXPECT_EQ(connected.Send("c"), 1);
    EXPECT_EQ(receiver.RecvFrom(1000), "c");
    EXPECT_EQ(receiver.RemotePort(), localPort);

    plat::UdpSocket remembered;
    ASSERT_TRUE(remembered.SetRemote("127.0.0.1", port));
    EXPECT_EQ(remembered.Send("r"), 1);
    EXPECT_EQ(receiver.RecvFrom(1000), "r");

    plat::UdpSocket nowhere;
    // With neither Connect nor SetRemote, Send has no destination, so it fails with EDESTADDRREQ
    // instead of sending anywhere.
    EXPECT_EQ(nowhere.Send("x"), -1);
    EXPECT_EQ(nowhere.LastError(), EDESTADDRREQ);
}

TEST(UdpSocketOptions, ReuseLetsAnyAddressAndOneAddressShareAPort)
{
    // The discovery listener holds a port on every address while a request
    // socket binds the same port on one address.
    plat::UdpSocket listener;
    // Reuse is enabled before Bind on the listener and on the request socket; the socket without
    // it is refused with EADDRINUSE.
    ASSERT_TRUE(listener.EnableReuseAddress(true));
    ASSERT_TRUE(listener.Bind("0.0.0.0", 0));
    const int port = listener.LocalPort();

    plat::UdpSocket withoutReuse;
    EXPECT_FALSE(withoutReuse.Bind("127.0.0.1", port));
    EXPECT_EQ(withoutReuse.LastError(), EADDRINUSE);

    plat::UdpSocket request;
    ASSERT_TRUE(request.EnableReuseAddress(true));
    ASSERT_TRUE(request.EnableBroadcast(true));
    EXPECT_TRUE(request.Bind("127.0.0.1", port)) << request.LastError();
    EXPECT_EQ(request.LocalPort(), port);
}

TEST(UdpSocketOptions, BadArgumentsFailWithoutFallingBackToAnyAddress)
{
    struct Case {
        const char* address;
        int port;
    };
    // The cases are a host name, an octet above 255, three parts, a port above 65535 and a
    // negative port; LocalPort staying 0 shows no bind happened at all.
    const Case binds[] = {{"localhost", 0}, {"300.1.1.1", 0}, {"1.2.3", 0}, {"127.0.0.1", 70000}, {"127.0.0.1", -1}};
    for (const Case& c : binds) {
        plat::UdpSocket s;
        EXPECT_FALSE(s.Bind(c.address, c.port)) << c.address << ":" << c.port;
        EXPECT_EQ(s.LastError(), EINVAL) << c.address << ":" << c.port;
        EXPECT_EQ(s.LocalPort(), 0);
    }
    // Port 0 and 70000 are rejected as destinations; the empty and unresolvable names only need
    // some positive error code.
    const Case sends[] = {{"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"", 7024}, {"no.such.host.invalid", 7024}};
    for (const Case& c : sends) {
        plat::UdpSocket s;
        EXPECT_EQ(s.SendTo(c.address, c.port, "x"), -1) << c.address << ":" << c.port;
        EXPECT_GT(s.LastError(), 0) << c.address << ":" << c.port;
    }
}

TEST(UdpSocketOptions, ClosedSocketReportsErrors)
{
    plat::UdpSocket s;
    ASSERT_TRUE(s.IsOpen());
    s.Close();
    // A second Close on a closed socket must be harmless; every later call reports EBADF.
    s.Close();
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(s.Bind("127.0.0.1", 0));
    EXPECT_EQ(s.LastError(), EBADF);
    EXPECT_EQ(s.RecvFrom(10), "");
    EXPECT_EQ(s.LastError(), EBADF);
    EXPECT_EQ(s.SendTo("127.0.0.1", 9, "x"), -1);
    EXPECT_FALSE(s.LastErrorDesc().empty());
}

TEST(UdpAddress, DottedQuadBothWays)
{
    struct Case {
        const char* text;
        uint32_t ip;
    };
    const Case good[] = {
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"192.168.1.20", 0xC0A80114u},
        {"10.0.0.1", 0x0A000001u},
        {"1.2.3.4", 0x01020304u},
        {"127.0.0.1", 0x7F000001u},
    };
    for (const Case& c : good) {
        EXPECT_TRUE(plat::IsDottedQuad(c.text)) << c.text;
        EXPECT_EQ(plat::StrToIp(c.text), c.ip) << c.text;
        EXPECT_EQ(plat::IpToStr(c.ip), c.text) << c.text;
    }
    // Leading zeros are read as decimal, never as octal.
    EXPECT_EQ(plat::StrToIp("010.001.000.009"), 0x0A010009u);

    const char* bad[] = {
        "", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.256", "1.2.3.-4", "+1.2.3.4", " 1.2.3.4",
        "1.2.3.4 ", "a.b.c.d", "1..2.3", "1.2.3.", ".1.2.3", "1234.1.1.1", "0001.1.1.1",
        "0x1.2.3.4", "1.2.3.4\n", "1,2,3,4", "localhost",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(plat::IsDottedQuad(text)) << '"' << text << '"';
        EXPECT_EQ(plat::StrToIp(text), 0u) << '"' << text << '"';
    }
}

TEST(UdpAddress, LocalAddressesAreRealInterfacesOnly)
{
    // On a machine with only loopback the list may be empty, and the loop then checks nothing.
    const std::vector<std::string> list = plat::LocalIPv4Addresses();
    std::set<std::string> seen;
    for (const std::string& a : list) {
        EXPECT_TRUE(plat::IsDottedQuad(a)) << a;
        // Shifting right by 24 leaves the first octet, so any 127.x.x.x address fails.
        EXPECT_NE(plat::StrToIp(a) >> 24, 127u) << a;
        EXPECT_NE(a, "0.0.0.0");
        // set::insert returns false for a repeat, which flags an address listed twice.
        EXPECT_TRUE(seen.insert(a).second) << "listed twice: " << a;
    }
}

} // namespace
