#pragma once
// Blocking TCP client socket that says what happened: every call leaves a last
// error code (0 = none, otherwise an errno value) and a time-out is reported as
// ETIMEDOUT (110) with no data, never as data.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace plat {

constexpr int kErrTimeout = 110;        // ETIMEDOUT
constexpr int kErrConnReset = 104;      // ECONNRESET: readable but no bytes (peer closed)
constexpr int kErrNoHost = 89;          // EDESTADDRREQ: Connect with an empty host
constexpr int kErrBadPort = 22;         // EINVAL: port outside 1..65535
constexpr int kErrHostNotFound = 113;   // EHOSTUNREACH: the host name does not resolve to IPv4
constexpr int kErrReplyTooLong = 90;    // EMSGSIZE: more bytes than any answer holds
constexpr int kErrCanceled = 125;       // ECANCELED: a wait given up because the caller asked so

// Asked now and then while a call waits; true gives the wait up (kErrCanceled).
using CancelFn = std::function<bool()>;

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();   // Close()
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves `host` (dotted quad or name) and connects. An empty host, a host
    // that does not resolve or a port outside 1..65535 fails with a positive
    // error code (kErrNoHost, kErrBadPort, kErrHostNotFound; 0.0.0.0 is refused
    // with EADDRNOTAVAIL). timeoutMs <= 0 leaves the limit to the system; a
    // connect that takes longer fails with kErrTimeout. Switches off Nagle's
    // delay on success. Closes an open connection first. `cancel` ends the
    // wait early with kErrCanceled.
    bool Connect(const std::string& host, int port, int timeoutMs = 5000, const CancelFn& cancel = {});
    // Sends all bytes, normally in one send() (MSG_NOSIGNAL). While the send
    // buffer is full it waits for room, at most timeoutMs in all (< 0: as long
    // as it takes; 0: no waiting at all), then stops with kErrTimeout; `cancel`
    // stops the wait with kErrCanceled. Returns the bytes sent, which are fewer
    // than asked after an error; not connected: 0 and ENOTCONN.
    int SendString(std::string_view data, int timeoutMs = -1, const CancelFn& cancel = {});
    // If bytes are waiting, takes them (at most maxBytes); otherwise waits up
    // to timeoutMs for the socket to become readable and takes what is waiting
    // then. Readable with no bytes: error 104. Nothing in time: error 110, "".
    std::string RecvPacket(int timeoutMs, size_t maxBytes = SIZE_MAX);
    // Reads and drops bytes up to and including the next `delim`, without
    // taking any byte after it. Ends when the delimiter has gone (error 0), no
    // byte came for quietMs or timeoutMs passed in all (kErrTimeout), or the
    // connection failed (its error). Returns the number of bytes dropped;
    // needs no more memory than a small buffer whatever the peer sends.
    int64_t DiscardThrough(char delim, int quietMs, int timeoutMs);
    int WaitingData() const;   // bytes that can be read without blocking
    // Bytes sent that the peer has not yet taken (queued or not acknowledged);
    // 0 when nothing is pending, nothing is known or the connection has ended.
    int UnsentData() const;
    // Readable within the time (data or close). LastError stays 0 on a time-out;
    // only a failing wait sets it.
    bool CanRead(int timeoutMs);
    // Linger of 1 s, then close. Safe to call twice.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    int LastError() const { return lastError_; }
    std::string LastErrorDesc() const { return ErrorText(lastError_); }
    static std::string ErrorText(int code);   // system text for an errno value

    // Test and benchmark hook: the descriptor (or -1).
    int Handle() const { return fd_; }

private:
    // The connection has ended under us (the peer reset it) while the socket
    // is still open: nothing sent will be taken any more.
    bool Ended() const;

    int fd_ = -1;
    int lastError_ = 0;
};

// The host's own name.
std::string LocalHostName();

}   // namespace plat
