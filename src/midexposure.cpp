// Mid-exposure time of an image from its date and time keywords.
#include "midexposure.hpp"

#include <fitsio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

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

}  // namespace

void incr_date(int32_t& year, int32_t& month, int32_t& day)
{
    day++;
    int32_t len = (month >= 1 && month <= 12) ? days_per_month[month - 1] : 31;
    if (month == 2 && leap_year(year)) len++;
    if (day > len) {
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

void calculate_midexposure(const FitsHeaderInfo& h, int32_t& year, int32_t& month, int32_t& day,
                           int32_t& hour, int32_t& minute, float& second)
{
    year = 2000;
    month = 1;
    day = 1;
    hour = minute = 0;
    second = 0;
    bool from_library = false;

    if (h.has_date_obs) {
        const std::string& v = h.date_obs;
        int status = 0;
        int y = 0, mo = 0, d = 0, hh = 0, mm = 0;
        double ss = 0;
        if (v.size() >= 2) {
            // The raw value without its enclosing quotes.
            std::vector<char> text(v.begin() + 1, v.end() - 1);
            text.push_back('\0');
            ffs2tm(text.data(), &y, &mo, &d, &hh, &mm, &ss, &status);
            if (status != 0) ffcmsg();
        } else {
            status = 1;
        }
        if (status == 0) {
            year = y;
            month = mo;
            day = d;
            hour = hh;
            minute = mm;
            second = static_cast<float>(ss);
            from_library = true;
        } else {
            parse_date(v, year, month, day);
        }
    }

    const double half_exposure = h.exposure / 7200.0;
    if (from_library && (hour != 0 || minute != 0 || second != 0)) {
        if (!h.has_exposure) return;
        split_hours(hour + minute / 60.0 + second / 3600.0 + half_exposure, year, month, day, hour, minute,
                    second);
        return;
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
        return;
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
        return;
    }
    if (h.has_exposure) {
        t = s + half_exposure;
    } else if (end_text != nullptr) {
        const double e = hours_of(*end_text);
        t = e < s ? (s + e + 24) / 2 : (s + e) / 2;
    } else {
        return;
    }
    split_hours(t, year, month, day, hour, minute, second);
}
