// Telescope commands and replies. The input's first line holds the target,
// exposure, temperature and dark flag ("ra dec exposure temperature dark"),
// its second the file name, the next nine the templates; every template is
// expanded and every later line read as a reply of both kinds and as a
// catalog-list line.
//
// An expanded command holds the whole template and every inserted value:
// its argument vector is its text split at blanks and tabs (the file name
// kept whole), and a printed number appears in it in full.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fuzz_support.hpp"
#include "parsecoor.hpp"
#include "telescope.hpp"

namespace {

std::vector<std::string> words(const std::string& text)
{
    std::vector<std::string> out;
    std::string w;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!w.empty()) out.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

std::string whole(const char* format, double v)
{
    int n = snprintf(nullptr, 0, format, v);
    std::string s(static_cast<size_t>(n), '\0');
    snprintf(&s[0], s.size() + 1, format, v);
    return s;
}

void check_command(TelescopeTemplate which, const TelescopeSetup& t)
{
    const TelCommand c = expand_command(which, t);
    if (!c.ok) {
        if (c.message.empty() || !c.argv.empty()) abort();
        return;
    }
    if (c.text.compare(0, 3, "tx ") != 0 || c.argv.empty() || c.argv[0] != TX_PROGRAM) abort();
    const std::string rest = c.text.substr(3);
    const bool file_whole = which != CCD_EXPOSE || t.file.find_first_of(" \t") == std::string::npos;
    if (file_whole) {
        std::vector<std::string> expect = words(rest);
        expect.insert(expect.begin(), TX_PROGRAM);
        if (c.argv != expect) {
            fprintf(stderr, "template %d: [%s] split into %zu words\n", static_cast<int>(which), c.text.c_str(),
                    c.argv.size());
            abort();
        }
    } else {
        bool found = false;
        for (const std::string& a : c.argv) found = found || a.find(t.file) != std::string::npos;
        if (!found) abort();
    }
    std::string value;
    switch (which) {
    case TEL_CENTER: value = whole("%.3f", t.exposure); break;
    case CCD_SETTEMP: value = whole("%.2f", t.temperature); break;
    case CCD_EXPOSE:
        if (c.text.find(t.file) == std::string::npos) abort();
        value = whole("%.3f ", t.exposure) + (t.dark ? "dark " : " ");
        break;
    default: break;
    }
    if (c.text.find(value) == std::string::npos) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (fuzz::writing_seeds()) {
        // The templates and replies of the telescope tests.
        fuzz::seed("commands", "83.633 22.014 1 -12.5 0\nTIMEtest.fits\n"
                               "start\ngoto RA DEC\npark\nwhere\nsync RA DEC\ncenter TIME\ngettemp\nsettemp TEMP\n"
                               "expose FILE TIME\n"
                               "where done ra=05:34:32.0 dec=+22:00:52\nccd done temp=-12.25\n"
                               "M1 Crab 8.4 05:34:31.9 +22:00:52\n"
                               "\tM42 \t Orion\t4.0   05:35:17.3\t-05:23:28 extra words\n");
        fuzz::seed("odd", "359.9999999 -90 1e300 -1e300 1\nmy frame; rm -rf ~ $(x) `y` 'q'.fits\n"
                          "\nTRACK RA DEC\n\t\n\nDEC RA\nTIME\n\nTEMP TEMP\nexpose file=FILE TIME dark\n"
                          "where done ra=23:59:59.9 dec=-05:30:00\nccd done temp=nan\nccd done temp=\n"
                          "a b c 25:61:61 -91:00:00\n");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (size_t start = 0; start <= input.size();) {
        size_t end = input.find('\n', start);
        if (end == std::string::npos) end = input.size();
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    TelescopeSetup t;
    double v[5] = {0, 0, 1, 0, 0};
    sscanf(lines[0].c_str(), "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4]);
    t.ra = v[0];
    t.dec = v[1];
    t.exposure = v[2];
    t.temperature = v[3];
    t.dark = v[4] != 0;
    if (lines.size() > 1) t.file = lines[1];
    for (int k = 0; k < N_TEMPLATES && 2 + static_cast<size_t>(k) < lines.size(); k++)
        t.templates[k] = lines[2 + static_cast<size_t>(k)];
    for (int k = 0; k < N_TEMPLATES; k++) check_command(static_cast<TelescopeTemplate>(k), t);

    RunResult run;
    for (size_t i = 2 + N_TEMPLATES; i < lines.size(); i++) {
        const std::string& l = lines[i];
        // A reply is read strictly: an angle in range or nothing. The
        // catalog reader reduces its fields but keeps a negative one
        // negative ("05:-10:00"): an angle below a full turn, never a
        // non-number.
        double ra = -1, dec = -1, temp = 0;
        if (parse_where_reply(l, ra, dec) && !(ra >= 0 && ra < 360 && dec >= -90 && dec <= 90)) abort();
        if (parse_catalog_line(l, ra, dec) && !(std::fabs(ra) < 360 && dec >= -90 && dec <= 90)) abort();
        parse_temp_reply(l, temp);
        run.tail.push_back(l);
    }
    // Fed back as a reply, the target's own texts give the target again.
    t.ra = std::fmod(std::fabs(t.ra), 360.0);
    t.dec = std::isfinite(t.dec) ? std::fmax(-90.0, std::fmin(90.0, t.dec)) : 0;
    if (std::isfinite(t.ra)) {
        std::string reply = std::string("where done ra=") + format_ra(t.ra + 1e-9) + " dec=";
        reply += format_dec(t.dec + 1e-9);
        double ra = -1, dec = -1;
        if (!parse_where_reply(reply, ra, dec)) abort();
        double dra = std::fabs(ra - t.ra);
        if (std::fmin(dra, 360 - dra) > 0.01 / 3600 * 15 + 1e-9 || std::fabs(dec - t.dec) > 0.1 / 3600 + 1e-6) abort();
    }
    reply_line(run);
    return 0;
}
