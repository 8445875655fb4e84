// Geocentric positions of minor planets with libnova.
#include "asteroids/idserver/ephemeris.hpp"

#include <erfa.h>
#include <libnova/dynamical_time.h>
#include <libnova/elliptic_motion.h>
#include <libnova/solar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

constexpr double DEG = M_PI / 180.0;
// Speed of light, AU per day.
constexpr double LIGHT_AU_PER_DAY = 173.1446327;

double norm(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Geocentric vector of the object at time t (its own position at t, the
// Earth's at the epoch).
void geocentric(const Orbit& o, const Epoch& ep, double t, double g[3], double& r)
{
    ln_rect_posn h;
    ln_get_ell_helio_rect_posn(const_cast<ln_ell_orbit*>(&o.elements), t, &h);
    r = std::sqrt(h.X * h.X + h.Y * h.Y + h.Z * h.Z);
    g[0] = h.X + ep.sun[0];
    g[1] = h.Y + ep.sun[1];
    g[2] = h.Z + ep.sun[2];
}

// libnova keeps the Earth's last position in a cache of its own (the VSOP87
// Earth behind the Sun's coordinates), read and written without a lock:
// requests on several threads take this lock around it.
std::mutex earth_cache;

// ERFA sets up its table of leap seconds on the first look-up, in variables
// of its own written without a lock: the first look-up is made once, and
// every later one (on any thread) only reads the table.
void leap_seconds_ready()
{
    static std::once_flag once;
    std::call_once(once, [] {
        double ignored;
        eraDat(2000, 1, 1, 0.0, &ignored);
    });
}

}  // namespace

double tt_from_utc(double jd_utc)
{
    double tai1, tai2, tt1, tt2;
    // TT = UTC + (TAI - UTC) + 32.184 s, the leap seconds from ERFA's
    // table. Before 1960 there was no UTC: the time is taken as UT and
    // libnova's estimate of Delta T gives TT.
    leap_seconds_ready();
    if (eraUtctai(jd_utc, 0.0, &tai1, &tai2) < 0 || eraTaitt(tai1, tai2, &tt1, &tt2) != 0) return ln_get_jde(jd_utc);
    return tt1 + tt2;
}

Epoch epoch_at(double jd_utc)
{
    Epoch ep;
    ep.jde = tt_from_utc(jd_utc);
    ln_rect_posn s;
    {
        std::lock_guard<std::mutex> lock(earth_cache);
        ln_get_solar_geo_coords(ep.jde, &s);
    }
    ep.sun[0] = s.X;
    ep.sun[1] = s.Y;
    ep.sun[2] = s.Z;
    ep.sun_distance = norm(ep.sun);
    return ep;
}

double hg_magnitude(double h, double g, double r, double delta, double big_r)
{
    double c = (r * r + delta * delta - big_r * big_r) / (2 * r * delta);
    c = std::max(-1.0, std::min(1.0, c));
    double t = std::tan(std::acos(c) / 2);
    double phi1 = std::exp(-3.33 * std::pow(t, 0.63));
    double phi2 = std::exp(-1.87 * std::pow(t, 1.22));
    double phase = (1 - g) * phi1 + g * phi2;
    if (phase <= 0) phase = std::numeric_limits<double>::min();
    return h + 5 * std::log10(r * delta) - 2.5 * std::log10(phase);
}

SkyPosition locate(const Orbit& o, const Epoch& ep)
{
    double g[3], r;
    geocentric(o, ep, ep.jde, g, r);
    // The object is seen where it was when its light left it.
    double tau = norm(g) / LIGHT_AU_PER_DAY;
    geocentric(o, ep, ep.jde - tau, g, r);
    SkyPosition p;
    p.delta = norm(g);
    p.r = r;
    p.ra = std::atan2(g[1], g[0]) / DEG;
    if (p.ra < 0) p.ra += 360;
    p.dec = std::asin(std::max(-1.0, std::min(1.0, g[2] / p.delta))) / DEG;
    p.mag = static_cast<float>(hg_magnitude(o.h, o.g, r, p.delta, ep.sun_distance));
    return p;
}

double eccentric_anomaly(double e, double mean_anomaly)
{
    // f(E) = E - e sin E - M is odd in (E, M) and increasing: the root is
    // found for |M| reduced to [0, pi] and given M's sign. There f is convex
    // (f'' = e sin E >= 0) and f(M) = -e sin M <= 0 <= f(min(M + e, pi)), so
    // Newton's method from the upper end of that bracket comes down to the
    // root without passing it, for every e below 1. Rounding that would
    // carry a step out of the bracket is met by halving the bracket.
    double m = std::remainder(mean_anomaly, 2 * M_PI);
    const bool negative = m < 0;
    m = std::fabs(m);
    double lo = m, hi = std::min(m + e, M_PI), big_e = hi;
    for (int k = 0; k < 100 && hi - lo > 1e-15; k++) {
        const double f = big_e - e * std::sin(big_e) - m;
        if (f > 0) {
            hi = big_e;
        } else if (f < 0) {
            lo = big_e;
        } else {
            break;
        }
        const double step = f / (1 - e * std::cos(big_e));
        if (std::fabs(step) < 1e-15) {
            big_e -= step;
            break;
        }
        const double next = big_e - step;
        big_e = next > lo && next < hi ? next : 0.5 * (lo + hi);
    }
    return negative ? -big_e : big_e;
}

void quick_helio(const Orbit& o, double jde, double h[3])
{
    const ln_ell_orbit& el = o.elements;
    const double e = el.e;
    const double big_e = eccentric_anomaly(e, std::fmod(el.n * (jde - el.JD), 360.0) * DEG);
    double x = el.a * (std::cos(big_e) - e), y = el.a * std::sqrt(1 - e * e) * std::sin(big_e);
    for (int i = 0; i < 3; i++) h[i] = x * o.p[i] + y * o.q[i];
}

Rough rough_position(const Orbit& o, const Epoch& ep)
{
    double g[3];
    quick_helio(o, ep.jde, g);
    for (int i = 0; i < 3; i++) g[i] += ep.sun[i];
    Rough q;
    q.delta = norm(g);
    for (int i = 0; i < 3; i++) q.u[i] = g[i] / q.delta;
    // The bound of the angle between this direction and the one locate()
    // gives, in two parts.
    // Light time: locate() takes libnova's position at t - tau, tau being
    // the light time over libnova's geocentric distance D at t, with the
    // Earth where it is at t. The object moves at most v tau in that time,
    // v its greatest speed: the speed n a sqrt(1 - e^2 cos^2 E) / (1 - e cos E)
    // is largest at perihelion, n a sqrt((1 + e) / (1 - e)), from the
    // elements as given. A displacement d seen from distance D turns the
    // direction by at most asin(d / D) = asin(v / c), whatever D is.
    // The rest: libnova's position at t is the same closed form of the same
    // elements as this one (the eccentric anomaly of Kepler's equation,
    // both solved to about 1e-13 rad, the point on the ellipse, the turn
    // to the equator with the same obliquity), so the two differ only by
    // what libnova's constants of about nine digits and rounding make, less
    // than 1e-9 of the distance r from the Sun. Seen from a distance of at least r / 2
    // (r beyond 2.1 AU), or of at least the Earth's radius (4e-5 AU, r below
    // 2.1 AU), that is 11 arcseconds at most: the arcminute added covers it.
    const ln_ell_orbit& e = o.elements;
    const double vmax = e.n * DEG * e.a * std::sqrt((1 + e.e) / (1 - e.e));
    const double light = vmax < LIGHT_AU_PER_DAY ? std::asin(vmax / LIGHT_AU_PER_DAY) : M_PI;
    q.shift_deg = std::min(180.0, light / DEG + 1.0 / 60);
    return q;
}

double brightest_possible(const Orbit& o, const Epoch& ep)
{
    double q = o.elements.a * (1 - o.elements.e);
    // The phase term only dims for slopes within [0, 1].
    if (o.g < 0 || o.g > 1 || q <= ep.sun_distance) return -std::numeric_limits<double>::infinity();
    return o.h + 5 * std::log10(q * (q - ep.sun_distance));
}

void unit_vector(double ra, double dec, double u[3])
{
    u[0] = std::cos(dec * DEG) * std::cos(ra * DEG);
    u[1] = std::cos(dec * DEG) * std::sin(ra * DEG);
    u[2] = std::sin(dec * DEG);
}
