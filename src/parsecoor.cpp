// Sexagesimal readers and formatters of right ascension and declination.
#include "parsecoor.hpp"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

char ra_buffer[24];
char dec_buffer[24];
char az_buffer[24];

// Prints into one of the 24-character result buffers; a text that would not
// fit (only for absurd angles) is cut.
void print_to(char (&buffer)[24], const char* format, ...) __attribute__((format(printf, 2, 3)));
void print_to(char (&buffer)[24], const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The placeholder of an angle no text can show.
const char* no_angle(char (&buffer)[24], char sep)
{
    print_to(buffer, "--%c--%c--", sep, sep);
    return buffer;
}

// Angles the formatters print: finite and within a million degrees.
bool printable(double angle) { return std::fabs(angle) <= 1e6; }

// Whole fields beyond int (read as long) and seconds that are not finite
// are no angle: the reader refuses the text.
bool fields_ok(long a, long b, float s)
{
    return a >= INT_MIN && a <= INT_MAX && b >= INT_MIN && b <= INT_MAX && std::isfinite(s);
}

// Right ascension of text by format (long, long, float fields); false when
// the fields are refused.
bool read_ra(char* text, const char* format, double& ra)
{
    strlwr(text);
    const char* p = text;
    while (*p && !is_digit(*p)) p++;
    ra = 0.0;
    if (!*p) return true;
    long hl = 0, ml = 0;
    float s = 0.0f;
    sscanf(p, format, &hl, &ml, &s);
    if (!fields_ok(hl, ml, s)) return false;
    int h = static_cast<int>(hl), m = static_cast<int>(ml);
    h %= 24;
    m %= 60;
    s = std::fmod(s, 60.0f);
    ra = (h + m / 60.0 + s / 3600.0) * 15.0;
    return true;
}

bool read_dec(char* text, const char* signed_format, const char* unsigned_format, double& dec)
{
    long dl = 0, ml = 0;
    float s = 0.0f;
    char sign = '+';
    strlwr(text);
    const char* p = text;
    if (!is_digit(*p))
        while (*p && *p != '+' && *p != '-' && !is_digit(*p)) p++;
    if (*p == '+' || *p == '-')
        sscanf(p, signed_format, &sign, &dl, &ml, &s);
    else
        sscanf(p, unsigned_format, &dl, &ml, &s);
    dec = 0.0;
    if (!fields_ok(dl, ml, s)) return false;
    int d = static_cast<int>(dl), m = static_cast<int>(ml);
    if (d != 90) d %= 90;
    m %= 60;
    s = std::fmod(std::trunc(s), 60.0f) + (s - std::floor(s));
    float v = d + m / 60.0f + s / 3600.0f;
    if (sign == '-') v = -v;
    if (v > 90.0f) v = 90.0f;
    if (v < -90.0f) v = -90.0f;
    dec = v;
    return true;
}

// True when value printed with format shows at least 60 in its integer part.
bool prints_sixty(const char* format, float value)
{
    char t[64];
    snprintf(t, sizeof t, format, value);
    return atof(t) >= 60.0;
}

// Writes the text of a right ascension into out (the shared buffer or a
// caller's own); returns out.
const char* ra_text(char (&out)[24], double ra, char sep)
{
    if (!printable(ra)) return no_angle(out, sep);
    double t = ra / 15.0;
    int h = static_cast<int>(t);
    double x = (t - h) * 60.0;
    int m = static_cast<int>(x + 1e-9);
    float s = static_cast<float>((x - m + 1e-9) * 60.0);
    if (prints_sixty("%05.2f", s)) {
        s = 0.0f;
        m++;
    }
    if (m >= 60) {
        m -= 60;
        h++;
    }
    if (h >= 24) h %= 24;
    print_to(out, "%02d%c%02d%c%05.2f", h, sep, m, sep, s);
    return out;
}

// Degrees, minutes and seconds of a non-negative angle in single
// precision, carried so that the seconds print below 60 with format.
void dms(float a, const char* format, int& d, int& m, float& s)
{
    d = static_cast<int>(a);
    float x = (a - d) * 60;
    m = static_cast<int>(x + 1e-9);
    s = static_cast<float>(60 * ((x - m) + 1e-9));
    if (prints_sixty(format, s)) {
        s = 0.0f;
        m++;
    }
    if (m >= 60) {
        m -= 60;
        d++;
    }
}

// The declination's text, written as ra_text writes its own.
const char* dec_text(char (&out)[24], double dec, char sep)
{
    if (!printable(dec)) return no_angle(out, sep);
    float angle = static_cast<float>(dec);
    char sign = angle < 0 ? '-' : '+';
    int d, m;
    float s;
    dms(std::fabs(angle), "%04.1f", d, m, s);
    print_to(out, "%c%02d%c%02d%c%04.1f", sign, d, sep, m, sep, s);
    return out;
}

}  // namespace

char* strlwr(char* text)
{
    for (char* p = text; *p; p++)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    return text;
}

