// TCP transport of the identification-server client and the exchange that
// both requests share.
#include "asteroids/asteroid_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "asteroids/asteroids.hpp"
#include "hooks.hpp"
#include "message.hpp"

namespace {

int test_port = 0;
int test_wait_ms = 0;
int test_exchange_ms = 0;

using Deadline = std::chrono::steady_clock::time_point;

// Milliseconds left of a limit that began at start, never negative.
int remaining_ms(std::chrono::steady_clock::time_point start, int limit_ms)
{
    auto used = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    long left = limit_ms - static_cast<long>(used.count());
    return left > 0 ? static_cast<int>(left) : 0;
}

// How often a wait looks at the progress window's Cancel, ms.
constexpr int CANCEL_POLL_MS = 50;

// The progress window's Cancel, polled through the interface between the
// slices of every wait of an exchange where the window is shown; a press is
// remembered for the rest of the exchange.
class CancelWatch {
public:
    explicit CancelWatch(bool shown) : shown_(shown) {}
    bool poll()
    {
        if (shown_ && !pressed_) pressed_ = message_cancelled();
        return pressed_;
    }
    bool pressed() const { return pressed_; }

private:
    bool shown_;
    bool pressed_ = false;
};

// poll() on one descriptor for events, resumed after signals within the
// limit; the result as poll gives it. With cancel, the wait is cut into
// slices with a look at Cancel after each, and a press ends it as a
// time-out would (cancel then tells).
int poll_one(int socket, short events, int milliseconds, CancelWatch* cancel = nullptr)
{
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        int left = remaining_ms(start, milliseconds);
        pollfd p{socket, events, 0};
        int r = poll(&p, 1, cancel && left > CANCEL_POLL_MS ? CANCEL_POLL_MS : left);
        if (r > 0 || (r < 0 && errno != EINTR)) return r;
        if (cancel && cancel->poll()) return 0;
        if (r == 0 && remaining_ms(start, milliseconds) == 0) return 0;
    }
}

// The connection's socket, closed on every way out.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The progress window of the exchange and its failure alerts, shown only
// where the interface shows progress; closed on every way out.
class Progress {
public:
    Progress() : shown_(progress_shown())
    {
        if (shown_) open_message("Establishing connection");
    }
    ~Progress()
    {
        if (shown_) close_message();
    }
    bool shown() const { return shown_; }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    void write(const char* text)
    {
        if (shown_) write_message(text);
    }
    void alert(const char* text)
    {
        if (shown_) hooks.alert(text, "", "");
    }

private:
    bool shown_;
};

// How reading a message ended.
enum class Ended { AtNul, AtLimit, Closed, NoData, Cancelled };

// Reads one NUL-terminated message into text, piece by piece, each piece
// waited for at most the wait limit and all of them before the deadline of
// the exchange, stopping after max bytes or at a press of Cancel.
Ended read_message(int socket, std::string& text, size_t max, Deadline deadline, CancelWatch& cancel)
{
    constexpr size_t PIECE = 81;
    char buffer[PIECE + 1];
    text.clear();
    for (;;) {
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return Ended::NoData;
        int wait = left < asteroid_wait_ms() ? static_cast<int>(left) : asteroid_wait_ms();
        if (poll_one(socket, POLLIN, wait, &cancel) <= 0) return cancel.pressed() ? Ended::Cancelled : Ended::NoData;
        size_t limit = PIECE;
        if (max - text.size() < limit) limit = max - text.size();
        long got = read_from_server(socket, buffer, limit);
        if (got < 0) return Ended::Closed;
        if (got > 0 && buffer[got - 1] == '\0') {
            text.append(buffer, static_cast<size_t>(got - 1));
            return Ended::AtNul;
        }
        text.append(buffer, static_cast<size_t>(got));
        if (text.size() >= max) return Ended::AtLimit;
    }
}

// Splits a reply at its line ends ("\n", a "\r" before it dropped). A
// last piece without a line end is a line only in a complete reply.
void split_lines(const std::string& text, bool complete, std::vector<std::string>& lines)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (complete) lines.push_back(text.substr(start));
            break;
        }
        size_t len = end - start;
        if (len > 0 && text[end - 1] == '\r') len--;
        lines.push_back(text.substr(start, len));
        start = end + 1;
    }
}

}  // namespace

void set_asteroid_connection_for_tests(int port, int wait_ms)
{
    test_port = port;
    test_wait_ms = wait_ms;
}

int asteroid_port()
{
    return test_port > 0 ? test_port : ASTEROID_PORT;
}

int asteroid_wait_ms()
{
    return test_wait_ms > 0 ? test_wait_ms : ASTEROID_WAIT_MS;
}

void set_asteroid_exchange_limit_for_tests(int exchange_ms)
{
    test_exchange_ms = exchange_ms;
}

int asteroid_exchange_ms()
{
    return test_exchange_ms > 0 ? test_exchange_ms : ASTEROID_EXCHANGE_MS;
}

