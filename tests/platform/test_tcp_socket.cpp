// The blocking TCP socket against small servers on 127.0.0.1.
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "loopback_server.h"

namespace {

using namespace loopback;
using namespace std::chrono_literals;

// Waits until the client socket holds `n` bytes (bounded to about 2 s).
bool WaitForBytes(const plat::TcpSocket& s, int n)
{
    for (int i = 0; i < 400; ++i) {
        if (s.WaitingData() >= n)
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// ---------------------------------------------------------------------------

TEST(TcpSocketConnect, BadTargetsFailWithAPositiveCodeAndNeverConnect)
{
    // A listening server is reachable on 127.0.0.1, so a wrapped port or a
    // connect to 0.0.0.0 (which Linux takes as "this host") would succeed.
    std::atomic<bool> accepted{false};
    OneShotServer server([&](int, const std::atomic<bool>&) { accepted = true; });
    ASSERT_TRUE(server.Ok());
    const int live = server.Port();

    // A bound but not listening socket: connects to it are refused for certain.
    int refusedPort = 0;
    const int closedFd = BoundLoopbackSocket(refusedPort, -1);
    ASSERT_GE(closedFd, 0);

    struct Case {
        const char* what;
        std::string host;
        int port;
        int error;
    };
    const Case cases[] = {
        {"empty host", "", live, plat::kErrNoHost},
        {"unresolvable name", "no.such.host.invalid", live, plat::kErrHostNotFound},
        {"port 0", "127.0.0.1", 0, plat::kErrBadPort},
        {"port 70000", "127.0.0.1", 70000, plat::kErrBadPort},
        {"port -1", "127.0.0.1", -1, plat::kErrBadPort},
        {"port that would wrap onto the live one", "127.0.0.1", live + 65536, plat::kErrBadPort},
        {"negative port that would wrap", "127.0.0.1", live - 65536, plat::kErrBadPort},
        {"any-address", "0.0.0.0", live, EADDRNOTAVAIL},
        {"refused", "127.0.0.1", refusedPort, 111},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::TcpSocket s;
        EXPECT_FALSE(s.Connect(c.host, c.port, 1000));
        EXPECT_EQ(s.LastError(), c.error);
        EXPECT_GT(s.LastError(), 0);
        EXPECT_FALSE(s.IsOpen());
        EXPECT_FALSE(s.LastErrorDesc().empty());
    }
    ::close(closedFd);
    EXPECT_FALSE(accepted.load());
}

TEST(TcpSocketConnect, SucceedsWithNoDelayAndReconnectReplacesTheConnection)
{
    OneShotServer first([](int, const std::atomic<bool>& stop) { Idle(stop, 2000); });
    OneShotServer second([](int fd, const std::atomic<bool>&) { WriteAll(fd, "second\n"); });
    ASSERT_TRUE(first.Ok() && second.Ok());

    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", first.Port(), 1000)) << s.LastError();
    EXPECT_EQ(s.LastError(), 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(s.Handle(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);

    ASSERT_TRUE(s.Connect("localhost", second.Port(), 1000)) << s.LastError();
    EXPECT_EQ(s.RecvPacket(1000), "second\n");
}

// A listener whose accept queue is full drops further SYNs, so a connect to
// it hangs. Connects the fillers to `port` (a listener with backlog 0) one by
// one, each limited to 60 ms, until one fails: returns that one and how long
// its connect took, or nullptr when all of them connected.
plat::TcpSocket* ConnectUntilOneHangs(std::span<plat::TcpSocket> fillers, int port, long& hungMs)
{
    for (plat::TcpSocket& f : fillers) {
        const auto t0 = Clock::now();
        if (!f.Connect("127.0.0.1", port, 60)) {
            hungMs = ElapsedMs(t0);
            return &f;
        }
    }
    return nullptr;
}

TEST(TcpSocketConnect, TimesOutWhenTheServerNeverAnswers)
{
    int port = 0;
    const int fd = BoundLoopbackSocket(port, 0);
    ASSERT_GE(fd, 0);
    plat::TcpSocket fillers[4];
    long ms = 0;
    // The connect that hangs ends when our own limit does.
    const plat::TcpSocket* hung = ConnectUntilOneHangs(fillers, port, ms);
    EXPECT_NE(hung, nullptr);
    if (hung) {
        EXPECT_EQ(hung->LastError(), plat::kErrTimeout);
        EXPECT_LT(ms, 2000);
        EXPECT_FALSE(hung->IsOpen());
    }
    ::close(fd);
}

TEST(TcpSocketConnect, AConnectThatHangsEndsWhenTheCallerGivesUp)
{
    int port = 0;
    const int fd = BoundLoopbackSocket(port, 0);
    ASSERT_GE(fd, 0);
    plat::TcpSocket fillers[4];
    long ms = 0;
    ASSERT_NE(ConnectUntilOneHangs(fillers, port, ms), nullptr);
    plat::TcpSocket s;
    std::atomic<bool> giveUp{false};
    std::thread later([&giveUp] {
        std::this_thread::sleep_for(50ms);
        giveUp = true;
    });
    // No time limit of its own: only the caller ends it.
    EXPECT_FALSE(s.Connect("127.0.0.1", port, 0, [&giveUp] { return giveUp.load(); }));
    later.join();
    EXPECT_EQ(s.LastError(), plat::kErrCanceled);
    EXPECT_FALSE(s.IsOpen());
    ::close(fd);
}

TEST(TcpSocketSend, ALineArrivesInOnePiece)
{
    const std::string line = "sour:volt 12.500;sour:curr 1.250;outp on;meas:volt?;meas:curr?;meas:pow?\n";
    std::string got;
    OneShotServer server([&](int fd, const std::atomic<bool>&) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return;
        std::this_thread::sleep_for(30ms);
        // Wait a moment so that a line sent in two pieces would have both
        // pieces here, then take exactly one read: the first send is all we get.
        char buf[512];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n > 0)
            got.assign(buf, static_cast<size_t>(n));
    });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    EXPECT_EQ(s.SendString(line), static_cast<int>(line.size()));
    EXPECT_EQ(s.LastError(), 0);
    server.Join();
    EXPECT_EQ(got, line);
}

TEST(TcpSocketSend, SendingToAClosedPeerReportsAnErrorInsteadOfKillingTheProcess)
{
    OneShotServer server([](int, const std::atomic<bool>&) {});
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    server.Join();
    int err = 0;
    // The first send after the peer's close still goes out; its reset makes a later one fail.
    for (int i = 0; i < 50 && err == 0; ++i) {
        s.SendString("outp?\n");
        err = s.LastError();
        if (err == 0)
            std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(err == EPIPE || err == ECONNRESET) << err;
    // The kernel goes on counting what the reset connection never delivered;
    // none of it is waiting to be taken.
    EXPECT_EQ(s.UnsentData(), 0);
    EXPECT_TRUE(s.IsOpen());
}

TEST(TcpSocketSend, NotConnectedIsAnError)
{
    plat::TcpSocket s;
    EXPECT_EQ(s.SendString("x\n"), 0);
    EXPECT_EQ(s.LastError(), ENOTCONN);
    EXPECT_EQ(s.RecvPacket(10), "");
    EXPECT_EQ(s.LastError(), ENOTCONN);
    EXPECT_FALSE(s.CanRead(0));
    EXPECT_EQ(s.LastError(), ENOTCONN);
    EXPECT_EQ(s.WaitingData(), 0);
}

// A peer that has stopped reading: once its receive window and our send
// buffer are full, a send can only wait. It waits no longer than it is
// allowed to, and not at all once the caller gives up.
TEST(TcpSocketSend, APeerThatStopsReadingCostsNoMoreThanTheSendsLimit)
{
    OneShotServer server([](int, const std::atomic<bool>& stop) { Idle(stop, 10000); });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    // A small, fixed send buffer, so that the window closes after a few
    // hundred KiB whatever the system's defaults (the peer's receive buffer
    // does not grow while nobody reads it).
    const int small = 8192;
    ASSERT_EQ(::setsockopt(s.Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string big(8u << 20, 'x');

    const struct {
        const char* name;
        int timeoutMs;
        bool cancel;
        int error;
    } cases[] = {
        {"time limit", 100, false, plat::kErrTimeout},
        {"no waiting at all", 0, false, plat::kErrTimeout},
        {"given up by the caller", -1, true, plat::kErrCanceled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::CancelFn cancel;
        if (c.cancel)
            cancel = [] { return true; };
        const int sent = s.SendString(big, c.timeoutMs, cancel);
        EXPECT_EQ(s.LastError(), c.error);
        EXPECT_GE(sent, 0);
        EXPECT_LT(sent, static_cast<int>(big.size()));
        EXPECT_TRUE(s.IsOpen());
    }
}

TEST(TcpSocketRecv, TakesNoMoreThanAskedAndLeavesTheRest)
{
    OneShotServer server([](int fd, const std::atomic<bool>& stop) {
        WriteAll(fd, "0123456789");
        Idle(stop, 2000);
    });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    ASSERT_TRUE(WaitForBytes(s, 10));
    EXPECT_EQ(s.RecvPacket(200, 4), "0123");
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.RecvPacket(200), "456789");
}

TEST(TcpSocketRecv, DiscardThroughDropsUpToTheDelimiterAndNoFurther)
{
    const std::string flood(300000, 'x');
    std::atomic<int> step{0};
    OneShotServer server([&](int fd, const std::atomic<bool>& stop) {
        WriteAll(fd, flood + "\nNEXT\n");
        for (int i = 0; i < 400 && step < 1 && !stop; ++i)
            std::this_thread::sleep_for(5ms);
        WriteAll(fd, "no line end");
        Idle(stop, 2000);
    });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));

    EXPECT_EQ(s.DiscardThrough('\n', 1000, 5000), static_cast<int64_t>(flood.size() + 1));
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.RecvPacket(1000), "NEXT\n");

    // Without a delimiter it ends when the peer falls silent.
    step = 1;
    EXPECT_EQ(s.DiscardThrough('\n', 100, 5000), 11);
    EXPECT_EQ(s.LastError(), plat::kErrTimeout);
    EXPECT_EQ(s.WaitingData(), 0);
}

TEST(TcpSocketRecv, TakesEverythingThatIsWaitingAtOnce)
{
    OneShotServer server([](int fd, const std::atomic<bool>& stop) {
        WriteAll(fd, "12.50\n");
        std::this_thread::sleep_for(20ms);
        WriteAll(fd, "1.25\n");
        Idle(stop, 2000);
    });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    ASSERT_TRUE(WaitForBytes(s, 11));
    EXPECT_EQ(s.RecvPacket(200), "12.50\n1.25\n");
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.WaitingData(), 0);
}

TEST(TcpSocketRecv, WaitsForTheFirstBytesAndReturnsThem)
{
    OneShotServer server([](int fd, const std::atomic<bool>& stop) {
        std::this_thread::sleep_for(30ms);
        WriteAll(fd, "A\nB\n");
        Idle(stop, 2000);
    });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    EXPECT_EQ(s.RecvPacket(2000), "A\nB\n");
    EXPECT_EQ(s.LastError(), 0);
}

TEST(TcpSocketRecv, NothingInTimeIsTimeOutAndEmpty)
{
    OneShotServer server([](int, const std::atomic<bool>& stop) { Idle(stop, 2000); });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    const auto t0 = Clock::now();
    EXPECT_EQ(s.RecvPacket(50), "");
    const long ms = ElapsedMs(t0);
    EXPECT_EQ(s.LastError(), plat::kErrTimeout);
    EXPECT_EQ(s.LastErrorDesc(), std::strerror(ETIMEDOUT));
    // Roughly the time-out: not cut short, not left hanging.
    EXPECT_GE(ms, 45);
    EXPECT_LT(ms, 2000);

    EXPECT_EQ(s.RecvPacket(0), "");
    EXPECT_EQ(s.LastError(), plat::kErrTimeout);
}

extern "C" void IgnoreSignal(int) {}

TEST(TcpSocketRecv, ASignalDuringTheWaitDoesNotEndItEarly)
{
    OneShotServer server([](int, const std::atomic<bool>& stop) { Idle(stop, 2000); });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));

    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = IgnoreSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;                       // no SA_RESTART: poll() sees EINTR
    ASSERT_EQ(::sigaction(SIGUSR2, &sa, &old), 0);

