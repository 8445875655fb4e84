// The TAN plate solution derived from an affine transformation, the WCS
// dialogue through its hook, and the FITS header update.
#include <gtest/gtest.h>

#include <fitsio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "blink.hpp"
#include "field_compare/transrot.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "support/header_value.hpp"
#include "support/run_program.hpp"
#include "support/tempdir.hpp"

namespace {

// Holds the seven parameters that CFITSIO's classic WCS routines take: reference sky position in
// degrees, 1-based reference pixel, degrees per pixel on each axis, and rotation in degrees.
struct Wcs {
    double crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota;
};

// Maps a 1-based pixel to sky coordinates through the TAN projection. An ASSERT in this void
// helper only returns from the helper. The test is still marked failed, but ra and dec are left
// unset.
void wcs_to_sky(const Wcs& w, double x1, double y1, double& ra, double& dec)
{
    // ffwldp takes a non-const char*, so the projection name has to sit in a writable array.
    char type[] = "-TAN";
    int status = 0;
    ffwldp(x1, y1, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota, type, &ra, &dec, &status);
    ASSERT_EQ(status, 0);
}

// Does the inverse of wcs_to_sky for the catalog grid. The grid's WCS is built from the
// CatalogMap: reference at its ra/dec, reference pixel nx/2, ny/2, per-pixel scale width/nx and
// height/ny on both axes, and its rotation. The grid is therefore never mirrored.
void grid_to_pixel(const CatalogMap& m, double ra, double dec, double& x1, double& y1)
{
    char type[] = "-TAN";
    int status = 0;
    ffxypx(ra, dec, m.ra, m.dec, m.nx / 2, m.ny / 2, m.width / m.nx, m.height / m.ny, m.rotation, type, &x1, &y1,
           &status);
    ASSERT_EQ(status, 0);
}

// Gives the great-circle distance in arcseconds as atan2 of the sine and cosine terms. A plain
// acos of a cosine near 1 loses the sub-arcsecond precision that the 0.01-arcsecond checks need.
double separation_arcsec(double ra1, double dec1, double ra2, double dec2)
{
    const double r = M_PI / 180;
    double c = std::sin(dec1 * r) * std::sin(dec2 * r) + std::cos(dec1 * r) * std::cos(dec2 * r) * std::cos((ra1 - ra2) * r);
    double s = std::hypot(std::cos(dec2 * r) * std::sin((ra2 - ra1) * r),
                          std::cos(dec1 * r) * std::sin(dec2 * r) - std::sin(dec1 * r) * std::cos(dec2 * r) * std::cos((ra2 - ra1) * r));
    // The angle in radians is turned back into degrees by dividing by r, then multiplied by 3600
    // to give arcseconds.
    return std::atan2(s, c) / r * 3600;
}

// The affine map from image pixels (0-based) to catalog-grid pixels (0-based)
// that the truth WCS implies, fitted over the image.
Transformation affine_truth(const Wcs& truth, const CatalogMap& m, int W, int H)
{
    // Samples an 11 by 11 lattice that includes both edges, so for W=1000 and i=3, x=300. Each
    // point is shifted to 1-based for the truth WCS, taken to the sky, projected onto the grid,
    // and shifted back to 0-based so both sides of each pair use the same origin.
    std::vector<MatchPair> gs;
    for (int i = 0; i <= 10; i++)
        for (int j = 0; j <= 10; j++) {
            MatchPair p;
            double x = W * i / 10.0, y = H * j / 10.0, ra, dec, gx, gy;
            wcs_to_sky(truth, x + 1, y + 1, ra, dec);
            grid_to_pixel(m, ra, dec, gx, gy);
            p.x1 = static_cast<float>(x);
            p.y1 = static_cast<float>(y);
            p.x2 = static_cast<float>(gx - 1);
            p.y2 = static_cast<float>(gy - 1);
            // Every pair gets the same flux of 1.
            p.flux1 = p.flux2 = 1;
            gs.push_back(p);
        }
    int n = static_cast<int>(gs.size());
    MatchOptions o;
    // The position-error limit is raised to 1e6 for this fit only.
    o.poserrmax = 1e6f;
    Transformation T;
    // The fit's return value must not be negative. A failed fit therefore shows up as a test
    // failure, not as a silently wrong transformation.
    EXPECT_GE(transrot(gs.data(), n, T, o), 0.0f);
    return T;
}

// Compares the two solutions at a 9 by 9 lattice of 1-based pixels from 1 to W+1 and H+1, and
// returns the RMS of their sky separations in arcseconds.
double rms_against_truth(const Wcs& got, const Wcs& truth, int W, int H)
{
    double s = 0;
    int n = 0;
    for (int i = 0; i <= 8; i++)
        for (int j = 0; j <= 8; j++) {
            double x = 1 + W * i / 8.0, y = 1 + H * j / 8.0, r1, d1, r2, d2;
            wcs_to_sky(got, x, y, r1, d1);
            wcs_to_sky(truth, x, y, r2, d2);
            s += std::pow(separation_arcsec(r1, d1, r2, d2), 2);
            n++;
        }
    return std::sqrt(s / n);
}

// Every temporary directory made by this file gets the "vk_newwcs_" prefix.
struct TempDir : vktest::TempDir {
    TempDir() : vktest::TempDir("vk_newwcs_") {}
};

// A small 16-bit image with an older plate solution in CD matrix and SIP form.
void write_image(const std::string& path)
{
    // CFITSIO calls do nothing once status is nonzero, so one check after the close covers every
    // step of the write.
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {40, 30};
    ffinit(&f, path.c_str(), &status);
    ffcrim(f, SHORT_IMG, 2, naxes, &status);
    char ctype1[] = "RA---TAN-SIP", ctype2[] = "DEC--TAN-SIP";
    ffpkys(f, "CTYPE1", ctype1, "old", &status);
    ffpkys(f, "CTYPE2", ctype2, "old", &status);
    ffpkyd(f, "CRVAL1", 10.0, 10, "old", &status);
    ffpkyd(f, "CRVAL2", 20.0, 10, "old", &status);
    ffpkyd(f, "CRPIX1", 20.0, 10, "old", &status);
    ffpkyd(f, "CRPIX2", 15.0, 10, "old", &status);
    // Every CD, PC and SIP keyword is given a dummy value, so the update can be checked to delete
    // each one.
    const char* extra[] = {"CD1_1", "CD1_2", "CD2_1", "CD2_2", "PC1_1", "PC2_2", "A_ORDER", "B_ORDER", "A_0_2", "A_1_1", "B_2_0", "AP_ORDER", "AP_1_0", "BP_0_1", "A_DMAX"};
    for (const char* k : extra) ffpkyd(f, k, 1e-4, 6, "old", &status);
    ffpkyd(f, "EQUINOX", 2000.0, 1, "", &status);
    // CDELTX shares a prefix with CDELT1/2 but is not part of the solution, and it must survive
    // the update.
    ffpkyd(f, "CDELTX", 7.0, 3, "not a solution keyword", &status);
    // All 1200 pixels are 100.
    std::vector<short> pix(40 * 30, 100);
    ffppr(f, TSHORT, 1, 40 * 30, pix.data(), &status);
    ffclos(f, &status);
    ASSERT_EQ(status, 0);
}

// Reads the whole file as bytes. This lets a test check that a refused update left the file
// unchanged, and lets it scan header cards directly.
std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// present is false when the keyword could not be read.
struct Key {
    bool present;
    std::string value, comment;
};

// ffgkey returns the raw value text of the card. String values keep their quotes and padding, so
// RADESYS reads as 'FK5     '.
Key read_key(const std::string& path, const char* name)
{
    fitsfile* f = nullptr;
    int status = 0;
    ffopen(&f, path.c_str(), READONLY, &status);
    char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
    ffgkey(f, name, value, comment, &status);
    Key k{status == 0, value, comment};
    // The close uses a fresh status, so a missing keyword's error is not passed into ffclos.
    int s = 0;
    ffclos(f, &s);
    return k;
}

using vktest::read_double;

// SetUp resets the globals and hooks before each test. TearDown puts back null hooks because
// several tests install lambdas that capture their own locals by reference.
class NewWcsTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_globals();
        install_null_hooks();
    }
    void TearDown() override { install_null_hooks(); }
};

}  // namespace

