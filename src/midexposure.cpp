// Mid-exposure time of an image from its date and time keywords.
#include "midexposure.hpp"

#include <erfa.h>
#include <fitsio.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "time.hpp"

namespace {

const int days_per_month[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool leap_year(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

double hours_of(const std::string& text)
{
    int32_t h, m;
    float s;
    parse_time(text, h, m, s);
    return h + m / 60.0 + s / 3600.0;
}

// Step 5 of the rule: the date advances when T reaches 24 hours, so that an
// hour of 24 never appears.
void split_hours(double t, int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                 float& second)
{
    if (t >= 24) {
        incr_date(year, month, day);
        t -= 24;
    }
    hour = static_cast<int32_t>(t);
    const double x = (t - hour) * 60 + 1e-9;
    minute = static_cast<int32_t>(x);
    second = static_cast<float>((x - minute) * 60);
}

// A calendar date the computation can work with.
bool date_usable(int32_t year, int32_t month, int32_t day)
{
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// A time of day within one day (24:00:00 and leap seconds included).
bool clock_usable(int32_t h, int32_t m, float s)
{
    return h >= 0 && h <= 24 && m >= 0 && m < 60 && std::isfinite(s) && s >= 0 && s < 61;
}

bool time_usable(const std::string& text)
{
    int32_t h, m;
    float s;
    parse_time(text, h, m, s);
    return clock_usable(h, m, s);
}

// Exposures up to a day keep the mid-exposure within the next day.
bool exposure_usable(float seconds) { return std::isfinite(seconds) && seconds >= 0 && seconds <= 86400; }

// True when every date and time keyword the header has is in range.
bool times_usable(const FitsHeaderInfo& h)
{
    if (h.has_exposure && !exposure_usable(h.exposure)) return false;
    const std::pair<int16_t, const std::string*> texts[] = {
        {h.has_ut, &h.ut},           {h.has_ut_cent, &h.ut_cent},   {h.has_ut_end, &h.ut_end},
        {h.has_time_beg, &h.time_beg}, {h.has_time_end, &h.time_end},
    };
    for (const auto& t : texts)
        if (t.first && !time_usable(*t.second)) return false;
    return true;
}

// The text of a keyword value as written (raw, string values quoted):
// without the enclosing quotes, doubled quotes made single, trailing blanks
// dropped.
std::string value_text(const std::string& raw)
{
    std::string t;
    if (!raw.empty() && raw[0] == '\'') {
        for (size_t i = 1; i < raw.size(); i++) {
            if (raw[i] != '\'') {
                t += raw[i];
            } else if (i + 1 < raw.size() && raw[i + 1] == '\'') {
                t += '\'';
                i++;
            } else {
                break;
            }
        }
    } else {
        t = raw;
    }
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
}

bool digits(const std::string& t, size_t at, size_t n)
{
    if (at + n > t.size()) return false;
    for (size_t i = at; i < at + n; i++)
        if (!isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// Removes the zone of an ISO date and time ("Z", "+hh:mm", "-hhmm",
// "+hh" after the seconds) from text and gives its offset from UTC in
// minutes (0 without a zone). False when what follows the seconds is no
// zone.
bool take_zone(std::string& text, int& minutes)
{
    minutes = 0;
    // "yyyy-mm-ddThh:mm:ss" ends at 19; fractions of a second may follow.
    const size_t at = text.find_first_of("Zz+-", 19);
    if (text.size() < 19 || at == std::string::npos) return true;
    const std::string zone = text.substr(at);
    text.erase(at);
    if (zone == "Z" || zone == "z") return true;
    int h = 0, m = 0;
    if (zone.size() == 3 && digits(zone, 1, 2)) {
        h = std::stoi(zone.substr(1, 2));
    } else if (zone.size() == 5 && digits(zone, 1, 4)) {
        h = std::stoi(zone.substr(1, 2));
        m = std::stoi(zone.substr(3, 2));
    } else if (zone.size() == 6 && digits(zone, 1, 2) && zone[3] == ':' && digits(zone, 4, 2)) {
        h = std::stoi(zone.substr(1, 2));
        m = std::stoi(zone.substr(4, 2));
    } else {
        return false;
    }
    if (h > 23 || m > 59) return false;
    minutes = (zone[0] == '-' ? -1 : 1) * (h * 60 + m);
    return true;
}

// True when text is three numbers joined by the same '-' or '/' and
// nothing else: an old-style date that parse_date reads whole.
bool old_style_date(const std::string& text)
{
    const size_t a = text.find_first_of("-/");
    if (a == std::string::npos || a == 0) return false;
    const char sep = text[a];
    const size_t b = text.find(sep, a + 1);
    if (b == std::string::npos || b == a + 1 || b + 1 >= text.size()) return false;
    for (size_t i = 0; i < text.size(); i++)
        if (i != a && i != b && !isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Moves a calendar date by days (ERFA's calendar).
void shift_date(int32_t& year, int32_t& month, int32_t& day, int days)
{
    double mjd0 = 0, mjd = 0, fraction = 0;
    int y = 0, m = 0, d = 0;
    if (eraCal2jd(year, month, day, &mjd0, &mjd) != 0 || eraJd2cal(mjd0, mjd + days, &y, &m, &d, &fraction) != 0)
        return;
    year = y;
    month = m;
    day = d;
}

// A DATE-OBS value read whole: the date (UTC) and the time of day when the
// value gives one. The library reads "yyyy-mm-dd", "yyyy-mm-ddThh:mm:ss[.s]"
// and "dd/mm/yy"; also read are a blank in place of the T, a zone after the
// time (Z is UTC, an offset is taken off) and the old styles of
// parse_date. False for anything else, and for a date or time no calendar
// has.
bool read_date_obs(const std::string& raw, int32_t& year, int32_t& month, int32_t& day, int32_t& hour,
                   int32_t& minute, float& second)
{
    std::string text = value_text(raw);
    if (text.size() > 10 && text[4] == '-' && text[10] == ' ') text[10] = 'T';
    int zone = 0;
    if (text.size() > 10 && text[10] == 'T' && !take_zone(text, zone)) return false;
    int y = 0, mo = 0, d = 0, hh = 0, mm = 0, status = 0;
    double ss = 0;
    std::vector<char> c(text.begin(), text.end());
    c.push_back('\0');
    if (ffs2tm(c.data(), &y, &mo, &d, &hh, &mm, &ss, &status) == 0) {
        year = y;
        month = mo;
        day = d;
        hour = hh;
        minute = mm;
        second = static_cast<float>(ss);
        if (zone != 0) {
            int local = hh * 60 + mm - zone;
            const int days = local < 0 ? -1 : local >= 1440 ? 1 : 0;
            local -= days * 1440;
            shift_date(year, month, day, days);
            hour = local / 60;
            minute = local % 60;
        }
        return true;
    }
    ffcmsg();
    if (!old_style_date(text)) return false;
    parse_date(text, year, month, day);
    status = 0;
    const bool valid = date_usable(year, month, day) && ffverifydate(year, month, day, &status) == 0;
    ffcmsg();
    hour = minute = 0;
    second = 0;
    return valid;
}

}  // namespace

int32_t days_in_month(int32_t year, int32_t month)
{
    if (month < 1 || month > 12) return 31;
    return days_per_month[month - 1] + (month == 2 && leap_year(year) ? 1 : 0);
}

void incr_date(int32_t& year, int32_t& month, int32_t& day)
{
    day++;
    if (day > days_in_month(year, month)) {
        day = 1;
        month++;
        if (month > 12) {
            month = 1;
            year++;
        }
    }
}

void dechour_to_hms(float hours, int32_t& hour, int32_t& minute, float& second)
{
    hour = static_cast<int32_t>(hours);
    const float x = (hours - hour) * 60.0f + 1e-9f;
    minute = static_cast<int32_t>(x);
    second = (x - minute) * 60.0f;
}

void parse_time(const std::string& text, int32_t& hour, int32_t& minute, float& second)
{
    hour = minute = 0;
    second = 0;
    const char* p = text.c_str();
    if (*p == '\'') p++;
    char* end;
    hour = static_cast<int32_t>(strtol(p, &end, 10));
    p = strchr(p, ':');
    if (p == nullptr) return;
    p++;
    minute = static_cast<int32_t>(strtol(p, &end, 10));
    p = end;
    while (*p && *p != ':' && *p != '.' && *p != '\'') p++;
    if (*p != ':' && *p != '.') return;
    p++;
    second = static_cast<float>(strtod(p, nullptr));
}

void parse_date(const std::string& value, int32_t& year, int32_t& month, int32_t& day)
{
    year = month = day = 0;
    std::string v = value;
    const char* p = v.c_str();
    if (*p == '\'') p++;
    const char* sep = strpbrk(p, "/-");
    if (sep == nullptr) return;
    char* end;
    long a = strtol(p, &end, 10);
    long b = 0, c = 0;
    const char s = *sep;
    const char* q = strchr(p, s);
    if (q) {
        b = strtol(q + 1, &end, 10);
        q = strchr(q + 1, s);
        if (q) c = strtol(q + 1, &end, 10);
    }
    if (s == '-') {
        if (c > 31) std::swap(a, c);
        year = static_cast<int32_t>(a);
        month = static_cast<int32_t>(b);
        day = static_cast<int32_t>(c);
    } else {
        day = static_cast<int32_t>(a);
        month = static_cast<int32_t>(b);
        year = static_cast<int32_t>(c);
        if (year < 50) year += 2000;
        else if (year < 100) year += 1900;
    }
}

bool calculate_midexposure(const FitsHeaderInfo& h, int32_t& year, int32_t& month, int32_t& day,
                           int32_t& hour, int32_t& minute, float& second)
{
    year = 2000;
    month = 1;
    day = 1;
    hour = minute = 0;
    second = 0;
    // The date and time of day that DATE-OBS itself gives.
    bool from_library = false;
    auto untimed = [&] {
        year = month = day = hour = minute = 0;
        second = 0;
        fputs("Date or time of the exposure out of range: no mid-exposure time.\n", stderr);
        return false;
    };
    if (h.has_date_obs) {
        if (!read_date_obs(h.date_obs, year, month, day, hour, minute, second)) return untimed();
        from_library = true;
    }
    // Nothing is computed from values out of range: the frame gets no date.
    if (!date_usable(year, month, day) || !clock_usable(hour, minute, second) || !times_usable(h)) return untimed();

    const double half_exposure = h.exposure / 7200.0;
    if (from_library && (hour != 0 || minute != 0 || second != 0)) {
        if (!h.has_exposure) return true;
        split_hours(hour + minute / 60.0 + second / 3600.0 + half_exposure, year, month, day, hour, minute,
                    second);
        return true;
    }

    if (h.has_ut_cent) {
        parse_time(h.ut_cent, hour, minute, second);
        bool advance = false;
        if (h.has_ut) {
            int32_t sh, sm;
            float ss;
            parse_time(h.ut, sh, sm, ss);
            advance = sh > hour;
        } else if (h.has_exposure) {
            advance = hours_of(h.ut_cent) - half_exposure < 0;
        }
        if (advance) incr_date(year, month, day);
        return true;
    }

    double s, t;
    const std::string* end_text = nullptr;
    if (h.has_ut) {
        s = hours_of(h.ut);
        if (h.has_ut_end) end_text = &h.ut_end;
    } else if (h.has_time_beg) {
        s = hours_of(h.time_beg);
        if (h.has_time_end) end_text = &h.time_end;
    } else {
        return true;
    }
    if (h.has_exposure) {
        t = s + half_exposure;
    } else if (end_text != nullptr) {
        const double e = hours_of(*end_text);
        t = e < s ? (s + e + 24) / 2 : (s + e) / 2;
    } else {
        // Only the start is known: the start is the best time there is, far
        // better than the midnight of the date.
        t = s;
    }
    split_hours(t, year, month, day, hour, minute, second);
    return true;
}

double frame_jd(const Frame& f)
{
    return julian_day(f.year, f.month,
                      f.day + (f.hour + (f.minute + static_cast<double>(f.second) / 60.0) / 60.0) / 24.0);
}
