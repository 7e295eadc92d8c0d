#pragma once
// A minimal HTTP/1.0 GET over the TCP socket, bounded in size and time.
#include <string>

namespace plat {

struct HttpResult {
    int error = 0;   // 0 or the socket error code (e.g. 111 refused, 110 time-out)
    std::string errorText;
    int status = 0;           // HTTP status code, 0 when no status line arrived
    std::string statusLine;   // the first line as sent, without its line end
    std::string headers;      // the header block without the status line and the blank line
    std::string body;         // all received body bytes joined without separators
    bool truncated = false;   // the size bound cut the response
};

// GET `path` from host:port. Reads until the peer closes, `maxBytes` are read or
// `timeoutMs` passes in all (connect included), and never waits longer.
// `maxBytes` bounds the whole response, head and body; more than that cuts it
// and sets `truncated`. A server that has not closed when the time is up gives
// error 110 with whatever arrived, split as far as it goes. A response that does
// not begin with "HTTP/" is all body with status 0. A path holding a blank or a
// line break is refused with EINVAL before anything is sent.
HttpResult HttpGet(const std::string& host, int port, const std::string& path, size_t maxBytes = 65536,
                   int timeoutMs = 3000);

}   // namespace plat
