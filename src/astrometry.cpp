// MPC observation lines, packed designations and automatic astrometry.
#include "astrometry.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <erfa.h>

#include "files.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "match_stars.hpp"
#include "parsecoor.hpp"
#include "pelunkar/utilities.hpp"
#include "showstar.hpp"

namespace {

const char BASE62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string strip(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a])) a++;
    while (b > a && is_blank(s[b - 1])) b--;
    return s.substr(a, b - a);
}

bool all_digits(const std::string& s, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

bool is_leap(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_length(int y, int m)
{
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : len[m - 1];
}

// Date and day text of the mid-exposure time: the day with its fraction to
// five decimals. When the rounded value has passed the frame's day, the
// whole days gained move the calendar date on, so that the line never names
// a day the month does not have.
void observation_date(const Frame& f, int& year, int& month, char* day_text, size_t size)
{
    year = f.year;
    month = f.month;
    double day = f.day + (f.hour + (f.minute + f.second / 60.0) / 60.0) / 24.0;
    snprintf(day_text, size, "%08.5f", day);
    if (!std::isfinite(day) || month < 1 || month > 12 || f.day < 1) return;
    const char* dot = strchr(day_text, '.');
    if (!dot) return;
    // An absurd time prints a day far outside long's range; strtol then
    // gives its limit, which must not be computed with.
    long whole = strtol(day_text, nullptr, 10);
    if (whole <= f.day || whole - f.day > 366) return;
    long gained = whole - f.day;
    int d = f.day;
    for (long i = 0; i < gained; i++) {
        if (++d > month_length(year, month)) {
            d = 1;
            if (++month > 12) {
                month = 1;
                year++;
            }
        }
    }
    // Keep the printed fraction, behind the new day number.
    std::string fraction = dot;
    snprintf(day_text, size, "%02d%s", d, fraction.c_str());
}

// Magnitude field: 2.5 (magfac - log10 |flux|) with one decimal; four
// blanks when there is no value to give. A frame without photometric zero
// point (magfac 0, as after a match through the header alone) has none.
std::string magnitude_text(float magfac, float flux)
{
    double a = fabs(static_cast<double>(flux));
    if (magfac == 0.0f || !(a > 0) || !std::isfinite(a)) return "    ";
    double m = 2.5 * (magfac - log10(a));
    if (!std::isfinite(m)) return "    ";
    char buf[64];
    snprintf(buf, sizeof buf, "%4.1f", m);
    return buf;
}

// Largest number with an MPC packed form ("~zzzz").
constexpr long PACKED_NUMBER_LAST = 620000L + 62L * 62 * 62 * 62 - 1;

// A positive whole number of digits only, at most PACKED_NUMBER_LAST.
bool positive_number(const std::string& s, long& n)
{
    if (s.empty() || s.size() > 9 || !all_digits(s, 0, s.size())) return false;
    n = strtol(s.c_str(), nullptr, 10);
    return n > 0;
}

}  // namespace

std::string packed_number(long number)
{
    char buf[32];
    if (number >= 0 && number < 100000) {
        snprintf(buf, sizeof buf, "%05ld", number);
    } else if (number >= 100000 && number < 620000) {
        snprintf(buf, sizeof buf, "%c%04ld", BASE62[number / 10000], number % 10000);
    } else if (number >= 620000 && number < 620000L + 62L * 62 * 62 * 62) {
        long r = number - 620000;
        buf[0] = '~';
        for (int i = 4; i >= 1; i--) {
            buf[i] = BASE62[r % 62];
            r /= 62;
        }
        buf[5] = '\0';
    } else {
        snprintf(buf, sizeof buf, "%05ld", number);
    }
    return buf;
}

bool designation_to_packed(const std::string& designation, std::string& packed)
{
    if (designation.size() > 31) return false;
    // Designations are written in capitals; a typed "1998 ab12" means 1998 AB12.
    std::string d = strip(designation);
    for (char& c : d) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    // Survey designations: four digits, one blank, the survey.
    if (d.size() == 8 && all_digits(d, 0, 4) && d[4] == ' ') {
        std::string survey = d.substr(5);
        if (survey == "P-L" || survey == "T-1" || survey == "T-2" || survey == "T-3") {
            packed = std::string(1, d[5]) + d[7] + "S" + d.substr(0, 4);
            return true;
        }
    }
    // Provisional designations: year, one blank, two capital letters, then
    // an optional cycle count of digits only.
    if (d.size() < 7 || !all_digits(d, 0, 4) || d[4] != ' ') return false;
    if (!isupper(static_cast<unsigned char>(d[5])) || !isupper(static_cast<unsigned char>(d[6]))) return false;
    if (!all_digits(d, 7, d.size())) return false;
    int year = atoi(d.substr(0, 4).c_str());
    if (year < 1901 || year > 2099) return false;
    std::string count = d.substr(7);
    size_t first = count.find_first_not_of('0');
    if (first != std::string::npos && count.size() - first > 3) return false;
    int k = count.empty() ? 0 : atoi(count.c_str());
    // The cycle code runs 0-9, A-Z, a-z: counts up to 619.
    if (k > 619) return false;
    char buf[16];
    snprintf(buf, sizeof buf, "%c%02d%c%c%c%c", static_cast<char>(year / 100 + 55), year % 100, d[5], BASE62[k / 10],
             static_cast<char>('0' + k % 10), d[6]);
    packed = buf;
    return true;
}

bool observatory_code_valid(int32_t code)
{
    if (code >= 0 && code <= 999) return true;
    int letter = code / 100;
    return code > 0 && letter >= 'A' && letter <= 'Z';
}

std::string observatory_code_text(int32_t code)
{
    // A letter code beyond the numeric ones (K88 = 'K' * 100 + 88); every
    // other value as three digits.
    char buf[32];
    if (code > 999 && observatory_code_valid(code))
        snprintf(buf, sizeof buf, "%c%02d", static_cast<char>(code / 100), code % 100);
    else
        snprintf(buf, sizeof buf, "%03d", code);
    return buf;
}

std::string observatory_code_setting_text(int32_t code)
{
    if (code >= 0 && code <= 999) return std::to_string(code);
    return observatory_code_text(code);
}

bool parse_observatory_code(const std::string& text, int32_t& code)
{
    std::string t = strip(text);
    if (t.empty()) return false;
    // At most three digits: 020, or 20 as the settings file writes it; a
    // fourth character (0588, 1O6) is a typo, not a code.
    if (t.size() <= 3 && all_digits(t, 0, t.size())) {
        code = static_cast<int32_t>(strtol(t.c_str(), nullptr, 10));
        return true;
    }
    if (t.size() == 3 && isalpha(static_cast<unsigned char>(t[0])) && all_digits(t, 1, 3)) {
        int letter = toupper(static_cast<unsigned char>(t[0]));
        code = static_cast<int32_t>(letter * 100 + (t[1] - '0') * 10 + (t[2] - '0'));
        return true;
    }
    return false;
}

ObjectText read_object_text(const std::string& text)
{
    ObjectText o;
    std::string t = strip(text);
    if (t.empty()) return o;
    std::string packed;
    if (designation_to_packed(t, packed)) {
        o.ok = o.designation = true;
        o.text = packed;
        return o;
    }
    if (isalpha(static_cast<unsigned char>(t[0]))) {
        // Columns 6-13 hold eight characters: a longer text is refused, not
        // cut into another name ("C/2023 A3" is not "C/2023 A").
        o.ok = o.designation = t.size() <= DESIGNATION_MAX;
        if (o.ok) o.text = t;
        return o;
    }
    // "(433)": a number as the MPC writes a numbered object.
    if (t.size() > 2 && t.front() == '(' && t.back() == ')') {
        o.ok = positive_number(strip(t.substr(1, t.size() - 2)), o.number) && o.number <= PACKED_NUMBER_LAST;
        return o;
    }
    // A number, perhaps followed by a blank and the object's name ("433
    // Eros"). A name with digits in it is more likely a mistyped
    // designation ("2021 XY999") than a name, and is refused.
    size_t end = t.find_first_of(" \t");
    std::string digits = t.substr(0, end);
    if (end != std::string::npos) {
        std::string name = strip(t.substr(end));
        if (!isalpha(static_cast<unsigned char>(name[0])) || name.find_first_of("0123456789") != std::string::npos)
            return o;
    }
    o.ok = positive_number(digits, o.number) && o.number <= PACKED_NUMBER_LAST;
    return o;
}

namespace {

// The refusal of an object text that read_object_text does not take.
MpcLine refused_object(const std::string& text)
{
    MpcLine l;
    l.status = MpcLineStatus::NoObject;
    l.title = "Please enter object designation!";
    std::string t = strip(text);
    if (!t.empty() && isalpha(static_cast<unsigned char>(t[0])) && t.size() > DESIGNATION_MAX)
        l.detail = "\"" + t.substr(0, 40) + "\" is longer than the " + std::to_string(DESIGNATION_MAX) +
                   " characters of a designation.";
    else if (!t.empty())
        l.detail = "\"" + t.substr(0, 40) + "\" is neither a designation nor a number above 0.";
    return l;
}

}  // namespace

bool object_text_accepted(const std::string& text)
{
    return read_object_text(text).ok || mpc_line_accepted(refused_object(text));
}

MpcLine make_mpc_line(const std::string& text, const Frame& f, int code, double ra, double dec, float flux)
{
    MpcLine l;
    ObjectText object = read_object_text(text);
    if (!object.ok) return refused_object(text);
    if (!f.has_time) {
        l.status = MpcLineStatus::NoTime;
        l.title = "No observation time!";
        l.detail = "Image " + f.info.name + " has no observation time; Image parameters can enter one.";
        return l;
    }

    int year, month;
    char day[32];
    observation_date(f, year, month, day, sizeof day);
    std::string ra_text = format_ra_mpc(ra);
    std::string dec_text = format_dec_mpc(dec);
    std::string mag = magnitude_text(f.match.magfac, flux);
    std::string cod = observatory_code_text(code);
    std::string number = object.designation ? std::string() : packed_number(object.number);

    // A value wider than its columns would move every later column: such a
    // line is refused instead.
    const char* wide = nullptr;
    bool day_digits = strlen(day) == 8 && day[2] == '.' && all_digits(day, 0, 2) && all_digits(day, 3, 8);
    if (!(ra >= 0 && ra < 360 && dec >= -90 && dec <= 90)) {
        l.status = MpcLineStatus::NoPosition;
        l.title = "Observation line not written!";
        l.detail = "The object has no valid sky position.";
        return l;
    }
    if (year < 0 || year > 9999) wide = "year";
    else if (month < 1 || month > 12) wide = "month";
    else if (!day_digits) wide = "day";
    else if (ra_text.size() > 11) wide = "right ascension";
    else if (dec_text.size() > 11) wide = "declination";
    else if (mag.size() != 4) wide = "magnitude";
    else if (!observatory_code_valid(code) || cod.size() != 3) wide = "observatory code";
    else if (!object.designation && number.size() != 5) wide = "number";

    char buf[256] = "";
    if (!wide) {
        if (object.designation)
            snprintf(buf, sizeof buf, "     %-8s %c%4d %02d %s %11s %11s          %4s        %s",
                     object.text.c_str(), 'C', year, month, day, ra_text.c_str(), dec_text.c_str(), mag.c_str(),
                     cod.c_str());
        else
            snprintf(buf, sizeof buf, "%5s         %c%4d %02d %s %11s %11s          %4s        %s", number.c_str(),
                     'C', year, month, day, ra_text.c_str(), dec_text.c_str(), mag.c_str(), cod.c_str());
        if (strlen(buf) != 80) wide = "line";
    }
    if (wide) {
        l.status = MpcLineStatus::TooWide;
        l.title = "Observation line not written!";
        l.detail = std::string("The ") + wide + " does not fit its columns of the 80-column line.";
        if (strcmp(wide, "magnitude") == 0) l.detail = "The magnitude " + strip(mag) + " does not fit its four columns.";
        if (strcmp(wide, "observatory code") == 0)
            l.detail = "The observatory code " + cod + " is neither three digits nor a letter and two digits.";
        return l;
    }
    l.line = buf;
    return l;
}

std::string format_mpc_line(const std::string& text, const Frame& f, int code, double ra, double dec, float flux)
{
    return make_mpc_line(text, f, code, ra, dec, flux).line;
}

std::string format_mpc_line(const std::string& text, int n, double ra, double dec, float flux)
{
    return format_mpc_line(text, frame[static_cast<size_t>(n)], observatory.code, ra, dec, flux);
}

bool mpc_line_accepted(const MpcLine& l)
{
    if (l.status == MpcLineStatus::Ok) return true;
    hooks.alert(l.title.c_str(), l.detail.c_str(), "");
    return false;
}

bool mail_observation(const std::string& text, int n, const Star& s)
{
    MpcLine l = make_mpc_line(text, frame[static_cast<size_t>(n)], observatory.code, s.ra, s.dec, s.flux);
    if (!mpc_line_accepted(l)) return false;
    append_observation(l.line);
    return true;
}

double autoastr_motion_limit_px(double dt_hours)
{
    return 10.0 * fabs(dt_hours) + 5.0;
}

bool separation_check(double ra1, double dec1, double ra2, double dec2, double limit_arcsec,
                      double& separation_arcsec)
{
    const double rad = M_PI / 180.0;
    separation_arcsec = eraSeps(ra1 * rad, dec1 * rad, ra2 * rad, dec2 * rad) / rad * 3600.0;
    return separation_arcsec <= limit_arcsec;
}

namespace {

// Directory, pattern and name of the "Choose input file" selector, kept for
// the whole run; the directory starts as the program's working directory.
struct ObjectSelector {
    bool used = false;
    std::string directory, pattern = "*.dat";
} object_selector;

FilePtr open_star_list(const std::string& expected, std::string& path)
{
    path = expected;
    FilePtr fp = open_file(path, "r");
    // The frame's own star list is missing most often because it was never
    // saved: the first alert says which command writes it.
    const char* why = "for reading! Astrometry > Save star list writes it.";
    while (!fp) {
        hooks.alert("Can not open file", path.c_str(), why);
        why = "for reading!";
        if (!object_selector.used) {
            object_selector.used = true;
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) object_selector.directory = cwd;
        }
        size_t slash = expected.rfind('/');
        std::string name = slash == std::string::npos ? expected : expected.substr(slash + 1);
        path = hooks.select_file(SELECTOR_OBJECT_FILE, "Choose input file", object_selector.directory,
                                 object_selector.pattern, name);
        if (path.empty()) return nullptr;
        fp = open_file(path, "r");
    }
    return fp;
}

}  // namespace

