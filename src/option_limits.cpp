// The table of accepted ranges and the texts that name them.
#include "option_limits.hpp"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace {

constexpr double I32_MIN = -2147483648.0;
constexpr double I32_MAX = 2147483647.0;
constexpr double F_MAX = FLT_MAX;

// Bounds at the edge of the field's type stand for "no bound": the type
// itself is the limit (any single-precision number, any 32-bit integer).
bool unbounded_below(const OptionLimit& l) { return l.integer ? l.lo <= I32_MIN : l.lo <= -F_MAX; }
bool unbounded_above(const OptionLimit& l) { return l.integer ? l.hi >= I32_MAX : l.hi >= F_MAX; }

// Indexed by LimitId (checked by the tests).
const OptionLimit table[N_LIMITS] = {
    // id, key, name, lo, hi, lo_open, hi_open, integer
    {LIM_SIGMA, "COUNT_SIGMA", "the detection threshold", 0, F_MAX, true, false, false},
    // The Image options window shows the intensity as a 32-bit whole number.
    {LIM_MINBRIGHT, "COUNT_MINBRIGHT", "the minimal star intensity", -1e9, 1e9, false, false, false},
    {LIM_STARSIZE, "COUNT_STARSIZE", "the minimal star size", 0, I32_MAX, false, false, true},
    // The background model needs cells of at least 2 x 2 pixels; star
    // detection refuses cells of more than 65535.
    {LIM_GRIDSIZE, "COUNT_GRIDSIZE", "the background grid size", 2, 65535, false, false, true},
    // A negative edge would take detection outside the image; it is held in 16 bits.
    {LIM_EDGE, "COUNT_EDGE", "the insensitive edge", 0, 32767, false, false, true},
    {LIM_SATLEVEL, "COUNT_SATLEVEL", "the saturation level", I32_MIN, I32_MAX, false, false, true},
    {LIM_APERTURE, "COUNT_APERTURE", "the aperture photometry switch", 0, 1, false, false, true},
    // Beyond 50 pixels each star's aperture sum costs more than the whole
    // detection; the inner radius must also stay below the outer one.
    {LIM_INNER, "COUNT_INNER", "the inner aperture radius", 0.1, 50, false, false, false},
    {LIM_OUTER, "COUNT_OUTER", "the outer aperture radius", 0.1, 50, false, false, false},
    {LIM_MIN, "MATCH_MIN", "the minimal constellation score", -F_MAX, F_MAX, false, false, false},
    {LIM_MINDIST, "MATCH_MINDIST", "the minimal distance between stars", 0, 200, false, true, false},
    // Fewer bright stars leave the initial matching no constellation.
    {LIM_FIRSTBRIGHT, "MATCH_FIRSTBRIGHT", "the number of bright stars in initial matching", 6, I32_MAX, false,
     false, true},
    // A constellation needs three neighbours; more than 1000 would only make
    // the per-star distance tables huge.
    {LIM_NSTAR, "MATCH_NSTAR", "the number of stars in a constellation", 3, 1000, false, false, true},
    // No star pair can be closer than 0 pixels or arcseconds.
    {LIM_POSERRMAX, "MATCH_POSERRMAX", "the maximal position error", 0, F_MAX, true, false, false},
    {LIM_MAGERR, "", "the magnitude error", -F_MAX, F_MAX, false, false, false},
    {LIM_MAXRES, "MATCH_MAXRES", "the maximal residual", 0, F_MAX, true, false, false},
    // The coefficient arrays hold polynomials up to order 5.
    {LIM_FITORDER, "MATCH_FITORDER", "the plate fitting order", 1, 5, false, false, true},
    // Ten image sizes on each side already hold the whole sky of any field;
    // beyond it the catalog window arithmetic overflows.
    {LIM_EXTAREA, "MAP_WIDTH", "the extended area", 0, 10, false, false, false},
    {LIM_MINMAG, "MAP_MINMAG", "the minimal magnitude", -F_MAX, F_MAX, false, false, false},
    {LIM_MAXMAG, "MAP_MAXMAG", "the maximal magnitude", -F_MAX, F_MAX, false, false, false},
    // The MPC observation line has three columns for the code: three digits
    // (the bounds) or a letter and two digits, which parse_observatory_code
    // reads (astrometry.hpp).
    {LIM_OBSERVATORY, "OBSERVATORY", "the observatory code", 0, 999, false, false, true, false,
     "three digits (such as 020) or a letter and two digits (such as K88)"},
    {LIM_LONGITUDE, "LONGITUDE", "the longitude", -360, 360, false, false, false},
    {LIM_LATITUDE, "LATITUDE", "the latitude", -90, 90, false, false, false},
    {LIM_DELAY, "DISPLAY_DELAY", "the blink delay", 0, 5, false, false, false},
    // The grey levels take the 1 - v quantile: only 0 < v < 1 means anything.
    {LIM_AUTOLEVEL, "DISPLAY_AUTOLEVEL_HIGH", "the autolevel parameter", 0, 1, true, true, false},
    // The blink window cannot be made smaller than half its built size.
    {LIM_WIDTH, "DISPLAY_WIDTH", "the blink window width", 500, I32_MAX, false, false, true},
    {LIM_HEIGHT, "DISPLAY_HEIGHT", "the blink window height", 455, I32_MAX, false, false, true},
    {LIM_ASTEROID_MAXMAG, "ASTEROID_MAXMAG", "the faintest asteroid magnitude", -F_MAX, F_MAX, false, false,
     false},
    // The batch matcher's stand-in for a missing header WCS. A pixel size
    // may be negative (RA growing towards smaller x) but not 0; beyond a
    // degree per pixel no image is a tangent-plane field.
    {LIM_CENTRE_RA, "", "the centre RA", 0, 360, false, false, false},
    {LIM_CENTRE_DEC, "", "the centre Dec", -90, 90, false, false, false},
    {LIM_XSCALE, "", "the x pixel size", -3600, 3600, false, false, false, true},
    {LIM_YSCALE, "", "the y pixel size", -3600, 3600, false, false, false, true},
    {LIM_IMAGE_WIDTH, "", "the image width", 1, I32_MAX, false, false, true},
    {LIM_IMAGE_HEIGHT, "", "the image height", 1, I32_MAX, false, false, true},
    // The mid-exposure UT of a frame as the Image parameters window edits
    // it. Old plates are still measured, so the years reach well back; the
    // day is checked against its month besides.
    {LIM_YEAR, "", "the year", 1800, 2200, false, false, true},
    {LIM_MONTH, "", "the month", 1, 12, false, false, true},
    {LIM_DAY, "", "the day", 1, 31, false, false, true},
    {LIM_HOUR, "", "the hour", 0, 23, false, false, true},
    {LIM_MINUTE, "", "the minute", 0, 59, false, false, true},
    {LIM_SECOND, "", "the second", 0, 60, false, true, false},
};

