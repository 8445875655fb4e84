// The two requests of the identification protocol and their replies.
//
// "fits JD CRVAL1 CRVAL2 CRPIX1 CRPIX2 CDELT1 CDELT2 CROTA NAXIS1 NAXIS2 MAXMAG":
// every object inside the image (TAN projection of the WCS, CRPIX 1-based)
// at Julian day JD (UTC) and brighter than MAXMAG, one line each:
// number (columns 1-6), designation (8-24), then RA (hh:mm:ss.ss),
// Dec (+dd:mm:ss.s), x, y (0-based pixels) and magnitude.
//
// "check jdJD RA DEC RADIUS MAXMAG" (RA hh:mm:ss, Dec +dd:mm:ss, RADIUS in
// arcminutes): every object within RADIUS of the position, one line each:
// number, designation, RA, Dec, magnitude, distance (arcminutes).
//
// Lines come brightest first (field) or nearest first (position). A request
// that does not parse gets one "ERROR ..." line: every number must be the
// whole word, decimal, finite and within its range (hexadecimal, "inf" and
// an integer beyond its range are refused, never read in part).
// Requests may be answered on several threads at once.
#pragma once

#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"

std::string answer_request(const std::string& request, const std::vector<Orbit>& orbits);
