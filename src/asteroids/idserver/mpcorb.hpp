// Minor-planet orbits from a file in the MPC's MPCORB format: one object
// per line in fixed columns (counted from 1): 1-7 packed number or
// provisional designation, 9-13 H, 15-19 G, 21-25 packed epoch (TT),
// 27-35 mean anomaly, 38-46 argument of perihelion, 49-57 ascending node,
// 60-68 inclination (degrees, ecliptic and equinox J2000), 71-79
// eccentricity, 81-91 mean daily motion (degrees/day), 93-103 semimajor
// axis (AU), 167-194 readable designation. Header lines up to a line of
// dashes and blank lines are not objects.
//
// The numbers stand right-aligned in their columns, as the MPC writes
// them: a field counts only when it is there whole, ending in its last
// column, so that a line cut short (the last line of an interrupted
// download) is never read with a cut value. H and G may be blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <libnova/ln_types.h>

struct Orbit {
    ln_ell_orbit elements;   // libnova's elliptic elements; JD is the perihelion time (TT)
    float h = 0, g = 0;      // absolute magnitude and slope parameter
    int32_t number = 0;      // 0 when unnumbered
    char designation[18];    // name or provisional designation, NUL-terminated
    // Unit vectors of the orbit plane (towards perihelion, and 90 degrees on
    // in the direction of motion), equatorial J2000: the quick positions
    // that rule objects out before libnova computes the rest.
    double p[3], q[3];
};

// Julian day of a packed epoch ("K2669": 2026 June 9.0); false when the
// text is not one or names a day the month does not have.
bool unpack_epoch(const std::string& packed, double& jd);
// Number of a packed minor-planet number ("00433", "A0345" = 100345,
// "~0000" = 620000); 0 when the text is a provisional designation.
int32_t unpack_number(const std::string& packed);
// The packed form of a number from 1 to 15396335 (the largest the packed
// form holds): "00433", "A0345", "~0000"; "" outside that range.
std::string pack_number(int32_t number);

// Values an orbit line must hold to be read (degrees where angles).
constexpr double MPCORB_H_MIN = -5, MPCORB_H_MAX = 40;  // absolute magnitude
constexpr double MPCORB_G_MIN = -1, MPCORB_G_MAX = 1;   // slope parameter

// Reads one orbit line; false (orbit unspecified) when it is not a valid
// one: shorter than column 103, a field the computation uses blank (H and
// G excepted), partial or malformed, or a value no orbit has (mean anomaly,
// perihelion or node outside [0, 360], inclination outside [0, 180],
// eccentricity outside [0, 1), a or n not positive, H or G outside the
// limits above, an epoch that is no day). The readable designation is
// taken only when the line reaches its last column; otherwise the packed
// one stands.
bool parse_mpcorb_line(const std::string& line, Orbit& orbit);

// Limits of reading an orbit file.
// An orbit line has 202 columns; a line longer than this is no orbit line
// (trailing blanks leave room), and only this much of it is kept in memory.
constexpr size_t MPCORB_MAX_LINE = 256;
// The first valid orbit must come within this many lines (and as many
// lines of the longest length): the MPC's own header is about 40 lines, so
// a file without an orbit by then is some other file, and reading it
// through (a log, an image, a file without line ends) would only cost time
// and produce a complaint per line.
constexpr long MPCORB_FIRST_ORBIT_WITHIN = 1000;
// Bad lines named by their numbers; the rest are only counted.
constexpr size_t MPCORB_BAD_LINES_NAMED = 10;

// What reading a file found besides its orbits.
struct MpcorbCounts {
    long bad_lines = 0;   // lines neither header, blank nor a valid orbit
    long duplicates = 0;  // orbits dropped because a later line has their designation
};

// Reads a whole file, whose lines end in LF, CR or CR LF. Lines that are
// neither header, blank nor a valid orbit are skipped: the first
// MPCORB_BAD_LINES_NAMED of them get a message on `messages` naming their
// line number, one further message counts the rest. Of lines with the same
// designation (columns 1-7) only the last is kept. False, with a message
// saying why and no orbits, when the file cannot be read (a directory, say,
// or a read error), when no valid orbit comes within its first
// MPCORB_FIRST_ORBIT_WITHIN lines (it is not an orbit file; nothing
// further is read), or when its size or modification time changed while it
// was read (it is being written).
bool load_mpcorb(const std::string& path, std::vector<Orbit>& orbits, std::vector<std::string>& messages,
                 MpcorbCounts* counts = nullptr);

// Tests only: a function called after each block load_mpcorb reads (null:
// none), so that a test can change the file while it is read.
void set_mpcorb_block_hook_for_tests(void (*hook)());
