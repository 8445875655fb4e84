// Checks of the synthetic-field generator the other suites build their
// fixtures with: its projection, its agreement with CFITSIO's reading of the
// header it writes, its rendering and its files.
#include "synth/synth.hpp"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/tempdir.hpp"

namespace {

namespace fs = std::filesystem;

struct TempDir : vktest::TempDir {
    // Gives the suite's directories their own stem while keeping a default constructor.
    TempDir() : vktest::TempDir("synth_test_") {}
};
using vktest::read_file;

// Returns the signed RA difference a - b, folded into [-180, 180]. fmod keeps the sign of a - b,
// so for example a = 0.1 and b = 359.9 give -359.8, which becomes +0.2.
double dra(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d < -180.0) d += 360.0;
    return d;
}

// A tangent-point RA and Dec, a rotation in degrees, and the sky parity.
struct WcsCase {
    const char* what;
    double ra, dec, rot;
    bool east_left;
};

// The cases cover both parities, wrap-around at RA 0 and 360, both poles and the equator.
const WcsCase kWcsCases[] = {
    {"plain", 150.0, 30.0, 0.0, true},
    {"rotated", 150.0, 30.0, 30.0, true},
    {"rotated negative, east right", 210.0, -45.0, -120.0, false},
    {"across RA 0", 0.05, 10.0, 12.5, true},
    {"just below RA 360", 359.98, -5.0, 179.0, true},
    {"near the north pole", 75.0, 89.9, 45.0, true},
    {"near the south pole", 300.0, -89.7, -60.0, false},
    {"equator", 90.0, 0.0, 90.0, true},
};

// A 400 x 300 field at 2 arcsec per pixel with 40 stars; every other field keeps its FieldSpec
// default.
synth::FieldSpec spec_for(const WcsCase& c)
{
    synth::FieldSpec s;
    s.width = 400;
    s.height = 300;
    s.ra = c.ra;
    s.dec = c.dec;
    s.rotation = c.rot;
    s.east_left = c.east_left;
    s.scale = 2.0;
    s.stars = 40;
    return s;
}

TEST(SynthProjection, PixelSkyRoundTripOverAndBeyondTheImage)
{
    for (const WcsCase& c : kWcsCases) {
        SCOPED_TRACE(c.what);
        const synth::Wcs w = synth::true_wcs(spec_for(c));
        // The grid reaches far beyond the image, so the projection is checked where no stars lie
        // as well.
        for (double x = -300.0; x <= 700.0; x += 50.0)
            for (double y = -200.0; y <= 500.0; y += 50.0) {
                double ra = 0, dec = 0, bx = 0, by = 0;
                synth::pixel_to_sky(w, x, y, ra, dec);
                ASSERT_GE(ra, 0.0);
                ASSERT_LT(ra, 360.0);
                // Every grid point is less than 90 degrees from the centre, so the reverse
                // projection must succeed.
                ASSERT_TRUE(synth::sky_to_pixel(w, ra, dec, bx, by));
                EXPECT_NEAR(bx, x, 1e-7);
                EXPECT_NEAR(by, y, 1e-7);
            }
    }
}

TEST(SynthProjection, StandardCoordinatesAnalytic)
{
    // On the equator about (0, 0) the standard coordinates are tangents.
    double xi = 0, eta = 0;
    ASSERT_TRUE(synth::sky_to_standard(0.0, 0.0, 30.0, 0.0, xi, eta));
    // The standard coordinates come out in degrees: tan of the angle in radians, converted back to
    // degrees.
    EXPECT_NEAR(xi, std::tan(30.0 * M_PI / 180.0) * 180.0 / M_PI, 1e-12);
    EXPECT_NEAR(eta, 0.0, 1e-12);
    ASSERT_TRUE(synth::sky_to_standard(0.0, 0.0, 0.0, -20.0, xi, eta));
    EXPECT_NEAR(eta, -std::tan(20.0 * M_PI / 180.0) * 180.0 / M_PI, 1e-12);
    // About the pole a point at declination d lies tan(90 - d) from the centre.
    ASSERT_TRUE(synth::sky_to_standard(0.0, 90.0, 90.0, 80.0, xi, eta));
    EXPECT_NEAR(std::hypot(xi, eta), std::tan(10.0 * M_PI / 180.0) * 180.0 / M_PI, 1e-10);
    // The far hemisphere has no image.
    EXPECT_FALSE(synth::sky_to_standard(10.0, 20.0, 190.0, -20.0, xi, eta));
    // 90.001 degrees along the equator is just past the horizon of the tangent plane.
    EXPECT_FALSE(synth::sky_to_standard(0.0, 0.0, 90.001, 0.0, xi, eta));
    double ra = 0, dec = 0;
    // An offset of 0.3 degrees east of RA 359.9 passes 360, so the result must come back wrapped
    // below 1.
    synth::standard_to_sky(359.9, 5.0, 0.3, 0.1, ra, dec);
    ASSERT_TRUE(synth::sky_to_standard(359.9, 5.0, ra, dec, xi, eta));
    EXPECT_NEAR(xi, 0.3, 1e-12);
    EXPECT_NEAR(eta, 0.1, 1e-12);
    EXPECT_LT(ra, 1.0);   // crossed RA 0 and wrapped
}

