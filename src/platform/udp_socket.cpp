/*
 * Wraps a POSIX IPv4 UDP socket and the IPv4 text helpers. The constructor opens the descriptor,
 * and each call stores its outcome in lastError_ for LastError and LastErrorDesc. Send uses the
 * destination remembered by Connect or SetRemote (hasRemote_, remoteIp_, remotePortSet_), while
 * SendTo resolves its address each time through MakeAddress; both end in SendToAddr. RecvFrom
 * waits with PollOne, then reads without blocking and records the sender for RemoteAddress and
 * RemotePort. Close clears the remembered destination, so Send after Close fails with
 * EDESTADDRREQ.
 */
#include "platform/udp_socket.h"

#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// Largest payload of a UDP datagram over IPv4.
constexpr size_t kMaxDatagram = 65507;

// Waits for `events` up to timeoutMs, resuming after a signal with the time
// that is left. Returns the revents (0 on time-out) or -1 with errno set.
int PollOne(int fd, short events, int timeoutMs)
{
    const bool bounded = timeoutMs >= 0;
    // The deadline is fixed once, so a retry after EINTR waits only for the time left: with 500 ms
    // and a signal at 200 ms, the next poll waits about 300 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    for (;;) {
        int wait = -1;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // A passed deadline becomes 0, which is one last non-blocking check. The cap keeps the
            // value within poll's int argument.
            wait = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, wait);
        if (rc > 0)
            return p.revents;
        if (rc == 0)
            return 0;
        // Any error other than a signal leaves poll's errno in place for the caller.
        if (errno != EINTR)
            return -1;
    }
}

// A dotted quad, or otherwise a name resolved to its first IPv4 address.
// Returns 0 or an errno value.
int MakeAddress(const std::string& address, int port, sockaddr_in& out)
{
    // Port 0 passes here, but every caller already rejects ports below 1.
    if (port < 0 || port > 65535)
        return EINVAL;
    out = sockaddr_in{};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    // Dotted quads skip the resolver. StrToIp gives host order, so htonl converts it.
    if (IsDottedQuad(address)) {
        out.sin_addr.s_addr = htonl(StrToIp(address));
        return 0;
    }
    // An empty name gets its own error code, kept apart from a name that was not found.
    if (address.empty())
        return kErrNoHost;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    // getaddrinfo reports its own codes rather than errno, so any failure maps to
    // kErrHostNotFound.
    if (::getaddrinfo(address.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        if (list)
            ::freeaddrinfo(list);
        return kErrHostNotFound;
    }
    int rc = kErrHostNotFound;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        // Takes the first IPv4 entry that is long enough. The copy reads it without keeping a
        // pointer into the list that is freed below.
        if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in found{};
            std::memcpy(&found, ai->ai_addr, sizeof found);
            out.sin_addr = found.sin_addr;
            rc = 0;
            break;
        }
    }
    ::freeaddrinfo(list);
    return rc;
}

}   // namespace

UdpSocket::UdpSocket()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    // On failure fd_ stays -1, and every later call that checks it fails with EBADF.
    lastError_ = fd_ < 0 ? errno : 0;
}

UdpSocket::~UdpSocket()
{
    Close();
}

bool UdpSocket::SetFlag(int option, bool on)
{
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    const int value = on ? 1 : 0;
    lastError_ = ::setsockopt(fd_, SOL_SOCKET, option, &value, sizeof value) == 0 ? 0 : errno;
    return lastError_ == 0;
}

bool UdpSocket::EnableBroadcast(bool on)
{
    return SetFlag(SO_BROADCAST, on);
}

bool UdpSocket::EnableReuseAddress(bool on)
{
    return SetFlag(SO_REUSEADDR, on);
}

bool UdpSocket::Bind(const std::string& address, int port)
{
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (port < 0 || port > 65535) {
        lastError_ = EINVAL;
        return false;
    }
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (address.empty()) {
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
    } else if (IsDottedQuad(address)) {
        addr.sin_addr.s_addr = htonl(StrToIp(address));
    } else {
        // A mistyped address must not quietly become "every interface".
        lastError_ = EINVAL;
        return false;
    }
    lastError_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    return lastError_ == 0;
}

