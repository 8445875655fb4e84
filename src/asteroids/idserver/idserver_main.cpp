// idserver: a minor-planet identification server over an MPCORB orbit file.
//
//   idserver --orbits FILE [--port N] [--address A]
//
// Reads the orbits once, then answers field and position requests on
// A:N (default 127.0.0.1:58972). Prints "listening on A port N" when ready.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "asteroids/idserver/mpcorb.hpp"
#include "asteroids/idserver/server.hpp"

namespace {

[[noreturn]] void usage(const char* why)
{
    if (why) fprintf(stderr, "idserver: %s\n", why);
    fprintf(stderr, "usage: idserver --orbits FILE [--port N] [--address 127.0.0.1]\n");
    exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string orbits_path, address = "127.0.0.1";
    int port = ASTEROID_PORT;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") usage(nullptr);
        if (i + 1 >= argc) usage(("missing value after " + a).c_str());
        std::string v = argv[++i];
        if (a == "--orbits") {
            orbits_path = v;
        } else if (a == "--address") {
            address = v;
        } else if (a == "--port") {
            char* end = nullptr;
            long p = strtol(v.c_str(), &end, 10);
            if (*end != '\0' || p < 0 || p > 65535) usage(("bad port " + v).c_str());
            port = static_cast<int>(p);
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (orbits_path.empty()) usage("no orbit file given");

    std::vector<Orbit> orbits;
    std::vector<std::string> messages;
    if (!load_mpcorb(orbits_path, orbits, messages)) {
        fprintf(stderr, "idserver: cannot read %s\n", orbits_path.c_str());
        return 1;
    }
    for (const std::string& m : messages) fprintf(stderr, "idserver: %s\n", m.c_str());
    std::string error;
    int fd = idserver_listen(address, port, error);
    if (fd < 0) {
        fprintf(stderr, "idserver: %s\n", error.c_str());
        return 1;
    }
    printf("idserver: %zu orbits, listening on %s port %d\n", orbits.size(), address.c_str(), port);
    fflush(stdout);
    idserver_serve(fd, orbits);
}
