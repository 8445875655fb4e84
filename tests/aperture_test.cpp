// Aperture photometry: corner test, peak search, the descending fill and the
// background-subtracted flux with its centroid.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "blink.hpp"
#include "pelunkar/aperture.hpp"
#include "support/memory_image.hpp"

namespace {

using vktest::flat_image;

double cdf(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }

}  // namespace

TEST(Inside, CountsCornersStrictlyInside)
{
    struct Case { double x, y, r; int32_t i, j; int n; } cases[] = {
        {0, 0, 1, 0, 0, 4},
        {0, 0, 1, 1, 0, 2},
        {0, 0, 1, 1, 1, 1},
        {0, 0, 1, 2, 0, 0},
        {0.5, 0.5, 5, 4, 5, 0},   // its one corner within reach lies exactly on the circle
        {0.5, 0.5, 5, 4, 4, 1},   // corner (3, 3) inside, (3, 4) and (4, 3) exactly on it
        {0.5, 0.5, 5, -4, 0, 2},
        {0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        double corner[4];
        EXPECT_EQ(inside(c.x, c.y, c.r, c.i, c.j, corner), c.n)
            << c.x << "," << c.y << " r " << c.r << " pixel " << c.i << "," << c.j;
    }
    double corner[4];
    inside(0.5, 0.5, 5, 4, 4, corner);
    // Order (-,-), (+,-), (+,+), (-,+): corners (3,3), (4,3), (4,4), (3,4).
    EXPECT_EQ(corner[0], 7);
    EXPECT_EQ(corner[1], 0);
    EXPECT_EQ(corner[2], -7);
    EXPECT_EQ(corner[3], 0);
}

// On a flat sky a raised block is measured exactly: its excess is the flux
// and its centre the centroid.
TEST(Aperture, BlocksOnAFlatSky)
{
    struct Case { int32_t x0, y0, w, h; int32_t d; double x, y, inner, outer; } cases[] = {
        {48, 58, 4, 4, 50, 49.5, 59.5, 4, 12},
        {48, 58, 4, 4, 50, 49.2, 58.7, 4, 12},
        {30, 40, 1, 1, 7, 30, 40, 2, 6},
        {20, 20, 5, 3, 300, 22, 21, 3.5, 9},
        {60, 30, 7, 7, 1, 63, 33, 6, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.x0 << "," << c.y0);
        ImageInfo info = flat_image(100, 80, 1000);
        for (int32_t y = c.y0; y < c.y0 + c.h; y++)
            for (int32_t x = c.x0; x < c.x0 + c.w; x++) info.pi[y][x] = static_cast<uint16_t>(1000 + c.d);
        double cx, cy;
        EXPECT_EQ(aperture(info, c.x, c.y, c.inner, c.outer, &cx, &cy, 0), double(c.d) * c.w * c.h);
        EXPECT_DOUBLE_EQ(cx, c.x0 + (c.w - 1) / 2.0);
        EXPECT_DOUBLE_EQ(cy, c.y0 + (c.h - 1) / 2.0);
    }
}

// A noise-free Gaussian star: the flux is the injected total and the
// centroid its position, wherever it falls within the pixel.
TEST(Aperture, GaussianStarGivesItsTotalFlux)
{
    const double flux = 100000, psf = 1.5;
    const double offsets[][2] = {{0, 0}, {0.25, 0.1}, {0.49, 0.49}, {-0.3, 0.45}, {0.1, -0.2}};
    for (const auto& o : offsets) {
        const double sx = 40 + o[0], sy = 30 + o[1];
        SCOPED_TRACE(testing::Message() << sx << "," << sy);
        ImageInfo info = flat_image(80, 60, 1000);
        for (int32_t y = 0; y < 60; y++)
            for (int32_t x = 0; x < 80; x++) {
                const double f = flux * (cdf((x + 0.5 - sx) / psf) - cdf((x - 0.5 - sx) / psf)) *
                                 (cdf((y + 0.5 - sy) / psf) - cdf((y - 0.5 - sy) / psf));
                info.pi[y][x] = static_cast<uint16_t>(std::floor(1000 + f + 0.5));
            }
        double cx, cy;
        const double f = aperture(info, 40, 30, 8, 15, &cx, &cy, 0);
        EXPECT_NEAR(f, flux, 0.005 * flux);
        EXPECT_NEAR(cx, sx, 0.01);
        EXPECT_NEAR(cy, sy, 0.01);
    }
}

// Annulus pixels outside the image count as 0: at the image corner three
// quarters of the annulus read 0, so the sky is 0 and every image pixel
// touching the inner circle is collected.
TEST(Aperture, OutsideTheImageCountsAsZero)
{
    ImageInfo info = flat_image(60, 60, 1000);
    double cx, cy;
    // Pixels 0..3 x 0..3 touch the circle of radius 3 around (0, 0), all
    // but (3, 3).
    EXPECT_EQ(aperture(info, 0, 0, 3, 30, &cx, &cy, 0), 15000);
    EXPECT_DOUBLE_EQ(cx, 21.0 / 15);
    EXPECT_DOUBLE_EQ(cy, 21.0 / 15);
}

TEST(Aperture, NothingToMeasureGivesNaN)
{
    struct Case { double inner, outer; } cases[] = {
        {-1, 10}, {3, 3}, {5, 4}, {NAN, 10}, {3, INFINITY},
        {3, 3.01},   // no pixel corner lies between the two circles
    };
    ImageInfo info = flat_image(60, 60, 1000);
    info.pi[30][30] = 5000;
    for (const Case& c : cases) {
        double cx = 0, cy = 0;
        EXPECT_TRUE(std::isnan(aperture(info, 30, 30, c.inner, c.outer, &cx, &cy, 0))) << c.inner << " " << c.outer;
        EXPECT_TRUE(std::isnan(cx) && std::isnan(cy));
    }
}

TEST(Aperture, SeedBelowTheLevelIsStillCounted)
{
    ImageInfo info = flat_image(60, 60, 1000);
    info.pi[30][30] = 900;
    double cx, cy;
    EXPECT_EQ(aperture(info, 30, 30, 3, 10, &cx, &cy, 0), -100);
    EXPECT_DOUBLE_EQ(cx, 30);
    EXPECT_DOUBLE_EQ(cy, 30);
}

TEST(Aperture, FindPeakMovesTheCentreToTheBrightestTouchingPixel)
{
    ImageInfo info = flat_image(100, 80, 1000);
    for (int32_t y = 40; y < 43; y++)
        for (int32_t x = 50; x < 53; x++) info.pi[y][x] = 1200;
    info.pi[41][51] = 1500;
    double cx, cy;
    // From (49, 40), 2 pixels away, the fill still starts at the peak and
    // takes the whole block.
    EXPECT_EQ(aperture(info, 49, 40, 3, 10, &cx, &cy, 1), 8 * 200 + 500);
    EXPECT_DOUBLE_EQ(cx, 51);
    EXPECT_DOUBLE_EQ(cy, 41);
}

TEST(FindPeak, SearchesWithinTheCircle)
{
    struct Bright { int32_t x, y; uint16_t v; };
    struct Case {
        const char* what;
        double x, y, r;
        std::vector<Bright> bright;
        int32_t px, py;
    } cases[] = {
        {"flat patch: stays", 20.7, 30.2, 2, {}, 20, 30},
        {"a brighter pixel in reach", 20, 30, 2, {{22, 31, 1100}}, 22, 31},
        {"the brightest of two", 20, 30, 2, {{22, 31, 1100}, {19, 28, 1200}}, 19, 28},
        {"equal values: first by column", 20, 30, 2, {{21, 30, 1100}, {20, 31, 1100}}, 20, 31},
        {"beyond radius + 0.5", 20, 30, 1, {{23, 30, 5000}}, 20, 30},
        {"a ramp is climbed to the circle's edge", 20, 30, 4,
         {{21, 30, 1001}, {22, 30, 1002}, {23, 30, 1003}, {24, 30, 1004}, {25, 30, 1005}, {26, 30, 1006}}, 24, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageInfo info = flat_image(50, 50, 1000);
        for (const Bright& b : c.bright) info.pi[b.y][b.x] = b.v;
        int32_t px = -1, py = -1;
        find_peak(info, c.x, c.y, c.r, &px, &py);
        EXPECT_EQ(px, c.px);
        EXPECT_EQ(py, c.py);
    }
}

TEST(Vrh3, ThresholdAndUphillMargin)
{
    struct Case { int32_t value, current; float s; int ok; } cases[] = {
        {1011, 1100, 2, 1},   // 5 * 2 < 11
        {1010, 1100, 2, 0},   // 5 * 2 = 10: not strictly above
        {1055, 1050, 2, 1},   // uphill 55 < 50 + 0.2 * 55 / 2 = 55.5
        {1056, 1050, 2, 0},   // 56 < 55.6 fails
        {1001, 1000, 0, 1},   // no deviation: anything above the sky
        {1000, 1100, 0, 0},
    };
    ImageInfo info = flat_image(10, 10, 1000);
    for (const Case& c : cases) {
        info.pi[5][5] = static_cast<uint16_t>(c.value);
        EXPECT_EQ(vrh3(info, 5, 5, 1000, c.current, c.s), c.ok) << c.value << " from " << c.current << " s " << c.s;
    }
}

TEST(ApertureVisit, CollectsAboveTheLevelOnly)
{
    ImageInfo info = flat_image(100, 100, 1000);
    info.pi[50][50] = 1100;
    info.pi[50][51] = 1010;   // exactly at the level
    info.pi[50][49] = 1011;
    info.pi[49][50] = 1020;   // reached, then its own neighbour:
    info.pi[48][50] = 1030;   // uphill 30 < 20 + 0.2 * 30 / 2 = 23 fails
    const ApertureSums a = aperture_visit(info, 50, 50, 3, 1010, 1000, 2);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.sv, 1100 + 1011 + 1020);
    EXPECT_EQ(a.sx, 50 + 49 + 50);
    EXPECT_EQ(a.sy, 50 + 50 + 49);
    EXPECT_DOUBLE_EQ(a.sxv, 50.0 * 1100 + 49.0 * 1011 + 50.0 * 1020);
    EXPECT_DOUBLE_EQ(a.syv, 50.0 * 1100 + 50.0 * 1011 + 49.0 * 1020);
}
