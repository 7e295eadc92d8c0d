#pragma once
// UDP datagram socket over POSIX, and IPv4 address helpers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_in;

namespace plat {

class UdpSocket {
public:
    UdpSocket();   // creates the socket (LastError on failure)
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    bool EnableBroadcast(bool on);
    bool EnableReuseAddress(bool on);   // SO_REUSEADDR, before Bind
    // Binds to a local dotted-quad address ("0.0.0.0" or "" = any) and port (0 = ephemeral).
    // Anything else than a dotted quad fails with EINVAL rather than binding to "any".
    bool Bind(const std::string& address, int port);
    // Connects to a remote address (dotted quad or name) and port: Send() then
    // goes there, and an unbound socket gets its local address and ephemeral
    // port from the system at once (LocalPort() tells it). A broadcast address
    // needs EnableBroadcast first.
    bool Connect(const std::string& address, int port);
    // Remembers the remote address and port for Send() without connecting.
    bool SetRemote(const std::string& address, int port);
    // Sends one datagram to the address of Connect or SetRemote; bytes sent or -1
    // (EDESTADDRREQ when neither was called).
    int Send(std::string_view data);
    // Sends one datagram; returns bytes sent or -1.
    int SendTo(const std::string& address, int port, std::string_view data);
    // Receives one datagram within timeoutMs (< 0 = no limit); error 110 and ""
    // when none came. An empty datagram gives "" with error 0.
    std::string RecvFrom(int timeoutMs);
    std::string RemoteAddress() const { return remoteAddr_; }   // sender of the last datagram
    int RemotePort() const { return remotePort_; }
    int LocalPort() const;
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    int LastError() const { return lastError_; }
    std::string LastErrorDesc() const;

private:
    bool SetFlag(int option, bool on);
    int SendToAddr(const sockaddr_in* addr, std::string_view data);

    int fd_ = -1;
    int lastError_ = 0;
    std::string remoteAddr_;
    int remotePort_ = 0;
    bool hasRemote_ = false;   // Connect or SetRemote chose where Send goes
    uint32_t remoteIp_ = 0;    // host order
    int remotePortSet_ = 0;
};

// Dotted quad <-> host-order 32-bit value. StrToIp gives 0 for an unusable text.
uint32_t StrToIp(std::string_view text);
std::string IpToStr(uint32_t ip);
bool IsDottedQuad(std::string_view text);

// The computer's IPv4 addresses from its interface list (getifaddrs): every
// address of an interface that is up, in interface order, each once, without
// loopback (127/8). Empty when there is none (or the list cannot be read):
// callers decide what to do then; loopback is never offered as a stand-in,
// since nothing on the network can be reached through it.
std::vector<std::string> LocalIPv4Addresses();

}   // namespace plat
