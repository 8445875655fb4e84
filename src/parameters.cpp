// Formats and edits of the Image parameters window.
#include "parameters.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "options.hpp"
#include "parsecoor.hpp"
#include "skywcs.hpp"
#include "midexposure.hpp"
#include "time.hpp"

std::string ra_text(double ra)
{
    if (!std::isfinite(ra)) ra = 0;
    // Rounded to the hundredth of a second of time first, then split, so
    // that no field can show 60; 24 hours wrap to 0.
    const long long day = 24LL * 360000;
    long long cs = std::llround(std::fmod(ra / 15.0, 24.0) * 360000.0) % day;
    if (cs < 0) cs += day;
    const int h = static_cast<int>(cs / 360000);
    const int m = static_cast<int>(cs / 6000 % 60);
    const double s = static_cast<double>(cs % 6000) / 100.0;
    char buf[48];
    snprintf(buf, sizeof buf, "%dh%02dm%05.2fs", h, m, s);
    return buf;
}

std::string dec_text(double dec)
{
    if (!std::isfinite(dec)) dec = 0;
    const char sign = dec < 0 ? '-' : '+';
    // Hundredths of an arcsecond, rounded before the split.
    const long long cs = std::llround(std::fmin(std::fabs(dec), 1e9) * 360000.0);
    const long long g = cs / 360000;
    const int m = static_cast<int>(cs / 6000 % 60);
    const double s = static_cast<double>(cs % 6000) / 100.0;
    char buf[48];
    snprintf(buf, sizeof buf, "%c%lldd%02d'%05.2f\"", sign, g, m, s);
    return buf;
}

double decimal_day(const Frame& f)
{
    return f.day + (f.hour + (f.minute + static_cast<double>(f.second) / 60.0) / 60.0) / 24.0;
}

void split_decimal_day(double v, int32_t& day, int32_t& hour, int32_t& minute, float& second)
{
    const double D = std::fmod(std::fabs(v - 1), 31.0) + 1;
    day = static_cast<int32_t>(D);
    const double H = 24 * (D - day);
    hour = static_cast<int32_t>(H);
    const double M = 60 * (H - hour);
    minute = static_cast<int32_t>(M);
    second = static_cast<float>(60 * (M - minute));
}

namespace {

// The centre shown (ra, dec) stored in the header WCS: the pixel that
// loading takes as the image centre is put at that position, wherever the
// reference pixel lies. With the reference pixel at the centre (or no
// usable WCS) that is the reference value itself.
void store_centre(Frame& f)
{
    FitsHeaderInfo& h = f.header;
    const double cx = 0.5 * f.info.width, cy = 0.5 * f.info.height;
    if (h.wcs_ok && (h.crpix1 != cx || h.crpix2 != cy) && put_pixel_at_sky(h, cx, cy, f.ra, f.dec)) return;
    h.crval1 = f.ra;
    h.crval2 = f.dec;
}

bool has_digit(const std::string& text)
{
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) return true;
    return false;
}

// The Julian day of the frame's date and time, unless that is no calendar date.
void update_jd(Frame& f)
{
    double jd = frame_jd(f);
    // A date the user entered is an observation time (has_time), unlike the
    // placeholder of an image without DATE-OBS.
    if (jd >= 0) {
        f.jd = jd;
        f.has_time = 1;
    }
}

const char* const month_names[12] = {"January", "February", "March",     "April",   "May",      "June",
                                     "July",    "August",   "September", "October", "November", "December"};

// Why day cannot stand in month of year ("The day must be from 1 to 29 in
// February 2024."), or empty when it can or when the month is none to judge
// by (a frame without a date).
std::string day_outside_month(int32_t year, int32_t month, int32_t day)
{
    if (month < 1 || month > 12 || day < 1) return std::string();
    const int32_t days = days_in_month(year, month);
    if (day <= days) return std::string();
    return "The day must be from 1 to " + std::to_string(days) + " in " + month_names[month - 1] + " " +
           std::to_string(year) + ".";
}

// The whole number of a date or time field, or false after the message that
// refuses it (no number, or outside the range of id).
bool read_date_int(const std::string& text, LimitId id, int32_t& v, std::vector<CheckMessage>& messages)
{
    int32_t n = 0;
    if (text_to_int(text, n) && within_limit(id, n)) {
        v = n;
        return true;
    }
    messages.push_back(out_of_range(text, id));
    return false;
}

// A new year or month for the frame, refused when the day it has would no
// longer exist ("April 2024 has no day 31"): the day is to be changed first.
bool date_keeps_day(const Frame& f, const std::string& text, int32_t year, int32_t month,
                    std::vector<CheckMessage>& messages)
{
    if (day_outside_month(year, month, f.day).empty()) return true;
    messages.push_back({"Value " + text + " does not fit the day, ignored.",
                        std::string(month_names[month - 1]) + " " + std::to_string(year) + " has no day " +
                            std::to_string(f.day) + ": change the day first.",
                        ""});
    return false;
}

}  // namespace