// An image pointed a few arcminutes off the catalog grid and turned against
// it: the solution from the implied affine map reproduces the image's true
// sky positions, also near the pole, across RA 0 and for mirrored images.
TEST_F(NewWcsTest, SolutionReproducesTheTrueSkyPositions)
{
    struct Case {
        const char* name;
        double ra, dec;      // grid centre
        double dra, ddec;    // true image centre minus grid centre, arcmin (RA on the sky)
        double rot;          // true CROTA
        bool mirror;
        double grid_rot;
        // The RMS limit against the truth, in arcseconds. Only the near-pole case raises it to
        // 0.03.
        double tolerance = 0.02;  // RMS against the truth, arcsec
    };
    const Case cases[] = {
        {"dec 30", 150, 30, 2, -1.5, 0, false, 0},
        {"dec 60 turned", 200, 60, -3, 2, 37, false, 5},
        {"dec 80 turned", 45, 80, 2.5, 1, -120, false, 0},
        {"dec 80 mirrored", 300, 80, -2, -2, 15, true, 0},
        {"south mirrored", 10, -45, 1, 3, 200, true, -30},
        {"across ra 0", 359.98, 10, 3, 1, 10, false, 0},
        {"across ra 0 mirrored", 0.02, -20, -4, 2, 95, true, 0},
        // The pole 36" from the centre, inside the image.
        {"dec 89.99", 60, 89.99, 0.2, 0.1, 25, false, 0, 0.03},
    };
    const int W = 1000, H = 800;
    // 1.5 arcseconds per pixel, expressed in degrees.
    const double scale = 1.5 / 3600;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The catalog grid has the image's size and nominal scale and is centred on the case's
        // position.
        CatalogMap m;
        m.ra = c.ra;
        m.dec = c.dec;
        m.nx = W;
        m.ny = H;
        m.width = scale * W;
        m.height = scale * H;
        m.rotation = c.grid_rot;
        // The RA offset is divided by cos(dec) to turn a sky offset into RA degrees, then wrapped
        // into [0,360). For "across ra 0": 359.98 + 0.05/0.9848 = 360.031, which wraps to 0.031.
        // The scale factors 1.0004 and 0.9997 make the truth differ from the grid, so the solver
        // has to recover the scale rather than copy it.
        Wcs truth{std::fmod(c.ra + c.dra / 60 / std::cos(c.dec * M_PI / 180) + 360, 360), c.dec + c.ddec / 60,
                  W / 2.0, H / 2.0, scale * 1.0004, (c.mirror ? -1 : 1) * scale * 0.9997, c.rot};
        Transformation T = affine_truth(truth, m, W, H);
        // The solution keeps the truth's reference pixel at the image centre. cal_new_wcs fills in
        // the other fields.
        Wcs got{0, 0, W / 2.0, H / 2.0, 0, 0, 0};
        cal_new_wcs(T, m.ra, m.dec, m.rotation, W / 2.0, H / 2.0, m.width / m.nx, m.height / m.ny, got.crval1,
                    got.crval2, got.cdelt1, got.cdelt2, got.crota);
        EXPECT_LT(rms_against_truth(got, truth, W, H), c.tolerance);
        // The scale must match to one part in 10^5.
        EXPECT_NEAR(got.cdelt1, truth.cdelt1, 1e-5 * truth.cdelt1);
        EXPECT_GT(got.cdelt1, 0);
        // A mirror may show only as a negative CDELT2. CDELT1 stays positive and the rotation
        // absorbs the rest.
        EXPECT_EQ(got.cdelt2 < 0, c.mirror);
        EXPECT_GE(got.crval1, 0);
        EXPECT_LT(got.crval1, 360);
        EXPECT_NEAR(separation_arcsec(got.crval1, got.crval2, truth.crval1, truth.crval2), 0, 0.01);
    }
}

