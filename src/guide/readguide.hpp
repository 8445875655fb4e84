// Reader of the Guide Star Catalog 1.1 in its CD-ROM layout, from two roots
// (north and south disc). Each root holds tables/lg_reg_x.tbl (24 bands),
// tables/sm_reg_x.tbl (732 large regions) and the region files
// gsc/<band>/<small region, 4 digits>.gsc. Bands: rows 0..11 "n0000" ..
// "n8230" northwards from the equator, rows 12..23 "s0000" .. "s8230"
// southwards; "s0000" is read from the north root, the other southern bands
// from the south root.
//
// guide/ is this reader and its FITS tables (gscfits.hpp); the sky window
// and acceptance rules are those of usno/skywindow.hpp.
#pragma once

#include <string>
#include <vector>

#include "blink.hpp"
#include "guide/gscfits.hpp"

// Appends the Guide Star Catalog stars of map's window ('g', number =
// region * 10000 + id, index the same as integer, flux from the magnitude,
// flags column 8, extra column 7) to stars from map.n on and updates map.n.
// Returns 0 when every selected region file was handled; 1 when a table
// cannot be read or holds numbers that cannot describe the regions, when
// the list became full, when the user cancelled the CD-ROM prompt, or for a
// window without extent. Never 2.
int get_guide_stars(CatalogMap& map, std::vector<Star>& stars, const std::string& north_path,
                    const std::string& south_path);

// Reads one region file and appends its accepted stars (rows repeating the
// star accepted just before are skipped). An unreadable file is taken for a
// missing disc: the prompt "Insert CD ROM with northern sky!" (or
// "southern") goes through hooks.choice with "OK" and "Cancel"; OK reads
// again, anything else gives up (in batch runs any line read is OK, and
// the end of input gives up). Returns 0, 1 when the list became full,
// 2 when the prompt was cancelled.
int extract_guide_stars(const std::string& file_name, std::vector<Star>& stars, CatalogMap& map,
                        int32_t region, bool northern);

// The directory of a table row: "n0000" .. "n8230" for rows 0..11,
// "s0000" .. "s8230" for rows 12..23.
std::string gsc_directory(int row);

// Checks that the tables can describe the regions before they index or
// divide anything: every band has at least one large region and its
// regions lie inside the small-region table; every large region is cut at
// least once (at most 99 times) and its small-region numbers stay within
// 1 .. 9999.
bool gsc_large_sound(const GscLargeRegion large[GSC_BANDS]);
bool gsc_small_sound(const GscSmallRegion small[GSC_LARGE_REGIONS]);
