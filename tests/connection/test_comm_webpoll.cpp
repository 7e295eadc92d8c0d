// The web status poll: scraping rules, the bounded read, and the poll against
// the simulated unit and a scripted loopback server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "app/sharedu.h"
#include "connection/web_poll.h"
#include "platform/tcp_socket.h"
#include "psusim.h"
#include "test_comm_util.h"

using namespace commtest;

namespace {

// A one-shot HTTP server on loopback that answers every connection with a
// script: pieces with pauses, an endless stream or a slow trickle.
class ScriptedServer {
public:
    // One write of the script, sent after sleeping pauseBeforeMs.
    struct Piece {
        std::string data;
        int pauseBeforeMs = 0;
    };
    enum class Mode { Script, Endless, Trickle };

    // Port 0 lets the system choose a free loopback port, which getsockname reads back; the
    // serving thread starts only after port_ is set.
    ScriptedServer(Mode mode, std::vector<Piece> pieces = {}) : mode_(mode), pieces_(std::move(pieces))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    // stop_ ends the Endless and Trickle loops and the request wait; the listening socket is shut
    // down and closed before the join.
    ~ScriptedServer()
    {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }
    int Port() const { return port_; }
    std::string Request() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return request_;
    }
    // Counts the bytes each send reported as sent, partial writes included.
    size_t BytesSent() const { return sent_.load(); }

private:
    // Serves one connection only: it accepts once, reads the request head, answers by mode and
    // closes, and that close ends the answer for the client.
    void Run()
    {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0)
            return;
        ReadRequest(c);
        auto send = [&](const std::string& d) {
            // MSG_NOSIGNAL makes a send to a peer that has closed return an error instead of
            // raising SIGPIPE and ending the test process.
            const ssize_t s = ::send(c, d.data(), d.size(), MSG_NOSIGNAL);
            if (s > 0)
                sent_ += static_cast<size_t>(s);
            // True only when the whole block went out; a short or failed write stops the Endless
            // and Trickle loops.
            return s == static_cast<ssize_t>(d.size());
        };
        // The Endless and Trickle loops also stop after 10 seconds.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (mode_ == Mode::Script) {
            // The script is sent in full, without checking stop_.
            for (const Piece& p : pieces_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(p.pauseBeforeMs));
                send(p.data);
            }
        } else if (mode_ == Mode::Endless) {
            // Up to 100000 blocks of 4096 x's, until stop_, the deadline or a failed send.
            const std::string block(4096, 'x');
            for (int i = 0; i < 100000 && !stop_ && std::chrono::steady_clock::now() < end; ++i)
                if (!send(block))
                    break;
        } else {
            // One byte every 25 ms for at most 400 bytes, so about 10 seconds in all.
            for (int i = 0; i < 400 && !stop_ && std::chrono::steady_clock::now() < end; ++i) {
                if (!send("y"))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        ::close(c);
    }

    // The request head, up to its blank line, however late or in how many
    // pieces it comes; a client that closes or sends nothing (a hang) ends
    // the wait.
    void ReadRequest(int c)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string got;
        // The request ends at "\n\n", the terminator of the request this client sends.
        while (!stop_ && got.find("\n\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            pollfd p{c, POLLIN, 0};
            // The 100 ms poll lets stop_ and the deadline be checked while nothing arrives.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[512];
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // Zero means the client closed and a negative value is an error; either ends the wait
            // with what has arrived.
            if (n <= 0)
                break;
            got.append(buf, static_cast<size_t>(n));
        }
        // Request() reads request_ from the test thread, so both sides take the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = got;
    }

    Mode mode_;
    std::vector<Piece> pieces_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> sent_{0};
    mutable std::mutex mutex_;
    std::string request_;
};

// The page uses CR LF line ends, which NormaliseWebPage turns into ';'.
const char* const kPage =
    "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n"
    "<measurements>\r\n"
    "  <system>\r\n    <value>41</value>\r\n  </system>\r\n"
    "  <fan>\r\n    <value>1500</value>\r\n  </fan>\r\n"
    "  <vac>\r\n    <value>229</value>\r\n  </vac>\r\n"
    "  <onlinetime>\r\n    <printas>2d 03:04:05</printas>\r\n  </onlinetime>\r\n"
    "  <indicators><ETH>1</ETH><INTERF>1</INTERF></indicators>\r\n"
    "</measurements>\r\n";

