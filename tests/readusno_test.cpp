// USNO-A/SA reader on generated catalogs in the published layout, on a
// hand-made zone file, and on damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "catalog_fixtures.hpp"
#include "synth/catalog_writers.hpp"
#include "usno/readusno.hpp"

using catfix::TempDir;
using catfix::make_map;

namespace {

// A generated catalog in its own temporary directory. Add stars with add_field or by pushing to
// stars, then call write, which writes the catalog files and rebuilds zones so a test can look up
// the record at any position of a zone file.
struct Catalog {
    TempDir dir;
    std::vector<synth::UsnoStar> stars;
    // The stored records of each zone in file order, as the writer sorts them.
    std::vector<std::vector<synth::UsnoRaw>> zones = std::vector<std::vector<synth::UsnoRaw>>(24);

    void write()
    {
        // A failed ASSERT here returns only from write, not from the calling test; gtest still
        // marks the test failed.
        ASSERT_TRUE(synth::write_usno_catalog(dir.path(), stars));
        // Clearing first lets write run again after more stars are added without listing any
        // record twice.
        for (auto& z : zones) z.clear();
        for (const auto& s : stars) {
            synth::UsnoRaw r;
            ASSERT_TRUE(synth::usno_raw(s, r));
            // The zone comes from the stored south polar distance, not from the star's own Dec, so
            // a star near a zone border is filed where its rounded record falls; e.g. spd 34200000
            // gives 95 - 90 = Dec 5.
            zones[synth::usno_zone_of(r.spd / 360000.0 - 90.0)].push_back(r);
        }
        // The sort is stable, so stars of equal stored RA keep the order they were added in, and
        // zones[z][k] is the k-th record of zone z.
        for (auto& z : zones)
            std::stable_sort(z.begin(), z.end(),
                             [](const synth::UsnoRaw& a, const synth::UsnoRaw& b) { return a.ra < b.ra; });
    }
    // Appends n stars scattered within radius degrees of (ra, dec); the same seed gives the same
    // stars on every run.
    void add_field(double ra, double dec, double radius, int n, unsigned seed)
    {
        // A second generator on the same seed draws magnitudes and flags, apart from the draws
        // scatter makes for positions.
        std::mt19937 rng(seed);
        for (const auto& p : catfix::scatter(ra, dec, radius, n, seed)) {
            synth::UsnoStar s;
            s.ra = p.ra;
            s.dec = p.dec;
            // rng() % 120 is 0..119, so red runs from 5.0 to 16.9 in steps of 0.1; a draw of 73
            // gives 12.3. Blue is always 0.5 fainter.
            s.red = 5 + (rng() % 120) / 10.0;
            s.blue = s.red + 0.5;
            s.flag = rng() % 2;
            stars.push_back(s);
        }
    }
};

// One reader call: its result code, the list it filled, and the list's filled count after the
// call.
struct Result {
    int result;
    std::vector<Star> list;
    int n;
};

// map is taken by value, so the caller's window keeps its n. r.n is map.n as get_usno_stars leaves
// it, which counts entries placed before the call as well.
Result run(CatalogMap map, const std::string& path, int capacity = CATALOG_STARS_MAX)
{
    Result r;
    r.list.resize(capacity);
    r.result = get_usno_stars(map, r.list, path);
    r.n = map.n;
    return r;
}

// Key of a star position in the stored units.
std::pair<long long, long long> key(double ra, double dec)
{
    // Rounding to the nearest stored unit lets a decoded position compare equal to its raw record
    // despite floating error; RA 45.0 and Dec 5.0 give {16200000, 34200000}.
    return {std::llround(ra * 360000.0), std::llround((dec + 90.0) * 360000.0)};
}

}  // namespace

class UsnoTest : public testing::Test {
protected:
    // Each test starts from reset globals, with reader messages written to standard error, where
    // the tests capture them.
    void SetUp() override
    {
        init_globals();
        catfix::install_batch_messages();
    }
    // Null hooks again, so no message hook a test installed outlives it.
    void TearDown() override { install_null_hooks(); }
};

