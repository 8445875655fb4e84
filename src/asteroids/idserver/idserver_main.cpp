// idserver: a minor-planet identification server over an MPCORB orbit file.
//
//   idserver --orbits FILE [--port N] [--address A]
//
// Reads the orbits once, then answers field and position requests on
// A:N (default 127.0.0.1:58972). Prints "listening on A port N" when ready.
// A file that cannot be read, holds no valid orbit (none in its first
// lines: it is no orbit file) or changes while it is read ends it with
// status 1. Of orbits with the same designation the later line is served,
// and the ready line counts the ones dropped.
//
// Not in the usage text, for the tests: --request-seconds S and
// --reply-seconds S set the deadlines of the request phase and of a reply,
// --max-connections N the connections open at once.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "asteroids/idserver/mpcorb.hpp"
#include "asteroids/idserver/server.hpp"

namespace {

const char* const USAGE = "usage: idserver --orbits FILE [--port N] [--address 127.0.0.1]\n";

[[noreturn]] void usage(const std::string& why)
{
    fprintf(stderr, "idserver: %s\n%s", why.c_str(), USAGE);
    exit(2);
}

// The option's value as a whole decimal integer within [low, high].
int integer_option(const std::string& option, const std::string& value, long low, long high)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno == ERANGE || v < low || v > high)
        usage("bad value " + value + " for " + option);
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string orbits_path, address = "127.0.0.1";
    int port = ASTEROID_PORT;
    IdServerLimits limits;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(USAGE, stdout);
            return 0;
        }
        if (i + 1 >= argc) usage("missing value after " + a);
        std::string v = argv[++i];
        if (a == "--orbits") {
            orbits_path = v;
        } else if (a == "--address") {
            address = v;
        } else if (a == "--port") {
            char* end = nullptr;
            long p = strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || p < 0 || p > 65535) usage("bad port " + v);
            port = static_cast<int>(p);
        } else if (a == "--request-seconds") {
            limits.request_ms = integer_option(a, v, 1, 3600) * 1000;
        } else if (a == "--reply-seconds") {
            limits.reply_ms = integer_option(a, v, 1, 3600) * 1000;
        } else if (a == "--max-connections") {
            limits.max_connections = integer_option(a, v, 1, 100000);
        } else {
            usage("unknown option " + a);
        }
    }
    if (orbits_path.empty()) usage("no orbit file given");

    std::vector<Orbit> orbits;
    std::vector<std::string> messages;
    MpcorbCounts counts;
    const bool read = load_mpcorb(orbits_path, orbits, messages, &counts);
    for (const std::string& m : messages) fprintf(stderr, "idserver: %s\n", m.c_str());
    if (!read) return 1;
    if (orbits.empty()) {
        fprintf(stderr, "idserver: no valid orbit in %s\n", orbits_path.c_str());
        return 1;
    }
    std::string error;
    int fd = idserver_listen(address, port, error);
    if (fd < 0) {
        fprintf(stderr, "idserver: %s\n", error.c_str());
        return 1;
    }
    std::string duplicates;
    if (counts.duplicates > 0)
        duplicates = " (" + std::to_string(counts.duplicates) + " duplicate designation" +
                     (counts.duplicates == 1 ? "" : "s") + " dropped, the later line of each kept)";
    printf("idserver: %zu orbits%s, listening on %s port %d\n", orbits.size(), duplicates.c_str(), address.c_str(),
           port);
    fflush(stdout);
    idserver_serve(fd, orbits, limits);
}
