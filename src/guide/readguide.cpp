// Guide Star Catalog reader: bands, large and small regions of the window,
// region files and the CD-ROM prompt.
#include "guide/readguide.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "hooks.hpp"
#include "message.hpp"
#include "usno/skywindow.hpp"

namespace {

int32_t number_as_index(double number)
{
    // The negated test also sends NaN to 0; a number such as 12340056 (region 1234, star 56) lies
    // well inside the range and is cast as it is.
    if (!(number > -2147483648.0 && number < 2147483648.0)) return 0;
    return static_cast<int32_t>(number);
}

void table_error(const char* table, bool north)
{
    // For the large table of the north root the title reads "Error in reading lg_reg_x.tbl
    // (north)"; the batch text puts the hint on a line of its own.
    const std::string title = std::string("Error in reading ") + table + (north ? " (north)" : " (south)");
    const char* hint = "Insert the GSC CDROM or write the correct path!";
    const std::string batch = title + "!\n" + hint + "\n";
    report_problem(title.c_str(), hint, "", batch.c_str());
}

// Both region tables of one root, read and checked together before any band of that root is
// searched.
struct Tables {
    GscLargeRegion large[GSC_BANDS];
    GscSmallRegion small[GSC_LARGE_REGIONS];
};

// The region files of one band of one root that the window touches.
// Returns 0, 1 (list full) or 2 (cancelled).
int read_band(const Tables& t, const std::string& root, int row, const SkyWindow& w,
              std::vector<Star>& stars, CatalogMap& map, bool north_root)
{
    const GscLargeRegion& band = t.large[row];
    const std::string dir = gsc_directory(row);
    // Each large region spans an equal slice of right ascension: a band of 48 regions gives 7.5
    // degrees. gsc_large_sound has made count at least 1.
    const double width = 360.0 / band.count;
    const int first_large = band.first - 1;
    const int last_large = first_large + band.count - 1;
    for (int r = 0; r < w.nranges; r++) {
        const double ra_min = w.ra_min[r], ra_max = w.ra_max[r];
        // Right ascension maps to the band's zero-based large-region indexes, clamped to the band:
        // with width 7.5, first 1 and a range 10..20, l0 is 1.
        const int l0 = std::max(first_large, static_cast<int>(ra_min / width + first_large));
        // For that range l1 is int(2.667 - 1e-9) = 2; a range ending exactly on 15 gives 1, as the
        // small shift keeps a boundary from pulling in the next region.
        const int l1 = std::min(last_large, static_cast<int>(ra_max / width + first_large - 1e-9));
        for (int L = l0; L <= l1; L++) {
            const int f = t.small[L].first, n = t.small[L].n;
            const double ra0 = (L - first_large) * width;
            for (int j = 0; j < n; j++) {
                double lo, hi;
                // Northern rows 0..11 number their strips j upward from the band's lower edge;
                // southern rows start at the equator side, so j = 0 is the strip nearest the
                // equator.
                if (row < 12) {
                    lo = 7.5 * row + j * 7.5 / n;
                    hi = 7.5 * row + (j + 1) * 7.5 / n;
                } else {
                    lo = -7.5 * (row - 12) - (j + 1) * 7.5 / n;
                    hi = -7.5 * (row - 12) - j * 7.5 / n;
                }
                // Strict comparisons keep a strip that only touches the window's edge.
                if (hi < w.dec_min || lo > w.dec_max) continue;
                for (int i = 0; i < n; i++) {
                    const double c0 = ra0 + i * width / n, c1 = ra0 + (i + 1) * width / n;
                    if (c1 < ra_min || c0 > ra_max) continue;
                    // A list full before this reader started opens no file.
                    if (map.n >= catalog_list_room(stars)) continue;
                    // Small regions are numbered row by row within the n x n grid; gsc_small_sound
                    // keeps the number at most 9999, so the four-digit name fits part.
                    const int region = f + j * n + i;
                    char part[16];
                    snprintf(part, sizeof part, "/%04d.gsc", region);
                    const std::string name = root + "/gsc/" + dir + part;
                    const int res = extract_guide_stars(name, stars, map, region, north_root);
                    // A full list (VK_FAIL) or a cancelled prompt stops the search at once.
                    if (res != VK_OK) return res;
                }
            }
        }
    }
    return VK_OK;
}

}  // namespace

std::string gsc_directory(int row)
{
    // Row order of the large table: twelve northern bands from the equator up, then twelve
    // southern ones; any other row gives an empty name.
    static const char* const dirs[GSC_BANDS] = {
        "n0000", "n0730", "n1500", "n2230", "n3000", "n3730", "n4500", "n5230",
        "n6000", "n6730", "n7500", "n8230", "s0000", "s0730", "s1500", "s2230",
        "s3000", "s3730", "s4500", "s5230", "s6000", "s6730", "s7500", "s8230"};
    return (row >= 0 && row < GSC_BANDS) ? dirs[row] : "";
}

bool gsc_large_sound(const GscLargeRegion large[GSC_BANDS])
{
    for (int r = 0; r < GSC_BANDS; r++) {
        const int count = large[r].count, first = large[r].first;
        // Every band must own at least one large region and end within the 732 of the small table,
        // so read_band never divides by zero or indexes past it.
        if (count < 1 || first < 1 || first - 1 + count > GSC_LARGE_REGIONS) return false;
    }
    return true;
}

