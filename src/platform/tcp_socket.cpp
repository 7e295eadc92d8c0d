#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace plat {

static_assert(kErrTimeout == ETIMEDOUT && kErrConnReset == ECONNRESET && kErrNoHost == EDESTADDRREQ &&
                  kErrBadPort == EINVAL && kErrHostNotFound == EHOSTUNREACH && kErrCanceled == ECANCELED &&
                  kErrReplyTooLong == EMSGSIZE,
              "error constants must be this system's errno values");

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, never negative; -1 means "no deadline".
int RemainingMs(bool bounded, Clock::time_point deadline)
{
    if (!bounded)
        return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// poll() on one descriptor that survives signals: an interrupted wait goes on
// with the time that is left instead of ending early or starting over.
// Returns the revents (0 on time-out) or -1 with errno set.
int PollOne(int fd, short events, int timeoutMs)
{
    const bool bounded = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    for (;;) {
        pollfd p{fd, events, 0};
        const int rc = ::poll(&p, 1, RemainingMs(bounded, deadline));
        if (rc > 0)
            return p.revents;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// How often a cancellable wait asks whether to go on.
constexpr int kCancelSliceMs = 20;

// PollOne until `deadline` (unbounded: no deadline), asking `cancel` between
// short slices. Returns the revents (0 on time-out) or -1 with errno set,
// ECANCELED when the caller gave the wait up.
int WaitEvents(int fd, short events, bool bounded, Clock::time_point deadline, const CancelFn& cancel)
{
    if (!cancel)
        return PollOne(fd, events, RemainingMs(bounded, deadline));
    for (;;) {
        if (cancel()) {
            errno = ECANCELED;
            return -1;
        }
        const int left = RemainingMs(bounded, deadline);
        const int slice = left < 0 || left > kCancelSliceMs ? kCancelSliceMs : left;
        const int ev = PollOne(fd, events, slice);
        if (ev != 0)
            return ev;
        if (bounded && RemainingMs(true, deadline) == 0)
            return 0;
    }
}

// The byte count of one of the socket's queues (FIONREAD: received, not yet
// read; SIOCOUTQ: sent, not yet taken by the peer); 0 when unknown.
int QueuedBytes(int fd, unsigned long request)
{
    if (fd < 0)
        return 0;
    int n = 0;
    if (::ioctl(fd, request, &n) != 0)
        return 0;
    return n > 0 ? n : 0;
}

// strerror_r comes in two flavours; these overloads pick whichever the C
// library provides.
[[maybe_unused]] std::string StrerrorResult(int rc, const char* buf)
{
    return rc == 0 ? std::string(buf) : std::string();
}
[[maybe_unused]] std::string StrerrorResult(const char* text, const char*)
{
    return text ? std::string(text) : std::string();
}

bool SetBlocking(int fd, bool blocking)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

// Maps a getaddrinfo failure onto an errno value, so that callers see one kind
// of error code whatever went wrong.
int ResolveErrorToErrno(int rc)
{
    switch (rc) {
    case EAI_SYSTEM:
        return errno != 0 ? errno : kErrHostNotFound;
    case EAI_MEMORY:
        return ENOMEM;
    default:
        return kErrHostNotFound;
    }
}

}   // namespace

TcpSocket::~TcpSocket()
{
    Close();
}

bool TcpSocket::Connect(const std::string& host, int port, int timeoutMs, const CancelFn& cancel)
{
    Close();
    if (host.empty()) {
        lastError_ = kErrNoHost;
        return false;
    }
    if (port < 1 || port > 65535) {
        lastError_ = kErrBadPort;
        return false;
    }

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const int grc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (grc != 0 || list == nullptr) {
        lastError_ = grc != 0 ? ResolveErrorToErrno(grc) : kErrHostNotFound;
        if (list)
            ::freeaddrinfo(list);
        return false;
    }

    const bool bounded = timeoutMs > 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    int err = kErrHostNotFound;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        sockaddr_in addr{};
        std::memcpy(&addr, ai->ai_addr, sizeof addr);
        // The kernel would quietly take 0.0.0.0 as "this host"; an address that
        // means "any" is no place to connect to.
        if (addr.sin_addr.s_addr == htonl(INADDR_ANY)) {
            err = EADDRNOTAVAIL;
            continue;
        }
        addr.sin_port = htons(static_cast<uint16_t>(port));

        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            err = errno;
            break;
        }
        // Non-blocking only for the connect, so that it can be given a time limit.
        if (!SetBlocking(fd, false)) {
            err = errno;
            ::close(fd);
            break;
        }
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno == EINPROGRESS) {
            const int ev = WaitEvents(fd, POLLOUT, bounded, deadline, cancel);
            if (ev < 0) {
                err = errno;
            } else if (ev == 0) {
                err = kErrTimeout;
            } else {
                int soErr = 0;
                socklen_t len = sizeof soErr;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0)
                    soErr = errno;
                err = soErr;
            }
        } else {
            err = rc == 0 ? 0 : errno;
        }
        if (err == 0 && !SetBlocking(fd, true))
            err = errno;
        if (err == 0) {
            // Each command line goes out as one segment at once rather than
            // waiting for the previous one to be acknowledged.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            break;
        }
        ::close(fd);
        if ((bounded && RemainingMs(true, deadline) == 0) || err == ECANCELED)
            break;
    }
    ::freeaddrinfo(list);
    lastError_ = err;
    return err == 0;
}

