// ACT reader: the hand-made zone, zone choice of the widened window,
// generated catalogs, proper motion and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "act/readact.hpp"
#include "catalog_fixtures.hpp"
#include "synth/catalog_writers.hpp"

using catfix::TempDir;
using catfix::make_map;

namespace {

// Julian date of the J2000.0 epoch. The tests use it as the catalog epoch, where proper motion
// moves nothing (see the zero-year case of ProperMotionAcrossRaZero), and add 365.25 days for each
// Julian year.
constexpr double kJ2000 = 2451545.0;

// Fixture files are found under tests/data of the source tree through VK_SOURCE_DIR, whatever the
// working directory of the test run.
std::string data(const std::string& name) { return std::string(VK_SOURCE_DIR) + "/tests/data/" + name; }

void copy_file(const std::string& from, const std::string& to)
{
    // A byte copy leaves both the binary zone file and the text accelerator exactly as checked in.
    catfix::write_bytes(to, catfix::read_bytes(from));
}

// Holds what one reading leaves behind: the reader's return code, the final star count and the
// whole list.
struct Result {
    int result;
    int n;
    std::vector<Star> list;
};

// The batch matcher's reading by default: a zone that cannot be read ends it.
Result run(CatalogMap map, const std::string& root, double jd = kJ2000, bool zone_failure_ends = true)
{
    // The map comes by value, so the caller's map keeps its n. The reader appends from the n the
    // caller set, and reports how far it filled the list through map.n, not through its return
    // value.
    Result r;
    r.list.resize(CATALOG_STARS_MAX);
    r.result = get_act_stars(map, r.list, root, jd, zone_failure_ends);
    r.n = map.n;
    return r;
}

std::set<int> zones_of(const ActSelection& s)
{
    // Turns the per-zone flags into a set, so a whole selection compares in a single EXPECT_EQ.
    std::set<int> z;
    for (int i = 0; i < ACT_ZONES; i++)
        if (s.zone[i]) z.insert(i);
    return z;
}

// A map whose window has the given size and margin d = extarea * size.
CatalogMap window(double ra, double dec, double size, double extarea)
{
    CatalogMap m = make_map(ra, dec, size, size);
    m.extarea = static_cast<float>(extarea);
    return m;
}

// Records of magnitude 10 at n positions scattered within radius of
// (ra, dec), numbered from first on.
std::vector<synth::ActStarRecord> scattered(double ra, double dec, double radius, int n, unsigned seed,
                                            int first = 0)
{
    std::vector<synth::ActStarRecord> stars;
    // The ids run on from first, so calls given disjoint ranges never share a catalog number.
    int id = first;
    for (const auto& p : catfix::scatter(ra, dec, radius, n, seed)) {
        synth::ActStarRecord s;
        s.id = id++;
        s.ra = p.ra;
        s.dec = p.dec;
        // Only mag2 is set here; every other field keeps the ActStarRecord default.
        s.mag2 = 10;
        stars.push_back(s);
    }
    return stars;
}

}  // namespace

// Each test starts from fresh globals with batch messages, which print reader errors to stderr
// where the tests capture them. TearDown puts null hooks back, so no test inherits the services of
// another.
class ActTest : public testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        catfix::install_batch_messages();
    }
    void TearDown() override { install_null_hooks(); }
};

TEST_F(ActTest, RecordCodecRoundTrip)
{
    ActStar s;
    s.id = 123456789.0;
    s.ra = 359.999999;
    s.dec = -89.5;
    s.pmra = -0.0123f;
    s.pmdec = 1.5f;
    s.mag1 = 7.25f;
    s.mag2 = -1.5f;
    s.flags = 15;
    unsigned char b[ACT_RECORD_BYTES];
    // The checks below are exact, with no tolerance. The codec must carry every field of these
    // edge values through the fixed-size buffer unchanged: RA just under 360, Dec near the pole,
    // negative proper motion and negative magnitude.
    encode_act_star(s, b);
    const ActStar t = decode_act_star(b);
    EXPECT_EQ(t.id, s.id);
    EXPECT_EQ(t.ra, s.ra);
    EXPECT_EQ(t.dec, s.dec);
    EXPECT_EQ(t.pmra, s.pmra);
    EXPECT_EQ(t.pmdec, s.pmdec);
    EXPECT_EQ(t.mag1, s.mag1);
    EXPECT_EQ(t.mag2, s.mag2);
    EXPECT_EQ(t.flags, s.flags);
}