TEST(SynthProjection, OrientationAndScaleAtTheReferencePixel)
{
    // Unrotated, CDELT1 negative: one pixel left is east (RA up), one pixel up
    // in y is north, each one scale away.
    synth::FieldSpec s;
    s.scale = 1.5;
    const synth::Wcs w = synth::true_wcs(s);
    // crpix is 1-based while pixel_to_sky takes 0-based positions, hence the minus one.
    const double x0 = w.crpix1 - 1.0, y0 = w.crpix2 - 1.0;
    double ra0, dec0, ra, dec;
    synth::pixel_to_sky(w, x0, y0, ra0, dec0);
    EXPECT_NEAR(ra0, s.ra, 1e-12);
    EXPECT_NEAR(dec0, s.dec, 1e-12);
    synth::pixel_to_sky(w, x0 - 1.0, y0, ra, dec);
    // With east to the left, moving one pixel left must raise the RA.
    EXPECT_GT(dra(ra, ra0), 0.0);
    EXPECT_NEAR(synth::separation_deg(ra, dec, ra0, dec0) * 3600.0, 1.5, 1e-6);
    synth::pixel_to_sky(w, x0, y0 + 1.0, ra, dec);
    // At the reference pixel one pixel in y is exactly one scale step in Dec, here 1.5 arcsec.
    EXPECT_NEAR(dec - dec0, 1.5 / 3600.0, 1e-9);

    // CROTA2 = 90 with CDELT1 < 0: pixel +x points south, pixel +y west.
    s.rotation = 90.0;
    const synth::Wcs r = synth::true_wcs(s);
    synth::pixel_to_sky(r, x0 + 10.0, y0, ra, dec);
    EXPECT_LT(dec, dec0);
    EXPECT_NEAR(std::fabs(dra(ra, ra0)), 0.0, 1e-9);
    synth::pixel_to_sky(r, x0, y0 + 10.0, ra, dec);
    EXPECT_LT(dra(ra, ra0), 0.0);
}

// Reads the WCS of a written file with CFITSIO and compares its
// pixel<->sky conversions with the generator's own formulas.
TEST(SynthProjection, HeaderReadByCfitsioAgreesWithOwnProjection)
{
    TempDir tmp;
    for (const WcsCase& c : kWcsCases) {
        // With an error, the header WCS differs from the truth, so the pixel checks below use
        // header_wcs, which is what CFITSIO reads.
        for (bool with_error : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (with_error ? ", header with error" : ""));
            synth::FieldSpec s = spec_for(c);
            if (with_error) {
                s.err_ra_arcsec = 40.0;
                s.err_dec_arcsec = -25.0;
                s.err_rot_deg = 1.5;
                s.err_scale = 0.01;
            }
            synth::Generated g;
            std::string err;
            ASSERT_TRUE(synth::generate(s, tmp.path(), "w", g, &err)) << err;
            fitsfile* f = nullptr;
            int st = 0;
            ASSERT_EQ(fits_open_file(&f, g.images[0].c_str(), READONLY, &st), 0);
            double xrval, yrval, xrpix, yrpix, xinc, yinc, rot;
            char type[FLEN_VALUE];
            ASSERT_EQ(fits_read_img_coord(f, &xrval, &yrval, &xrpix, &yrpix, &xinc, &yinc, &rot, type, &st), 0);
            fits_close_file(f, &st);
            EXPECT_STREQ(type, "-TAN");
            const synth::Wcs h = synth::header_wcs(s);
            // CFITSIO must hand back the written rotation bit for bit.
            EXPECT_DOUBLE_EQ(h.crota, rot);
            // CFITSIO wraps a negative RA by adding a slightly imprecise 360
            // (about 4e-6 arcsec off), hence a little more than 1e-6 px.
            const double tol = 1e-5;
            for (double x = -100.0; x <= 500.0; x += 37.5)
                for (double y = -100.0; y <= 400.0; y += 41.0) {
                    double ra = 0, dec = 0, px = 0, py = 0;
                    st = 0;
                    // CFITSIO counts pixels from 1, so x + 1 goes in here and px - 1 comes out
                    // below.
                    ASSERT_EQ(fits_pix_to_world(x + 1.0, y + 1.0, xrval, yrval, xrpix, yrpix, xinc, yinc, rot,
                                                type, &ra, &dec, &st), 0);
                    ASSERT_TRUE(synth::sky_to_pixel(h, ra, dec, px, py));
                    EXPECT_NEAR(px, x, tol);
                    EXPECT_NEAR(py, y, tol);
                    double ora, odec;
                    synth::pixel_to_sky(h, x, y, ora, odec);
                    ASSERT_EQ(fits_world_to_pix(ora, odec, xrval, yrval, xrpix, yrpix, xinc, yinc, rot, type,
                                                &px, &py, &st), 0);
                    EXPECT_NEAR(px - 1.0, x, 1e-6);
                    EXPECT_NEAR(py - 1.0, y, 1e-6);
                }
            // The truth's star positions are those of the true WCS.
            if (!with_error) {
                // Only without an error does the header WCS coincide with the true one, so only
                // then do the star positions have to match.
                for (const synth::Star& star : g.info.stars) {
                    double px = 0, py = 0;
                    st = 0;
                    fits_world_to_pix(star.ra, star.dec, xrval, yrval, xrpix, yrpix, xinc, yinc, rot, type, &px,
                                      &py, &st);
                    ASSERT_EQ(st, 0);
                    EXPECT_NEAR(px - 1.0, star.x, 1e-6);
                    EXPECT_NEAR(py - 1.0, star.y, 1e-6);
                }
            }
        }
    }
}

