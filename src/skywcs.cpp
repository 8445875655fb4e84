// Pixel and sky positions through a header WCS, and its equinox.
#include "skywcs.hpp"

#include <erfa.h>
#include <fitsio.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kRad = M_PI / 180.0;

double ra_in_range(double ra)
{
    ra = std::fmod(ra, 360.0);
    if (ra < 0) ra += 360.0;
    // fmod of a value just below 0 can give 360 after the addition.
    if (ra >= 360.0) ra -= 360.0;
    return ra;
}

bool finite_wcs(const PlateWcs& w)
{
    return std::isfinite(w.crval1) && std::isfinite(w.crval2) && std::isfinite(w.crpix1) &&
           std::isfinite(w.crpix2) && std::isfinite(w.cdelt1) && std::isfinite(w.cdelt2) &&
           std::isfinite(w.crota);
}

// The projection code as the library takes it (a modifiable short text).
struct ProjCode {
    char text[16];
    explicit ProjCode(const std::string& p) { snprintf(text, sizeof text, "%s", p.empty() ? "-TAN" : p.c_str()); }
};

// Upper-case text of a raw keyword value without its quotes and blanks.
std::string bare_value(const std::string& raw)
{
    std::string s;
    for (char c : raw)
        if (c != '\'' && c != ' ') s.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return s;
}

// FK4 B1950 position observed at the Besselian epoch bepoch to FK5 J2000
// (ERFA, zero proper motion in FK5).
bool fk4_to_fk5(double ra, double dec, double bepoch, double& ra2000, double& dec2000)
{
    double r = 0, d = 0;
    eraFk45z(ra * kRad, dec * kRad, bepoch, &r, &d);
    r /= kRad;
    d /= kRad;
    if (!std::isfinite(r) || !std::isfinite(d)) return false;
    ra2000 = ra_in_range(r);
    dec2000 = d;
    return true;
}

}  // namespace

PlateWcs plate_wcs_of(const FitsHeaderInfo& h)
{
    PlateWcs w;
    w.crval1 = h.crval1;
    w.crval2 = h.crval2;
    w.crpix1 = h.crpix1;
    w.crpix2 = h.crpix2;
    w.cdelt1 = h.cdelt1;
    w.cdelt2 = h.cdelt2;
    w.crota = h.crota;
    w.proj = h.proj.empty() ? "-TAN" : h.proj;
    return w;
}

bool pixel_to_sky_deg(const PlateWcs& w, double x, double y, double& ra, double& dec)
{
    if (!finite_wcs(w) || !std::isfinite(x) || !std::isfinite(y)) return false;
    ProjCode proj(w.proj);
    int status = 0;
    double r = 0, d = 0;
    ffwldp(x, y, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota, proj.text, &r, &d,
           &status);
    if (status != 0) {
        ffcmsg();
        return false;
    }
    if (!std::isfinite(r) || !std::isfinite(d)) return false;
    ra = ra_in_range(r);
    dec = d;
    return true;
}

bool pixel_to_sky_deg(const FitsHeaderInfo& h, double x, double y, double& ra, double& dec)
{
    return pixel_to_sky_deg(plate_wcs_of(h), x, y, ra, dec);
}

bool sky_to_pixel_deg(const PlateWcs& w, double ra, double dec, double& x, double& y)
{
    if (!finite_wcs(w) || !std::isfinite(ra) || !std::isfinite(dec)) return false;
    ProjCode proj(w.proj);
    int status = 0;
    double px = 0, py = 0;
    ffxypx(ra, dec, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota, proj.text, &px, &py,
           &status);
    if (status != 0) {
        ffcmsg();
        return false;
    }
    if (!std::isfinite(px) || !std::isfinite(py)) return false;
    x = px;
    y = py;
    return true;
}

bool sky_to_pixel_deg(const FitsHeaderInfo& h, double ra, double dec, double& x, double& y)
{
    return sky_to_pixel_deg(plate_wcs_of(h), ra, dec, x, y);
}

namespace {

// The tangent plane at (ra, dec), in degrees: FITS pixel (xi, eta) of it is
// the standard coordinates.
PlateWcs tangent_plane(double ra, double dec)
{
    PlateWcs plane;
    plane.crval1 = ra;
    plane.crval2 = dec;
    plane.cdelt1 = plane.cdelt2 = 1.0;
    return plane;
}

double angle_between(double ra1, double dec1, double ra2, double dec2)
{
    double p[3], q[3];
    eraS2c(ra1 * kRad, dec1 * kRad, p);
    eraS2c(ra2 * kRad, dec2 * kRad, q);
    return eraSepp(p, q);
}

}  // namespace