bool gsc_small_sound(const GscSmallRegion small[GSC_LARGE_REGIONS])
{
    for (int L = 0; L < GSC_LARGE_REGIONS; L++) {
        const int n = small[L].n, first = small[L].first;
        // n at most 99 and the last small region, first + n*n - 1, at most 9999, so region file
        // names keep four digits.
        if (n < 1 || n > 99 || first < 1 || first - 1 + n * n > 9999) return false;
    }
    return true;
}

int extract_guide_stars(const std::string& file_name, std::vector<Star>& stars, CatalogMap& map,
                        int32_t region, bool northern)
{
    const RecordTest test(map);
    std::vector<GscStar> rows;
    // A file that cannot be read is taken for a missing disc and read again once the user
    // confirms; one whose SIMPLE is false reads as empty and asks nothing.
    while (read_sky_region(file_name, rows, region) != 0) {
        const std::string text = std::string("Insert CD ROM with ") +
                                 (northern ? "northern" : "southern") + " sky!\n";
        // OK reads again; Cancel, or no answer at all (end of input in a
        // batch run), gives up.
        if (hooks.choice(text.c_str(), "OK", "Cancel", "") != 1) return VK_CANCEL;
    }
    const int cap = catalog_list_room(stars);
    int n = map.n;
    // map.n is the next free slot of stars and must lie below the list's room.
    if (n < 0 || n >= cap) return VK_FAIL;
    bool have_last = false;
    double last = 0;
    for (const GscStar& g : rows) {
        double x, y;
        if (!test.position(g.ra, g.dec, x, y)) continue;
        if (!test.magnitude(g.mag)) continue;
        // Region 12 and star 345 give 120345. Only a number equal to the last one kept is dropped,
        // so a repeat is skipped only when it follows its twin.
        const double number = double(g.region) * 10000.0 + g.id;
        if (have_last && number == last) continue;
        have_last = true;
        last = number;
        Star& s = stars[n];
        s.catalog = 'g';
        s.number = number;
        s.index = number_as_index(number);
        s.match = -1;
        s.ra = g.ra;
        s.dec = g.dec;
        s.x = x - 1;
        s.y = y - 1;
        s.flux = catalog_flux(g.mag);
        s.flags = g.col8;
        s.extra = static_cast<float>(g.col7);
        n++;
        // The count reached is stored in map.n before the full list is reported, so the stars
        // written stay counted.
        if (n >= cap) {
            map.n = n;
            return VK_FAIL;
        }
    }
    map.n = n;
    return VK_OK;
}

int get_guide_stars(CatalogMap& map, std::vector<Star>& stars, const std::string& north_path,
                    const std::string& south_path)
{
    SkyWindow w;
    if (sky_window(map, w) != VK_OK) return VK_FAIL;
    const double lo = w.dec_min, hi = w.dec_max;
    // The highest northern band whose lower edge lies below hi: hi = 15 gives int(2 - 1e-9) = 1,
    // so bands 0 and 1, covering 0..15 degrees.
    const int top = std::min(11, static_cast<int>(hi / 7.5 - 1e-9));
    // Bands of each root: north -1 (standing for "s0000", row 12) .. 11,
    // south 13 .. 23.
    int north_from = 0, north_to = -2, south_from = 0, south_to = -1;
    if (lo >= 0) {
        north_from = std::min(11, static_cast<int>(lo / 7.5));
        north_to = top;
    } else if (lo > -7.5) {
        // The southern band next to the equator (s0000) is read from the north root as band -1.
        north_from = -1;
        north_to = top;
    } else if (hi <= -7.5) {
        // Entirely below -7.5 degrees: hi = -10 and lo = -20 give bands 13 (s0730) to 14 (s1500).
        south_from = std::min(23, static_cast<int>(std::fabs(hi) / 7.5) + 12);
        south_to = std::min(23, static_cast<int>(std::fabs(lo) / 7.5 - 1e-9) + 12);
    } else {
        // The window crosses -7.5 degrees: s0000 from the north root, the further southern bands
        // from the south root starting at 13.
        north_from = -1;
        north_to = top;
        south_from = 13;
        south_to = std::min(23, static_cast<int>(std::fabs(lo) / 7.5 - 1e-9) + 12);
    }

    for (int root = 0; root < 2; root++) {
        const bool north = root == 0;
        const int from = north ? north_from : south_from, to = north ? north_to : south_to;
        // The defaults (0 to -2, 0 to -1) leave a root that no case set unread, so its tables are
        // never opened.
        if (from > to) continue;
        const std::string& path = north ? north_path : south_path;
        std::unique_ptr<Tables> t(new Tables);
        if (read_large_regions(path + "/tables/lg_reg_x.tbl", t->large) != 0 ||
            !gsc_large_sound(t->large)) {
            table_error("lg_reg_x.tbl", north);
            return VK_FAIL;
        }
        if (read_small_regions(path + "/tables/sm_reg_x.tbl", t->small) != 0 ||
            !gsc_small_sound(t->small)) {
            table_error("sm_reg_x.tbl", north);
            return VK_FAIL;
        }
        for (int b = from; b <= to; b++) {
            const int row = b == -1 ? 12 : b;
            // A cancel from a prompt comes back as VK_FAIL, as a full list does.
            if (read_band(*t, path, row, w, stars, map, north) != VK_OK) return VK_FAIL;
        }
    }
    return VK_OK;
}
