/*
 * Runs a simulated power supply on local sockets. A TCP listener starts one thread per connection,
 * and that thread hands each received line to the Device under mu and writes the reply. An HTTP
 * listener serves one request at a time, and a UDP socket handles discovery and configuration
 * datagrams. Every line, request and datagram is appended to a shared record list under recMu,
 * whose condition variable wakes the Wait* queries. Faults are read under mu on every step, so
 * setters take effect between lines. Stop writes a wake pipe that ends every wait, then joins the
 * listener threads before the connection threads.
 */
#include "discovery.h"
#include "net_util.h"
#include "psusim.h"
#include "scpi_device.h"
#include "web_page.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace psusim {

using namespace detail;

// lifeMu is the only lock held while another (mu or connMu) is taken; mu, recMu and connMu are
// each taken alone, which keeps the threads free of lock-order deadlocks.
struct Simulator::Impl {
    // Shared by the accept thread (which reaps it), its own serving thread, Stop and
    // CloseConnections; the shared_ptr keeps it alive until the last of them lets go.
    struct Connection {
        int fd = -1;   // guarded by connMu; the connection's thread closes it
        int index = 0;
        std::string peer;
        std::thread thread;
        bool done = false;   // guarded by connMu
    };

    Config cfg;

    // The unit: device model, faults, network identity, web page.
    mutable std::mutex mu;
    // Built in the constructor; every use from any thread is under mu.
    std::unique_ptr<Device> device;
    // Copied from cfg at construction; connection threads read it under mu for each line and poll
    // round, so a setter's change applies from the next line or within about 20 ms.
    Faults faults;
    NetConfig net;
    // Handed to HandleDatagram together with net for each datagram, under mu.
    PendingAddress pending;
    WebStatus web;
    // Counts datagrams that HandleDatagram classed ModeRejected or Malformed.
    int rejected = 0;
    // Reset by Start; the HTTP page's uptime in seconds counts from here.
    Clock::time_point startTime = Clock::now();

    // Records.
    mutable std::mutex recMu;
    mutable std::condition_variable recCv;
    std::vector<Record> records;
    std::vector<uint64_t> recordSerials;   // beside records: which record an answer belongs to
    // Only grows, and ClearLines does not reset it, so recordSerials stays ascending; SetAnswered
    // relies on that to stop early.
    uint64_t nextSerial = 0;
    // Per-channel indexes stored in each Record; ClearLines leaves them counting on.
    int httpCount = 0;
    int udpCount = 0;

    // Sockets and threads.
    bool running = false;   // guarded by lifeMu
    std::mutex lifeMu;
    // Stop writes one byte that is never read, so wakeRead stays readable and every later wait on
    // it returns at once.
    int wakeRead = -1, wakeWrite = -1;
    int tcpListen = -1, httpListen = -1, udpSock = -1;
    // Atomic so the port getters can read them without lifeMu.
    std::atomic<uint16_t> tcpPort{0}, httpPort{0}, udpPort{0};
    std::thread tcpThread, httpThread, udpThread;
    mutable std::mutex connMu;
    // Holds live connections and finished ones not yet reaped.
    std::vector<std::shared_ptr<Connection>> conns;
    // Total accepts; also the source of each connection's index.
    int nextConn = 0;

    explicit Impl(Config c) : cfg(std::move(c))
    {
        device = std::make_unique<Device>(cfg, Clock::now());
        faults = cfg.faults;
        net = cfg.net;
        web = cfg.web;
    }

    // Returns the record's serial, by which its answer time is set later.
    uint64_t AddRecord(Record r)
    {
        // The serial and the record are pushed under one lock so records and recordSerials stay
        // index-aligned.
        uint64_t serial;
        {
            std::lock_guard<std::mutex> lock(recMu);
            serial = nextSerial++;
            records.push_back(r);
            recordSerials.push_back(serial);
        }
        // Notified after the lock is released, and onRecord runs outside recMu on the adding
        // thread, so a callback that reads the records does not deadlock.
        recCv.notify_all();
        if (cfg.onRecord)
            cfg.onRecord(r);
        return serial;
    }