// tests/data/act0030fts.bin: three records made by hand (little endian),
// sorted by Dec; act0030.acc its accelerator.
//   id 98765  RA 12.5      Dec -5.51      pm -0.005 s/yr  0.1 "/yr  mags 9.00  9.75  flags 8
//   id 5      RA 8.814583  Dec -0.008333  pm 0 0                     mags 12.00 12.50 flags 10
//   id 1234   RA 10.125    Dec 5.5        pm 0.012 s/yr -0.25 "/yr   mags 10.50 11.25 flags 7
TEST_F(ActTest, ReadsTheHandMadeZoneWithProperMotion)
{
    TempDir root;
    // The reader looks a zone up by file name under the root, so both files are copied into a
    // fresh directory under their own names.
    copy_file(data("act0030fts.bin"), root / "act0030fts.bin");
    copy_file(data("act0030.acc"), root / "act0030.acc");

    // A window 7.4 degrees wide centred at RA 11.25 spans about 7.55 .. 14.95. That lies inside
    // zone 1 (RA 7.5 .. 15), so only the hand-made zone is read. With extarea 0 there is no
    // margin.
    CatalogMap map = make_map(11.25, 0, 7.4, 12, 0, 740, 1200);
    map.extarea = 0;
    ActSelection sel;
    ASSERT_EQ(act_selection(map, sel), VK_OK);
    // The zone cases further down show 48 zones of 7.5 degrees of RA each, zone i starting at RA
    // 7.5 × i.
    ASSERT_EQ(zones_of(sel), std::set<int>{1});

    const double jd = kJ2000 + 3652.5;  // ten Julian years later
    // One slot is already taken, so the reader must append at list[1] and leave list[0] alone.
    // That gives n = 1 + 3.
    map.n = 1;
    std::vector<Star> list(CATALOG_STARS_MAX);
    ASSERT_EQ(get_act_stars(map, list, root.path(), jd, true), VK_OK);
    ASSERT_EQ(map.n, 4);
    struct Expect {
        double id, ra, dec, pmra, pmdec;
        float mag1, mag2;
        int flags;
    } expect[3] = {
        {98765, 12.5, -5.51, -0.005, 0.1, 9.0f, 9.75f, 8},
        {5, 8.814583333333333, -0.008333333333333333, 0, 0, 12.0f, 12.5f, 10},
        {1234, 10.125, 5.5, 0.012, -0.25, 10.5f, 11.25f, 7},
    };
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        // Stars come out in file order, which is Dec order, so expect[i] lines up with slot 1 + i.
        const Star& s = list[1 + i];
        const Expect& e = expect[i];
        EXPECT_EQ(s.catalog, 'a');
        EXPECT_EQ(s.number, e.id);
        EXPECT_EQ(s.index, static_cast<int>(e.id));
        EXPECT_EQ(s.match, -1);
        EXPECT_FLOAT_EQ(s.mag1, e.mag1);
        // The flux comes from mag2 alone: for mag2 9.75 it is 10^-3.9, about 1.26e-4.
        EXPECT_FLOAT_EQ(s.flux, static_cast<float>(std::pow(10.0, -0.4 * e.mag2)));
        EXPECT_EQ(s.flags, e.flags);
        // Ten years of proper motion: seconds of time are 15", i.e. 1/240 degree.
        EXPECT_NEAR(s.ra, e.ra + 10 * e.pmra / 240.0, 1e-9);
        // Worked for id 98765: in RA, -0.005 s/yr × 10 yr = -0.05 s = -0.05/240, about -2.08e-4
        // degree, with no cos(Dec) factor. In Dec, 0.1 "/yr × 10 yr = 1", which is 1/3600, about
        // 2.78e-4 degree.
        EXPECT_NEAR(s.dec, e.dec + 10 * e.pmdec / 3600.0, 1e-9);
        // The grid position is that of the moved position, the one the fit
        // is judged against.
        double x, y;
        ASSERT_EQ(sky_to_grid(map, s.ra, s.dec, x, y), 0);
        // The star's x and y are one less than what sky_to_grid returns for the same sky position.
        EXPECT_NEAR(s.x, x - 1, 1e-6);
        EXPECT_NEAR(s.y, y - 1, 1e-6);
    }
}

