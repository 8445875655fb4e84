// The written plate solution is the one other programs read: headers that
// carry another WCS convention before solving (old-form PC and CD matrices,
// CD with SIP, the DSS plate solution) are read after writing by wcstools'
// xy2sky and by wcslib, and both give the sky positions of the written
// keywords through CFITSIO.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "support/header_value.hpp"
#include "support/run_program.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"
#include "support/wcslib_reader.hpp"

namespace {

using vktest::cards;

// Image width and height in pixels; the raw headers below write the same 60 by 40 and W * H * 2
// data bytes for 16-bit pixels.
constexpr int W = 60, H = 40;

// Plate-solution values in the order ffwldp and update_wcs_interactive take them; crota is the
// rotation in degrees written as CROTA2.
struct Wcs {
    double crval1, crval2, crpix1, crpix2, cdelt1, cdelt2, crota;
};

// Great-circle distance from the atan2 of its sine and cosine parts, which stays accurate for the
// sub-arcsecond separations the tests compare, where an arccosine would lose precision; inputs are
// degrees, so two points on the equator 1/3600 degree apart give 1.
double separation_arcsec(double ra1, double dec1, double ra2, double dec2)
{
    const double r = M_PI / 180;
    const double dra = (ra2 - ra1) * r;
    double c = std::sin(dec1 * r) * std::sin(dec2 * r) + std::cos(dec1 * r) * std::cos(dec2 * r) * std::cos(dra);
    double s = std::hypot(std::cos(dec2 * r) * std::sin(dra),
                          std::cos(dec1 * r) * std::sin(dec2 * r) - std::sin(dec1 * r) * std::cos(dec2 * r) * std::cos(dra));
    return std::atan2(s, c) / r * 3600;
}

using Keys = std::function<void(fitsfile*, int*)>;

// Creates a W by H 16-bit image with EQUINOX 2000, lets keys add the convention's cards, and fills
// every pixel with 100; CFITSIO calls do nothing once status is nonzero, so the single check at
// the end catches a failure at any step.
void write_image(const std::string& path, const Keys& keys)
{
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {W, H};
    ffinit(&f, path.c_str(), &status);
    ffcrim(f, SHORT_IMG, 2, naxes, &status);
    ffpkyd(f, "EQUINOX", 2000.0, 1, "", &status);
    keys(f, &status);
    std::vector<short> pix(W * H, 100);
    ffppr(f, TSHORT, 1, W * H, pix.data(), &status);
    ffclos(f, &status);
    ASSERT_EQ(status, 0);
}

// Writes TAN projection types with an optional suffix, as "-SIP" gives "RA---TAN-SIP", and the
// reference point at pixel (25, 18); scale and rotation cards are left to the caller.
void put_tan(fitsfile* f, int* st, const char* suffix, double ra, double dec)
{
    std::string c1 = std::string("RA---TAN") + suffix, c2 = std::string("DEC--TAN") + suffix;
    // const_cast because ffpkys takes a non-const char*.
    ffpkys(f, "CTYPE1", const_cast<char*>(c1.c_str()), "", st);
    ffpkys(f, "CTYPE2", const_cast<char*>(c2.c_str()), "", st);
    ffpkyd(f, "CRVAL1", ra, 10, "", st);
    ffpkyd(f, "CRVAL2", dec, 10, "", st);
    ffpkyd(f, "CRPIX1", 25, 10, "", st);
    ffpkyd(f, "CRPIX2", 18, 10, "", st);
}

// An old-form PC matrix turned by 40 degrees beside CDELT and CROTA2: a
// reader that combines them with new CDELT / CROTA keywords gets neither.
void old_pc(fitsfile* f, int* st)
{
    put_tan(f, st, "", 200.02, -30.01);
    ffpkyd(f, "CDELT1", -3e-4, 10, "", st);
    ffpkyd(f, "CDELT2", 3e-4, 10, "", st);
    ffpkyd(f, "CROTA2", 40, 10, "", st);
    // The PC matrix is the rotation by the same 40 degrees as CROTA2.
    const double c = std::cos(40 * M_PI / 180), s = std::sin(40 * M_PI / 180);
    ffpkyd(f, "PC001001", c, 12, "", st);
    ffpkyd(f, "PC001002", -s, 12, "", st);
    ffpkyd(f, "PC002001", s, 12, "", st);
    ffpkyd(f, "PC002002", c, 12, "", st);
}

// An old-form CD matrix with off-diagonal terms and no CDELT or CROTA.
void old_cd(fitsfile* f, int* st)
{
    put_tan(f, st, "", 200.02, -30.01);
    ffpkyd(f, "CD001001", -2.5e-4, 12, "", st);
    ffpkyd(f, "CD001002", 1e-4, 12, "", st);
    ffpkyd(f, "CD002001", 1e-4, 12, "", st);
    ffpkyd(f, "CD002002", 2.5e-4, 12, "", st);
}

// A new-form CD matrix with SIP distortion of order 2 in both axes; only three coefficients are
// nonzero.
void cd_sip(fitsfile* f, int* st)
{
    put_tan(f, st, "-SIP", 200.02, -30.01);
    ffpkyd(f, "CD1_1", -2.5e-4, 12, "", st);
    ffpkyd(f, "CD1_2", 1e-4, 12, "", st);
    ffpkyd(f, "CD2_1", 1e-4, 12, "", st);
    ffpkyd(f, "CD2_2", 2.5e-4, 12, "", st);
    ffpkyj(f, "A_ORDER", 2, "", st);
    ffpkyd(f, "A_2_0", 1e-4, 6, "", st);
    ffpkyd(f, "A_0_2", -2e-4, 6, "", st);
    ffpkyj(f, "B_ORDER", 2, "", st);
    ffpkyd(f, "B_1_1", 3e-4, 6, "", st);
}

// The DSS keywords the write must remove: 11 named ones plus AMDX1..20, AMDY1..20 and PPO1..6, 57
// in all; PLTSCALE is not among them and must stay.
const std::vector<std::string> kDssKeys = [] {
    std::vector<std::string> k{"PLTRAH", "PLTRAM",  "PLTRAS",   "PLTDECSN", "PLTDECD", "PLTDECM",
                               "PLTDECS", "CNPIX1", "CNPIX2", "XPIXELSZ", "YPIXELSZ"};
    for (int i = 1; i <= 20; i++) k.push_back("AMDX" + std::to_string(i));
    for (int i = 1; i <= 20; i++) k.push_back("AMDY" + std::to_string(i));
    for (int i = 1; i <= 6; i++) k.push_back("PPO" + std::to_string(i));
    return k;
}();

// A scanned-plate header: the DSS plate solution (no CTYPE) plus a stale
// old-form PC matrix.
void dss(fitsfile* f, int* st)
{
    // An array rather than a literal because ffpkys takes a non-const char*.
    char sign[] = "+";
    ffpkyj(f, "CNPIX1", 7010, "", st);
    ffpkyj(f, "CNPIX2", 6990, "", st);
    ffpkyd(f, "PLTSCALE", 67.2, 4, "", st);
    ffpkyd(f, "XPIXELSZ", 25.28, 4, "", st);
    ffpkyd(f, "YPIXELSZ", 25.28, 4, "", st);
    ffpkyj(f, "PLTRAH", 13, "", st);
    ffpkyj(f, "PLTRAM", 20, "", st);
    ffpkyd(f, "PLTRAS", 6.5, 3, "", st);
    ffpkys(f, "PLTDECSN", sign, "", st);
    ffpkyj(f, "PLTDECD", 30, "", st);
    ffpkyj(f, "PLTDECM", 0, "", st);
    ffpkyd(f, "PLTDECS", 36.0, 2, "", st);
    const double ppo[6] = {0, 0, 177500, 0, 0, 177500};
    for (int i = 0; i < 6; i++) ffpkyg(f, ("PPO" + std::to_string(i + 1)).c_str(), ppo[i], 3, "", st);
    // Only the first six coefficients are given; aggregate initialisation sets the other fourteen
    // to zero.
    double amdx[20] = {67.23783827571, 0.012, -20.5, 1e-5, 2e-5, -1e-5};
    double amdy[20] = {67.19, -0.015, 31.25, -2e-5, 1e-5, 3e-5};
    for (int i = 0; i < 20; i++) {
        // Eleven decimals in fixed format; the history test expects AMDX1 back with exactly these
        // digits.
        ffpkyg(f, ("AMDX" + std::to_string(i + 1)).c_str(), amdx[i], 11, "", st);
        ffpkyg(f, ("AMDY" + std::to_string(i + 1)).c_str(), amdy[i], 11, "", st);
    }
    // A stale PC matrix that does not match the DSS solution; the write must remove it as well.
    ffpkyd(f, "PC001001", 0.9, 12, "", st);
    ffpkyd(f, "PC001002", 0.3, 12, "", st);
    ffpkyd(f, "PC002001", -0.3, 12, "", st);
    ffpkyd(f, "PC002002", 0.9, 12, "", st);
}

// Sky position of a 1-based pixel according to xy2sky; false when it gives none.
bool xy2sky(const std::string& path, double x, double y, double& ra, double& dec)
{
    // Pixel coordinates go to xy2sky as text with three decimals.
    char xs[32], ys[32];
    snprintf(xs, sizeof xs, "%.3f", x);
    snprintf(ys, sizeof ys, "%.3f", y);
    const std::string out = vktest::run_program({"xy2sky", "-d", "-n", "9", path, xs, ys}).out;
    // Succeeds only when the output starts with two numbers; empty output on failure gives false.
    return sscanf(out.c_str(), "%lf %lf", &ra, &dec) == 2;
}

using vktest::wcslib_sky;
using vktest::read_double;

// The first eight columns, the FITS keyword field, with trailing blanks stripped: "HISTORY CNPIX1
// = ..." gives "HISTORY", and an all-blank field gives an empty string because find_last_not_of
// returns npos and npos + 1 is 0.
std::string card_name(const std::string& card)
{
    std::string n = card.substr(0, std::min<size_t>(8, card.size()));
    return n.substr(0, n.find_last_not_of(' ') + 1);
}

// One foreign header: the function writing it, the keywords the write must remove, and the
// solution to write over it.
struct Convention {
    const char* name;
    Keys keys;
    std::vector<std::string> removed;
    Wcs solution;
};

// The tests write through the global frame array, so each one starts from init_globals and
// install_null_hooks.
class WcsReadersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
    }
};

}  // namespace