TEST(SynthField, HeaderWcsErrorIsTheRequestedOffset)
{
    // Each row gives an RA offset and a Dec offset in arcsec, a rotation error in degrees, and a
    // fractional scale error.
    struct Case { double dra, ddec, drot, dscale; } cases[] = {
        {60.0, 0.0, 0.0, 0.0}, {0.0, -30.0, 0.0, 0.0}, {20.0, 15.0, 2.0, -0.02}};
    for (double dec : {0.0, 45.0, -70.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(dec);
            synth::FieldSpec s;
            s.dec = dec;
            s.err_ra_arcsec = c.dra;
            s.err_dec_arcsec = c.ddec;
            s.err_rot_deg = c.drot;
            s.err_scale = c.dscale;
            const synth::Wcs t = synth::true_wcs(s), h = synth::header_wcs(s);
            // For such small offsets the separation is the hypotenuse. For example, (20, 15) gives
            // 25 arcsec.
            EXPECT_NEAR(synth::separation_deg(t.crval1, t.crval2, h.crval1, h.crval2) * 3600.0,
                        std::hypot(c.dra, c.ddec), 1e-4);
            double xi, eta;
            ASSERT_TRUE(synth::sky_to_standard(t.crval1, t.crval2, h.crval1, h.crval2, xi, eta));
            // The error is an offset in the tangent plane of the true centre, with xi along RA, so
            // it holds at every declination tried.
            EXPECT_NEAR(xi * 3600.0, c.dra, 1e-9);
            EXPECT_NEAR(eta * 3600.0, c.ddec, 1e-9);
            EXPECT_DOUBLE_EQ(h.crota - t.crota, c.drot);
            // The scale error multiplies both increments. For example, -0.02 leaves 0.98 of the
            // true CDELT.
            EXPECT_NEAR(h.cdelt2 / t.cdelt2, 1.0 + c.dscale, 1e-12);
            EXPECT_NEAR(h.cdelt1 / t.cdelt1, 1.0 + c.dscale, 1e-12);
        }
    }
}