    // The record may be gone (ClearLines); then there is nothing to set.
    void SetAnswered(uint64_t serial, Clock::time_point when)
    {
        std::lock_guard<std::mutex> lock(recMu);
        // Searched from the end, where the record being answered usually sits. Serials ascend, so
        // a smaller one means the sought one was cleared: seeking 5 in [3, 4, 6], k=2 sees 6, k=1
        // sees 4 and returns.
        for (size_t k = recordSerials.size(); k-- > 0;) {
            if (recordSerials[k] == serial) {
                records[k].answered = when;
                return;
            }
            if (recordSerials[k] < serial)
                return;
        }
    }

    // Sleeps unless the simulator stops meanwhile; false when stopping.
    bool Pause(int ms) const { return WaitReadable(-1, wakeRead, ms) == 0; }

    void AcceptLoop();
    void ServeConnection(std::shared_ptr<Connection> c);
    void HttpLoop();
    void ServeHttp(int fd, const std::string& peer);
    void UdpLoop();
    bool SendResponseTo(uint32_t addr, uint16_t port);
    void ReapConnections();
};

// Joins outside connMu so a join never holds up other users of the connection list.
void Simulator::Impl::ReapConnections()
{
    std::vector<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(connMu);
        for (auto it = conns.begin(); it != conns.end();) {
            if ((*it)->done) {
                finished.push_back(*it);
                it = conns.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable())
            c->thread.join();
    }
}

