// The plate solution as a FITS TAN world coordinate system: derived from the
// affine transformation between image pixels and the catalog grid, offered in
// the WCS window, adopted for the frame or written into the FITS header.
//
// Angles in degrees; reference pixels 1-based, image positions handed to the
// transformation 0-based.
#pragma once

#include <vector>

#include "blink.hpp"
#include "field_compare/transrot.hpp"

// Buttons of the WCS window, as the show_wcs hook returns them; their labels
// come from wcs_button_text.
enum WcsButton : int {
    WCS_YES = 1,    // "Yes": adopt the new values for the frame
    WCS_NO = 2,     // "No": keep the old ones
    WCS_WRITE = 3,  // "Write to file": write the new values into the FITS header
};
const char* wcs_button_text(int button);

// The WCS of an image whose pixels map through T onto the TAN grid with
// reference value (ra, dec), rotation, increments (xinc, yinc) degrees per
// grid pixel and reference pixel (xref, yref), which is also the image
// reference pixel (1-based). Writes CRVAL1, CRVAL2 (sky position of the
// reference pixel), CDELT1 >= 0, CDELT2 (negative when T mirrors) and
// CROTA, the angle of the image x axis from the direction of increasing
// right ascension, measured in the tangent plane at the new CRVAL.
void cal_new_wcs(Transformation T, double ra, double dec, double rotation, double xref, double yref,
                 double xinc, double yinc, double& crval1, double& crval2, double& cdelt1, double& cdelt2,
                 double& crota);

// Interactive end of a successful field comparison of frame n: re-bases the
// frame's catalog grid on the image centre, computes the new WCS and shows
// the WCS window. "Yes" adopts the values for the frame in memory, "Write to
// file" writes them into the FITS file (the frame is left as it is), "No"
// drops them.
void newwcs(std::vector<Frame>& frames, int n, Transformation T);

// Writes the plate-solution keywords into frame n's FITS file, with
// EQUINOX = 2000.0 and RADESYS = 'FK5' (the solution is J2000), all or
// nothing (update_fits_header: the image is locked, the data never moved).
// Values that are not finite are refused before the file is touched. Each
// keyword written stands once: its other copies are removed, as are the
// keywords of another plate-solution form (CDi_j, PCi_j, CD00i00j,
// PC00i00j, SIP, the DSS plate solution), the pole of an earlier solution
// (LONPOLE, LATPOLE, PV1_0 .. PV1_4) and the old equinox keywords EPOCH and
// RADECSYS, each kept with its value in a HISTORY card, as is a replaced
// EQUINOX or RADESYS value; CHECKSUM and DATASUM are computed anew when the
// header has them. The header must read back, as the loader reads it, as
// the solution written. Returns VK_OK, or VK_FAIL after a toolkit alert
// (update_wcs_interactive) or a message on standard error (update_wcs)
// that says why, the system's reason included.
int update_wcs_interactive(std::vector<Frame>& frames, int n, double crval1, double crval2, double crpix1,
                           double crpix2, double cdelt1, double cdelt2, double crota);

// Batch form: computes the WCS from T on the frame's catalog grid (reference
// pixel nx/2, ny/2) and writes it as above. The frame in memory is unchanged.
int update_wcs(std::vector<Frame>& frames, int n, Transformation T);
