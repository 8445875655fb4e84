// Guide Star Catalog reader on generated two-disc catalogs (ASCII and binary
// tables, plain and gzip region files), a hand-made region file, the CD-ROM
// prompt and damaged tables.
#include <gtest/gtest.h>
#include <fitsio.h>

#include <algorithm>
#include <set>

#include "catalog_fixtures.hpp"
#include "guide/readguide.hpp"
#include "synth/catalog_writers.hpp"

using catfix::TempDir;
using catfix::make_map;

namespace {

std::string data(const std::string& name) { return std::string(VK_SOURCE_DIR) + "/tests/data/" + name; }

// Holds two disc roots in one temporary directory and the stars that write() puts on them. dir is
// declared before north and south, so it already exists when they are built from it.
struct Discs {
    TempDir dir;
    std::string north = dir / "north", south = dir / "south";
    std::vector<synth::GscStarRecord> stars;

    void add_field(double ra, double dec, double radius, int n, unsigned seed)
    {
        // The ids go on from the stars already added, so fields added one after another never
        // repeat an id.
        int id = static_cast<int>(stars.size()) + 1;
        for (const auto& p : catfix::scatter(ra, dec, radius, n, seed)) {
            synth::GscStarRecord s;
            s.id = id++;
            s.ra = p.ra;
            s.dec = p.dec;
            // id has already been stepped here, so the star with id 1 gets mag 8 + 2/10 = 8.2. The
            // magnitudes run from 8.0 to 16.9.
            s.mag = 8 + (id % 90) / 10.0f;
            s.band = id % 40;
            s.classification = id % 4;
            stars.push_back(s);
        }
    }
    void write(synth::FitsTable form = synth::FitsTable::Binary, bool gzip = false,
               double fill_lo = -90, double fill_hi = 90)
    {
        ASSERT_TRUE(synth::write_gsc_catalog(north, south, stars, form, gzip, fill_lo, fill_hi));
    }
};

// Counts the prompts and answers them from a script (1 OK, 2 Cancel); the
// other services stay as they were and are put back afterwards.
struct Prompts {
    std::vector<std::string> texts;
    std::function<int()> answer = [] { return 2; };
    // saved copies hooks when the object is built, before the constructor replaces choice. The
    // destructor therefore restores the services that were in force before.
    Hooks saved = hooks;
    Prompts()
    {
        // Records each prompt text and checks that it offers exactly OK and Cancel, with no third
        // button.
        hooks.choice = [this](const char* t, const char* b1, const char* b2, const char* b3) {
            texts.push_back(t);
            EXPECT_STREQ(b1, "OK");
            EXPECT_STREQ(b2, "Cancel");
            EXPECT_STREQ(b3, "");
            return answer();
        };
    }
    ~Prompts() { hooks = saved; }
};

struct Result {
    int result;
    int n;
    std::vector<Star> list;
};

// The same shape as run in the ACT tests: the map comes by value, the list is sized to
// CATALOG_STARS_MAX, and the count is taken from map.n.
Result run(CatalogMap map, const std::string& north, const std::string& south)
{
    Result r;
    r.list.resize(CATALOG_STARS_MAX);
    r.result = get_guide_stars(map, r.list, north, south);
    r.n = map.n;
    return r;
}

// Gives the catalog number the reader assigns: region × 10000 + id. For example, region 9346 and
// id 77 give 93460077.
double number_of(const synth::GscStarRecord& s)
{
    int row, large, region;
    // The layout is the same for every call, so it is built only once.
    static const synth::GscLayout layout = synth::gsc_layout();
    synth::gsc_locate(layout, s.ra, s.dec, row, large, region);
    return region * 10000.0 + s.id;
}

// Sets one cell of a FITS table (second unit) to a value, in place.
void damage_cell(const std::string& name, int col, long row, long value)
{
    // CFITSIO routines do nothing once st is nonzero, so the single check after closing catches a
    // failure at any step.
    fitsfile* f;
    int st = 0;
    ffopen(&f, name.c_str(), READWRITE, &st);
    // HDU 2 is the table extension that follows the primary header.
    ffmahd(f, 2, nullptr, &st);
    // Writes one long value into column col at row row, both counted from 1.
    ffpclj(f, col, row, 1, 1, &value, &st);
    ffclos(f, &st);
    ASSERT_EQ(st, 0);
}

// Replaces the value of a header card in the raw bytes of a FITS file.
void damage_card(const std::string& name, const std::string& key, const std::string& value)
{
    // FITS headers are 80-byte cards. A fixed-format value card starts with the key padded to 8
    // characters and "= ", and its value fills columns 11 .. 30, right-justified.
    auto b = catfix::read_bytes(name);
    std::string k = key;
    k.resize(8, ' ');
    k += "= ";
    for (size_t at = 0; at + 80 <= b.size(); at += 80) {
        if (std::string(b.begin() + at, b.begin() + at + 10) != k) continue;
        std::string v(20, ' ');
        v.replace(20 - value.size(), value.size(), value);
        std::copy(v.begin(), v.end(), b.begin() + at + 10);
        // Only the first card with that key is changed.
        catfix::write_bytes(name, b);
        return;
    }
    // FAIL also returns from this function, so a missing key is reported and the file is left
    // unchanged.
    FAIL() << key << " not found in " << name;
}

}  // namespace

