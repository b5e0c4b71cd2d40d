#include "FaultProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// Every wait is cut into rounds this long, so that mode changes and the destructor are seen soon.
constexpr int kPollMs = 20;
constexpr int kConnectMs = 3000;
constexpr size_t kChunk = 64 * 1024;
// A direction stops reading while this much waits to be written: the peer's sends then block as
// they would on a slow line, instead of the proxy buffering without end.
constexpr size_t kMaxHeld = 1024 * 1024;

enum class Close { None, Fin, Rst };

void prepare(int fd, bool tcp) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Chunks leave as they came: a delayed or cut reply keeps the shape the server gave it.
    int on = 1;
    if (tcp) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void closeSocket(int fd, bool reset) {
    if (fd < 0) return;
    if (reset) {
        // A zero linger makes close() abort the connection: the peer gets an RST, not a FIN.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd);
}

// Connects without blocking: the wait is cut into poll rounds that watch `giveUp`.
int connectTo(const sockaddr* addr, socklen_t length, const std::function<bool()>& giveUp) {
    int fd = socket(addr->sa_family, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    prepare(fd, addr->sa_family != AF_UNIX);
    if (connect(fd, addr, length) == 0) return fd;
    if (errno == EINPROGRESS) {
        for (int waited = 0; waited < kConnectMs && !giveUp(); waited += kPollMs) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            int error = 0;
            socklen_t size = sizeof error;
            if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) return fd;
            break;
        }
    }
    ::close(fd);
    return -1;
}

int connectTarget(const std::string& host, int port, const std::function<bool()>& giveUp) {
    if (!host.empty() && host[0] == '/') {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (host.size() >= sizeof addr.sun_path) return -1;
        std::memcpy(addr.sun_path, host.c_str(), host.size() + 1);
        return connectTo(reinterpret_cast<sockaddr*>(&addr), sizeof addr, giveUp);
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0 && !giveUp(); a = a->ai_next)
        fd = connectTo(a->ai_addr, a->ai_addrlen, giveUp);
    freeaddrinfo(found);
    return fd;
}

struct Chunk {
    Clock::time_point due;
    std::string bytes;
    size_t sent = 0;
};

// One way of a connection: what was read from `from` and waits to be written to `to`.
struct Direction {
    Direction(int source, int sink, bool client) : from(source), to(sink), toClient(client) {}
    int from;
    int to;
    bool toClient;
    std::deque<Chunk> pending;
    size_t held = 0; // bytes in pending, not yet written
    bool eof = false;
    bool shut = false;
    bool hung = false; // reads go on but nothing more is queued, for good

    bool done() const { return eof && pending.empty() && (hung || shut); }
};

} // namespace

struct FaultProxy::Impl {
    struct Conn {
        int client = -1;
        int server = -1;
        bool frozen = false; // accepted while hanging: never connected to the target
        std::thread thread;
        // Guarded by the mutex:
        Close kill = Close::None;
        unsigned long seen = 0; // the last change this connection has taken
        bool ready = false;
        bool finished = false;
    };

    std::string host;
    int targetPort = 0;
    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mutex;
    std::condition_variable changed;
    Mode mode = Mode::Pass;
    int delayMs = 0;
    long budget = -1;
    unsigned long epoch = 0;
    int acceptedCount = 0;
    int openCount = 0;
    std::list<std::unique_ptr<Conn>> conns;

    bool cancelled(const Conn& c) {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping || c.kill != Close::None;
    }