void Simulator::Impl::AcceptLoop()
{
    for (;;) {
        // Any result other than 1 (listener readable) ends the loop, which is how Stop's wake byte
        // stops it.
        if (WaitReadable(tcpListen, wakeRead, -1) != 1)
            return;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(tcpListen, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        // A failed accept is skipped and the loop waits again.
        if (fd < 0)
            continue;
        int one = 1;
        // Replies must leave as written: one write is one segment, and a split reply really arrives in two.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Reaped on each accept so finished threads do not pile up until Stop.
        ReapConnections();
        auto c = std::make_shared<Connection>();
        c->fd = fd;
        c->peer = PeerText(sa);
        {
            std::lock_guard<std::mutex> lock(connMu);
            c->index = nextConn++;
            conns.push_back(c);
        }
        // Stop joins this accept thread before it touches conns, and reaping happens on this same
        // thread, so c->thread is always assigned before anyone joins it.
        c->thread = std::thread([this, c] { ServeConnection(c); });
    }
}

void Simulator::Impl::ServeConnection(std::shared_ptr<Connection> c)
{
    // c->fd is only changed by this thread at its end, so a copy is enough while serving.
    const int fd = c->fd;
    std::string buffer;
    // When the end of each complete line in buffer arrived, oldest first.
    std::deque<Clock::time_point> arrivals;
    // Bounds an unterminated line at 1 MiB (plus at most one 4096-byte read).
    constexpr size_t kLongestLine = 1u << 20;
    int lines = 0;
    bool open = true;
    bool peerGone = false;   // the peer closed or failed while we were answering
    // Bytes still to send without a line end (SIZE_MAX: until told to stop).
    size_t streamLeft = 0;
    // Built once; 5462 repeats of the 12-byte pattern give 65544 bytes with no line end in them.
    static const std::string kStreamChunk = [] {
        std::string s;
        while (s.size() < 65536)
            s += "0123456789.;";
        return s;
    }();
    char chunk[4096];
    // Takes what the peer sent into buffer, noting when each line end
    // arrived. A peer that never ends its line must not eat the test's
    // memory: past the bound its bytes count as a line. False when the peer
    // has closed or failed.
    auto takeBytes = [&]() {
        // MSG_DONTWAIT keeps this from blocking; callers poll first, and no data now counts as
        // still open.
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        // Zero bytes means the peer closed; any other error also ends the connection.
        if (n <= 0)
            return false;
        const Clock::time_point arrived = Clock::now();
        for (ssize_t k = 0; k < n; ++k) {
            if (chunk[k] == '\n')
                arrivals.push_back(arrived);
        }
        buffer.append(chunk, static_cast<size_t>(n));
        // Only when no complete line is pending: the whole oversized buffer becomes one line, so a
        // peer sending 1 MiB plus 4096 bytes with no line end gets it handled as a single line.
        if (arrivals.empty() && buffer.size() > kLongestLine) {
            buffer += '\n';
            arrivals.push_back(arrived);
        }
        return true;
    };
    // A pause while an answer is on its way: the unit goes on taking in what
    // arrives (a real unit's input buffer does), so that each line's arrival
    // time says whether it came while an earlier question was still being
    // answered. False when the simulator stops meanwhile.
    auto pauseReading = [&](int ms) {
        const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // Polls in steps of at most 20 ms so a stopReading fault switched during the pause is
            // honoured.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return true;
            bool stopReading;
            {
                std::lock_guard<std::mutex> lock(mu);
                stopReading = faults.stopReading;
            }
            // Reading stops when the peer is gone, the stopReading fault is set, or the buffer is
            // past its bound; the poll then only waits on the wake pipe.
            const bool reading = !peerGone && !stopReading && buffer.size() <= kLongestLine;
            pollfd p[2] = {{fd, static_cast<short>(reading ? POLLIN : 0), 0}, {wakeRead, POLLIN, 0}};
            const int r = poll(p, 2, static_cast<int>(std::min<long long>(left, 20)));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || p[1].revents)
                return false;
            // A failed read marks the peer gone, but the pause still runs to its end so the delay
            // is served in full.
            if (reading && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !takeBytes())
                peerGone = true;
        }
    };
    while (open) {
        bool stopReading;
        {
            std::lock_guard<std::mutex> lock(mu);
            stopReading = faults.stopReading;
            // Clearing the stream fault ends a running stream at the next round.
            if (faults.streamOn.empty())
                streamLeft = 0;
        }
        const bool streaming = streamLeft > 0;
        // Lines taken in while an answer was on its way are worked off first.
        const bool haveLine = !arrivals.empty() && !stopReading;
        // After the peer has gone, lines already taken in are still worked off before quitting.
        if (peerGone && !haveLine)
            break;
        // With reading stopped and no stream, no line is worked and nothing is read; the thread
        // just sleeps in 10 ms steps.
        if (stopReading && !streaming) {
            if (!Pause(10))
                break;
            continue;
        }
        if (!haveLine) {
            // Short waits, so that a fault switched meanwhile takes effect.
            pollfd p[2] = {{fd, static_cast<short>((stopReading ? 0 : POLLIN) | (streaming ? POLLOUT : 0)), 0},
                           {wakeRead, POLLIN, 0}};
            const int r = poll(p, 2, 20);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || p[1].revents)
                break;
            if (r == 0)
                continue;
            // Sends up to one chunk per round, without blocking. With streamBytes 100000 the first
            // send is at most 65544 bytes and later ones cover the 34456 left; SIZE_MAX never
            // counts down.
            if (streaming && (p[0].revents & POLLOUT)) {
                const size_t size = std::min(kStreamChunk.size(), streamLeft);
                const ssize_t n = send(fd, kStreamChunk.data(), size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                    break;
                if (n > 0 && streamLeft != SIZE_MAX)
                    streamLeft -= static_cast<size_t>(n);
            }
            if (stopReading || !(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            {
                // Asked again now: bytes that arrived after the switch stay unread.
                std::lock_guard<std::mutex> lock(mu);
                if (faults.stopReading)
                    continue;
            }
            // Only reached with no complete line pending, so closing here drops no line.
            if (!takeBytes())
                break;
        }
        size_t lf;
        // Requiring a pending arrival keeps buffer's line ends and arrivals in step; lines then
        // counts this line as HandleLine expects.
        while (open && !arrivals.empty() && (lf = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, lf);
            buffer.erase(0, lf + 1);
            const Clock::time_point arrived = arrivals.front();
            arrivals.pop_front();
            ++lines;
            LineOutcome out;
            size_t streamBytes = 0;
            {
                std::lock_guard<std::mutex> lock(mu);
                // The faults and streamBytes are read under the same lock as HandleLine, so they
                // match the outcome.
                out = device->HandleLine(line, Clock::now(), faults, lines);
                streamBytes = faults.streamBytes;
            }
            // Recorded once handled and before any answer leaves: whoever sees
            // the record or the answer also sees the unit's new state.
            const uint64_t serial = AddRecord({Channel::Tcp, line, c->index, arrived, c->peer});
            // The line is still recorded, but nothing is answered and the connection closes.
            if (out.close) {
                open = false;
                break;
            }
            // A stream already running is not restarted; streamBytes 0 means stream until the
            // fault is cleared.
            if (out.stream && streamLeft == 0)
                streamLeft = streamBytes > 0 ? streamBytes : SIZE_MAX;
            // A unit that is streaming answers nothing else meanwhile.
            if (!out.hasReply || streamLeft > 0)
                continue;
            // pauseReading keeps taking in bytes so later lines get true arrival times; false
            // means the simulator is stopping.
            if (out.delayMs > 0 && !pauseReading(out.delayMs)) {
                open = false;
                break;
            }
            const std::string bytes = out.reply + "\n";
            if (out.split && bytes.size() >= 2) {
                // splitAt 0 splits in the middle, otherwise it is clamped so the second piece
                // holds at least the line end. For reply "12.5" (5 bytes with the line end), 0
                // gives "12" then ".5\n" and 10 gives "12.5" then "\n". An empty reply (1 byte) is
                // never split.
                size_t at = out.splitAt == 0 ? bytes.size() / 2 : std::min(out.splitAt, bytes.size() - 1);
                if (!SendAll(fd, bytes.data(), at) || !pauseReading(out.splitPauseMs) ||
                    !SendAll(fd, bytes.data() + at, bytes.size() - at)) {
                    open = false;
                }
            } else if (!SendAll(fd, bytes.data(), bytes.size())) {
                open = false;
            }
            // Stamped only once the whole reply has been written.
            if (open)
                SetAnswered(serial, Clock::now());
            // One line at a time: a fault switched meanwhile (stop reading)
            // holds back the lines still in the buffer.
            break;
        }
    }
    // Closed under connMu, so Stop and CloseConnections never shut down a descriptor already
    // closed or reused; done is set last, after which ReapConnections may join.
    std::lock_guard<std::mutex> lock(connMu);
    if (c->fd >= 0) {
        close(c->fd);
        c->fd = -1;
    }
    c->done = true;
}

// Requests are served on this thread one by one, so a slow, delayed or silent one holds up the
// next.
void Simulator::Impl::HttpLoop()
{
    for (;;) {
        if (WaitReadable(httpListen, wakeRead, -1) != 1)
            return;
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        int fd = accept4(httpListen, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ServeHttp(fd, PeerText(sa));
        close(fd);
    }
}

void Simulator::Impl::ServeHttp(int fd, const std::string& peer)
{
    // Read the request head: up to an empty line (LF LF or CR LF CR LF), the
    // peer's end, or two seconds of silence.
    std::string head;
    char chunk[2048];
    const Clock::time_point arrived = Clock::now();
    while (head.find("\n\n") == std::string::npos && head.find("\r\n\r\n") == std::string::npos &&
           head.size() < 65536) {
        // A negative result (stopping or error) drops the request unrecorded; two seconds of
        // silence keeps what has arrived.
        const int w = WaitReadable(fd, wakeRead, 2000);
        if (w < 0)
            return;
        if (w == 0)
            break;
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append(chunk, static_cast<size_t>(n));
    }
    if (head.empty())
        return;   // connected and left without a request
    int index;
    {
        std::lock_guard<std::mutex> lock(recMu);
        index = httpCount++;
    }
    // Recorded before the response is built or sent.
    AddRecord({Channel::Http, head, index, arrived, peer});

    int delayMs;
    bool silent;
    std::string response;
    {
        // Delay, silence and page content are read together under mu, so a concurrent SetWebStatus
        // is seen whole or not at all.
        std::lock_guard<std::mutex> lock(mu);
        delayMs = cfg.httpDelayMs;
        silent = cfg.httpSilent;
        const long long up = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - startTime).count();
        response = HttpResponse(head, web, up);
    }
    // Reads and discards until the peer closes, an error occurs, or the wake pipe fires.
    if (silent) {
        // Hold the connection open without a word until the peer gives up.
        while (WaitReadable(fd, wakeRead, -1) == 1) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0 && !(n < 0 && errno == EINTR))
                return;
        }
        return;
    }
    // The delay goes through Pause, so Stop cuts it short and nothing is sent.
    if (delayMs > 0 && !Pause(delayMs))
        return;
    SendAll(fd, response.data(), response.size());
    // Shutting the write side marks the end of the response; HttpLoop closes the socket.
    shutdown(fd, SHUT_WR);
}

