// Catalog records and star-list entries made from the generator's sky stars.
#pragma once

#include <cstdint>
#include <vector>

#include "blink.hpp"

#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"
#include "usno/skywindow.hpp"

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

// An image star at the generated position plus noise() in x, then in y.
template <class Noise>
Star noisy_image_star(const synth::Star& s, Noise&& noise)
{
    Star is;
    is.index = s.index;
    is.x = s.x + noise();
    is.y = s.y + noise();
    is.flux = static_cast<float>(s.flux);
    return is;
}

// A USNO catalog star at 1-based pixel (gx, gy), at position index of its list.
inline Star usno_catalog_star(const synth::Star& s, double gx, double gy, int32_t index)
{
    Star cs;
    cs.catalog = 'u';
    cs.number = s.index;
    cs.index = index;
    cs.x = gx - 1;
    cs.y = gy - 1;
    cs.ra = s.ra;
    cs.dec = s.dec;
    cs.flux = catalog_flux(s.mag_red);
    return cs;
}

}  // namespace vktest