int find_object_from_file(const std::string& image_name, int n, double x, double y, Star& star)
{
    std::string path;
    FilePtr fp = open_star_list(make_output_filename(image_name, "dat"), path);
    if (!fp) return 0;
    Frame& f = frame[static_cast<size_t>(n)];

    // The first star line within a pixel of (x, y) that has at least x and
    // y is the object; without RA and Dec it was never matched. The columns
    // the line has replace the shown star's fields; RA, Dec, catalog letter
    // and number are cleared first.
    StarListReading lookup;
    lookup.min_columns = 3;
    lookup.blank = star;
    lookup.blank.ra = lookup.blank.dec = lookup.blank.number = 0;
    lookup.blank.catalog = '\0';
    Star found;
    int found_columns = 0;
    lookup.take = [&](const Star& row, int columns) {
        if (!(fabs(row.x - x) < 1.0 && fabs(row.y - y) < 1.0)) return true;
        found = row;
        found_columns = columns;
        return false;
    };
    StarListFile file;
    read_star_list(fp.get(), file, lookup);
    fp.reset();
    take_star_list_zero_point(f, file.header);

    int result = 0;
    if (found_columns >= 6) {
        found.index = star.index;
        star = found;
        result = 1;
    } else if (found_columns > 0) {
        hooks.alert("No astrometry|", "Object was found, but no astrometry was done.", "");
    }
    return result;
}

