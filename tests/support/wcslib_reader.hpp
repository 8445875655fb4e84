// wcslib as an independent reader of the plate solution in a FITS header,
// for the suites that link it.
#pragma once

#include <fitsio.h>
#include <wcslib/wcs.h>
#include <wcslib/wcshdr.h>

#include <string>

namespace vktest {

// The sky position (degrees) of a 1-based pixel by the primary WCS of the
// whole primary header of path, read by wcslib as a permissive reader does;
// false when it gives none.
inline bool wcslib_sky(const std::string& path, double x, double y, double& ra, double& dec)
{
    fitsfile* f = nullptr;
    int status = 0;
    char* header = nullptr;
    int nkeys = 0;
    ffopen(&f, path.c_str(), READONLY, &status);
    fits_hdr2str(f, 1, nullptr, 0, &header, &nkeys, &status);
    int s = 0;
    ffclos(f, &s);
    if (status != 0) return false;
    int nreject = 0, nwcs = 0;
    wcsprm* wcs = nullptr;
    bool ok = false;
    if (wcspih(header, nkeys, WCSHDR_all, 0, &nreject, &nwcs, &wcs) == 0) {
        for (int i = 0; i < nwcs; i++) {
            if (wcs[i].alt[0] != ' ' || wcsset(&wcs[i]) != 0 || wcs[i].lng < 0) continue;
            double pix[2] = {x, y}, img[2], phi, theta, world[2];
            int stat[1];
            if (wcsp2s(&wcs[i], 1, 2, pix, img, &phi, &theta, world, stat) == 0) {
                ra = world[wcs[i].lng];
                dec = world[wcs[i].lat];
                ok = true;
            }
            break;
        }
        wcsvfree(&nwcs, &wcs);
    }
    fits_free_memory(header, &status);
    return ok;
}

}  // namespace vktest