// Single stars rendered without noise: their pixels sum to the flux and their
// intensity-weighted centre is the given 0-based position.
TEST(SynthRender, StarFluxAndCentre)
{
    // The cases are a star centred on a pixel, one at fractional positions, an undersampled FWHM
    // of 1.5, a wide FWHM of 6, and one on the left edge.
    struct Case { double x, y, fwhm, flux; } cases[] = {
        {50.0, 40.0, 3.0, 20000.0}, {50.5, 40.25, 3.0, 20000.0}, {49.3, 41.7, 1.5, 5000.0},
        {51.0, 39.0, 6.0, 100000.0}, {0.0, 40.0, 3.0, 20000.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " fwhm " << c.fwhm);
        synth::FieldSpec s;
        s.width = 100;
        s.height = 80;
        s.sky = 100.0;
        s.noise = 0.0;
        s.gain = 0.0;
        s.fwhm = c.fwhm;
        synth::Star star;
        star.x = c.x;
        star.y = c.y;
        star.flux = c.flux;
        // The model is row-major doubles with the sky included, which is why the sky is subtracted
        // per pixel.
        const std::vector<double> m = synth::render_model(s, {star}, 0);
        double sum = 0, sx = 0, sy = 0, peak = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const double v = m[static_cast<std::size_t>(y) * s.width + x] - s.sky;
                sum += v;
                sx += v * x;
                sy += v * y;
                peak = std::max(peak, v);
            }
        // Converts FWHM to sigma by dividing by about 2.3548. For example, FWHM 3 gives sigma of
        // about 1.274.
        const double sigma = c.fwhm / (2.0 * std::sqrt(2.0 * std::log(2.0)));
        if (c.x == 0.0) {
            // On the image edge only what lies beyond x = -0.5 is inside.
            EXPECT_NEAR(sum, c.flux * 0.5 * (1.0 + std::erf(0.5 / (sigma * std::sqrt(2.0)))), 1e-5 * c.flux);
            continue;
        }
        EXPECT_NEAR(sum, c.flux, 1e-5 * c.flux);
        // Exact for well-sampled stars; an undersampled one aliases slightly.
        const double ctol = c.fwhm < 2.0 ? 1e-3 : 1e-6;
        EXPECT_NEAR(sx / sum, c.x, ctol);
        EXPECT_NEAR(sy / sum, c.y, ctol);
        // No pixel can exceed the continuous peak density. For FWHM 3 and flux 20000 that is about
        // 1961 above the sky.
        EXPECT_LE(peak, c.flux / (2.0 * M_PI * sigma * sigma));
        if (c.fwhm >= 6.0) {
            // A wide star centred on a pixel peaks at nearly the sampled value.
            EXPECT_NEAR(peak, c.flux / (2 * M_PI * sigma * sigma), 0.02 * peak);
        }

        // With noise the rounded, noisy image still sums to the flux within
        // the noise of the summed pixels.
        s.noise = 5.0;
        s.gain = 1.0;
        const synth::Image im = synth::render(s, {star}, 0);
        double nsum = 0, var = 0;
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                const double mv = m[static_cast<std::size_t>(y) * s.width + x];
                nsum += im.at(x, y) - s.sky;
                // The per-pixel variance is read noise 5 squared, plus Poisson at gain 1 (the
                // model value), plus 1/12 for rounding to integers.
                var += 25.0 + mv + 1.0 / 12.0;
            }
        // The sum may stray by up to four standard deviations of the summed pixel noise.
        EXPECT_NEAR(nsum, c.flux, 4.0 * std::sqrt(var));
    }
}

TEST(SynthRender, NoiseHasTheRequestedSigma)
{
    synth::FieldSpec s;
    s.width = 200;
    s.height = 200;
    s.stars = 0;
    s.sky = 400.0;
    s.noise = 8.0;
    for (double gain : {0.0, 2.0}) {
        SCOPED_TRACE(gain);
        s.gain = gain;
        const synth::Image im = synth::render(s, {}, 0);
        double sum = 0, sum2 = 0;
        for (std::int32_t v : im.pix) {
            sum += v;
            sum2 += double(v) * v;
        }
        const double n = double(im.pix.size());
        const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
        // Gain 0 drops the Poisson term. At gain 2 this gives sqrt(64 + 200 + 1/12), about 16.25.
        const double want = std::sqrt(64.0 + (gain > 0 ? 400.0 / gain : 0.0) + 1.0 / 12.0);
        // The mean is allowed four standard errors. At gain 2 that is 4 x 16.25 / 200, about 0.33
        // ADU.
        EXPECT_NEAR(mean, 400.0, 4.0 * want / std::sqrt(n));
        EXPECT_NEAR(sd, want, 0.03 * want);
    }
}

TEST(SynthRender, SaturatedCoresAreClippedAndFlagged)
{
    synth::FieldSpec s;
    s.width = 300;
    s.height = 300;
    s.stars = 60;
    // Stars as bright as magnitude 8 are sure to exceed a level of 20000, so some must clip.
    s.mag_min = 8.0;
    s.mag_max = 16.0;
    s.saturate = 20000.0;
    const std::vector<synth::Star> stars = synth::make_stars(s);
    const synth::Image im = synth::render(s, stars, 0);
    int at_level = 0, flagged = 0;
    for (std::int32_t v : im.pix) {
        ASSERT_LE(v, 20000);
        at_level += v == 20000;
    }
    EXPECT_GT(at_level, 0);
    for (const synth::Star& st : stars) {
        if (!st.in_image) {
            EXPECT_FALSE(st.saturated);
            continue;
        }
        // The pixel nearest the star's 0-based centre.
        const int v = im.at(int(std::lround(st.x)), int(std::lround(st.y)));
        if (st.saturated) {
            ++flagged;
            // A flagged core may sit below the level by up to five times sqrt(20000 + 25), about
            // 141.5, so by roughly 707 ADU.
            EXPECT_GE(v, 20000 - 5.0 * std::sqrt(20000.0 + 25.0));
        } else if (st.flux < 20000.0) {
            // Cannot reach the level at its centre: at most 1/(2 pi sigma^2) of it falls there.
            EXPECT_LT(v, 20000);
        }
    }
    EXPECT_GT(flagged, 0);
}

