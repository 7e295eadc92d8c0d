/*
 * Runs a web status poll on its own thread and scrapes its answer. StartWebPoll starts a
 * TWebPollTh, whose Execute calls PollWebStatus. That call claims the one shared socket under
 * WebMutex through WebBusy, connects, sends kWebStatusRequest and reads within a copy of the read
 * limits. It then normalises the page, scrapes the info text and indicator bits into WebInfoText
 * and WebIndicators under ClientLock, and posts FW_WEBSTATUS to the front window. ReleaseWebSocket
 * frees the socket at once, or marks it for the running poll to free when it ends.
 */
#include "connection/web_poll.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "app/events.h"
#include "app/log_sink.h"
#include "app/sharedu.h"
#include "platform/messages.h"
#include "platform/numbers.h"
#include "platform/tcp_socket.h"
#include "platform/thread.h"

// True while a poll owns the socket; set and cleared only under WebMutex. A poll that finds it set
// logs a conflict and leaves it alone.
std::atomic<bool> WebBusy{false};

namespace {

// The socket object is kept from poll to poll; only its connection is opened
// and closed each time. WebMutex guards the pointer and the busy hand-over, so
// a Disconnect on the GUI thread never frees it under a running poll.
std::mutex WebMutex;
std::unique_ptr<plat::TcpSocket> WebSocket;
// Set by ReleaseWebSocket while a poll runs; that poll frees the socket at its end and clears the
// flag.
bool WebReleaseRequested = false;

std::mutex LimitsMutex;
// Copied in and out under LimitsMutex, so each poll works with one consistent set even if
// SetWebReadLimits runs meanwhile.
TWebReadLimits Limits;

// One left-to-right pass: replaced text is not scanned again, so three spaces with "  " to " "
// give two spaces, not one.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (true) {
        const size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// Steady clock: only differences between two calls mean anything.
int64_t MsNow()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Host and port are held by value, so the caller's strings may go before the thread runs.
class TWebPollTh : public plat::TThread {
public:
    TWebPollTh(std::string host, std::string port) : host_(std::move(host)), port_(std::move(port)) {}

protected:
    void Execute() override
    {
        // The log sink hands each line to the GUI thread and waits for it.
        PollWebStatus(host_, port_, [](const std::string& line) { PostLogLine(line); });
    }

private:
    std::string host_, port_;
};

}   // namespace

// Two passes bring runs of up to four spaces down to one (4 to 2 to 1). A CR LF pair becomes ";;"
// and then one ";".
std::string NormaliseWebPage(std::string_view body)
{
    std::string t = ReplaceAll(body, "  ", " ");
    t = ReplaceAll(t, "  ", " ");
    t = ReplaceAll(t, "\r", ";");
    t = ReplaceAll(t, "\n", ";");
    return ReplaceAll(t, ";;", ";");
}

// Each window is cut from the one before it. With n2 = 20, "<value>" (7) plus "</value>" (8) leave
// at most 5 characters for the value. Any miss gives an empty string.
std::string ScrapeWebField(std::string_view body, std::string_view openTag, size_t n1, std::string_view innerOpen,
                           std::string_view innerClose, size_t n2)
{
    const size_t p = body.find(openTag);
    if (p == std::string_view::npos)
        return {};
    const std::string_view w1 = body.substr(p, n1);
    const size_t q = w1.find(innerOpen);
    if (q == std::string_view::npos)
        return {};
    const std::string_view w2 = w1.substr(q, n2);
    // Searching from the end of the opening tag keeps the closing tag from matching inside it.
    const size_t r = w2.find(innerClose, innerOpen.size());
    if (r == std::string_view::npos)
        return {};
    return std::string(w2.substr(innerOpen.size(), r - innerOpen.size()));
}

std::string WebInfoFromPage(std::string_view page)
{
    const std::string t = ScrapeWebField(page, "<system>", 100, "<value>", "</value>", 20);
    const std::string f = ScrapeWebField(page, "<fan>", 100, "<value>", "</value>", 20);
    const std::string m = ScrapeWebField(page, "<vac>", 100, "<value>", "</value>", 20);
    // A wider window for the uptime: 60 less "<printas>" (9) and "</printas>" (10) leaves 41
    // characters.
    const std::string u = ScrapeWebField(page, "<onlinetime>", 160, "<printas>", "</printas>", 60);
    return "Temp: " + t +
           "\xC2\xB0"
           "C" +
           "  Fan: " + f + " rpm" + "  Mains: " + m + " VAC" + "  Uptime:" + u;
}

// Gives -1 without an indicators block, otherwise bits 1, 2 and 4 for SYSERR, ETH and INTERF. Both
// present gives 5. Each tag is judged by its first occurrence anywhere in the page.
int WebIndicatorsFromPage(std::string_view page)
{
    // Only a tag past the first ten characters counts: the page always starts
    // with its status line, never with an indicator.
    auto after10 = [&page](std::string_view tag) {
        const size_t at = page.find(tag);
        return at != std::string_view::npos && at >= 10;
    };
    if (!after10("<indicators>"))
        return -1;
    int bits = 0;
    if (after10("<SYSERR>"))
        bits |= 1;
    if (after10("<ETH>"))
        bits |= 2;
    if (after10("<INTERF>"))
        bits |= 4;
    return bits;
}

