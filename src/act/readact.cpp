// ACT reader: zone choice of the widened window, accelerator slices and
// proper motion.
#include "act/readact.hpp"

#include <sys/types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "hooks.hpp"
#include "message.hpp"
#include "usno/skywindow.hpp"

namespace {

// A whole token as a number of the given kind.
bool token_double(const std::string& t, double& v)
{
    // The whole token has to be a finite number: "1.5x", an empty token and "inf" are all refused.
    char* end;
    v = strtod(t.c_str(), &end);
    return end != t.c_str() && *end == '\0' && std::isfinite(v);
}

// The value is range-checked as a long long before it is narrowed, so "3000000000" is refused
// instead of wrapping; the int64 result is cast to int32 by the caller.
bool token_int32(const std::string& t, int64_t& v)
{
    char* end;
    const long long r = strtoll(t.c_str(), &end, 10);
    if (end == t.c_str() || *end != '\0' || r < INT32_MIN || r > INT32_MAX) return false;
    v = r;
    return true;
}

// Parses the 19 accelerator lines; false when the text is not exactly 19
// lines of three numbers with increasing boundaries and non-decreasing,
// non-negative positions (blank lines do not count).
bool parse_accelerator(const std::string& text, ActAccelEntry table[ACT_ACCEL_LINES])
{
    // Counts the non-blank lines parsed so far; a last line without a newline is parsed too.
    int lines = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> tok;
        size_t p = 0;
        // Tokens are split on space, tab and CR, so lines ending in CRLF parse the same as plain
        // ones.
        while ((p = line.find_first_not_of(" \t\r", p)) != std::string::npos) {
            const size_t q = std::min(line.size(), line.find_first_of(" \t\r", p));
            tok.push_back(line.substr(p, q - p));
            p = q;
        }
        if (tok.empty()) continue;
        // A twentieth non-blank line, or a line of other than three tokens, rejects the whole
        // text.
        if (lines == ACT_ACCEL_LINES || tok.size() != 3) return false;
        double boundary, first_dec;
        int64_t first;
        if (!token_double(tok[0], boundary) || !token_int32(tok[1], first) ||
            !token_double(tok[2], first_dec))
            return false;
        ActAccelEntry& e = table[lines];
        e.boundary = static_cast<float>(boundary);
        e.first = static_cast<int32_t>(first);
        e.first_dec = first_dec;
        if (e.first < 0) return false;
        // Strictly rising boundaries and non-decreasing positions are what let read_act_region
        // take the records between two positions as one slice.
        if (lines > 0 && (!(e.boundary > table[lines - 1].boundary) || e.first < table[lines - 1].first))
            return false;
        lines++;
    }
    return lines == ACT_ACCEL_LINES;
}

// True when a zone file of size bytes, open as f, is the one the
// accelerator was written for: whole records, and as many as the last
// line (+90) counts, unless the records from that position on lie at +90
// itself (which the last line then points at).
bool accelerator_fits(FILE* f, int64_t size, int64_t last_first)
{
    // Example: a file of 44000 bytes holds 1000 records; a last line counting 1000 fits, and one
    // counting 998 fits only when record 998 has Dec at or above 90.
    if (size % ACT_RECORD_BYTES != 0) return false;
    const int64_t in_file = size / ACT_RECORD_BYTES;
    if (last_first == in_file) return true;
    if (last_first > in_file) return false;
    unsigned char bytes[ACT_RECORD_BYTES];
    return fseeko(f, static_cast<off_t>(last_first) * ACT_RECORD_BYTES, SEEK_SET) == 0 &&
           fread(bytes, ACT_RECORD_BYTES, 1, f) == 1 && decode_act_star(bytes).dec >= 90.0;
}

int32_t id_as_index(double id)
{
    // NaN and values outside int32 give 0; others are truncated toward zero, so 12345.7 gives
    // 12345.
    if (!(id > -2147483648.0 && id < 2147483648.0)) return 0;
    return static_cast<int32_t>(id);
}

}  // namespace

std::string act_zone_file(const std::string& root, int zone)
{
    char part[32];
    // Each zone is 30 minutes of RA: zone 5 gives hours 2 and minutes 30, "/act0230fts.bin".
    snprintf(part, sizeof part, "/act%02d%02dfts.bin", zone / 2, (zone % 2) * 30);
    return root + part;
}

std::string act_accel_file(const std::string& root, int zone)
{
    char part[32];
    snprintf(part, sizeof part, "/act%02d%02d.acc", zone / 2, (zone % 2) * 30);
    return root + part;
}