int TcpSocket::SendString(std::string_view data, int timeoutMs, const CancelFn& cancel)
{
    if (fd_ < 0) {
        lastError_ = ENOTCONN;
        return 0;
    }
    const bool bounded = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    size_t sent = 0;
    // One send() normally takes the whole line. The loop covers a send buffer
    // that is full because the peer has stopped reading: then we wait for
    // room, but only as long as the caller allows.
    while (sent < data.size()) {
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lastError_ = errno;
            return static_cast<int>(sent);
        }
        if (bounded && RemainingMs(true, deadline) == 0) {
            lastError_ = kErrTimeout;
            return static_cast<int>(sent);
        }
        // An error or hang-up reported here comes out of the next send().
        const int ev = WaitEvents(fd_, POLLOUT, bounded, deadline, cancel);
        if (ev < 0) {
            lastError_ = errno;
            return static_cast<int>(sent);
        }
        if (ev == 0) {
            lastError_ = kErrTimeout;
            return static_cast<int>(sent);
        }
    }
    lastError_ = 0;
    return static_cast<int>(sent);
}

std::string TcpSocket::RecvPacket(int timeoutMs, size_t maxBytes)
{
    if (fd_ < 0) {
        lastError_ = ENOTCONN;
        return {};
    }
    const bool bounded = timeoutMs >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0);
    // A bounded number of rounds: each one either returns or has seen the
    // socket readable with nothing to read and no end of stream (which the
    // kernel does not normally report).
    for (int round = 0; round < 1000; ++round) {
        const int waiting = WaitingData();
        if (waiting > 0) {
            const size_t take = std::min(static_cast<size_t>(waiting), std::max<size_t>(maxBytes, 1));
            std::string buf(take, '\0');
            ssize_t n;
            do {
                n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
            } while (n < 0 && errno == EINTR);
            if (n > 0) {
                buf.resize(static_cast<size_t>(n));
                lastError_ = 0;
                return buf;
            }
            if (n == 0) {
                lastError_ = kErrConnReset;
                return {};
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                lastError_ = errno;
                return {};
            }
            // The bytes went away under us (cannot happen with one reader);
            // fall through to waiting.
        }

        const int ev = PollOne(fd_, POLLIN, RemainingMs(bounded, deadline));
        if (ev < 0) {
            lastError_ = errno;
            return {};
        }
        if (ev == 0) {
            lastError_ = kErrTimeout;
            return {};
        }
        if (WaitingData() > 0)
            continue;
        // Readable with nothing waiting: the peer has closed, or an error is pending.
        char probe;
        ssize_t n;
        do {
            n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            lastError_ = kErrConnReset;
            return {};
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lastError_ = errno;
            return {};
        }
        if (bounded && RemainingMs(true, deadline) == 0) {
            lastError_ = kErrTimeout;
            return {};
        }
    }
    lastError_ = kErrTimeout;
    return {};
}