std::optional<in_addr> atoaddr(const char* host)
{
    if (host == nullptr || *host == '\0') return std::nullopt;
    in_addr a{};
    if (inet_pton(AF_INET, host, &a) == 1) return a;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0 || list == nullptr) return std::nullopt;
    std::optional<in_addr> found;
    for (addrinfo* p = list; p; p = p->ai_next)
        if (p->ai_family == AF_INET && p->ai_addr) {
            found = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr;
            break;
        }
    freeaddrinfo(list);
    return found;
}

namespace {

// make_connection, its wait for the connection watching cancel when given.
int connect_to(const char* host, std::string& error, CancelWatch* cancel)
{
    std::optional<in_addr> address = atoaddr(host);
    if (!address) {
        error = "make_connection:  Invalid network address!\n";
        return -1;
    }
    error = "make_connection:  Connect failed!\n";
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(asteroid_port()));
    sa.sin_addr = *address;
    // Non-blocking, so that an unreachable host costs the wait limit and
    // not the system's connect time-out of minutes.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) {
            close(fd);
            return -1;
        }
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (poll_one(fd, POLLOUT, asteroid_wait_ms(), cancel) <= 0 ||
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
            close(fd);
            return -1;
        }
    }
    error.clear();
    return fd;
}

// sock_write, its waits for room watching cancel when given.
long write_to(int socket, const char* text, size_t length, CancelWatch* cancel)
{
    std::string message(text, length);
    message.push_back('\0');
    size_t done = 0;
    while (done < message.size()) {
        ssize_t w = send(socket, message.data() + done, message.size() - done, MSG_NOSIGNAL);
        if (w > 0) {
            done += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (poll_one(socket, POLLOUT, asteroid_wait_ms(), cancel) > 0) continue;
            return 0;
        }
        return static_cast<long>(w);
    }
    return static_cast<long>(length) + 1;
}

}  // namespace

int make_connection(const char* host, std::string& error)
{
    return connect_to(host, error, nullptr);
}

long sock_write(int socket, const char* text, size_t length)
{
    return write_to(socket, text, length, nullptr);
}

long read_from_server(int socket, char* buffer, size_t limit)
{
    size_t n = 0;
    while (n < limit) {
        char c;
        ssize_t r = recv(socket, &c, 1, 0);
        if (r == 1) {
            buffer[n++] = c;
            if (c == '\0') break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // Nothing more has arrived yet: the piece ends here and the caller
        // waits (with its limit) for the next one.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Closed or failed: the bytes of this piece still count; the next
        // call reports the end.
        if (n > 0) break;
        buffer[0] = '\0';
        return -1;
    }
    buffer[n] = '\0';
    return static_cast<long>(n);
}

int wait_for_data(int socket, int milliseconds)
{
    return poll_one(socket, POLLIN, milliseconds);
}

bool asteroid_exchange(const char* host, const char* identifier, const std::string& request,
                       std::vector<std::string>& lines, ExchangeEnd* how)
{
    ExchangeEnd unused;
    ExchangeEnd& end = how ? *how : unused;
    end = ExchangeEnd::Failed;
    lines.clear();
    // A server that drips its answer cannot keep the window waiting for
    // longer than this, however short each of its pauses.
    Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(asteroid_exchange_ms());
    Progress progress;
    CancelWatch cancel(progress.shown());
    // A press of Cancel ends the exchange without a word.
    auto failed = [&](const char* text) {
        if (cancel.pressed())
            end = ExchangeEnd::Cancelled;
        else
            progress.alert(text);
        return false;
    };
    std::string error;
    Socket sock(connect_to(host, error, &cancel));
    if (sock.fd() < 0) return failed(error.c_str());
    const char* timeout = "Server timeout or error";
    size_t id_len = strlen(identifier);
    if (write_to(sock.fd(), identifier, id_len, &cancel) != static_cast<long>(id_len) + 1) return failed(timeout);
    progress.write("Waiting for server response");
    std::string text;
    // A peer that closes instead of greeting (or never ends its greeting)
    // is as good as silent.
    if (read_message(sock.fd(), text, ASTEROID_MAX_REPLY, deadline, cancel) != Ended::AtNul) return failed(timeout);
    // A server that cannot serve (busy, say) answers in place of greeting.
    if (text.compare(0, 5, "ERROR") == 0) {
        split_lines(text, true, lines);
        end = ExchangeEnd::Replied;
        return true;
    }
    progress.write("Sending command");
    if (write_to(sock.fd(), request.data(), request.size(), &cancel) != static_cast<long>(request.size()) + 1)
        return failed(timeout);
    progress.write("Waiting for response");
    Ended ended = read_message(sock.fd(), text, ASTEROID_MAX_REPLY, deadline, cancel);
    if (ended == Ended::AtNul || ended == Ended::AtLimit) {
        // A reply past the size limit keeps its complete lines.
        split_lines(text, ended == Ended::AtNul, lines);
        end = ExchangeEnd::Replied;
        return true;
    }
    // The connection closed, failed or fell silent before the reply's NUL:
    // what came is no whole answer. Its complete lines are handed back for
    // the caller's message.
    if (ended == Ended::Cancelled || text.empty()) return failed(timeout);
    split_lines(text, false, lines);
    end = ExchangeEnd::CutShort;
    return false;
}