// The same setup as the ACT fixture: fresh globals, batch messages on stderr, and null hooks
// afterwards.
class GscTest : public testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        catfix::install_batch_messages();
    }
    void TearDown() override { install_null_hooks(); }
};

TEST_F(GscTest, DirectoriesOfTheRows)
{
    // Twelve northern and twelve southern directories of 7.5-degree Dec bands. Later tests rely on
    // row 4 being +30 .. +37.5 and on Dec -8 falling in row 13.
    const char* expect[24] = {"n0000", "n0730", "n1500", "n2230", "n3000", "n3730", "n4500", "n5230",
                              "n6000", "n6730", "n7500", "n8230", "s0000", "s0730", "s1500", "s2230",
                              "s3000", "s3730", "s4500", "s5230", "s6000", "s6730", "s7500", "s8230"};
    for (int r = 0; r < 24; r++) {
        EXPECT_EQ(gsc_directory(r), expect[r]);
        // Reader and writer must agree, or generated catalogs would be written under names the
        // reader never opens.
        EXPECT_EQ(synth::gsc_band_dir(r), expect[r]);
    }
}

TEST_F(GscTest, TablesRoundTripInBothForms)
{
    const synth::GscLayout layout = synth::gsc_layout();
    for (auto form : {synth::FitsTable::Ascii, synth::FitsTable::Binary}) {
        TempDir d;
        ASSERT_TRUE(synth::write_gsc_tables(d.path(), layout, form));
        GscLargeRegion large[GSC_BANDS];
        // static keeps this array of GSC_LARGE_REGIONS entries off the stack.
        static GscSmallRegion small[GSC_LARGE_REGIONS];
        ASSERT_EQ(read_large_regions(d / "tables/lg_reg_x.tbl", large), 0);
        ASSERT_EQ(read_small_regions(d / "tables/sm_reg_x.tbl", small), 0);
        for (int r = 0; r < GSC_BANDS; r++) {
            EXPECT_EQ(large[r].count, layout.large[r].count);
            EXPECT_EQ(large[r].first, layout.large[r].first);
            EXPECT_DOUBLE_EQ(large[r].col1, layout.large[r].col1);
        }
        for (int L = 0; L < GSC_LARGE_REGIONS; L++) {
            EXPECT_EQ(small[L].first, layout.small[L].first);
            EXPECT_EQ(small[L].n, layout.small[L].n);
        }
        // The sanity checks must accept tables the writer produced; DamagedTablesAndRegionFiles
        // shows what they reject.
        EXPECT_TRUE(gsc_large_sound(large));
        EXPECT_TRUE(gsc_small_sound(small));
    }
}

