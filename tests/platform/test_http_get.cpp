// HTTP GET against small scripted web servers on 127.0.0.1.
#include "platform/http_get.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "loopback_server.h"

namespace {

using namespace loopback;
using namespace std::chrono_literals;

// Serves one request: reads it up to the blank line, then hands the
// connection to `reply`, which writes and returns; the connection is closed
// after it unless the script keeps it open by waiting for the stop flag.
class WebServer {
public:
    using Reply = OneShotServer::Script;

    // The script collects the request until "\r\n\r\n" appears. It makes at most 100 receive
    // rounds, each waiting up to 2000 ms for data. A timeout, an error or the client closing ends
    // reading early, and the reply still runs with whatever arrived.
    explicit WebServer(Reply reply)
        : server_([this, reply = std::move(reply)](int fd, const std::atomic<bool>& stop) {
              char buf[1024];
              for (int i = 0; i < 100 && request_.find("\r\n\r\n") == std::string::npos; ++i) {
                  pollfd q{fd, POLLIN, 0};
                  // A result of 0 is a timeout and a negative one is an error; either stops
                  // reading, so a silent client cannot hold the server.
                  if (::poll(&q, 1, 2000) <= 0)
                      break;
                  const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                  // Zero means the client closed its side and negative is a receive error; the
                  // partial request stays in request_.
                  if (n <= 0)
                      break;
                  request_.append(buf, static_cast<size_t>(n));
              }
              reply(fd, stop);
          })
    {
    }
    int Port() const { return server_.Port(); }
    bool Ok() const { return server_.Ok(); }
    // The request as received; read it only after the HTTP call has returned
    // and the server has been told to finish.
    std::string Request()
    {
        server_.Stop();
        return request_;
    }

private:
    // Before the server: its thread writes here, and is gone before this is.
    std::string request_;
    OneShotServer server_;
};

void WaitForStop(const std::atomic<bool>& stop)
{
    // Scripts that hold the connection open wait here with 3000 passed to Idle. That is longer
    // than the client bounds of 80 and 150 ms used below, so a timing-out call ends before the
    // server does.
    Idle(stop, 3000);
}

const char kPath[] = "/cgi-bin/getMeasurements.cgi";

// A single write holding head and body. Headers come back without the trailing CRLF or the blank
// line. The request must be exactly a request line, a Host with the port, Connection: close and
// the blank line.
TEST(HttpGetPage, NormalPageIsSplitIntoStatusHeadersAndBody)
{
    WebServer server([](int fd, const std::atomic<bool>&) {
        WriteAll(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nServer: psu\r\n\r\n<system><value>41</value></system>\n");
    });
    ASSERT_TRUE(server.Ok());
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), kPath, 65536, 2000);
    EXPECT_EQ(r.error, 0) << r.errorText;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.headers, "Content-Type: text/xml\r\nServer: psu");
    EXPECT_EQ(r.body, "<system><value>41</value></system>\n");
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(server.Request(), "GET /cgi-bin/getMeasurements.cgi HTTP/1.0\r\nHost: 127.0.0.1:"
                                    + std::to_string(server.Port()) + "\r\nConnection: close\r\n\r\n");
}

// The 15 ms pauses make the client likely to receive the response in several reads. The body must
// still be their plain concatenation, even when a read boundary falls inside the head.
TEST(HttpGetPage, BodyInSeveralWritesIsJoinedWithoutSeparators)
{
    WebServer server([](int fd, const std::atomic<bool>&) {
        const char* pieces[] = {"HTTP/1.0 200 OK\r\n", "Content-Type: text/xml\r\n\r\n<fan><value>",
                                "1200", "</value></fan>", "\n<vac><value>230</value></vac>"};
        for (const char* p : pieces) {
            WriteAll(fd, p);
            std::this_thread::sleep_for(15ms);
        }
    });
    ASSERT_TRUE(server.Ok());
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), kPath, 65536, 2000);
    EXPECT_EQ(r.error, 0) << r.errorText;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, "Content-Type: text/xml");
    EXPECT_EQ(r.body, "<fan><value>1200</value></fan>\n<vac><value>230</value></vac>");
}

TEST(HttpGetPage, UnusualResponsesAreSplitAsFarAsTheyGo)
{
    struct Case {
        const char* what;
        std::string response;
        int status;
        std::string statusLine;
        std::string headers;
        std::string body;
    };
    // For example, "head never ended" puts everything after the status line into headers and
    // leaves the body empty. "no status line" gives status 0 and leaves all bytes in the body.
    const Case cases[] = {
        {"bare line feeds", "HTTP/1.1 404 Not Found\nX: y\n\nmissing", 404, "HTTP/1.1 404 Not Found", "X: y", "missing"},
        {"no headers, empty body", "HTTP/1.0 204 No Content\r\n\r\n", 204, "HTTP/1.0 204 No Content", "", ""},
        {"head never ended", "HTTP/1.0 200 OK\r\nA: b", 200, "HTTP/1.0 200 OK", "A: b", ""},
        {"no status line", "<html>hello</html>", 0, "", "", "<html>hello</html>"},
        {"garbled status", "HTTP/1.0 2x0 OK\r\n\r\nbody", 0, "HTTP/1.0 2x0 OK", "", "body"},
        {"blank line inside the body stays", "HTTP/1.0 200 OK\r\n\r\na\r\n\r\nb", 200, "HTTP/1.0 200 OK", "", "a\r\n\r\nb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reply captures c by reference, which holds because server is destroyed at the end of
        // each iteration, before c changes.
        WebServer server([&c](int fd, const std::atomic<bool>&) { WriteAll(fd, c.response); });
        ASSERT_TRUE(server.Ok());
        const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), "/", 65536, 2000);
        EXPECT_EQ(r.error, 0) << r.errorText;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.statusLine, c.statusLine);
        EXPECT_EQ(r.headers, c.headers);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST(HttpGetFailure, RefusedPortReportsCodeAndText)
{
    int port = 0;
    // Keeping the socket bound holds the port for the whole call, so no other listener can take it
    // and the connect is refused.
    const int fd = BoundLoopbackSocket(port, -1);   // bound, not listening: refused
    ASSERT_GE(fd, 0);
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", port, kPath, 65536, 2000);
    ::close(fd);
    EXPECT_EQ(r.error, 111);
    EXPECT_EQ(r.errorText, std::strerror(ECONNREFUSED));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
}

