// MPCORB-format orbit lines for the identification-server tests and
// benchmark, and the built idserver program started on a loopback port.
#pragma once

#include <sys/types.h>

#include <string>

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

// (1) Ceres, and where JPL Horizons puts it from the geocentre at
// 2026-09-14 00:00 UTC (JD 2461297.5): astrometric RA and Dec (degrees) and V.
MpcorbElements ceres();
constexpr double CERES_JD = 2461297.5;
constexpr double CERES_RA = 101.706521, CERES_DEC = 22.985889, CERES_V = 8.825;

// The built idserver (bin_dir/idserver) on 127.0.0.1 and a free port, its
// standard error kept in a file. Stopped (by its pid) when destroyed.
class IdServer {
public:
    IdServer(const std::string& bin_dir, const std::string& orbits, const std::string& err_file);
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

}  // namespace vktest