    const pthread_t self = ::pthread_self();
    std::thread kicker([self] {
        std::this_thread::sleep_for(20ms);
        ::pthread_kill(self, SIGUSR2);
    });
    const auto t0 = Clock::now();
    const std::string got = s.RecvPacket(120);
    const long ms = ElapsedMs(t0);
    kicker.join();
    ::sigaction(SIGUSR2, &old, nullptr);

    EXPECT_EQ(got, "");
    EXPECT_EQ(s.LastError(), plat::kErrTimeout);
    EXPECT_GE(ms, 110);
}

TEST(TcpSocketRecv, PeerCloseIsConnectionResetAfterTheLastBytes)
{
    OneShotServer server([](int fd, const std::atomic<bool>&) { WriteAll(fd, "bye\n"); });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    server.Join();
    EXPECT_EQ(s.RecvPacket(1000), "bye\n");
    EXPECT_EQ(s.LastError(), 0);
    const auto t0 = Clock::now();
    EXPECT_EQ(s.RecvPacket(1000), "");
    EXPECT_EQ(s.LastError(), plat::kErrConnReset);
    EXPECT_EQ(s.LastErrorDesc(), std::strerror(ECONNRESET));
    EXPECT_LT(ElapsedMs(t0), 500);            // readable at once, not a time-out
    // And on every later call: a dead connection keeps saying so.
    EXPECT_EQ(s.RecvPacket(10), "");
    EXPECT_EQ(s.LastError(), plat::kErrConnReset);
}

