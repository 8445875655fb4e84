// Connections of the identification server.
#include "asteroids/idserver/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "asteroids/idserver/requests.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until t, rounded up (so that a wait until a
// deadline does not end just before it), 0 when past.
int ms_until(Clock::time_point t, Clock::time_point now)
{
    long us = std::chrono::duration_cast<std::chrono::microseconds>(t - now).count();
    if (us <= 0) return 0;
    return static_cast<int>(std::min<long>((us + 999) / 1000, 1L << 30));
}

// Where a connection stands in its exchange.
enum class Phase {
    Identifier,  // reading the identifier
    Request,     // reading the request (the greeting may still be going out)
    Working,     // the request is being computed (what the client sends is dropped)
    Reply,       // sending the reply
    Closing,     // reply sent and our side shut: reading until the client closes
};

struct Connection {
    int fd = -1;
    uint32_t address = 0;         // the client's IPv4 address
    Phase phase = Phase::Identifier;
    std::string message;          // the message being read, at most its limit kept
    bool too_long = false;        // bytes beyond the limit were dropped
    std::string out;              // bytes still to send from `sent` on
    size_t sent = 0;
    Clock::time_point deadline;   // of the request phase, or of the reply
    Clock::time_point active;     // last byte read or sent
};

// All open connections, served from one thread.
class Connections {
public:
    Connections(const std::vector<Orbit>& orbits, const IdServerLimits& limits, RequestPool& pool)
        : orbits_(orbits), limits_(limits), pool_(pool),
          greeting_("idserver " + std::to_string(orbits.size()) + " orbits")
    {
    }

    void add(int fd, uint32_t address, Clock::time_point now)
    {
        if (open_.size() >= static_cast<size_t>(limits_.max_connections) && !drop_idle_longest()) {
            close(fd);
            return;
        }
        Connection c;
        c.fd = fd;
        c.address = address;
        c.deadline = now + std::chrono::milliseconds(limits_.request_ms);
        c.active = now;
        open_.emplace(next_id_++, std::move(c));
    }

    // Closes the connection idle longest among those whose request is not
    // being computed; false when there is none.
    bool drop_idle_longest()
    {
        auto oldest = open_.end();
        for (auto it = open_.begin(); it != open_.end(); ++it) {
            if (it->second.phase == Phase::Working) continue;
            if (oldest == open_.end() || it->second.active < oldest->second.active) oldest = it;
        }
        if (oldest == open_.end()) return false;
        drop(oldest);
        return true;
    }

    // Adds the descriptors to poll to fds (their connections to ids) and
    // brings next forward to the earliest deadline.
    void poll_set(std::vector<pollfd>& fds, std::vector<uint64_t>& ids, Clock::time_point& next) const
    {
        for (const auto& entry : open_) {
            const Connection& c = entry.second;
            short events = 0;
            if (reading(c)) events |= POLLIN;
            if (c.sent < c.out.size()) events |= POLLOUT;
            if (c.phase != Phase::Working) next = std::min(next, c.deadline);
            if (events == 0) continue;
            fds.push_back(pollfd{c.fd, events, 0});
            ids.push_back(entry.first);
        }
    }

    // Acts on what poll reported for connection id.
    void ready(uint64_t id, short revents, Clock::time_point now)
    {
        auto it = open_.find(id);
        if (it == open_.end()) return;
        if (revents & POLLNVAL) {
            drop(it);
            return;
        }
        // An error or hang-up shows in the send or the read it fails.
        const bool failed = revents & (POLLERR | POLLHUP);
        if ((revents & POLLOUT || failed) && it->second.sent < it->second.out.size() && !flush(it, now)) return;
        if ((revents & POLLIN || failed) && reading(it->second)) receive(it, now);
    }

    // Hands the finished replies to their connections.
    void replies(std::vector<std::pair<uint64_t, std::string>> done, Clock::time_point now)
    {
        for (auto& r : done) {
            auto it = open_.find(r.first);
            if (it == open_.end() || it->second.phase != Phase::Working) continue;
            finished_working(it->second);
            answer(it, r.second, now);
        }
    }

    // Closes every connection whose phase has run out of time: a request
    // not complete, a reply not taken.
    void expire(Clock::time_point now)
    {
        for (auto it = open_.begin(); it != open_.end();) {
            auto here = it++;
            if (here->second.phase != Phase::Working && now >= here->second.deadline) drop(here);
        }
    }

private:
    using Entry = std::map<uint64_t, Connection>::iterator;