// Waits up to firstWaitMs for the first bytes. It then takes chunks as long as each comes within
// quietMs, until maxBytes or the overall deadline.
std::string ReadWebAnswer(plat::TcpSocket& socket, const TWebReadLimits& limits)
{
    const int64_t deadline = MsNow() + limits.totalMs;
    auto left = [deadline] { return static_cast<int>(std::max<int64_t>(0, deadline - MsNow())); };
    std::string data = socket.RecvPacket(std::min(limits.firstWaitMs, left()));
    while (!data.empty() && data.size() < limits.maxBytes && left() > 0) {
        const std::string chunk = socket.RecvPacket(std::min(limits.quietMs, left()));
        if (chunk.empty())
            break;   // quiet pause, closed by the peer or a socket error
        data += chunk;
    }
    // The last chunk may overshoot: 4000 bytes plus a 500-byte chunk under a 4096 limit are cut
    // back to 4096.
    if (data.size() > limits.maxBytes)
        data.resize(limits.maxBytes);
    return data;
}

void PollWebStatus(const std::string& host, const std::string& port, const TWebLogFn& log)
{
    WebPollTicks = 0;
    const TWebReadLimits limits = WebReadLimits();

    plat::TcpSocket* socket = nullptr;
    bool created = false;
    {
        std::lock_guard<std::mutex> lock(WebMutex);
        // The running poll keeps WebBusy and the socket.
        if (WebBusy.load()) {
            socket = nullptr;
        } else {
            WebBusy = true;
            if (!WebSocket) {
                WebSocket = std::make_unique<plat::TcpSocket>();
                created = true;
            }
            socket = WebSocket.get();
        }
    }
    if (!socket) {
        log("Web communication socket Conflict.");
        return;
    }
    // Logged outside the lock: the hand-over waits for the GUI thread, which
    // may itself be waiting for the lock in a Disconnect.
    if (created)
        log("Web communication socket created.");

    int portNo = 0;
    int error = 0;
    if (!plat::TryStrToInt(port, portNo) || portNo < 1 || portNo > 65535)
        error = 22;   // EINVAL: never connect to some other port than the one configured
    else if (!socket->Connect(host, portNo, limits.connectMs))
        error = socket->LastError() ? socket->LastError() : 22;

    bool release = false;
    if (error) {
        const std::string text = "Web communication socket error: " + std::to_string(error);
        log(text);
        std::lock_guard<std::mutex> lock(ClientLock);
        WebInfoText = text;   // the indicators keep their last value
        // A failed poll drops the socket, so the next poll creates a new one.
        release = true;
    } else {
        socket->SendString(kWebStatusRequest);
        const std::string page = NormaliseWebPage(ReadWebAnswer(*socket, limits));
        // Only the connection is closed; the socket object stays for the next poll.
        socket->Close();
        const std::string info = WebInfoFromPage(page);
        const int indicators = WebIndicatorsFromPage(page);
        std::lock_guard<std::mutex> lock(ClientLock);
        WebInfoText = info;
        WebIndicators = indicators;
    }

    // Posted after the results are stored, so the handler reads them.
    const HWND front = FrontWnd.load();
    if (front)
        plat::PostMessage(front, plat::LM_FRONTWND, FW_WEBSTATUS, 0);

    // WebBusy is cleared last, under the lock. ReleaseWebSocket then either sees the poll running
    // and sets the flag, or frees the socket itself.
    std::lock_guard<std::mutex> lock(WebMutex);
    if (release || WebReleaseRequested) {
        WebSocket.reset();
        WebReleaseRequested = false;
    }
    WebBusy = false;
}

void StartWebPoll(const std::string& host, const std::string& port)
{
    if (IsQsnEth.load())
        return;
    // Each call starts a new thread; overlapping polls are stopped by WebBusy.
    plat::TThread::Create<TWebPollTh>(false, host, port);
}

void ReleaseWebSocket()
{
    std::lock_guard<std::mutex> lock(WebMutex);
    if (WebBusy.load())
        WebReleaseRequested = true;
    else
        WebSocket.reset();
}

// Tells only whether a socket object exists, not whether it is connected.
bool WebSocketKept()
{
    std::lock_guard<std::mutex> lock(WebMutex);
    return WebSocket != nullptr;
}

void SetWebReadLimits(const TWebReadLimits& limits)
{
    std::lock_guard<std::mutex> lock(LimitsMutex);
    Limits = limits;
}

TWebReadLimits WebReadLimits()
{
    std::lock_guard<std::mutex> lock(LimitsMutex);
    return Limits;
}
