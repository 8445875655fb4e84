// Star catalogs in their published on-disk layouts, written from star lists
// so that the catalog readers, the demo and the benchmarks have real-format
// input. The writers share no code with the readers: byte orders and table
// layouts are spelled out here on their own.
//
// Angles are degrees. Every writer returns true on success; on failure it
// returns false and leaves what it wrote so far.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace synth {

// ---- USNO-A/SA ---------------------------------------------------------

// One record of a USNO zone file as stored: RA and south polar distance in
// units of 0.01 arcsecond, and the magnitude word.
struct UsnoRaw {
    int32_t ra = 0;
    int32_t spd = 0;
    int32_t mag = 0;
};

struct UsnoStar {
    double ra = 0, dec = 0;
    double blue = 0, red = 0;  // magnitudes, kept to 0.1 in the file
    int flag = 0;              // 0 .. 9
};

// The magnitude word of flag, blue and red (decimal digits
// f 0 0 0 b b b r r r). Fails (returns false) when the word does not fit
// a signed 32-bit integer or a field is out of its digits.
bool usno_magnitude_word(int flag, double blue, double red, int32_t& word);

// The stored record of a star (RA and SPD rounded to 0.01").
bool usno_raw(const UsnoStar& s, UsnoRaw& raw);

// Zone of a declination (0 .. 23, 7.5 degrees each from the south pole).
int usno_zone_of(double dec);

// Writes <dir>/zoneNNNN.cat (records in the given order, 12 bytes each, big
// endian) and <dir>/zoneNNNN.acc (96 lines "hours first count", first
// counted from 1, bins of a quarter hour assigned by each record's RA) for
// zone 0 .. 23. The records must be sorted by RA.
bool write_usno_zone(const std::string& dir, int zone, const std::vector<UsnoRaw>& records);

// Writes all 24 zones (empty ones too) of a catalog holding the stars,
// each zone sorted by RA. Creates dir if needed.
bool write_usno_catalog(const std::string& dir, const std::vector<UsnoStar>& stars);

// ---- ACT ----------------------------------------------------------------

struct ActStarRecord {
    double id = 0;
    double ra = 0, dec = 0;     // J2000.0
    float pmra = 0;             // seconds of time per year
    float pmdec = 0;            // arcseconds per year
    float mag1 = 0, mag2 = 0;
    int32_t flags = 0;          // bits 0..3
};

// Zone 0 .. 47 of an RA (7.5 degrees each).
int act_zone_of(double ra);

// Writes <dir>/actHHMMfts.bin (44-byte little-endian records, sorted here by
// Dec) and <dir>/actHHMM.acc (19 lines "%10f %6d %10f") of one zone.
bool write_act_zone(const std::string& dir, int zone, std::vector<ActStarRecord> records);

// Writes all 48 zones (empty ones too) of the stars. Creates dir.
bool write_act_catalog(const std::string& dir, const std::vector<ActStarRecord>& stars);

// One line of the ACT text catalog for a star, in the columns the ACT
// converter reads (RA h m s at 0, sign and Dec d m s at 14, proper motions at
// 28 and 36, magnitudes at 68 and 75, flag characters at 89..91, number at
// 95), ending with a line feed.
std::string act_text_line(const ActStarRecord& s, char c89 = ' ', char c90 = ' ', char c91 = ' ');

// ---- Guide Star Catalog 1.1 ----------------------------------------------

struct GscStarRecord {
    double ra = 0, dec = 0;
    double poserr = 0;        // column 4
    float mag = 0;            // column 5
    float magerr = 0;         // column 6
    int band = 0;             // column 7
    int classification = 0;   // column 8
    int id = 0;               // column 1 (star id within its region)
};

// The standard cut of the sky into 24 bands (rows 0..11 north from the
// equator, 12..23 south), large regions and small regions.
struct GscLargeRow {
    double col1 = 0;
    int count = 0;            // large regions in the band
    int first = 0;            // number of the band's first large region, from 1
};
struct GscSmallRow {
    int col1 = 0;
    int first = 0;            // number of the large region's first small region
    int n = 0;                // cut into n x n small regions
};
struct GscLayout {
    std::vector<GscLargeRow> large;   // 24 rows
    std::vector<GscSmallRow> small;   // one row per large region
};

// A layout of 732 large regions: per band a count of large regions (fewer
// towards the poles) and per large region n = 2 or 3.
GscLayout gsc_layout();

// Band directory of a table row: "n0000" .. "n8230", "s0000" .. "s8230".
std::string gsc_band_dir(int row);

// Where a star lies: table row, large region (from 0) and small-region
// number.
void gsc_locate(const GscLayout& layout, double ra, double dec, int& row, int& large, int& region);

enum class FitsTable { Ascii, Binary };

// Writes <root>/tables/lg_reg_x.tbl and sm_reg_x.tbl as a FITS table in the
// second unit.
bool write_gsc_tables(const std::string& root, const GscLayout& layout, FitsTable form);

// Writes one region file (<path> exactly) as a FITS table of 8 columns in the
// second unit.
bool write_gsc_region(const std::string& path, const std::vector<GscStarRecord>& rows,
                      FitsTable form);

// Writes the tables into both roots and a region file for every small
// region that holds a star, below north_root (rows 0..12, "s0000" included)
// or south_root (rows 13..23); an empty region file also for every other
// small region whose Dec range overlaps fill_dec_lo .. fill_dec_hi (none
// when lo > hi). With gzip set the region files are written as name.gsc.gz
// only. Creates the directories.
bool write_gsc_catalog(const std::string& north_root, const std::string& south_root,
                       const std::vector<GscStarRecord>& stars, FitsTable form, bool gzip,
                       double fill_dec_lo = 1, double fill_dec_hi = 0);

// Creates a directory and its parents.
bool make_dirs(const std::string& dir);

}  // namespace synth
