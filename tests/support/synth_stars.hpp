// Catalog records made from the generator's sky stars.
#pragma once

#include <vector>


#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace vktest {

// The USNO-layout record of a generated star: its position and both magnitudes.
inline synth::UsnoStar usno_star(const synth::Star& s)
{
    synth::UsnoStar u;
    u.ra = s.ra;
    u.dec = s.dec;
    u.blue = s.mag_blue;
    u.red = s.mag_red;
    return u;
}

inline std::vector<synth::UsnoStar> usno_stars(const std::vector<synth::Star>& stars)
{
    std::vector<synth::UsnoStar> out;
    out.reserve(stars.size());
    for (const synth::Star& s : stars) out.push_back(usno_star(s));
    return out;
}

}  // namespace vktest
