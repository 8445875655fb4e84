// Sexagesimal readers and formatters of right ascension and declination.
#include "parsecoor.hpp"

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

double read_ra(char* text, const char* format)
{
    strlwr(text);
    const char* p = text;
    while (*p && !is_digit(*p)) p++;
    if (!*p) return 0.0;
    int h = 0, m = 0;
    float s = 0.0f;
    sscanf(p, format, &h, &m, &s);
    h %= 24;
    m %= 60;
    s = std::fmod(s, 60.0f);
    return (h + m / 60.0 + s / 3600.0) * 15.0;
}

double read_dec(char* text, const char* signed_format, const char* unsigned_format)
{
    int d = 0, m = 0;
    float s = 0.0f;
    char sign = '+';
    strlwr(text);
    const char* p = text;
    if (!is_digit(*p))
        while (*p && *p != '+' && *p != '-' && !is_digit(*p)) p++;
    if (*p == '+' || *p == '-')
        sscanf(p, signed_format, &sign, &d, &m, &s);
    else
        sscanf(p, unsigned_format, &d, &m, &s);
    if (d != 90) d %= 90;
    m %= 60;
    s = std::fmod(std::trunc(s), 60.0f) + (s - std::floor(s));
    float v = d + m / 60.0f + s / 3600.0f;
    if (sign == '-') v = -v;
    if (v > 90.0f) v = 90.0f;
    if (v < -90.0f) v = -90.0f;
    return v;
}

// True when value printed with format shows at least 60 in its integer part.
bool prints_sixty(const char* format, float value)
{
    char t[64];
    snprintf(t, sizeof t, format, value);
    return atof(t) >= 60.0;
}

const char* ra_text(double ra, char sep)
{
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
    print_to(ra_buffer, "%02d%c%02d%c%05.2f", h, sep, m, sep, s);
    return ra_buffer;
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

const char* dec_text(double dec, char sep)
{
    float angle = static_cast<float>(dec);
    char sign = angle < 0 ? '-' : '+';
    int d, m;
    float s;
    dms(std::fabs(angle), "%04.1f", d, m, s);
    print_to(dec_buffer, "%c%02d%c%02d%c%04.1f", sign, d, sep, m, sep, s);
    return dec_buffer;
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
    return read_ra(text, "%dh%dm%fs");
}

double parse_ra_c(char* text)
{
    return read_ra(text, "%d:%d:%f");
}

double parse_dec(char* text)
{
    return read_dec(text, "%c%dd%d'%fs\"", "%dd%d'%f\"");
}

double parse_dec_c(char* text)
{
    return read_dec(text, "%c%d:%d:%f", "%d:%d:%f");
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

const char* format_ra(double ra)
{
    return ra_text(ra, ':');
}

const char* format_ra_mpc(double ra)
{
    return ra_text(ra, ' ');
}

const char* format_ra_g(double ra, char separator)
{
    return ra_text(ra, separator);
}

const char* format_dec(double dec)
{
    return dec_text(dec, ':');
}

const char* format_dec_mpc(double dec)
{
    return dec_text(dec, ' ');
}

const char* format_dec_g(double dec, char separator)
{
    return dec_text(dec, separator);
}

const char* format_az(double angle)
{
    float a = static_cast<float>(angle);
    int d, m;
    float s;
    dms(std::fabs(a), "%04.1f", d, m, s);
    char degrees[16];
    snprintf(degrees, sizeof degrees, "%s%d", a < 0 ? "-" : "", d);
    print_to(az_buffer, "%3s:%02d:%04.1f", degrees, m, s);
    return az_buffer;
}
