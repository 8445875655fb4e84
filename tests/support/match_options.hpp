// The star-matching options a session starts with, for the matching tests.
#pragma once

#include "blink.hpp"

namespace vktest {

inline MatchOptions start_up_match_options()
{
    MatchOptions o;
    o.min = 15;
    o.nstar = 12;
    o.firstbright = 40;
    o.poserrmax = 6;
    o.magerr = 100;
    o.maxres = 1;
    o.mindist = 20;
    o.fitorder = 1;
    return o;
}

}  // namespace vktest