std::string parameter_text(const Frame& f, ParameterField p)
{
    switch (p) {
    case PAR_RA: return ra_text(f.ra);
    case PAR_DEC: return dec_text(f.dec);
    case PAR_XSCALE: return format_number("%.3f", f.xscale);
    case PAR_YSCALE: return format_number("%.3f", f.yscale);
    case PAR_ROTATION: return format_number("%.3f", f.rotation);
    case PAR_YEAR: return int_text(f.year);
    case PAR_MONTH: return int_text(f.month);
    case PAR_DAY: return int_text(f.day);
    case PAR_HOUR: return int_text(f.hour);
    case PAR_MINUTE: return int_text(f.minute);
    case PAR_SECOND: return format_number("%6.3f", static_cast<double>(f.second));
    case PAR_DECDAY: return format_number("%10.7f", decimal_day(f));
    case PAR_OBJECT: return f.header.object;
    case PAR_OBSERVER: return f.header.observer;
    case PAR_TELESCOPE: return f.header.telescope;
    case PAR_INSTRUMENT: return f.header.instrument;
    default: return std::string();
    }
}

void mark_parameters_wcs(Frame& f)
{
    FitsHeaderInfo& h = f.header;
    if (!h.wcs_ok) {
        h.crval1 = f.ra;
        h.crval2 = f.dec;
        h.crpix1 = 0.5 * f.info.width;
        h.crpix2 = 0.5 * f.info.height;
        h.cdelt1 = f.xscale / 3600;
        h.cdelt2 = f.yscale / 3600;
        h.crota = f.rotation;
    }
    h.proj = "-TAN";
    h.wcs_ok = 1;
}

ParameterEdit edit_parameter(Frame& f, ParameterField p, const std::string& text)
{
    ParameterEdit e;
    e.shown = {p};
    double v = 0;
    int32_t n = 0;
    switch (p) {
    case PAR_RA:
        if (has_digit(text)) {
            f.ra = parse_ra(text);
            store_centre(f);
        }
        break;
    case PAR_DEC:
        if (has_digit(text)) {
            f.dec = parse_dec(text);
            store_centre(f);
        }
        break;
    case PAR_XSCALE:
        if (text_to_real(text, v)) {
            f.xscale = v;
            f.header.cdelt1 = v / 3600;
        }
        break;
    case PAR_YSCALE:
        if (text_to_real(text, v)) {
            f.yscale = v;
            f.header.cdelt2 = v / 3600;
        }
        break;
    case PAR_ROTATION:
        if (text_to_real(text, v)) f.rotation = f.header.crota = std::fmod(v, 360.0);
        break;
    case PAR_YEAR:
        if (read_date_int(text, LIM_YEAR, n, e.messages) && date_keeps_day(f, text, n, f.month, e.messages)) {
            f.year = n;
            update_jd(f);
        }
        break;
    case PAR_MONTH:
        if (read_date_int(text, LIM_MONTH, n, e.messages) && date_keeps_day(f, text, f.year, n, e.messages)) {
            f.month = n;
            update_jd(f);
        }
        break;
    case PAR_DAY:
        if (read_date_int(text, LIM_DAY, n, e.messages)) {
            const std::string why = day_outside_month(f.year, f.month, n);
            if (why.empty()) {
                f.day = n;
                update_jd(f);
            } else {
                e.messages.push_back({"Value " + text + " out of range, ignored.", why, ""});
            }
        }
        e.shown.push_back(PAR_DECDAY);
        break;
    case PAR_HOUR:
    case PAR_MINUTE:
        if (read_date_int(text, p == PAR_HOUR ? LIM_HOUR : LIM_MINUTE, n, e.messages)) {
            (p == PAR_HOUR ? f.hour : f.minute) = n;
            update_jd(f);
        }
        e.shown.push_back(PAR_DECDAY);
        break;
    case PAR_SECOND: {
        // Judged as it is kept: 59.9999999 becomes 60 in single precision.
        const float second = text_to_real(text, v) ? static_cast<float>(v) : NAN;
        if (within_limit(LIM_SECOND, second)) {
            f.second = second;
            update_jd(f);
        } else {
            e.messages.push_back(out_of_range(text, LIM_SECOND));
        }
        e.shown.push_back(PAR_DECDAY);
        break;
    }
    case PAR_DECDAY:
        if (!text_to_real(text, v)) {
            e.messages.push_back(out_of_range(text, LIM_DAY));
        } else {
            int32_t day, hour, minute;
            float second;
            split_decimal_day(v, day, hour, minute, second);
            const std::string why = day_outside_month(f.year, f.month, day);
            if (why.empty()) {
                f.day = day;
                f.hour = hour;
                f.minute = minute;
                f.second = second;
                update_jd(f);
            } else {
                e.messages.push_back({"Value " + text + " out of range, ignored.", why, ""});
            }
        }
        e.shown.insert(e.shown.end(), {PAR_DAY, PAR_HOUR, PAR_MINUTE, PAR_SECOND});
        break;
    case PAR_OBJECT: f.header.object = text.substr(0, OBJECT_MAX); break;
    case PAR_OBSERVER: f.header.observer = text.substr(0, HEADER_TEXT_MAX); break;
    case PAR_TELESCOPE: f.header.telescope = text.substr(0, HEADER_TEXT_MAX); break;
    case PAR_INSTRUMENT: f.header.instrument = text.substr(0, HEADER_TEXT_MAX); break;
    default: break;
    }
    return e;
}
