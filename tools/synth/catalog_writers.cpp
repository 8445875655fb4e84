// Writers of the three star catalogs in their on-disk layouts.
#include "synth/catalog_writers.hpp"

#include <fitsio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace synth {

namespace {

// Writes every byte of the vector to name, replacing any existing file. It returns true only when
// the write was complete and fclose reported no error, since a buffered write can first fail at
// the close. An empty vector gives an empty file, and a file that cannot be opened gives false.
bool write_all(const std::string& name, const std::vector<unsigned char>& bytes)
{
    FILE* f = fopen(name.c_str(), "wb");
    if (!f) return false;
    const bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs even after a short fwrite so the handle is always released; only then are both
    // results combined.
    return fclose(f) == 0 && ok;
}

bool write_text(const std::string& name, const std::string& text)
{
    return write_all(name, std::vector<unsigned char>(text.begin(), text.end()));
}

// Appends v most significant byte first. The cast to uint32_t keeps the shifts well defined for
// negative values: 0x01020304 gives 01 02 03 04, and -1 gives FF FF FF FF.
void put_be32(std::vector<unsigned char>& out, int32_t v)
{
    const uint32_t u = static_cast<uint32_t>(v);
    out.push_back(static_cast<unsigned char>(u >> 24));
    out.push_back(static_cast<unsigned char>(u >> 16));
    out.push_back(static_cast<unsigned char>(u >> 8));
    out.push_back(static_cast<unsigned char>(u));
}

// size must be at most 8, the width of u; the loop emits bytes of u from the least significant
// upward, one per byte of size.
void put_le(std::vector<unsigned char>& out, const void* value, size_t size)
{
    // IEEE and two's complement values, least significant byte first.
    uint64_t u = 0;
    memcpy(&u, value, size);
    for (size_t i = 0; i < size; i++) out.push_back(static_cast<unsigned char>(u >> (8 * i)));
}

}  // namespace