TEST_F(NewWcsTest, IdentityOnTheGridGivesTheGridItself)
{
    const double rots[] = {0, 30, -100, 180};
    for (double r : rots) {
        SCOPED_TRACE(r);
        Transformation T;
        // With a and e set to 1 the map is the identity, so the solution must be the grid's own
        // centre, scales and rotation.
        T.a = T.e = 1;
        double c1, c2, d1, d2, rho;
        cal_new_wcs(T, 120, -10, r, 50, 40, 0.001, 0.002, c1, c2, d1, d2, rho);
        EXPECT_NEAR(c1, 120, 1e-9);
        EXPECT_NEAR(c2, -10, 1e-9);
        EXPECT_NEAR(d1, 0.001, 1e-9);
        EXPECT_NEAR(d2, 0.002, 1e-9);
        // std::remainder folds the difference into [-180,180], so 180 against -180 counts as a
        // match: the difference is -360, which folds to 0.
        EXPECT_NEAR(std::remainder(rho - r, 360), 0, 1e-5);
    }
}

TEST_F(NewWcsTest, KeywordsAreWrittenAndOlderSolutionFormsRemoved)
{
    TempDir dir;
    const std::string path = dir.file("image.fits");
    write_image(path);
    frame[0].filename = path;
    frame[0].header.crval1 = 10;
    ASSERT_EQ(update_wcs_interactive(frame, 0, 359.5, -12.25, 20.5, 15, 4.1e-4, -4.2e-4, 33.5), VK_OK);
    struct Expect {
        const char* name;
        double value;
    };
    const Expect numbers[] = {{"CRPIX1", 20.5}, {"CRVAL1", 359.5}, {"CDELT1", 4.1e-4}, {"CROTA1", 33.5},
                              {"CRPIX2", 15},   {"CRVAL2", -12.25}, {"CDELT2", -4.2e-4}, {"CROTA2", 33.5}};
    for (const Expect& e : numbers) {
        SCOPED_TRACE(e.name);
        // The tolerance is relative to max(1,|value|), so a small value such as 4.1e-4 is held to
        // 1e-12 absolute.
        EXPECT_NEAR(read_double(path, e.name), e.value, 1e-12 * std::max(1.0, std::fabs(e.value)));
        EXPECT_EQ(read_key(path, e.name).comment, "Inserted by vornaskel");
    }
    // Both CTYPEs lose their -SIP suffix and come back quoted, because read_key returns raw card
    // text.
    EXPECT_EQ(read_key(path, "CTYPE1").value, "'RA---TAN'");
    EXPECT_EQ(read_key(path, "CTYPE2").value, "'DEC--TAN'");
    EXPECT_EQ(read_key(path, "MATCHED").value, "T");
    EXPECT_EQ(read_key(path, "MATCHED").comment, "Inserted by vornaskel");
    // Every distortion and matrix keyword written by write_image must be gone.
    for (const char* k : {"CD1_1", "CD1_2", "CD2_1", "CD2_2", "PC1_1", "PC2_2", "A_ORDER", "B_ORDER", "A_0_2", "A_1_1",
                          "B_2_0", "AP_ORDER", "AP_1_0", "BP_0_1", "A_DMAX"})
        EXPECT_FALSE(read_key(path, k).present) << k;
    EXPECT_TRUE(read_key(path, "CDELTX").present);
    EXPECT_TRUE(read_key(path, "EQUINOX").present);
    EXPECT_EQ(frame[0].header.crval1, 10);  // the frame in memory keeps its values
    // The solution says it is J2000.
    EXPECT_EQ(read_key(path, "EQUINOX").value, "2000.0");
    EXPECT_EQ(read_key(path, "RADESYS").value, "'FK5     '");
    EXPECT_EQ(read_key(path, "RADESYS").comment, "Inserted by vornaskel");
}