// Each target here is refused without a server: status stays 0 and errorText is filled. A CR LF or
// a blank in the path would otherwise change the request line or add header lines.
TEST(HttpGetFailure, BadTargetsFailBeforeSending)
{
    struct Case {
        const char* what;
        std::string host;
        int port;
        std::string path;
        int error;
    };
    const Case cases[] = {
        {"empty host", "", 80, "/", 89},
        {"port 0", "127.0.0.1", 0, "/", 22},
        {"line break in the path", "127.0.0.1", 80, "/a\r\nX-Injected: 1", 22},
        {"blank in the path", "127.0.0.1", 80, "/a b", 22},
    };
    for (const Case& c : cases) {
        const plat::HttpResult r = plat::HttpGet(c.host, c.port, c.path, 1000, 500);
        EXPECT_EQ(r.error, c.error) << c.what;
        EXPECT_FALSE(r.errorText.empty()) << c.what;
        EXPECT_EQ(r.status, 0) << c.what;
    }
}

// The server sends a complete head and part of a body, then keeps the connection open. The 150 ms
// bound must end the call with the timeout error, yet what arrived is still split, and the result
// is not marked truncated.
TEST(HttpGetBounds, ServerThatNeverClosesEndsAtTheTimeBound)
{
    WebServer server([](int fd, const std::atomic<bool>& stop) {
        WriteAll(fd, "HTTP/1.0 200 OK\r\n\r\npartial");
        WaitForStop(stop);
    });
    ASSERT_TRUE(server.Ok());
    const auto t0 = Clock::now();
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), kPath, 65536, 150);
    const long ms = ElapsedMs(t0);
    EXPECT_EQ(r.error, 110);
    EXPECT_EQ(r.errorText, std::strerror(ETIMEDOUT));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "partial");
    EXPECT_FALSE(r.truncated);
    // The lower bound leaves 10 ms of clock slack under 150. The upper bound stays below the
    // server's wait, so the client stopped on its own.
    EXPECT_GE(ms, 140);
    EXPECT_LT(ms, 2000);
}

TEST(HttpGetBounds, ServerThatSaysNothingEndsAtTheTimeBound)
{
    // Nothing is written at all, so the timeout leaves status 0 and an empty body.
    WebServer server([](int, const std::atomic<bool>& stop) { WaitForStop(stop); });
    ASSERT_TRUE(server.Ok());
    const auto t0 = Clock::now();
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), kPath, 65536, 80);
    EXPECT_LT(ElapsedMs(t0), 2000);
    EXPECT_EQ(r.error, 110);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.body.empty());
}

// The size bound counts the head too. The 19-byte head plus 981 'b' bytes fill the 1000-byte
// limit, and the cut response is reported as truncated with no error.
TEST(HttpGetBounds, OversizedResponseIsCutAtTheSizeBound)
{
    const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
    WebServer server([&head](int fd, const std::atomic<bool>& stop) {
        WriteAll(fd, head);
        // 256 blocks of 4096 bytes far exceed the bound, so the client has to stop reading on its
        // own. A failed write ends the script once the client has gone.
        const std::string block(4096, 'b');
        // Keeps sending until the client goes away or the test ends.
        for (int i = 0; i < 256 && !stop; ++i)
            if (!WriteAll(fd, block))
                break;
    });
    ASSERT_TRUE(server.Ok());
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), kPath, 1000, 2000);
    EXPECT_EQ(r.error, 0) << r.errorText;
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(head.size() + r.body.size(), 1000u);
    EXPECT_EQ(r.body, std::string(1000 - head.size(), 'b'));
}

TEST(HttpGetBounds, ResponseOfExactlyTheBoundIsNotTruncated)
{
    // 19 head bytes plus 81 body bytes equal the 100-byte bound exactly. A response that fits to
    // the byte must not be flagged truncated.
    const std::string response = "HTTP/1.0 200 OK\r\n\r\n" + std::string(81, 'c');
    ASSERT_EQ(response.size(), 100u);
    WebServer server([&response](int fd, const std::atomic<bool>&) { WriteAll(fd, response); });
    ASSERT_TRUE(server.Ok());
    const plat::HttpResult r = plat::HttpGet("127.0.0.1", server.Port(), "/", 100, 2000);
    EXPECT_EQ(r.error, 0) << r.errorText;
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.body, std::string(81, 'c'));
}

} // namespace