// Calls mkdir on each prefix that ends just before a '/' and then on the whole path, so "a/b/c"
// creates "a", "a/b" and "a/b/c". A prefix that already exists counts as success, and starting at
// 1 skips a leading '/', so the root itself is never created. An empty path fails.
bool make_dirs(const std::string& dir)
{
    if (dir.empty()) return false;
    for (size_t at = 1; at <= dir.size(); at++) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string part = dir.substr(0, at);
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// ---- USNO ----------------------------------------------------------------

bool usno_magnitude_word(int flag, double blue, double red, int32_t& word)
{
    // Magnitudes are scaled to tenths and rounded, for example blue 12.34 gives 123 and red 11.06
    // gives 111.
    const long long b = std::llround(blue * 10), r = std::llround(red * 10);
    if (flag < 0 || flag > 9 || b < 0 || b > 999 || r < 0 || r > 999) return false;
    // Flag 2 with those values gives 2000123111. Flag 3 or more always exceeds INT32_MAX, even
    // with zero magnitudes, so the next test rejects it.
    const long long w = flag * 1000000000LL + b * 1000 + r;
    if (w > INT32_MAX) return false;
    word = static_cast<int32_t>(w);
    return true;
}

bool usno_raw(const UsnoStar& s, UsnoRaw& raw)
{
    // One degree is 360000 units of 0.01". Dec -90 gives spd 0 and dec +90 gives 64800000. An RA
    // that rounds up to a full 360 degrees is rejected rather than wrapped to 0.
    const long long ra = std::llround(s.ra * 360000.0);
    const long long spd = std::llround((s.dec + 90.0) * 360000.0);
    if (ra < 0 || ra >= 360LL * 360000 || spd < 0 || spd > 180LL * 360000) return false;
    raw.ra = static_cast<int32_t>(ra);
    raw.spd = static_cast<int32_t>(spd);
    // On failure here raw.ra and raw.spd have already been overwritten; only the result tells
    // whether raw is usable.
    return usno_magnitude_word(s.flag, s.blue, s.red, raw.mag);
}

int usno_zone_of(double dec)
{
    // Dec -90 gives zone 0 and dec 0 gives zone 12. Dec +90 would give 24, so the clamp puts the
    // north pole in zone 23.
    return std::max(0, std::min(23, static_cast<int>(std::floor((dec + 90.0) / 7.5))));
}

bool write_usno_zone(const std::string& dir, int zone, const std::vector<UsnoRaw>& records)
{
    char base[32];
    // The name carries 75 times the zone, which is the lower edge of the zone in tenths of a
    // degree of south polar distance; zone 12 gives "/zone0900".
    snprintf(base, sizeof base, "/zone%04d", 75 * zone);
    std::vector<unsigned char> bytes;
    bytes.reserve(records.size() * 12);
    int count[96] = {0};
    for (const UsnoRaw& r : records) {
        put_be32(bytes, r.ra);
        put_be32(bytes, r.spd);
        put_be32(bytes, r.mag);
        // A quarter hour of RA is 3.75 degrees = 1350000 units of 0.01".
        const int b = std::max(0, std::min(95, r.ra / 1350000));
        count[b]++;
    }
    std::string acc;
    // first is the 1-based position of the bin's first record, a running sum of the counts: counts
    // 3, 0, 2 give first 1, 4, 4. It matches the record positions in the .cat file only when the
    // records are sorted by RA.
    long long first = 1;
    for (int b = 0; b < 96; b++) {
        char line[64];
        snprintf(line, sizeof line, "%6.2f %9lld %7d\n", b * 0.25, first, count[b]);
        acc += line;
        first += count[b];
    }
    // The .acc file is written only if the .cat write succeeded.
    return write_all(dir + base + ".cat", bytes) && write_text(dir + base + ".acc", acc);
}

bool write_usno_catalog(const std::string& dir, const std::vector<UsnoStar>& stars)
{
    if (!make_dirs(dir)) return false;
    std::vector<std::vector<UsnoRaw>> zones(24);
    for (const UsnoStar& s : stars) {
        UsnoRaw r;
        // A single star that cannot be encoded stops the whole catalog before any zone file is
        // written, leaving only the directories.
        if (!usno_raw(s, r)) return false;
        // The zone comes from the rounded spd converted back to degrees, not from s.dec, so each
        // file holds exactly the position it stores.
        zones[usno_zone_of(r.spd / 360000.0 - 90.0)].push_back(r);
    }
    for (int z = 0; z < 24; z++) {
        // A stable sort keeps input order among stars with equal RA.
        std::stable_sort(zones[z].begin(), zones[z].end(),
                         [](const UsnoRaw& a, const UsnoRaw& b) { return a.ra < b.ra; });
        // Empty zones are written too, as an empty .cat and an .acc of 96 zero counts.
        if (!write_usno_zone(dir, z, zones[z])) return false;
    }
    return true;
}

// ---- ACT -----------------------------------------------------------------

int act_zone_of(double ra)
{
    // Each zone is 7.5 degrees, half an hour, of RA. RA 359.9 gives 47; a negative RA falls in
    // zone 0 and RA at or above 360 falls in zone 47.
    return std::max(0, std::min(47, static_cast<int>(std::floor(ra / 7.5))));
}

// records is taken by value, so the sort below never reorders the caller's vector.
bool write_act_zone(const std::string& dir, int zone, std::vector<ActStarRecord> records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const ActStarRecord& a, const ActStarRecord& b) { return a.dec < b.dec; });
    char base[32];
    // Hours are zone / 2 and minutes are 0 or 30, so zone 5 gives "/act0230".
    snprintf(base, sizeof base, "/act%02d%02d", zone / 2, (zone % 2) * 30);
    std::vector<unsigned char> bytes;
    // Each record is 3 doubles and 5 four-byte fields, 44 bytes, in the order written below.
    bytes.reserve(records.size() * 44);
    for (const ActStarRecord& r : records) {
        put_le(bytes, &r.id, 8);
        put_le(bytes, &r.ra, 8);
        put_le(bytes, &r.dec, 8);
        put_le(bytes, &r.pmra, 4);
        put_le(bytes, &r.pmdec, 4);
        put_le(bytes, &r.mag1, 4);
        put_le(bytes, &r.mag2, 4);
        put_le(bytes, &r.flags, 4);
    }
    std::string acc;
    const int n = static_cast<int>(records.size());
    // Nineteen Dec boundaries, -90 to +90 in steps of 10. For each boundary k counts the records
    // with Dec below it, which with the sort is the 0-based index of the first record at or above
    // it. The third column is that record's Dec, or the boundary itself when none is left. For
    // decs -5, 3 and 12, boundary 0 gives k 1 and 3.000000.
    for (int i = 0; i <= 18; i++) {
        const double b = (i - 9) * 10.0;
        int k = 0;
        while (k < n && records[k].dec < b) k++;
        char line[64];
        snprintf(line, sizeof line, "%10f %6d %10f\n", b, k, k < n ? records[k].dec : b);
        acc += line;
    }
    // Unlike the USNO writer, the index is written before the data file.
    return write_text(dir + base + ".acc", acc) && write_all(dir + base + "fts.bin", bytes);
}