TEST(TcpSocketRecv, CanReadSeesDataAndCloseButNotSilence)
{
    std::atomic<int> step{0};
    OneShotServer server([&](int fd, const std::atomic<bool>& stop) {
        for (int i = 0; i < 400 && step < 1 && !stop; ++i)
            std::this_thread::sleep_for(5ms);
        WriteAll(fd, "x");
        for (int i = 0; i < 400 && step < 2 && !stop; ++i)
            std::this_thread::sleep_for(5ms);
    });
    ASSERT_TRUE(server.Ok());
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));

    EXPECT_FALSE(s.CanRead(20));
    EXPECT_EQ(s.LastError(), 0);
    step = 1;
    EXPECT_TRUE(s.CanRead(2000));
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.WaitingData(), 1);
    EXPECT_EQ(s.RecvPacket(10), "x");
    step = 2;
    server.Join();
    EXPECT_TRUE(s.CanRead(2000));          // closed: readable, no bytes
    EXPECT_EQ(s.WaitingData(), 0);
}

TEST(TcpSocketClose, DeliversWhatWasSentThenEndsTheStreamOrderly)
{
    const std::string payload(100000, 'z');
    std::string got;
    bool orderlyEnd = false;
    OneShotServer server([&](int fd, const std::atomic<bool>&) {
        std::this_thread::sleep_for(20ms);     // let the client close before we read
        char buf[8192];
        for (int i = 0; i < 10000; ++i) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0)
                return;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n == 0) {
                orderlyEnd = true;
                return;
            }
            if (n < 0)
                return;                         // a reset would land here
            got.append(buf, static_cast<size_t>(n));
        }
    });
    ASSERT_TRUE(server.Ok());
    {
        plat::TcpSocket s;
        ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
        EXPECT_EQ(s.SendString(payload), static_cast<int>(payload.size()));
        s.Close();
        EXPECT_FALSE(s.IsOpen());
        EXPECT_EQ(s.LastError(), 0);
        s.Close();                              // twice is harmless
        EXPECT_FALSE(s.IsOpen());
    }
    server.Join();
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(orderlyEnd);
}

