// FITS reading of the Guide Star Catalog 1.1: the two region tables and the
// region files, each a table in the second header-and-data unit (ASCII or
// binary form). A name stands for the file itself or its gzip-compressed
// copy (name.gz); a gzip file is decompressed into memory and read there.
// Every function returns CFITSIO's status: 0 for success.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int GSC_BANDS = 24;
constexpr int GSC_LARGE_REGIONS = 732;

// One declination band of the large-region table (columns 1 to 3).
struct GscLargeRegion {
    double col1 = 0;    // not used
    int16_t count = 0;  // large regions in the band
    int16_t first = 0;  // number of the band's first large region, from 1
};

// One large region of the small-region table (columns 1 to 3).
struct GscSmallRegion {
    int16_t col1 = 0;   // not used
    int16_t first = 0;  // number of its first small region
    int16_t n = 0;      // cut into n x n small regions
};

// One row of a region file.
struct GscStar {
    int32_t id = 0;      // column 1
    int32_t region = 0;  // the region the file was read for
    double ra = 0;       // column 2, degrees
    double dec = 0;      // column 3, degrees
    double col4 = 0;
    float mag = 0;       // column 5
    float col6 = 0;
    int16_t col7 = 0;    // read as 32-bit, kept in 16 bits
    int16_t col8 = 0;
};

// Reads the 24 rows of <name> into table. A file whose SIMPLE keyword is
// false gives NO_SIMPLE: the table was not read.
int read_large_regions(const std::string& name, GscLargeRegion table[GSC_BANDS]);

// Reads the 732 rows of <name> into table; NO_SIMPLE as above.
int read_small_regions(const std::string& name, GscSmallRegion table[GSC_LARGE_REGIONS]);

// Reads every row of a region file into rows (replacing its contents), each
// row getting region. The row count comes from NAXIS2; a negative one is an
// error (BAD_NAXES), and rows are stored only as they are actually read, so
// a count larger than the file never sizes an allocation. A file whose
// SIMPLE keyword is false reads as empty (status 0). Exhausted memory ends
// the program with "Out of memory!\n" and status 1.
int read_sky_region(const std::string& name, std::vector<GscStar>& rows, int32_t region);
