// The accepted range of every value that the settings file, the option
// checks of the windows (Image options, Settings) and the batch options
// share, with the text that names the range. One table: a value that one of
// them accepts, every other accepts, and a value outside the range is
// refused by all of them. Not a number and the infinities lie outside every
// range. Every numeric option of the batch modes has its entry, also those
// that nothing else reads (the magnitude error, the WCS of an image without
// one).
//
// The checks of each place keep their own warnings on top of the range (a
// warning box for a grid size of 5); the one clamp left, batch detection
// turning -m 5 into 10, lands inside the range.
#pragma once

#include <cstdint>
#include <string>

// One entry per value.
enum LimitId {
    // Detection (ImageInfo)
    LIM_SIGMA, LIM_MINBRIGHT, LIM_STARSIZE, LIM_GRIDSIZE, LIM_EDGE, LIM_SATLEVEL, LIM_APERTURE,
    LIM_INNER, LIM_OUTER,
    // Matching (MatchOptions) and catalog window (CatalogMap)
    LIM_MIN, LIM_MINDIST, LIM_FIRSTBRIGHT, LIM_NSTAR, LIM_POSERRMAX, LIM_MAGERR, LIM_MAXRES, LIM_FITORDER,
    LIM_EXTAREA, LIM_MINMAG, LIM_MAXMAG,
    // Observatory
    LIM_OBSERVATORY, LIM_LONGITUDE, LIM_LATITUDE,
    // Display and identification server
    LIM_DELAY, LIM_AUTOLEVEL, LIM_WIDTH, LIM_HEIGHT, LIM_ASTEROID_MAXMAG,
    // Batch matching: the WCS that stands in for a missing header WCS
    LIM_CENTRE_RA, LIM_CENTRE_DEC, LIM_XSCALE, LIM_YSCALE, LIM_IMAGE_WIDTH, LIM_IMAGE_HEIGHT,
    // Mid-exposure date and time of a frame (Image parameters window)
    LIM_YEAR, LIM_MONTH, LIM_DAY, LIM_HOUR, LIM_MINUTE, LIM_SECOND,
    N_LIMITS
};

struct OptionLimit {
    LimitId id;
    const char* key;   // its settings-file key
    const char* name;  // what the value is, lower case ("the outer aperture radius")
    double lo, hi;     // the bounds, in the value's unit
    bool lo_open;      // lo itself is refused
    bool hi_open;      // hi itself is refused
    bool integer;      // a whole number (bounds printed as integers)
    bool not_zero = false;         // 0 itself is refused (a pixel size)
    const char* range = nullptr;   // the range in words when the bounds do not say it
};

// The entry of id.
const OptionLimit& option_limit(LimitId id);

// True when v lies in the range of id; false for NaN and the infinities.
bool within_limit(LimitId id, double v);
bool within_limit(const OptionLimit& l, double v);

// The range as words: "from 0.1 to 50", "above 0", "at least 2",
// "from 0 to below 200", "above 0 and below 1", "a finite number",
// "from -3600 to 3600 but not 0", or the entry's own words.
std::string limit_range_text(const OptionLimit& l);

// "<name> must be <range>", lower case, without a full stop:
// "the outer aperture radius must be from 0.1 to 50".
std::string limit_requirement(const OptionLimit& l);
std::string limit_requirement(LimitId id);

// The same as a sentence: "The outer aperture radius must be from 0.1 to 50."
std::string limit_message(LimitId id);

// The sentence of limit_message for a refused value v. A range that leaves
// a side to the field's type names that side's bound too when v lies beyond
// it (a real too large for single precision): "The detection threshold must
// be above 0 and at most 3.402823466e+38."
std::string limit_message(LimitId id, double v);

// Pairs whose first value must stay below the second: the inner below the
// outer aperture radius, the brightest below the faintest catalog magnitude.
struct LimitPair {
    LimitId low, high;
};
constexpr LimitPair LIMIT_PAIRS[] = {{LIM_INNER, LIM_OUTER}, {LIM_MINMAG, LIM_MAXMAG}};

// "the inner aperture radius must be below the outer aperture radius"
std::string pair_requirement(const LimitPair& p);