TEST(TcpSocketText, ErrorTextIsTheSystemDescription)
{
    // Compared with the C library's own text, which follows the user's
    // language; the C locale gives "Connection timed out" for 110.
    const int codes[] = {0, 104, 110, 111, EPIPE, plat::kErrNoHost, plat::kErrBadPort, plat::kErrHostNotFound};
    for (const int code : codes)
        EXPECT_EQ(plat::TcpSocket::ErrorText(code), std::strerror(code)) << code;
    EXPECT_FALSE(plat::TcpSocket::ErrorText(123456).empty());

    // Usable from several threads at once (the client thread and the web poll do).
    const std::string timedOut = std::strerror(110);
    const std::string refused = std::strerror(111);
    std::atomic<int> wrong{0};
    std::thread a([&] {
        for (int i = 0; i < 2000; ++i)
            if (plat::TcpSocket::ErrorText(110) != timedOut)
                ++wrong;
    });
    for (int i = 0; i < 2000; ++i)
        if (plat::TcpSocket::ErrorText(111) != refused)
            ++wrong;
    a.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TcpSocketText, LocalHostNameIsTheSystemsName)
{
    char buf[256] = {};
    ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
    EXPECT_EQ(plat::LocalHostName(), std::string(buf));
    EXPECT_FALSE(plat::LocalHostName().empty());
}

} // namespace
