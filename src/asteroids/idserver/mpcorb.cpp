// Reading the MPCORB orbit file.
#include "asteroids/idserver/mpcorb.hpp"

#include <libnova/elliptic_motion.h>
#include <libnova/julian_day.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// Columns first..last (counted from 1) of line; empty past its end.
std::string columns(const std::string& line, size_t first, size_t last)
{
    if (line.size() < first) return std::string();
    return line.substr(first - 1, last - first + 1);
}

std::string trimmed(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// Last column of the fields an orbit needs (the semimajor axis), and of
// the readable designation.
constexpr size_t LAST_ORBIT_COLUMN = 103;
constexpr size_t LAST_NAME_COLUMN = 194;

// How a fixed-column field reads.
enum class Field { Number, Blank, Bad };

// Columns first..last (from 1) of line as a finite number, right-aligned:
// blanks may lead, the number must end in the last column.
Field field(const std::string& line, size_t first, size_t last, double& v)
{
    if (line.size() < last) return Field::Bad;
    const char* p = line.data() + first - 1;
    const char* end = line.data() + last;
    while (p < end && *p == ' ') p++;
    if (p == end) return Field::Blank;
    if (*p == '+') p++;
    auto r = std::from_chars(p, end, v);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(v) ? Field::Number : Field::Bad;
}

bool number_field(const std::string& line, size_t first, size_t last, double& v)
{
    return field(line, first, last, v) == Field::Number;
}

// An angle field within [0, 360] (a value just below 360 may round to it
// in the printed digits).
bool angle_field(const std::string& line, size_t first, size_t last, double& v)
{
    return number_field(line, first, last, v) && v >= 0 && v <= 360;
}

// An optional field: a number within [low, high], or blank (v = fallback).
bool optional_field(const std::string& line, size_t first, size_t last, double low, double high, double fallback,
                    double& v)
{
    switch (field(line, first, last, v)) {
    case Field::Number:
        return v >= low && v <= high;
    case Field::Blank:
        v = fallback;
        return true;
    case Field::Bad:
        break;
    }
    return false;
}

int days_in_month(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Value of a packed digit: 0-9, A-Z for 10-35, a-z for 36-61; -1 otherwise.
int packed_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 36;
    return -1;
}

// The orbit plane's unit vectors from the ecliptic elements, turned to the
// equator of J2000 with libnova's obliquity of that epoch.
void orbit_plane(Orbit& o)
{
    constexpr double DEG = M_PI / 180;
    const double eps = 23.4392911 * DEG;
    double cw = std::cos(o.elements.w * DEG), sw = std::sin(o.elements.w * DEG);
    double cn = std::cos(o.elements.omega * DEG), sn = std::sin(o.elements.omega * DEG);
    double ci = std::cos(o.elements.i * DEG), si = std::sin(o.elements.i * DEG);
    double p[3] = {cw * cn - sw * sn * ci, cw * sn + sw * cn * ci, sw * si};
    double q[3] = {-sw * cn - cw * sn * ci, -sw * sn + cw * cn * ci, cw * si};
    double ce = std::cos(eps), se = std::sin(eps);
    o.p[0] = p[0];
    o.p[1] = p[1] * ce - p[2] * se;
    o.p[2] = p[1] * se + p[2] * ce;
    o.q[0] = q[0];
    o.q[1] = q[1] * ce - q[2] * se;
    o.q[2] = q[1] * se + q[2] * ce;
}

}  // namespace

bool unpack_epoch(const std::string& packed, double& jd)
{
    if (packed.size() != 5) return false;
    int century = packed_digit(packed[0]);
    int month = packed_digit(packed[3]), day = packed_digit(packed[4]);
    if (century < 18 || century > 35 || packed[1] < '0' || packed[1] > '9' || packed[2] < '0' || packed[2] > '9' ||
        month < 1 || month > 12 || day < 1)
        return false;
    ln_date d{};
    d.years = century * 100 + (packed[1] - '0') * 10 + (packed[2] - '0');
    if (day > days_in_month(d.years, month)) return false;
    d.months = month;
    d.days = day;
    jd = ln_get_julian_day(&d);
    return true;
}

int32_t unpack_number(const std::string& packed)
{
    std::string p = trimmed(packed);
    if (p.size() == 5 && p[0] == '~') {
        int32_t v = 0;
        for (size_t i = 1; i < 5; i++) {
            int d = packed_digit(p[i]);
            if (d < 0) return 0;
            v = v * 62 + d;
        }
        return 620000 + v;
    }
    if (p.size() != 5) return 0;
    int lead = packed_digit(p[0]);
    if (lead < 0) return 0;
    for (size_t i = 1; i < 5; i++)
        if (p[i] < '0' || p[i] > '9') return 0;
    return lead * 10000 + atoi(p.c_str() + 1);
}

