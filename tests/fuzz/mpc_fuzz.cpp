// Packed designations and numbers, observation lines and the object look-up
// in a star-list file. The input's first line holds the frame's time, zero
// point and observatory code and the object's position and flux ("year
// month day hour minute second magfac code ra dec flux"), its second the
// object text, its third a designation; the rest is a star-list file in
// which the object of its first row is looked up and measured.
//
// Invariants: packing leaves `packed` untouched or gives one of the two
// seven-character forms; a packed number reads back as the number; an
// observation line is exactly 80 characters or refused (no line, an alert
// text), and refused only when the object, the time or a value does not fit.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "astrometry.hpp"
#include "blink.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "parsecoor.hpp"

namespace {

const char BASE62[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

long base62(char c)
{
    const char* p = c ? strchr(BASE62, c) : nullptr;
    return p ? p - BASE62 : -1;
}

bool digits(const std::string& s, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

void check_packing(const std::string& designation)
{
    std::string packed = "untouched";
    const bool ok = designation_to_packed(designation, packed);
    if (!ok) {
        if (packed != "untouched") abort();
        return;
    }
    if (packed.size() != 7) abort();
    const bool survey = (packed.compare(0, 3, "PLS") == 0 || (packed[0] == 'T' && packed[1] >= '1' &&
                                                               packed[1] <= '3' && packed[2] == 'S')) &&
                        digits(packed, 3, 7);
    const bool provisional = (packed[0] == 'J' || packed[0] == 'K') && digits(packed, 1, 3) &&
                             isupper(static_cast<unsigned char>(packed[3])) && base62(packed[4]) >= 0 &&
                             isdigit(static_cast<unsigned char>(packed[5])) &&
                             isupper(static_cast<unsigned char>(packed[6]));
    if (!survey && !provisional) abort();
    // The years run from 1901: J00 (1900) is never made.
    if (provisional && packed.compare(0, 3, "J00") == 0) abort();
    // Surrounding blanks do not change it.
    std::string again = "untouched";
    if (designation.size() <= 29 && (!designation_to_packed(" " + designation + " ", again) || again != packed))
        abort();
}

void check_number(long n)
{
    const std::string p = packed_number(n);
    if (n < 0 || n > 15396335) {
        char full[32];
        snprintf(full, sizeof full, "%05ld", n);
        if (p != full) abort();
        return;
    }
    if (p.size() != 5) abort();
    long back;
    if (p[0] == '~') {
        back = 0;
        for (int i = 1; i < 5; i++) back = back * 62 + base62(p[i]);
        back += 620000;
    } else {
        back = base62(p[0]) * 10000 + atol(p.substr(1).c_str());
    }
    if (p[0] != '~' && !digits(p, 1, 5)) abort();
    if (back != n) abort();
}

bool valid_date(const Frame& f)
{
    static const int len[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return f.year >= 1 && f.year <= 9999 && f.month >= 1 && f.month <= 12 && f.day >= 1 &&
           f.day <= len[f.month - 1] && f.hour >= 0 && f.hour <= 23 && f.minute >= 0 && f.minute <= 59 &&
           f.second >= 0 && f.second < 60 && !(f.year == 9999 && f.month == 12 && f.day == 31);
}

void check_line(const std::string& text, const Frame& f, int code, double ra, double dec, float flux)
{
    const MpcLine l = make_mpc_line(text, f, code, ra, dec, flux);
    if (format_mpc_line(text, f, code, ra, dec, flux) != l.line) abort();
    if (l.status != MpcLineStatus::Ok) {
        // A refused line is no line, and the alert says why.
        if (!l.line.empty() || l.title.empty()) abort();
    } else {
        // Exactly 80 columns, the fixed ones in place.
        const std::string& line = l.line;
        if (line.size() != 80 || line.find('\n') != std::string::npos) {
            fprintf(stderr, "%zu columns: [%s]\n", line.size(), line.c_str());
            abort();
        }
        if (line[13] != ' ' || line[14] != 'C' || line[19] != ' ' || line[22] != ' ' || line[25] != '.' ||
            line[31] != ' ' || line[43] != ' ' || line.compare(55, 10, std::string(10, ' ')) != 0 ||
            line.compare(69, 8, std::string(8, ' ')) != 0)
            abort();
        if (line.compare(77, 3, observatory_code_text(code)) != 0) abort();
        if (f.match.magfac == 0.0f && line.compare(65, 4, "    ") != 0) abort();
        if (std::isfinite(ra) && std::isfinite(dec)) {
            char ra_text[64], dec_text[64];
            snprintf(ra_text, sizeof ra_text, "%11s", format_ra_mpc(ra));
            snprintf(dec_text, sizeof dec_text, "%11s", format_dec_mpc(dec));
            if (line.compare(32, 11, ra_text) != 0 || line.compare(44, 11, dec_text) != 0) abort();
        }
    }
    // Every value in its range: the line is written.
    const double a = std::fabs(static_cast<double>(flux));
    const double mag = 2.5 * (f.match.magfac - std::log10(a));
    const bool mag_fits =
        f.match.magfac == 0.0f || !(a > 0) || !std::isfinite(mag) || (mag > -9.9 && mag < 99.9);
    if (read_object_text(text).ok && f.has_time && valid_date(f) && observatory_code_valid(code) && mag_fits &&
        ra >= 0 && ra < 360 && dec >= -90 && dec <= 90 && l.status != MpcLineStatus::Ok) {
        fprintf(stderr, "refused: %s %s\n", l.title.c_str(), l.detail.c_str());
        abort();
    }
}

std::vector<std::string> split(const std::string& s, size_t& rest_at)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (int k = 0; k < 3; k++) {
        size_t end = s.find('\n', start);
        if (end == std::string::npos) end = s.size();
        lines.push_back(s.substr(start, end - start));
        start = end < s.size() ? end + 1 : end;
    }
    rest_at = start;
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    if (fuzz::writing_seeds()) {
        // The published examples and the writers' own star list.
        const std::string list = star_list_header("x.fits", 2451545.0, 21.5f);
        Star s = blank_image_star();
        s.index = 0;
        s.x = 100.25;
        s.y = 200.5;
        s.flux = 12345;
        s.ra = 150.125;
        s.dec = -12.5;
        s.catalog = 'U';
        s.number = 7;
        std::string rows = list + star_list_line(s, true, &s);
        s.x = 5;
        rows += star_list_line(s, false, nullptr);
        fuzz::seed("numbered", "2024 3 31 23 59 59.9 21.5 20 150.125 -12.5 12345\n433\n1998 AB12\n" + rows);
        fuzz::seed("provisional", "1999 12 31 12 0 0 0 106 0.001 89.99 -1000\n1998 AB12\n2000 QW123\n" + rows);
        fuzz::seed("survey", "2010 2 28 0 0 0 25 1000 359.999 -0.5 0\n2040 P-L\n3138 T-1\n" + list);
        fuzz::seed("wide", "9999 12 31 23 59 59.99 1e9 -5 1e300 nan 1e-30\n123456789\n2099 ZZ619\n" + rows);
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    size_t rest_at = 0;
    const std::vector<std::string> lines = split(input, rest_at);

    init_globals();
    install_null_hooks();
    state.nframes = 1;
    frame[0] = Frame();
    Frame& f = frame[0];
    int code = 0;
    double ra = 0, dec = 0, second = 0, magfac = 0, flux = 0;
    sscanf(lines[0].c_str(), "%d %d %d %d %d %lf %lf %d %lf %lf %lf", &f.year, &f.month, &f.day, &f.hour, &f.minute,
           &second, &magfac, &code, &ra, &dec, &flux);
    f.second = static_cast<float>(second);
    f.match.magfac = static_cast<float>(magfac);
    // An even minute stands for a frame without observation time.
    f.has_time = f.minute % 2 == 0 ? 0 : 1;
    observatory.code = code;

    check_packing(lines[2]);
    check_packing(lines[1]);
    const long numbers[] = {strtol(lines[1].c_str(), nullptr, 10), strtol(lines[2].c_str(), nullptr, 10),
                            static_cast<long>(code)};
    for (long n : numbers) check_number(n);
    check_line(lines[1], f, code, ra, dec, static_cast<float>(flux));
    check_line(lines[2], f, code, ra, dec, static_cast<float>(flux));

    // The object of the list's first row, looked up in the list (a row with
    // impossible numbers is skipped by the look-up).
    const std::string list = input.substr(rest_at);
    fuzz::write_file("x.dat", list);
    Star first = blank_image_star();
    std::string impossible;
    size_t eol = list.find('\n');
    size_t row_end = eol == std::string::npos ? std::string::npos : list.find('\n', eol + 1);
    if (eol != std::string::npos && row_end != std::string::npos &&
        parse_star_list_line(list.substr(eol + 1, row_end - eol - 1), first, 9, &impossible) >= 3 &&
        impossible.empty()) {
        Star s = blank_image_star();
        if (find_object_from_file("x.fits", 0, first.x + 0.5, first.y - 0.5, s) == 1) {
            if (s.x != first.x || s.y != first.y) abort();
            check_line(lines[1], frame[0], code, s.ra, s.dec, s.flux);
            if (format_mpc_line(lines[1], 0, s.ra, s.dec, s.flux) !=
                format_mpc_line(lines[1], frame[0], code, s.ra, s.dec, s.flux))
                abort();
        }
    } else {
        Star s = blank_image_star();
        if (find_object_from_file("x.fits", 0, 0, 0, s) == 1 && !(std::fabs(s.x) < 1 && std::fabs(s.y) < 1)) abort();
    }
    return 0;
}
