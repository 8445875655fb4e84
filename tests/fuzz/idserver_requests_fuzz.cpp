// The identification server's request parser and replies: the input as a
// request over a few hundred orbits. A reply is one ERROR line, or object
// lines (none when nothing was found, and at most a closing WARNING line)
// that the program's own reply readers take whole.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "asteroids/idserver/mpcorb.hpp"
#include "asteroids/idserver/requests.hpp"
#include "fuzz_support.hpp"
#include "support/mpcorb_fixture.hpp"

namespace {

std::vector<Orbit> orbits;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::writing_seeds()) {
        fuzz::seed("field", "fits 2461297.50000000 101.700000 22.980000 1800.500000 1440.500000 -2.777778e-03 "
                            "2.777778e-03 1.000000e+01 3600 2880 30.00\n");
        fuzz::seed("position", "check jd2461297.50000000 06:46:49.56 +22:59:09.2 300.000000 30.00\n");
        fuzz::seed("near", "check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.000000 30.00\n");
        fuzz::seed("bad", "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 4294967396 300 20\n");
        fuzz::seeds_done();
    }
    std::vector<std::string> lines = vktest::main_belt_lines(300, 11);
    lines.push_back(vktest::mpcorb_line(vktest::ceres()));
    Orbit o;
    for (const std::string& l : lines)
        if (parse_mpcorb_line(l, o)) orbits.push_back(o);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string request(reinterpret_cast<const char*>(data), size);
    const std::string reply = answer_request(request, orbits);
    // No object found is an empty reply; anything else ends its lines.
    if (!reply.empty() && reply.back() != '\n') abort();
    if (reply.compare(0, 6, "ERROR ") == 0) {
        if (reply.find('\n') != reply.size() - 1) abort();
        return 0;
    }
    const bool field = request.compare(0, 5, "fits ") == 0;
    AsteroidRecord r;
    size_t start = 0;
    while (start < reply.size()) {
        size_t end = reply.find('\n', start);
        const std::string line = reply.substr(start, end - start);
        start = end + 1;
        if (line.compare(0, 8, "WARNING ") == 0) {
            if (line.size() > 24 || start != reply.size()) abort();
            continue;
        }
        if ((field ? read_fitsline(line.c_str(), &r, 0) : read_checkline(line.c_str(), &r, 0)) != 0) {
            fprintf(stderr, "reply line not read: [%s]\n", line.c_str());
            abort();
        }
    }
    return 0;
}