// tests/data/gsc_region.gsc: an ASCII-table region file written by hand,
// four rows; the second repeats the first one's id, the fourth repeats it
// after another star.
TEST_F(GscTest, ReadsTheHandMadeRegionFile)
{
    std::vector<GscStar> rows;
    // Every row carries the region number passed in, here 9346.
    ASSERT_EQ(read_sky_region(data("gsc_region.gsc"), rows, 9346), 0);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, 1234);
    EXPECT_EQ(rows[0].region, 9346);
    EXPECT_DOUBLE_EQ(rows[0].ra, 120.5);
    EXPECT_DOUBLE_EQ(rows[0].dec, 45.25);
    EXPECT_DOUBLE_EQ(rows[0].col4, 0.2);
    EXPECT_FLOAT_EQ(rows[0].mag, 12.34f);
    EXPECT_FLOAT_EQ(rows[0].col6, 0.2f);
    EXPECT_EQ(rows[0].col7, 18);
    EXPECT_EQ(rows[2].id, 77);
    EXPECT_EQ(rows[2].col8, 3);
    EXPECT_EQ(rows[3].col7, 35);

    // Through the reader, as the file of the cell holding (120.5, 45.25).
    Discs discs;
    // Writes ASCII tables, then replaces the region file of the one cell holding (120.5, 45.25)
    // with the hand-made file.
    discs.write(synth::FitsTable::Ascii, false, 44, 46.5);
    int row, large, region;
    synth::gsc_locate(synth::gsc_layout(), 120.5, 45.25, row, large, region);
    char name[16];
    snprintf(name, sizeof name, "/%04d.gsc", region);
    catfix::write_bytes(discs.north + "/gsc/" + gsc_directory(row) + name,
                        catfix::read_bytes(data("gsc_region.gsc")));
    CatalogMap map = make_map(120.5, 45.25, 0.2, 0.2);
    // Slot 0 is taken. The four rows give three stars: the second row, repeating the id just
    // before it, adds no entry, while the fourth, repeating it after id 77, does.
    map.n = 1;
    std::vector<Star> list(CATALOG_STARS_MAX);
    ASSERT_EQ(get_guide_stars(map, list, discs.north, discs.south), VK_OK);
    ASSERT_EQ(map.n, 4);
    const double ids[3] = {1234, 77, 1234};
    const int flags[3] = {0, 3, 5};
    const float extra[3] = {18, 1, 35};
    const float mags[3] = {12.34f, 14.5f, 13.0f};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const Star& s = list[1 + i];
        EXPECT_EQ(s.catalog, 'g');
        // For example, id 77 in region 9346 becomes 93460077; the integer index carries the same
        // value.
        EXPECT_EQ(s.number, region * 10000.0 + ids[i]);
        EXPECT_EQ(s.index, region * 10000 + static_cast<int>(ids[i]));
        EXPECT_EQ(s.match, -1);
        EXPECT_EQ(s.flags, flags[i]);
        EXPECT_EQ(s.extra, extra[i]);
        // The flux is 10^(-0.4 mag); for example, 12.34 gives about 1.16e-5.
        EXPECT_FLOAT_EQ(s.flux, static_cast<float>(std::pow(10.0, -0.4 * mags[i])));
    }
    EXPECT_DOUBLE_EQ(list[2].ra, 120.45);
}

// Every star on the grid is found and nothing outside the margin window,
// in both table forms and from gzip region files; the roots that are not
// needed may be absent.
TEST_F(GscTest, FindsTheStarsOfEveryWindow)
{
    struct Case {
        const char* what;
        CatalogMap map;
        bool north_needed, south_needed;
    } cases[] = {
        {"northern field", make_map(100, 30, 2, 2, 10), true, false},
        {"Dec -3 .. -1", make_map(60, -2, 2, 2), true, false},
        {"Dec -10 .. +2", make_map(200, -4, 12, 12, 0, 1200, 1200), true, true},
        {"Dec -20 .. -10", make_map(300, -15, 10, 10, 0, 1000, 1000), false, true},
        {"north pole", make_map(0, 89.2, 2.5, 2.5, 30), true, false},
        {"south pole", make_map(90, -89.5, 2, 2), false, true},
        {"across RA 0", make_map(359.6, 50, 2, 2, 20), true, false},
    };
    // k rotates the table form (ASCII for odd k) and gzip (k % 3 == 1, which is cases 1 and 4), so
    // both forms and both kinds of region file are met.
    int k = 0;
    for (const Case& c : cases) {
        const auto form = (k % 2) ? synth::FitsTable::Ascii : synth::FitsTable::Binary;
        const bool gzip = k % 3 == 1;
        k++;
        SCOPED_TRACE(testing::Message() << c.what << (gzip ? " gzip" : "")
                                        << (form == synth::FitsTable::Ascii ? " ascii" : " binary"));
        Discs discs;
        // The stars spread over 1.2 window widths, and the catalog is written for Dec within one
        // width of the centre.
        discs.add_field(c.map.ra, c.map.dec, 1.2 * c.map.width, 3000, 13);
        const double reach = 1.0 * c.map.width;
        discs.write(form, gzip, c.map.dec - reach, c.map.dec + reach);
        // A root the window does not need points at a path that does not exist. Touching it would
        // print or prompt, which the checks below forbid.
        const std::string north = c.north_needed ? discs.north : discs.dir / "absent";
        const std::string south = c.south_needed ? discs.south : discs.dir / "absent";
        for (float margin : {0.0f, 0.3f}) {
            SCOPED_TRACE(margin);
            CatalogMap map = c.map;
            map.extarea = margin;
            std::set<double> on_grid, in_margin, found;
            for (const auto& s : discs.stars) {
                const int w = catfix::window_class(map, s.ra, s.dec);
                // Stars outside the map's magnitude limits, strict on both sides, are not expected
                // on either list.
                if (!(s.mag > map.minmag && s.mag < map.maxmag)) continue;
                if (w == 2) on_grid.insert(number_of(s));
                if (w >= 1) in_margin.insert(number_of(s));
            }
            ASSERT_GT(on_grid.size(), 30u);
            Prompts prompts;
            testing::internal::CaptureStderr();
            Result r = run(map, north, south);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            EXPECT_EQ(r.result, VK_OK);
            EXPECT_TRUE(prompts.texts.empty());
            for (int i = 0; i < r.n; i++) found.insert(r.list[i].number);
            // No star may appear twice, whether the window crosses RA 0, the equator or a pole.
            EXPECT_EQ(found.size(), size_t(r.n));
            for (double n : on_grid) EXPECT_TRUE(found.count(n)) << n;
            for (double n : found) EXPECT_TRUE(in_margin.count(n)) << n;
            if (margin == 0.0f) { EXPECT_EQ(found, on_grid); }
        }
    }
}