namespace {

// The object's sky position in frame n when the frame itself gives one: the
// star's position from the match, else the header WCS at its pixel.
bool object_sky_in_frame(const Frame& f, const Star& s, double& ra, double& dec)
{
    if (f.matched) {
        ra = s.ra;
        dec = s.dec;
        return true;
    }
    return f.header.wcs_ok && object_header_sky(f, s.x, s.y, ra, dec);
}

// Arcseconds per pixel of frame f (the larger of its two scales); the
// program's default of 1.92 when it has none.
double pixel_scale_arcsec(const Frame& f)
{
    double s = std::max(fabs(f.xscale), fabs(f.yscale));
    return s > 0 && std::isfinite(s) ? s : 1.92;
}

}  // namespace

int autoastr(const std::string& text, const Star& shown, int cur)
{
    std::string object = text;
    trim_spaces(object);
    if (!object_text_accepted(object)) return 0;
    const Frame& c = frame[static_cast<size_t>(cur)];
    int k = -1;
    for (int i = 0; i < c.nobj && i < static_cast<int>(c.obj.size()); i++) {
        if (fabs(c.obj[static_cast<size_t>(i)].x - shown.x) < 0.01 &&
            fabs(c.obj[static_cast<size_t>(i)].y - shown.y) < 0.01) {
            k = i;
            break;
        }
    }
    if (k < 0) {
        hooks.alert("Marker not found!", "This should never happen", "");
        return 0;
    }

    // Every frame's row first, in frame order (the alerts of the look-up
    // come in that order), so that the current frame's row can be compared
    // with the others whatever their order.
    const int n = state.nframes;
    std::vector<Star> rows(static_cast<size_t>(n));
    std::vector<char> found(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; i++) {
        const Frame& f = frame[static_cast<size_t>(i)];
        if (k >= f.nobj || k >= static_cast<int>(f.obj.size())) {
            char msg[4200];
            snprintf(msg, sizeof msg, "Image %s does not have marker no. %d!", f.info.name.c_str(), k);
            hooks.alert(msg, "", "");
            continue;
        }
        const Marker m = f.obj[static_cast<size_t>(k)];
        Star s;
        if (find_object_from_file(f.info.name, i, m.x, m.y, s) != 1) {
            char msg[160];
            snprintf(msg, sizeof msg, "Object with coordinates x=%.2f, y=%.2f is not found in image",
                     static_cast<double>(m.x), static_cast<double>(m.y));
            hooks.alert("Object not found!", msg, frame[static_cast<size_t>(i)].info.name.c_str());
            continue;
        }
        rows[static_cast<size_t>(i)] = s;
        found[static_cast<size_t>(i)] = 1;
    }

    // Where the object is in the frame it was clicked in.
    double ref_ra = 0, ref_dec = 0;
    bool have_ref = false;
    if (cur < n && found[static_cast<size_t>(cur)]) {
        ref_ra = rows[static_cast<size_t>(cur)].ra;
        ref_dec = rows[static_cast<size_t>(cur)].dec;
        have_ref = true;
    } else {
        have_ref = object_sky_in_frame(c, shown, ref_ra, ref_dec);
    }

    int written = 0;
    for (int i = 0; i < n; i++) {
        if (!found[static_cast<size_t>(i)]) continue;
        const Star& s = rows[static_cast<size_t>(i)];
        MpcLine l = make_mpc_line(object, frame[static_cast<size_t>(i)], observatory.code, s.ra, s.dec, s.flux);
        if (!mpc_line_accepted(l)) continue;
        if (i != cur && have_ref) {
            const Frame& f = frame[static_cast<size_t>(i)];
            double hours = (f.jd - c.jd) * 24.0;
            if (!std::isfinite(hours)) hours = 0;
            double scale = pixel_scale_arcsec(c);
            double limit = autoastr_motion_limit_px(hours) * scale;
            double sep = 0;
            if (!separation_check(ref_ra, ref_dec, s.ra, s.dec, limit, sep)) {
                char q[4400];
                snprintf(q, sizeof q,
                         "Marker no. %d of image %s\nlies %.1f\" (%.1f pixels) from the object,\n"
                         "more than its motion explains (%.1f pixels in %.2f h).\n"
                         "Is it the same object? Write its line?",
                         k, f.info.name.c_str(), sep, sep / scale, limit / scale, fabs(hours));
                if (hooks.question(q) != 1) continue;
            }
        }
        append_observation(l.line);
        written++;
    }
    return written;
}