// addr and port are in host order. The bytes are built under mu and sent outside it; true only
// when the whole datagram went out.
bool Simulator::Impl::SendResponseTo(uint32_t addr, uint16_t port)
{
    std::string bytes;
    {
        std::lock_guard<std::mutex> lock(mu);
        bytes = DiscoveryResponse(net, cfg.serial, device->UserData(), cfg.udpResponseLength);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(addr);
    return sendto(udpSock, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

// When the datagram of `msg` reached the socket, on the records' clock: the
// kernel's time stamp (taken on the sender's side of loopback), so that a late
// reader does not shorten or stretch the pauses between datagrams. Now, when
// the message carries none.
static Clock::time_point ArrivalTime(msghdr& msg)
{
    const Clock::time_point now = Clock::now();
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
            continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        // Example with a borrow: wall 101.1 s and stamp 100.9 s give 1 s minus 800 ms, so 200 ms
        // ago. A result that is not positive or is over a minute, as after a wall-clock jump, is
        // ignored.
        const auto ago = std::chrono::seconds(wall.tv_sec - stamp.tv_sec) +
                         std::chrono::nanoseconds(wall.tv_nsec - stamp.tv_nsec);
        if (ago > std::chrono::nanoseconds(0) && ago < std::chrono::minutes(1))
            return now - std::chrono::duration_cast<Clock::duration>(ago);
    }
    return now;
}

void Simulator::Impl::UdpLoop()
{
    char buf[2048];
    for (;;) {
        if (WaitReadable(udpSock, wakeRead, -1) != 1)
            return;
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        // Room for exactly one timestamp, enabled by SO_TIMESTAMPNS in Start.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(udpSock, &msg, 0);
        if (n < 0)
            continue;
        const std::string bytes(buf, static_cast<size_t>(n));
        const Clock::time_point arrived = ArrivalTime(msg);
        DatagramKind kind;
        bool answer = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            // HandleDatagram may change net and pending, so it runs under mu.
            kind = HandleDatagram(bytes, net, pending, cfg.accessCode);
            if (kind == DatagramKind::ModeRejected || kind == DatagramKind::Malformed)
                ++rejected;
            if (kind == DatagramKind::DiscoveryRequest) {
                // The first byte picks which of the two configured answer switches applies.
                answer = bytes[0] == 0x05 ? cfg.udpAnswerFirstPass : cfg.udpAnswerSecondPass;
            }
        }
        int index;
        {
            std::lock_guard<std::mutex> lock(recMu);
            index = udpCount++;
        }
        // Recorded whether or not it is answered, and before any answer leaves.
        AddRecord({Channel::Udp, bytes, index, arrived, PeerText(from)});
        if (!answer)
            continue;
        uint32_t addr = ntohl(from.sin_addr.s_addr);
        // A configured answer address and port replace the sender's; either left unset falls back
        // to the sender.
        if (!cfg.udpAnswerAddress.empty())
            ParseIpv4(cfg.udpAnswerAddress, addr);
        const uint16_t port = cfg.udpAnswerPort != 0 ? cfg.udpAnswerPort : ntohs(from.sin_port);
        SendResponseTo(addr, port);
    }
}

Simulator::Simulator(Config cfg) : impl_(std::make_unique<Impl>(std::move(cfg))) {}

Simulator::~Simulator()
{
    Stop();
}

bool Simulator::Start(std::string* error)
{
    Impl& d = *impl_;
    // lifeMu orders Start against Stop; a second Start while running changes nothing and reports
    // success.
    std::lock_guard<std::mutex> life(d.lifeMu);
    if (d.running)
        return true;
    std::string err;
    // Closes whatever was opened so far and resets each descriptor to -1, so a later Start can try
    // again; no thread has started at any failure point.
    auto fail = [&](const std::string& why) {
        for (int* fd : {&d.tcpListen, &d.httpListen, &d.udpSock, &d.wakeRead, &d.wakeWrite}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        if (error)
            *error = why;
        return false;
    };
    uint32_t addr = 0;
    if (!ParseIpv4(d.cfg.bindAddress, addr))
        return fail("not an IPv4 address: " + d.cfg.bindAddress);
    if (!IsLoopback(addr) && !d.cfg.allowNonLoopback)
        return fail("refusing to bind " + d.cfg.bindAddress + " outside loopback without allowNonLoopback");
    {
        std::lock_guard<std::mutex> lock(d.mu);
        // A zero IP or gateway defaults to the bind address.
        if (d.net.ip == 0)
            d.net.ip = addr;
        if (d.net.gateway == 0)
            d.net.gateway = addr;
        d.startTime = Clock::now();
    }
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return fail("pipe failed");
    d.wakeRead = pipeFds[0];
    d.wakeWrite = pipeFds[1];
    if ((d.tcpListen = OpenTcpListener(addr, d.cfg.tcpPort, err)) < 0)
        return fail(err);
    if (d.cfg.enableHttp && (d.httpListen = OpenTcpListener(addr, d.cfg.httpPort, err)) < 0)
        return fail(err);
    if (d.cfg.enableUdp && (d.udpSock = OpenUdpSocket(addr, d.cfg.udpPort, err)) < 0)
        return fail(err);
    if (d.udpSock >= 0) {
        const int on = 1;
        // A failure here is ignored; ArrivalTime then falls back to the current time.
        setsockopt(d.udpSock, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    // Ports are read back from the sockets rather than taken from cfg.
    d.tcpPort = LocalPort(d.tcpListen);
    d.httpPort = d.httpListen >= 0 ? LocalPort(d.httpListen) : 0;
    d.udpPort = d.udpSock >= 0 ? LocalPort(d.udpSock) : 0;
    d.tcpThread = std::thread([&d] { d.AcceptLoop(); });
    if (d.httpListen >= 0)
        d.httpThread = std::thread([&d] { d.HttpLoop(); });
    if (d.udpSock >= 0)
        d.udpThread = std::thread([&d] { d.UdpLoop(); });
    // Set last, only after every socket and thread is in place.
    d.running = true;
    return true;
}

void Simulator::Stop()
{
    Impl& d = *impl_;
    std::lock_guard<std::mutex> life(d.lifeMu);
    if (!d.running)
        return;
    // The wake pipe stays readable from here on, so every wait returns at once.
    const char x = 'x';
    // Retried only on EINTR; the byte is never read.
    while (write(d.wakeWrite, &x, 1) < 0 && errno == EINTR) {
    }
    // Listener threads are joined first, so no connection is added to conns after this.
    for (std::thread* t : {&d.tcpThread, &d.httpThread, &d.udpThread}) {
        if (t->joinable())
            t->join();
    }
    std::vector<std::shared_ptr<Impl::Connection>> all;
    {
        std::lock_guard<std::mutex> lock(d.connMu);
        for (auto& c : d.conns) {
            if (c->fd >= 0)
                shutdown(c->fd, SHUT_RDWR);   // also frees a thread stuck in send()
        }
        // Joined outside connMu because each connection thread takes connMu at its end; joining
        // under it would deadlock.
        all.swap(d.conns);
    }
    for (auto& c : all) {
        if (c->thread.joinable())
            c->thread.join();
    }
    // Descriptors are closed only after every thread has been joined, so none polls a closed or
    // reused one.
    for (int* fd : {&d.tcpListen, &d.httpListen, &d.udpSock, &d.wakeRead, &d.wakeWrite}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
    d.running = false;
}

bool Simulator::Running() const
{
    std::lock_guard<std::mutex> life(impl_->lifeMu);
    return impl_->running;
}

uint16_t Simulator::TcpPort() const
{
    return impl_->tcpPort;
}
uint16_t Simulator::HttpPort() const
{
    return impl_->httpPort;
}
uint16_t Simulator::UdpPort() const
{
    return impl_->udpPort;
}

// TCP lines in the order their records were added.
std::vector<std::string> Simulator::Lines() const
{
    std::lock_guard<std::mutex> lock(impl_->recMu);
    std::vector<std::string> out;
    for (const auto& r : impl_->records) {
        if (r.channel == Channel::Tcp)
            out.push_back(r.data);
    }
    return out;
}

std::vector<Record> Simulator::Records() const
{
    std::lock_guard<std::mutex> lock(impl_->recMu);
    return impl_->records;
}

std::vector<std::string> Simulator::HttpRequests() const
{
    std::lock_guard<std::mutex> lock(impl_->recMu);
    std::vector<std::string> out;
    for (const auto& r : impl_->records) {
        if (r.channel == Channel::Http)
            out.push_back(r.data);
    }
    return out;
}

std::vector<std::string> Simulator::Datagrams() const
{
    std::lock_guard<std::mutex> lock(impl_->recMu);
    std::vector<std::string> out;
    for (const auto& r : impl_->records) {
        if (r.channel == Channel::Udp)
            out.push_back(r.data);
    }
    return out;
}

// Clears the records of every channel, not only lines; serials and per-channel indexes keep
// counting, and a pending SetAnswered finds nothing.
void Simulator::ClearLines()
{
    std::lock_guard<std::mutex> lock(impl_->recMu);
    impl_->records.clear();
    impl_->recordSerials.clear();
}

// Records already present count too; the predicate is checked again on each new record until the
// timeout.
bool Simulator::WaitForRecord(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->recMu);
    return impl_->recCv.wait_for(lock, timeout,
                                 [&] { return std::any_of(impl_->records.begin(), impl_->records.end(), pred); });
}

bool Simulator::WaitForLine(const std::function<bool(const std::string&)>& pred,
                            std::chrono::milliseconds timeout) const
{
    return WaitForRecord([&](const Record& r) { return r.channel == Channel::Tcp && pred(r.data); }, timeout);
}

bool Simulator::WaitForLine(const std::string& exact, std::chrono::milliseconds timeout) const
{
    return WaitForLine([&](const std::string& l) { return l == exact; }, timeout);
}

// Counts the TCP records held now, so after ClearLines the count starts over from zero.
bool Simulator::WaitForLineCount(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(impl_->recMu);
    return impl_->recCv.wait_for(lock, timeout, [&] {
        return static_cast<size_t>(std::count_if(impl_->records.begin(), impl_->records.end(),
                                                 [](const Record& r) { return r.channel == Channel::Tcp; })) >= count;
    });
}

// Replaces the whole set; connection threads see it at their next check.
void Simulator::SetFaults(const Faults& f)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults = f;
}

Faults Simulator::GetFaults() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->faults;
}

void Simulator::ClearFaults()
{
    SetFaults(Faults{});
}

void Simulator::SetNoAnswer(const std::string& query)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.noAnswerTo = query;
}

void Simulator::SetReplyDelay(int ms, const std::string& query)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.delayMs = ms;
    impl_->faults.delayQuery = query;
}