TEST_F(UsnoTest, DecodesTheMagnitudeWord)
{
    struct Case {
        int32_t word;
        int flag;
        float blue, red;
    } cases[] = {
        {1234567890, 1, 56.7f, 89.0f}, {-12345, 0, 1.2f, 34.5f},  {0, 0, 0.0f, 0.0f},
        {INT32_MIN, 2, 48.3f, 64.8f},  {1987150130, 1, 15.0f, 13.0f}, {999, 0, 0.0f, 99.9f},
    };
    // Each word is decoded on its own; the trace names the word when a field is wrong.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const UsnoMagnitude m = decode_usno_magnitude(c.word);
        EXPECT_EQ(m.flag, c.flag);
        EXPECT_FLOAT_EQ(m.blue, c.blue);
        EXPECT_FLOAT_EQ(m.red, c.red);
    }
}

TEST_F(UsnoTest, BinRule)
{
    // The cases show bins 3.75 degrees wide with an exact edge in the lower bin: 3.75 gives 0, and
    // 45.0 (12 × 3.75) gives 11. RA 360 stays in bin 95, so there are 96 bins.
    struct Case {
        double ra;
        int bin;
    } cases[] = {{0, 0}, {3.75, 0}, {3.7500001, 1}, {45.0, 11}, {45.01, 12}, {359.99, 95}, {360, 95}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ra);
        EXPECT_EQ(usno_bin(c.ra), c.bin);
    }
}

// tests/data/usno_zone0900.cat holds three records made by hand (big endian):
//   00f6a4a0 020a6660 76718132  RA 44.9  SPD 95.1  word 1987150130
//   00f73140 0209d9c0 ffffcfc7  RA 45.0  SPD 95.0  word -12345
//   00f77790 02099370 7fffffff  RA 45.05 SPD 94.95 word 2147483647
TEST_F(UsnoTest, ReadsTheHandMadeZoneFile)
{
    const std::string fixture = std::string(VK_SOURCE_DIR) + "/tests/data/usno_zone0900.cat";
    const auto bytes = catfix::read_bytes(fixture);
    // Three records of three 4-byte words each.
    ASSERT_EQ(bytes.size(), 36u);

    Catalog cat;
    // Writing with no stars gives the directory the catalog's files before zone 12's records are
    // laid in.
    cat.write();
    // The fixture's records in stored units: RA and south polar distance in 1/360000 degree, then
    // the magnitude word.
    const std::vector<synth::UsnoRaw> raws = {
        {16164000, 34236000, 1987150130}, {16200000, 34200000, -12345}, {16218000, 34182000, 2147483647}};
    ASSERT_TRUE(synth::write_usno_zone(cat.dir.path(), 12, raws));
    // The writer lays the records out byte for byte as the fixture has them.
    EXPECT_EQ(catfix::read_bytes(cat.dir / "zone0900.cat"), bytes);
    // Writing the fixture over the file makes the read below depend on the hand-made bytes, not on
    // the writer.
    catfix::write_bytes(cat.dir / "zone0900.cat", bytes);

    CatalogMap map = make_map(45.0, 5.0, 1.0, 1.0);
    // A limit of 100 lets every record through; the faintest red expected is 64.7.
    map.maxmag = 100.0f;
    // Two entries are already in the list, so the three records land at 2..4 and n ends at 5.
    map.n = 2;
    Result r = run(map, cat.dir.path());
    ASSERT_EQ(r.result, VK_OK);
    ASSERT_EQ(r.n, 5);
    struct Expect {
        double ra, dec;
        int flag;
        float blue, red;
    } expect[3] = {{44.9, 5.1, 1, 15.0f, 13.0f}, {45.0, 5.0, 0, 1.2f, 34.5f}, {45.05, 4.95, 2, 48.3f, 64.7f}};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Star& s = r.list[2 + i];
        EXPECT_EQ(s.catalog, 'u');
        EXPECT_EQ(s.number, i);
        EXPECT_EQ(s.index, 2 + i);
        EXPECT_EQ(s.match, -1);
        EXPECT_NEAR(s.ra, expect[i].ra, 1e-12);
        EXPECT_NEAR(s.dec, expect[i].dec, 1e-12);
        EXPECT_EQ(s.flags, expect[i].flag);
        EXPECT_FLOAT_EQ(s.mag1, expect[i].blue);
        EXPECT_FLOAT_EQ(s.mag2, expect[i].red);
        // Flux follows from red alone: red 13 gives 10^-5.2, about 6.31e-6.
        EXPECT_FLOAT_EQ(s.flux, static_cast<float>(std::pow(10.0, -0.4 * expect[i].red)));
        double x, y;
        ASSERT_EQ(sky_to_grid(map, expect[i].ra, expect[i].dec, x, y), 0);
        // The reader's grid positions are one less than those sky_to_grid gives.
        EXPECT_NEAR(s.x, x - 1, 1e-6);
        EXPECT_NEAR(s.y, y - 1, 1e-6);
    }
}