// Collects the poll's log lines; Fn captures this, so the Logged object must outlive the poll that
// uses it.
struct Logged {
    std::vector<std::string> lines;
    TWebLogFn Fn()
    {
        return [this](const std::string& l) { lines.push_back(l); };
    }
};

class CommWebPoll : public ::testing::Test {
protected:
    // Shorter connect, total and quiet limits make failing polls end quickly; the old limits are
    // saved and put back in TearDown. The kept web socket is released at both ends, so no test
    // reuses one left by another.
    void SetUp() override
    {
        InitSharedState();
        WebBusy = false;
        ReleaseWebSocket();
        saved_ = WebReadLimits();
        TWebReadLimits fast = saved_;
        fast.connectMs = 1000;
        fast.totalMs = 800;
        fast.quietMs = 150;
        SetWebReadLimits(fast);
    }
    void TearDown() override
    {
        SetWebReadLimits(saved_);
        ReleaseWebSocket();
        WebBusy = false;
    }
    static std::string Info()
    {
        // WebInfoText is read under ClientLock.
        std::lock_guard<std::mutex> lock(ClientLock);
        return WebInfoText;
    }
    TWebReadLimits saved_;
};

// --- scraping -----------------------------------------------------------------

TEST(CommWebScrape, Normalising)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"a    b", "a b"},          // two passes: four blanks become one
        {"a        b", "a  b"},     // eight become two
        {"x\r\ny", "x;y"},          // CR LF gives ";;", folded once
        {"x\n\n\ny", "x;;y"},       // three in a row leave two
        {"", ""},
    };
    // Four blanks give two and then one after the two passes; "\n\n\n" gives ";;;", and folding
    // ";;" once leaves ";;".
    for (const auto& c : cases)
        EXPECT_EQ(NormaliseWebPage(c.in), c.out) << c.in;
}

TEST(CommWebScrape, FieldsAndTheirWindows)
{
    // A whole page gives every value; an empty page still gives every label, with empty values.
    EXPECT_EQ(WebInfoFromPage(NormaliseWebPage(kPage)),
              "Temp: 41\xC2\xB0" "C  Fan: 1500 rpm  Mains: 229 VAC  Uptime:2d 03:04:05");
    EXPECT_EQ(WebInfoFromPage(""), "Temp: \xC2\xB0" "C  Fan:  rpm  Mains:  VAC  Uptime:");

    // In these cases a 100-character window holds the closing tag 95 characters from "<system>" (8
    // + 70 + 17) but not 115 (8 + 90 + 17).
    const std::string pad(90, '.');
    // The closing tag must lie within 100 characters from "<system>".
    EXPECT_EQ(ScrapeWebField("<system>" + std::string(70, '.') + "<value>41</value>", "<system>", 100, "<value>",
                             "</value>", 20),
              "41");
    EXPECT_EQ(ScrapeWebField("<system>" + pad + "<value>41</value>", "<system>", 100, "<value>", "</value>", 20), "");
    // Five characters fit the 20-character window, six do not.
    EXPECT_EQ(ScrapeWebField("<fan><value>12345</value>", "<fan>", 100, "<value>", "</value>", 20), "12345");
    EXPECT_EQ(ScrapeWebField("<fan><value>123456</value>", "<fan>", 100, "<value>", "</value>", 20), "");
    const std::string up41(41, 'u');
    EXPECT_EQ(ScrapeWebField("<onlinetime><printas>" + up41 + "</printas>", "<onlinetime>", 160, "<printas>",
                             "</printas>", 60),
              up41);
    EXPECT_EQ(ScrapeWebField("<onlinetime><printas>" + up41 + "u</printas>", "<onlinetime>", 160, "<printas>",
                             "</printas>", 60),
              "");
}

TEST(CommWebScrape, AMissingTagNeverYieldsAnotherFieldsValue)
{
    const std::string page = "HTTP/1.1 200 OK;<system><value>41</value></system><vac>230</vac>";
    // A missing start tag gives an empty value instead of the next "<value>" further on, and so
    // does a present tag with no "<value>" inside its window.
    EXPECT_EQ(ScrapeWebField(page, "<fan>", 100, "<value>", "</value>", 20), "");
    EXPECT_EQ(ScrapeWebField(page, "<vac>", 100, "<value>", "</value>", 20), "");
    EXPECT_EQ(ScrapeWebField(page, "<system>", 100, "<value>", "</value>", 20), "41");
    EXPECT_EQ(WebInfoFromPage(page), "Temp: 41\xC2\xB0" "C  Fan:  rpm  Mains:  VAC  Uptime:");
}

