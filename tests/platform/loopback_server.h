#pragma once
// Small scripted TCP servers on 127.0.0.1 for the socket and HTTP tests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace loopback {

using Clock = std::chrono::steady_clock;

inline long ElapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// A socket bound to 127.0.0.1 on an ephemeral port; listening when asked.
inline int BoundLoopbackSocket(int& port, int backlog /* < 0: do not listen */)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0
        || (backlog >= 0 && ::listen(fd, backlog) != 0)
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

inline bool WriteAll(int fd, const std::string& s)
{
    size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits (bounded) until the stop flag or `ms` have passed.
inline void Idle(const std::atomic<bool>& stop, int ms)
{
    for (int i = 0; i < ms / 5 && !stop; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Accepts one connection on a thread and runs `script` with it; the script
// gets a stop flag that the destructor raises so that no script outlives its test.
class OneShotServer {
public:
    using Script = std::function<void(int fd, const std::atomic<bool>& stop)>;

    explicit OneShotServer(Script script)
    {
        listenFd_ = BoundLoopbackSocket(port_, 4);
        if (listenFd_ < 0)
            return;
        thread_ = std::thread([this, script = std::move(script)] {
            // Short slices, so that a test whose client never comes ends at once.
            bool ready = false;
            for (int i = 0; i < 150 && !ready && !stop_; ++i) {
                pollfd p{listenFd_, POLLIN, 0};
                ready = ::poll(&p, 1, 20) > 0;
            }
            if (!ready)
                return;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            script(fd, stop_);
            ::close(fd);
        });
    }
    ~OneShotServer()
    {
        Stop();
        if (listenFd_ >= 0)
            ::close(listenFd_);
    }
    OneShotServer(const OneShotServer&) = delete;
    OneShotServer& operator=(const OneShotServer&) = delete;

    int Port() const { return port_; }
    bool Ok() const { return listenFd_ >= 0; }
    // Waits for the script to end by itself.
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    // Tells the script to finish, and waits for it.
    void Stop()
    {
        stop_ = true;
        Join();
    }

private:
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace loopback