// Pixel values across the whole range survive the trip through the file.
TEST(SynthFits, StorageRoundTrips)
{
    TempDir tmp;
    // The rows pair a storage type with its expected BITPIX, whether BZERO must be present, and
    // eight values for a 4 x 2 image.
    struct Case { synth::Storage storage; int bitpix_want; bool bzero; std::vector<std::int32_t> values; } cases[] = {
        {synth::Storage::U16, 16, true, {0, 1, 1000, 32767, 32768, 32769, 65534, 65535}},
        {synth::Storage::S16, 16, false, {-32768, -1, 0, 1, 500, 32767, 12345, -200}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bzero ? "unsigned" : "signed");
        synth::FieldSpec s;
        s.storage = c.storage;
        s.saturate = 1e9;
        synth::Image im;
        im.width = 4;
        im.height = 2;
        im.pix = c.values;
        const std::string path = tmp.file("s.fits");
        std::string err;
        ASSERT_TRUE(synth::write_fits(path, s, im, 0, &err)) << err;
        fitsfile* f = nullptr;
        int st = 0;
        ASSERT_EQ(fits_open_file(&f, path.c_str(), READONLY, &st), 0);
        int bitpix = 0;
        fits_get_img_type(f, &bitpix, &st);
        EXPECT_EQ(bitpix, c.bitpix_want);
        double bzero = 0.0;
        fits_read_key(f, TDOUBLE, "BZERO", &bzero, nullptr, &st);
        if (c.bzero) {
            EXPECT_EQ(st, 0);
            // Unsigned 16-bit is stored signed with an offset of 32768. For example, 65535 is
            // stored as 32767 and 0 as -32768.
            EXPECT_EQ(bzero, 32768.0);
        } else {
            EXPECT_EQ(st, KEY_NO_EXIST);
        }
        // A missing BZERO leaves KEY_NO_EXIST in st, which would make every later CFITSIO call do
        // nothing, so it is cleared here.
        st = 0;
        std::vector<long> back(c.values.size());
        int anynul = 0;
        // Reading as TLONG applies BZERO, so the original unsigned values must come back.
        fits_read_img(f, TLONG, 1, long(back.size()), nullptr, back.data(), &anynul, &st);
        fits_close_file(f, &st);
        ASSERT_EQ(st, 0);
        for (std::size_t i = 0; i < back.size(); ++i) EXPECT_EQ(back[i], c.values[i]) << i;
    }
}

// Returns the raw value text, so string values keep their quotes; any read error gives "missing".
// A local status keeps a missing key from blocking the caller's later calls.
std::string key_or_missing(fitsfile* f, const char* key)
{
    char value[FLEN_VALUE] = {0};
    int st = 0;
    if (fits_read_keyword(f, key, value, nullptr, &st)) return "missing";
    return value;
}

