// The identification server's orbit-file reader: every line of the input as
// an orbit line, and the whole input as an orbit file. An accepted line
// must hold a usable orbit, and the same line cut short before its last
// orbit column must never be accepted (the last line of an interrupted
// download).
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"
#include "fuzz_support.hpp"
#include "support/mpcorb_fixture.hpp"

namespace {

void check_orbit(const Orbit& o)
{
    const ln_ell_orbit& e = o.elements;
    if (!(e.e >= 0 && e.e < 1) || !(e.a > 0) || !(e.n > 0) || !(e.i >= 0 && e.i <= 180)) abort();
    if (!(e.w >= 0 && e.w <= 360) || !(e.omega >= 0 && e.omega <= 360) || !std::isfinite(e.JD)) abort();
    const bool no_magnitude = o.h == 99;
    if (!no_magnitude && !(o.h >= MPCORB_H_MIN && o.h <= MPCORB_H_MAX)) abort();
    if (!(o.g >= MPCORB_G_MIN && o.g <= MPCORB_G_MAX)) abort();
    if (strnlen(o.designation, sizeof o.designation) >= sizeof o.designation) abort();
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(o.p[k]) || !std::isfinite(o.q[k])) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    if (fuzz::writing_seeds()) {
        vktest::MpcorbElements far = vktest::ceres();
        far.packed = "K19A01B";
        far.readable = "2019 AB1";
        far.epoch = "K242T";
        std::string file = "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\n\n" + std::string(202, '-') + "\n";
        for (const std::string& l : vktest::main_belt_lines(3, 1)) file += l + "\n";
        fuzz::seed("file", file + vktest::mpcorb_line(vktest::ceres()) + "\r\n\n" + vktest::mpcorb_line(far) + "\n");
        fuzz::seed("cut", vktest::mpcorb_line(vktest::ceres()).substr(0, 95) + "\n" +
                              vktest::mpcorb_line(far).substr(0, 170) + "\n");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t lines = 0;
    for (size_t start = 0; start <= text.size(); lines++) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        Orbit o;
        if (!parse_mpcorb_line(line, o)) continue;
        check_orbit(o);
        // The same line cut before the semimajor axis's last column, at a
        // place the line chooses and just before it.
        Orbit cut;
        if (line.size() < 103 || parse_mpcorb_line(line.substr(0, line.size() % 103), cut) ||
            parse_mpcorb_line(line.substr(0, 102), cut))
            abort();
        // A line that ends before the readable designation's last column
        // is named by its packed designation.
        if (line.size() < 194) {
            std::string packed = line.substr(0, 7);
            packed.erase(0, packed.find_first_not_of(" \t\r"));
            packed.erase(packed.find_last_not_of(" \t\r") + 1);
            if (strcmp(packed.c_str(), o.designation) != 0) abort();
        }
    }

    // The file's lines end in LF, CR or CR LF.
    size_t file_lines = 0;
    for (size_t k = 0; k < text.size(); k++)
        if (text[k] == '\n' || (text[k] == '\r' && (k + 1 == text.size() || text[k + 1] != '\n'))) file_lines++;
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') file_lines++;

    const std::string path = fuzz::work_dir() + "/MPCORB.DAT";
    fuzz::write_file(path, text);
    std::vector<Orbit> orbits;
    std::vector<std::string> messages;
    MpcorbCounts counts;
    if (!load_mpcorb(path, orbits, messages, &counts)) {
        // Only a file without an orbit in its first lines is refused.
        if (messages.size() != 1 || messages[0].find(" is not an orbit file: ") == std::string::npos ||
            !orbits.empty())
            abort();
        return 0;
    }
    if (orbits.size() + static_cast<size_t>(counts.bad_lines + counts.duplicates) > file_lines) abort();
    if (messages.size() > MPCORB_BAD_LINES_NAMED + 1) abort();
    for (const Orbit& o : orbits) check_orbit(o);
    // No two orbits share a number (the number is the designation's).
    for (size_t a = 0; a < orbits.size() && a < 200; a++)
        for (size_t b = a + 1; b < orbits.size() && b < 200; b++)
            if (orbits[a].number != 0 && orbits[a].number == orbits[b].number) abort();
    return 0;
}
