// Connections of the identification server.
#include "asteroids/idserver/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "asteroids/idserver/requests.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point deadline)
{
    long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long>(left, 1L << 30)) : 0;
}

// Waits for events on a non-blocking socket until deadline; false on
// time-out or error.
bool wait_until(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        int left = ms_until(deadline);
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

// How reading a message ended.
enum class Read { Message, TooLong, Failed };

// Reads one message up to its NUL (not kept) before deadline. At most max
// bytes are kept; the rest of a longer message is read and dropped, so
// that a connection's memory stays bounded whatever the client sends.
Read read_message(int fd, std::string& text, size_t max, Clock::time_point deadline)
{
    text.clear();
    bool too_long = false;
    char buf[256];
    for (;;) {
        // Peek first so that nothing past the NUL is consumed.
        ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until(fd, POLLIN, deadline)) return Read::Failed;
            continue;
        }
        if (n <= 0) return Read::Failed;
        size_t take = 0;
        bool end = false;
        while (take < static_cast<size_t>(n)) {
            if (buf[take++] == '\0') {
                end = true;
                break;
            }
        }
        if (recv(fd, buf, take, 0) != static_cast<ssize_t>(take)) return Read::Failed;
        size_t keep = end ? take - 1 : take;
        if (text.size() + keep > max) {
            too_long = true;
            keep = text.size() < max ? max - text.size() : 0;
        }
        text.append(buf, keep);
        if (end) return too_long ? Read::TooLong : Read::Message;
        if (ms_until(deadline) <= 0) return Read::Failed;
    }
}

// Sends text and its NUL before deadline; a client that does not read its
// reply loses the connection then.
bool send_message(int fd, const std::string& text, Clock::time_point deadline)
{
    std::string out = text;
    out.push_back('\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t w = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait_until(fd, POLLOUT, deadline)) return false;
            continue;
        }
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// Serves a connection beyond the limit: "ERROR busy" in place of the
// greeting and of the reply, within a short deadline of its own.
void busy_exchange(int fd)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(IDSERVER_BUSY_MS);
    std::string text;
    if (read_message(fd, text, IDSERVER_MAX_IDENTIFIER, deadline) == Read::Failed) return;
    if (!send_message(fd, "ERROR busy", deadline)) return;
    if (read_message(fd, text, IDSERVER_MAX_REQUEST, deadline) == Read::Failed) return;
    send_message(fd, "ERROR busy\n", deadline);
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
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        error = "cannot listen on " + address + " port " + std::to_string(port) + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

void idserver_exchange(int fd, const std::vector<Orbit>& orbits)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string identifier, request;
    // One deadline for the whole connection, reading and sending: a client
    // that drips its messages or never reads its reply cannot hold a
    // connection for long.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(IDSERVER_CONNECTION_MS);
    if (read_message(fd, identifier, IDSERVER_MAX_IDENTIFIER, deadline) == Read::Failed) return;
    std::string greeting = "idserver " + std::to_string(orbits.size()) + " orbits";
    if (!send_message(fd, greeting, deadline)) return;
    switch (read_message(fd, request, IDSERVER_MAX_REQUEST, deadline)) {
    case Read::Failed:
        return;
    case Read::TooLong:
        // Answered once the client has sent it all: closing on unread data
        // would reset the connection before the answer arrives.
        send_message(fd, "ERROR request too long\n", deadline);
        return;
    case Read::Message:
        send_message(fd, answer_request(request, orbits), deadline);
        return;
    }
}

void idserver_serve(int listen_fd, const std::vector<Orbit>& orbits)
{
    std::mutex m;
    int active = 0, turned_away = 0;
    for (;;) {
        // Accepting never waits for a free slot, so that a client beyond
        // the limit hears at once that the server is busy.
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors: give the connections a moment to end.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        bool serve = false, refuse = false;
        {
            std::lock_guard<std::mutex> lock(m);
            if (active < IDSERVER_CONNECTIONS) {
                serve = true;
                active++;
            } else if (turned_away < IDSERVER_BUSY_CONNECTIONS) {
                refuse = true;
                turned_away++;
            }
        }
        if (!serve && !refuse) {
            close(fd);
            continue;
        }
        std::thread([fd, serve, &orbits, &m, &active, &turned_away] {
            if (serve) idserver_exchange(fd, orbits);
            else busy_exchange(fd);
            close(fd);
            std::lock_guard<std::mutex> lock(m);
            (serve ? active : turned_away)--;
        }).detach();
    }
}
