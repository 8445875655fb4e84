// The identification server's network side: the input sent over a TCP
// connection on 127.0.0.1 to the server running in this process, our
// sending side then shut unless a whole request was sent. Whatever the bytes, the server answers as the
// protocol frames it: the greeting after an identifier's NUL, then the
// reply of the request up to the next NUL (the request parser's own
// answer), or the error line of an identifier or request not complete or
// too long; every message NUL-terminated; then it closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"
#include "asteroids/idserver/requests.hpp"
#include "asteroids/idserver/server.hpp"
#include "fuzz_support.hpp"
#include "support/mpcorb_fixture.hpp"

namespace {

std::vector<Orbit> orbits;
int port = 0;

// What the server must send for the input.
std::string expected_reply(const std::string& in)
{
    const size_t id_end = in.find('\0');
    if (id_end == std::string::npos) return std::string("ERROR identifier not complete\n") + '\0';
    std::string out = "idserver " + std::to_string(orbits.size()) + " orbits";
    out += '\0';
    const size_t request_end = in.find('\0', id_end + 1);
    if (request_end == std::string::npos) return out + "ERROR request not complete\n" + '\0';
    const std::string request = in.substr(id_end + 1, request_end - id_end - 1);
    if (request.size() > IDSERVER_MAX_REQUEST) return out + "ERROR request too long\n" + '\0';
    return out + answer_request(request, orbits) + '\0';
}

// Sends the input (in two pieces, split where its first byte says), shuts
// our sending side when the input holds no whole request, and reads until
// the server closes; false when it has not within the limit.
bool exchange(const std::string& in, std::string& reply)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) abort();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) abort();
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const size_t split = in.empty() ? 0 : static_cast<unsigned char>(in[0]) % (in.size() + 1);
    for (const std::string& piece : {in.substr(0, split), in.substr(split)}) {
        size_t sent = 0;
        while (sent < piece.size()) {
            const ssize_t n = send(fd, piece.data() + sent, piece.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;  // the server may close after an error line
            sent += static_cast<size_t>(n);
        }
    }
    // An input without a whole request is ended by shutting our sending
    // side, which the server answers with its error line. After a whole
    // request the side stays open: the server gives up a request whose
    // client has ended the connection, as it must for a client gone.
    const size_t id_end = in.find('\0');
    if (id_end == std::string::npos || in.find('\0', id_end + 1) == std::string::npos) shutdown(fd, SHUT_WR);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    bool closed = false;
    while (!closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[8192];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n > 0) reply.append(buf, static_cast<size_t>(n));
        else closed = true;
    }
    close(fd);
    return closed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::writing_seeds()) {
        const std::string id = std::string("vornaskel 1.0") + '\0';
        fuzz::seed("field", id + "fits 2461297.50000000 101.700000 22.980000 1800.500000 1440.500000 "
                                 "-2.777778e-03 2.777778e-03 1.000000e+01 3600 2880 30.00\n" + '\0');
        fuzz::seed("position", id + "check jd2461297.50000000 06:46:49.56 +22:59:09.2 300.000000 30.00\n" + '\0' +
                                   "after the request");
        fuzz::seed("no request end", id + "check jd2461297.5");
        fuzz::seed("no identifier end", "vornaskel");
        fuzz::seed("long", std::string(300, 'i') + '\0' + std::string(5000, 'r') + '\0');
        fuzz::seeds_done();
    }
    std::vector<std::string> lines = vktest::main_belt_lines(100, 11);
    lines.push_back(vktest::mpcorb_line(vktest::ceres()));
    Orbit o;
    for (const std::string& l : lines)
        if (parse_mpcorb_line(l, o)) orbits.push_back(o);
    std::string error;
    const int fd = idserver_listen("127.0.0.1", port, error);
    if (fd < 0) {
        fprintf(stderr, "idserver_framing: %s\n", error.c_str());
        abort();
    }
    IdServerLimits limits;
    limits.request_ms = 4000;
    limits.reply_ms = 4000;
    limits.threads = 2;
    std::thread([fd, limits] { idserver_serve(fd, orbits, limits); }).detach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string reply;
    if (!exchange(in, reply)) {
        fputs("the server did not close the connection in time\n", stderr);
        abort();
    }
    const std::string expected = expected_reply(in);
    if (reply != expected) {
        fprintf(stderr, "reply of %zu bytes, %zu expected\n", reply.size(), expected.size());
        abort();
    }
    return 0;
}
