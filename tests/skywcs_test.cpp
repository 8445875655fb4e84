// Pixel and sky positions through a header WCS, and the equinox of the
// header: which headers are B1950 FK4, their conversion to J2000 at load
// (against ERFA position by position), and the centre put at a typed place.
#include <gtest/gtest.h>

#include <erfa.h>
#include <fitsio.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "skywcs.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"

namespace {

// Degrees to radians, for the ERFA calls, which work in radians.
constexpr double kRad = M_PI / 180;

// Angular separation in arcseconds: both positions become unit vectors, and eraSepp returns the
// angle between them.
double arcsec_between(double ra1, double dec1, double ra2, double dec2)
{
    double a[3], b[3];
    eraS2c(ra1 * kRad, dec1 * kRad, a);
    eraS2c(ra2 * kRad, dec2 * kRad, b);
    return eraSepp(a, b) / kRad * 3600;
}

// Builds a gnomonic header whose RA increases to the left (negative cdelt1), with equal scale on
// both axes and crota as the rotation in degrees.
FitsHeaderInfo header(double ra, double dec, double crpix1, double crpix2, double scale_arcsec, double crota)
{
    FitsHeaderInfo h;
    h.wcs_ok = 1;
    h.proj = "-TAN";
    h.crval1 = ra;
    h.crval2 = dec;
    h.crpix1 = crpix1;
    h.crpix2 = crpix2;
    h.cdelt1 = -scale_arcsec / 3600;
    h.cdelt2 = scale_arcsec / 3600;
    h.crota = crota;
    return h;
}

// FK4 B1950 position observed at the Julian day jd to J2000, as ERFA has it.
void fk4_to_j2000(double ra, double dec, double jd, double& r, double& d)
{
    // eraFk45z takes the observation time as a Besselian epoch, which eraEpb gives from the Julian
    // day; eraAnp brings the RA into 0 .. 2 pi before the conversion to degrees.
    eraFk45z(ra * kRad, dec * kRad, eraEpb(jd, 0), &r, &d);
    r = eraAnp(r) / kRad;
    d /= kRad;
}

std::string file_bytes(const std::string& path)
{
    // The whole file is read as raw bytes, so any write made while loading shows up as a
    // difference.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(SkyWcs, PixelSkyRoundTripAndRaRange)
{
    struct Case {
        const char* name;
        FitsHeaderInfo h;
    } cases[] = {
        {"dec 30", header(150, 30, 512, 512, 1.5, 0)},
        {"turned, reference pixel in a corner", header(200, -45, 1, 1, 2.0, 37)},
        {"across ra 0", header(0.001, 10, 400, 300, 1.5, 10)},
        {"near the pole", header(75, 89.99, 256, 256, 1.0, -120)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sample pixels include 1 and 1024, so the corners of a 1024-pixel field are
        // round-tripped as well as its middle.
        for (double x : {1.0, 400.0, 1024.0})
            for (double y : {1.0, 300.0, 1024.0}) {
                double ra = -1, dec = -1, bx = 0, by = 0;
                ASSERT_TRUE(pixel_to_sky_deg(c.h, x, y, ra, dec));
                // Every RA from pixel_to_sky_deg must lie in [0, 360), including the case whose
                // reference point is at RA 0.001.
                EXPECT_GE(ra, 0);
                EXPECT_LT(ra, 360);
                ASSERT_TRUE(sky_to_pixel_deg(c.h, ra, dec, bx, by));
                // Sky to pixel must return the starting pixel to within 1e-5 pixel.
                EXPECT_NEAR(bx, x, 1e-5);
                EXPECT_NEAR(by, y, 1e-5);
            }
    }
}

TEST(SkyWcs, WhatHasNoPositionLeavesTheOutputs)
{
    FitsHeaderInfo h = header(150, 30, 512, 512, 1.5, 0);
    // Sentinel values show whether a failing call wrote its outputs.
    double ra = 7, dec = 8, x = 9, y = 10;
    EXPECT_FALSE(pixel_to_sky_deg(h, NAN, 1, ra, dec));
    // RA 330, Dec -30 is the antipode of the tangent point, and a gnomonic projection has no image
    // for it.
    EXPECT_FALSE(sky_to_pixel_deg(h, 330, -30, x, y));  // opposite side of the sky
    EXPECT_FALSE(sky_to_pixel_deg(h, 150, INFINITY, x, y));
    FitsHeaderInfo bad = h;
    // A NaN scale must make the conversion fail rather than return NaN positions.
    bad.cdelt1 = NAN;
    EXPECT_FALSE(pixel_to_sky_deg(bad, 1, 1, ra, dec));
    // None of the failed calls above may touch ra, dec, x or y.
    EXPECT_EQ(ra, 7);
    EXPECT_EQ(dec, 8);
    EXPECT_EQ(x, 9);
    EXPECT_EQ(y, 10);
}

TEST(SkyWcs, EquinoxYears)
{
    struct Case {
        const char* raw;
        bool ok;
        double year;
    } cases[] = {
        {"1950.0", true, 1950}, {"2000", true, 2000}, {"'1950.0'", true, 1950}, {"'B1950'", true, 1950},
        {"'J2000.0 '", true, 2000}, {"1.95E+03", true, 1950}, {"'now'", false, 0}, {"", false, 0},
        {"'B'", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        double y = 0;
        EXPECT_EQ(equinox_year(c.raw, y), c.ok);
        // The year is compared only where parsing succeeded.
        if (c.ok) {
            EXPECT_DOUBLE_EQ(y, c.year);
        }
    }
}

TEST(SkyWcs, WhichHeadersAreB1950)
{
    struct Case {
        const char* name;
        HeaderEquinox k;
        bool fk4;
    } cases[] = {
        {"nothing", {"", "", "", false}, false},
        {"EQUINOX 2000", {"2000.0", "", "", false}, false},
        {"EQUINOX 1950", {"1950.0", "", "", false}, true},
        {"EQUINOX 'B1950'", {"'B1950'", "", "", false}, true},
        {"EPOCH 1950 only", {"", "1950.0", "", false}, true},
        {"EQUINOX 2000 beats EPOCH 1950", {"2000.0", "1950.0", "", false}, false},
        {"RADESYS FK4", {"", "", "'FK4     '", false}, true},
        {"RADESYS FK4-NO-E", {"", "", "'FK4-NO-E'", false}, true},
        {"RADESYS FK4 with EQUINOX 1950", {"1950.0", "", "'FK4'", false}, true},
        {"RADESYS FK5 with EQUINOX 2000", {"2000.0", "", "'FK5'", false}, false},
        {"RADESYS ICRS", {"", "", "'ICRS'", false}, false},
        {"EQUINOX 1950 under a solution written here", {"1950.0", "", "", true}, false},
        {"RADESYS FK4 under a solution written here", {"", "", "'FK4'", true}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(header_is_fk4_b1950(c.k), c.fk4);
    }
}

// The converted header gives, for every pixel, the J2000 position of the
// B1950 position the old header gives it (within 0.02", the part of the
// conversion that is no rotation, over a field of up to 3 degrees).
TEST(SkyWcs, B1950HeaderBecomesJ2000PixelByPixel)
{
    struct Case {
        const char* name;
        FitsHeaderInfo h;
        double jd;
    } cases[] = {
        {"dec 30", header(150, 30, 512, 512, 1.5, 0), 2451545.0},
        {"dec 60 turned", header(200, 60, 400, 300, 2.0, 37), 2440000.5},
        {"south, reference pixel in a corner", header(10, -45, 1, 1, 7.0, 200), 2460000.5},
        {"across ra 0", header(359.9, 5, 512, 512, 1.5, -10), 2451545.0},
        {"dec 88.5", header(300, 88.5, 512, 512, 1.5, 15), 2451545.0},
        {"dec 89.9", header(45, 89.9, 512, 512, 1.0, 0), 2451545.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitsHeaderInfo j = c.h;
        // header_wcs_to_j2000 rewrites the header copy in place and marks it with fk4_converted.
        ASSERT_TRUE(header_wcs_to_j2000(j, c.jd));
        EXPECT_EQ(j.fk4_converted, 1);
        double r0, d0;
        // The new reference point must equal ERFA's conversion of the old one to within a
        // micro-arcsecond.
        fk4_to_j2000(c.h.crval1, c.h.crval2, c.jd, r0, d0);
        EXPECT_LT(arcsec_between(j.crval1, j.crval2, r0, d0), 1e-6);
        // The shift itself is tens of arcminutes.
        EXPECT_GT(arcsec_between(j.crval1, j.crval2, c.h.crval1, c.h.crval2), 300);
        for (double x : {1.0, 512.0, 1024.0})
            for (double y : {1.0, 512.0, 1024.0}) {
                // For each pixel the chain is: old header to a B1950 position, ERFA to J2000, and
                // that result is compared with the new header's position at the same pixel.
                double rb, db, rj, dj, r, d;
                ASSERT_TRUE(pixel_to_sky_deg(c.h, x, y, rb, db));
                fk4_to_j2000(rb, db, c.jd, r, d);
                ASSERT_TRUE(pixel_to_sky_deg(j, x, y, rj, dj));
                EXPECT_LT(arcsec_between(rj, dj, r, d), 0.02) << x << "," << y;
            }
    }
    FitsHeaderInfo none;
    // A default header has no usable WCS, so the conversion is refused and the flag stays 0.
    EXPECT_FALSE(header_wcs_to_j2000(none, 2451545.0));
    EXPECT_EQ(none.fk4_converted, 0);
}

// Loading turns a B1950 header into J2000 in memory; the file is not touched.
TEST(SkyWcs, LoadingConvertsAndLeavesTheFile)
{
    // Globals and hooks are set up before any frame is loaded.
    init_globals();
    install_null_hooks();
    const std::string dir = vktest::temp_dir("vk_skywcs_");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> keys;  // name, value (strings quoted)
        bool converted;
    } cases[] = {
        {"EQUINOX 2000", {{"EQUINOX", "2000.0"}}, false},
        {"no equinox at all", {}, false},
        {"EQUINOX 1950", {{"EQUINOX", "1950.0"}}, true},
        {"EPOCH 1950", {{"EPOCH", "1950.0"}}, true},
        {"RADESYS FK4", {{"RADESYS", "'FK4'"}}, true},
        {"RADECSYS FK4", {{"RADECSYS", "'FK4'"}}, true},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own file (h0.fits, h1.fits, ...), so no case reads another's keys.
        const std::string path = dir + "/h" + std::to_string(k++) + ".fits";
        // A 200 x 100 image of constant value 100 with a TAN WCS of 0.72 arcseconds per pixel;
        // DATE-OBS gives the frame the Julian day used as the conversion epoch.
        ASSERT_TRUE(vktest::write_image(path, 200, 100, [](int, int) { return 100L; }, [&](fitsfile* f, int* st) {
            ffpkys(f, "CTYPE1", const_cast<char*>("RA---TAN"), "", st);
            ffpkys(f, "CTYPE2", const_cast<char*>("DEC--TAN"), "", st);
            ffpkyd(f, "CRVAL1", 150.0, 12, "", st);
            ffpkyd(f, "CRVAL2", 30.0, 12, "", st);
            ffpkyd(f, "CRPIX1", 100.0, 12, "", st);
            ffpkyd(f, "CRPIX2", 50.0, 12, "", st);
            ffpkyd(f, "CDELT1", -2e-4, 12, "", st);
            ffpkyd(f, "CDELT2", 2e-4, 12, "", st);
            ffpkys(f, "DATE-OBS", const_cast<char*>("1990-06-01T00:00:00"), "", st);
            for (const auto& kv : c.keys) {
                // Each card is the keyword padded to 8 columns, then "= " and the value exactly as
                // given, written as a raw record so quotes and non-standard keywords such as EPOCH
                // and RADECSYS reach the file unchanged.
                std::string card = kv.first;
                card.resize(8, ' ');
                card += "= " + kv.second;
                ffprec(f, card.c_str(), st);
            }
        }));
        // Bytes are taken before loading so the comparison below shows that loading wrote nothing
        // back.
        const std::string before = file_bytes(path);
        state.nframes = 1;
        frame[0].filename = path;
        ASSERT_EQ(load_frame(frame, 0), 0);
        const Frame& f = frame[0];
        // Detection and conversion must both be set for the B1950 cases and both clear for the
        // others.
        EXPECT_EQ(f.header.fk4_b1950, c.converted ? 1 : 0);
        EXPECT_EQ(f.header.fk4_converted, c.converted ? 1 : 0);
        // The expected reference is 150, 30 unchanged, or its ERFA conversion at the frame's own
        // Julian day; both the header reference and the frame's ra and dec must match it.
        double r = 150, d = 30;
        if (c.converted) fk4_to_j2000(150.0, 30.0, f.jd, r, d);
        EXPECT_LT(arcsec_between(f.header.crval1, f.header.crval2, r, d), 1e-6);
        EXPECT_LT(arcsec_between(f.ra, f.dec, r, d), 1e-6);
        EXPECT_EQ(file_bytes(path), before);
        // Frame slot 0 is freed so the next case can load into it.
        remove_frame(frame, 0);
    }
}

// The image centre put at a typed position, wherever the reference pixel is.
TEST(SkyWcs, PixelPutAtASkyPosition)
{
    struct Case {
        const char* name;
        FitsHeaderInfo h;
        double ra, dec;
    } cases[] = {
        {"corner reference pixel", header(150, 30, 1, 1, 1.5, 0), 150.2, 30.1},
        {"turned", header(200, -45, 1, 1, 2.0, 37), 199.5, -44.8},
        {"across ra 0", header(0.05, 10, 1, 1, 1.5, 10), 359.95, 10.2},
        {"near the pole", header(75, 89.8, 1, 1, 1.0, -120), 200, 89.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitsHeaderInfo h = c.h;
        // put_pixel_at_sky moves the reference point so that pixel (512, 400) lands on the typed
        // position.
        ASSERT_TRUE(put_pixel_at_sky(h, 512, 400, c.ra, c.dec));
        double ra, dec;
        ASSERT_TRUE(pixel_to_sky_deg(h, 512, 400, ra, dec));
        EXPECT_LT(arcsec_between(ra, dec, c.ra, c.dec), 1e-6);
        // Only crval changes: the reference pixel and the rotation stay as they were.
        EXPECT_EQ(h.crpix1, 1);
        EXPECT_EQ(h.crota, c.h.crota);
    }
    FitsHeaderInfo h = header(150, 30, 1, 1, 1.5, 0);
    // A NaN RA and a Dec beyond 90 are refused.
    EXPECT_FALSE(put_pixel_at_sky(h, 512, 400, NAN, 30));
    EXPECT_FALSE(put_pixel_at_sky(h, 512, 400, 150, 95));
    // The refused calls leave the reference point unchanged.
    EXPECT_EQ(h.crval1, 150);
    EXPECT_EQ(h.crval2, 30);
    // 0.18 degrees from the reference pixel towards the south-east, with the
    // north pole 0.1 degrees from the wanted position: no reference point
    // puts the pixel there.
    h = header(75, 89.8, 1, 1, 1.0, -120);
    EXPECT_FALSE(put_pixel_at_sky(h, 512, 400, 200, 89.9));
    // The impossible placement is refused and also leaves the reference point unchanged.
    EXPECT_EQ(h.crval1, 75);
    EXPECT_EQ(h.crval2, 89.8);
    h = header(150, 30, 1, 1, 1.5, 0);
    EXPECT_EQ(h.crval2, 30);
}
