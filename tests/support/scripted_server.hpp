// A stand-in identification server on 127.0.0.1 (an ephemeral port) that
// plays a script (or one per connection): it receives the identifier, greets (or not), receives the
// request and sends a reply as whole, drip-fed or broken off. It records
// what each connection sent. Runs on its own thread until destroyed; every
// wait is bounded, so a test that goes wrong cannot hang on it.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vktest {

struct ServerScript {
    enum class Greeting {
        Send,               // send `greeting` and its NUL
        Silent,             // read the identifier, then say nothing
        CloseAfterIdentifier  // read the identifier, then close
    } greeting_mode = Greeting::Send;
    std::string greeting = "Identification server ready";
    enum class Reply {
        Send,               // send `reply` (its NUL unless nul is false)
        Silent,             // read the request, then say nothing
        CloseAfterRequest   // read the request, then close
    } reply_mode = Reply::Send;
    std::string reply;
    bool nul = true;
    // Pieces of this many bytes (0: all at once), each after delay_ms.
    size_t piece = 0;
    int delay_ms = 0;
    // Bytes of the reply (its NUL counted) sent before closing; all when
    // larger than the reply.
    size_t close_after = static_cast<size_t>(-1);
    // The connection ends with a reset (RST) instead of an orderly close,
    // after the request (CloseAfterRequest) or the bytes sent.
    bool reset = false;
};

// What one connection sent, without the NULs.
struct ServerExchange {
    std::string identifier;
    std::string request;
};

class ScriptedServer {
public:
    explicit ScriptedServer(ServerScript script);
    // Connection k plays scripts[k]; those after the last play the last.
    explicit ScriptedServer(std::vector<ServerScript> scripts);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    int port() const { return port_; }
    // The connections handled so far (waits up to limit_ms for `count`).
    std::vector<ServerExchange> exchanges(size_t count = 0, int limit_ms = 5000);

private:
    void run();
    void serve(int fd, const ServerScript& s);

    std::vector<ServerScript> scripts_;
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<ServerExchange> exchanges_;
    std::thread thread_;
};

// A loopback port on which nothing listens (bound, then released).
int unused_port();

// A loopback listener whose queue is full, so that further connections to
// it stay pending, as they do to an unreachable host.
class FullListener {
public:
    FullListener();
    ~FullListener();
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;
    // Its port, 0 when it could not be set up.
    int port() const { return port_; }

private:
    int listener_ = -1, filler_ = -1, port_ = 0;
};

}  // namespace vktest
