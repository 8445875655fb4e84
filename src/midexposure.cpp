// Mid-exposure time of an image from its date and time keywords.
#include "midexposure.hpp"

#include <fitsio.h>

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

// A calendar date the computation can work with; 0-0-0 is the date of a
// DATE-OBS in neither form and stays as it is.
bool date_usable(int32_t year, int32_t month, int32_t day)
{
    if (year == 0 && month == 0 && day == 0) return true;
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
    // Nothing is computed from values out of range: the frame gets no date.
    if (!date_usable(year, month, day) || !clock_usable(hour, minute, second) || !times_usable(h)) {
        year = month = day = hour = minute = 0;
        second = 0;
        fputs("Date or time of the exposure out of range: no mid-exposure time.\n", stderr);
        return false;
    }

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
