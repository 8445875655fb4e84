// The catalog grid, its corners, the sky area the readers look at and the
// record acceptance test.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "catalog_fixtures.hpp"
#include "hooks.hpp"
#include "usno/skywindow.hpp"

namespace {

// Degrees to radians for the std:: trigonometry below.
constexpr double kDeg = M_PI / 180.0;

using catfix::make_map;

// Inverse gnomonic projection written out from the textbook formulae, for an
// unrotated grid: tangent-plane offsets xi, eta in degrees.
void textbook_inverse(double ra0, double dec0, double xi, double eta, double& ra, double& dec)
{
    // Offsets become radians; den is cos(dec0) - eta sin(dec0), the shared term of the inverse
    // gnomonic formulae.
    const double x = xi * kDeg, y = eta * kDeg, d0 = dec0 * kDeg;
    const double den = std::cos(d0) - y * std::sin(d0);
    ra = ra0 + std::atan2(x, den) / kDeg;
    dec = std::atan2(std::sin(d0) + y * std::cos(d0), std::sqrt(x * x + den * den)) / kDeg;
    // atan2 gives an offset in (-180, 180), so adding 720 before fmod brings any RA above -720
    // into [0, 360).
    ra = std::fmod(ra + 720.0, 360.0);
}

double separation(double ra1, double dec1, double ra2, double dec2)
{
    // Spherical law of cosines; min(1, c) keeps rounding above 1 from turning acos into NaN.
    const double c = std::sin(dec1 * kDeg) * std::sin(dec2 * kDeg) +
                     std::cos(dec1 * kDeg) * std::cos(dec2 * kDeg) * std::cos((ra1 - ra2) * kDeg);
    // Near zero separation, acos of a double resolves only about 2e-8 radians, roughly 1.2e-6
    // degrees, which is why the tolerance below is 2e-6 degrees.
    return std::acos(std::min(1.0, c)) / kDeg;
}

bool ra_covered(const SkyWindow& w, double ra)
{
    // Ranges are closed at both ends, and a hit in any one of them counts.
    for (int i = 0; i < w.nranges; i++)
        if (w.ra_min[i] <= ra && ra <= w.ra_max[i]) return true;
    return false;
}

}  // namespace

TEST(SkyWindow, GridFollowsTheGnomonicProjection)
{
    struct Case {
        double ra0, dec0, x, y;
    } cases[] = {
        {10, 0, 0, 0},     {10, 0, 1000, 1000}, {200, 45, 0, 1000},
        {0, -60, 1000, 0}, {359, 85, 250, 900}, {123.4, -89, 500, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ra0 << " " << c.dec0 << " " << c.x << " " << c.y);
        // The expected values take the reference at grid point 500, 500, with 2.0 / 1000 and 1.5 /
        // 1000 degrees per grid unit.
        CatalogMap m = make_map(c.ra0, c.dec0, 2.0, 1.5);
        double ra, dec, era, edec;
        ASSERT_EQ(grid_to_sky(m, c.x, c.y, ra, dec), 0);
        // Grid point (1000, 1000) gives tangent-plane offsets xi = 1.0 and eta = 0.75 degrees.
        textbook_inverse(c.ra0, c.dec0, (c.x - 500) * 0.002, (c.y - 500) * 0.0015, era, edec);
        // CFITSIO's own conversions agree to a few milliarcseconds.
        EXPECT_NEAR(separation(ra, dec, era, edec), 0, 2e-6);
        // grid_to_sky must give RA in [0, 360), including centres at RA 0 and 359.
        EXPECT_GE(ra, 0);
        EXPECT_LT(ra, 360);
        double x, y;
        ASSERT_EQ(sky_to_grid(m, ra, dec, x, y), 0);
        // Sky to grid must return the starting grid point to within 1e-4.
        EXPECT_NEAR(x, c.x, 1e-4);
        EXPECT_NEAR(y, c.y, 1e-4);
    }
}

TEST(SkyWindow, RotationTurnsTheGridAboutItsReferencePixel)
{
    for (double rot : {0.0, 30.0, 90.0, -135.0}) {
        SCOPED_TRACE(rot);
        CatalogMap m = make_map(50, 20, 1.0, 1.0, rot);
        double ra, dec, x, y;
        // Grid point (900, 500) is 400 units of 0.001 degrees from the reference, so its distance
        // on the tangent plane is 0.4 degrees whatever the rotation.
        ASSERT_EQ(grid_to_sky(m, 900, 500, ra, dec), 0);
        // 400 pixels of 0.001 degrees from the reference point in any direction.
        EXPECT_NEAR(separation(ra, dec, 50, 20), std::atan(0.4 * kDeg) / kDeg, 1e-9);
        ASSERT_EQ(sky_to_grid(m, ra, dec, x, y), 0);
        EXPECT_NEAR(x, 900, 1e-6);
        EXPECT_NEAR(y, 500, 1e-6);
    }
}

