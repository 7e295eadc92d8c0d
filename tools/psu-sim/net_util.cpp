/*
 * IPv4 helpers for the simulator's sockets: converting between dotted text and 32-bit addresses,
 * opening bound TCP listeners and UDP sockets, reporting ports and peers, sending a whole buffer,
 * and waiting for readability with a wake descriptor. Addresses are kept in host byte order and
 * converted with htonl/ntohl only at the socket calls. Failures come back as -1, 0 or false, with
 * a text reason where the signature carries one.
 */
#include "net_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace psusim::detail {

bool ParseIpv4(const std::string& text, uint32_t& hostOrder)
{
    in_addr a{};
    // hostOrder is written only when the text parses, and inet_pton accepts only the four-part
    // dotted decimal form.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    hostOrder = ntohl(a.s_addr);
    return true;
}

std::string Ipv4Text(uint32_t hostOrder)
{
    // Example: 0x7F000001 gives 127.0.0.1.
    return std::to_string(hostOrder >> 24) + "." + std::to_string((hostOrder >> 16) & 0xFF) + "." +
           std::to_string((hostOrder >> 8) & 0xFF) + "." + std::to_string(hostOrder & 0xFF);
}

bool IsLoopback(uint32_t hostOrder)
{
    return (hostOrder >> 24) == 127;
}

namespace {

int OpenBound(int type, uint32_t addr, uint16_t port, std::string& error)
{
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    // The setsockopt result is not checked; a port of 0 lets the kernel choose, and LocalPort
    // reports the choice.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        error = "bind " + Ipv4Text(addr) + ":" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}   // namespace

int OpenTcpListener(uint32_t addr, uint16_t port, std::string& error)
{
    int fd = OpenBound(SOCK_STREAM, addr, port, error);
    if (fd < 0)
        return -1;
    // A backlog of 16; on failure the descriptor is closed so the caller gets only -1 and the
    // reason.
    if (listen(fd, 16) != 0) {
        error = std::string("listen: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int OpenUdpSocket(uint32_t addr, uint16_t port, std::string& error)
{
    return OpenBound(SOCK_DGRAM, addr, port, error);
}

uint16_t LocalPort(int fd)
{
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // Returns 0 when getsockname fails.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

std::string PeerText(const sockaddr_in& sa)
{
    return Ipv4Text(ntohl(sa.sin_addr.s_addr)) + ":" + std::to_string(ntohs(sa.sin_port));
}

bool SendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; a short send advances
        // and loops, and EINTR retries the same bytes.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int WaitReadable(int fd, int wakeFd, int timeoutMs)
{
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // With a negative fd only the wake descriptor is polled, so the call just sleeps for the
    // time-out unless it is woken.
    const nfds_t count = fd >= 0 ? 2 : 1;
    pollfd* first = fd >= 0 ? p : p + 1;
    for (;;) {
        int r = poll(first, count, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        // p[1] is the wake entry in both layouts, because first only moves the start of the array.
        // It is checked before fd, so waking wins even when fd is also readable, and any event on
        // it, errors included, counts as woken.
        if (p[1].revents)
            return -1;
        return 1;
    }
}

}   // namespace psusim::detail