TEST(CommWebScrape, Indicators)
{
    const std::string head = "HTTP/1.1 200 OK;";
    const struct {
        std::string page;
        int bits;
    } cases[] = {
        {head + "<indicators><ETH><INTERF></indicators>", 6},
        {head + "<indicators><SYSERR></indicators>", 1},
        {head + "<indicators></indicators>", 0},
        {head + "<fan>", -1},
        {"<indicators><ETH>", -1},   // within the first ten characters
        {"", -1},
        {head + "<SYSERR><indicators>", 1},   // sought in the whole page
    };
    for (const auto& c : cases)
        EXPECT_EQ(WebIndicatorsFromPage(c.page), c.bits) << c.page;
}

// --- the poll -----------------------------------------------------------------

TEST_F(CommWebPoll, AgainstTheSimulatedUnit)
{
    psusim::Config cfg;
    cfg.web.temperature = "44";
    cfg.web.fan = "1200";
    cfg.web.mains = "231";
    cfg.web.uptime = "1d 02:03:04";
    cfg.web.eth = true;
    psusim::Simulator sim(cfg);
    ASSERT_TRUE(sim.Start());
    FrontSpy front;
    Logged log;
    PollWebStatus("127.0.0.1", std::to_string(sim.HttpPort()), log.Fn());
    EXPECT_EQ(Info(), "Temp: 44\xC2\xB0" "C  Fan: 1200 rpm  Mains: 231 VAC  Uptime:1d 02:03:04");
    // Only eth is set in the config, so the indicators are 2.
    EXPECT_EQ(WebIndicators.load(), 2);
    // A successful first poll logs only the socket creation.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Web communication socket created."}));
    ASSERT_EQ(sim.HttpRequests().size(), 1u);
    EXPECT_EQ(sim.HttpRequests()[0].rfind("GET /cgi-bin/getMeasurements.cgi HTTP/1.1", 0), 0u)
        << sim.HttpRequests()[0];
    EXPECT_TRUE(plat::DelayUntil([&] { return front.Count(FW_WEBSTATUS) == 1; }, 2000));
    // The status post to the front panel carries 0 after a successful poll.
    EXPECT_EQ(front.LastArg(FW_WEBSTATUS), 0);
    EXPECT_FALSE(WebBusy.load());

    // The socket object is kept: the second poll does not create one.
    log.lines.clear();
    PollWebStatus("127.0.0.1", std::to_string(sim.HttpPort()), log.Fn());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(sim.HttpRequests().size(), 2u);
    // After a release (Disconnect) the next poll creates it again.
    ReleaseWebSocket();
    PollWebStatus("127.0.0.1", std::to_string(sim.HttpPort()), log.Fn());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Web communication socket created."}));
}

TEST_F(CommWebPoll, ExactRequestBytesAndSplitChunks)
{
    // The value is cut between two TCP writes; the pieces are joined as sent.
    // The pauses between the writes let each piece arrive on its own; the
    // server ends the answer by closing, and the read's bounds only catch a
    // hang, so a server that is scheduled late loses no piece.
    TWebReadLimits patient = WebReadLimits();
    patient.firstWaitMs = 30000;
    patient.quietMs = 30000;
    patient.totalMs = 60000;
    SetWebReadLimits(patient);
    const std::string page = kPage;
    // "<value>" has 7 characters, so the cut falls after "<value>4" and the "1" of 41 starts the
    // second piece.
    const size_t cut = page.find("<value>41") + 8;
    ScriptedServer server(ScriptedServer::Mode::Script,
                          {{page.substr(0, cut), 0}, {page.substr(cut, 30), 60}, {page.substr(cut + 30), 60}});
    Logged log;
    PollWebStatus("127.0.0.1", std::to_string(server.Port()), log.Fn());
    // The request is its line plus "\n\n", with no headers.
    EXPECT_EQ(server.Request(), "GET /cgi-bin/getMeasurements.cgi HTTP/1.1\n\n");
    EXPECT_EQ(Info(), "Temp: 41\xC2\xB0" "C  Fan: 1500 rpm  Mains: 229 VAC  Uptime:2d 03:04:05");
    // kPage has ETH and INTERF, giving 6.
    EXPECT_EQ(WebIndicators.load(), 6);
}

