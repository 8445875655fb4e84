// Minor-planet orbits from a file in the MPC's MPCORB format: one object
// per line in fixed columns (counted from 1): 1-7 packed number or
// provisional designation, 9-13 H, 15-19 G, 21-25 packed epoch (TT),
// 27-35 mean anomaly, 38-46 argument of perihelion, 49-57 ascending node,
// 60-68 inclination (degrees, ecliptic and equinox J2000), 71-79
// eccentricity, 81-91 mean daily motion (degrees/day), 93-103 semimajor
// axis (AU), 167-194 readable designation. Header lines up to a line of
// dashes and blank lines are not objects.
#pragma once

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
// text is not one.
bool unpack_epoch(const std::string& packed, double& jd);
// Number of a packed minor-planet number ("00433", "A0345" = 100345,
// "~0000" = 620000); 0 when the text is a provisional designation.
int32_t unpack_number(const std::string& packed);

// Reads one orbit line; false (orbit unspecified) when it is not a valid one.
bool parse_mpcorb_line(const std::string& line, Orbit& orbit);

// Reads a whole file; every line that is neither header, blank nor a valid
// orbit is skipped with one message on `messages` naming its line number.
// False when the file cannot be read.
bool load_mpcorb(const std::string& path, std::vector<Orbit>& orbits, std::vector<std::string>& messages);