// Gzip region files are read whatever the directories above them are
// called, also names holding ".Z" or ".bz2", which a decompressor chosen
// from the path would take for another compression.
TEST_F(GscTest, GzipRegionsBelowAnyDirectoryName)
{
    for (const char* parent : {"disc.Zone", "cd.bz2", "plain"}) {
        for (auto form : {synth::FitsTable::Binary, synth::FitsTable::Ascii}) {
            SCOPED_TRACE(testing::Message() << parent << (form == synth::FitsTable::Ascii ? " ascii" : " binary"));
            Discs discs;
            discs.north = discs.dir / (std::string(parent) + "/north");
            discs.south = discs.dir / (std::string(parent) + "/south");
            discs.add_field(100, 30, 1.5, 800, 5);
            discs.write(form, true, 28.5, 31.5);
            const CatalogMap map0 = make_map(100, 30, 1.5, 1.5);
            std::set<double> on_grid;
            for (const auto& s : discs.stars)
                if (catfix::window_class(map0, s.ra, s.dec) == 2) on_grid.insert(number_of(s));
            ASSERT_GT(on_grid.size(), 30u);
            Prompts prompts;
            CatalogMap map = map0;
            map.extarea = 0;
            // The south root is absent; the field around +30 needs only the north disc.
            Result r = run(map, discs.north, discs.dir / "absent");
            EXPECT_EQ(r.result, VK_OK);
            EXPECT_TRUE(prompts.texts.empty());
            std::set<double> found;
            for (int i = 0; i < r.n; i++) found.insert(r.list[i].number);
            EXPECT_EQ(found, on_grid);
        }
    }
}