bool write_act_catalog(const std::string& dir, const std::vector<ActStarRecord>& stars)
{
    if (!make_dirs(dir)) return false;
    std::vector<std::vector<ActStarRecord>> zones(48);
    // Every one of the 48 zones is written, including empty ones, which give an empty .bin and an
    // .acc with all counts 0.
    for (const ActStarRecord& s : stars) zones[act_zone_of(s.ra)].push_back(s);
    for (int z = 0; z < 48; z++)
        if (!write_act_zone(dir, z, zones[z])) return false;
    return true;
}

std::string act_text_line(const ActStarRecord& s, char c89, char c90, char c91)
{
    // The line starts as 120 spaces so each field can be dropped into its fixed column; place
    // grows the line if a field runs past the end.
    std::string line(120, ' ');
    auto place = [&line](size_t col, const char* text) {
        const size_t len = strlen(text);
        if (line.size() < col + len) line.resize(col + len, ' ');
        line.replace(col, len, text);
    };
    char buf[64];
    // RA in units of 0.0001 s of time, Dec in 0.001".
    const long long t = std::llround(s.ra / 15.0 * 3600.0 * 1e4);
    snprintf(buf, sizeof buf, "%2lld %2lld %7.4f", t / 36000000, (t / 600000) % 60,
             (t % 600000) / 1e4);
    place(0, buf);
    // d is the absolute Dec in milliarcseconds, 3600000 per degree. The sign is printed on its own
    // so that -0.5 degrees keeps it: "-00 30  0.000".
    const long long d = std::llround(std::fabs(s.dec) * 3600.0 * 1e3);
    snprintf(buf, sizeof buf, "%c%02lld %02lld %6.3f", s.dec < 0 ? '-' : '+', d / 3600000,
             (d / 60000) % 60, (d % 60000) / 1e3);
    place(14, buf);
    snprintf(buf, sizeof buf, "%7.4f", s.pmra);
    place(28, buf);
    snprintf(buf, sizeof buf, "%7.3f", s.pmdec);
    place(36, buf);
    snprintf(buf, sizeof buf, "%6.2f", s.mag1);
    place(68, buf);
    snprintf(buf, sizeof buf, "%6.2f", s.mag2);
    place(75, buf);
    // The three flag characters go straight into columns 89 to 91, which lie inside the initial
    // 120 spaces.
    line[89] = c89;
    line[90] = c90;
    line[91] = c91;
    // The id is a double printed as a whole number.
    snprintf(buf, sizeof buf, "%.0f", s.id);
    place(95, buf);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line + "\n";
}

// ---- Guide Star Catalog --------------------------------------------------