TEST_F(WcsReadersTest, ForeignConventionsGiveWayToTheWrittenSolution)
{
    // command -v exits with 0 only when xy2sky is found on the path.
    ASSERT_EQ(system("command -v xy2sky >/dev/null 2>&1"), 0) << "xy2sky (wcstools) is needed";
    // The DSS header also carries the stale PC matrix, so those four keywords join its removed
    // list.
    std::vector<std::string> dss_removed = kDssKeys;
    for (const char* k : {"PC001001", "PC001002", "PC002001", "PC002002"}) dss_removed.push_back(k);
    // Each new solution differs from the header's own, as old_pc puts 200.02, -30.01 at pixel (25,
    // 18) while the new one puts 200.0, -30.0 at (30, 20).
    const Convention conventions[] = {
        {"old-form PC", old_pc, {"PC001001", "PC001002", "PC002001", "PC002002"},
         {200.0, -30.0, 30, 20, 2.9e-4, 3.1e-4, 12.5}},
        {"old-form CD", old_cd, {"CD001001", "CD001002", "CD002001", "CD002002"},
         {200.0, -30.0, 30, 20, 2.9e-4, -3.1e-4, -100.0}},
        {"CD with SIP", cd_sip, {"CD1_1", "CD1_2", "CD2_1", "CD2_2", "A_ORDER", "A_2_0", "A_0_2", "B_ORDER", "B_1_1"},
         {200.0, -30.0, 30, 20, 2.9e-4, 3.1e-4, 200.0}},
        {"DSS", dss, dss_removed, {200.03, 30.01, 30, 20, 4.7e-4, 4.7e-4, 0.3}},
    };
    vktest::TempDir dir("vk_wcsreaders_");
    // Four corners and the centre of the 1-based pixel grid, the centre being (30.5, 20.5).
    const double points[][2] = {{1, 1}, {W, 1}, {W, H}, {1, H}, {(W + 1) / 2.0, (H + 1) / 2.0}};
    int n = 0;
    for (const Convention& c : conventions) {
        SCOPED_TRACE(c.name);
        // A new name per convention, since ffinit creates the file.
        const std::string path = dir.file("plate" + std::to_string(n++) + ".fits");
        write_image(path, c.keys);
        const Wcs& w = c.solution;
        // The old header is read as the old solution, which is far from the new.
        double ra0 = NAN, dec0 = NAN, ra1 = NAN, dec1 = NAN;
        char type[] = "-TAN";
        int st = 0;
        ASSERT_TRUE(xy2sky(path, 1, 1, ra0, dec0));
        // Over 1 arcsecond between the old header's reading and the new solution shows the check
        // below would catch a reader still using the old cards.
        ffwldp(1, 1, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota, type, &ra1, &dec1, &st);
        EXPECT_GT(separation_arcsec(ra0, dec0, ra1, dec1), 1.0);

        frame[0].filename = path;
        ASSERT_EQ(update_wcs_interactive(frame, 0, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota),
                  VK_OK);

        // The solution is read back from the file, so the reference uses the values as written and
        // rounded, not w.
        const Wcs back{read_double(path, "CRVAL1"), read_double(path, "CRVAL2"), read_double(path, "CRPIX1"),
                       read_double(path, "CRPIX2"), read_double(path, "CDELT1"), read_double(path, "CDELT2"),
                       read_double(path, "CROTA2")};
        for (const auto& p : points) {
            SCOPED_TRACE(testing::Message() << "pixel " << p[0] << "," << p[1]);
            double ra = NAN, dec = NAN, ra_x = NAN, dec_x = NAN, ra_w = NAN, dec_w = NAN;
            st = 0;
            // Sky position from the written keywords through CFITSIO, the reference both readers
            // must match within 0.01 arcsecond.
            ffwldp(p[0], p[1], back.crval1, back.crval2, back.crpix1, back.crpix2, back.cdelt1, back.cdelt2,
                   back.crota, type, &ra, &dec, &st);
            ASSERT_EQ(st, 0);
            ASSERT_TRUE(xy2sky(path, p[0], p[1], ra_x, dec_x));
            EXPECT_LT(separation_arcsec(ra, dec, ra_x, dec_x), 0.01) << "xy2sky " << ra_x << " " << dec_x;
            ASSERT_TRUE(wcslib_sky(path, p[0], p[1], ra_w, dec_w));
            EXPECT_LT(separation_arcsec(ra, dec, ra_w, dec_w), 0.01) << "wcslib " << ra_w << " " << dec_w;
        }

        // Every removed keyword survives, with its value, in a HISTORY card.
        const std::vector<std::string> after = cards(path);
        // A removed keyword must have no active card and a HISTORY card starting with "HISTORY K =
        // " and ending with the replacement note; rfind at position 0 tests the prefix.
        for (const std::string& k : c.removed) {
            bool active = false, kept = false;
            for (const std::string& card : after) {
                if (card_name(card) == k) active = true;
                if (card.rfind("HISTORY " + k + " = ", 0) == 0 &&
                    card.find(" (replaced by vornaskel)") != std::string::npos)
                    kept = true;
            }
            EXPECT_FALSE(active) << k;
            EXPECT_TRUE(kept) << k;
        }
        // PLTSCALE is in no removed list and only the DSS header has it, so it must survive there
        // and appear nowhere else.
        bool pltscale = false;
        for (const std::string& card : after) pltscale |= card_name(card) == "PLTSCALE";
        EXPECT_EQ(pltscale, std::string(c.name) == "DSS");
    }
}

