/*
 * Formats orbital elements as MPCORB text lines, for one object or for a seeded batch of random
 * main-belt orbits. It also starts the idserver program as a child process, learns its port from
 * the first line it prints, and speaks the server's protocol over loopback TCP. Each message on
 * the wire is a text ended by a NUL, and each client read is bounded by a deadline fixed once per
 * call. An exchange on one fresh connection is identifier, greeting, request, reply. IdServer owns
 * the child and kills and reaps it on destruction.
 */
#include "support/mpcorb_fixture.hpp"

#include "asteroids/idserver/mpcorb.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vktest {

// The precisions in %-7.7s, %-5.5s and %-28.28s cut the texts to their column widths, and snprintf
// never writes past the 260-byte buffer.
std::string mpcorb_line(const MpcorbElements& o)
{
    char b[260];
    snprintf(b, sizeof b,
             "%-7.7s %5.2f %5.2f %-5.5s %9.5f  %9.5f  %9.5f  %9.5f  %9.7f %11.8f %11.7f  0 E2024-V47  7339 125 "
             "1801-2024 0.80 M-v 30k MPCLINUX   0000 %-28.28s20241101",
             o.packed.c_str(), o.h, o.g, o.epoch.c_str(), o.m, o.peri, o.node, o.incl, o.e, o.n, o.a,
             o.readable.c_str());
    return b;
}

MpcorbElements ceres()
{
    // The default member values of MpcorbElements are Ceres's elements.
    return MpcorbElements();
}

std::vector<std::string> main_belt_lines(size_t count, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<std::string> out;
    out.reserve(count);
    // One record is reused: each loop overwrites a, e, incl, m, peri, node, n, h, packed and
    // readable, while g and epoch keep their defaults on every line.
    MpcorbElements o;
    for (size_t k = 0; k < count; k++) {
        o.a = 1.8 + 1.8 * u(rng);
        o.e = 0.3 * u(rng);
        o.incl = 30 * u(rng);
        o.m = 360 * u(rng);
        o.peri = 360 * u(rng);
        o.node = 360 * u(rng);
        // Mean motion in degrees per day from Kepler's third law, n = 0.9856076686 / a^1.5. For a
        // = 2.25 AU, a*sqrt(a) = 3.375 and n is about 0.29203.
        o.n = 0.9856076686 / (o.a * std::sqrt(o.a));
        o.h = 10 + 10 * u(rng);
        // Numbers run 100000, 100001 and on, so each line's number is distinct.
        o.packed = pack_number(static_cast<int32_t>(100000 + k));
        o.readable = "(" + std::to_string(100000 + k) + ") Bench";
        out.push_back(mpcorb_line(o));
    }
    return out;
}

IdServer::IdServer(const std::string& bin_dir, const std::string& orbits, const std::string& err_file,
                   const std::vector<std::string>& options, const std::vector<std::string>& wrapper,
                   rlim_t address_space)
{
    // The wrapper words come first, then the server path and the fixed options, then the caller's
    // options. args[0] is therefore the wrapper command when there is one, and execvp finds it on
    // PATH.
    std::string server = bin_dir + "/idserver";
    std::vector<std::string> args = wrapper;
    for (const char* a : {server.c_str(), "--orbits", orbits.c_str(), "--port", "0", "--address", "127.0.0.1"})
        args.push_back(a);
    args.insert(args.end(), options.begin(), options.end());
    const std::string prog = args[0];
    std::vector<char*> argv;
    // argv holds pointers into the strings of args, so args must not change before the child execs
    // with them.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int fds[2];
    // If the pipe cannot be made, pid_ stays -1 and port_ stays 0, which port() reports as not
    // started.
    if (pipe(fds) != 0) return;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The child dies with the test, and the getppid check catches a parent that died before
        // prctl took effect.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        // The server's standard output goes into the pipe for the banner, and its standard error
        // goes to err_file when that can be opened.
        dup2(fds[1], 1);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        close(fds[0]);
        // The address-space limit is set in the child before exec, so it binds the wrapper and the
        // server but not the test.
        if (address_space != RLIM_INFINITY) {
            rlimit l{address_space, address_space};
            if (setrlimit(RLIMIT_AS, &l) != 0) _exit(127);
        }
        execvp(prog.c_str(), argv.data());
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file once the child exits or closes
    // its output.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // The banner line names the port; a server that fails ends the pipe.
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') banner_.push_back(c);
    close(fds[0]);
    size_t at = banner_.rfind("port ");
    // For a banner ending "port 40123", port_ becomes 40123; without "port " it stays 0.
    if (at != std::string::npos) port_ = atoi(banner_.c_str() + at + 5);
}

IdServer::~IdServer()
{
    // SIGKILL followed by waitpid reaps the child, so no zombie is left.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
}

namespace {

// Milliseconds left until end, never negative.
int left_ms(std::chrono::steady_clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, which poll treats as a look without waiting.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

int connect_loopback(int port, int receive_buffer, const char* from)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The receive buffer is set before connect so that it applies to the connection from its
    // start.
    if (receive_buffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    // Binding with port 0 lets the kernel pick the source port, while the server sees the given
    // address as the client host.
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_message(int fd, const std::string& text)
{
    // The NUL is part of the message, so a NUL inside text would end the message early at the
    // reader.
    std::string m = text + '\0';
    size_t done = 0;
    while (done < m.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short send
        // loops for the rest.
        ssize_t w = send(fd, m.data() + done, m.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool read_message(int fd, std::string& text, int limit_ms)
{
    text.clear();
    // The deadline is fixed once, so limit_ms bounds the whole message across all loops, not each
    // poll.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        int left = left_ms(end);
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        // Looked at first, then taken up to the NUL: nothing after it is
        // consumed.
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, MSG_PEEK);
        if (n <= 0) return false;
        const char* nul = static_cast<const char*>(memchr(buf, '\0', static_cast<size_t>(n)));
        // Example: a peek of "ab\0cd" (n = 5) finds the NUL at 2, so take = 3 and text gets "ab",
        // while "cd" stays queued for the next read.
        size_t take = nul ? static_cast<size_t>(nul - buf) + 1 : static_cast<size_t>(n);
        if (recv(fd, buf, take, 0) != static_cast<ssize_t>(take)) return false;
        text.append(buf, nul ? take - 1 : take);
        if (nul) return true;
    }
}

bool closed_by_peer(int fd, int limit_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        // One look at least, also with no time left.
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left_ms(end)) <= 0) return false;
        char buf[4096];
        // A recv of 0 (orderly close) or an error such as a reset counts as closed; data that
        // arrives is discarded and the loop waits again.
        if (recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
}

bool exchange(int port, const std::string& request, std::string& greeting, std::string& reply, int limit_ms,
              const char* from)
{
    greeting.clear();
    reply.clear();
    int fd = connect_loopback(port, 0, from);
    if (fd < 0) return false;
    // The short-circuit order follows the protocol, and the first failure skips the remaining
    // steps. The socket is closed in every case.
    bool ok = send_message(fd, "tester") && read_message(fd, greeting, limit_ms) && send_message(fd, request) &&
              read_message(fd, reply, limit_ms);
    close(fd);
    return ok;
}

}  // namespace vktest