int act_selection(const CatalogMap& map, ActSelection& sel)
{
    sel = ActSelection();
    SkyWindow w;
    if (sky_window(map, w) != VK_OK) return VK_FAIL;
    // The window is widened on every side by extarea times its larger side: width 2, height 1 and
    // extarea 0.3 give d = 0.6. A negative or NaN product gives no widening.
    double d = map.extarea * std::max(map.width, map.height);
    if (!(d > 0)) d = 0;
    sel.dec_lo = w.dec_min - d > -90.0 ? w.dec_min - d : -90.0;
    sel.dec_hi = w.dec_max + d < 90.0 ? w.dec_max + d : 90.0;
    sel.pole = w.pole;
    sel.pole_x = w.pole_x;
    sel.pole_y = w.pole_y;
    // With a pole inside the image, every Dec up to that pole is taken.
    if (w.pole == 1) sel.dec_hi = 90.0;
    if (w.pole == -1) sel.dec_lo = -90.0;

    double ra_min[2], ra_max[2];
    int nranges;
    double from = w.ra_from - d, to = w.ra_to + d;
    // A widened range of a full turn or more takes all of RA. A start below 0 is shifted up a
    // turn, so split_ra_interval gets a non-negative start and may return two ranges.
    if (w.full || to - from >= 360.0) {
        nranges = split_ra_interval(0.0, 360.0, ra_min, ra_max);
    } else {
        if (from < 0) {
            from += 360.0;
            to += 360.0;
        }
        nranges = split_ra_interval(from, to, ra_min, ra_max);
    }
    for (int r = 0; r < nranges; r++) {
        // Zones are 7.5 degrees of RA. For the range 10 to 15, z0 = floor(10 / 7.5) = 1 and z1 =
        // floor((15 - 1e-9) / 7.5) = 1. The 1e-9 keeps an upper end that falls exactly on a zone
        // edge from selecting the next zone.
        const int z0 = std::max(0, static_cast<int>(std::floor(ra_min[r] / 7.5)));
        const int z1 = std::min(ACT_ZONES - 1, static_cast<int>(std::floor((ra_max[r] - 1e-9) / 7.5)));
        for (int z = z0; z <= z1; z++) sel.zone[z] = true;
    }
    return VK_OK;
}

void act_proper_motion(const ActStar& s, double jd, double& ra, double& dec)
{
    // Years since J2000.0 (JD 2451545.0). pmra is in seconds of time per year, and one second of
    // time is 1/240 degree; pmdec is in arcseconds per year.
    const double t = (jd - 2451545.0) / 365.25;
    ra = s.ra + t * s.pmra / 240.0;
    // A single add or subtract of 360 brings RA back into range, since the motion is small.
    if (ra > 360.0) ra -= 360.0;
    if (ra < 0.0) ra += 360.0;
    dec = s.dec + t * s.pmdec / 3600.0;
}

int read_act_region(const std::string& bin_name, const std::string& acc_name, double dec_lo,
                    double dec_hi, std::vector<ActStar>& records, std::string& message)
{
    records.clear();
    ActAccelEntry table[ACT_ACCEL_LINES];
    {
        FilePtr f = open_file(acc_name, "r");
        if (!f) {
            message = message_with_name("Can't open the ACT accelerator file %s!", acc_name);
            return VK_FAIL;
        }
        // A sound accelerator is 19 short lines; more than 64 kB is not one.
        std::string text;
        char buf[4096];
        size_t got;
        // The read stops once more than 64 kB has arrived, so an oversized file is read only that
        // far before it is refused.
        while (text.size() <= 65536 && (got = fread(buf, 1, sizeof buf, f.get())) > 0)
            text.append(buf, got);
        if (text.size() > 65536 || !parse_accelerator(text, table)) {
            message = message_with_name("Error in reading the ACT accelerator file %s!", acc_name);
            return VK_FAIL;
        }
    }

    // These defaults, the first record and the record count, apply when a limit lies in no bin.
    // dec_hi = 90 is such a limit, because no bin holds it.
    int64_t lo = 0, hi = table[ACT_ACCEL_LINES - 1].first;
    bool have_lo = false, have_hi = false;
    for (int k = 1; k < ACT_ACCEL_LINES && !(have_lo && have_hi); k++) {
        // A bin runs from boundary k-1 up to, not including, boundary k. For dec_lo 12.3 and
        // dec_hi 25, lo is the position of the line for +10 and hi that of the line for +30. This
        // is a superset that RecordTest narrows later.
        if (!have_lo && table[k - 1].boundary <= dec_lo && dec_lo < table[k].boundary) {
            lo = table[k - 1].first;
            have_lo = true;
        }
        if (!have_hi && table[k - 1].boundary <= dec_hi && dec_hi < table[k].boundary) {
            hi = table[k].first;
            have_hi = true;
        }
    }

    FilePtr f = open_file(bin_name, "rb");
    if (!f) {
        message = message_with_name("Can't open the ACT catalog file %s!", bin_name);
        return VK_FAIL;
    }
    // The slice has to lie inside the zone file before anything is reserved
    // or read for it.
    if (fseeko(f.get(), 0, SEEK_END) != 0) {
        message = message_with_name("Error in fseek for file %s", bin_name);
        return VK_FAIL;
    }
    // Seeking to the end and taking the offset gives the file size in bytes.
    const int64_t size = static_cast<int64_t>(ftello(f.get()));
    const int64_t in_file = size / ACT_RECORD_BYTES;
    if (!accelerator_fits(f.get(), size, table[ACT_ACCEL_LINES - 1].first)) {
        message = "The ACT accelerator file " + acc_name + " does not fit the catalog file " + bin_name +
                  ": it counts " + std::to_string(table[ACT_ACCEL_LINES - 1].first) + " records, the catalog file " +
                  (size % ACT_RECORD_BYTES == 0 ? "holds " + std::to_string(in_file) + "!"
                                                : "is " + std::to_string(size) + " bytes, no whole number of records!");
        return VK_FAIL;
    }
    // hi comes from the accelerator, so it is checked against the records actually present before
    // any read.
    if (hi > in_file) {
        message = message_with_name("Error in reading star data from file %s!", bin_name);
        return VK_FAIL;
    }
    // Keeps count non-negative, for example when dec_hi lies in a bin below that of dec_lo.
    if (hi < lo) hi = lo;
    const int64_t count = hi - lo;
    std::vector<unsigned char> bytes;
    // Both reservations are made before reading. When try_grow reports failure, the caller gets a
    // message instead of records.
    if (!try_grow([&] {
            bytes.resize(static_cast<size_t>(count) * ACT_RECORD_BYTES);
            records.reserve(static_cast<size_t>(count));
        })) {
        message = "Can't reserve space for stars!";
        return VK_FAIL;
    }
    if (fseeko(f.get(), static_cast<off_t>(lo) * ACT_RECORD_BYTES, SEEK_SET) != 0) {
        message = message_with_name("Error in fseek for file %s", bin_name);
        return VK_FAIL;
    }
    // With count 0 nothing is read and records stays empty.
    if (count > 0 && fread(bytes.data(), ACT_RECORD_BYTES, static_cast<size_t>(count), f.get()) !=
                         static_cast<size_t>(count)) {
        message = message_with_name("Error in reading star data from file %s!", bin_name);
        return VK_FAIL;
    }
    for (int64_t i = 0; i < count; i++)
        records.push_back(decode_act_star(bytes.data() + i * ACT_RECORD_BYTES));
    return VK_OK;
}