    // Joins the threads of finished connections, outside the lock.
    void reap() {
        std::list<std::unique_ptr<Conn>> done;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = conns.begin(); it != conns.end();) {
                auto next = std::next(it);
                if ((*it)->finished) done.splice(done.end(), conns, it);
                it = next;
            }
        }
        for (auto& c : done)
            c->thread.join();
    }

    // Returns once every connection that is pumping has taken the latest change (or has closed).
    void waitTaken(std::unique_lock<std::mutex>& lock) {
        unsigned long e = ++epoch;
        changed.wait_for(lock, std::chrono::milliseconds(500), [&] {
            return std::all_of(conns.begin(), conns.end(),
                               [&](const auto& c) { return c->finished || !c->ready || c->seen == e; });
        });
    }

    void acceptLoop() {
        while (!stopping) {
            reap();
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, kPollMs) <= 0) continue;
            int fd = accept(listener, nullptr, nullptr);
            if (fd < 0) continue;
            prepare(fd, true);
            std::lock_guard<std::mutex> lock(mutex);
            ++acceptedCount;
            if (mode == Mode::Drop || mode == Mode::Reset) {
                closeSocket(fd, mode == Mode::Reset);
                continue;
            }
            auto c = std::make_unique<Conn>();
            c->client = fd;
            c->frozen = mode == Mode::Hang;
            c->seen = epoch;
            Conn* conn = c.get();
            conns.push_back(std::move(c));
            try {
                conn->thread = std::thread([this, conn] { run(*conn); });
                ++openCount;
            } catch (const std::system_error&) {
                // Out of threads: this client is refused rather than the whole test ended.
                conns.pop_back();
                closeSocket(fd, true);
            }
        }
    }

    void run(Conn& c) {
        Close how = Close::Fin;
        if (!c.frozen) c.server = connectTarget(host, targetPort, [&] { return cancelled(c); });
        if (!c.frozen && c.server < 0) {
            // The target cannot be reached: reset the client, as a refused connection would, not leave it waiting.
            std::lock_guard<std::mutex> lock(mutex);
            how = c.kill == Close::None ? Close::Rst : c.kill;
        } else {
            {
                std::lock_guard<std::mutex> lock(mutex);
                c.ready = true;
            }
            how = pump(c);
        }
        closeSocket(c.client, how == Close::Rst);
        closeSocket(c.server, how == Close::Rst);
        std::lock_guard<std::mutex> lock(mutex);
        c.finished = true;
        --openCount;
        changed.notify_all();
    }

    Close pump(Conn& c) {
        Direction up{c.client, c.server, false};
        Direction down{c.server, c.client, true};
        up.hung = down.hung = c.frozen;
        char buffer[kChunk];
        for (;;) {
            Mode now;
            int delay;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) return Close::Fin;
                if (c.kill != Close::None) return c.kill;
                now = mode;
                delay = delayMs;
                if (c.seen != epoch) {
                    c.seen = epoch;
                    changed.notify_all();
                }
            }
            if (now == Mode::Hang) {
                for (Direction* d : {&up, &down}) {
                    d->hung = true;
                    d->pending.clear();
                    d->held = 0;
                }
            }
            if (up.done() && down.done()) return Close::Fin;

            // fds[0] is the client (read by up, written by down), fds[1] the server.
            pollfd fds[2] = {{c.client, 0, 0}, {c.server, 0, 0}};
            int timeout = kPollMs;
            const auto start = Clock::now();
            for (Direction* d : {&up, &down}) {
                pollfd& in = fds[d->toClient ? 1 : 0];
                pollfd& out = fds[d->toClient ? 0 : 1];
                if (d->from >= 0 && !d->eof && (d->hung || d->held < kMaxHeld)) in.events |= POLLIN;
                if (d->pending.empty()) continue;
                if (d->pending.front().due <= start) {
                    out.events |= POLLOUT;
                } else {
                    auto wait = std::chrono::ceil<std::chrono::milliseconds>(d->pending.front().due - start);
                    timeout = std::min(timeout, static_cast<int>(wait.count()));
                }
            }
            // A socket nobody waits on is left out: its hang-up would otherwise wake us in a loop.
            for (pollfd& p : fds)
                if (p.events == 0) p.fd = -1;
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) return Close::Rst;

            for (Direction* d : {&up, &down}) {
                const pollfd& in = fds[d->toClient ? 1 : 0];
                const pollfd& out = fds[d->toClient ? 0 : 1];
                if ((in.events & POLLIN) && (in.revents & (POLLIN | POLLHUP | POLLERR)) && !receive(*d, delay, buffer))
                    return Close::Rst;
                if ((out.events & POLLOUT) && (out.revents & (POLLOUT | POLLHUP | POLLERR)) && !forward(*d))
                    return Close::Rst;
                if (d->eof && d->pending.empty() && !d->hung && !d->shut) {
                    // The end of one way reaches the other side; the other way goes on.
                    shutdown(d->to, SHUT_WR);
                    d->shut = true;
                }
            }
        }
    }

    // False on a broken connection (the caller resets the other side, as the break would).
    bool receive(Direction& d, int delay, char* buffer) {
        ssize_t n = recv(d.from, buffer, kChunk, 0);
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        if (n == 0) {
            d.eof = true;
            return true;
        }
        if (d.hung) return true; // read so the peer's kernel keeps acking, then held back
        size_t keep = static_cast<size_t>(n);
        if (d.toClient) {
            std::lock_guard<std::mutex> lock(mutex);
            if (budget >= 0) {
                keep = std::min(keep, static_cast<size_t>(budget));
                budget -= static_cast<long>(keep);
            }
        }
        if (keep > 0) {
            d.pending.push_back({Clock::now() + std::chrono::milliseconds(delay), std::string(buffer, keep), 0});
            d.held += keep;
        }
        // What the budget let through is still delivered; the rest, and all that follows, is not.
        if (keep < static_cast<size_t>(n)) d.hung = true;
        return true;
    }

    bool forward(Direction& d) {
        const auto now = Clock::now();
        while (!d.pending.empty() && d.pending.front().due <= now) {
            Chunk& chunk = d.pending.front();
            ssize_t n = send(d.to, chunk.bytes.data() + chunk.sent, chunk.bytes.size() - chunk.sent, MSG_NOSIGNAL);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            chunk.sent += static_cast<size_t>(n);
            d.held -= static_cast<size_t>(n);
            if (chunk.sent < chunk.bytes.size()) return true; // partial write: wait until it can take more
            d.pending.pop_front();
        }
        return true;
    }
};