// The old equinox keywords of a B1950 header leave it for HISTORY cards
// that keep their values; a header already J2000 gets no such card.
TEST_F(NewWcsTest, OldEquinoxKeywordsBecomeHistory)
{
    struct Case {
        const char* name;
        std::vector<std::string> cards;    // added to the image header
        std::vector<std::string> history;  // HISTORY texts expected
    } cases[] = {
        {"EQUINOX 1950, EPOCH, RADECSYS",
         {"EQUINOX =               1950.0", "EPOCH   =               1950.0", "RADECSYS= 'FK4     '"},
         {"EQUINOX = 1950.0 (replaced by vornaskel)", "EPOCH = 1950.0 (replaced by vornaskel)",
          "RADECSYS = 'FK4     ' (replaced by vornaskel)"}},
        {"RADESYS FK4", {"RADESYS = 'FK4'"}, {"RADESYS = 'FK4' (replaced by vornaskel)"}},
        {"EQUINOX 'J2000' and RADESYS FK5", {"EQUINOX = 'J2000'", "RADESYS = 'FK5'"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("image.fits");
        fitsfile* f = nullptr;
        int status = 0;
        long naxes[2] = {20, 10};
        ffinit(&f, path.c_str(), &status);
        ffcrim(f, SHORT_IMG, 2, naxes, &status);
        // The cards are written verbatim, so the header holds exactly the old forms under test.
        for (const std::string& card : c.cards) ffprec(f, card.c_str(), &status);
        std::vector<short> pix(200, 1);
        ffppr(f, TSHORT, 1, 200, pix.data(), &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
        frame[0].filename = path;
        // The values written do not matter here. The check is on what happens to the equinox
        // keywords.
        ASSERT_EQ(update_wcs_interactive(frame, 0, 150, 30, 10, 5, -4e-4, 4e-4, 0), VK_OK);
        EXPECT_EQ(read_key(path, "EQUINOX").value, "2000.0");
        EXPECT_EQ(read_key(path, "RADESYS").value, "'FK5     '");
        EXPECT_FALSE(read_key(path, "EPOCH").present);
        EXPECT_FALSE(read_key(path, "RADECSYS").present);
        const std::string bytes = file_bytes(path);
        std::vector<std::string> history;
        // Walks the file in 80-byte cards. The data part holds only shorts of 1, which can never
        // start with "HISTORY ".
        for (size_t at = 0; at + 80 <= bytes.size(); at += 80)
            if (bytes.compare(at, 8, "HISTORY ") == 0) {
                std::string text = bytes.substr(at + 8, 72);
                // Trailing spaces are trimmed. An all-blank text gives npos+1, which is 0, and so
                // an empty string.
                history.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
            }
        EXPECT_EQ(history, c.history);
    }
}

// The written keywords read by an independent FITS WCS reader give the same
// sky positions as the library's own projection routine.
TEST_F(NewWcsTest, IndependentReaderAgrees)
{
    // Skips when the wcstools xy2sky program is not on the PATH.
    if (system("command -v xy2sky >/dev/null 2>&1") != 0) GTEST_SKIP() << "xy2sky (wcstools) not installed";
    TempDir dir;
    const std::string path = dir.file("image.fits");
    write_image(path);
    frame[0].filename = path;
    // The reference RA is near 360, the declination is high, the rotation is large and CDELT2 is
    // negative, so the independent reader faces wrap-around, rotation and mirroring together.
    const Wcs w{359.9, 62.5, 20, 15, 4.1e-4, -4.3e-4, 123.4};
    ASSERT_EQ(update_wcs_interactive(frame, 0, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota),
              VK_OK);
    // The four corners, the reference pixel, and one non-integer point.
    const double pts[][2] = {{1, 1}, {40, 1}, {40, 30}, {1, 30}, {20, 15}, {7.5, 22.25}};
    for (const auto& p : pts) {
        SCOPED_TRACE(testing::Message() << p[0] << "," << p[1]);
        char xs[32], ys[32];
        snprintf(xs, sizeof xs, "%.3f", p[0]);
        snprintf(ys, sizeof ys, "%.3f", p[1]);
        const vktest::RunResult run = vktest::run_program({"xy2sky", "-d", "-n", "9", path, xs, ys});
        double ra = NAN, dec = NAN;
        // The first two numbers xy2sky prints are taken as RA and Dec in degrees.
        int got = sscanf(run.out.c_str(), "%lf %lf", &ra, &dec);
        ASSERT_EQ(got, 2);
        double ra2, dec2;
        // The comparison solution is rebuilt from the keywords in the file, with CROTA2 as the
        // rotation.
        Wcs back{read_double(path, "CRVAL1"), read_double(path, "CRVAL2"), read_double(path, "CRPIX1"),
                 read_double(path, "CRPIX2"), read_double(path, "CDELT1"), read_double(path, "CDELT2"),
                 read_double(path, "CROTA2")};
        wcs_to_sky(back, p[0], p[1], ra2, dec2);
        EXPECT_LT(separation_arcsec(ra, dec, ra2, dec2), 0.01);
    }
}

// "Write to file" on an image whose name begins with "~" of no user: the
// file of the working directory is updated, as it was read.
TEST_F(NewWcsTest, ImageNamedWithATildeIsWrittenWhereItWasRead)
{
    TempDir dir;
    // The file really has a name starting with "~" inside the temp directory. It can only be found
    // if the name is not expanded as a user's home.
    const std::string path = dir.file("~nosuchuser_vk.fits");
    write_image(path);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    frame[0].filename = "~nosuchuser_vk.fits";
    const int r = update_wcs_interactive(frame, 0, 12.5, -3.25, 20.5, 15, 4.1e-4, -4.2e-4, 1.5);
    // The working directory is restored before checking the result, so a failed ASSERT cannot
    // leave later tests in the wrong directory.
    ASSERT_EQ(chdir(here), 0);
    ASSERT_EQ(r, VK_OK);
    EXPECT_NEAR(read_double(path, "CRVAL1"), 12.5, 1e-12);
    EXPECT_EQ(read_key(path, "MATCHED").value, "T");
}

TEST_F(NewWcsTest, FailuresAreReportedAndTheFileKeptClosed)
{
    TempDir dir;
    const std::string path = dir.file("image.fits");
    write_image(path);
    const std::string before = file_bytes(path);
    std::vector<std::string> alerts;
    // Each alert is recorded as title|line1|line2 so that one string comparison checks all three
    // texts.
    hooks.alert = [&](const char* t, const char* l1, const char* l2) {
        alerts.push_back(std::string(t) + "|" + l1 + "|" + l2);
    };
    frame[0].filename = path;
    // Values that are not numbers are refused before the file is touched.
    EXPECT_EQ(update_wcs_interactive(frame, 0, 10, NAN, 1, 1, 1e-4, 1e-4, 0), VK_FAIL);
    EXPECT_EQ(update_wcs_interactive(frame, 0, 10, 1, 1, 1, 1e-4, 1e-4, INFINITY), VK_FAIL);
    // Neither refusal may change a byte of the file.
    EXPECT_EQ(file_bytes(path), before);
    frame[1].filename = dir.file("missing.fits");
    EXPECT_EQ(update_wcs_interactive(frame, 1, 10, 1, 1, 1, 1e-4, 1e-4, 0), VK_FAIL);
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(alerts[0], "Disaster: could not update keyword CRVAL2 for file " + path + "\n|Aborting!|");
    EXPECT_EQ(alerts[1], "Disaster: could not update keyword CROTA1 for file " + path + "\n|Aborting!|");
    // For a file that cannot be opened, the third alert line holds the system error text.
    EXPECT_EQ(alerts[2], "Can't open " + dir.file("missing.fits") + " for writing!\n|Aborting!|No such file or directory");

    // A read-only file: the first keyword fails, the file is closed (it can be
    // removed and reopened at once) and unchanged.
    chmod(path.c_str(), 0444);
    alerts.clear();
    int r = update_wcs_interactive(frame, 0, 10, 1, 1, 1, 1e-4, 1e-4, 0);
    // The write permission is restored before the checks, so an early return leaves the file
    // removable.
    chmod(path.c_str(), 0644);
    // Root ignores file permissions, so the refusal is checked only for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(r, VK_FAIL);
        EXPECT_EQ(file_bytes(path), before);
    }

    // The batch writer says the same on standard error.
    install_batch_hooks();
    frame[1].map.nx = 40;
    frame[1].map.ny = 30;
    frame[1].map.width = frame[1].map.height = 0.01;
    Transformation T;
    T.a = T.e = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(update_wcs(frame, 1, T), VK_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't open " + dir.file("missing.fits") + " for writing! (No such file or directory)\n");
}

TEST_F(NewWcsTest, BatchWriterUsesTheCatalogGrid)
{
    TempDir dir;
    const std::string path = dir.file("image.fits");
    write_image(path);
    Frame& f = frame[0];
    f.filename = path;
    f.map.ra = 80;
    f.map.dec = 40;
    f.map.nx = 40;
    f.map.ny = 30;
    f.map.width = 40 * 2.0 / 3600;
    f.map.height = 30 * 2.0 / 3600;
    // Besides b, c, d and f, only the fields the test sets are given values.
    Transformation T;  // a quarter turn about the centre: image x runs along grid y
    T.b = -1;
    T.c = 33;
    T.d = 1;
    T.f = -5;
    ASSERT_EQ(update_wcs(frame, 0, T), VK_OK);
    // CRPIX is expected to be nx/2 and ny/2 of the grid, here 20 and 15. CDELT1 and CDELT2 are
    // expected to be the grid scale of 2 arcseconds, positive on both axes, with CROTA2 at 90.
    EXPECT_EQ(read_double(path, "CRPIX1"), 20);
    EXPECT_EQ(read_double(path, "CRPIX2"), 15);
    EXPECT_NEAR(read_double(path, "CDELT1"), 2.0 / 3600, 1e-9);
    EXPECT_NEAR(read_double(path, "CDELT2"), 2.0 / 3600, 1e-9);
    EXPECT_NEAR(read_double(path, "CROTA2"), 90, 1e-5);
    EXPECT_NEAR(read_double(path, "CRVAL1"), 80, 1e-9);
    // The batch writer changes only the file. The in-memory header keeps the value init_globals
    // gave it.
    EXPECT_EQ(f.header.crval1, 0);
}

// The dialogue through the show_wcs hook: texts of both columns and what each
// button does.
TEST_F(NewWcsTest, WindowButtons)
{
    TempDir dir;
    const std::string path = dir.file("image.fits");
    write_image(path);
    Frame& f = frame[0];
    f.filename = path;
    f.info.width = 40;
    f.info.height = 30;
    f.map.ra = 15;
    f.map.dec = 30;
    f.map.nx = 40;
    f.map.ny = 30;
    f.map.width = 40 * 2.0 / 3600;
    f.map.height = 30 * 2.0 / 3600;
    f.header.crval1 = 15;
    f.header.crval2 = 30;
    f.header.crpix1 = 20;
    f.header.crpix2 = 15;
    f.header.crota = 1.5;
    f.xscale = 2.1;
    f.yscale = 2.2;
    Transformation T;
    T.a = T.e = 1;
    // Three grid pixels of 2 arcseconds make 6 arcseconds in RA.
    T.c = 3;  // six arcseconds off in RA on the grid
    std::vector<std::vector<std::string>> olds, news;
    int button = WCS_NO;
    int refreshed = -1;
    // The hook records both columns of every call and answers with whatever button the test has
    // set.
    hooks.show_wcs = [&](const std::vector<std::string>& o, const std::vector<std::string>& nw) {
        olds.push_back(o);
        news.push_back(nw);
        return button;
    };
    // Records which frame was announced as changed in its WCS. It stays -1 while nothing is
    // adopted.
    hooks.frame_changed.push_back([&](int n, FrameChange what) {
        if (what == FrameChange::Wcs) refreshed = n;
    });

    newwcs(frame, 0, T);
    ASSERT_EQ(olds.size(), 1u);
    // The old column shows RA as 15° = 01:00:00.00, then Dec, CRPIX with two decimals, scales with
    // three decimals and rotation with two.
    EXPECT_EQ(olds[0], (std::vector<std::string>{"01:00:00.00", "+30:00:00.0", "  20.00", "  15.00", "  2.100", "  2.200", "   1.50"}));
    // 6 arcsec / cos 30° = 6.93 arcsec of RA, and 6.93 / 15 = 0.46 seconds of time.
    EXPECT_EQ(news[0][0], "01:00:00.46");  // 6 arcsec / cos 30 / 15
    EXPECT_EQ(news[0][1], "+30:00:00.0");
    EXPECT_EQ(news[0][2], "  20.00");
    EXPECT_EQ(news[0][4], "  2.000");
    EXPECT_EQ(news[0][5], "  2.000");
    EXPECT_NEAR(atof(news[0][6].c_str()), 0, 1e-9);
    EXPECT_EQ(f.header.crval1, 15);  // No changes nothing
    EXPECT_EQ(refreshed, -1);

    // WCS_WRITE writes the new solution to the file only. The header in memory is unchanged.
    button = WCS_WRITE;
    newwcs(frame, 0, T);
    EXPECT_EQ(f.header.crval1, 15);
    EXPECT_NEAR(read_double(path, "CRVAL1"), 15 + 6.0 / 3600 / std::cos(M_PI / 6), 1e-7);

    // WCS_YES adopts the solution in memory: the header, the frame's ra and its pixel scales. It
    // also notifies frame 0.
    button = WCS_YES;
    newwcs(frame, 0, T);
    EXPECT_NEAR(f.header.crval1, 15 + 6.0 / 3600 / std::cos(M_PI / 6), 1e-7);
    // A tolerance of 0 demands exact equality between the frame's ra and the header.
    EXPECT_NEAR(f.ra, f.header.crval1, 0);
    EXPECT_NEAR(f.xscale, 2.0, 1e-6);
    EXPECT_NEAR(f.yscale, 2.0, 1e-6);
    EXPECT_EQ(f.header.crpix1, 20);
    EXPECT_EQ(refreshed, 0);
    // The next match shows the adopted values as the old ones.
    newwcs(frame, 0, T);
    // news[2] comes from the WCS_YES call, so its values must now appear as the old column.
    EXPECT_EQ(olds.back()[0], news[2][0]);
    EXPECT_EQ(olds.back()[4], "  2.000");
}
