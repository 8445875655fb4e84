/*
 * Runs a fake server in a background thread on a loopback listener. It accepts one connection at a
 * time, plays the matching script on it, and records the identifier and request it received under
 * a mutex for the test to read. Each poll while reading messages or waiting for a close is bounded
 * at 10 s. The accept loop polls every 50 ms, so the destructor's stop flag is seen promptly.
 * unused_port and FullListener reuse the same bind-to-port-0 helper, one for a port with no
 * listener and one for a port whose queue is held by a connection that is never accepted.
 */
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace vktest {

namespace {

constexpr int LIMIT_MS = 10000;

int loopback_socket(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Reads up to a NUL (not stored), each byte waited for at most the limit.
bool read_message(int fd, std::string& text)
{
    text.clear();
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Each byte has its own 10 s bound, so a slow sender can stretch the whole read well past
        // it.
        if (poll(&p, 1, LIMIT_MS) <= 0) return false;
        char c;
        // Reads one byte per recv so that nothing after the NUL is taken from the socket.
        ssize_t r = recv(fd, &c, 1, 0);
        if (r <= 0) return false;
        if (c == '\0') return true;
        text.push_back(c);
    }
}

bool send_all(int fd, const char* data, size_t n)
{
    while (n > 0) {
        ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
        // EINTR retries; a short send advances data and loops for the rest.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Waits until the peer closes (or the limit passes), so that silence lasts.
void wait_for_close(int fd)
{
    pollfd p{fd, POLLIN, 0};
    char c;
    // Returns on end of file, on an error, or after 10 s with no byte, and drops any bytes
    // received meanwhile.
    while (poll(&p, 1, LIMIT_MS) > 0 && recv(fd, &c, 1, 0) > 0) {
    }
}

}  // namespace

ScriptedServer::ScriptedServer(ServerScript script) : ScriptedServer(std::vector<ServerScript>{std::move(script)}) {}

ScriptedServer::ScriptedServer(std::vector<ServerScript> scripts) : scripts_(std::move(scripts))
{
    // An empty list gets one default script, so scripts_.size() - 1 in run never underflows.
    if (scripts_.empty()) scripts_.emplace_back();
    listen_fd_ = loopback_socket(port_);
    // If listen fails, the socket is closed and no thread starts, so no connection is ever served.
    if (listen_fd_ >= 0 && listen(listen_fd_, 8) != 0) {
        close(listen_fd_);
        listen_fd_ = -1;
    }
    // The thread starts last, after scripts_, listen_fd_ and port_ are set, because run reads
    // them.
    if (listen_fd_ >= 0) thread_ = std::thread([this] { run(); });
}

ScriptedServer::~ScriptedServer()
{
    // run checks stop_ between accepts (at most 50 ms apart), and serve's reply loop checks it
    // between pieces. Other waits inside serve can last up to 10 s each.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    // The socket is closed only after the join, because run polls and accepts on it until it
    // stops.
    if (listen_fd_ >= 0) close(listen_fd_);
}

std::vector<ServerExchange> ScriptedServer::exchanges(size_t count, int limit_ms)
{
    // t counts 10 ms sleeps, not elapsed time. With count 0 the call returns at once with a copy
    // of the exchanges so far.
    for (int t = 0;; t += 10) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (exchanges_.size() >= count || t >= limit_ms) return exchanges_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void ScriptedServer::run()
{
    size_t served = 0;
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0) continue;
        // Connections are served one after another in accept order. With 3 scripts, connections 0,
        // 1 and 2 play scripts 0, 1 and 2, and every later connection plays script 2.
        serve(fd, scripts_[std::min(served++, scripts_.size() - 1)]);
        close(fd);
    }
}

void ScriptedServer::serve(int fd, const ServerScript& s)
{
    ServerExchange ex;
    // Each connection is recorded once, with whatever was read before a failure or a scripted
    // stop.
    auto record = [&] {
        std::lock_guard<std::mutex> lock(mutex_);
        exchanges_.push_back(ex);
    };
    bool got = read_message(fd, ex.identifier);
    if (!got || s.greeting_mode == ServerScript::Greeting::CloseAfterIdentifier) {
        record();
        return;
    }
    if (s.greeting_mode == ServerScript::Greeting::Silent) {
        record();
        wait_for_close(fd);
        return;
    }
    // The greeting is sent with its terminating NUL, which c_str() holds just past size().
    if (!send_all(fd, s.greeting.c_str(), s.greeting.size() + 1) || !read_message(fd, ex.request)) {
        record();
        return;
    }
    // The exchange is recorded before any reply bytes go out, so a test can see the request while
    // a delayed reply is still being sent.
    record();
    // Closing with the linger time 0 resets the connection.
    if (s.reset) {
        // SO_LINGER is set before the return paths, so run's close also resets the connection
        // under CloseAfterRequest and Silent.
        linger l{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (s.reply_mode == ServerScript::Reply::CloseAfterRequest) return;
    if (s.reply_mode == ServerScript::Reply::Silent) {
        wait_for_close(fd);
        return;
    }
    std::string out = s.reply;
    if (s.nul) out.push_back('\0');
    // Example: reply "abcde" with nul gives 6 bytes. close_after 4 cuts it to "abcd" with no NUL,
    // and piece 3 then sends "abc" and "d", each after delay_ms.
    if (s.close_after < out.size()) out.resize(s.close_after);
    size_t piece = s.piece ? s.piece : out.size();
    for (size_t at = 0; at < out.size() && !stop_; at += piece) {
        if (s.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delay_ms));
        // The last piece may be shorter than piece.
        size_t n = out.size() - at < piece ? out.size() - at : piece;
        if (!send_all(fd, out.data() + at, n)) return;
    }
    // Without a NUL the reply only ends when the client gives up.
    if (!s.nul && s.close_after >= out.size()) wait_for_close(fd);
}

int unused_port()
{
    int port = 0;
    int fd = loopback_socket(port);
    // Returns 0 when no socket could be bound. The socket never listened, and the port is released
    // for reuse.
    if (fd < 0) return 0;
    close(fd);
    return port;
}

FullListener::FullListener()
{
    int port = 0;
    listener_ = loopback_socket(port);
    // The listener uses backlog 0. If any setup step fails, port_ stays 0.
    if (listener_ < 0 || listen(listener_, 0) != 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The filler's connection is never accepted and holds the listener's queue. port_ is set only
    // when it connected, so port() 0 means not ready.
    if (filler_ >= 0 && connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) port_ = port;
}

FullListener::~FullListener()
{
    if (filler_ >= 0) close(filler_);
    if (listener_ >= 0) close(listener_);
}

}  // namespace vktest