FaultProxy::FaultProxy(const std::string& targetHost, int targetPort) : m_impl(std::make_unique<Impl>()) {
    Impl& m = *m_impl;
    m.host = targetHost;
    m.targetPort = targetPort;
    m.listener = socket(AF_INET, SOCK_STREAM, 0);
    if (m.listener < 0) throw std::system_error(errno, std::generic_category(), "FaultProxy: socket");
    prepare(m.listener, false);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (bind(m.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m.listener, 64) != 0 ||
        getsockname(m.listener, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        int error = errno;
        ::close(m.listener);
        throw std::system_error(error, std::generic_category(), "FaultProxy: listen");
    }
    m.port = ntohs(addr.sin_port);
    m.acceptor = std::thread([&m] { m.acceptLoop(); });
}

FaultProxy::~FaultProxy() {
    Impl& m = *m_impl;
    m.stopping = true;
    m.acceptor.join();
    std::list<std::unique_ptr<Impl::Conn>> all;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        all.swap(m.conns);
    }
    for (auto& c : all)
        c->thread.join();
    ::close(m.listener);
}

int FaultProxy::port() const {
    return m_impl->port;
}

void FaultProxy::setMode(Mode mode, int delayMs) {
    Impl& m = *m_impl;
    std::unique_lock<std::mutex> lock(m.mutex);
    m.mode = mode;
    m.delayMs = mode == Mode::Delay ? std::max(0, delayMs) : 0;
    if (mode == Mode::Drop || mode == Mode::Reset) {
        for (auto& c : m.conns)
            if (c->kill == Close::None) c->kill = mode == Mode::Reset ? Close::Rst : Close::Fin;
    }
    m.waitTaken(lock);
}

void FaultProxy::hangAfter(long bytes) {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->budget = bytes < 0 ? -1 : bytes;
}

void FaultProxy::resetAll() {
    Impl& m = *m_impl;
    std::unique_lock<std::mutex> lock(m.mutex);
    for (auto& c : m.conns)
        c->kill = Close::Rst;
    m.waitTaken(lock);
}

int FaultProxy::accepted() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->acceptedCount;
}

int FaultProxy::open() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->openCount;
}

} // namespace testsupport