TEST_F(CommWebPoll, AnEndlessAnswerIsCutAtTheSizeBound)
{
    ScriptedServer server(ScriptedServer::Mode::Endless);
    plat::TcpSocket s;
    // ReadWebAnswer is called on a socket of the test's own, so only the read's bounds are tested,
    // not PollWebStatus.
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    s.SendString(kWebStatusRequest);
    TWebReadLimits lim;
    lim.maxBytes = 10000;
    lim.totalMs = 2000;
    const std::string data = ReadWebAnswer(s, lim);
    s.Close();
    // Exactly maxBytes are returned, and all of them are x's.
    EXPECT_EQ(data.size(), 10000u);
    EXPECT_EQ(data.find_first_not_of('x'), std::string::npos);
}

TEST_F(CommWebPoll, ATrickleIsCutAtTheTimeBound)
{
    ScriptedServer server(ScriptedServer::Mode::Trickle);
    plat::TcpSocket s;
    ASSERT_TRUE(s.Connect("127.0.0.1", server.Port(), 1000));
    s.SendString(kWebStatusRequest);
    TWebReadLimits lim;
    // At one byte per 25 ms, 300 ms lets only about a dozen bytes through; 200 leaves room for a
    // slow scheduler.
    lim.totalMs = 300;
    const std::string data = ReadWebAnswer(s, lim);
    s.Close();
    // It ended by itself, long before the server stopped trickling (about 10 s).
    EXPECT_FALSE(data.empty());
    EXPECT_LT(data.size(), 200u);
}

TEST_F(CommWebPoll, SilentServerGivesEmptyValues)
{
    psusim::Config cfg;
    cfg.httpSilent = true;
    psusim::Simulator sim(cfg);
    ASSERT_TRUE(sim.Start());
    Logged log;
    PollWebStatus("127.0.0.1", std::to_string(sim.HttpPort()), log.Fn());
    EXPECT_EQ(Info(), "Temp: \xC2\xB0" "C  Fan:  rpm  Mains:  VAC  Uptime:");
    // Without an answer the indicators become -1 and every value is empty.
    EXPECT_EQ(WebIndicators.load(), -1);
    EXPECT_FALSE(WebBusy.load());
}

TEST_F(CommWebPoll, RefusedPortIsReportedAndReleasesTheSocket)
{
    // A port that was just free: bind, read it back, close.
    int port = 0;
    {
        ScriptedServer probe(ScriptedServer::Mode::Script);
        port = probe.Port();
        // Connecting lets the probe's accept return, so its destructor can join the thread; after
        // the block the port is closed.
        plat::TcpSocket s;   // let the probe's accept finish
        s.Connect("127.0.0.1", port, 500);
    }
    FrontSpy front;
    // A failed poll must leave the indicators as they were.
    WebIndicators = 4;
    Logged log;
    PollWebStatus("127.0.0.1", std::to_string(port), log.Fn());
    // The error line ends with the numeric socket error code.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Web communication socket created.",
                                                   "Web communication socket error: 111"}));
    EXPECT_EQ(Info(), "Web communication socket error: 111");
    EXPECT_EQ(WebIndicators.load(), 4);
    // After an error the socket object is released, so the next poll creates it again.
    EXPECT_FALSE(WebSocketKept());
    EXPECT_TRUE(plat::DelayUntil([&] { return front.Count(FW_WEBSTATUS) == 1; }, 2000));

    log.lines.clear();
    // A non-numeric port fails as well and logs its own error code after a fresh creation line.
    PollWebStatus("127.0.0.1", "http", log.Fn());
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[1], "Web communication socket error: 22");
}

TEST_F(CommWebPoll, ABusyPollLogsAConflictOnly)
{
    FrontSpy front;
    WebBusy = true;
    Logged log;
    // With WebBusy already set the poll only logs the conflict: it neither posts a status nor
    // clears the flag it did not set.
    PollWebStatus("127.0.0.1", "80", log.Fn());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"Web communication socket Conflict."}));
    EXPECT_TRUE(WebBusy.load());
    plat::DelayUntil([] { return false; }, 20);
    EXPECT_EQ(front.Count(FW_WEBSTATUS), 0);
    WebBusy = false;
}

// --- through the window ---------------------------------------------------------