GscLayout gsc_layout()
{
    // Large regions per 7.5-degree band, from the equator to the pole, used for both hemispheres.
    // They sum to 366, and 732 over the 24 rows.
    static const int per_band[12] = {48, 47, 45, 43, 40, 36, 32, 27, 21, 15, 9, 3};
    GscLayout l;
    int first = 1;
    for (int r = 0; r < 24; r++) {
        GscLargeRow row;
        // North rows 0..11 get 0, 7.5 .. 82.5 and south rows 12..23 get -0, -7.5 .. -82.5, the
        // band edge nearer the equator.
        row.col1 = r < 12 ? 7.5 * r : -7.5 * (r - 12);
        row.count = per_band[r % 12];
        // Large regions are numbered from 1 across all rows: row 0 starts at 1, row 1 at 49 and
        // row 12 at 367.
        row.first = first;
        first += row.count;
        l.large.push_back(row);
    }
    int small_first = 1;
    // After the loop first - 1 is the total number of large regions, 732, and each gets one small
    // row. n alternates 2, 3 by index, so small numbering runs 1, 5, 14 and so on, adding n * n
    // each time.
    for (int L = 0; L < first - 1; L++) {
        GscSmallRow s;
        s.col1 = L + 1;
        s.first = small_first;
        s.n = 2 + L % 2;
        small_first += s.n * s.n;
        l.small.push_back(s);
    }
    return l;
}

std::string gsc_band_dir(int row)
{
    // The band's lower edge from the equator in degrees and minutes.
    const int k = row % 12;
    char buf[16];
    // k * 15 / 2 is the whole degrees of k times 7.5, and odd k add 30 minutes: k 3 gives "2230",
    // so row 15 gives "s2230" and k 11 gives "8230".
    snprintf(buf, sizeof buf, "%c%04d", row < 12 ? 'n' : 's', (k * 15 / 2) * 100 + (k % 2) * 30);
    return buf;
}

void gsc_locate(const GscLayout& layout, double ra, double dec, int& row, int& large, int& region)
{
    // Working on |dec| mirrors the south onto the north; the clamp puts dec of exactly ±90 into
    // band 11.
    const double a = std::fabs(dec);
    const int band = std::min(11, static_cast<int>(std::floor(a / 7.5)));
    row = dec >= 0 ? band : band + 12;
    const GscLargeRow& lr = layout.large[row];
    const double w = 360.0 / lr.count;
    // k is the large region within the band, and the clamp keeps RA 360 in the last one.
    const int k = std::min(lr.count - 1, static_cast<int>(std::floor(ra / w)));
    large = lr.first - 1 + k;
    const GscSmallRow& sr = layout.small[large];
    const double ra0 = k * w;
    // i is the RA column and j the Dec row counted from the band edge nearer the equator. Both are
    // clamped to n - 1, and regions are numbered row by row. For ra 100 and dec 10: row 1, w 7.66,
    // k 13, large 61, n 3, first 395, i 0, j 1, so region 398.
    const int i = std::min(sr.n - 1, static_cast<int>(std::floor((ra - ra0) / (w / sr.n))));
    const int j = std::min(sr.n - 1, static_cast<int>(std::floor((a - 7.5 * band) / (7.5 / sr.n))));
    region = sr.first + j * sr.n + i;
}