TEST(SkyWindow, PositionsOnTheFarHemisphereHaveNoGridImage)
{
    CatalogMap m = make_map(10, 45, 1, 1);
    double x, y;
    // RA 190, Dec -45 is the antipode of the centre, and RA 100, Dec 0 is exactly 90 degrees away,
    // where the gnomonic projection goes to infinity.
    EXPECT_NE(sky_to_grid(m, 190, -45, x, y), 0);
    EXPECT_NE(sky_to_grid(m, 100, 0, x, y), 0);
}

TEST(SkyWindow, CornersComeInGridOrder)
{
    CatalogMap m = make_map(10, 0, 1.0, 1.0);
    Star c[4];
    // A sentinel in x checks that calculate_corners writes nothing but ra and dec.
    c[0].x = 77;
    ASSERT_EQ(calculate_corners(m, c), VK_OK);
    // h is the RA offset of a point 0.5 degrees along the tangent plane at Dec 0.
    const double h = std::atan(0.5 * kDeg) / kDeg;
    // Corners run (0, 0), (nx, 0), (nx, ny), (0, ny): lower RA and southern first, then eastward,
    // then north.
    const double expect[4][2] = {{10 - h, -0.5}, {10 + h, -0.5}, {10 + h, 0.5}, {10 - h, 0.5}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(c[i].ra, expect[i][0], 1e-9);
        // Each corner's Dec has magnitude atan(0.5 deg * cos h), smaller than that of the edge
        // midpoint.
        EXPECT_NEAR(std::fabs(c[i].dec), std::atan(0.5 * kDeg * std::cos(h * kDeg)) / kDeg, 1e-9);
        EXPECT_EQ(c[i].dec > 0, expect[i][1] > 0);
    }
    EXPECT_EQ(c[0].x, 77);  // only ra and dec are written
}

TEST(SkyWindow, CornerRaStaysBelow360)
{
    // The corner (nx, 0) of a grid just west of RA 0 lands on RA 0 itself.
    const double h = std::atan(0.5 * kDeg) / kDeg;
    // The centre at 360 - h puts corner 1 at RA 360, which must be given as 0.
    CatalogMap m = make_map(360.0 - h, 0, 1.0, 1.0);
    Star c[4];
    ASSERT_EQ(calculate_corners(m, c), VK_OK);
    for (int i = 0; i < 4; i++) {
        EXPECT_GE(c[i].ra, 0.0);
        EXPECT_LT(c[i].ra, 360.0);
    }
    // Mapping RA into (-180, 180] lets a corner at 0 or just below 360 be compared with 0.
    EXPECT_NEAR(std::fmod(c[1].ra + 180.0, 360.0) - 180.0, 0.0, 1e-9);
}

