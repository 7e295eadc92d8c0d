#pragma once
// Blocking TCP client socket that says what happened: every call leaves a last
// error code (0 = none, otherwise an errno value) and a time-out is reported as
// ETIMEDOUT (110) with no data, never as data.
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

constexpr int kErrTimeout = 110;        // ETIMEDOUT
constexpr int kErrConnReset = 104;      // ECONNRESET: readable but no bytes (peer closed)
constexpr int kErrNoHost = 89;          // EDESTADDRREQ: Connect with an empty host
constexpr int kErrBadPort = 22;         // EINVAL: port outside 1..65535
constexpr int kErrHostNotFound = 113;   // EHOSTUNREACH: the host name does not resolve to IPv4

class TcpSocket {
public:
    TcpSocket() = default;
    ~TcpSocket();                        // Close()
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Resolves `host` (dotted quad or name) and connects. An empty host, a host
    // that does not resolve or a port outside 1..65535 fails with a positive
    // error code (kErrNoHost, kErrBadPort, kErrHostNotFound; 0.0.0.0 is refused
    // with EADDRNOTAVAIL). timeoutMs <= 0 leaves the limit to the system; a
    // connect that takes longer fails with kErrTimeout. Switches off Nagle's
    // delay on success. Closes an open connection first.
    bool Connect(const std::string& host, int port, int timeoutMs = 5000);
    // Sends all bytes in one send() (MSG_NOSIGNAL; loops only on a partial send).
    // Returns bytes sent; not connected: 0 and ENOTCONN.
    int SendString(std::string_view data);
    // If bytes are waiting, takes all of them; otherwise waits up to timeoutMs
    // for the socket to become readable and takes what is waiting then.
    // Readable with no bytes: error 104. Nothing in time: error 110, "".
    std::string RecvPacket(int timeoutMs);
    int WaitingData() const;             // bytes that can be read without blocking
    // Readable within the time (data or close). LastError stays 0 on a time-out;
    // only a failing wait sets it.
    bool CanRead(int timeoutMs);
    // Linger of 1 s, then close. Safe to call twice.
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    int LastError() const { return lastError_; }
    std::string LastErrorDesc() const { return ErrorText(lastError_); }
    static std::string ErrorText(int code);  // system text for an errno value

    // Test and benchmark hook: the descriptor (or -1).
    int Handle() const { return fd_; }

private:
    int fd_ = -1;
    int lastError_ = 0;
};

// The host's own name.
std::string LocalHostName();

} // namespace plat