TEST_F(GscTest, BandZeroIsVisitedButNotOpenedBelowTheEquator)
{
    // Only the cells of "s0000" exist: a window from Dec -3 to -1 must not
    // open any file of "n0000" (a missing one would prompt).
    Discs discs;
    discs.add_field(60, -2, 1.0, 500, 3);
    discs.write(synth::FitsTable::Binary, false, -3.5, -0.5);
    // Removes n0000 whole, the band just north of the equator.
    for (const char* band : {"n0000"}) {
        const std::string cmd = "rm -rf '" + discs.north + "/gsc/" + band + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    Prompts prompts;
    // The south root is absent, so the s0000 band is read from the north root, as
    // MissingRegionFilePromptsForTheDisc also shows.
    Result r = run(make_map(60, -2, 2, 2), discs.north, discs.dir / "absent");
    EXPECT_EQ(r.result, VK_OK);
    EXPECT_TRUE(prompts.texts.empty());
    EXPECT_GT(r.n, 50);
}

TEST_F(GscTest, SameIdInTheNextRegionIsAnotherStar)
{
    Discs discs;
    // Two stars with id 5 on both sides of the large-region border at RA 99
    // (band +30 .. +37.5 has 40 regions of 9 degrees).
    const synth::GscLayout layout = synth::gsc_layout();
    // With 40 regions, each region of band 4 is 9 degrees wide. RA 99 = 11 × 9 is therefore a
    // border, and the two stars fall in different regions.
    ASSERT_EQ(layout.large[4].count, 40);
    synth::GscStarRecord a, b;
    a.id = b.id = 5;
    a.ra = 98.99;
    b.ra = 99.01;
    a.dec = b.dec = 30.1;
    a.mag = b.mag = 10;
    discs.stars = {a, b};
    discs.write(synth::FitsTable::Binary, false, 29, 31);
    int r1, l1, g1, r2, l2, g2;
    synth::gsc_locate(layout, a.ra, a.dec, r1, l1, g1);
    synth::gsc_locate(layout, b.ra, b.dec, r2, l2, g2);
    ASSERT_NE(g1, g2);
    Result r = run(make_map(99, 30.1, 0.5, 0.5), discs.north, discs.south);
    ASSERT_EQ(r.result, VK_OK);
    ASSERT_EQ(r.n, 2);
    // Same id, different region: the numbers differ by a multiple of 10000, and both stars stay.
    EXPECT_NE(r.list[0].number, r.list[1].number);
}

TEST_F(GscTest, MissingRegionFilePromptsForTheDisc)
{
    Discs discs;
    discs.add_field(100, -10, 1.5, 1500, 5);
    discs.write(synth::FitsTable::Binary, false, -13, -7);
    // The window reads "s0000" from the north disc and "s0730" from the
    // south one.
    CatalogMap map = make_map(100, -7.5, 2, 2);
    int row, large, region;
    // Dec -8 lies in row 13, the s0730 band. The window spans about Dec -8.5 .. -6.5, so it also
    // needs s0000.
    synth::gsc_locate(synth::gsc_layout(), 100, -8, row, large, region);
    ASSERT_EQ(row, 13);
    char part[16];
    snprintf(part, sizeof part, "/%04d.gsc", region);
    const std::string south_file = discs.south + "/gsc/s0730" + part;
    const auto bytes = catfix::read_bytes(south_file);
    // The bytes are kept so the file can be put back later.
    remove(south_file.c_str());

    {
        // Cancel: the whole reading ends with 1, stars read before stay.
        Prompts prompts;
        Result r = run(map, discs.north, discs.south);
        EXPECT_EQ(r.result, VK_FAIL);
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_EQ(prompts.texts[0], "Insert CD ROM with southern sky!\n");
        // s0000 is read from the north disc before s0730 fails, so its stars stay in the list.
        EXPECT_GT(r.n, 0);
    }
    {
        // OK after the disc is in: read again and go on.
        Prompts prompts;
        // The answer puts the file back before saying OK, as if the disc had just been inserted.
        // The reader must then read the file again.
        prompts.answer = [&] {
            catfix::write_bytes(south_file, bytes);
            return 1;
        };
        remove(south_file.c_str());
        Result r = run(map, discs.north, discs.south);
        EXPECT_EQ(r.result, VK_OK);
        EXPECT_EQ(prompts.texts.size(), 1u);
        bool south_star = false;
        // A star below Dec -7.5 can come only from the restored s0730 file.
        for (int i = 0; i < r.n; i++) south_star |= r.list[i].dec < -7.5;
        EXPECT_TRUE(south_star);
    }
    {
        // A missing "s0000" file names the northern disc.
        catfix::write_bytes(south_file, bytes);
        // The cell of (100, -7) is in s0000, which the north root holds.
        synth::gsc_locate(synth::gsc_layout(), 100, -7, row, large, region);
        snprintf(part, sizeof part, "/%04d.gsc", region);
        remove((discs.north + "/gsc/s0000" + part).c_str());
        Prompts prompts;
        Result r = run(map, discs.north, discs.south);
        EXPECT_EQ(r.result, VK_FAIL);
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_EQ(prompts.texts[0], "Insert CD ROM with northern sky!\n");
    }
}

TEST_F(GscTest, BatchPromptGivesUpAtTheEndOfInput)
{
    Discs discs;
    discs.add_field(100, 30, 1.0, 300, 5);
    discs.write(synth::FitsTable::Binary, false, 29, 31);
    int row, large, region;
    synth::gsc_locate(synth::gsc_layout(), 100, 30, row, large, region);
    char part[16];
    snprintf(part, sizeof part, "/%04d.gsc", region);
    remove((discs.north + "/gsc/" + gsc_directory(row) + part).c_str());
    install_batch_hooks();
    // A duplicate of descriptor 0 keeps the real stdin, so it can be put back after the
    // redirection.
    FILE* saved = fdopen(dup(0), "r");
    // Input ends at once, so the batch prompt meets end of input on its first read.
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    testing::internal::CaptureStderr();
    Result r = run(make_map(100, 30, 1, 1), discs.north, discs.south);
    const std::string err = testing::internal::GetCapturedStderr();
    dup2(fileno(saved), 0);
    fclose(saved);
    // Clears the end-of-file state, so later readers of stdin are not stopped by it.
    clearerr(stdin);
    EXPECT_EQ(r.result, VK_FAIL);
    EXPECT_NE(err.find("Insert CD ROM with northern sky!\n"), std::string::npos) << err;
    // The prompt appears exactly once: there is no second "Insert CD ROM" after the first.
    EXPECT_EQ(err.find("Insert CD ROM", err.find("Insert CD ROM") + 1), std::string::npos) << err;
}

// In a batch run nobody may be at the keyboard: every line read, Return or
// any other text, is taken as "the disc is in" and the file is read again;
// only the end of input gives up.
TEST_F(GscTest, BatchPromptReadsAgainAfterEveryLine)
{
    Discs discs;
    discs.add_field(100, 30, 1.0, 300, 5);
    discs.write(synth::FitsTable::Binary, false, 29, 31);
    int row, large, region;
    synth::gsc_locate(synth::gsc_layout(), 100, 30, row, large, region);
    char part[16];
    snprintf(part, sizeof part, "/%04d.gsc", region);
    remove((discs.north + "/gsc/" + gsc_directory(row) + part).c_str());
    // Each line read costs one prompt, plus the last prompt that meets end of input. "\n\n" gives
    // 3. "2\n" gives 2, so "2" is not taken as Cancel. "x" without a newline still counts as a
    // line, giving 2.
    struct Case {
        const char* input;
        size_t prompts;
    } cases[] = {{"", 1}, {"\n", 2}, {"\n\n", 3}, {"2\n", 2}, {"Cancel\n\n", 3}, {"x", 2}};
    install_batch_hooks();
    FILE* saved = fdopen(dup(0), "r");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
        // The answers go to a file, and stdin is reopened on it for each case.
        const std::string in = discs.dir / "answers";
        FILE* w = fopen(in.c_str(), "w");
        ASSERT_NE(w, nullptr);
        fputs(c.input, w);
        fclose(w);
        ASSERT_NE(freopen(in.c_str(), "r", stdin), nullptr);
        testing::internal::CaptureStderr();
        Result r = run(make_map(100, 30, 1, 1), discs.north, discs.south);
        const std::string err = testing::internal::GetCapturedStderr();
        // The region file stays missing, so every case ends in VK_FAIL, however often the reader
        // tries again.
        EXPECT_EQ(r.result, VK_FAIL);
        size_t n = 0;
        for (size_t at = err.find("Insert CD ROM with northern sky!\n"); at != std::string::npos;
             at = err.find("Insert CD ROM with northern sky!\n", at + 1))
            n++;
        EXPECT_EQ(n, c.prompts) << err;
    }
    dup2(fileno(saved), 0);
    fclose(saved);
    clearerr(stdin);
}