TEST(SkyWindow, WindowWithoutExtentIsRefused)
{
    struct Case {
        double w, h, nx, ny;
        const char* text;
    } cases[] = {
        {0, 1, 1000, 1000, "Wrong image dimensions: width=0.000000, height=1.000000\n"},
        {1, -2, 1000, 1000, "Wrong image dimensions: width=1.000000, height=-2.000000\n"},
        {1, 1, 0, 1000, "Wrong image dimensions: width=1.000000, height=1.000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CatalogMap m = make_map(10, 10, c.w, c.h, 0, c.nx, c.ny);
        Star corners[4];
        SkyWindow w;
        // Capture starts anew before each call, so each message is checked on its own.
        testing::internal::CaptureStderr();
        EXPECT_EQ(calculate_corners(m, corners), VK_FAIL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        testing::internal::CaptureStderr();
        // sky_window refuses the same maps with the same message as calculate_corners.
        EXPECT_EQ(sky_window(m, w), VK_FAIL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
    }
}

TEST(SkyWindow, RangesAndPoles)
{
    const double h = std::atan(0.5 * kDeg) / kDeg;
    struct Case {
        const char* what;
        CatalogMap map;
        int pole;
        int nranges;
        double r0lo, r0hi, r1lo, r1hi;
    } cases[] = {
        {"inside one range", make_map(30, 0, 1, 1), 0, 1, 30 - h, 30 + h, 0, 0},
        {"across RA 0", make_map(0, 0, 1, 1), 0, 2, 0, h, 360 - h, 360},
        {"north pole inside", make_map(0, 89.8, 1, 1), 1, 1, 0, 360, 0, 0},
        {"south pole inside", make_map(200, -89.7, 1, 1, 20), -1, 1, 0, 360, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SkyWindow w;
        ASSERT_EQ(sky_window(c.map, w), VK_OK);
        EXPECT_EQ(w.pole, c.pole);
        ASSERT_EQ(w.nranges, c.nranges);
        EXPECT_NEAR(w.ra_min[0], c.r0lo, 1e-7);
        EXPECT_NEAR(w.ra_max[0], c.r0hi, 1e-7);
        if (c.nranges == 2) {
            EXPECT_NEAR(w.ra_min[1], c.r1lo, 1e-7);
            EXPECT_NEAR(w.ra_max[1], c.r1hi, 1e-7);
        }
        if (c.pole == 1) { EXPECT_EQ(w.dec_max, 90.0); }
        if (c.pole == -1) { EXPECT_EQ(w.dec_min, -90.0); }
        if (c.pole != 0) {
            double x, y;
            // At the pole every RA gives the same grid point, so RA 0 serves.
            ASSERT_EQ(sky_to_grid(c.map, 0, 90.0 * c.pole, x, y), 0);
            // pole_x and pole_y hold the pole's grid position as sky_to_grid gives it.
            EXPECT_DOUBLE_EQ(w.pole_x, x);
            EXPECT_DOUBLE_EQ(w.pole_y, y);
        }
    }
}

TEST(SkyWindow, NorthPoleWinsOverSouthPole)
{
    // A window wide enough to hold both poles is impossible on a tangent
    // plane, but the north pole is tested first: a window holding it
    // reports it, whatever the south pole does.
    SkyWindow w;
    // At Dec 80 the pole is 10 degrees from the centre, well inside the 20 degree half-width,
    // while the south pole is 170 degrees away.
    ASSERT_EQ(sky_window(make_map(0, 80, 40, 40), w), VK_OK);
    EXPECT_EQ(w.pole, 1);
}

// Every point of the grid itself must fall inside the sky area the readers
// read: sampled over the whole grid, its edges and corners, for windows
// across RA 0, beside and around the poles, rotated, large and small.
TEST(SkyWindow, EveryGridPointLiesInsideTheWindow)
{
    const CatalogMap maps[] = {
        make_map(0.2, 10, 1, 1),           make_map(359.9, -30, 2, 1, 17),
        make_map(0, 88.5, 2, 2, 45),       make_map(180, -88.0, 3, 3, 30),
        make_map(45, 86, 6, 6, 45),        make_map(0, 89.99, 0.5, 0.5, 10),
        make_map(90, 60, 10, 5, 80, 4000, 2000), make_map(270, -75, 20, 20, 60),
        make_map(1, 0.1, 1, 1, 90),        make_map(10, 80, 1, 25, 0, 100, 2500),
    };
    // A fixed seed makes the 4000 samples per map the same on every run.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    for (const CatalogMap& m : maps) {
        SCOPED_TRACE(testing::Message() << m.ra << " " << m.dec << " " << m.rotation);
        SkyWindow w;
        ASSERT_EQ(sky_window(m, w), VK_OK);
        for (int k = 0; k < 4000; k++) {
            double fx = u(rng), fy = u(rng);
            // One quarter of the samples have x rounded to 0 or nx, another quarter y rounded to 0
            // or ny, so edges are hit exactly; the rest are interior.
            if (k % 4 == 1) fx = std::round(fx);  // points on the edges
            if (k % 4 == 2) fy = std::round(fy);
            double ra, dec;
            ASSERT_EQ(grid_to_sky(m, fx * m.nx, fy * m.ny, ra, dec), 0);
            // The RA must fall in one of the window's ranges, whether there are one or two.
            ASSERT_TRUE(ra_covered(w, ra)) << "ra " << ra << " at " << fx << "," << fy;
            // The 1e-9 slack allows for rounding where a sample lands exactly on the window's Dec
            // limit.
            ASSERT_GE(dec, w.dec_min - 1e-9) << fx << "," << fy;
            ASSERT_LE(dec, w.dec_max + 1e-9) << fx << "," << fy;
        }
    }
}

TEST(SkyWindow, TopEdgeReachesFurtherNorthThanItsCorners)
{
    // The middle of the northern edge of a grid at Dec 60 lies at Dec 61,
    // above both corners.
    CatalogMap m = make_map(100, 60, 2, 2);
    Star c[4];
    ASSERT_EQ(calculate_corners(m, c), VK_OK);
    SkyWindow w;
    ASSERT_EQ(sky_window(m, w), VK_OK);
    EXPECT_LT(std::max(c[2].dec, c[3].dec), 60.99);
    // dec_max comes from the edge midpoint, not from the corners.
    EXPECT_NEAR(w.dec_max, 60 + std::atan(1 * kDeg) / kDeg, 1e-9);
    // dec_hi keeps the higher of the two northern corners apart from dec_max.
    EXPECT_DOUBLE_EQ(w.dec_hi, std::max(c[2].dec, c[3].dec));
}

TEST(SkyWindow, SplittingUnwrappedIntervals)
{
    struct Case {
        double from, to;
        int n;
        double a0, b0, a1, b1;
    } cases[] = {
        {10, 20, 1, 10, 20, 0, 0},       {359.5, 360.5, 2, 0, 0.5, 359.5, 360},
        {350, 360, 1, 350, 360, 0, 0},   {0, 360, 1, 0, 360, 0, 0},
        {100, 470, 1, 0, 360, 0, 0},     {300, 400, 2, 0, 40, 300, 360},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to);
        double a[2], b[2];
        // The return value is the number of ranges, and only that many entries are compared.
        ASSERT_EQ(split_ra_interval(c.from, c.to, a, b), c.n);
        EXPECT_DOUBLE_EQ(a[0], c.a0);
        EXPECT_DOUBLE_EQ(b[0], c.b0);
        if (c.n == 2) {
            EXPECT_DOUBLE_EQ(a[1], c.a1);
            EXPECT_DOUBLE_EQ(b[1], c.b1);
        }
    }
}

TEST(RecordTest, MarginBoundsAndTheirInclusion)
{
    struct Case {
        float m;
        double nx, ny;
        int x0, x1, y0, y1;
    } cases[] = {
        {0.0f, 1000, 1000, 0, 1000, 0, 1000},
        {0.3f, 1000, 1000, -300, 1300, -300, 1300},
        {0.25f, 999, 10, -249, 1248, -2, 12},
        // Margins no option lets through stay within 0..10.
        {1e30f, 1000, 100, -10000, 11000, -1000, 1100},
        {-1.0f, 1000, 100, 0, 1000, 0, 100},
        {NAN, 1000, 100, 0, 1000, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        CatalogMap map = make_map(10, 10, 1, 1, 0, c.nx, c.ny);
        map.extarea = c.m;
        RecordTest t(map);
        EXPECT_EQ(t.x_min(), c.x0);
        EXPECT_EQ(t.x_max(), c.x1);
        EXPECT_EQ(t.y_min(), c.y0);
        EXPECT_EQ(t.y_max(), c.y1);
        const double mx = 0.5 * c.nx, my = 0.5 * c.ny;
        // The lower bounds are inclusive and the upper bounds exclusive.
        EXPECT_TRUE(t.inside(c.x0, my));
        EXPECT_FALSE(t.inside(c.x1, my));
        EXPECT_TRUE(t.inside(mx, c.y0));
        EXPECT_FALSE(t.inside(mx, c.y1));
        // One step below x0 is outside, and one step below x1 is still inside.
        EXPECT_FALSE(t.inside(std::nextafter(double(c.x0), -1e9), my));
        EXPECT_TRUE(t.inside(std::nextafter(double(c.x1), -1e9), my));
    }
}

TEST(RecordTest, SkyPositionsNearTheMarginEdges)
{
    // One map straddles RA 0 with a rotation and the other lies near the pole.
    for (const CatalogMap& base : {make_map(0.1, 5, 1, 1, 20), make_map(70, 87, 2, 2, 10)}) {
        CatalogMap map = base;
        RecordTest t(map);
        struct P {
            double x, y;
            bool in;
        } pts[] = {
            {-300 + 1e-3, 500, true}, {-300 - 1e-3, 500, false}, {1300 - 1e-3, 500, true},
            {1300 + 1e-3, 500, false}, {500, -300 + 1e-3, true}, {500, 1300 + 1e-3, false},
            {-299, -299, true},       {1299.9, 1299.9, true},    {1301, 1301, false},
        };
        for (const P& p : pts) {
            SCOPED_TRACE(testing::Message() << map.dec << ": " << p.x << "," << p.y);
            double ra, dec, x, y;
            ASSERT_EQ(grid_to_sky(map, p.x, p.y, ra, dec), 0);
            // position must accept exactly the points inside the margins.
            EXPECT_EQ(t.position(ra, dec, x, y), p.in);
            if (p.in) {
                // For accepted points the grid position it returns must match the one the point
                // came from.
                EXPECT_NEAR(x, p.x, 1e-5);
                EXPECT_NEAR(y, p.y, 1e-5);
            }
        }
    }
}

// The cheap sky box in front of the projection must never reject a
// position the projection itself would accept.
TEST(RecordTest, SkyBoxAgreesWithTheProjection)
{
    const CatalogMap maps[] = {make_map(0.3, 1, 1, 1, 33), make_map(200, 84, 4, 4, 45),
                               make_map(359, -86, 3, 2, 120), make_map(90, 30, 8, 8)};
    std::mt19937 rng(11);
    for (const CatalogMap& m : maps) {
        SCOPED_TRACE(testing::Message() << m.ra << " " << m.dec);
        RecordTest t(m);
        // Samples reach out to 2.5 times the larger side, so most fall outside the grid.
        const double reach = 2.5 * std::max(m.width, m.height);
        std::uniform_real_distribution<double> dd(std::max(-90.0, m.dec - reach),
                                                  std::min(90.0, m.dec + reach));
        std::uniform_real_distribution<double> dr(0, 360);
        int accepted = 0;
        for (int k = 0; k < 100000; k++) {
            const double dec = dd(rng);
            // Above |Dec| 80 RA is drawn over the full circle; elsewhere it is spread about the
            // centre by reach / cos(dec), so the samples cover similar sky areas at any Dec.
            const double ra = std::fabs(dec) > 80 ? dr(rng)
                              : std::fmod(m.ra + (dr(rng) - 180) * reach / 180.0 / std::cos(dec * kDeg) + 720, 360);
            double x, y, gx, gy;
            // The expected answer is the projection itself followed by the margin test, so a
            // mismatch means the sky box rejected or kept a position it should not have.
            const bool expect = sky_to_grid(m, ra, dec, gx, gy) == 0 && t.inside(gx, gy);
            ASSERT_EQ(t.position(ra, dec, x, y), expect) << ra << " " << dec;
            accepted += expect;
        }
        // More than 100 acceptances make sure the agreement was checked on accepted positions as
        // well as rejected ones.
        EXPECT_GT(accepted, 100);
    }
}

TEST(RecordTest, MagnitudeLimitsAreExclusive)
{
    CatalogMap m = make_map(10, 10, 1, 1);
    RecordTest t(m);
    // For the map made here the limits are exclusive: 18 and -2 are rejected, while 17.9 and -1.9
    // pass.
    EXPECT_FALSE(t.magnitude(18.0f));
    EXPECT_FALSE(t.magnitude(-2.0f));
    EXPECT_TRUE(t.magnitude(17.9f));
    EXPECT_TRUE(t.magnitude(-1.9f));
    EXPECT_FALSE(t.magnitude(25.0f));
}

TEST(CatalogMessage, GoesToTheAlertOrStandardError)
{
    init_globals();
    std::string seen[3];
    int calls = 0;
    const auto record = [&](const char* a, const char* b, const char* c) {
        seen[0] = a;
        seen[1] = b;
        seen[2] = c;
        calls++;
    };
    install_null_hooks();
    // The alert hook is replaced after each install, since installing sets the hooks again.
    hooks.alert = record;
    testing::internal::CaptureStderr();
    // Under the null hooks the text goes to the alert as its first argument with two empty
    // strings, and nothing reaches standard error.
    catalog_message("Can't open catalog file x\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen[0], "Can't open catalog file x\n");
    EXPECT_EQ(seen[1], "");
    EXPECT_EQ(seen[2], "");
    install_batch_hooks();
    hooks.alert = record;
    testing::internal::CaptureStderr();
    catalog_message("Can't open catalog file y\n");
    // Under the batch hooks the text goes to standard error and the alert is not called, so calls
    // stays at 1.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Can't open catalog file y\n");
    EXPECT_EQ(calls, 1);
    // The null hooks are put back for the tests that follow.
    install_null_hooks();
}

TEST(CatalogFlux, IsTenToMinusFourTenthsOfTheMagnitude)
{
    EXPECT_FLOAT_EQ(catalog_flux(0), 1.0f);
    // Flux is 10^(-0.4 m): magnitude 5 gives 10^-2 and 12.5 gives 10^-5.
    EXPECT_FLOAT_EQ(catalog_flux(5), 0.01f);
    EXPECT_FLOAT_EQ(catalog_flux(12.5), 1e-5f);
}