int extract_act_stars(const std::string& bin_name, const std::string& acc_name, double dec_lo,
                      double dec_hi, std::vector<Star>& stars, CatalogMap& map, double jd)
{
    std::vector<ActStar> records;
    std::string message;
    if (read_act_region(bin_name, acc_name, dec_lo, dec_hi, records, message) != VK_OK) {
        report_problem(message.c_str());
        return VK_FAIL;
    }
    const RecordTest test(map);
    // Stars are appended at map.n. A count already outside the list's room fails before anything
    // is written.
    const int cap = catalog_list_room(stars);
    int n = map.n;
    if (n < 0 || n >= cap) return VK_FAIL;
    for (const ActStar& r : records) {
        // One position per star for everything the fit does: the one moved
        // to the frame's epoch, which also gives the grid coordinates.
        double ra, dec, x, y;
        // The frame-epoch position both feeds the window test and is the one stored, so the fit
        // sees one position per star.
        act_proper_motion(r, jd, ra, dec);
        if (!test.position(ra, dec, x, y)) continue;
        // Only mag2 is tested, and it is also the magnitude that gives the flux.
        if (!test.magnitude(r.mag2)) continue;
        Star& s = stars[n];
        s.catalog = 'a';
        s.number = r.id;
        s.index = id_as_index(r.id);
        s.match = -1;
        // The stored pixel coordinates are one less than those the test returns.
        s.x = x - 1;
        s.y = y - 1;
        s.mag1 = r.mag1;
        s.flux = catalog_flux(r.mag2);
        s.flags = r.flags;
        s.ra = ra;
        s.dec = dec;
        n++;
        // A full list stops this zone with map.n saved. The caller's check of map.n against the
        // room then skips the remaining zones, and the zone loop does not count this as a read
        // failure.
        if (n >= cap) {
            map.n = n;
            return VK_FAIL;
        }
    }
    map.n = n;
    return VK_OK;
}

int get_act_stars(CatalogMap& map, std::vector<Star>& stars, const std::string& path, double jd,
                  bool zone_failure_ends)
{
    ActSelection sel;
    if (act_selection(map, sel) != VK_OK) return VK_FAIL;
    // Pole messages go to standard output before any zone is read.
    if (sel.pole == 1) {
        printf("North pole is inside the image\n");
        printf("North pole pixel coordinates: x=%f, y=%f\n", sel.pole_x, sel.pole_y);
    } else if (sel.pole == -1) {
        printf("South pole is inside the image\n");
        printf("South pole pixel coordinates: x=%f, y=%f\n", sel.pole_x, sel.pole_y);
    }
    const int cap = catalog_list_room(stars);
    for (int z = 0; z < ACT_ZONES; z++) {
        // Zones are visited in RA order, so a list that fills up keeps the stars of the lower
        // zones.
        if (!sel.zone[z] || map.n >= cap || map.n < 0) continue;
        const int r = extract_act_stars(act_zone_file(path, z), act_accel_file(path, z), sel.dec_lo,
                                        sel.dec_hi, stars, map, jd);
        // A zone that cannot be read ends the reading when the caller says
        // so (a batch run); otherwise it costs only that zone.
        if (r != VK_OK && map.n < cap && zone_failure_ends) return VK_FAIL;
    }
    return VK_OK;
}