// Every star on the grid is found and every star found lies in the margin
// window, for windows inside one zone, across zone borders, across RA 0 and
// around both poles. With no margin the found set is exactly the grid's.
TEST_F(UsnoTest, FindsTheStarsOfEveryWindow)
{
    struct Case {
        const char* what;
        CatalogMap map;
    } cases[] = {
        {"inside one zone", make_map(100, 20, 1, 1)},
        {"across a zone border", make_map(200, 7.5, 1.2, 1.2, 25)},
        {"across RA 0", make_map(0.1, -30, 1, 1.5, 10)},
        {"across RA 0 near a pole", make_map(359.8, 87.5, 2, 2, 45)},
        {"north pole", make_map(30, 89.6, 1.5, 1.5, 30)},
        {"south pole", make_map(250, -89.5, 2, 2)},
        {"several bins wide", make_map(60, -60, 8, 3, 0, 2000, 750)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Catalog cat;
        // A field 1.5 times the larger side in radius covers the grid and its margin with stars to
        // spare.
        const double radius = 1.5 * std::max(c.map.width, c.map.height);
        cat.add_field(c.map.ra, c.map.dec, radius, 4000, 17);
        cat.write();
        for (float margin : {0.0f, 0.3f}) {
            SCOPED_TRACE(margin);
            CatalogMap map = c.map;
            map.extarea = margin;
            std::set<std::pair<long long, long long>> on_grid, in_margin;
            for (const auto& s : cat.stars) {
                synth::UsnoRaw raw;
                ASSERT_TRUE(synth::usno_raw(s, raw));
                // Expectations use the stored, rounded position, which is the one the reader
                // decodes, not the generated one.
                const double ra = raw.ra / 360000.0, dec = raw.spd / 360000.0 - 90.0;
                // Red is stored to 0.1, so it is rounded the same way before the exclusive
                // magnitude test.
                const float red = static_cast<float>(std::llround(s.red * 10) / 10.0);
                if (!(red < map.maxmag && red > map.minmag)) continue;
                // Class 2 means on the grid; class 1 or 2 means inside the margin window.
                const int k = catfix::window_class(map, ra, dec);
                if (k == 2) on_grid.insert({raw.ra, raw.spd});
                if (k >= 1) in_margin.insert({raw.ra, raw.spd});
            }
            // Requiring more than 100 expected stars keeps a case from passing on a nearly empty
            // window.
            ASSERT_GT(on_grid.size(), 100u);
            Result r = run(map, cat.dir.path());
            ASSERT_EQ(r.result, VK_OK);
            std::set<std::pair<long long, long long>> found;
            for (int i = 0; i < r.n; i++) found.insert(key(r.list[i].ra, r.list[i].dec));
            // A set drops duplicates, so a star returned twice would make the set smaller than n.
            EXPECT_EQ(found.size(), size_t(r.n));  // no star twice
            for (const auto& k : on_grid) EXPECT_TRUE(found.count(k)) << k.first << " " << k.second;
            for (const auto& k : found) EXPECT_TRUE(in_margin.count(k)) << k.first << " " << k.second;
            if (margin == 0.0f) { EXPECT_EQ(found, on_grid); }
        }
    }
}

// The number of a star is its record position in its zone file, also
// beyond the first chunk of 1000 records.
TEST_F(UsnoTest, NumbersAreRecordPositionsAcrossChunks)
{
    Catalog cat;
    // 6000 stars within 0.6 degree put thousands of records into one zone file.
    cat.add_field(10, 40, 0.6, 6000, 5);  // one bin holds several chunks
    cat.write();
    CatalogMap map = make_map(10, 40, 0.8, 0.8);
    // Every generated red is at most 16.9, so a limit of 30 keeps all of them.
    map.maxmag = 30;
    Result r = run(map, cat.dir.path());
    ASSERT_EQ(r.result, VK_OK);
    ASSERT_GT(r.n, 2500);
    int beyond_two_chunks = 0;
    for (int i = 0; i < r.n; i++) {
        const Star& s = r.list[i];
        const int z = synth::usno_zone_of(s.dec);
        ASSERT_GE(s.number, 0);
        // Numbers count records from 0 within each zone file.
        ASSERT_LT(s.number, cat.zones[z].size());
        const synth::UsnoRaw& raw = cat.zones[z][static_cast<size_t>(s.number)];
        EXPECT_EQ(key(s.ra, s.dec), std::make_pair((long long)raw.ra, (long long)raw.spd));
        EXPECT_EQ(s.index, i);
        // A number of 2000 or more lies in the third chunk of 1000 records or later.
        beyond_two_chunks += s.number >= 2000;
    }
    EXPECT_GT(beyond_two_chunks, 0);
}

TEST_F(UsnoTest, MagnitudeLimitsAreExclusive)
{
    Catalog cat;
    // One star on each limit, and one just inside and one just outside each limit.
    const double reds[] = {9.9, 10.0, 10.1, 17.9, 18.0, 18.1};
    for (int i = 0; i < 6; i++) {
        synth::UsnoStar s;
        // Steps of 0.01 degree in RA make the list order follow the star order.
        s.ra = 150.0 + 0.01 * i;
        s.dec = -10.0;
        s.red = reds[i];
        s.blue = 1.0;
        cat.stars.push_back(s);
    }
    cat.write();
    CatalogMap map = make_map(150.03, -10, 1, 1);
    map.minmag = 10.0f;
    Result r = run(map, cat.dir.path());
    ASSERT_EQ(r.result, VK_OK);
    // Only 10.1 and 17.9 come back: 10.0 and 18.0 lie on the limits and are dropped along with 9.9
    // and 18.1.
    ASSERT_EQ(r.n, 2);
    EXPECT_FLOAT_EQ(r.list[0].mag2, 10.1f);
    EXPECT_FLOAT_EQ(r.list[1].mag2, 17.9f);
}

TEST_F(UsnoTest, FillsTheListToItsCapacityAndNoFurther)
{
    Catalog cat;
    // 36000 stars dense enough to fill the list from entry 100 up to the maximum.
    cat.add_field(80, 30, 0.5, 36000, 3);
    cat.write();
    CatalogMap map = make_map(80, 30, 1.2, 1.2);
    map.maxmag = 30;
    std::vector<Star> list(CATALOG_STARS_MAX + 10);
    // The vector has ten spare entries; this marked one shows that the reader stops at
    // CATALOG_STARS_MAX, not at the vector's size.
    list[CATALOG_STARS_MAX].number = -7;
    map.n = 100;
    EXPECT_EQ(get_usno_stars(map, list, cat.dir.path()), VK_OK);
    EXPECT_EQ(map.n, CATALOG_STARS_MAX);
    EXPECT_EQ(list[CATALOG_STARS_MAX].number, -7);
    EXPECT_EQ(list[CATALOG_STARS_MAX - 1].catalog, 'u');
    // A full list takes nothing more.
    EXPECT_EQ(get_usno_stars(map, list, cat.dir.path()), VK_OK);
    EXPECT_EQ(map.n, CATALOG_STARS_MAX);
    EXPECT_EQ(list[CATALOG_STARS_MAX].number, -7);
}

TEST_F(UsnoTest, WindowWithoutExtentAppendsNothing)
{
    Catalog cat;
    cat.add_field(80, 30, 0.5, 100, 3);
    cat.write();
    CatalogMap map = make_map(80, 30, 0, 1);
    // Three entries already held must stay counted when the window is refused.
    map.n = 3;
    testing::internal::CaptureStderr();
    std::vector<Star> list(CATALOG_STARS_MAX);
    EXPECT_EQ(get_usno_stars(map, list, cat.dir.path()), VK_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Wrong image dimensions: width=0.000000, height=1.000000\n");
    EXPECT_EQ(map.n, 3);
}

// Damaged or missing files: the reader's message and result 1, never a
// crash; the stars of earlier readers stay.
TEST_F(UsnoTest, DamagedFilesGiveTheirMessage)
{
    Catalog cat;
    cat.add_field(100, 20, 0.7, 2000, 9);
    cat.write();
    const std::string d = cat.dir.path();
    // zone1050 holds the stars of the window at Dec 20 used below; the original texts are kept to
    // restore the files after the cases.
    const std::string acc = d + "/zone1050.acc", zone = d + "/zone1050.cat";
    const std::string acc_text = catfix::read_text(acc);
    const auto zone_bytes = catfix::read_bytes(zone);

    // Replaces the n-th whitespace-separated token of the accelerator text.
    auto with_token = [&](int n, const std::string& v) {
        std::string t = acc_text;
        size_t at = 0;
        // Each pass skips blanks to the start of a token, and passes before the n-th also skip
        // past that token. For n = 1 this ends at the start of the second token.
        for (int i = 0; i <= n; i++) {
            at = t.find_first_not_of(" \n", at);
            if (i < n) at = t.find_first_of(" \n", at);
        }
        const size_t end = t.find_first_of(" \n", at);
        // Replaces the token's characters up to the next blank or line end with v.
        return t.replace(at, end - at, v);
    };
    auto first_lines = [&](int lines) {
        size_t at = 0;
        // Keeps the text up to and including the lines-th newline.
        for (int i = 0; i < lines; i++) at = acc_text.find('\n', at) + 1;
        return acc_text.substr(0, at);
    };
    // Bin 26 (RA 97.5 .. 101.25) is the one the window reads.
    struct Case {
        const char* what;
        std::string acc;
        long zone_size;   // -1 keeps the zone file, -2 removes it
        bool remove_acc;
        std::string text;
    } cases[] = {
        {"accelerator of 95 lines", first_lines(95), -1, false,
         "Failed reading accelerator file " + acc + ", line 96\n"},
        {"count not a number", with_token(26 * 3 + 2, "1x"), -1, false,
         "Failed reading accelerator file " + acc + ", line 27\n"},
        {"first counted from 0", with_token(0 * 3 + 1, "0"), -1, false,
         "Failed reading accelerator file " + acc + ", line 1\n"},
        {"negative count", with_token(26 * 3 + 2, "-5"), -1, false,
         "Failed reading accelerator file " + acc + ", line 27\n"},
        {"first going backwards", with_token(28 * 3 + 1, "5"), -1, false,
         "Failed reading accelerator file " + acc + ", line 29\n"},
        {"first beyond 32 bits", with_token(26 * 3 + 1, "4294967297"), -1, false,
         "Failed reading accelerator file " + acc + ", line 27\n"},
        {"count past the zone file", with_token(26 * 3 + 2, "2000000000"), -1, false,
         "Error in reading file " + zone + "\n"},
        {"zone file one byte short", acc_text, long(zone_bytes.size()) - 1, false,
         "Error in reading file " + zone + "\n"},
        {"zone file missing", acc_text, -2, false, "Can't open catalog file " + zone + "\n"},
        {"accelerator missing", acc_text, -1, true, "Can't read accelerator file " + acc + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The accelerator is rewritten for every case, so one case's damage never carries into the
        // next; it is then removed if the case wants it missing.
        catfix::write_text(acc, c.acc);
        if (c.remove_acc) remove(acc.c_str());
        if (c.zone_size == -2) {
            remove(zone.c_str());
        } else {
            auto b = zone_bytes;
            // A non-negative zone_size truncates the zone file; -1 writes it back whole.
            if (c.zone_size >= 0) b.resize(static_cast<size_t>(c.zone_size));
            catfix::write_bytes(zone, b);
        }
        CatalogMap map = make_map(100, 20, 1, 1);
        std::vector<Star> list(CATALOG_STARS_MAX);
        map.n = 4;
        // Four earlier entries, the last one marked, must survive a failed read.
        list[3].catalog = 'a';
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_usno_stars(map, list, d), VK_FAIL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        // At least 4, because the reader may append some stars before it fails.
        EXPECT_GE(map.n, 4);
        EXPECT_EQ(list[3].catalog, 'a');
    }
    // Restored files read again.
    catfix::write_text(acc, acc_text);
    catfix::write_bytes(zone, zone_bytes);
    Result r = run(make_map(100, 20, 1, 1), d);
    EXPECT_EQ(r.result, VK_OK);
    EXPECT_GT(r.n, 100);
}

TEST_F(UsnoTest, InteractiveMessagesGoToTheAlert)
{
    TempDir empty;
    // Null hooks replace the standard error messages, so the reader's message reaches the alert
    // log instead.
    install_null_hooks();
    catfix::AlertLog alerts;
    CatalogMap map = make_map(100, 20, 1, 1);
    std::vector<Star> list(CATALOG_STARS_MAX);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_usno_stars(map, list, empty.path()), VK_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(alerts.texts.size(), 1u);
    EXPECT_EQ(alerts.texts[0], "Can't read accelerator file " + empty.path() + "/zone0000.acc\n");
}
