// Answering field and position requests over the loaded orbits.
#include "asteroids/idserver/requests.hpp"

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "asteroids/idserver/ephemeris.hpp"
#include "parsecoor.hpp"

namespace {

constexpr double DEG = M_PI / 180.0;
// Object lines of one reply at most (the brightest, or the nearest); a
// short WARNING line then says how many more there were. Keeps the memory
// of a connection bounded whatever the request asks for.
constexpr size_t MAX_OBJECT_LINES = 10000;

// The reply of the found objects, each line made by `line`.
template <class Line>
std::string reply_of(size_t count, Line line)
{
    std::string reply;
    for (size_t i = 0; i < count && i < MAX_OBJECT_LINES; i++) reply += line(i);
    // At most 24 characters, so that no reader takes it for an object.
    if (count > MAX_OBJECT_LINES) reply += "WARNING +" + std::to_string(count - MAX_OBJECT_LINES) + " more\n";
    return reply;
}

// A sexagesimal text "a:b:c" of three plain numbers, minutes and seconds
// in [0, 60); a sign before the first only when `signed_text`. The value
// in units of the first field; false when the text is anything else.
bool sexagesimal(const char* text, bool signed_text, double& value)
{
    const char* p = text;
    bool negative = false;
    if (signed_text && (*p == '+' || *p == '-')) negative = *p++ == '-';
    double f[3];
    for (int k = 0; k < 3; k++) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        f[k] = strtod(p, &end);
        // Only digits and one decimal point: no exponents, no "inf".
        for (const char* q = p; q < end; q++)
            if (!((*q >= '0' && *q <= '9') || *q == '.')) return false;
        p = end;
        if (k < 2 && *p++ != ':') return false;
    }
    if (*p != '\0' || f[1] >= 60 || f[2] >= 60) return false;
    value = f[0] + f[1] / 60 + f[2] / 3600;
    if (negative) value = -value;
    return std::isfinite(value);
}

struct Found {
    size_t index;
    SkyPosition sky;
    double x = 0, y = 0;     // 0-based pixels (field)
    double distance = 0;     // arcminutes (position)
};

// One reply line; the designation starts one blank after the number so that
// six-digit numbers stay a token of their own.
std::string object_line(const Orbit& o, const SkyPosition& p, const char* tail)
{
    std::string ra = format_ra(p.ra);
    std::string dec = format_dec(p.dec);
    char line[200];
    snprintf(line, sizeof line, "%6d %-17.17s %s %s %s\n", static_cast<int>(o.number), o.designation, ra.c_str(),
             dec.c_str(), tail);
    return line;
}