TEST_F(ActTest, ProperMotionAcrossRaZero)
{
    // Each case moves only RA, and RA is wrapped once when the move crosses 0. Case 1: 359.9999 +
    // 10 × 0.1/240 = 360.00407, which becomes 0.00407. Case 2 goes below 0 and gains 360. Case 3
    // shows that exactly 360 with no motion stays 360 and does not become 0. Case 5: -100 years ×
    // 0.24 s = -24 s = -0.1 degree, so negative times run the motion backwards.
    struct Case {
        double ra, pmra, years, expect;
    } cases[] = {
        {359.9999, 0.1, 10, 359.9999 + 1.0 / 240 - 360},
        {0.0001, -0.1, 10, 0.0001 - 1.0 / 240 + 360},
        {360.0, 0.0, 5, 360.0},
        {100.0, 0.5, 0, 100.0},
        {100.0, 0.24, -100, 100.0 - 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ra);
        ActStar s;
        s.ra = c.ra;
        s.dec = 10;
        // pmdec keeps the ActStar default, so Dec must come back exactly 10.
        s.pmra = static_cast<float>(c.pmra);
        double ra, dec;
        act_proper_motion(s, kJ2000 + 365.25 * c.years, ra, dec);
        EXPECT_NEAR(ra, c.expect, 1e-6);
        EXPECT_EQ(dec, 10.0);
    }
}

