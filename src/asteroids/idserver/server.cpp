// Connections of the identification server.
#include "asteroids/idserver/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "asteroids/idserver/requests.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Reads one message up to its NUL (not kept), at most max bytes, each
// piece waited for at most the wait limit and the whole before deadline.
// False on silence, a close, an error or an over-long message.
bool read_message(int fd, std::string& text, size_t max, Clock::time_point deadline)
{
    text.clear();
    char buf[256];
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(std::min<long>(left, IDSERVER_WAIT_MS)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        // Peek first so that nothing past the NUL is consumed.
        ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        size_t take = 0;
        bool end = false;
        while (take < static_cast<size_t>(n)) {
            if (buf[take++] == '\0') {
                end = true;
                break;
            }
        }
        if (recv(fd, buf, take, 0) != static_cast<ssize_t>(take)) return false;
        text.append(buf, end ? take - 1 : take);
        if (end) return true;
        if (text.size() > max) return false;
    }
}

bool send_message(int fd, const std::string& text)
{
    std::string out = text;
    out.push_back('\0');
    size_t done = 0;
    while (done < out.size()) {
        ssize_t w = send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, IDSERVER_WAIT_MS) <= 0) return false;
            continue;
        }
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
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
    std::string identifier, request;
    // A client that drips its messages cannot hold a connection for long.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(2 * IDSERVER_WAIT_MS);
    if (!read_message(fd, identifier, IDSERVER_MAX_IDENTIFIER, deadline)) return;
    std::string greeting = "idserver " + std::to_string(orbits.size()) + " orbits";
    if (!send_message(fd, greeting)) return;
    if (!read_message(fd, request, IDSERVER_MAX_REQUEST, deadline)) {
        // An over-long request still gets its answer, once the client has
        // sent it all (closing on unread data would reset the connection
        // before the answer arrives); silence gets none.
        if (request.size() > IDSERVER_MAX_REQUEST) {
            std::string rest;
            if (read_message(fd, rest, 1 << 20, deadline)) send_message(fd, "ERROR request too long\n");
        }
        return;
    }
    send_message(fd, answer_request(request, orbits));
}

void idserver_serve(int listen_fd, const std::vector<Orbit>& orbits)
{
    std::mutex m;
    std::condition_variable cv;
    int active = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return active < IDSERVER_CONNECTIONS; });
        }
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(m);
            active++;
        }
        std::thread([fd, &orbits, &m, &cv, &active] {
            idserver_exchange(fd, orbits);
            close(fd);
            std::lock_guard<std::mutex> lock(m);
            active--;
            cv.notify_one();
        }).detach();
    }
}
