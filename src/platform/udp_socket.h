#pragma once
// UDP datagram socket over POSIX, and IPv4 address helpers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class UdpSocket {
public:
    UdpSocket();                          // creates the socket (LastError on failure)
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool EnableBroadcast(bool on);
    bool EnableReuseAddress(bool on);     // SO_REUSEADDR, before Bind
    // Binds to a local dotted-quad address ("0.0.0.0" or "" = any) and port (0 = ephemeral).
    bool Bind(const std::string& address, int port);
    // Sends one datagram; returns bytes sent or -1.
    int SendTo(const std::string& address, int port, std::string_view data);
    // Receives one datagram within timeoutMs; error 110 and "" when none came.
    std::string RecvFrom(int timeoutMs);
    std::string RemoteAddress() const { return remoteAddr_; }   // sender of the last datagram
    int RemotePort() const { return remotePort_; }
    int LocalPort() const;
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    int LastError() const { return lastError_; }
    std::string LastErrorDesc() const;

private:
    int fd_ = -1;
    int lastError_ = 0;
    std::string remoteAddr_;
    int remotePort_ = 0;
};

// Dotted quad <-> host-order 32-bit value. StrToIp gives 0 for an unusable text.
uint32_t StrToIp(std::string_view text);
std::string IpToStr(uint32_t ip);
bool IsDottedQuad(std::string_view text);

// The computer's IPv4 addresses from its interface list (getifaddrs), loopback
// excluded unless it is the only one, in interface order.
std::vector<std::string> LocalIPv4Addresses();

} // namespace plat