// Whole-text scan: true when every conversion matched and only blanks follow.
bool fully_read(const char* text, int consumed)
{
    if (consumed <= 0) return false;
    for (const char* p = text + consumed; *p; p++)
        if (*p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') return false;
    return true;
}

bool finite_all(std::initializer_list<double> v)
{
    for (double x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

bool plausible_jd(double jd)
{
    return jd > 2000000.0 && jd < 2800000.0;
}

std::string field_request(const std::string& text, const std::vector<Orbit>& orbits)
{
    double jd, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota, maxmag;
    int w, h, used = 0;
    if (sscanf(text.c_str(), "fits %lf %lf %lf %lf %lf %lf %lf %lf %d %d %lf%n", &jd, &crval1, &crval2, &crpix1,
               &crpix2, &cdelt1, &cdelt2, &crota, &w, &h, &maxmag, &used) != 11 ||
        !fully_read(text.c_str(), used))
        return "ERROR field request not understood\n";
    if (!finite_all({jd, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota, maxmag}) || !plausible_jd(jd) ||
        std::fabs(crval2) > 90 || cdelt1 == 0 || cdelt2 == 0 || w < 1 || h < 1 || w > 1000000 || h > 1000000)
        return "ERROR field request out of range\n";

    Epoch ep = epoch_at(jd);
    // A cone around the image centre holds the whole image: half its
    // diagonal (in degrees) from the reference point, plus the distance of
    // the reference point from the centre.
    double sx = std::fabs(cdelt1), sy = std::fabs(cdelt2), s = std::max(sx, sy);
    double half_diag = 0.5 * std::hypot(w * s, h * s);
    double ref_off = std::hypot((crpix1 - 0.5 - 0.5 * w) * s, (crpix2 - 0.5 - 0.5 * h) * s);
    double cone = half_diag + ref_off;
    if (cone >= 89) return "ERROR field too large\n";
    double centre[3];
    unit_vector(crval1, crval2, centre);

    auto inside = [&](double ra, double dec, double margin_px, double& x, double& y) {
        int status = 0;
        double px, py;
        char tan[] = "-TAN";
        ffxypx(ra, dec, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota, tan, &px, &py, &status);
        if (status != 0) return false;
        x = px - 1;
        y = py - 1;
        return x >= -0.5 - margin_px && x <= w - 0.5 + margin_px && y >= -0.5 - margin_px &&
               y <= h - 0.5 + margin_px;
    };

    std::vector<size_t> chosen = select_parallel(orbits.size(), [&](size_t k) {
        const Orbit& o = orbits[k];
        if (brightest_possible(o, ep) > maxmag) return false;
        Rough q = rough_position(o, ep);
        double c = q.u[0] * centre[0] + q.u[1] * centre[1] + q.u[2] * centre[2];
        if (c < std::cos(std::min(89.0, cone + q.shift_deg) * DEG)) return false;
        double ra = std::atan2(q.u[1], q.u[0]) / DEG, dec = std::asin(q.u[2]) / DEG, x, y;
        return inside(ra, dec, q.shift_deg / std::min(sx, sy), x, y);
    });

    std::vector<Found> found;
    for (size_t k : chosen) {
        Found f{k, locate(orbits[k], ep)};
        if (f.sky.mag >= maxmag || !inside(f.sky.ra, f.sky.dec, 0, f.x, f.y)) continue;
        found.push_back(f);
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.sky.mag < b.sky.mag; });
    return reply_of(found.size(), [&](size_t i) {
        const Found& f = found[i];
        char tail[80];
        snprintf(tail, sizeof tail, "%.2f %.2f %.2f", f.x, f.y, static_cast<double>(f.sky.mag));
        return object_line(orbits[f.index], f.sky, tail);
    });
}

std::string position_request(const std::string& text, const std::vector<Orbit>& orbits)
{
    double jd, radius, maxmag;
    char ra_text[64], dec_text[64];
    int used = 0;
    if (sscanf(text.c_str(), "check jd%lf %63s %63s %lf %lf%n", &jd, ra_text, dec_text, &radius, &maxmag, &used) !=
            5 ||
        !fully_read(text.c_str(), used) || !strchr(ra_text, ':') || !strchr(dec_text, ':'))
        return "ERROR position request not understood\n";
    double ra_h, dec;
    if (!finite_all({jd, radius, maxmag}) || !plausible_jd(jd) || !(radius > 0) || radius > 60 * 60 ||
        !sexagesimal(ra_text, false, ra_h) || ra_h >= 24 || !sexagesimal(dec_text, true, dec) || std::fabs(dec) > 90)
        return "ERROR position request out of range\n";
    double ra = ra_h * 15;
    double centre[3];
    unit_vector(ra, dec, centre);
    Epoch ep = epoch_at(jd);
    double radius_deg = radius / 60;

    std::vector<size_t> chosen = select_parallel(orbits.size(), [&](size_t k) {
        const Orbit& o = orbits[k];
        if (brightest_possible(o, ep) > maxmag) return false;
        Rough q = rough_position(o, ep);
        double c = q.u[0] * centre[0] + q.u[1] * centre[1] + q.u[2] * centre[2];
        return c >= std::cos(std::min(180.0, radius_deg + q.shift_deg) * DEG);
    });

    std::vector<Found> found;
    for (size_t k : chosen) {
        Found f{k, locate(orbits[k], ep)};
        double u[3];
        unit_vector(f.sky.ra, f.sky.dec, u);
        double c = std::max(-1.0, std::min(1.0, u[0] * centre[0] + u[1] * centre[1] + u[2] * centre[2]));
        f.distance = std::acos(c) / DEG * 60;
        if (f.sky.mag >= maxmag || f.distance > radius) continue;
        found.push_back(f);
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.distance < b.distance; });
    return reply_of(found.size(), [&](size_t i) {
        const Found& f = found[i];
        char tail[80];
        snprintf(tail, sizeof tail, "%.2f %.2f", static_cast<double>(f.sky.mag), f.distance);
        return object_line(orbits[f.index], f.sky, tail);
    });
}

}  // namespace

std::string answer_request(const std::string& request, const std::vector<Orbit>& orbits)
{
    if (request.compare(0, 5, "fits ") == 0) return field_request(request, orbits);
    if (request.compare(0, 8, "check jd") == 0) return position_request(request, orbits);
    return "ERROR unknown request\n";
}
