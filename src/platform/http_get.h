#pragma once
// A minimal HTTP/1.0 GET over the TCP socket, bounded in size and time.
#include <string>

namespace plat {

struct HttpResult {
    int error = 0;            // 0 or the socket error code (e.g. 111 refused, 110 time-out)
    std::string errorText;
    int status = 0;           // HTTP status code, 0 when no status line arrived
    std::string headers;      // the header block without the blank line
    std::string body;         // all received body bytes joined without separators
    bool truncated = false;   // the size bound cut the response
};

// GET `path` from host:port. Reads until the peer closes, `maxBytes` are read or
// `timeoutMs` passes in all.
HttpResult HttpGet(const std::string& host, int port, const std::string& path,
                   size_t maxBytes = 65536, int timeoutMs = 3000);

} // namespace plat