bool UdpSocket::Connect(const std::string& address, int port)
{
    if (fd_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    sockaddr_in addr{};
    // Port 0 is rejected because a datagram cannot be addressed to it.
    if (port < 1) {
        lastError_ = EINVAL;
        return false;
    }
    lastError_ = MakeAddress(address, port, addr);
    if (lastError_ != 0)
        return false;
    lastError_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 ? 0 : errno;
    if (lastError_ == 0) {
        // The destination is kept in host order for Send to rebuild. On failure, the previous
        // destination, if any, stays.
        hasRemote_ = true;
        remoteIp_ = ntohl(addr.sin_addr.s_addr);
        remotePortSet_ = port;
    }
    return lastError_ == 0;
}

bool UdpSocket::SetRemote(const std::string& address, int port)
{
    sockaddr_in addr{};
    if (port < 1) {
        lastError_ = EINVAL;
        return false;
    }
    lastError_ = MakeAddress(address, port, addr);
    if (lastError_ != 0)
        return false;
    // Only stores the destination; a closed socket shows up at Send, through SendToAddr.
    hasRemote_ = true;
    remoteIp_ = ntohl(addr.sin_addr.s_addr);
    remotePortSet_ = port;
    return true;
}

int UdpSocket::Send(std::string_view data)
{
    if (!hasRemote_) {
        lastError_ = EDESTADDRREQ;
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(remoteIp_);
    // remotePortSet_ was checked to lie within 1..65535 by MakeAddress, so the cast keeps it
    // whole.
    addr.sin_port = htons(static_cast<uint16_t>(remotePortSet_));
    return SendToAddr(&addr, data);
}

int UdpSocket::SendTo(const std::string& address, int port, std::string_view data)
{
    sockaddr_in addr{};
    if (port < 1) {
        lastError_ = EINVAL;
        return -1;
    }
    lastError_ = MakeAddress(address, port, addr);
    if (lastError_ != 0)
        return -1;
    return SendToAddr(&addr, data);
}

int UdpSocket::SendToAddr(const sockaddr_in* addr, std::string_view data)
{
    if (fd_ < 0) {
        lastError_ = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL keeps a send error from raising SIGPIPE. An interrupted call is retried.
        n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(addr),
                     sizeof *addr);
    } while (n < 0 && errno == EINTR);
    lastError_ = n < 0 ? errno : 0;
    return n < 0 ? -1 : static_cast<int>(n);
}

std::string UdpSocket::RecvFrom(int timeoutMs)
{
    if (fd_ < 0) {
        lastError_ = EBADF;
        return {};
    }
    // Any negative timeout becomes PollOne's "no limit".
    const int ev = PollOne(fd_, POLLIN, timeoutMs < 0 ? -1 : timeoutMs);
    if (ev < 0) {
        lastError_ = errno;
        return {};
    }
    if (ev == 0) {
        lastError_ = kErrTimeout;
        return {};
    }
    // The buffer holds the largest IPv4 datagram, so none is cut short, and it is shrunk to the
    // received size afterwards: a 12-byte datagram gives a 12-character string.
    std::string buf(kMaxDatagram, '\0');
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n;
    do {
        // recvfrom overwrites fromLen, so it is reset before each retry.
        fromLen = sizeof from;
        n = ::recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        // Readable but nothing to take (a datagram with a bad checksum was
        // dropped after the wait) counts as nothing having come.
        lastError_ = (errno == EAGAIN || errno == EWOULDBLOCK) ? kErrTimeout : errno;
        return {};
    }
    buf.resize(static_cast<size_t>(n));
    // The sender is only recorded for an IPv4 address. Otherwise it is cleared so RemoteAddress
    // does not report an earlier sender.
    if (fromLen >= sizeof(sockaddr_in) && from.sin_family == AF_INET) {
        remoteAddr_ = IpToStr(ntohl(from.sin_addr.s_addr));
        remotePort_ = ntohs(from.sin_port);
    } else {
        remoteAddr_.clear();
        remotePort_ = 0;
    }
    lastError_ = 0;
    return buf;
}

int UdpSocket::LocalPort() const
{
    // Gives 0 when closed, when getsockname fails, or before the system has assigned a port.
    if (fd_ < 0)
        return 0;
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

void UdpSocket::Close()
{
    lastError_ = 0;
    hasRemote_ = false;
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

std::string UdpSocket::LastErrorDesc() const
{
    return TcpSocket::ErrorText(lastError_);
}

bool IsDottedQuad(std::string_view text)
{
    int parts = 0;
    size_t i = 0;
    for (;;) {
        size_t digits = 0;
        unsigned value = 0;
        // Reading stops at a fourth digit, so "0001" fails the digits test and value cannot
        // overflow. Leading zeros up to three digits count as decimal: "010" is 10.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (parts == 4)
            return i == text.size();
        // "1.2.3" fails here because the text ends before its fourth part.
        if (i >= text.size() || text[i] != '.')
            return false;
        ++i;
    }
}

uint32_t StrToIp(std::string_view text)
{
    if (!IsDottedQuad(text))
        return 0;
    uint32_t ip = 0;
    uint32_t part = 0;
    for (const char c : text) {
        if (c == '.') {
            ip = (ip << 8) | part;
            part = 0;
        } else {
            part = part * 10 + static_cast<uint32_t>(c - '0');
        }
    }
    return (ip << 8) | part;
}

std::string IpToStr(uint32_t ip)
{
    return std::to_string((ip >> 24) & 0xFF) + '.' + std::to_string((ip >> 16) & 0xFF) + '.' +
           std::to_string((ip >> 8) & 0xFF) + '.' + std::to_string(ip & 0xFF);
}

std::vector<std::string> LocalIPv4Addresses()
{
    std::vector<std::string> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0)
        return result;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // Skips interfaces with no address or a non-IPv4 one, such as IPv6 and link-layer entries.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        if ((ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        sockaddr_in addr{};
        std::memcpy(&addr, ifa->ifa_addr, sizeof addr);
        const uint32_t ip = ntohl(addr.sin_addr.s_addr);
        // 127/8 can also sit on an interface that is not flagged as loopback.
        if ((ip >> 24) == 127 || ip == 0)
            continue;
        std::string text = IpToStr(ip);
        // An address found on several interfaces is listed once, at its first place.
        if (std::find(result.begin(), result.end(), text) == result.end())
            result.push_back(std::move(text));
    }
    ::freeifaddrs(list);
    return result;
}

}   // namespace plat
