/*
 * Sends one HTTP/1.0 GET with "Connection: close" over a TcpSocket, reads until the peer closes,
 * the byte bound is passed or the deadline passes, then splits the raw bytes into status, headers
 * and body. One deadline, set before connecting, bounds every wait, and MsLeft turns it into each
 * receive's timeout. Failures are stored in the result through Fail, and whatever arrived is still
 * split.
 */
#include "platform/http_get.h"

#include "platform/tcp_socket.h"

#include <cerrno>
#include <chrono>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0, so a passed deadline reads as no time left rather than a negative wait.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

void Fail(HttpResult& r, int code)
{
    r.error = code;
    r.errorText = TcpSocket::ErrorText(code);
}

// Splits "HTTP/1.x NNN text" into its code; 0 when the line is no status line.
int StatusCode(const std::string& line)
{
    if (line.compare(0, 5, "HTTP/") != 0)
        return 0;
    const size_t sp = line.find(' ');
    if (sp == std::string::npos)
        return 0;
    int code = 0;
    size_t i = sp + 1;
    int digits = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 3) {
        code = code * 10 + (line[i] - '0');
        ++i;
        ++digits;
    }
    // Examples: "HTTP/1.1 404 Not Found" gives 404; "HTTP/1.1 20 OK" has two digits and gives 0;
    // "HTTP/1.1 2000" stops after three digits, then fails because the next character is '0'.
    if (digits != 3 || (i < line.size() && line[i] != ' ' && line[i] != '\r'))
        return 0;
    return code;
}

void SplitResponse(const std::string& raw, HttpResult& r)
{
    if (raw.compare(0, 5, "HTTP/") != 0) {
        r.body = raw;
        return;
    }
    // Servers that end lines with a bare LF exist; take whichever blank line comes first.
    size_t headEnd = std::string::npos;
    size_t bodyStart = raw.size();
    // From each LF, "\n\n" or "\n\r\n" marks the blank line. For "HTTP/1.0 200 OK\r\n\r\nhi", the
    // LF at 16 is followed by "\r\n", so headEnd is 16 and bodyStart is 19 ("hi").
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\n')
            continue;
        if (i + 1 < raw.size() && raw[i + 1] == '\n') {
            headEnd = i;
            bodyStart = i + 2;
            break;
        }
        if (i + 2 < raw.size() && raw[i + 1] == '\r' && raw[i + 2] == '\n') {
            headEnd = i;
            bodyStart = i + 3;
            break;
        }
    }
    std::string head = raw.substr(0, headEnd == std::string::npos ? raw.size() : headEnd);
    if (!head.empty() && head.back() == '\r')
        head.pop_back();
    // Without a blank line, everything received is head and the body stays empty.
    if (headEnd != std::string::npos)
        r.body = raw.substr(bodyStart);

    const size_t eol = head.find('\n');
    r.statusLine = head.substr(0, eol);
    if (!r.statusLine.empty() && r.statusLine.back() == '\r')
        r.statusLine.pop_back();
    r.status = StatusCode(r.statusLine);
    if (eol != std::string::npos)
        r.headers = head.substr(eol + 1);
}

}   // namespace

HttpResult HttpGet(const std::string& host, int port, const std::string& path, size_t maxBytes, int timeoutMs)
{
    HttpResult r;
    const std::string target = path.empty() ? std::string("/") : path;
    // Rejecting blanks and line breaks keeps the request line at three fields and stops extra
    // header lines.
    if (target.find_first_of(" \t\r\n") != std::string::npos) {
        Fail(r, EINVAL);
        return r;
    }
    // A non-positive timeout becomes 1 ms, so the connect and the deadline get a positive budget.
    const int budget = timeoutMs > 0 ? timeoutMs : 1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(budget);

    TcpSocket sock;
    if (!sock.Connect(host, port, budget)) {
        Fail(r, sock.LastError());
        return r;
    }
    std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + host;
    if (port != 80) {
        request += ':';
        request += std::to_string(port);
    }
    request += "\r\nConnection: close\r\n\r\n";
    sock.SendString(request);
    if (sock.LastError() != 0) {
        Fail(r, sock.LastError());
        return r;
    }

    std::string raw;
    // Each round either takes bytes, ends the read or uses up the time, so the
    // count only guards against a socket that keeps waking with nothing.
    for (int round = 0; round < 1000000; ++round) {
        const int left = MsLeft(deadline);
        if (left == 0) {
            Fail(r, kErrTimeout);
            break;
        }
        std::string chunk = sock.RecvPacket(left);
        const int err = sock.LastError();
        if (!chunk.empty()) {
            raw += chunk;
            // With maxBytes 10, a 12-byte total is cut to 10 bytes and marked truncated.
            if (raw.size() > maxBytes) {
                raw.resize(maxBytes);
                r.truncated = true;
                break;
            }
            continue;
        }
        // A reset is taken as the peer closing, so it ends the read without setting an error.
        if (err == kErrConnReset)
            break;   // the server closed: the response is complete
        if (err == kErrTimeout) {
            if (MsLeft(deadline) == 0) {
                Fail(r, kErrTimeout);
                break;
            }
            continue;
        }
        if (err != 0) {
            Fail(r, err);
            break;
        }
    }
    sock.Close();
    // Split even after a failure, so a partial response keeps its status and headers.
    SplitResponse(raw, r);
    return r;
}

}   // namespace plat
