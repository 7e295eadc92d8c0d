// The simulated power supply's status web page, its UDP discovery and
// configuration service, and the psu-sim command line.
#include "psusim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Sends a request as the controller does and reads until the server closes.
std::string HttpGet(uint16_t port, const std::string& request) {
    // Opens a loopback TCP connection and sends the whole request. It then gathers the reply until
    // the peer closes, a recv fails, or 2 s pass with nothing to read. If connect or send falls
    // short, it reads nothing and returns an empty string, so callers see no page at all rather
    // than a partial one.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // At most 100 reads of up to 4096 bytes each, so a reply is capped at 409600 bytes and a
        // stalled server costs at most 100 × 2 s.
        for (int k = 0; k < 100; ++k) {
            pollfd p{fd, POLLIN, 0};
            // A return of 0 (timeout) and -1 (error) both end the read, keeping what arrived so
            // far.
            if (poll(&p, 1, 2000) <= 0) break;
            char buf[4096];
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return out;
}

// A UDP socket on 127.0.0.1 and an ephemeral port, standing in for the controller.
class UdpPeer {
public:
    UdpPeer() {
        // Binding to port 0 lets the kernel choose a free port, and getsockname reads back the one
        // it chose, so port_ holds the real port the simulator must answer to.
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
    }
    ~UdpPeer() { close(fd_); }
    uint16_t Port() const { return port_; }
    void SendTo(uint16_t port, const std::string& bytes) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed ASSERT inside this void helper returns from SendTo only; the calling test
        // records the failure but carries on.
        ASSERT_EQ(sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    // An empty result means nothing arrived within the timeout, which tests use to assert that no
    // reply was sent; a datagram over 2048 bytes comes back cut to 2048.
    std::string Receive(std::chrono::milliseconds timeout = 2000ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        char buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Each int keeps only its low 8 bits as a char, and zero bytes are appended like any other, so
// binary payloads such as {0x04} + MAC can be built.
std::string Bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += static_cast<char>(b);
    return s;
}

// Takes up to max bytes starting at at and stops at the first NUL; with no NUL in range the whole
// slice is kept, e.g. bytes 18..37 for CString(r, 18, 20).
std::string CString(const std::string& bytes, size_t at, size_t max) {
    std::string s = bytes.substr(at, max);
    return s.substr(0, s.find('\0'));
}

TEST(SimWeb, ServesTheStatusPage) {
    psusim::Config cfg;
    cfg.web.temperature = "41";
    cfg.web.uptime = "2d 03h 04m";
    cfg.web.eth = true;
    cfg.web.interf = true;
    psusim::Simulator sim(cfg);
    ASSERT_TRUE(sim.Start());
    // The request ends in a bare "\n\n", the form the controller sends, so the server must accept
    // it without "\r\n".
    const std::string request = "GET /cgi-bin/getMeasurements.cgi HTTP/1.1\n\n";
    const std::string page = HttpGet(sim.HttpPort(), request);
    // rfind with position 0 only matches at the start, making this a starts-with check.
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page;
    for (const char* part : {"<system><value>41</value>", "<fan><value>1450</value>", "<vac><value>230</value>",
                             "<printas>2d 03h 04m</printas>", "<indicators><ETH>1</ETH><INTERF>1</INTERF></indicators>"}) {
        EXPECT_NE(page.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(page.find("<SYSERR>"), std::string::npos);
    // Each value's closing tag lies within the few characters the controller scans.
    const size_t sys = page.find("<system>");
    // Searching from <system> means a missing "</value>" yields npos minus sys, a huge value that
    // fails the bound.
    EXPECT_LT(page.find("</value>", sys) - sys, 100u);
    // The simulator keeps each raw request text; exactly one has arrived at this point.
    EXPECT_EQ(sim.HttpRequests(), std::vector<std::string>{request});

    psusim::WebStatus web;
    // Replacing the whole status with a default WebStatus and indicators turned off must drop the
    // <indicators> block from the next page.
    web.hasIndicators = false;
    sim.SetWebStatus(web);
    EXPECT_EQ(HttpGet(sim.HttpPort(), request).find("<indicators>"), std::string::npos);
    EXPECT_EQ(HttpGet(sim.HttpPort(), "GET /index.html HTTP/1.1\n\n").rfind("HTTP/1.1 404", 0), 0u);
}

TEST(SimWeb, SilentServerNeverAnswersAndStillStops) {
    psusim::Config cfg;
    cfg.httpSilent = true;
    psusim::Simulator sim(cfg);
    ASSERT_TRUE(sim.Start());
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sim.HttpPort());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    const std::string request = "GET /cgi-bin/getMeasurements.cgi HTTP/1.1\n\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // The request is still recorded on the Http channel even though no reply is sent.
    EXPECT_TRUE(sim.WaitForRecord([](const psusim::Record& r) { return r.channel == psusim::Channel::Http; }, 2000ms));
    pollfd p{fd, POLLIN, 0};
    // poll returning 0 means 200 ms passed with no byte and no close from the server.
    EXPECT_EQ(poll(&p, 1, 200), 0);
    // Stop must return while this client still holds its connection open; the socket is closed
    // only afterwards.
    sim.Stop();
    close(fd);
}

class SimDiscovery : public ::testing::Test {
protected:
    void StartSim(psusim::Config cfg = {}) {
        // Every reply from the simulator goes to the peer's ephemeral port instead of the
        // configured default.
        cfg.udpAnswerPort = peer_.Port();
        sim_ = std::make_unique<psusim::Simulator>(std::move(cfg));
        ASSERT_TRUE(sim_->Start());
        ASSERT_NE(sim_->UdpPort(), 0);
    }
    UdpPeer peer_;
    // Declared after peer_, so it is destroyed first and the simulator goes away before the peer's
    // socket is closed.
    std::unique_ptr<psusim::Simulator> sim_;
};

TEST_F(SimDiscovery, AnswersBothRequestPasses) {
    psusim::Config cfg;
    cfg.serial = "SN777";
    cfg.userData = "Rack 4";
    cfg.net.mac = {0x00, 0x1A, 0x4E, 0xAB, 0xCD, 0xEF};
    cfg.net.mask = 0xFFFFFF00;
    cfg.net.gateway = 0x7F0000FE;
    cfg.net.dhcp = true;
    StartSim(cfg);
    // Both request codes must produce the same 256-byte answer: MAC at 0, IP at 6, mask at 10,
    // gateway at 14, serial from 18, user data from 31, DHCP flag at 107.
    for (int code : {0x05, 0x00}) {
        SCOPED_TRACE(code);
        peer_.SendTo(sim_->UdpPort(), Bytes({code}));
        const std::string r = peer_.Receive();
        ASSERT_EQ(r.size(), 256u);
        EXPECT_EQ(r.substr(0, 6), Bytes({0x00, 0x1A, 0x4E, 0xAB, 0xCD, 0xEF}));
        EXPECT_EQ(r.substr(6, 4), Bytes({127, 0, 0, 1}));        // the bind address
        EXPECT_EQ(r.substr(10, 4), Bytes({255, 255, 255, 0}));
        EXPECT_EQ(r.substr(14, 4), Bytes({127, 0, 0, 254}));
        EXPECT_EQ(CString(r, 18, 20), "SN777");
        EXPECT_EQ(CString(r, 31, 170), "Rack 4");
        EXPECT_EQ(r[107], 1);
    }
    EXPECT_EQ(sim_->Datagrams(), (std::vector<std::string>{Bytes({0x05}), Bytes({0x00})}));
}

TEST_F(SimDiscovery, ResponseLengthAndPassesAreKnobs) {
    psusim::Config cfg;
    // 106 bytes ends before offset 107, so the DHCP flag is not sent at all.
    cfg.udpResponseLength = 106;
    cfg.udpAnswerSecondPass = false;
    StartSim(cfg);
    peer_.SendTo(sim_->UdpPort(), Bytes({0x00}));
    // With the second pass off, a 0x00 request gets no answer within 300 ms.
    EXPECT_EQ(peer_.Receive(300ms), "");
    peer_.SendTo(sim_->UdpPort(), Bytes({0x05}));
    EXPECT_EQ(peer_.Receive().size(), 106u);
    // An unsolicited response follows the same length setting as a requested one.
    EXPECT_TRUE(sim_->SendDiscoveryResponse("127.0.0.1", peer_.Port()));
    EXPECT_EQ(peer_.Receive().size(), 106u);
}

TEST_F(SimDiscovery, ConfigurationDatagramsChangeTheAddress) {
    StartSim();
    const psusim::NetConfig before = sim_->Network();
    std::string mac(before.mac.begin(), before.mac.end());
    const std::string otherMac = Bytes({1, 2, 3, 4, 5, 6});

    // Wrong access code: refused. Another unit's MAC: ignored.
    peer_.SendTo(sim_->UdpPort(), Bytes({0x04}) + mac + Bytes({0x01}) + "1234567");
    peer_.SendTo(sim_->UdpPort(), Bytes({0x04}) + otherMac + Bytes({0x01}) + "8062913");
    // Datagrams are numbered from 0, as the later waits on 2 and 5 show, so waiting for 1 ensures
    // both earlier ones were handled. Only the wrong code counts as rejected; a datagram for
    // another MAC is not counted.
    ASSERT_TRUE(sim_->WaitForRecord([](const psusim::Record& r) { return r.channel == psusim::Channel::Udp && r.connection == 1; }, 2000ms));
    EXPECT_EQ(sim_->RejectedConfigDatagrams(), 1);
    EXPECT_FALSE(sim_->Network().dhcp);

    peer_.SendTo(sim_->UdpPort(), Bytes({0x04}) + mac + Bytes({0x01}) + "8062913");
    ASSERT_TRUE(sim_->WaitForRecord([](const psusim::Record& r) { return r.connection == 2; }, 2000ms));
    EXPECT_TRUE(sim_->Network().dhcp);

    // Static address: mode 0, address, apply.
    peer_.SendTo(sim_->UdpPort(), Bytes({0x04}) + mac + Bytes({0x00}) + "8062913");
    // Code 0x01 carries IP, mask and gateway after the MAC; code 0x02 then applies them.
    peer_.SendTo(sim_->UdpPort(), Bytes({0x01}) + mac + Bytes({192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1}));
    peer_.SendTo(sim_->UdpPort(), Bytes({0x02}) + mac);
    ASSERT_TRUE(sim_->WaitForRecord([](const psusim::Record& r) { return r.connection == 5; }, 2000ms));
    EXPECT_EQ(sim_->Network().ip, 0xC0A8010Au);
    peer_.SendTo(sim_->UdpPort(), Bytes({0x05}));
    const std::string r = peer_.Receive();
    ASSERT_GE(r.size(), 108u);
    EXPECT_EQ(r.substr(6, 12), Bytes({192, 168, 1, 10, 255, 255, 255, 0, 192, 168, 1, 1}));
    // Mode 0 set in the sixth-from-last datagram turned DHCP off, so the flag byte reads 0.
    EXPECT_EQ(r[107], 0);
}

TEST(SimDiscoveryPair, TwoUnitsAnswerWithTheirOwnIdentity) {
    UdpPeer peer;
    psusim::Config a, b;
    a.serial = "SN-A";
    b.serial = "SN-B";
    // A distinct last MAC byte gives unit b its own identity. Both units answer the same peer
    // port, and arrival order is not fixed, hence the sort.
    b.net.mac[5] = 0x02;
    a.udpAnswerPort = b.udpAnswerPort = peer.Port();
    psusim::Simulator simA(a), simB(b);
    ASSERT_TRUE(simA.Start());
    ASSERT_TRUE(simB.Start());
    peer.SendTo(simA.UdpPort(), Bytes({0x05}));
    peer.SendTo(simB.UdpPort(), Bytes({0x05}));
    std::vector<std::string> serials;
    for (int k = 0; k < 2; ++k) serials.push_back(CString(peer.Receive(), 18, 20));
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"SN-A", "SN-B"}));
}

TEST(SimCommandLine, ParsesOptionsIntoTheConfig) {
    const char* argv[] = {"psu-sim", "--model", "cp", "--serial=SN9", "--cards", "DIGIO,MS", "--role", "slave",
                          "--tcp-port", "0", "--no-answer", "*IDN?", "--split", "250", "--push-error", "-222,Data out of range",
                          "--sequence", "S1=5,1,100/trig", "--mac", "00:11:22:33:44:55", "--load", "open",
                          "--stream", "meas:volt?", "--stream-bytes", "1048576"};
    psusim::CliOptions opts;
    std::string error;
    // Values may follow as the next argument or after "=", as in --serial=SN9.
    ASSERT_TRUE(psusim::ParseCommandLine(static_cast<int>(std::size(argv)), argv, opts, error)) << error;
    const psusim::Config& c = opts.config;
    EXPECT_EQ(psusim::IdentityText(c), "NORDA,KV-Tes 80-120-CP-5,SN9,1.20");
    EXPECT_EQ(c.cards[1], "MS");
    EXPECT_EQ(c.role, psusim::Role::Slave);
    EXPECT_EQ(c.tcpPort, 0);
    // Ports and the bind address not given on the command line keep their defaults: 8080, 7024 and
    // 127.0.0.1.
    EXPECT_EQ(c.httpPort, 8080);
    EXPECT_EQ(c.udpPort, 7024);
    EXPECT_EQ(c.faults.noAnswerTo, "*IDN?");
    // --split both enables split replies and sets the pause to 250 ms.
    EXPECT_TRUE(c.faults.splitReplies);
    EXPECT_EQ(c.faults.splitPauseMs, 250);
    EXPECT_EQ(c.faults.streamOn, "meas:volt?");
    EXPECT_EQ(c.faults.streamBytes, 1048576u);
    ASSERT_EQ(c.initialErrors.size(), 1u);
    EXPECT_EQ(c.initialErrors[0].first, -222);
    ASSERT_EQ(c.sequences.size(), 1u);
    // The sequence's second step, marked /trig, waits for a trigger.
    EXPECT_TRUE(c.sequences[0].steps[1].waitTrigger);
    EXPECT_EQ(c.net.mac[5], 0x55);
    EXPECT_EQ(c.bindAddress, "127.0.0.1");

    // Each must be rejected: an unknown option, a port above 65535, an unknown model, and an
    // option missing its value.
    for (std::vector<const char*> bad : {std::vector<const char*>{"psu-sim", "--bogus"},
                                         std::vector<const char*>{"psu-sim", "--tcp-port", "70000"},
                                         std::vector<const char*>{"psu-sim", "--model", "xyz"},
                                         std::vector<const char*>{"psu-sim", "--tcp-port"}}) {
        psusim::CliOptions o;
        EXPECT_FALSE(psusim::ParseCommandLine(static_cast<int>(bad.size()), bad.data(), o, error)) << bad[1];
    }
    EXPECT_NE(psusim::UsageText().find("--close-after"), std::string::npos);
}

}  // namespace
