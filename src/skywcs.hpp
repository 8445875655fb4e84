// Pixel and sky positions through a classic FITS world coordinate system
// (CRVAL, CRPIX, CDELT, CROTA and a projection code), as CFITSIO's
// ffwldp / ffxypx evaluate it, and the equinox of a frame's header WCS.
//
// Conventions:
// - Angles are degrees. Sky positions are J2000 (FK5 / ICRS), the system of
//   every catalog the program reads; RA comes back in [0, 360).
// - Pixels given to and returned by these functions are FITS pixels,
//   1-based: the program's 0-based position p is FITS position p + 1.
// - Every function checks that what it returns is finite; on failure the
//   outputs are left as they were.
//
// A frame's header WCS is brought to J2000 once, when the frame is loaded
// (header_wcs_to_j2000): after that every pixel/sky conversion of the frame
// is a plain evaluation of its header fields. The FITS file itself keeps its
// old keywords until a plate solution is written over them.
#pragma once

#include <string>

#include "blink.hpp"

// One classic FITS WCS. proj is the projection code ("-TAN", "-SIN", ...).
struct PlateWcs {
    double crval1 = 0, crval2 = 0;  // degrees: sky position of the reference pixel
    double crpix1 = 0, crpix2 = 0;  // reference pixel, 1-based
    double cdelt1 = 0, cdelt2 = 0;  // degrees per pixel
    double crota = 0;               // CROTA2, degrees
    std::string proj = "-TAN";
};

// The WCS held by a frame header (its projection, "-TAN" when empty).
PlateWcs plate_wcs_of(const FitsHeaderInfo& h);

// Sky position (ra, dec) of the FITS pixel (x, y). False when the library
// fails or the result is not finite.
bool pixel_to_sky_deg(const PlateWcs& w, double x, double y, double& ra, double& dec);
bool pixel_to_sky_deg(const FitsHeaderInfo& h, double x, double y, double& ra, double& dec);

// FITS pixel (x, y) of the sky position (ra, dec). False when the position
// has no image (for example more than 90 degrees from a TAN reference
// point) or the result is not finite.
bool sky_to_pixel_deg(const PlateWcs& w, double ra, double dec, double& x, double& y);
bool sky_to_pixel_deg(const FitsHeaderInfo& h, double ra, double dec, double& x, double& y);

// Moves the reference value of the header WCS so that the FITS pixel (x, y)
// lies at (ra, dec); CRPIX, CDELT and CROTA stay. False, with the header
// unchanged, when no such reference value is found (a position without an
// image, values that are not finite).
bool put_pixel_at_sky(FitsHeaderInfo& h, double x, double y, double ra, double dec);

// The comment of every plate-solution keyword this program writes.
constexpr const char* plate_solution_comment = "Inserted by vornaskel";

// The equinox and reference-system keywords of a header, as found.
struct HeaderEquinox {
    std::string equinox;  // raw EQUINOX value, empty when absent
    std::string epoch;    // raw EPOCH value, empty when absent
    std::string radesys;  // raw RADESYS value, else RADECSYS, empty when absent
    // Set when the plate solution was written by this program (the comment
    // of CRVAL1 is the one it writes): such reference values are J2000
    // whatever equinox keywords an earlier version left beside them.
    bool written_by_vornaskel = false;
};

// The year of an equinox keyword value: 1950.0, '1950.0', 'B1950' and
// 'J2000' are all read; false when the value holds no year.
bool equinox_year(const std::string& raw, double& year);

// True when the header WCS is B1950 in the FK4 system: RADESYS (or
// RADECSYS) FK4 or FK4-NO-E with no equinox or equinox 1950, or no
// reference-system keyword and an equinox of 1950 (EQUINOX, or EPOCH when
// there is no EQUINOX). A solution written by this program is never FK4.
bool header_is_fk4_b1950(const HeaderEquinox& k);

// Converts a B1950 FK4 header WCS to J2000 in place, for an image taken at
// Julian day jd (ERFA's FK4 to FK5 conversion of a position observed at that
// epoch, without proper motion in FK5): CRVAL becomes the J2000 position of
// the reference pixel and CROTA turns with the direction of north between
// the two systems, so that every pixel keeps its place on the sky. Sets
// h.fk4_converted. False, with the header unchanged, when the header has no
// WCS, jd is not a positive number or the conversion fails.
bool header_wcs_to_j2000(FitsHeaderInfo& h, double jd);