int64_t TcpSocket::DiscardThrough(char delim, int quietMs, int timeoutMs)
{
    if (fd_ < 0) {
        lastError_ = ENOTCONN;
        return 0;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    char buf[16384];
    int64_t dropped = 0;
    for (;;) {
        int wait = RemainingMs(true, deadline);
        if (quietMs >= 0 && quietMs < wait)
            wait = quietMs;
        const int ev = PollOne(fd_, POLLIN, wait);
        if (ev < 0) {
            lastError_ = errno;
            return dropped;
        }
        if (ev == 0) {
            lastError_ = kErrTimeout;
            return dropped;
        }
        // Look before taking, so that nothing after the delimiter is lost.
        ssize_t n;
        do {
            n = ::recv(fd_, buf, sizeof buf, MSG_PEEK | MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n == 0) {
            lastError_ = kErrConnReset;
            return dropped;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            lastError_ = errno;
            return dropped;
        }
        if (n > 0) {
            const void* hit = std::memchr(buf, delim, static_cast<size_t>(n));
            const size_t take = hit ? static_cast<size_t>(static_cast<const char*>(hit) - buf) + 1
                                    : static_cast<size_t>(n);
            ssize_t got;
            do {
                got = ::recv(fd_, buf, take, MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                lastError_ = errno;
                return dropped;
            }
            dropped += got;
            if (hit && static_cast<size_t>(got) == take) {
                lastError_ = 0;
                return dropped;
            }
        }
        if (RemainingMs(true, deadline) == 0) {
            lastError_ = kErrTimeout;
            return dropped;
        }
    }
}

int TcpSocket::WaitingData() const
{
    return QueuedBytes(fd_, FIONREAD);
}

int TcpSocket::UnsentData() const
{
    // After a reset the kernel goes on counting the bytes the peer never
    // acknowledged, though none of them can be taken any more.
    if (Ended())
        return 0;
    return QueuedBytes(fd_, SIOCOUTQ);
}

bool TcpSocket::Ended() const
{
    if (fd_ < 0)
        return false;
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
        return false;
    return info.tcpi_state == TCP_CLOSE;
}

bool TcpSocket::CanRead(int timeoutMs)
{
    if (fd_ < 0) {
        lastError_ = ENOTCONN;
        return false;
    }
    const int ev = PollOne(fd_, POLLIN, timeoutMs < 0 ? -1 : timeoutMs);
    if (ev < 0) {
        lastError_ = errno;
        return false;
    }
    lastError_ = 0;
    return ev != 0;
}

void TcpSocket::Close()
{
    lastError_ = 0;
    if (fd_ < 0)
        return;
    // Give unsent bytes a second to leave, but never keep a closing thread
    // waiting longer than that on a peer that does not read.
    linger lg{};
    lg.l_onoff = 1;
    lg.l_linger = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    // close() must not be retried on EINTR: the descriptor is gone either way.
    ::close(fd_);
    fd_ = -1;
}

std::string TcpSocket::ErrorText(int code)
{
    char buf[256];
    buf[0] = '\0';
    std::string text = StrerrorResult(::strerror_r(code, buf, sizeof buf), buf);
    if (text.empty())
        text = "Unknown error " + std::to_string(code);
    return text;
}

std::string LocalHostName()
{
    char buf[HOST_NAME_MAX + 1];
    if (::gethostname(buf, sizeof buf) != 0)
        return {};
    buf[sizeof buf - 1] = '\0';
    return std::string(buf);
}

}   // namespace plat