    // Every phase but the reply's reads: while the request is computed,
    // so as to see the client go.
    static bool reading(const Connection& c) { return c.phase != Phase::Reply; }

    // Closes the connection; a request still being computed for it is
    // given up.
    void drop(Entry it)
    {
        if (it->second.phase == Phase::Working) {
            pool_.cancel(it->first);
            finished_working(it->second);
        }
        close(it->second.fd);
        open_.erase(it);
    }

    // The connection's request is computed no longer: its reply is next.
    void finished_working(Connection& c)
    {
        auto count = working_.find(c.address);
        if (count != working_.end() && --count->second <= 0) working_.erase(count);
        c.phase = Phase::Reply;
    }

    // Hands the complete request to the computing threads, or answers it
    // at once: a request that does not parse, one beyond the client
    // address's share, or one that cannot be computed (no computing
    // thread, no memory). False when the connection was closed.
    bool compute(Entry it, Clock::time_point now)
    {
        Connection& c = it->second;
        auto count = working_.find(c.address);
        if (count != working_.end() && count->second >= limits_.per_address)
            return answer(it, "ERROR too many requests from this address\n", now);
        if (pool_.started() == 0) return answer(it, "ERROR request failed\n", now);
        std::string reply;
        try {
            auto work = std::make_unique<RequestWork>(c.message, orbits_);
            if (work->slices() > 0) {
                int& working = working_[c.address];
                pool_.submit(it->first, c.address, std::move(work));
                working++;
                c.phase = Phase::Working;
                c.message.clear();
                return true;
            }
            reply = work->reply();
        } catch (const std::exception&) {
            count = working_.find(c.address);
            if (count != working_.end() && count->second == 0) working_.erase(count);
            reply = "ERROR request failed\n";
        }
        c.message.clear();
        return answer(it, reply, now);
    }

    // Queues text as the connection's last message, under the reply's
    // deadline, and starts sending it; false when the connection was closed.
    bool answer(Entry it, const std::string& text, Clock::time_point now)
    {
        Connection& c = it->second;
        c.out.append(text);
        c.out.push_back('\0');
        c.phase = Phase::Reply;
        c.deadline = now + std::chrono::milliseconds(limits_.reply_ms);
        return flush(it, now);
    }

    // Sends what the socket takes now; false when the connection was
    // closed. After the reply's last byte our side is shut, and the
    // connection is kept until the client closes: closing it with bytes
    // of the client unread would reset it and could lose the reply.
    bool flush(Entry it, Clock::time_point now)
    {
        Connection& c = it->second;
        while (c.sent < c.out.size()) {
            ssize_t w = send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            if (w <= 0) {
                drop(it);
                return false;
            }
            c.sent += static_cast<size_t>(w);
            c.active = now;
        }
        c.out.clear();
        c.sent = 0;
        if (c.phase == Phase::Reply) {
            shutdown(c.fd, SHUT_WR);
            c.phase = Phase::Closing;
        }
        return true;
    }

    // Reads what has arrived: the identifier, then the request; while the
    // request is computed and in the closing phase whatever the client
    // still sends is dropped, and its end closes the connection (a client
    // that ends its side before the reply has gone: its request is given
    // up).
    void receive(Entry it, Clock::time_point now)
    {
        Connection& c = it->second;
        char buf[16384];
        // A few buffers per turn, so that a client that floods the server
        // does not keep the others waiting.
        for (int turn = 0; turn < 4 && reading(c); turn++) {
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            const bool exchanging = c.phase == Phase::Identifier || c.phase == Phase::Request;
            if (n < 0 || (n == 0 && !exchanging)) {
                drop(it);
                return;
            }
            if (n == 0) {
                // The client shut its sending side before the message's NUL.
                answer(it, c.phase == Phase::Identifier ? "ERROR identifier not complete\n"
                                                        : "ERROR request not complete\n",
                       now);
                return;
            }
            c.active = now;
            if (exchanging && !consume(it, buf, static_cast<size_t>(n), now)) return;
        }
    }