namespace {

// Opens a new FITS file with an empty primary unit, removing an old one.
fitsfile* new_fits(const std::string& name, int& status)
{
    // The old file is removed first so that creating the new one does not fail on an existing
    // name.
    remove(name.c_str());
    fitsfile* f = nullptr;
    // status starts at 0 for each file, so an earlier file's error does not carry into this one.
    status = 0;
    std::string target = name;
    ffinit(&f, target.c_str(), &status);
    long axes[2] = {0, 0};
    // The primary unit is an 8-bit image with no axes and no data; the table created next becomes
    // the second unit.
    ffcrim(f, 8, 0, axes, &status);
    return f;
}

bool finish(fitsfile* f, int status)
{
    if (f) ffclos(f, &status);
    return status == 0;
}

void create_table(fitsfile* f, FitsTable form, int ncols, const char* const* names,
                  const char* const* bin_forms, const char* const* ascii_forms, int& status)
{
    // Every column gets an empty unit string; const is cast away only to fit the library's char**
    // parameters.
    std::vector<char*> tt, tf, tu;
    for (int i = 0; i < ncols; i++) {
        tt.push_back(const_cast<char*>(names[i]));
        tf.push_back(const_cast<char*>(form == FitsTable::Binary ? bin_forms[i] : ascii_forms[i]));
        tu.push_back(const_cast<char*>(""));
    }
    // The table starts with no rows, named "REGIONS"; writing a column value in row r + 1 extends
    // it.
    ffcrtb(f, form == FitsTable::Binary ? BINARY_TBL : ASCII_TBL, 0, ncols, tt.data(), tf.data(),
           tu.data(), "REGIONS", &status);
}

}  // namespace

bool write_gsc_tables(const std::string& root, const GscLayout& layout, FitsTable form)
{
    if (!make_dirs(root + "/tables")) return false;
    int status = 0;
    {
        fitsfile* f = new_fits(root + "/tables/lg_reg_x.tbl", status);
        const char* names[] = {"DEC_LOW", "NREG", "FIRST"};
        const char* bin[] = {"1D", "1I", "1I"};
        const char* asc[] = {"F8.2", "I5", "I5"};
        create_table(f, form, 3, names, bin, asc, status);
        // FITS rows count from 1. Values are passed as long or double and converted by the library
        // to the column's stored type.
        for (size_t r = 0; r < layout.large.size(); r++) {
            double c1 = layout.large[r].col1;
            long c2 = layout.large[r].count, c3 = layout.large[r].first;
            ffpcld(f, 1, r + 1, 1, 1, &c1, &status);
            ffpclj(f, 2, r + 1, 1, 1, &c2, &status);
            ffpclj(f, 3, r + 1, 1, 1, &c3, &status);
        }
        // A failure here returns before sm_reg_x.tbl is written, leaving lg_reg_x.tbl in place.
        if (!finish(f, status)) return false;
    }
    {
        fitsfile* f = new_fits(root + "/tables/sm_reg_x.tbl", status);
        const char* names[] = {"LARGE", "FIRST", "NSIDE"};
        const char* bin[] = {"1I", "1I", "1I"};
        const char* asc[] = {"I5", "I5", "I3"};
        create_table(f, form, 3, names, bin, asc, status);
        for (size_t r = 0; r < layout.small.size(); r++) {
            long c[3] = {layout.small[r].col1, layout.small[r].first, layout.small[r].n};
            for (int k = 0; k < 3; k++) ffpclj(f, k + 1, r + 1, 1, 1, &c[k], &status);
        }
        if (!finish(f, status)) return false;
    }
    return true;
}

bool write_gsc_region(const std::string& path, const std::vector<GscStarRecord>& rows,
                      FitsTable form)
{
    int status = 0;
    // Each region file gets its own status from new_fits, so one failed region does not poison the
    // next.
    fitsfile* f = new_fits(path, status);
    const char* names[] = {"ID", "RA", "DEC", "POSERR", "MAG", "MAGERR", "MAGBAND", "CLASS"};
    const char* bin[] = {"1J", "1D", "1D", "1E", "1E", "1E", "1I", "1I"};
    const char* asc[] = {"I5", "F10.6", "F10.6", "F5.1", "F6.2", "F5.2", "I3", "I2"};
    create_table(f, form, 8, names, bin, asc, status);
    for (size_t r = 0; r < rows.size(); r++) {
        const GscStarRecord& s = rows[r];
        // Integer and float fields are widened to long and double for the write calls; the library
        // converts them to each column's form.
        long id = s.id, band = s.band, cls = s.classification;
        double ra = s.ra, dec = s.dec, pe = s.poserr, mag = s.mag, me = s.magerr;
        ffpclj(f, 1, r + 1, 1, 1, &id, &status);
        ffpcld(f, 2, r + 1, 1, 1, &ra, &status);
        ffpcld(f, 3, r + 1, 1, 1, &dec, &status);
        ffpcld(f, 4, r + 1, 1, 1, &pe, &status);
        ffpcld(f, 5, r + 1, 1, 1, &mag, &status);
        ffpcld(f, 6, r + 1, 1, 1, &me, &status);
        ffpclj(f, 7, r + 1, 1, 1, &band, &status);
        ffpclj(f, 8, r + 1, 1, 1, &cls, &status);
    }
    return finish(f, status);
}