bool put_pixel_at_sky(FitsHeaderInfo& h, double x, double y, double ra, double dec)
{
    if (!std::isfinite(ra) || !std::isfinite(dec) || std::fabs(dec) > 90.0) return false;
    const PlateWcs w = plate_wcs_of(h);
    // Where the pixel lies seen from the reference point does not depend on
    // the reference value: at the distance rho and the position angle theta
    // (from north through east) of its standard coordinates.
    double r = 0, d = 0, xi = 0, eta = 0;
    if (!pixel_to_sky_deg(w, x, y, r, d) || !sky_to_pixel_deg(tangent_plane(w.crval1, w.crval2), r, d, xi, eta))
        return false;
    const double rho = std::atan(std::hypot(xi, eta) * kRad);
    if (rho < 1e-15) {
        h.crval1 = ra_in_range(ra);
        h.crval2 = dec;
        return true;
    }
    const double theta = std::atan2(xi, eta);
    // The new reference point lies at rho from the wanted position, at some
    // position angle phi seen from it; the right phi makes the wanted
    // position lie at theta seen from the reference point. miss(phi) is that
    // angle's error, searched over the whole circle and refined by bisection;
    // of several solutions (close to a pole) the one nearest the old
    // reference point is taken.
    const PlateWcs at_target = tangent_plane(ra, dec);
    auto reference = [&](double phi, double& a, double& b) {
        const double t = std::tan(rho) / kRad;
        return pixel_to_sky_deg(at_target, t * std::sin(phi), t * std::cos(phi), a, b);
    };
    auto miss = [&](double phi, double& m) {
        double a, b;
        if (!reference(phi, a, b)) return false;
        m = std::remainder(eraPas(a * kRad, b * kRad, ra * kRad, dec * kRad) - theta, 2 * M_PI);
        return std::isfinite(m);
    };
    const int n = 720;
    double best_a = 0, best_b = 0, best_distance = INFINITY;
    double phi0 = 0, m0 = 0;
    if (!miss(phi0, m0)) return false;
    for (int i = 1; i <= n; i++) {
        const double phi1 = 2 * M_PI * i / n;
        double m1 = 0;
        if (!miss(phi1, m1)) return false;
        // A sign change without a jump of the wrapped angle.
        if ((m0 <= 0) != (m1 <= 0) && std::fabs(m1 - m0) < M_PI) {
            double lo = phi0, hi = phi1, mlo = m0;
            for (int k = 0; k < 60; k++) {
                const double mid = 0.5 * (lo + hi);
                double mm = 0;
                if (!miss(mid, mm)) return false;
                if ((mm <= 0) == (mlo <= 0)) {
                    lo = mid;
                    mlo = mm;
                } else {
                    hi = mid;
                }
            }
            double a = 0, b = 0;
            if (reference(0.5 * (lo + hi), a, b)) {
                const double distance = angle_between(a, b, w.crval1, w.crval2);
                if (distance < best_distance) {
                    best_distance = distance;
                    best_a = a;
                    best_b = b;
                }
            }
        }
        phi0 = phi1;
        m0 = m1;
    }
    if (!std::isfinite(best_distance)) return false;
    // The pixel must now lie where it was wanted.
    PlateWcs moved = w;
    moved.crval1 = best_a;
    moved.crval2 = best_b;
    double rn = 0, dn = 0;
    if (!pixel_to_sky_deg(moved, x, y, rn, dn)) return false;
    if (angle_between(rn, dn, ra, dec) > 1e-11) return false;
    h.crval1 = best_a;
    h.crval2 = best_b;
    return true;
}

bool equinox_year(const std::string& raw, double& year)
{
    std::string s = bare_value(raw);
    if (!s.empty() && (s[0] == 'B' || s[0] == 'J')) s.erase(0, 1);
    if (s.empty()) return false;
    char* end = nullptr;
    const double v = strtod(s.c_str(), &end);
    if (end == s.c_str() || *end != '\0' || !std::isfinite(v)) return false;
    year = v;
    return true;
}

bool header_is_fk4_b1950(const HeaderEquinox& k)
{
    if (k.written_by_vornaskel) return false;
    double year = 0;
    bool has_year = false;
    if (!k.equinox.empty())
        has_year = equinox_year(k.equinox, year);
    else if (!k.epoch.empty())
        has_year = equinox_year(k.epoch, year);
    const bool year_1950 = has_year && std::fabs(year - 1950.0) < 0.01;
    const std::string system = bare_value(k.radesys);
    if (!system.empty()) return system.rfind("FK4", 0) == 0 && (!has_year || year_1950);
    return year_1950;
}

bool header_wcs_to_j2000(FitsHeaderInfo& h, double jd)
{
    if (!h.wcs_ok || !std::isfinite(jd) || jd <= 0) return false;
    const double bepoch = eraEpb(jd, 0.0);
    const double ra0 = h.crval1, dec0 = h.crval2;
    double ra1 = 0, dec1 = 0;
    if (!fk4_to_fk5(ra0, dec0, bepoch, ra1, dec1)) return false;
    // The direction of B1950 north at the reference point, seen in J2000:
    // a point a little north (south near the north pole) of it, converted.
    const double step = dec0 < 89.0 ? 1e-3 : -1e-3;
    double rn = 0, dn = 0;
    if (!fk4_to_fk5(ra0, dec0 + step, bepoch, rn, dn)) return false;
    double turn = eraPas(ra1 * kRad, dec1 * kRad, rn * kRad, dn * kRad) / kRad;
    if (step < 0) turn -= 180.0;
    const double crota = std::remainder(h.crota - turn, 360.0);
    if (!std::isfinite(crota)) return false;
    h.crval1 = ra1;
    h.crval2 = dec1;
    h.crota = crota;
    h.fk4_converted = 1;
    return true;
}
