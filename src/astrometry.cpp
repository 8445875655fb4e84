// MPC observation lines, packed designations and automatic astrometry.
#include "astrometry.hpp"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks.hpp"
#include "match_stars.hpp"
#include "parsecoor.hpp"
#include "pelunkar/utilities.hpp"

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

// Magnitude field: width four, one decimal; four blanks when there is no
// value to give.
std::string magnitude_text(float magfac, float flux)
{
    double a = fabs(static_cast<double>(flux));
    if (!(a > 0) || !std::isfinite(a)) return "    ";
    double m = 2.5 * (magfac - log10(a));
    if (!std::isfinite(m)) return "    ";
    char buf[64];
    snprintf(buf, sizeof buf, "%4.1f", m);
    return buf;
}

// The decimal integer at the start of text (leading blanks and a sign
// allowed), 0 when there is none. The text has at most eight characters.
long leading_number(const std::string& text)
{
    return strtol(text.c_str(), nullptr, 10);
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
    std::string d = strip(designation);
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

std::string format_mpc_line(const std::string& text, const Frame& f, int code, double ra, double dec, float flux)
{
    std::string object = strip(text);
    designation_to_packed(object, object);
    if (object.size() > 8) object.resize(8);

    int year, month;
    char day[32];
    observation_date(f, year, month, day, sizeof day);
    std::string ra_text = format_ra_mpc(ra);
    std::string dec_text = format_dec_mpc(dec);
    std::string mag = magnitude_text(f.match.magfac, flux);

    char buf[256];
    if (!object.empty() && isalpha(static_cast<unsigned char>(object[0])))
        snprintf(buf, sizeof buf, "     %-8s %c%4d %02d %s %11s %11s          %4s        %03d", object.c_str(), 'C',
                 year, month, day, ra_text.c_str(), dec_text.c_str(), mag.c_str(), code);
    else
        snprintf(buf, sizeof buf, "%5s         %c%4d %02d %s %11s %11s          %4s        %03d",
                 packed_number(leading_number(object)).c_str(), 'C', year, month, day, ra_text.c_str(),
                 dec_text.c_str(), mag.c_str(), code);
    return buf;
}

std::string format_mpc_line(const std::string& text, int n, double ra, double dec, float flux)
{
    return format_mpc_line(text, frame[static_cast<size_t>(n)], observatory.code, ra, dec, flux);
}

namespace {

// Directory, pattern and name of the "Choose input file" selector, kept for
// the whole run; the directory starts as the program's working directory.
struct ObjectSelector {
    bool used = false;
    std::string directory, pattern = "*.dat";
} object_selector;

FILE* open_star_list(const std::string& expected, std::string& path)
{
    path = expected;
    FILE* fp = fopen(path.c_str(), "r");
    while (!fp) {
        hooks.alert("Can not open file", path.c_str(), "for reading!");
        if (!object_selector.used) {
            object_selector.used = true;
            char cwd[4096];
            if (getcwd(cwd, sizeof cwd)) object_selector.directory = cwd;
        }
        size_t slash = expected.rfind('/');
        std::string name = slash == std::string::npos ? expected : expected.substr(slash + 1);
        path = hooks.select_file(OBJECT_FILE_SELECTOR, "Choose input file", object_selector.directory,
                                 object_selector.pattern, name);
        if (path.empty()) return nullptr;
        fp = fopen(path.c_str(), "r");
    }
    return fp;
}

}  // namespace

int find_object_from_file(const std::string& image_name, int n, double x, double y, Star& star)
{
    std::string path;
    FILE* fp = open_star_list(make_output_filename(image_name, "dat"), path);
    if (!fp) return 0;
    Frame& f = frame[static_cast<size_t>(n)];
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t len = getline(&buf, &cap, fp);
    if (len >= 0) {
        StarListHeader h = parse_star_list_header(std::string(buf, static_cast<size_t>(len)));
        if (h.has_magfac) {
            f.match.magfac = h.magfac;
            f.matched = 1;
        }
    }
    if (f.match.magfac == 0.0f) f.matched = 0;

    int result = 0;
    while ((len = getline(&buf, &cap, fp)) >= 0) {
        Star row = star;
        row.ra = row.dec = row.number = 0;
        row.catalog = '\0';
        int fields = parse_star_list_line(std::string(buf, static_cast<size_t>(len)), row);
        if (fields < 3) continue;
        if (!(fabs(row.x - x) < 1.0 && fabs(row.y - y) < 1.0)) continue;
        if (fields >= 6) {
            row.index = star.index;
            star = row;
            result = 1;
        } else {
            hooks.alert("No astrometry|", "Object was found, but no astrometry was done.", "");
        }
        break;
    }
    free(buf);
    fclose(fp);
    return result;
}

int autoastr(const std::string& text, const Star& shown, int cur,
             const std::function<void(const std::string& line)>& append_line)
{
    std::string object = text;
    trim_spaces(object);
    if (strip(object).empty()) {
        hooks.alert("Please enter object designation!", "", "");
        return 0;
    }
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
    int written = 0;
    for (int i = 0; i < state.nframes; i++) {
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
        std::string line = format_mpc_line(object, i, s.ra, s.dec, s.flux);
        if (append_line) append_line(line);
        written++;
    }
    return written;
}
