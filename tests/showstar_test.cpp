// The computing side of the clicked-object windows: read-outs, the sky
// position shown, counter bounds, re-measurement and the search radius.
#include "showstar.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "blink.hpp"
#include "support/memory_image.hpp"

namespace {

// A frame with a header WCS: RA 150, Dec 30 at 0-based pixel (99, 49),
// 1.5 arcseconds per pixel.
Frame wcs_frame()
{
    Frame f;
    f.header.crval1 = 150;
    f.header.crval2 = 30;
    f.header.crpix1 = 100;
    f.header.crpix2 = 50;
    f.header.cdelt1 = -1.5 / 3600;
    f.header.cdelt2 = 1.5 / 3600;
    f.header.proj = "-TAN";
    f.header.wcs_ok = 1;
    return f;
}

}  // namespace

TEST(ObjectReadouts, Texts)
{
    Star s;
    s.x = 12.345;
    s.y = 0.004;
    s.flux = 1234.5f;
    EXPECT_EQ(object_x_text(s), "x = 12.35");
    EXPECT_EQ(object_y_text(s), "y = 0.00");
    EXPECT_EQ(object_v_text(s), "v = 1234");
    s.flux = -800.0f;
    EXPECT_EQ(object_v_text(s), "v = -800");
    s.flux = NAN;
    EXPECT_EQ(object_v_text(s), "v = -");

    Frame f;
    f.match.magfac = 20;
    EXPECT_EQ(object_m_text(f, 1000.0f), "m = 42.50");
    EXPECT_EQ(object_m_text(f, -1000.0f), "m = 42.50");
    EXPECT_EQ(object_m_text(f, 0.0f), "m = -");
    EXPECT_EQ(object_m_text(f, NAN), "m = -");
    // No photometric zero point (matched through the header alone): no magnitude.
    f.match.magfac = 0;
    EXPECT_EQ(object_m_text(f, 1000.0f), "m = -");
    EXPECT_EQ(object_ra_text(187.5), "RA = 12:30:00.00");
    EXPECT_EQ(object_dec_text(-0.5), "DEC = -00:30:00.0");
}

TEST(ObjectReadouts, SkyPositionOnOpening)
{
    // Matched: the star's own position, the star untouched.
    Frame f = wcs_frame();
    f.matched = 1;
    Star s;
    s.x = 99;
    s.y = 49;
    s.ra = 187.5;
    s.dec = -0.5;
    SkyTexts t = object_sky_on_opening(f, s);
    EXPECT_EQ(t.ra, "RA = 12:30:00.00");
    EXPECT_EQ(t.dec, "DEC = -00:30:00.0");
    EXPECT_EQ(s.ra, 187.5);

    // Not matched, header WCS: the header's position, stored into the star.
    f.matched = 0;
    t = object_sky_on_opening(f, s);
    EXPECT_NEAR(s.ra, 150.0, 1e-9);
    EXPECT_NEAR(s.dec, 30.0, 1e-9);
    EXPECT_EQ(t.ra, "RA = 10:00:00.00");
    EXPECT_EQ(t.dec, "DEC = +30:00:00.0");
    // One pixel to the left is 1.5" east on the sky.
    s.x = 98;
    object_sky_on_opening(f, s);
    EXPECT_NEAR((s.ra - 150.0) * cos(30.0 * M_PI / 180) * 3600, 1.5, 1e-3);

    // A reference point at RA 359.9999 keeps RA below 360 east of it.
    f.header.crval1 = 359.9999;
    s.x = 0;
    object_sky_on_opening(f, s);
    EXPECT_GE(s.ra, 0.0);
    EXPECT_LT(s.ra, 360.0);

    // Neither: single blanks, the star untouched.
    f.header.wcs_ok = 0;
    s.ra = 1.0;
    s.dec = 2.0;
    t = object_sky_on_opening(f, s);
    EXPECT_EQ(t.ra, " ");
    EXPECT_EQ(t.dec, " ");
    EXPECT_EQ(s.ra, 1.0);
    EXPECT_EQ(s.dec, 2.0);
}

TEST(ApertureCounters, Bounds)
{
    struct Case {
        const char* name;
        CounterBounds b;
        double min, max;
    };
    const Case cases[] = {
        {"inner at opening", inner_counter_bounds(8.0f), 0.1, 7.0},
        {"outer at opening", outer_counter_bounds(3.0f, false), 4.0, 30.0},
        {"outer after an inner change", outer_counter_bounds(3.0f, true), 4.0, 50.0},
        // Inner 0.1 and outer 1.1: neither can move towards the other.
        {"inner against outer 1.1", inner_counter_bounds(1.1f), 0.1, 0.1},
        {"outer against inner 0.1", outer_counter_bounds(0.1f, false), 1.1, 30.0},
        // Radii from a settings file that leave no room get a one-value range.
        {"inner with outer 0.5", inner_counter_bounds(0.5f), 0.1, 0.1},
        {"outer with inner 45", outer_counter_bounds(45.0f, false), 46.0, 46.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.b.min, c.min, 1e-6);
        EXPECT_NEAR(c.b.max, c.max, 1e-6);
    }
}

