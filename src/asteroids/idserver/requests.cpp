// Answering field and position requests over the loaded orbits.
#include "asteroids/idserver/requests.hpp"

#include <fitsio.h>

#include <algorithm>
#include <charconv>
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
// six-digit numbers stay a token of their own. A number too long for its
// six columns (from 1,000,000 on) is written in its packed form: the
// client reads no number from it, and the designation keeps its columns.
std::string object_line(const Orbit& o, const SkyPosition& p, const char* tail)
{
    const std::string number = o.number > 999999 ? pack_number(o.number) : std::to_string(o.number);
    const std::string ra = format_ra_text(p.ra);
    const std::string dec = format_dec_text(p.dec);
    char line[200];
    snprintf(line, sizeof line, "%6.6s %-17.17s %s %s %s\n", number.c_str(), o.designation, ra.c_str(), dec.c_str(),
             tail);
    return line;
}

// The words of a request; blanks, tabs and line ends separate them.
std::vector<std::string> words(const std::string& text)
{
    static const char* const separators = " \t\r\n";
    std::vector<std::string> out;
    size_t p = text.find_first_not_of(separators);
    while (p != std::string::npos) {
        size_t q = text.find_first_of(separators, p);
        if (q == std::string::npos) q = text.size();
        out.push_back(text.substr(p, q - p));
        p = text.find_first_not_of(separators, q);
    }
    return out;
}

// A whole word as a finite decimal number within [low, high]: an optional
// sign, digits with at most one point, an optional exponent. Hexadecimal,
// "inf", "nan" and numbers beyond a double are refused.
bool decimal(const std::string& word, double low, double high, double& v)
{
    const char* p = word.c_str();
    const char* end = p + word.size();
    if (p < end && *p == '+') p++;
    if (p == end || *p == '+' || (*p == '-' && word[0] == '+')) return false;
    for (const char* q = p; q < end; q++)
        if (!((*q >= '0' && *q <= '9') || *q == '.' || *q == 'e' || *q == 'E' || *q == '+' || *q == '-')) return false;
    auto r = std::from_chars(p, end, v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v) && v >= low && v <= high;
}

// A whole word as a decimal integer within [low, high].
bool integer(const std::string& word, int low, int high, int& v)
{
    const char* p = word.c_str();
    const char* end = p + word.size();
    if (p < end && *p == '+') p++;
    if (p == end || (*p == '-' && word[0] == '+')) return false;
    long x = 0;
    auto r = std::from_chars(p, end, x, 10);
    if (r.ec != std::errc() || r.ptr != end || x < low || x > high) return false;
    v = static_cast<int>(x);
    return true;
}

// Julian days of the years 763 to 2953, wider than any orbit file's reach;
// the limiting magnitudes and image sides (pixels) a request may give.
constexpr double JD_MIN = 2000000.0, JD_MAX = 2800000.0;
constexpr double MAG_LIMIT = 100;
constexpr int SIDE_MAX = 1000000;
// Degrees per pixel: at least a ten-thousandth of a milliarcsecond.
constexpr double CDELT_MIN = 1e-10, CDELT_MAX = 180;

std::string field_request(const std::string& text, const std::vector<Orbit>& orbits)
{
    const std::vector<std::string> w = words(text);
    if (w.size() != 12 || w[0] != "fits") return "ERROR field request not understood\n";
    double jd, crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota, maxmag;
    int width, height;
    if (!decimal(w[1], JD_MIN, JD_MAX, jd) || !decimal(w[2], -360, 360, crval1) || !decimal(w[3], -90, 90, crval2) ||
        !decimal(w[4], -1e7, 1e7, crpix1) || !decimal(w[5], -1e7, 1e7, crpix2) ||
        !decimal(w[6], -CDELT_MAX, CDELT_MAX, cdelt1) || !decimal(w[7], -CDELT_MAX, CDELT_MAX, cdelt2) ||
        std::fabs(cdelt1) < CDELT_MIN || std::fabs(cdelt2) < CDELT_MIN || !decimal(w[8], -360, 360, crota) ||
        !integer(w[9], 1, SIDE_MAX, width) || !integer(w[10], 1, SIDE_MAX, height) ||
        !decimal(w[11], -MAG_LIMIT, MAG_LIMIT, maxmag))
        return "ERROR field request out of range\n";
    const double wide = width, high = height;

    Epoch ep = epoch_at(jd);
    // A cone around the reference point holds the whole image: half its
    // diagonal (in degrees) plus the distance of the reference point from
    // the image centre bounds every pixel's distance on the tangent plane,
    // and so its angle from the reference point.
    double sx = std::fabs(cdelt1), sy = std::fabs(cdelt2), s = std::max(sx, sy);
    double half_diag = 0.5 * std::hypot(wide * s, high * s);
    double ref_off = std::hypot((crpix1 - 0.5 - 0.5 * wide) * s, (crpix2 - 0.5 - 0.5 * high) * s);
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
        return x >= -0.5 - margin_px && x <= wide - 0.5 + margin_px && y >= -0.5 - margin_px &&
               y <= high - 0.5 + margin_px;
    };

    std::vector<size_t> chosen = select_parallel(orbits.size(), [&](size_t k) {
        const Orbit& o = orbits[k];
        if (brightest_possible(o, ep) > maxmag) return false;
        // The quick position rules the object out when even its bound
        // cannot bring it into the image.
        Rough q = rough_position(o, ep);
        const double reach = cone + q.shift_deg;
        double c = q.u[0] * centre[0] + q.u[1] * centre[1] + q.u[2] * centre[2];
        if (c < std::cos(std::min(180.0, reach) * DEG)) return false;
        // Near the tangent point the projection only stretches: two points
        // within `reach` of it and `shift` apart lie at most shift /
        // cos^2(reach) apart on the tangent plane, and at most that over
        // the smaller pixel scale apart in pixels. Beyond 89 degrees the
        // pixel test is left to the exact position.
        if (reach >= 89) return true;
        const double stretch = 1 / (std::cos(reach * DEG) * std::cos(reach * DEG));
        double ra = std::atan2(q.u[1], q.u[0]) / DEG, dec = std::asin(q.u[2]) / DEG, x, y;
        return inside(ra, dec, q.shift_deg * stretch / std::min(sx, sy), x, y);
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
    const std::vector<std::string> w = words(text);
    if (w.size() != 6 || w[0] != "check" || w[1].compare(0, 2, "jd") != 0 || w[2].find(':') == std::string::npos ||
        w[3].find(':') == std::string::npos)
        return "ERROR position request not understood\n";
    double jd, radius, maxmag, ra_h, dec;
    if (!decimal(w[1].substr(2), JD_MIN, JD_MAX, jd) || !sexagesimal(w[2].c_str(), false, ra_h) || ra_h >= 24 ||
        !sexagesimal(w[3].c_str(), true, dec) || std::fabs(dec) > 90 || !decimal(w[4], 0, 60 * 60, radius) ||
        !(radius > 0) || !decimal(w[5], -MAG_LIMIT, MAG_LIMIT, maxmag))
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