TEST(SynthFits, DateKeywordsPerFrameAndToggles)
{
    TempDir tmp;
    struct Case {
        const char* date; const char* ut; double interval; int frame;
        bool date_on, ut_on, exp_on, wcs_on;
        const char* want_date; const char* want_ut; const char* want_exp; const char* want_ctype;
    } cases[] = {
        {"2000-01-01", "23:55:00", 600, 0, true, true, true, true, "'2000-01-01'", "'23:55:00'", "60.", "'RA---TAN'"},
        {"2000-01-01", "23:55:00", 600, 1, true, true, true, true, "'2000-01-02'", "'00:05:00'", "60.", "'RA---TAN'"},
        {"1999-12-31T23:50:00", "", 300, 2, true, true, true, true, "'2000-01-01T00:00:00'", "'00:00:00'", "60.",
         "'RA---TAN'"},
        {"2004-02-28", "12:00:00", 86400, 1, true, false, true, true, "'2004-02-29'", "missing", "60.",
         "'RA---TAN'"},
        {"2004-02-28", "12:00:00", 60, 0, false, true, false, false, "missing", "'12:00:00'", "missing", "missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.date << " frame " << c.frame);
        synth::FieldSpec s;
        s.width = 16;
        s.height = 16;
        s.stars = 2;
        s.date_obs = c.date;
        s.ut = c.ut;
        s.frame_interval = c.interval;
        s.write_date_obs = c.date_on;
        s.write_ut = c.ut_on;
        s.write_exposure = c.exp_on;
        s.write_wcs = c.wcs_on;
        // The extra EXPTIME card must pass through verbatim and not replace the written EXPOSURE.
        s.extra_cards = {"EXPTIME = 61.5 / seconds"};
        const std::string path = tmp.file("d.fits");
        ASSERT_TRUE(synth::write_fits(path, s, synth::render(s, {}, c.frame), c.frame));
        fitsfile* f = nullptr;
        int st = 0;
        ASSERT_EQ(fits_open_file(&f, path.c_str(), READONLY, &st), 0);
        EXPECT_EQ(key_or_missing(f, "DATE-OBS"), c.want_date);
        EXPECT_EQ(key_or_missing(f, "UT"), c.want_ut);
        // Only the first three characters are compared, so the digits CFITSIO adds after "60." do
        // not matter.
        EXPECT_EQ(key_or_missing(f, "EXPOSURE").substr(0, 3), std::string(c.want_exp).substr(0, 3));
        EXPECT_EQ(key_or_missing(f, "CTYPE1"), c.want_ctype);
        // CROTA2 is present exactly when the WCS is written.
        EXPECT_EQ(key_or_missing(f, "CROTA2") == "missing", !c.wcs_on);
        EXPECT_EQ(key_or_missing(f, "EXPTIME"), "61.5");
        EXPECT_EQ(key_or_missing(f, "CROTA1"), "missing");
        fits_close_file(f, &st);
    }
    // With write_crota1 set, CROTA1 is written alongside CROTA2 with the same rotation.
    synth::FieldSpec s;
    s.width = s.height = 8;
    s.rotation = -33.25;
    s.write_crota1 = true;
    const std::string path = tmp.file("r.fits");
    ASSERT_TRUE(synth::write_fits(path, s, synth::render(s, {}, 0), 0));
    fitsfile* f = nullptr;
    int st = 0;
    ASSERT_EQ(fits_open_file(&f, path.c_str(), READONLY, &st), 0);
    EXPECT_EQ(key_or_missing(f, "CROTA1"), "-33.25");
    EXPECT_EQ(key_or_missing(f, "CROTA2"), "-33.25");
    EXPECT_EQ(key_or_missing(f, "EQUINOX"), "2000.0");
    fits_close_file(f, &st);
}

TEST(SynthFiles, SameSeedSameFilesAndTruthRoundTrips)
{
    TempDir tmp;
    synth::FieldSpec s;
    s.width = 256;
    s.height = 200;
    s.stars = 50;
    s.frames = 3;
    s.mover = true;
    s.mover_dx = 7.0;
    s.mover_dy = -4.0;
    s.mover_mag = 12.0;
    synth::Generated a, b, c;
    ASSERT_TRUE(synth::generate(s, tmp.file("a"), "f", a));
    ASSERT_TRUE(synth::generate(s, tmp.file("b"), "f", b));
    ASSERT_EQ(a.images.size(), 3u);
    // Frames are numbered from 1 in file names.
    EXPECT_EQ(fs::path(a.images[2]).filename(), "f_3.fits");
    for (std::size_t k = 0; k < a.images.size(); ++k) EXPECT_EQ(read_file(a.images[k]), read_file(b.images[k])) << k;
    EXPECT_EQ(read_file(a.truth), read_file(b.truth));
    EXPECT_NE(read_file(a.images[0]), read_file(a.images[1]));   // each frame its own noise
    s.seed += 1;
    ASSERT_TRUE(synth::generate(s, tmp.file("c"), "f", c));
    // A different seed must change both the pixels and the star list.
    EXPECT_NE(read_file(a.images[0]), read_file(c.images[0]));
    EXPECT_NE(read_file(a.truth), read_file(c.truth));

    synth::Truth t;
    std::string err;
    ASSERT_TRUE(synth::read_truth(a.truth, t, &err)) << err;
    EXPECT_EQ(t.width, 256);
    EXPECT_EQ(t.height, 200);
    EXPECT_EQ(t.frames, 3);
    EXPECT_EQ(t.files, (std::vector<std::string>{"f_1.fits", "f_2.fits", "f_3.fits"}));
    EXPECT_DOUBLE_EQ(t.wcs.cdelt1, a.info.wcs.cdelt1);
    EXPECT_DOUBLE_EQ(t.wcs.crval1, a.info.wcs.crval1);
    EXPECT_DOUBLE_EQ(t.header_wcs.crota, a.info.header_wcs.crota);
    ASSERT_EQ(t.stars.size(), a.info.stars.size());
    int inside = 0;
    for (std::size_t i = 0; i < t.stars.size(); ++i) {
        const synth::Star &r = t.stars[i], &w = a.info.stars[i];
        EXPECT_NEAR(r.x, w.x, 1e-6);
        EXPECT_NEAR(r.dec, w.dec, 1e-12);
        EXPECT_DOUBLE_EQ(r.mag_red, w.mag_red);
        EXPECT_EQ(r.in_image, w.in_image);
        inside += r.in_image;
        // The recorded sky position projects to the recorded pixel position.
        double x, y;
        ASSERT_TRUE(synth::sky_to_pixel(t.wcs, r.ra, r.dec, x, y));
        EXPECT_NEAR(x, r.x, 1e-5);
        EXPECT_NEAR(y, r.y, 1e-5);
    }
    // The sky list spreads over 1.6 x 1.6 times the image: about 1/2.56 inside.
    EXPECT_NEAR(inside, 50, 25);
    // The mover has one recorded position per frame.
    ASSERT_EQ(t.mover.size(), 3u);
    for (int k = 1; k < 3; ++k) {
        // The mover steps by (mover_dx, mover_dy) per frame.
        EXPECT_NEAR(t.mover[k].x - t.mover[k - 1].x, 7.0, 1e-6);
        EXPECT_NEAR(t.mover[k].y - t.mover[k - 1].y, -4.0, 1e-6);
    }
    // The mover is in the frame it belongs to and absent from the others.
    const std::vector<double> m0 = synth::render_model(s, {}, 0), m2 = synth::render_model(s, {}, 2);
    const auto at = [&](const std::vector<double>& m, double x, double y) {
        // Reads the model above the sky at the pixel nearest (x, y), row-major.
        return m[static_cast<std::size_t>(std::lround(y)) * s.width + std::lround(x)] - s.sky;
    };
    EXPECT_GT(at(m0, t.mover[0].x, t.mover[0].y), 1000.0);
    EXPECT_LT(at(m0, t.mover[2].x, t.mover[2].y), 1.0);
    EXPECT_GT(at(m2, t.mover[2].x, t.mover[2].y), 1000.0);
}

// A drifting series: frame k shows the field moved by k times the dither,
// and its header WCS still maps every star (and the mover) to where it is.
TEST(SynthFiles, DitheredFramesKeepTheirWcs)
{
    TempDir tmp;
    synth::FieldSpec s;
    s.width = 200;
    s.height = 160;
    s.stars = 30;
    s.frames = 3;
    s.dither_dx = 3.0;
    s.dither_dy = -2.0;
    s.mover = true;
    s.rotation = 20.0;
    s.ut = "23:58:00";
    s.frame_interval = 90.0;
    synth::Generated g;
    ASSERT_TRUE(synth::generate(s, tmp.path(), "d", g));
    synth::Truth t;
    ASSERT_TRUE(synth::read_truth(g.truth, t));
    // UT steps by 90 s across midnight, and DATE-OBS turns to the next day at the third frame.
    EXPECT_EQ(t.ut, (std::vector<std::string>{"23:58:00", "23:59:30", "00:01:00"}));
    EXPECT_EQ(t.date_obs, (std::vector<std::string>{"2000-01-01", "2000-01-01", "2000-01-02"}));
    EXPECT_EQ(t.dither_dx, 3.0);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        fitsfile* f = nullptr;
        int st = 0;
        ASSERT_EQ(fits_open_file(&f, g.images[k].c_str(), READONLY, &st), 0);
        double xrval, yrval, xrpix, yrpix, xinc, yinc, rot;
        char type[FLEN_VALUE];
        ASSERT_EQ(fits_read_img_coord(f, &xrval, &yrval, &xrpix, &yrpix, &xinc, &yinc, &rot, type, &st), 0);
        fits_close_file(f, &st);
        for (const synth::Star& star : t.stars) {
            double px = 0, py = 0;
            fits_world_to_pix(star.ra, star.dec, xrval, yrval, xrpix, yrpix, xinc, yinc, rot, type, &px, &py, &st);
            // Frame k sees every star moved by k times the dither, (3, -2), from its frame-0
            // position.
            EXPECT_NEAR(px - 1.0, star.x + 3.0 * k, 1e-6);
            EXPECT_NEAR(py - 1.0, star.y - 2.0 * k, 1e-6);
        }
        double px = 0, py = 0;
        const synth::MoverPos& m = t.mover[k];
        fits_world_to_pix(m.ra, m.dec, xrval, yrval, xrpix, yrpix, xinc, yinc, rot, type, &px, &py, &st);
        ASSERT_EQ(st, 0);
        EXPECT_NEAR(px - 1.0, m.x, 1e-6);
        EXPECT_NEAR(py - 1.0, m.y, 1e-6);
        // Per frame the mover moves by its own step plus the dither.
        EXPECT_NEAR(m.x - t.mover[0].x, k * (s.mover_dx + 3.0), 1e-9);
    }
    // Away from the edges, frame 2 without its mover is frame 0 moved by (6, -4).
    s.mover = false;
    const std::vector<double> m0 = synth::render_model(s, t.stars, 0), m2 = synth::render_model(s, t.stars, 2);
    for (int y = 10; y < 150; y += 7)
        for (int x = 10; x < 190; x += 5)
            ASSERT_NEAR(m2[(y - 4) * 200 + x + 6], m0[y * 200 + x], 1e-6) << x << "," << y;
}

