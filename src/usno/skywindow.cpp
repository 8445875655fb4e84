// Sky window of the catalog readers: the TAN grid, its corners, the sky area
// to read and the record acceptance test.
#include "usno/skywindow.hpp"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hooks.hpp"
#include "message.hpp"

namespace {

constexpr double kDeg = M_PI / 180.0;

struct Vec3 {
    double x, y, z;
};

Vec3 unit_vector(double ra, double dec)
{
    const double c = std::cos(dec * kDeg);
    return {c * std::cos(ra * kDeg), c * std::sin(ra * kDeg), std::sin(dec * kDeg)};
}

Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// RA difference b - a brought into (-180, 180].
double ra_step(double a, double b)
{
    double d = std::fmod(b - a, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

// What a closed grid rectangle covers on the sky, traced along its outline.
// Grid lines are great circles, so RA changes monotonically along each edge
// (by less than 180 degrees) and the edges reach their Dec extremes either
// at a corner or where the arc passes nearest a pole.
struct Outline {
    double ra_from = 0, ra_to = 0;  // unwrapped RA interval of the edges
    double winding = 0;             // total RA turn along the outline
    double dec_min = 0, dec_max = 0;
};

Outline trace_outline(const double ra[4], const double dec[4])
{
    Outline o;
    double u = ra[0], lo = ra[0], hi = ra[0];
    o.dec_min = o.dec_max = dec[0];
    for (int i = 0; i < 4; i++) {
        const int j = (i + 1) % 4;
        const double step = ra_step(ra[i], ra[j]);
        o.winding += step;
        if (j != 0) {
            u += step;
            lo = std::min(lo, u);
            hi = std::max(hi, u);
            o.dec_min = std::min(o.dec_min, dec[j]);
            o.dec_max = std::max(o.dec_max, dec[j]);
        }
        // Dec extremes inside the edge arc from corner i to corner j.
        const Vec3 a = unit_vector(ra[i], dec[i]);
        const Vec3 b = unit_vector(ra[j], dec[j]);
        Vec3 n = cross(a, b);
        const double nn = std::sqrt(dot(n, n));
        if (nn < 1e-15) continue;
        n = {n.x / nn, n.y / nn, n.z / nn};
        // The point of the great circle nearest the north pole.
        Vec3 p = {-n.z * n.x, -n.z * n.y, 1.0 - n.z * n.z};
        const double pn = std::sqrt(dot(p, p));
        if (pn < 1e-15) continue;  // the equator: Dec 0 all along
        p = {p.x / pn, p.y / pn, p.z / pn};
        for (int sgn = 1; sgn >= -1; sgn -= 2) {
            const Vec3 q = {sgn * p.x, sgn * p.y, sgn * p.z};
            if (dot(cross(a, q), n) > 0 && dot(cross(q, b), n) > 0) {
                const double d = std::asin(std::max(-1.0, std::min(1.0, q.z))) / kDeg;
                o.dec_min = std::min(o.dec_min, d);
                o.dec_max = std::max(o.dec_max, d);
            }
        }
    }
    double from = std::fmod(lo, 360.0);
    if (from < 0) from += 360.0;
    o.ra_from = from;
    o.ra_to = from + (hi - lo);
    return o;
}

// Whether a pole (dec +90 or -90) converts into the closed grid rectangle.
bool pole_inside(const CatalogMap& map, double dec, double x0, double y0, double x1, double y1,
                 double& px, double& py)
{
    if (sky_to_grid(map, 0.0, dec, px, py) != 0) return false;
    return x0 <= px && px <= x1 && y0 <= py && py <= y1;
}

}  // namespace

int sky_to_grid(const CatalogMap& map, double ra, double dec, double& x, double& y)
{
    char type[] = "-TAN";
    int status = 0;
    ffxypx(ra, dec, map.ra, map.dec, map.nx * 0.5, map.ny * 0.5, map.width / map.nx,
           map.height / map.ny, map.rotation, type, &x, &y, &status);
    return status;
}

int grid_to_sky(const CatalogMap& map, double x, double y, double& ra, double& dec)
{
    char type[] = "-TAN";
    int status = 0;
    ffwldp(x, y, map.ra, map.dec, map.nx * 0.5, map.ny * 0.5, map.width / map.nx,
           map.height / map.ny, map.rotation, type, &ra, &dec, &status);
    if (status == 0) {
        if (ra >= 360.0) ra -= 360.0;
        if (ra < 0.0) ra += 360.0;
    }
    return status;
}

int calculate_corners(const CatalogMap& map, Star corners[4])
{
    // A grid without positive extent has no increments to project with.
    if (!(map.width > 0) || !(map.height > 0) || !(map.nx > 0) || !(map.ny > 0)) {
        fprintf(stderr, "Wrong image dimensions: width=%f, height=%f\n", map.width, map.height);
        return VK_FAIL;
    }
    static const int fx[4] = {0, 1, 1, 0};
    static const int fy[4] = {0, 0, 1, 1};
    for (int i = 0; i < 4; i++) {
        double ra, dec;
        if (grid_to_sky(map, map.nx * fx[i], map.ny * fy[i], ra, dec) != 0) {
            fprintf(stderr, "Wrong transform: x=%f, y=%f\n", double(fx[i]), double(fy[i]));
            ra = map.ra;
            dec = map.dec;
        }
        if (ra >= 360.0) ra -= 360.0;
        corners[i].ra = ra;
        corners[i].dec = dec;
    }
    return VK_OK;
}

int split_ra_interval(double from, double to, double ra_min[2], double ra_max[2])
{
    if (to - from >= 360.0) {
        ra_min[0] = 0.0;
        ra_max[0] = 360.0;
        return 1;
    }
    if (to > 360.0) {
        ra_min[0] = 0.0;
        ra_max[0] = to - 360.0;
        ra_min[1] = from;
        ra_max[1] = 360.0;
        return 2;
    }
    ra_min[0] = from;
    ra_max[0] = to;
    return 1;
}

int sky_window(const CatalogMap& map, SkyWindow& w)
{
    w = SkyWindow();
    Star corners[4];
    if (calculate_corners(map, corners) != VK_OK) return VK_FAIL;

    w.ra_lo = w.ra_hi = corners[0].ra;
    w.dec_lo = w.dec_hi = corners[0].dec;
    double ra[4], dec[4];
    for (int i = 0; i < 4; i++) {
        ra[i] = corners[i].ra;
        dec[i] = corners[i].dec;
        if (ra[i] < w.ra_lo) w.ra_lo = ra[i];
        if (ra[i] > w.ra_hi) w.ra_hi = ra[i];
        if (dec[i] < w.dec_lo) w.dec_lo = dec[i];
        if (dec[i] > w.dec_hi) w.dec_hi = dec[i];
    }

    const Outline o = trace_outline(ra, dec);
    w.dec_min = o.dec_min;
    w.dec_max = o.dec_max;
    w.ra_from = o.ra_from;
    w.ra_to = o.ra_to;

    if (pole_inside(map, 90.0, 0.0, 0.0, map.nx, map.ny, w.pole_x, w.pole_y)) {
        w.pole = 1;
        w.dec_max = 90.0;
    } else if (pole_inside(map, -90.0, 0.0, 0.0, map.nx, map.ny, w.pole_x, w.pole_y)) {
        w.pole = -1;
        w.dec_min = -90.0;
    } else {
        w.pole_x = w.pole_y = 0;
    }
    // An outline that winds once around a pole encloses it, whatever the
    // rounding of the pole's own conversion says.
    if (w.pole != 0 || std::fabs(o.winding) > 180.0 || w.ra_to - w.ra_from >= 360.0) {
        w.full = true;
        w.ra_from = 0.0;
        w.ra_to = 360.0;
        if (w.pole == 0) {
            if (o.dec_max > 0) w.dec_max = 90.0; else w.dec_min = -90.0;
        }
    }
    w.nranges = split_ra_interval(w.ra_from, w.ra_to, w.ra_min, w.ra_max);
    return VK_OK;
}

RecordTest::RecordTest(const CatalogMap& map)
    : map_(map), minmag_(map.minmag), maxmag_(map.maxmag)
{
    // The margin is held to 0..10 (the batch option refuses anything else)
    // and the bounds to int, so that no margin can overflow them.
    const double m = std::isfinite(map.extarea) ? std::clamp(static_cast<double>(map.extarea), 0.0, 10.0) : 0.0;
    auto bound = [](double v) { return static_cast<int>(std::clamp(v, -2147483647.0, 2147483647.0)); };
    x_min_ = bound(-m * map.nx);
    x_max_ = bound((1 + m) * map.nx);
    y_min_ = bound(-m * map.ny);
    y_max_ = bound((1 + m) * map.ny);

    // The sky box of the margin window, from its outline, padded well
    // beyond the rounding of the conversions.
    dec_floor_ = -90.0;
    dec_ceil_ = 90.0;
    ra_all_ = true;
    ra_from_ = 0;
    ra_len_ = 360.0;
    if (!(map.width > 0) || !(map.height > 0) || !(map.nx > 0) || !(map.ny > 0)) return;
    const double x0 = std::min(x_min_, x_max_), x1 = std::max(x_min_, x_max_);
    const double y0 = std::min(y_min_, y_max_), y1 = std::max(y_min_, y_max_);
    const double gx[4] = {x0, x1, x1, x0}, gy[4] = {y0, y0, y1, y1};
    double ra[4], dec[4];
    for (int i = 0; i < 4; i++)
        if (grid_to_sky(map, gx[i], gy[i], ra[i], dec[i]) != 0) return;
    const Outline o = trace_outline(ra, dec);
    double px, py;
    const bool north = pole_inside(map, 90.0, x0, y0, x1, y1, px, py);
    const bool south = pole_inside(map, -90.0, x0, y0, x1, y1, px, py);
    const double pad = 1e-6;
    dec_floor_ = south ? -90.0 : o.dec_min - pad;
    dec_ceil_ = north ? 90.0 : o.dec_max + pad;
    const double widest = std::max(std::fabs(dec_floor_), std::fabs(dec_ceil_));
    if (north || south || std::fabs(o.winding) > 180.0 || widest > 89.0) return;
    // Near the poles the RA of a small sky step grows as 1 / cos(Dec).
    const double ra_pad = pad / std::cos(widest * kDeg) + 1e-9;
    ra_len_ = o.ra_to - o.ra_from + 2 * ra_pad;
    if (ra_len_ >= 360.0) return;
    ra_from_ = o.ra_from - ra_pad;
    ra_all_ = false;
}

bool RecordTest::position(double ra, double dec, double& x, double& y) const
{
    if (dec < dec_floor_ || dec > dec_ceil_) return false;
    if (!ra_all_) {
        double t = ra - ra_from_;
        if (t < 0) t += 360.0;
        if (t >= 360.0) t -= 360.0;
        if (t < 0 || t > ra_len_) {
            // An RA outside 0 .. 360 is left to the projection.
            if (ra >= 0.0 && ra <= 360.0) return false;
        }
    }
    if (sky_to_grid(map_, ra, dec, x, y) != 0) return false;
    return inside(x, y);
}

int catalog_list_room(const std::vector<Star>& stars)
{
    return static_cast<int>(std::min<size_t>(CATALOG_STARS_MAX, stars.size()));
}

std::string message_with_name(const char* fmt, const std::string& name)
{
    std::string out(fmt);
    const size_t at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
}

float catalog_flux(double mag) { return static_cast<float>(std::pow(10.0, -0.4 * mag)); }

void catalog_message(const std::string& text)
{
    report_problem(text.c_str(), "", "", text.c_str());
}
