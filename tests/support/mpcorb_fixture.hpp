// MPCORB-format orbit lines for the identification-server tests and
// benchmark, the built idserver program started on a loopback port, and a
// raw client of its protocol whose every wait is bounded.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vktest {

// One object's elements as an MPCORB line carries them (angles in degrees,
// J2000 ecliptic; packed texts as the file has them).
struct MpcorbElements {
    std::string packed = "00001";   // columns 1-7
    double h = 3.34, g = 0.15;
    std::string epoch = "K2669";    // 2026 June 9.0 TT
    double m = 274.41935, peri = 73.29420, node = 80.24863, incl = 10.58803;
    double e = 0.0796923, n = 0.21430445, a = 2.7655526;
    std::string readable = "(1) Ceres";  // columns 167-194
};

// The 202-column line of an object.
std::string mpcorb_line(const MpcorbElements& o);

// count main-belt orbits drawn from seed (a 1.8 .. 3.6 AU, e below 0.3,
// inclination below 30 degrees, H 10 .. 20), numbered from 100000 on, each
// number once (in the packed form up to 15396335).
std::vector<std::string> main_belt_lines(size_t count, uint64_t seed);

// (1) Ceres, and where JPL Horizons puts it from the geocentre at
// 2026-09-14 00:00 UTC (JD 2461297.5): astrometric RA and Dec (degrees) and V.
MpcorbElements ceres();
constexpr double CERES_JD = 2461297.5;
constexpr double CERES_RA = 101.706521, CERES_DEC = 22.985889, CERES_V = 8.825;

// The built idserver (bin_dir/idserver) on 127.0.0.1 and a free port, its
// standard error kept in a file, with further options after the ones that
// set the orbits, port and address; with a wrapper (a command and its
// options, found on PATH) the server runs under it, and its address space
// is limited to address_space bytes (RLIMIT_AS). Stopped (by its pid) when
// destroyed.
class IdServer {
public:
    IdServer(const std::string& bin_dir, const std::string& orbits, const std::string& err_file,
             const std::vector<std::string>& options = {}, const std::vector<std::string>& wrapper = {},
             rlim_t address_space = RLIM_INFINITY);
    ~IdServer();
    IdServer(const IdServer&) = delete;
    IdServer& operator=(const IdServer&) = delete;
    // The port it listens on, 0 when it did not start.
    int port() const { return port_; }
    // The first line it printed.
    const std::string& banner() const { return banner_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string banner_;
};

// A blocking TCP connection to 127.0.0.1:port, -1 on failure; with
// receive_buffer > 0 the socket's receive buffer is made that small first
// (a client that takes its reply slowly). With `from` (another loopback
// address such as "127.0.0.2") the connection comes from there: the server
// sees another client host.
int connect_loopback(int port, int receive_buffer = 0, const char* from = nullptr);
// Sends text and its NUL; false when not all was sent.
bool send_message(int fd, const std::string& text);
// Reads one message up to its NUL (not kept), waiting at most limit_ms in
// all; false when it did not come whole in time or the peer closed first.
bool read_message(int fd, std::string& text, int limit_ms);
// Whether the peer has closed the connection (end of file or reset) within
// limit_ms; bytes that arrive meanwhile are dropped.
bool closed_by_peer(int fd, int limit_ms);
// One whole exchange on a new connection (identifier "tester", from the
// address `from` as connect_loopback takes it): the greeting and the reply,
// each within limit_ms; false on any failure.
bool exchange(int port, const std::string& request, std::string& greeting, std::string& reply, int limit_ms,
              const char* from = nullptr);

}  // namespace vktest