TEST_F(GscTest, DamagedTablesAndRegionFiles)
{
    Discs discs;
    discs.add_field(100, -4, 3, 800, 5);
    discs.write(synth::FitsTable::Ascii, false, -8, 0);
    const std::string lg = discs.north + "/tables/lg_reg_x.tbl", sm = discs.north + "/tables/sm_reg_x.tbl";
    const auto lg_bytes = catfix::read_bytes(lg), sm_bytes = catfix::read_bytes(sm);
    // Batch table messages are two lines on stderr. The interactive alert below carries the same
    // text in three parts.
    const std::string lg_err = "Error in reading lg_reg_x.tbl (north)!\nInsert the GSC CDROM or write the correct path!\n";
    const std::string sm_err = "Error in reading sm_reg_x.tbl (north)!\nInsert the GSC CDROM or write the correct path!\n";
    // Each damage aims at one check. They are: 23 rows for 24 bands; a band with 0 large regions
    // (column 2, row 13); a first region of 0 in row 1 or of 731 in row 24 (column 3); a small
    // table one 2880-byte block short; a large region cut 0 times (column 3, row 300); and a first
    // small region of 9995 in row 732.
    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string err;
    } cases[] = {
        {"large table missing", [&] { remove(lg.c_str()); }, lg_err},
        {"large table of 23 rows", [&] { damage_card(lg, "NAXIS2", "23"); }, lg_err},
        {"band without large regions", [&] { damage_cell(lg, 2, 13, 0); }, lg_err},
        {"band starting at region 0", [&] { damage_cell(lg, 3, 1, 0); }, lg_err},
        {"band past region 732", [&] { damage_cell(lg, 3, 24, 731); }, lg_err},
        {"small table missing", [&] { remove(sm.c_str()); }, sm_err},
        {"small table cut short", [&] { auto b = sm_bytes; b.resize(b.size() - 2880); catfix::write_bytes(sm, b); }, sm_err},
        {"large region cut 0 times", [&] { damage_cell(sm, 3, 300, 0); }, sm_err},
        {"small regions past 9999", [&] { damage_cell(sm, 2, 732, 9995); }, sm_err},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both tables are restored before each damage, so each case meets exactly one fault.
        catfix::write_bytes(lg, lg_bytes);
        catfix::write_bytes(sm, sm_bytes);
        c.damage();
        Prompts prompts;
        CatalogMap map = make_map(100, -4, 1, 1);
        map.n = 2;
        std::vector<Star> list(CATALOG_STARS_MAX);
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_guide_stars(map, list, discs.north, discs.south), VK_FAIL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        // A table error adds no star and prompts for no disc.
        EXPECT_EQ(map.n, 2);
        EXPECT_TRUE(prompts.texts.empty());
    }
    catfix::write_bytes(lg, lg_bytes);
    catfix::write_bytes(sm, sm_bytes);

    // Interactively the table error is an alert of three lines.
    {
        // Null hooks with only alert replaced. The south root is absent, so the window at Dec -20
        // fails on the south large table.
        install_null_hooks();
        std::vector<std::string> lines;
        hooks.alert = [&](const char* a, const char* b, const char* c) {
            lines = {a, b, c};
        };
        Result r = run(make_map(100, -20, 1, 1), discs.north, discs.dir / "absent");
        EXPECT_EQ(r.result, VK_FAIL);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "Error in reading lg_reg_x.tbl (south)");
        EXPECT_EQ(lines[1], "Insert the GSC CDROM or write the correct path!");
        EXPECT_EQ(lines[2], "");
        // Back to batch messages for the region-file cases.
        catfix::install_batch_messages();
    }

    // Region files: a row count beyond the data and a false SIMPLE.
    int row, large, region;
    synth::gsc_locate(synth::gsc_layout(), 100, -4, row, large, region);
    char part[16];
    snprintf(part, sizeof part, "/%04d.gsc", region);
    const std::string file = discs.north + "/gsc/" + gsc_directory(row) + part;
    const auto file_bytes = catfix::read_bytes(file);
    {
        // A row count far beyond the data makes the region file unreadable. It is handled like a
        // missing file: one prompt, answered Cancel by default, and the reading ends with VK_FAIL.
        damage_card(file, "NAXIS2", "999999999");
        Prompts prompts;
        Result r = run(make_map(100, -4, 1, 1), discs.north, discs.south);
        EXPECT_EQ(r.result, VK_FAIL);
        EXPECT_EQ(prompts.texts.size(), 1u);
    }
    {
        catfix::write_bytes(file, file_bytes);
        // With SIMPLE set to F the read returns 0 and clears the rows it was given. The whole
        // reading then goes on without a prompt.
        damage_card(file, "SIMPLE", "F");
        std::vector<GscStar> rows(3);
        EXPECT_EQ(read_sky_region(file, rows, region), 0);
        EXPECT_TRUE(rows.empty());
        Prompts prompts;
        Result r = run(make_map(100, -4, 1, 1), discs.north, discs.south);
        EXPECT_EQ(r.result, VK_OK);
        EXPECT_TRUE(prompts.texts.empty());
    }
}