void Simulator::SetSplitReply(bool on, int pauseMs, size_t at, const std::string& query)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.splitReplies = on;
    impl_->faults.splitPauseMs = pauseMs;
    impl_->faults.splitAt = at;
    impl_->faults.splitQuery = query;
}

void Simulator::SetCloseAfterLines(int lines)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.closeAfterLines = lines;
}

void Simulator::SetCloseOnCommand(const std::string& command)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.closeOnCommand = command;
}

void Simulator::SetMalformedNumbers(bool on)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.malformedNumbers = on;
}

void Simulator::SetStream(const std::string& query, size_t bytes)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.streamOn = query;
    impl_->faults.streamBytes = bytes;
}

void Simulator::SetStopReading(bool on)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.stopReading = on;
}

// An exact match on the query text replaces that answer; otherwise a new entry is appended.
void Simulator::SetReplyOverride(const std::string& query, const std::string& answer)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto& o = impl_->faults.overrides;
    for (auto& entry : o) {
        if (entry.first == query) {
            entry.second = answer;
            return;
        }
    }
    o.emplace_back(query, answer);
}

void Simulator::PushError(int code, const std::string& text)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->device->PushError(code, text);
}

// Only shuts the sockets down; each serving thread then sees the end, closes its descriptor and
// marks itself done.
void Simulator::CloseConnections()
{
    std::lock_guard<std::mutex> lock(impl_->connMu);
    for (auto& c : impl_->conns) {
        if (c->fd >= 0)
            shutdown(c->fd, SHUT_RDWR);
    }
}