std::string number(const OptionLimit& l, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, l.integer ? "%.0f" : "%.10g", v);
    return buf;
}

std::string capitalised(std::string s)
{
    if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

}  // namespace

const OptionLimit& option_limit(LimitId id) { return table[id]; }

bool within_limit(const OptionLimit& l, double v)
{
    // Written so that NaN fails every comparison and is refused.
    const bool above_lo = l.lo_open ? v > l.lo : v >= l.lo;
    const bool below_hi = l.hi_open ? v < l.hi : v <= l.hi;
    return above_lo && below_hi && std::isfinite(v) && !(l.not_zero && v == 0);
}

bool within_limit(LimitId id, double v) { return within_limit(table[id], v); }

namespace {

// The range in words; type_lo and type_hi name the field type's own bound
// on a side that the entry leaves open.
std::string range_text(const OptionLimit& l, bool type_lo, bool type_hi)
{
    if (l.range != nullptr) return l.range;
    if (l.not_zero) {
        OptionLimit bounds = l;
        bounds.not_zero = false;
        return range_text(bounds, type_lo, type_hi) + " but not 0";
    }
    const bool no_lo = unbounded_below(l) && !type_lo, no_hi = unbounded_above(l) && !type_hi;
    if (no_lo && no_hi) return l.integer ? "a whole number from -2147483648 to 2147483647" : "a finite number";
    const std::string lo = number(l, l.lo), hi = number(l, l.hi);
    if (no_hi) return (l.lo_open ? "above " : "at least ") + lo;
    if (no_lo) return (l.hi_open ? "below " : "at most ") + hi;
    if (l.lo_open && l.hi_open) return "above " + lo + " and below " + hi;
    if (l.lo_open) return "above " + lo + " and at most " + hi;
    if (l.hi_open) return "from " + lo + " to below " + hi;
    return "from " + lo + " to " + hi;
}

}  // namespace

std::string limit_range_text(const OptionLimit& l) { return range_text(l, false, false); }

std::string limit_requirement(const OptionLimit& l) { return std::string(l.name) + " must be " + limit_range_text(l); }

std::string limit_requirement(LimitId id) { return limit_requirement(table[id]); }

std::string limit_message(LimitId id) { return capitalised(limit_requirement(id)) + "."; }

std::string limit_message(LimitId id, double v)
{
    const OptionLimit& l = table[id];
    // NaN compares false both ways and names no side.
    const bool beyond_lo = unbounded_below(l) && v < l.lo, beyond_hi = unbounded_above(l) && v > l.hi;
    return capitalised(std::string(l.name) + " must be " + range_text(l, beyond_lo, beyond_hi)) + ".";
}

std::string pair_requirement(const LimitPair& p)
{
    return std::string(table[p.low].name) + " must be below " + table[p.high].name;
}