    // Takes bytes of the identifier or the request; at a message's NUL the
    // greeting is queued or the request computed. Bytes after the
    // request's NUL are not part of the exchange. False when the
    // connection was closed.
    bool consume(Entry it, const char* bytes, size_t n, Clock::time_point now)
    {
        Connection& c = it->second;
        size_t at = 0;
        while (at < n && (c.phase == Phase::Identifier || c.phase == Phase::Request)) {
            const char* nul = static_cast<const char*>(memchr(bytes + at, '\0', n - at));
            size_t length = nul ? static_cast<size_t>(nul - (bytes + at)) : n - at;
            size_t limit = c.phase == Phase::Identifier ? IDSERVER_MAX_IDENTIFIER : IDSERVER_MAX_REQUEST;
            size_t room = limit - std::min(limit, c.message.size());
            if (length > room) c.too_long = true;
            c.message.append(bytes + at, std::min(length, room));
            at += length;
            if (!nul) return true;
            at++;
            if (c.phase == Phase::Identifier) {
                // The identifier is not kept: nothing depends on it.
                c.message.clear();
                c.too_long = false;
                c.phase = Phase::Request;
                c.out.append(greeting_);
                c.out.push_back('\0');
                if (!flush(it, now)) return false;
            } else if (c.too_long) {
                return answer(it, "ERROR request too long\n", now);
            } else if (!compute(it, now)) {
                return false;
            }
        }
        return true;
    }

    const std::vector<Orbit>& orbits_;
    const IdServerLimits limits_;
    RequestPool& pool_;
    const std::string greeting_;
    std::map<uint64_t, Connection> open_;
    std::map<uint32_t, int> working_;  // requests being computed, by client address
    uint64_t next_id_ = 1;
};

// The connections the descriptor limit leaves room for, beside the
// server's own descriptors.
int connections_allowed(int wanted)
{
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return wanted;
    long room = static_cast<long>(r.rlim_cur) - 16;
    return static_cast<int>(std::max(1L, std::min(static_cast<long>(wanted), room)));
}

}  // namespace

int idserver_listen(const std::string& address, int& port, std::string& error)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
        error = "not an IPv4 address: " + address;
        return -1;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = "cannot create a socket";
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 128) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

void idserver_serve(int listen_fd, const std::vector<Orbit>& orbits, const IdServerLimits& wanted)
{
    IdServerLimits limits = wanted;
    limits.max_connections = connections_allowed(limits.max_connections);
    fcntl(listen_fd, F_SETFL, fcntl(listen_fd, F_GETFL) | O_NONBLOCK);
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("idserver: pipe");
        _exit(1);
    }
    const int wake_fd = wake[1];
    // A finished reply is announced by a byte on the pipe, so that poll
    // returns; a full pipe wakes it already.
    RequestPool pool(static_cast<unsigned>(std::max(0, limits.threads)), [wake_fd] {
        char c = 1;
        ssize_t ignored = write(wake_fd, &c, 1);
        (void)ignored;
    });
    if (pool.started() == 0)
        fprintf(stderr,
                "idserver: no computing thread could be started (%s): every request gets \"ERROR request failed\"\n",
                pool.start_error().c_str());
    else if (pool.started() < pool.wanted())
        fprintf(stderr, "idserver: %u of %u computing threads started (%s)\n", pool.started(), pool.wanted(),
                pool.start_error().c_str());
    Connections connections(orbits, limits, pool);
    // Out of descriptors with no connection to close: accepting waits a
    // moment instead of spinning on the pending connection.
    Clock::time_point accept_again = Clock::now();

    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    for (;;) {
        Clock::time_point now = Clock::now();
        fds.clear();
        ids.clear();
        fds.push_back(pollfd{wake[0], POLLIN, 0});
        const bool accepting = now >= accept_again;
        fds.push_back(pollfd{accepting ? listen_fd : -1, POLLIN, 0});
        Clock::time_point next = accepting ? now + std::chrono::hours(1) : accept_again;
        connections.poll_set(fds, ids, next);
        if (poll(fds.data(), fds.size(), ms_until(next, now)) < 0 && errno != EINTR) {
            perror("idserver: poll");
            _exit(1);
        }
        now = Clock::now();

        if (fds[0].revents & POLLIN) {
            char drain[256];
            while (read(wake[0], drain, sizeof drain) > 0) {
            }
            connections.replies(pool.take(), now);
        }
        for (size_t k = 2; k < fds.size(); k++)
            if (fds[k].revents) connections.ready(ids[k - 2], fds[k].revents, now);

        if (fds[1].revents & POLLIN) {
            for (;;) {
                sockaddr_in peer{};
                socklen_t length = sizeof peer;
                int fd =
                    accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    connections.add(fd, peer.sin_family == AF_INET ? ntohl(peer.sin_addr.s_addr) : 0, now);
                    continue;
                }
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if ((errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) &&
                    !connections.drop_idle_longest())
                    accept_again = now + std::chrono::milliseconds(100);
                break;
            }
        }
        connections.expire(now);
    }
}