TEST(SynthFiles, TruthReaderRejectsDamagedStarLine)
{
    TempDir tmp;
    const std::string p = tmp.file("bad.truth");
    {
        std::ofstream o(p);
        // A valid header and one valid ten-field star line, then a broken fourth line.
        o << "# width 10\n# height 10\n0 1.0 2.0 150.0 30.0 12.0 11.0 100.0 1 0\n1 1.0 oops\n";
    }
    synth::Truth t;
    std::string err;
    EXPECT_FALSE(synth::read_truth(p, t, &err));
    // The message must name the line as :4:.
    EXPECT_NE(err.find(":4:"), std::string::npos) << err;
    EXPECT_FALSE(synth::read_truth(tmp.file("absent.truth"), t, &err));
}

}  // namespace

namespace {

TEST(SynthfieldProgram, WritesFramesAndTruthAndRefusesBadOptions)
{
    TempDir tmp;
    // VK_TOOLS_DIR is supplied by the build.
    const std::string prog = VK_TOOLS_DIR "/synthfield";
    const vktest::RunResult ok =
        vktest::run_program({prog, "--out", tmp.path(), "--name", "s", "--width", "120", "--height", "90", "--stars",
                             "20", "--frames", "2", "--mover", "4,2", "--bitpix", "s16", "--wcs-error", "10,-5,0.5"});
    ASSERT_EQ(ok.status, 0);
    synth::Truth t;
    ASSERT_TRUE(synth::read_truth(tmp.file("s.truth"), t));
    EXPECT_EQ(t.width, 120);
    EXPECT_EQ(t.files, (std::vector<std::string>{"s_1.fits", "s_2.fits"}));
    EXPECT_EQ(t.mover.size(), 2u);
    EXPECT_NEAR(t.header_wcs.crota - t.wcs.crota, 0.5, 1e-12);
    // The program lists the files it wrote on its standard output.
    EXPECT_NE(ok.out.find("s_2.fits"), std::string::npos);
    fitsfile* f = nullptr;
    int st = 0;
    ASSERT_EQ(fits_open_file(&f, tmp.file("s_2.fits").c_str(), READONLY, &st), 0);
    long naxes[2] = {0, 0};
    fits_get_img_size(f, 2, naxes, &st);
    EXPECT_EQ(naxes[0], 120);
    EXPECT_EQ(naxes[1], 90);
    EXPECT_EQ(key_or_missing(f, "BZERO"), "missing");
    fits_close_file(f, &st);

    // Each entry has a single fault: an unknown BITPIX, a missing value, zero frames, an unknown
    // option, a one-part mover, an oversized width, a non-integer star count, or no options at
    // all.
    const std::vector<std::vector<std::string>> bad_options = {
        {"--bitpix", "u32"}, {"--width"}, {"--frames", "0"}, {"--bogus"}, {"--mover", "3"}, {"--width", "1e20"},
        {"--stars", "2.5"}, {}};
    for (const std::vector<std::string>& bad : bad_options) {
        SCOPED_TRACE(bad.empty() ? "no options" : bad[0] + (bad.size() > 1 ? " " + bad[1] : ""));
        std::vector<std::string> argv = {prog};
        // A valid output directory and name are added, so the bad option is the only fault; the
        // empty case runs the program bare.
        if (!bad.empty()) argv.insert(argv.end(), {"--out", tmp.path(), "--name", "x"});
        argv.insert(argv.end(), bad.begin(), bad.end());
        const vktest::RunResult r = vktest::run_program(argv);
        EXPECT_EQ(r.signal, 0);
        // Each refusal must be an orderly exit with status 2, not a crash.
        EXPECT_EQ(r.status, 2);
    }
}

}  // namespace