bool write_gsc_catalog(const std::string& north_root, const std::string& south_root,
                       const std::vector<GscStarRecord>& stars, FitsTable form, bool gzip,
                       double fill_dec_lo, double fill_dec_hi)
{
    const GscLayout layout = gsc_layout();
    if (!write_gsc_tables(north_root, layout, form) || !write_gsc_tables(south_root, layout, form))
        return false;
    // Cell groups stars by small-region number. Cells are kept in first-seen order and found by
    // linear search, so the cost grows with regions times stars.
    struct Cell {
        int row, region;
        std::vector<GscStarRecord> rows;
    };
    std::vector<Cell> cells;
    for (const GscStarRecord& s : stars) {
        int row, large, region;
        gsc_locate(layout, s.ra, s.dec, row, large, region);
        auto it = std::find_if(cells.begin(), cells.end(),
                               [&](const Cell& c) { return c.region == region; });
        if (it == cells.end()) {
            // The row is taken from the first star in the region; every star in one region lies in
            // the same row.
            cells.push_back({row, region, {}});
            it = cells.end() - 1;
        }
        it->rows.push_back(s);
    }
    // The default bounds 1 and 0 make lo greater than hi, which skips the fill.
    if (fill_dec_lo <= fill_dec_hi) {
        for (int row = 0; row < 24; row++) {
            const GscLargeRow& lr = layout.large[row];
            for (int L = lr.first - 1; L < lr.first - 1 + lr.count; L++) {
                const GscSmallRow& sr = layout.small[L];
                for (int j = 0; j < sr.n; j++) {
                    // a0..a1 is the |dec| span of small-region row j, mirrored to negative for
                    // south rows: row 13 with n 2 and j 0 spans -11.25 .. -7.5.
                    const double a0 = 7.5 * (row % 12) + j * 7.5 / sr.n, a1 = a0 + 7.5 / sr.n;
                    const double lo = row < 12 ? a0 : -a1, hi = row < 12 ? a1 : -a0;
                    // Touching counts as overlap: a region whose edge equals fill_dec_lo or
                    // fill_dec_hi is still filled.
                    if (hi < fill_dec_lo || lo > fill_dec_hi) continue;
                    for (int i = 0; i < sr.n; i++) {
                        const int region = sr.first + j * sr.n + i;
                        if (std::none_of(cells.begin(), cells.end(),
                                         [&](const Cell& c) { return c.region == region; }))
                            cells.push_back({row, region, {}});
                    }
                }
            }
        }
    }
    for (const Cell& c : cells) {
        // Row 12, the southern band next to the equator, goes under north_root.
        const std::string root = c.row <= 12 ? north_root : south_root;
        const std::string dir = root + "/gsc/" + gsc_band_dir(c.row);
        if (!make_dirs(dir)) return false;
        char name[16];
        // The region number is zero-padded to four digits: 398 gives "/0398.gsc".
        snprintf(name, sizeof name, "/%04d.gsc", c.region);
        if (!write_gsc_region(dir + name + (gzip ? ".gz" : ""), c.rows, form)) return false;
    }
    return true;
}

}  // namespace synth
