// synthfield's catalog options: the field's stars written as USNO, ACT and
// Guide Star Catalog files are given back by the three readers.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "act/readact.hpp"
#include "catalog_fixtures.hpp"
#include "guide/readguide.hpp"
#include "support/run_program.hpp"
#include "synth/synth.hpp"
#include "usno/readusno.hpp"

// The field is written by the synthfield tool and read back through the program's own ACT, Guide
// Star Catalog and USNO readers into one shared star list; each reader must return exactly the
// truth stars inside the map window.
TEST(SynthCatalogs, ReadersGiveBackTheFieldStars)
{
    catfix::TempDir dir;
    // RA 359.9 puts the field across the 0/360 wrap, so the readers must handle stars on both
    // sides of it.
    ASSERT_EQ(vktest::run_program({std::string(VK_TOOLS_DIR) + "/synthfield", "--out", dir.path(), "--name", "f",
                                   "--ra", "359.9", "--dec", "30", "--usno", dir / "usno", "--act", dir / "act",
                                   "--gsc", dir / "gsc"})
                  .status,
              0);
    synth::Truth truth;
    std::string error;
    ASSERT_TRUE(synth::read_truth(dir / "f.truth", truth, &error)) << error;

    init_globals();
    CatalogMap map = catfix::make_map(359.9, 30, 0.4, 0.4, 0, 960, 960);
    map.extarea = 0;
    std::set<long long> expect_ids;
    std::set<std::pair<long long, long long>> expect_pos;
    for (const synth::Star& s : truth.stars) {
        if (catfix::window_class(map, s.ra, s.dec) != 2) continue;
        if (!(s.mag_red > map.minmag && s.mag_red < map.maxmag)) continue;
        expect_ids.insert(s.index + 1);
        // Positions are compared as integers in hundredths of an arcsecond; adding 90 keeps Dec
        // non-negative, so Dec 30 gives 120 * 360000 = 43200000.
        expect_pos.insert({std::llround(s.ra * 360000.0), std::llround((s.dec + 90) * 360000.0)});
    }
    // With more than 50 stars, matching sets show that the readers really returned the field.
    ASSERT_GT(expect_ids.size(), 50u);

    std::vector<Star> list(CATALOG_STARS_MAX);
    // The order of the program: ACT, Guide Star Catalog, USNO, one list.
    ASSERT_EQ(get_act_stars(map, list, dir / "act", 2451545.0, true), VK_OK);
    // map.n grows as each reader appends, so act_n and gsc_n mark where one catalog's stars end
    // and the next begin.
    const int act_n = map.n;
    ASSERT_EQ(get_guide_stars(map, list, dir / "gsc/north", dir / "gsc/south"), VK_OK);
    const int gsc_n = map.n;
    ASSERT_EQ(get_usno_stars(map, list, dir / "usno"), VK_OK);

    std::set<long long> act_ids, gsc_ids;
    std::set<std::pair<long long, long long>> usno_pos;
    for (int i = 0; i < map.n; i++) {
        const Star& s = list[i];
        if (i < act_n) {
            EXPECT_EQ(s.catalog, 'a');
            act_ids.insert(std::llround(s.number));
        } else if (i < gsc_n) {
            EXPECT_EQ(s.catalog, 'g');
            // Guide star numbers are compared by their last four digits.
            gsc_ids.insert(std::llround(s.number) % 10000);
        } else {
            EXPECT_EQ(s.catalog, 'u');
            // USNO stars are matched by rounded position, not by number.
            usno_pos.insert({std::llround(s.ra * 360000.0), std::llround((s.dec + 90) * 360000.0)});
        }
    }
    EXPECT_EQ(act_ids, expect_ids);
    EXPECT_EQ(gsc_ids, expect_ids);
    EXPECT_EQ(usno_pos, expect_pos);
}