TEST_F(WcsReadersTest, HistoryCardKeepsTheValueAsWritten)
{
    vktest::TempDir dir("vk_wcsreaders_");
    const std::string path = dir.file("plate.fits");
    write_image(path, dss);
    frame[0].filename = path;
    ASSERT_EQ(update_wcs_interactive(frame, 0, 200.03, 30.01, 30, 20, 4.7e-4, 4.7e-4, 0.3), VK_OK);
    std::vector<std::string> history;
    for (const std::string& card : cards(path))
        if (card_name(card) == "HISTORY") history.push_back(card);
    // 57 DSS keywords plus the four stale PC cards, and no other HISTORY card.
    ASSERT_EQ(history.size(), kDssKeys.size() + 4);
    // CNPIX1 is the first removed card in the header as dss writes it, so HISTORY cards follow
    // header order, not kDssKeys order; string values keep their FITS quotes and padding, as the
    // PLTDECSN card shows.
    EXPECT_EQ(history[0], "HISTORY CNPIX1 = 7010 (replaced by vornaskel)");
    EXPECT_NE(std::find(history.begin(), history.end(), "HISTORY AMDX1 = 67.23783827571 (replaced by vornaskel)"),
              history.end());
    EXPECT_NE(std::find(history.begin(), history.end(), "HISTORY PLTDECSN = '+       ' (replaced by vornaskel)"),
              history.end());
}