TEST_F(GscTest, RegionFileWithoutItsTableKeywordsIsUnreadable)
{
    // A primary header and a BINTABLE header of zero-length rows lacking
    // PCOUNT, GCOUNT and TFIELDS: moving to the table fails, and nothing
    // after that may run (the row-size query would divide by zero).
    auto card = [](const std::string& text) { return text + std::string(80 - text.size(), ' '); };
    // Each card is padded to 80 bytes, and each header unit ends with END and is padded to one
    // 2880-byte FITS block.
    auto unit = [&](std::vector<std::string> cards) {
        std::string u;
        for (const std::string& c : cards) u += card(c);
        u += card("END");
        u.resize(2880, ' ');
        return u;
    };
    // One block of zero bytes follows as the data.
    const std::string bytes = unit({"SIMPLE  =                    T", "BITPIX  =                    8",
                                    "NAXIS   =                    0", "EXTEND  =                    T"}) +
                              unit({"XTENSION= 'BINTABLE'", "BITPIX  =                    8",
                                    "NAXIS   =                    2", "NAXIS1  =                    0",
                                    "NAXIS2  =                    3"}) +
                              std::string(2880, '\0');
    TempDir dir;
    const std::string file = dir / "0001.gsc";
    catfix::write_bytes(file, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    // rows starts non-empty, so the check below shows that a failed read still leaves it empty.
    std::vector<GscStar> rows(2);
    EXPECT_NE(read_sky_region(file, rows, 1), 0);
    EXPECT_TRUE(rows.empty());
}

TEST_F(GscTest, ColumnNameWithoutQuotesIsUnreadable)
{
    // An unquoted TTYPE1 filling the whole value field: the library would
    // copy all of it into a buffer one byte too short.
    Discs discs;
    discs.add_field(100, 20, 1, 50, 7);
    discs.write();
    int row, large, region;
    synth::gsc_locate(synth::gsc_layout(), 100, 20, row, large, region);
    char part[16];
    snprintf(part, sizeof part, "/%04d.gsc", region);
    const std::string lg = discs.north + "/tables/lg_reg_x.tbl";
    const std::string file = discs.north + "/gsc/" + gsc_directory(row) + part;
    // Searches from byte 2880, past the primary header, and fills columns 11 .. 80 of the TTYPE1
    // card with '#', so the value has no quotes.
    auto unquote = [](const std::string& name) {
        auto b = catfix::read_bytes(name);
        for (size_t at = 2880; at + 80 <= b.size(); at += 80)
            if (std::string(b.begin() + at, b.begin() + at + 10) == "TTYPE1  = ") {
                std::fill(b.begin() + at + 10, b.begin() + at + 80, '#');
                catfix::write_bytes(name, b);
                return true;
            }
        return false;
    };
    ASSERT_TRUE(unquote(file));
    std::vector<GscStar> rows(2);
    // NO_QUOTE is the CFITSIO status for a string value without quotes; the reader passes it back
    // unchanged.
    EXPECT_EQ(read_sky_region(file, rows, region), NO_QUOTE);
    EXPECT_TRUE(rows.empty());

    // The same damage in the large table makes the whole reading fail with the table message.
    ASSERT_TRUE(unquote(lg));
    CatalogMap map = make_map(100, 20, 1, 1);
    std::vector<Star> list(CATALOG_STARS_MAX);
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_guide_stars(map, list, discs.north, discs.south), VK_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error in reading lg_reg_x.tbl (north)!\nInsert the GSC CDROM or write the correct path!\n");
}

TEST_F(GscTest, FullListEndsTheReading)
{
    Discs discs;
    // 36000 stars within 0.6 degree are more than the list holds.
    discs.add_field(150, 60, 0.6, 36000, 9);
    discs.write(synth::FitsTable::Binary, false, 58, 62);
    Prompts prompts;
    CatalogMap map = make_map(150, 60, 1.5, 1.5);
    map.n = 5;
    std::vector<Star> list(CATALOG_STARS_MAX + 1);
    list[CATALOG_STARS_MAX].number = -1;
    // Unlike the ACT reader, a full list ends this reading with VK_FAIL. The count stops at
    // CATALOG_STARS_MAX, and the marker slot is untouched.
    EXPECT_EQ(get_guide_stars(map, list, discs.north, discs.south), VK_FAIL);
    EXPECT_EQ(map.n, CATALOG_STARS_MAX);
    EXPECT_EQ(list[CATALOG_STARS_MAX].number, -1);

    // A list full before the reader starts opens no region file, even
    // missing ones.
    const std::string cmd = "rm -rf '" + discs.north + "/gsc'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    // With no room left the reader returns VK_OK at once, opening no region file even though the
    // whole gsc tree is gone.
    EXPECT_EQ(get_guide_stars(map, list, discs.north, discs.south), VK_OK);
    EXPECT_EQ(map.n, CATALOG_STARS_MAX);
    EXPECT_TRUE(prompts.texts.empty());
}