class CommWebPollWindow : public CommWebPoll, public WindowFixtureBase {
protected:
    // The shared state is set up by CommWebPoll first, then the window is made over it.
    void SetUp() override
    {
        CommWebPoll::SetUp();
        SetUpWindow();
    }
    void TearDown() override
    {
        // Let a running worker finish before the window goes away.
        plat::DelayUntil([] { return !WebBusy.load(); }, 5000);
        TearDownWindow();
        CommWebPoll::TearDown();
    }
    // LogHas needs equality with the unstamped line, not a prefix; LogCount counts such lines.
    bool LogHas(const QString& text) const
    {
        for (const QString& l : LogLines(*window))
            if (Unstamped(l) == text)
                return true;
        return false;
    }
    int LogCount(const QString& text) const
    {
        int n = 0;
        for (const QString& l : LogLines(*window))
            n += Unstamped(l) == text;
        return n;
    }
};

TEST_F(CommWebPollWindow, WebPollEventRunsAWorker)
{
    psusim::Simulator sim;
    ASSERT_TRUE(sim.Start());
    FrontSpy front;
    window->hoste->setText("127.0.0.1");
    WebPort = std::to_string(sim.HttpPort());
    // The poll event must set the tick count back to 0.
    WebPollTicks = 50;
    plat::PostMessage(CommWnd.load(), plat::LM_COMMWND, CW_WEBPOLL, 0);
    ASSERT_TRUE(plat::DelayUntil([&] { return front.Count(FW_WEBSTATUS) == 1; }, 5000));
    EXPECT_TRUE(LogHas("Web communication socket created."));
    EXPECT_EQ(WebPollTicks.load(), 0);
    // The simulator's default values appear because no web config was given.
    EXPECT_EQ(Info().rfind("Temp: 38\xC2\xB0" "C  Fan: 1450 rpm  Mains: 230 VAC  Uptime:", 0), 0u) << Info();
}

TEST_F(CommWebPollWindow, ASecondPollWhileOneRunsIsAConflict)
{
    psusim::Config cfg;
    // The 400 ms delay keeps the first poll busy while the second event arrives.
    cfg.httpDelayMs = 400;
    psusim::Simulator sim(cfg);
    ASSERT_TRUE(sim.Start());
    FrontSpy front;
    window->hoste->setText("127.0.0.1");
    WebPort = std::to_string(sim.HttpPort());
    window->CommWndMessage(CW_WEBPOLL, 0);
    ASSERT_TRUE(plat::DelayUntil([] { return WebBusy.load(); }, 2000));
    window->CommWndMessage(CW_WEBPOLL, 0);
    ASSERT_TRUE(plat::DelayUntil([&] { return front.Count(FW_WEBSTATUS) == 1 && !WebBusy.load(); }, 5000));
    // 50 ms more, so a late second status post would be seen.
    plat::DelayUntil([] { return false; }, 50);
    EXPECT_EQ(front.Count(FW_WEBSTATUS), 1);
    EXPECT_EQ(LogCount("Web communication socket Conflict."), 1);
}

TEST_F(CommWebPollWindow, QsnEthUnitsAreNeverPolled)
{
    psusim::Simulator sim;
    ASSERT_TRUE(sim.Start());
    FrontSpy front;
    // With IsQsnEth set, three poll events send no request and post no status.
    IsQsnEth = true;
    window->hoste->setText("127.0.0.1");
    WebPort = std::to_string(sim.HttpPort());
    for (int i = 0; i < 3; ++i)
        window->CommWndMessage(CW_WEBPOLL, 0);
    plat::DelayUntil([] { return false; }, 200);
    EXPECT_EQ(sim.HttpRequests().size(), 0u);
    EXPECT_EQ(front.Count(FW_WEBSTATUS), 0);
}

TEST_F(CommWebPollWindow, DisconnectDuringAPollLeavesTheReleaseToThePoll)
{
    psusim::Config cfg;
    cfg.httpDelayMs = 300;
    psusim::Simulator sim(cfg);
    ASSERT_TRUE(sim.Start());
    FrontSpy front;
    window->hoste->setText("127.0.0.1");
    WebPort = std::to_string(sim.HttpPort());
    window->CommWndMessage(CW_WEBPOLL, 0);
    ASSERT_TRUE(plat::DelayUntil([] { return WebBusy.load(); }, 2000));
    window->disconnectbClick();
    // The poll still holds the socket, so the disconnect leaves it kept; the poll releases it when
    // it ends.
    EXPECT_TRUE(WebSocketKept());   // still in use by the poll
    ASSERT_TRUE(plat::DelayUntil([&] { return front.Count(FW_WEBSTATUS) == 1 && !WebBusy.load(); }, 5000));
    EXPECT_FALSE(WebSocketKept());
}

} // namespace