double parse_ra(char* text)
{
    double ra;
    return read_ra(text, "%ldh%ldm%fs", ra) ? ra : 0.0;
}

double parse_ra_c(char* text)
{
    double ra;
    return read_ra(text, "%ld:%ld:%f", ra) ? ra : 0.0;
}

double parse_dec(char* text)
{
    double dec;
    return read_dec(text, "%c%ldd%ld'%fs\"", "%ldd%ld'%f\"", dec) ? dec : 0.0;
}

double parse_dec_c(char* text)
{
    double dec;
    return read_dec(text, "%c%ld:%ld:%f", "%ld:%ld:%f", dec) ? dec : 0.0;
}

double parse_ra(std::string text)
{
    return parse_ra(&text[0]);
}

double parse_ra_c(std::string text)
{
    return parse_ra_c(&text[0]);
}

double parse_dec(std::string text)
{
    return parse_dec(&text[0]);
}

double parse_dec_c(std::string text)
{
    return parse_dec_c(&text[0]);
}

bool parse_ra_c(std::string text, double& ra)
{
    double v;
    if (!read_ra(&text[0], "%ld:%ld:%f", v)) return false;
    ra = v;
    return true;
}

bool parse_dec_c(std::string text, double& dec)
{
    double v;
    if (!read_dec(&text[0], "%c%ld:%ld:%f", "%ld:%ld:%f", v)) return false;
    dec = v;
    return true;
}

// ---- Strict readers ----

namespace {

// The form of a strict angle: fields of decimal digits separated by ':',
// the last one (the seconds) with an optional fraction of digits. The
// whole fields' values (capped, so that no length of digits overflows)
// and the seconds as the lenient readers read them, in single precision.
struct StrictFields {
    long whole[2];
    float seconds;
};

// A NUL inside the text would end the reading before its end.
bool has_nul(const std::string& text)
{
    return text.find('\0') != std::string::npos;
}

// Decimal digits from p on, p moved past them; false without one.
bool digits(const char*& p, long* value)
{
    const char* start = p;
    long v = 0;
    for (; is_digit(*p); p++)
        if (v < 1000) v = v * 10 + (*p - '0');
    if (value) *value = v;
    return p > start;
}

// The fields of the whole text p in the strict form, minutes and seconds
// in range.
bool strict_fields(const char* p, StrictFields& f)
{
    if (!digits(p, &f.whole[0]) || *p++ != ':' || !digits(p, &f.whole[1]) || *p++ != ':') return false;
    const char* seconds = p;
    if (!digits(p, nullptr)) return false;
    if (*p == '.') {
        p++;
        if (!digits(p, nullptr)) return false;
    }
    if (*p != '\0') return false;
    f.seconds = strtof(seconds, nullptr);
    return f.whole[1] <= 59 && f.seconds < 60.0f;
}

}  // namespace

bool parse_ra_strict(const std::string& text, double& ra)
{
    StrictFields f;
    if (has_nul(text) || !strict_fields(text.c_str(), f) || f.whole[0] > 23) return false;
    return parse_ra_c(text, ra);
}

bool parse_dec_strict(const std::string& text, double& dec)
{
    const char* p = text.c_str();
    if (*p == '+' || *p == '-') p++;
    StrictFields f;
    if (has_nul(text) || !strict_fields(p, f) || f.whole[0] > 90) return false;
    if (f.whole[0] == 90 && (f.whole[1] != 0 || f.seconds != 0.0f)) return false;
    return parse_dec_c(text, dec);
}

const char* format_ra(double ra)
{
    return ra_text(ra_buffer, ra, ':');
}

const char* format_ra_mpc(double ra)
{
    return ra_text(ra_buffer, ra, ' ');
}

const char* format_ra_g(double ra, char separator)
{
    return ra_text(ra_buffer, ra, separator);
}

const char* format_dec(double dec)
{
    return dec_text(dec_buffer, dec, ':');
}

const char* format_dec_mpc(double dec)
{
    return dec_text(dec_buffer, dec, ' ');
}

const char* format_dec_g(double dec, char separator)
{
    return dec_text(dec_buffer, dec, separator);
}

const char* format_az(double angle)
{
    if (!printable(angle)) return no_angle(az_buffer, ':');
    float a = static_cast<float>(angle);
    int d, m;
    float s;
    dms(std::fabs(a), "%04.1f", d, m, s);
    char degrees[16];
    snprintf(degrees, sizeof degrees, "%s%d", a < 0 ? "-" : "", d);
    print_to(az_buffer, "%3s:%02d:%04.1f", degrees, m, s);
    return az_buffer;
}

// ---- Formatters with texts of their own (safe on several threads) ----

std::string format_ra_text(double ra, char separator)
{
    char out[24];
    return ra_text(out, ra, separator);
}

std::string format_dec_text(double dec, char separator)
{
    char out[24];
    return dec_text(out, dec, separator);
}