std::string pack_number(int32_t number)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (number < 1 || number > 620000 + 62 * 62 * 62 * 62 - 1) return std::string();
    // Below 620000: a leading digit of the ten-thousands and four decimal
    // digits; from there "~" and four base-62 digits of number - 620000.
    const bool tilde = number >= 620000;
    int32_t v = tilde ? number - 620000 : number;
    const int32_t base = tilde ? 62 : 10;
    std::string out(5, '0');
    for (int i = 4; i >= 1; i--) {
        out[static_cast<size_t>(i)] = digits[v % base];
        v /= base;
    }
    out[0] = tilde ? '~' : digits[v];
    return out;
}

bool parse_mpcorb_line(const std::string& line, Orbit& o)
{
    if (line.size() < LAST_ORBIT_COLUMN) return false;
    // Most lines of a file share one epoch: its day is worked out once.
    thread_local std::string last_packed;
    thread_local double last_epoch = 0;
    double epoch, m, peri, node, incl, e, n, a, h, g;
    std::string packed_epoch = columns(line, 21, 25);
    if (packed_epoch == last_packed && !last_packed.empty()) {
        epoch = last_epoch;
    } else if (unpack_epoch(packed_epoch, epoch)) {
        last_packed = packed_epoch;
        last_epoch = epoch;
    } else {
        return false;
    }
    if (!angle_field(line, 27, 35, m) || !angle_field(line, 38, 46, peri) || !angle_field(line, 49, 57, node) ||
        !number_field(line, 60, 68, incl) || !number_field(line, 71, 79, e) || !number_field(line, 81, 91, n) ||
        !number_field(line, 93, 103, a))
        return false;
    if (!(e >= 0 && e < 1) || !(a > 0) || !(n > 0) || incl < 0 || incl > 180) return false;
    // An object without a magnitude is never brighter than a limit; a
    // missing slope takes the usual 0.15.
    if (!optional_field(line, 9, 13, MPCORB_H_MIN, MPCORB_H_MAX, 99, h) ||
        !optional_field(line, 15, 19, MPCORB_G_MIN, MPCORB_G_MAX, 0.15, g))
        return false;

    o.elements.a = a;
    o.elements.e = e;
    o.elements.i = incl;
    o.elements.w = peri;
    o.elements.omega = node;
    o.elements.n = n;
    o.elements.JD = ln_get_ell_last_perihelion(epoch, m, n);
    orbit_plane(o);
    o.h = static_cast<float>(h);
    o.g = static_cast<float>(g);
    std::string packed = columns(line, 1, 7);
    o.number = unpack_number(packed);

    // The readable designation: "(1) Ceres" gives "Ceres", a provisional
    // one stands as it is; without one, or when the line ends inside its
    // columns (a cut name would name another object), the packed text is
    // used.
    std::string name = line.size() >= LAST_NAME_COLUMN ? trimmed(columns(line, 167, LAST_NAME_COLUMN)) : std::string();
    if (!name.empty() && name[0] == '(') {
        size_t close = name.find(')');
        name = close == std::string::npos ? std::string() : trimmed(name.substr(close + 1));
    }
    if (name.empty()) name = trimmed(packed);
    memset(o.designation, 0, sizeof o.designation);
    strncpy(o.designation, name.c_str(), sizeof o.designation - 1);
    return true;
}

bool load_mpcorb(const std::string& path, std::vector<Orbit>& orbits, std::vector<std::string>& messages)
{
    orbits.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        messages.push_back("cannot read " + path + ": " + strerror(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        messages.push_back("cannot read " + path + ": it is a directory");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        messages.push_back("cannot read " + path + ": " + strerror(errno));
        return false;
    }
    std::vector<std::string> pending;
    std::string line;
    long number = 0;
    Orbit o;
    while (std::getline(in, line)) {
        number++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The file's header ends at a line of dashes: what came before it
        // was no orbit, and its complaints are dropped.
        if (line.compare(0, 10, "----------") == 0) {
            pending.clear();
            continue;
        }
        if (trimmed(line).empty()) continue;
        if (parse_mpcorb_line(line, o)) {
            orbits.push_back(o);
            continue;
        }
        pending.push_back("Bad orbit line " + std::to_string(number) + " of " + path + " skipped");
    }
    messages.insert(messages.end(), pending.begin(), pending.end());
    if (in.bad()) {
        messages.push_back("cannot read " + path + ": read error after line " + std::to_string(number));
        return false;
    }
    return true;
}
