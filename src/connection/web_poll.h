#pragma once
// The power supply's status web page: fetched on a short-lived worker thread,
// reduced to a one-line summary (WebInfoText) and the indicator bits
// (WebIndicators), and announced to the front panel with FW_WEBSTATUS.
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace plat {
class TcpSocket;
}

inline constexpr const char* kWebStatusRequest = "GET /cgi-bin/getMeasurements.cgi HTTP/1.1\n\n";

// Bounds of one fetch. A silent or endless server can hold a poll (and so the
// next one, which finds it busy) for no longer than these allow.
struct TWebReadLimits {
    size_t maxBytes = 64 * 1024;
    int connectMs = 3000;
    int firstWaitMs = 500;   // for the first bytes of the answer
    int quietMs = 200;       // a pause this long after the last bytes ends the answer
    int totalMs = 3000;      // the whole read
};

// A poll is running (tested and set in one step with the socket hand-over).
extern std::atomic<bool> WebBusy;

// --- pure helpers ---

// Blanks, line ends and empty ";" fields folded the way the scraper expects.
std::string NormaliseWebPage(std::string_view body);
// The text between `innerOpen` and `innerClose`, searched within `n1` characters
// from `openTag` and then `n2` characters from `innerOpen`. Empty whenever any
// of the three tags is missing from its window.
std::string ScrapeWebField(std::string_view body, std::string_view openTag, size_t n1, std::string_view innerOpen,
                           std::string_view innerClose, size_t n2);
// "Temp: ..°C  Fan: .. rpm  Mains: .. VAC  Uptime:.." from a normalised page.
std::string WebInfoFromPage(std::string_view page);
// -1 without an <indicators> element, else 1 SYSERR + 2 ETH + 4 INTERF.
int WebIndicatorsFromPage(std::string_view page);

// Reads an HTTP answer: the chunks joined exactly as they arrived, ending when
// the peer closes, after a quiet pause, or at the size or time bound.
std::string ReadWebAnswer(plat::TcpSocket& socket, const TWebReadLimits& limits);

// --- the poll ---

using TWebLogFn = std::function<void(const std::string&)>;

// One poll, on the calling thread: fetch, publish WebInfoText/WebIndicators,
// post FW_WEBSTATUS. Log lines go to `log`.
void PollWebStatus(const std::string& host, const std::string& port, const TWebLogFn& log);

// GUI thread: starts a worker that polls once (never for "QSN-ETH" units).
// Its log lines reach the communication log on the GUI thread.
void StartWebPoll(const std::string& host, const std::string& port);

// Disconnect: drops the kept socket, or leaves that to the running poll.
void ReleaseWebSocket();
// Whether a socket object is kept between polls (tests).
bool WebSocketKept();

// Tests shorten the bounds; the defaults suit a real unit.
void SetWebReadLimits(const TWebReadLimits& limits);
TWebReadLimits WebReadLimits();