TEST_F(ActTest, ZonesOfTheWidenedWindow)
{
    // The margin d = extarea × size widens the corner RAs. In "corners 1..3, d 2" the span becomes
    // RA -1 .. 5, which gives zones 47 and 0. In "widened past both ends", d = 120 gives RA -116.5
    // .. 123.5, that is 243.5 .. 360 plus 0 .. 123.5, so zones 32..47 and 0..16. In "widened
    // beyond the circle" the widened span exceeds 360 degrees, so all 48 zones are taken.
    struct Case {
        const char* what;
        CatalogMap map;
        std::set<int> zones;
    } cases[] = {
        {"corners 1..3, d 2", window(2, 0, 2, 1.0), {0, 47}},
        {"corners 357..359, d 2", window(358, 0, 2, 1.0), {0, 47}},
        {"widened 10..15", window(12.5, 0, 1, 2.0), {1}},
        {"across RA 0", window(0, 20, 2, 0.3), {0, 47}},
        {"zone border inside", window(15, -40, 2, 0.3), {1, 2}},
        {"widened past both ends", window(3.5, 0, 6, 20.0),
         [] { std::set<int> z; for (int i = 0; i <= 16; i++) z.insert(i); for (int i = 32; i < 48; i++) z.insert(i); return z; }()},
        {"widened beyond the circle", window(180, 0, 40, 5.0),
         [] { std::set<int> z; for (int i = 0; i < 48; i++) z.insert(i); return z; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ActSelection sel;
        ASSERT_EQ(act_selection(c.map, sel), VK_OK);
        EXPECT_EQ(zones_of(sel), c.zones);
        // None of these windows holds a pole in the image, so pole stays 0.
        EXPECT_EQ(sel.pole, 0);
    }
}

TEST_F(ActTest, DecLimitsAndPoles)
{
    ActSelection sel;
    // Widened by d = 1 degree: from the lowest corner, and from the middle
    // of the northern edge, which lies nearer the pole than its corners.
    const CatalogMap m = window(40, 10, 2, 0.5);
    // Here d = 0.5 × 2 = 1 degree.
    ASSERT_EQ(act_selection(m, sel), VK_OK);
    double ra, low, high;
    ASSERT_EQ(grid_to_sky(m, 0, 0, ra, low), 0);
    // Grid (0, 0) is the lowest corner. Grid (500, 1000) is the middle of the northern edge named
    // above.
    ASSERT_EQ(grid_to_sky(m, 500, 1000, ra, high), 0);
    EXPECT_NEAR(sel.dec_lo, low - 1.0, 1e-9);
    EXPECT_NEAR(sel.dec_hi, high + 1.0, 1e-9);
    // The corners near -89, widened by 2, reach below -90, so dec_lo is clipped to -90. Pole still
    // stays 0, because the pole lies only in the margin and not in the image.
    ASSERT_EQ(act_selection(window(40, -88, 2, 1.0), sel), VK_OK);
    EXPECT_EQ(sel.pole, 0);
    EXPECT_EQ(sel.dec_lo, -90.0);
    // The corners of a 2-degree window at +89.5 pass +90. The pole is then in the image, so pole
    // is 1, dec_hi is 90, and every RA zone is taken.
    ASSERT_EQ(act_selection(window(40, 89.5, 2, 0.3), sel), VK_OK);
    EXPECT_EQ(sel.pole, 1);
    EXPECT_EQ(sel.dec_hi, 90.0);
    EXPECT_EQ(zones_of(sel).size(), 48u);
    ASSERT_EQ(act_selection(window(40, -89.5, 2, 0.3), sel), VK_OK);
    EXPECT_EQ(sel.pole, -1);
    EXPECT_EQ(sel.dec_lo, -90.0);
}

TEST_F(ActTest, PoleLinesGoToStandardOutput)
{
    TempDir root;
    // The catalog is empty, so the pole lines alone must come out, and the reading still succeeds.
    ASSERT_TRUE(synth::write_act_catalog(root.path(), {}));
    CatalogMap map = window(0, 89.9, 1, 0.3);
    double px, py;
    // The expected pixel position goes through the same projection and is printed with %f, so the
    // text matches to the printed digits.
    ASSERT_EQ(sky_to_grid(map, 0, 90, px, py), 0);
    testing::internal::CaptureStdout();
    Result r = run(map, root.path());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.result, VK_OK);
    char expect[200];
    snprintf(expect, sizeof expect, "North pole is inside the image\nNorth pole pixel coordinates: x=%f, y=%f\n", px, py);
    EXPECT_EQ(out, expect);
}

// Every star on the grid is found; every star found lies in the margin
// window; with no margin the two sets agree.
TEST_F(ActTest, FindsTheStarsOfEveryWindow)
{
    // Each window crosses one case the reader handles apart: a zone border in RA, RA 0, either
    // pole, or the +30 Dec line of the accelerator.
    struct Case {
        const char* what;
        CatalogMap map;
    } cases[] = {
        {"inside one zone", make_map(100, 20, 2, 2)},
        {"across a zone border", make_map(7.5, -45, 3, 2, 30)},
        {"across RA 0", make_map(359.5, 10, 3, 3, 15)},
        {"north pole", make_map(200, 88.8, 3, 3, 40)},
        {"south pole", make_map(20, -89, 4, 4)},
        {"a slice border inside", make_map(300, 30, 2, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir root;
        // The stars are spread over twice the window width, so many fall outside both the grid and
        // the margin window.
        std::vector<synth::ActStarRecord> stars = scattered(c.map.ra, c.map.dec, 2 * c.map.width, 3000, 21, 1);
        for (auto& st : stars) st.mag1 = 9;
        ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
        for (float margin : {0.0f, 0.3f}) {
            SCOPED_TRACE(margin);
            CatalogMap map = c.map;
            map.extarea = margin;
            std::set<double> on_grid, in_margin, found;
            for (const auto& s : stars) {
                // window_class 2 means on the grid, and 1 means in the margin window only, as the
                // uses below take it.
                const int k = catfix::window_class(map, s.ra, s.dec);
                if (k == 2) on_grid.insert(s.id);
                if (k >= 1) in_margin.insert(s.id);
            }
            // Guards against a vacuous pass in which too few stars landed on the grid.
            ASSERT_GT(on_grid.size(), 50u);
            Result r = run(map, root.path());
            ASSERT_EQ(r.result, VK_OK);
            for (int i = 0; i < r.n; i++) found.insert(r.list[i].number);
            // Equal sizes mean no star was appended twice, for example from two zones or from both
            // sides of RA 0.
            EXPECT_EQ(found.size(), size_t(r.n));
            for (double k : on_grid) EXPECT_TRUE(found.count(k)) << k;
            for (double k : found) EXPECT_TRUE(in_margin.count(k)) << k;
            if (margin == 0.0f) { EXPECT_EQ(found, on_grid); }
        }
    }
}

TEST_F(ActTest, MovedPositionDecidesNotTheCatalogOne)
{
    TempDir root;
    CatalogMap map = make_map(100, 20, 1, 1);
    map.extarea = 0;
    double ra_out, dec_out, ra_in, dec_in;
    ASSERT_EQ(grid_to_sky(map, 1000.5, 500, ra_out, dec_out), 0);  // just outside
    ASSERT_EQ(grid_to_sky(map, 999.5, 500, ra_in, dec_in), 0);    // just inside
    std::vector<synth::ActStarRecord> stars(2);
    stars[0].id = 1;
    stars[0].ra = ra_out;
    stars[0].dec = dec_out;
    // -0.5 s/yr over 100 years is -50 s, about -0.208 degree. That is far more than the half pixel
    // by which the star starts outside.
    stars[0].pmra = -0.5f;  // 100 years move it 0.2 degrees inside
    stars[1].id = 2;
    stars[1].ra = ra_in;
    stars[1].dec = dec_in;
    stars[1].pmra = 0.5f;   // and this one out
    for (auto& s : stars) s.mag2 = 10;
    ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
    // 36525 days is 100 Julian years.
    Result r = run(map, root.path(), kJ2000 + 36525);
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.list[0].number, 1);
    // At the catalog epoch the other one is in.
    r = run(map, root.path(), kJ2000);
    // At the catalog epoch nothing moves, so star 2, half a pixel inside, is kept and star 1 is
    // not.
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.list[0].number, 2);
}

TEST_F(ActTest, MagnitudeLimitsAndFullList)
{
    TempDir root;
    std::vector<synth::ActStarRecord> stars;
    const float mags[] = {-2.0f, -1.9f, 17.9f, 18.0f};
    for (int i = 0; i < 4; i++) {
        synth::ActStarRecord s;
        s.id = i;
        s.ra = 50 + 0.01 * i;
        s.dec = 0;
        // A mag1 of 99 shows that mag1 plays no part in the magnitude cut.
        s.mag1 = 99;
        s.mag2 = mags[i];
        stars.push_back(s);
    }
    ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
    Result r = run(make_map(50, 0, 1, 1), root.path());
    // Only -1.9 and 17.9 pass; the bounds -2 and 18 themselves are dropped.
    ASSERT_EQ(r.n, 2);
    EXPECT_EQ(r.list[0].number, 1);
    EXPECT_EQ(r.list[1].number, 2);

    // Two zones of stars, more than the list holds: the list ends full and
    // no record is written beyond it.
    stars = scattered(7.5, 0, 0.5, 36000, 2);
    // 36000 stars within 0.5 degree of RA 7.5 straddle the border of zones 0 and 1.
    ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
    CatalogMap map = make_map(7.5, 0, 1.2, 1.2);
    // The slot beyond CATALOG_STARS_MAX carries a marker. It must survive, which shows nothing is
    // written past the list.
    std::vector<Star> list(CATALOG_STARS_MAX + 1);
    list[CATALOG_STARS_MAX].number = -3;
    map.n = 10;
    // A full list still ends with VK_OK here, unlike the Guide Star reader in
    // FullListEndsTheReading.
    EXPECT_EQ(get_act_stars(map, list, root.path(), kJ2000, true), VK_OK);
    EXPECT_EQ(map.n, CATALOG_STARS_MAX);
    EXPECT_EQ(list[CATALOG_STARS_MAX].number, -3);
    std::set<double> ids;
    for (int i = 10; i < map.n; i++) ids.insert(list[i].number);
    // Slots 10 .. CATALOG_STARS_MAX - 1 hold distinct stars, so filling the list repeated no
    // record.
    EXPECT_EQ(ids.size(), size_t(CATALOG_STARS_MAX - 10));
}

// A damaged zone gives its message and result 1 in a batch run, and
// nothing is read beyond the damage.
TEST_F(ActTest, DamagedZoneFilesGiveTheirMessage)
{
    TempDir root;
    const std::vector<synth::ActStarRecord> stars = scattered(100, 20, 1.5, 400, 4);
    ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
    // The zone files that hold the scattered stars around RA 100.
    const std::string acc = root / "act0630.acc", bin = root / "act0630fts.bin";
    const std::string acc_text = catfix::read_text(acc);
    const auto bin_bytes = catfix::read_bytes(bin);
    std::vector<std::string> lines;
    // Splits the text into lines, keeping each newline, so joining the lines gives the text back
    // byte for byte.
    for (size_t at = 0; at < acc_text.size();) {
        const size_t e = acc_text.find('\n', at);
        lines.push_back(acc_text.substr(at, e - at + 1));
        at = e + 1;
    }
    ASSERT_EQ(lines.size(), 19u);
    auto joined = [&](std::vector<std::string> l) {
        std::string t;
        for (auto& s : l) t += s;
        return t;
    };
    auto replaced = [&](int i, const std::string& line) {
        auto l = lines;
        l[i] = line;
        return joined(l);
    };
    // The record count, with 44 bytes to a record as this test takes it.
    const int n = static_cast<int>(bin_bytes.size() / 44);
    const std::string bad_acc = "Error in reading the ACT accelerator file " + acc + "!\n";
    const std::string unfit = "The ACT accelerator file " + acc + " does not fit the catalog file " + bin + ": it counts ";
    auto counts = [&](int listed, const std::string& file) {
        return unfit + std::to_string(listed) + " records, the catalog file " + file + "!\n";
    };
    // The lines from +30 on give position k (the stars lie near +20).
    auto from_30 = [&](int k) {
        auto l = lines;
        // Every line from +30 to +90 gets the same k, so the slice holding the stars ends at
        // record k. With n + 1 that end lies past the file; with n - 1 it counts one record fewer
        // than the file holds.
        for (int i = 12; i < 19; i++) {
            char b[64];
            snprintf(b, sizeof b, "%10f %6d %10f\n", (i - 9) * 10.0, k, (i - 9) * 10.0);
            l[i] = b;
        }
        return joined(l);
    };
    struct Case {
        const char* what;
        std::string acc;
        long bin_size;  // -1 whole, -2 removed
        std::string text;
    } cases[] = {
        {"18 lines", joined({lines.begin(), lines.end() - 1}), -1, bad_acc},
        {"20 lines", acc_text + lines.back(), -1, bad_acc},
        {"two numbers on a line", replaced(11, "  20.000000    100\n"), -1, bad_acc},
        {"a word for a number", replaced(11, "  20.000000    abc  20.000000\n"), -1, bad_acc},
        {"boundaries not increasing", replaced(12, "  10.000000    100  20.000000\n"), -1, bad_acc},
        {"positions decreasing", replaced(13, "  40.000000      0  40.000000\n"), -1, bad_acc},
        {"negative position", replaced(0, "-90.000000     -1 -90.000000\n"), -1, bad_acc},
        {"slice beyond the zone file", from_30(n + 1), -1, counts(n + 1, "holds " + std::to_string(n))},
        {"index of a smaller zone file", from_30(n - 1), -1, counts(n - 1, "holds " + std::to_string(n))},
        {"zone file one byte short", acc_text, long(bin_bytes.size()) - 1,
         counts(n, "is " + std::to_string(bin_bytes.size() - 1) + " bytes, no whole number of records")},
        {"zone file missing", acc_text, -2, "Can't open the ACT catalog file " + bin + "!\n"},
        {"accelerator missing", "", -1, "Can't open the ACT accelerator file " + acc + "!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty accelerator text stands for removing the file. The zone file is rewritten for
        // each case: whole, cut short, or removed.
        if (c.acc.empty()) remove(acc.c_str()); else catfix::write_text(acc, c.acc);
        if (c.bin_size == -2) {
            remove(bin.c_str());
        } else {
            auto b = bin_bytes;
            if (c.bin_size >= 0) b.resize(size_t(c.bin_size));
            catfix::write_bytes(bin, b);
        }
        CatalogMap map = make_map(100, 20, 2, 2);
        // n = 2 must survive every failure, so no record of the damaged zone reaches the list.
        map.n = 2;
        std::vector<Star> list(CATALOG_STARS_MAX);
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_act_stars(map, list, root.path(), kJ2000, true), VK_FAIL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        EXPECT_EQ(map.n, 2);
    }
    // With both files restored, the same window must read cleanly, so each failure above came from
    // its damage alone.
    catfix::write_text(acc, acc_text);
    catfix::write_bytes(bin, bin_bytes);
    Result r = run(make_map(100, 20, 2, 2), root.path());
    EXPECT_EQ(r.result, VK_OK);
    EXPECT_GT(r.n, 50);
}

// Stars at +90 itself stand after the position the last index line gives:
// such a pair fits, and its zones are read.
TEST_F(ActTest, StarsAtThePoleFitTheirIndex)
{
    TempDir root;
    std::vector<synth::ActStarRecord> stars = scattered(11.25, 0, 1.5, 100, 5);
    for (int i = 0; i < 2; i++) {
        // The copies keep the RA of stars[0] and move to Dec +90, so they sort after every other
        // record of zone 1.
        synth::ActStarRecord pole = stars[0];
        pole.id = 900000 + i;
        pole.dec = 90.0;
        stars.push_back(pole);
    }
    ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
    const std::string acc_text = catfix::read_text(root / "act0030.acc");
    // The last index line gives 100, the count before the two pole stars, while the file holds 102
    // records. No message may follow from that.
    ASSERT_NE(acc_text.find(" 90.000000    100  90.000000\n"), std::string::npos) << acc_text;
    testing::internal::CaptureStderr();
    Result r = run(make_map(11.25, 0, 2, 2), root.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.result, VK_OK);
    EXPECT_GT(r.n, 20);
}

TEST_F(ActTest, InteractivelyAMissingZoneCostsOnlyThatZone)
{
    TempDir root;
    const std::vector<synth::ActStarRecord> stars = scattered(15, 0, 1.5, 400, 8);
    ASSERT_TRUE(synth::write_act_catalog(root.path(), stars));
    // Removes the accelerator of zone 1 (RA 7.5 .. 15). The window, RA 14 .. 16, also needs zone
    // 2.
    remove((root / "act0030.acc").c_str());
    catfix::AlertLog alerts;
    CatalogMap map = make_map(15, 0, 2, 2);
    // With zone_failure_ends false the reader alerts, goes on with the next zone and returns
    // VK_OK.
    Result r = run(map, root.path(), kJ2000, false);
    EXPECT_EQ(r.result, VK_OK);
    ASSERT_EQ(alerts.texts.size(), 1u);
    // The alert text carries no trailing newline, unlike the batch message.
    EXPECT_EQ(alerts.texts[0], "Can't open the ACT accelerator file " + (root / "act0030.acc") + "!");
    ASSERT_GT(r.n, 20);
    for (int i = 0; i < r.n; i++) EXPECT_GE(r.list[i].ra, 15.0 - 1e-6);  // zone 2 only
}

TEST_F(ActTest, WindowWithoutExtentAppendsNothing)
{
    TempDir root;
    // A height of 0 is refused before any file is looked at; the root is an empty directory.
    CatalogMap map = make_map(15, 0, 1, 0);
    testing::internal::CaptureStderr();
    Result r = run(map, root.path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Wrong image dimensions: width=1.000000, height=0.000000\n");
    EXPECT_EQ(r.result, VK_FAIL);
    EXPECT_EQ(r.n, 0);
}
