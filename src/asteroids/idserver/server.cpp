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
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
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
    Working,     // the request is with a worker
    Reply,       // sending the reply
    Closing,     // reply sent and our side shut: reading until the client closes
};

struct Connection {
    int fd = -1;
    Phase phase = Phase::Identifier;
    std::string message;          // the message being read, at most its limit kept
    bool too_long = false;        // bytes beyond the limit were dropped
    std::string out;              // bytes still to send from `sent` on
    size_t sent = 0;
    Clock::time_point deadline;   // of the request phase, or of the reply
    Clock::time_point active;     // last byte read or sent
};

// The worker threads: requests in, replies out. A finished reply is
// announced by a byte on wake_fd, so that the connection thread's poll
// returns.
class Workers {
public:
    Workers(int count, const std::vector<Orbit>& orbits, int wake_fd) : orbits_(orbits), wake_fd_(wake_fd)
    {
        // The server runs until the process ends: the threads are never
        // joined.
        for (int k = 0; k < std::max(1, count); k++) std::thread([this] { run(); }).detach();
    }

    void submit(uint64_t id, std::string request)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.emplace_back(id, std::move(request));
        }
        wanted_.notify_one();
    }

    // The replies finished since the last call, by connection.
    std::vector<std::pair<uint64_t, std::string>> take()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<uint64_t, std::string>> out;
        out.swap(done_);
        return out;
    }

private:
    void run()
    {
        for (;;) {
            std::pair<uint64_t, std::string> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wanted_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            std::string reply;
            try {
                reply = answer_request(job.second, orbits_);
            } catch (const std::exception&) {
                // Out of memory for this request alone: the others go on.
                reply = "ERROR request failed\n";
            }
            {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.emplace_back(job.first, std::move(reply));
            }
            // A full pipe already wakes the poll.
            char c = 1;
            ssize_t ignored = write(wake_fd_, &c, 1);
            (void)ignored;
        }
    }

    const std::vector<Orbit>& orbits_;
    const int wake_fd_;
    std::mutex mutex_;
    std::condition_variable wanted_;
    std::deque<std::pair<uint64_t, std::string>> jobs_;
    std::vector<std::pair<uint64_t, std::string>> done_;
};

// All open connections, served from one thread.
class Connections {
public:
    Connections(const std::vector<Orbit>& orbits, const IdServerLimits& limits, Workers& workers)
        : limits_(limits), workers_(workers), greeting_("idserver " + std::to_string(orbits.size()) + " orbits")
    {
    }

    void add(int fd, Clock::time_point now)
    {
        if (open_.size() >= static_cast<size_t>(limits_.max_connections) && !drop_idle_longest()) {
            close(fd);
            return;
        }
        Connection c;
        c.fd = fd;
        c.deadline = now + std::chrono::milliseconds(limits_.request_ms);
        c.active = now;
        open_.emplace(next_id_++, std::move(c));
    }

    // Closes the connection idle longest among those not with a worker;
    // false when there is none.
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

    static bool reading(const Connection& c)
    {
        return c.phase == Phase::Identifier || c.phase == Phase::Request || c.phase == Phase::Closing;
    }

    void drop(Entry it)
    {
        close(it->second.fd);
        open_.erase(it);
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

    // Reads what has arrived: the identifier, then the request; in the
    // closing phase whatever the client still sends is dropped.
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
            if (n < 0 || (n == 0 && c.phase == Phase::Closing)) {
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
            if (c.phase != Phase::Closing && !consume(it, buf, static_cast<size_t>(n), now)) return;
        }
    }

    // Takes bytes of the identifier or the request; at a message's NUL the
    // greeting is queued or the request handed to a worker. Bytes after
    // the request's NUL are not part of the exchange. False when the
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
            } else {
                c.phase = Phase::Working;
                workers_.submit(it->first, std::move(c.message));
                c.message.clear();
            }
        }
        return true;
    }

    const IdServerLimits limits_;
    Workers& workers_;
    const std::string greeting_;
    std::map<uint64_t, Connection> open_;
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
    Workers workers(limits.workers, orbits, wake[1]);
    Connections connections(orbits, limits, workers);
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
            connections.replies(workers.take(), now);
        }
        for (size_t k = 2; k < fds.size(); k++)
            if (fds[k].revents) connections.ready(ids[k - 2], fds[k].revents, now);

        if (fds[1].revents & POLLIN) {
            for (;;) {
                int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    connections.add(fd, now);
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