TEST(SearchRadius, KeptAboveZeroAndAtMost300)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1", "1.00"},    {"2.345", "2.35"}, {"0", "0.01"},   {"-4", "0.01"},    {"500", "300.00"},
        {"300", "300.00"}, {"", "0.01"},      {"abc", "0.01"}, {"nan", "0.01"},  {"inf", "300.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(search_radius_text(c.first), c.second);
    }
    EXPECT_EQ(search_radius_text(nullptr), "0.01");
}

TEST(ZoomedView, Geometry)
{
    // Star window canvas 370 x 325, comet window 375 x 325, zoom 5.
    ZoomView v = zoom_view(370, 325, 5, 100.7, 50.2);
    EXPECT_EQ(v.nx, 74);
    EXPECT_EQ(v.ny, 65);
    EXPECT_EQ(v.c0, 63);
    EXPECT_EQ(v.r0, 18);
    EXPECT_EQ(v.cross_x, 191);  // (100.7 - 63 + 0.5) * 5 = 191.0
    EXPECT_EQ(v.cross_y, 163);  // (50.2 - 18 + 0.5) * 5 = 163.5
    v = zoom_view(375, 325, 5, 10.0, 10.0);
    EXPECT_EQ(v.nx, 75);
    EXPECT_EQ(v.c0, 10 - 37);
    // Pixel centres lie on whole coordinates: the cross-hair crosses the
    // middle of the star pixel's square.
    EXPECT_EQ(v.cross_x, 37 * 5 + 2);
    EXPECT_EQ(zoom_circle_radius(5, 2.5f), 13);
    EXPECT_EQ(zoom_circle_radius(5, 0.1f), 1);
    EXPECT_EQ(zoom_circle_radius(5, 30.0f), 150);
}

TEST(Remeasurement, ApertureMovesTheStarOrKeepsIt)
{
    // A Gaussian star of 20000 counts at (40.3, 39.6) on a sky of 1000.
    Frame f;
    f.info = vktest::flat_image(80, 80, 1000);
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 80; x++) {
            double r2 = (x - 40.3) * (x - 40.3) + (y - 39.6) * (y - 39.6);
            f.info.pi[y][x] = static_cast<uint16_t>(1000 + 20000 / (2 * M_PI * 2.25) * exp(-r2 / 4.5) + 0.5);
        }
    f.info.sigma = 3.0f;
    f.info.inner = 5.0f;
    f.info.outer = 10.0f;
    Star s;
    s.x = 39.0;
    s.y = 41.0;
    s.flux = 1.0f;
    ASSERT_TRUE(remeasure_object(f, s));
    EXPECT_NEAR(s.x, 40.3, 0.2);
    EXPECT_NEAR(s.y, 39.6, 0.2);
    EXPECT_GT(s.flux, 1000.0f);

    // Radii that leave no annulus: nothing measured, the star as it was.
    Star before = s;
    f.info.outer = f.info.inner;
    EXPECT_FALSE(remeasure_object(f, s));
    EXPECT_EQ(s.x, before.x);
    EXPECT_EQ(s.y, before.y);
    EXPECT_EQ(s.flux, before.flux);
}

TEST(Identification, ChosenObjectAndNearestRow)
{
    auto record = [](int number, const char* designation, float distance) {
        AsteroidRecord r{};
        r.number = number;
        snprintf(r.designation, sizeof r.designation, "%-18.18s", designation);
        r.distance = distance;
        return r;
    };
    const AsteroidRecord records[] = {record(433, "Eros", 0.5f), record(0, "1998 AB12", 0.2f),
                                      record(0, "C/2020 F3", 0.2f), record(0, "2000 QW123", 0.1f)};
    EXPECT_EQ(object_text_of(records[0]), "433");
    EXPECT_EQ(object_text_of(records[1]), "J98A12B");
    EXPECT_EQ(object_text_of(records[2]), "C/2020 F3") << "no packed form: the designation as it stands";
    EXPECT_EQ(object_text_of(records[3]), "K00QC3W");
    EXPECT_EQ(object_text_of(record(0, "1998 ab12", 1.0f)), "J98A12B") << "packed after upper-casing";
    EXPECT_EQ(nearest_record(records, 3), 1) << "the first of equal distances";
    EXPECT_EQ(nearest_record(records, 4), 3);
    EXPECT_EQ(nearest_record(records, 0), -1);

    Frame f;
    EXPECT_FALSE(object_has_sky_position(f));
    f.header.wcs_ok = 1;
    EXPECT_TRUE(object_has_sky_position(f));
    f.header.wcs_ok = 0;
    f.matched = 1;
    EXPECT_TRUE(object_has_sky_position(f));
}