// Headers that carry plate-solution keywords twice, a CDELT1 copy that is
// no number, the pole of an earlier solution or a junk DATE-OBS before the
// real one. The loader reads the first copy of each keyword, as a FITS
// reader takes it; after the write every keyword written stands once (the
// other copies kept in HISTORY cards), and the loader and wcslib read the
// solution written. The frame's time is the same before and after.
TEST_F(WcsReadersTest, DuplicatedKeywordsGiveWayToTheWrittenSolution)
{
    struct Case {
        const char* name;
        std::vector<std::string> cards;  // after SIMPLE .. NAXIS2
        // When false the loader's first CDELT1 is not a number, so the pre-write check is skipped.
        bool first_is_read;              // the loader reads kFirst before the write
        std::vector<std::string> history;
    };
    // Seven raw cards giving kFirst; each case places them before or after other copies.
    const std::vector<std::string> base = {"CRVAL1  =                200.0", "CRVAL2  =                -30.0",
                                           "CRPIX1  =                 25.0", "CRPIX2  =                 18.0",
                                           "CDELT1  =              -0.0003", "CDELT2  =               0.0003",
                                           "CROTA2  =                  0.0"};
    const Wcs kFirst{200.0, -30.0, 25, 18, -3e-4, 3e-4, 0};
    // Builds a header with CTYPEs, DATE-OBS and EXPTIME, then base, then the extra cards, so the
    // extras are the later copies.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> c = {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'",
                                      "DATE-OBS= '2024-03-01T22:00:00'", "EXPTIME =                 60.0"};
        c.insert(c.end(), base.begin(), base.end());
        c.insert(c.end(), extra.begin(), extra.end());
        return c;
    };
    const Case cases[] = {
        {"CRVAL and CDELT twice",
         with({"COMMENT later copies", "CRVAL1  =                200.1", "CRVAL2  =                -30.1",
               "CDELT1  =              -0.0005", "CDELT2  =               0.0005"}),
         true,
         {"CRVAL1 = 200.1 (replaced by vornaskel)", "CRVAL2 = -30.1 (replaced by vornaskel)",
          "CDELT1 = -0.0005 (replaced by vornaskel)", "CDELT2 = 0.0005 (replaced by vornaskel)"}},
        {"a CDELT1 copy that is a string", with({"CDELT1  = 'unknown'"}), true,
         {"CDELT1 = 'unknown' (replaced by vornaskel)"}},
        {"a string CDELT1 before the number",
         {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CDELT1  = 'unknown'", base[0], base[1], base[2], base[3],
          base[4], base[5], base[6]},
         false,
         {"CDELT1 = -0.0003 (replaced by vornaskel)"}},
        {"LONPOLE 0 and LATPOLE of an earlier solution",
         with({"LONPOLE =                  0.0", "LATPOLE =                -30.0", "PV1_3   =                  0.0"}), true,
         {"LONPOLE = 0.0 (replaced by vornaskel)", "LATPOLE = -30.0 (replaced by vornaskel)",
          "PV1_3 = 0.0 (replaced by vornaskel)"}},
        {"a junk DATE-OBS before the real one",
         {"DATE-OBS= 'junk'", "CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", base[0], base[1], base[2], base[3],
          base[4], base[5], base[6], "DATE-OBS= '2024-03-01T22:00:00'", "EXPTIME =                 60.0"},
         true,
         {}},
    };
    const Wcs w{200.02, -30.01, 30, 20, 2.9e-4, 3.1e-4, 12.5};
    // These 13 keywords must each stand exactly once after the write.
    const char* const written[] = {"CTYPE1", "CRPIX1", "CRVAL1",  "CDELT1",  "CROTA1", "CTYPE2", "CRPIX2",
                                   "CRVAL2", "CDELT2", "CROTA2", "EQUINOX", "RADESYS", "MATCHED"};
    vktest::TempDir dir("vk_wcsreaders_");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("dup" + std::to_string(n++) + ".fits");
        // A minimal primary header for a 60 by 40 16-bit image, matching the W * H * 2 data bytes
        // write_raw appends.
        std::vector<std::string> header = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                          "NAXIS   =                    2", "NAXIS1  =                   60",
                                          "NAXIS2  =                   40"};
        header.insert(header.end(), c.cards.begin(), c.cards.end());
        vktest::write_raw(path, header, W * H * 2);
        frame[0].filename = path;
        ASSERT_EQ(load_frame(frame, 0), VK_OK);
        // A copy, so the time fields can be compared after the frame is reloaded.
        const Frame before = frame[0];
        if (c.first_is_read) {
            const FitsHeaderInfo& h = before.header;
            const double got[] = {h.crval1, h.crval2, h.crpix1, h.crpix2, h.cdelt1, h.cdelt2, h.crota};
            const double want[] = {kFirst.crval1, kFirst.crval2, kFirst.crpix1, kFirst.crpix2, kFirst.cdelt1, kFirst.cdelt2, kFirst.crota};
            for (int i = 0; i < 7; i++) EXPECT_NEAR(got[i], want[i], 1e-12) << "value " << i << " before the write";
        }

        ASSERT_EQ(update_wcs_interactive(frame, 0, w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota),
                  VK_OK);
        // Removing and reloading makes the checks read the file, not the frame as
        // update_wcs_interactive left it.
        remove_frame(frame, 0);
        ASSERT_EQ(load_frame(frame, 0), VK_OK);
        const Frame& after = frame[0];
        const FitsHeaderInfo& h = after.header;
        const double got[] = {h.crval1, h.crval2, h.crpix1, h.crpix2, h.cdelt1, h.cdelt2, h.crota};
        const double want[] = {w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota};
        // A relative tolerance, 1.25e-10 for crota 12.5; every wanted value is nonzero, so no
        // bound is zero.
        for (int i = 0; i < 7; i++) EXPECT_NEAR(got[i], want[i], 1e-11 * std::fabs(want[i])) << "value " << i;
        // xscale is |CDELT1| in arcseconds: 2.9e-4 * 3600 = 1.044.
        EXPECT_EQ(after.xscale, std::fabs(w.cdelt1 * 3600));
        EXPECT_EQ(after.jd, before.jd);
        EXPECT_EQ(after.has_time, before.has_time);
        EXPECT_EQ(after.hour, before.hour);
        remove_frame(frame, 0);

        const double points[][2] = {{1, 1}, {W, 1}, {W, H}, {(W + 1) / 2.0, (H + 1) / 2.0}};
        for (const auto& p : points) {
            double ra = NAN, dec = NAN, ra_w = NAN, dec_w = NAN;
            char type[] = "-TAN";
            int st = 0;
            ffwldp(p[0], p[1], w.crval1, w.crval2, w.crpix1, w.crpix2, w.cdelt1, w.cdelt2, w.crota, type, &ra, &dec, &st);
            ASSERT_TRUE(wcslib_sky(path, p[0], p[1], ra_w, dec_w));
            // Tighter than the conventions test, as w itself is compared with what wcslib reads.
            EXPECT_LT(separation_arcsec(ra, dec, ra_w, dec_w), 0.001) << "wcslib at " << p[0] << "," << p[1];
        }
        std::vector<std::string> history;
        const std::vector<std::string> after_cards = cards(path);
        for (const char* k : written) {
            int copies = 0;
            for (const std::string& card : after_cards) copies += card_name(card) == k;
            EXPECT_EQ(copies, 1) << k;
        }
        for (const std::string& card : after_cards)
            if (card_name(card) == "HISTORY") history.push_back(card.substr(8));
        EXPECT_EQ(history, c.history);
    }
}