// Finished connections not yet reaped are not counted.
int Simulator::OpenConnections() const
{
    std::lock_guard<std::mutex> lock(impl_->connMu);
    return static_cast<int>(
        std::count_if(impl_->conns.begin(), impl_->conns.end(), [](const auto& c) { return !c->done; }));
}

// Counts every accept since construction and never decreases.
int Simulator::AcceptedConnections() const
{
    std::lock_guard<std::mutex> lock(impl_->connMu);
    return impl_->nextConn;
}

DeviceState Simulator::State() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->device->Snapshot(Clock::now());
}

// Device setters take mu because connection threads use the device at the same time.
void Simulator::SetLoad(double ohms, double emfVolts)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->device->SetLoad(ohms, emfVolts);
}

void Simulator::SetDigitalInputs(uint32_t bits)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->device->SetDigitalInputs(bits);
}

void Simulator::SetRelayInputs(uint32_t bits)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->device->SetRelayInputs(bits);
}

void Simulator::SetExtraStatusBits(uint32_t regA, uint32_t regB)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->device->SetExtraStatusBits(regA, regB);
}

void Simulator::SetWebStatus(const WebStatus& web)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->web = web;
}

NetConfig Simulator::Network() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->net;
}

int Simulator::RejectedConfigDatagrams() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->rejected;
}

bool Simulator::SendDiscoveryResponse(const std::string& addr, uint16_t port)
{
    Impl& d = *impl_;
    std::lock_guard<std::mutex> life(d.lifeMu);
    // False when stopped or when UDP is disabled; holding lifeMu keeps Stop from closing the
    // socket meanwhile.
    if (!d.running || d.udpSock < 0)
        return false;
    uint32_t a = 0;
    // The target is the given address, else the configured answer address, else the bind address;
    // port 0 falls back to the configured answer port.
    const std::string text = addr.empty()
                                 ? (d.cfg.udpAnswerAddress.empty() ? d.cfg.bindAddress : d.cfg.udpAnswerAddress)
                                 : addr;
    if (!ParseIpv4(text, a))
        return false;
    return d.SendResponseTo(a, port != 0 ? port : d.cfg.udpAnswerPort);
}

}   // namespace psusim
