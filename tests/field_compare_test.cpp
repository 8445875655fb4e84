// Field comparison end to end on generated fields, the polynomial plate fit
// and the matching log.
#include <gtest/gtest.h>

#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "blink.hpp"
#include "clock.hpp"
#include "field_compare/field_compare.hpp"
#include "field_compare/konstelacije.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "settings.hpp"
#include "support/synth_stars.hpp"
#include "synth/synth.hpp"
#include "usno/skywindow.hpp"

namespace {

// Frame 0 set up as the Match stars driver leaves it before the comparison:
// image stars from the generator's true positions (plus centroid noise),
// the catalog grid from the header WCS (with its pointing error) and the
// catalog stars that fall into the grid with its margin.
struct Scene {
    synth::FieldSpec spec;
    std::vector<synth::Star> stars;
};

Scene setup_frame(const synth::FieldSpec& spec, double noise, unsigned seed)
{
    Scene sc{spec, synth::make_stars(spec)};
    Frame& f = frame[0];
    const synth::Wcs h = synth::header_wcs(spec);
    f.info.width = spec.width;
    f.info.height = spec.height;
    f.info.xmin = 1;
    f.info.ymin = 1;
    f.info.xmax = spec.width - 2;
    f.info.ymax = spec.height - 2;
    f.header.crval1 = h.crval1;
    f.header.crval2 = h.crval2;
    f.header.crpix1 = h.crpix1;
    f.header.crpix2 = h.crpix2;
    f.header.cdelt1 = h.cdelt1;
    f.header.cdelt2 = h.cdelt2;
    f.header.crota = h.crota;
    f.xscale = std::fabs(h.cdelt1) * 3600;
    f.yscale = std::fabs(h.cdelt2) * 3600;
    f.rotation = h.crota;
    f.match = start_up_match_options();
    CatalogMap& m = f.map;
    m.nx = f.info.xmax - f.info.xmin + 3;
    m.ny = f.info.ymax - f.info.ymin + 3;
    char type[] = "-TAN";
    int status = 0;
    ffwldp((f.info.xmin + f.info.xmax) / 2 + 1, (f.info.ymin + f.info.ymax) / 2 + 1, h.crval1, h.crval2, h.crpix1,
           h.crpix2, h.cdelt1, h.cdelt2, h.crota, type, &m.ra, &m.dec, &status);
    if (m.ra >= 360) m.ra -= 360;
    m.width = f.xscale * m.nx / 3600;
    m.height = f.yscale * m.ny / 3600;
    m.rotation = f.rotation;
    m.extarea = 0.3f;
    m.minmag = -2;
    m.maxmag = 18;

    std::mt19937 rng(seed);
    std::normal_distribution<double> err(0, noise);
    f.imagelist = StarList{};
    f.star = StarList{};
    RecordTest accept(m);
    for (const synth::Star& s : sc.stars) {
        if (s.in_image) f.imagelist.s.push_back(vktest::noisy_image_star(s, [&] { return err(rng); }));
        double gx, gy;
        if (accept.position(s.ra, s.dec, gx, gy) && accept.magnitude(static_cast<float>(s.mag_red))) {
            Star cs = vktest::usno_catalog_star(s, gx, gy, static_cast<int32_t>(f.star.s.size()));
            cs.mag1 = static_cast<float>(s.mag_blue);
            cs.mag2 = static_cast<float>(s.mag_red);
            f.star.s.push_back(cs);
        }
    }
    f.imagelist.n = static_cast<int32_t>(f.imagelist.s.size());
    f.star.n = static_cast<int32_t>(f.star.s.size());
    m.n = f.star.n;
    return sc;
}

double sep_arcsec(double ra1, double dec1, double ra2, double dec2) { return synth::separation_deg(ra1, dec1, ra2, dec2) * 3600; }

double wcs_rms_arcsec(const Frame& f, const synth::Wcs& truth)
{
    double s = 0;
    int n = 0;
    for (int i = 0; i <= 8; i++)
        for (int j = 0; j <= 8; j++) {
            double x = (f.info.width - 1) * i / 8.0, y = (f.info.height - 1) * j / 8.0, r1, d1, r2, d2;
            char type[] = "-TAN";
            int status = 0;
            ffwldp(x + 1, y + 1, f.header.crval1, f.header.crval2, f.header.crpix1, f.header.crpix2, f.header.cdelt1,
                   f.header.cdelt2, f.header.crota, type, &r1, &d1, &status);
            EXPECT_EQ(status, 0);
            synth::pixel_to_sky(truth, x, y, r2, d2);
            s += std::pow(sep_arcsec(r1, d1, r2, d2), 2);
            n++;
        }
    return std::sqrt(s / n);
}

class FieldCompareTest : public ::testing::Test {
protected:
    void SetUp() override {
        init_globals();
        install_null_hooks();
        log_ = tmpfile();
        state.log = log_;
        vk_now = [] { return static_cast<time_t>(1700000000); };
    }
    void TearDown() override {
        state.log = stdout;
        fclose(log_);
        reset_clock();
    }
    std::string log_text() {
        fflush(log_);
        rewind(log_);
        std::string s;
        char buf[4096];
        size_t k;
        while ((k = fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, k);
        return s;
    }
    FILE* log_ = nullptr;
};

}  // namespace

struct EndToEnd {
    const char* name;
    double ra, dec, rotation;
    bool east_left;
    double err_ra, err_dec, err_rot;  // arcsec, arcsec, degrees
    int fitorder;
};

void PrintTo(const EndToEnd& c, std::ostream* os) { *os << c.name; }

class FieldCompareEndToEnd : public FieldCompareTest, public ::testing::WithParamInterface<EndToEnd> {};

// A header pointing a few arcminutes off, with a wrong rotation: the WCS
// adopted through the window agrees with the generator's truth over the
// image, every image star gets its true position, and the matched catalog
// numbers are the true ones.
TEST_P(FieldCompareEndToEnd, RecoversTheTrueSolution)
{
    const EndToEnd c = GetParam();
    synth::FieldSpec spec;
    spec.ra = c.ra;
    spec.dec = c.dec;
    spec.rotation = c.rotation;
    spec.east_left = c.east_left;
    spec.err_ra_arcsec = c.err_ra;
    spec.err_dec_arcsec = c.err_dec;
    spec.err_rot_deg = c.err_rot;
    spec.seed = static_cast<std::uint64_t>(1000 + c.dec * 7 + c.rotation);
    Scene sc = setup_frame(spec, 0.1, 17);
    Frame& f = frame[0];
    f.match.fitorder = c.fitorder;
    hooks.offer_solution = newwcs;
    int shown = 0;
    hooks.show_wcs = [&](const std::vector<std::string>&, const std::vector<std::string>&) {
        shown++;
        return WCS_YES;
    };
    int count = field_compare(f.imagelist, f.star, f.match, frame, 0);
    ASSERT_GT(count, 100);
    EXPECT_EQ(shown, 1);

    const synth::Wcs truth = synth::true_wcs(spec);
    EXPECT_LT(wcs_rms_arcsec(f, truth), 0.3);

    std::map<int, const synth::Star*> by_index;
    for (const synth::Star& s : sc.stars) by_index[s.index] = &s;
    int matched = 0, right = 0;
    double sum2 = 0;
    for (int i = 0; i < f.imagelist.n; i++) {
        const Star& s = f.imagelist.s[i];
        const synth::Star& t = *by_index.at(s.index);
        sum2 += std::pow(sep_arcsec(s.ra, s.dec, t.ra, t.dec), 2);
        if (i > 0) {
            EXPECT_GE(f.imagelist.s[i - 1].flux, s.flux);
        }
        if (s.match < 0) {
            EXPECT_EQ(s.catalog, '0');
            EXPECT_EQ(s.number, 0);
            continue;
        }
        matched++;
        const Star& cs = f.star.s[s.match];
        EXPECT_EQ(cs.match, i);
        EXPECT_EQ(s.catalog, 'u');
        if (s.number == s.index) right++;
        EXPECT_EQ(s.residual, cs.residual);
        EXPECT_LE(s.residual, 1.0f);
        // The partner now carries its position in image pixels.
        EXPECT_LT(std::hypot(cs.x - s.x, cs.y - s.y), 2.0);
    }
    EXPECT_EQ(matched, count);
    EXPECT_GE(right, 0.95 * matched);
    // Nearly every image star has its catalog star, across RA 0 too.
    EXPECT_GE(matched, 0.9 * f.imagelist.n);
    EXPECT_LT(std::sqrt(sum2 / f.imagelist.n), 0.3);
    EXPECT_EQ(trglob.a, trglob.a);
    EXPECT_GE(trglob.chi2, 0);
    EXPECT_NEAR(f.match.magfac, std::log10(1 / trglob.mag_b), 1e-6);
    EXPECT_EQ(f.match.fitorder, c.fitorder);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, FieldCompareEndToEnd,
    ::testing::Values(EndToEnd{"dec30_mirrored", 150, 30, 0, true, 150, -90, 2, 1},
                      EndToEnd{"dec30_turned", 150, 30, 33, false, -120, 60, -4, 1},
                      EndToEnd{"dec60_turned_mirrored", 210, 60, -75, true, 200, 100, 3, 2},
                      EndToEnd{"dec80_mirrored", 45, 80, 12, true, -180, 120, 1, 1},
                      EndToEnd{"dec80_half_turn", 300, 80, 180, false, 150, -150, 0, 3},
                      EndToEnd{"south_mirrored", 100, -40, 140, true, 90, 90, -2, 1},
                      EndToEnd{"across_ra0", 0.05, 20, 20, true, 240, 30, 2, 1},
                      EndToEnd{"across_ra0_not_mirrored", 359.97, -10, -100, false, -200, -60, 1, 2}),
    [](const testing::TestParamInfo<EndToEnd>& i) { return std::string(i.param.name); });

// Right fields from sparse to crowded pass the check that a solution
// explains the field, and their solution is the one the comparison found
// before it checked its solutions, to the precision that the log and the
// WCS window print it.
TEST_F(FieldCompareTest, RightFieldsKeepTheirSolution)
{
    struct Case {
        const char* name;
        int width, height, stars;
        double scale, rotation, err_ra, err_dec, err_rot, mag_max;
        int fitorder;
        int count;                     // matched image stars
        const char *x2, *y2;           // the refined transformation's log lines
        std::vector<std::string> wcs;  // the WCS window's new column
        const char* brightest;         // RA and Dec of the brightest image star
    };
    const Case cases[] = {
        {"60 stars, 5\"/px", 1024, 1024, 60, 5, 0, 200, 100, 1, 17, 1, 49,
         "       x2 = -0.999844 x1 +0.017991 y1 +972.392714", "       y2 = 0.018048 x1 +0.999909 y1 -28.426562",
         {"10:00:00.01", "+30:00:00.1", " 512.00", " 512.00", "  5.000", " -5.000", " 180.00"},
         "150.315646 30.654414"},
        {"100 stars", 1024, 1024, 100, 1.5, 0, 100, 50, 1, 17, 1, 91,
         "       x2 = -0.999806 x1 +0.017714 y1 +945.601395", "       y2 = 0.017740 x1 +0.999982 y1 -41.189202",
         {"10:00:00.00", "+30:00:00.0", " 512.00", " 512.00", "  1.500", " -1.500", " 180.00"},
         "150.094253 30.196407"},
        {"300 stars on 512 x 512", 512, 512, 300, 1.5, 20, 60, -40, 0.5, 17, 1, 299,
         "       x2 = -0.999969 x1 +0.008836 y1 +479.594963", "       y2 = 0.008817 x1 +0.999989 y1 +36.764641",
         {"10:00:00.00", "+30:00:00.0", " 256.00", " 256.00", "  1.500", " -1.500", "-160.00"},
         "150.119415 30.008798"},
        {"1000 stars, order 2", 1024, 1024, 1000, 1.5, 7, 100, 50, 1, 17, 2, 1024,
         "       x2 = -0.999758 x1 +0.017758 y1 +942.173522", "       y2 = 0.017793 x1 +0.999792 y1 -32.680347",
         {"10:00:00.00", "+30:00:00.0", " 512.00", " 512.00", "  1.500", " -1.500", "-173.00"},
         "150.184227 30.186292"},
        {"1600 stars on 512 x 512", 512, 512, 1600, 1.5, 0, 60, -40, 0, 17, 1, 1626,
         "       x2 = -1.000107 x1 +0.000042 y1 +470.031554", "       y2 = 0.000044 x1 +1.000003 y1 +26.653297",
         {"10:00:00.00", "+30:00:00.0", " 256.00", " 256.00", "  1.500", " -1.500", "-179.99"},
         "150.104334 30.082873"},
        {"3000 stars, order 3", 1024, 1024, 3000, 1.5, -30, -90, 70, 1, 17, 3, 3067,
         "       x2 = -0.999797 x1 +0.017196 y1 +1088.215583", "       y2 = 0.017127 x1 +0.999754 y1 -20.308472",
         {"10:00:00.00", "+30:00:00.0", " 512.00", " 512.00", "  1.500", " -1.500", " 150.00"},
         "149.779456 29.956937"},
        {"5000 stars", 1024, 1024, 5000, 1.5, 0, 100, 50, 1, 19, 1, 2541,
         "       x2 = -0.999779 x1 +0.017735 y1 +945.588456", "       y2 = 0.017632 x1 +0.999765 y1 -41.014856",
         {"10:00:00.00", "+30:00:00.0", " 512.00", " 512.00", "  1.500", " -1.500", "-179.99"},
         "149.833899 29.867220"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synth::FieldSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.stars = c.stars;
        spec.scale = c.scale;
        spec.rotation = c.rotation;
        spec.err_ra_arcsec = c.err_ra;
        spec.err_dec_arcsec = c.err_dec;
        spec.err_rot_deg = c.err_rot;
        spec.mag_max = c.mag_max;
        setup_frame(spec, 0.1, 17);
        Frame& f = frame[0];
        f.match.fitorder = c.fitorder;
        hooks.offer_solution = newwcs;
        std::vector<std::string> offered;
        hooks.show_wcs = [&](const std::vector<std::string>&, const std::vector<std::string>& new_values) {
            offered = new_values;
            return WCS_NO;
        };
        rewind(log_);
        ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
        EXPECT_EQ(field_compare(f.imagelist, f.star, f.match, frame, 0), c.count);
        const std::string text = log_text();
        const size_t refined = text.find("    Second coordinate system transformation:\n");
        ASSERT_NE(refined, std::string::npos) << text;
        EXPECT_NE(text.find(std::string(c.x2) + "\n" + c.y2 + "\n", refined), std::string::npos) << text;
        EXPECT_EQ(offered, c.wcs);
        char brightest[64];
        snprintf(brightest, sizeof brightest, "%9.6f %9.6f", f.imagelist.s[0].ra, f.imagelist.s[0].dec);
        EXPECT_STREQ(brightest, c.brightest);
        EXPECT_TRUE(solution_check.accepted);
        EXPECT_LT(solution_check.field.log10_probability, -40);
        EXPECT_LT(solution_check.bright.log10_probability, -40);
    }
}

TEST_F(FieldCompareTest, LogLinesAndMarkers)
{
    synth::FieldSpec spec;
    spec.err_ra_arcsec = 100;
    spec.rotation = 10;
    setup_frame(spec, 0.1, 3);
    Frame& f = frame[0];
    f.nobj = 0;
    int count = field_compare(f.imagelist, f.star, f.match, frame, 0);
    ASSERT_GT(count, 0);
    std::string text = log_text();
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    char n1[64], n2[64];
    snprintf(n1, sizeof n1, "    Number of stars in the first list:%d", 300 - 0 * 1);
    const std::vector<std::string> head = {
        std::string(50, '='),
        "Vornaskel 3.13 field_compare Tue Nov 14 22:13:20 2023",
        "  - START",
        "    minimal value to accept constellation: 15.000000",
        "    number of neighbouring stars in a constellation: 12",
        "    minimal distance between stars in a constellation: 20.0",
        "    number of stars used for initial matching: 40",
        "    maximum allowed positional error for a star in constellation: 6.0",
        "    maximum allowed magnitude error for a star in constellation: 100.0",
    };
    ASSERT_GT(lines.size(), head.size() + 20);
    for (size_t i = 0; i < head.size(); i++) EXPECT_EQ(lines[i], head[i]) << i;
    snprintf(n1, sizeof n1, "    Number of stars in the first list:%d", f.imagelist.n);
    snprintf(n2, sizeof n2, "    Number of stars in the second list:%d", f.star.n);
    EXPECT_EQ(lines[9], n1);
    EXPECT_EQ(lines[10], n2);
    // The remaining lines in order, by their fixed parts.
    const std::vector<std::string> prefixes = {
        "    Coordinate system transformation:", "       x2 = ", "       y2 = ", "       Chi squared / point=",
        "    Magnitude transformation:", "       mag2 = 0.000000 +", "       sigma_a = 0.000000, sigma_b = 0.000000",
        "    Number of matched stars:", "    Second coordinate system transformation:", "       Number of points:",
        "       x2 = ", "       y2 = ", "       Chi squared / point=", "    Magnitude transformation:",
        "       mag2 = 0.000000 +", "       sigma_a = 0.000000, sigma_b = 0.000000", "Requested order of fit: 1",
        "Performed order of fit: 1", "    RESULTS:", "      Number of successfully matched stars:" + std::to_string(count),
        "Vornaskel 3.13 field_compare Tue Nov 14 22:13:20 2023", " - END", std::string(50, '+')};
    ASSERT_EQ(lines.size(), 11 + prefixes.size());
    for (size_t i = 0; i < prefixes.size(); i++)
        EXPECT_EQ(lines[11 + i].compare(0, prefixes[i].size(), prefixes[i]), 0) << lines[11 + i];
    EXPECT_TRUE(lines.back() == std::string(50, '+'));

    // One blue box per bright image star, sized by flux, never negative.
    ASSERT_EQ(f.nobj, 40);
    for (int i = 0; i < f.nobj; i++) {
        EXPECT_EQ(f.obj[i].color, 4);
        EXPECT_EQ(f.obj[i].shape, 1);
        EXPECT_TRUE(f.obj[i].label.empty());
        EXPECT_GE(f.obj[i].size, 0);
        EXPECT_LE(f.obj[i].size, 4.5f + 1e-5f);
    }
}

TEST_F(FieldCompareTest, UnrelatedCatalogFailsAndKeepsTheLastSolution)
{
    synth::FieldSpec spec;
    setup_frame(spec, 0.1, 5);
    Frame& f = frame[0];
    // A catalog of another sky: the same brightness, scrambled positions.
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> pos(-300, 1300);
    for (int i = 0; i < f.star.n; i++) f.star.s[i].x = pos(rng), f.star.s[i].y = pos(rng);
    trglob = Transformation{};
    trglob.c = 12345;
    hooks.offer_solution = newwcs;
    int shown = 0;
    hooks.show_wcs = [&](const std::vector<std::string>&, const std::vector<std::string>&) { return ++shown, WCS_NO; };
    EXPECT_EQ(field_compare(f.imagelist, f.star, f.match, frame, 0), VK_COUNT_FAIL);
    EXPECT_EQ(trglob.c, 12345);
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(f.nobj, 40);  // the bright-star markers stay
    EXPECT_EQ(log_text().find(" - END"), std::string::npos);
}

// Equal bright lists make the catalog the pattern list; the inverted result
// still maps image pixels onto the grid.
TEST_F(FieldCompareTest, InvertedPatternMatching)
{
    synth::FieldSpec spec;
    spec.rotation = 25;
    spec.err_dec_arcsec = 120;
    setup_frame(spec, 0.05, 9);
    Frame& f = frame[0];
    f.map.extarea = 0;  // the catalog bright list is then as long as the image one
    int count = field_compare(f.imagelist, f.star, f.match, frame, 0);
    ASSERT_GT(count, 100);
    double X, Y;
    const Star& s = f.imagelist.s[0];
    ASSERT_GE(s.match, 0);
    apply_transformation(trglob, s.x, s.y, X, Y);
    double gx, gy;
    ASSERT_EQ(sky_to_grid(f.map, f.star.s[s.match].ra, f.star.s[s.match].dec, gx, gy), 0);
    EXPECT_NEAR(X, gx - 1, 0.5);
    EXPECT_NEAR(Y, gy - 1, 0.5);
}

// A plate polynomial of order 3 through exact catalog positions is found
// again term by term.
TEST_F(FieldCompareTest, CubicDistortionIsRecovered)
{
    const int W = 1000, H = 800;
    double truex[21] = {500, 990, 15, 3, -2, 1.5, 0.8, -0.4, 0.3, 0.6};
    double truey[21] = {400, -12, 805, 1, 2.5, -3, -0.5, 0.2, 0.9, -0.7};
    StarList img, cat;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> px(0, W), py(0, H);
    for (int i = 0; i < 60; i++) {
        Star s;
        s.x = px(rng);
        s.y = py(rng);
        s.match = i;
        double t[21];
        plate_term_values(3, (s.x - W / 2.0) / W, (s.y - H / 2.0) / H, t);
        Star c;
        for (int k = 0; k < 10; k++) c.x += truex[k] * t[k], c.y += truey[k] * t[k];
        c.match = i;
        img.s.push_back(s);
        cat.s.push_back(c);
    }
    img.n = cat.n = 60;
    MatchOptions mo;
    mo.fitorder = 3;
    mo.xcoef[15] = 42;  // beyond the terms of order 3: kept
    ASSERT_EQ(do_higher_order(60, img, cat, Transformation{}, mo, W, H), VK_OK);
    EXPECT_EQ(mo.fitorder, 3);
    for (int k = 0; k < 10; k++) {
        EXPECT_NEAR(mo.xcoef[k], truex[k], 1e-6) << k;
        EXPECT_NEAR(mo.ycoef[k], truey[k], 1e-6) << k;
    }
    EXPECT_EQ(mo.xcoef[15], 42);
}

TEST_F(FieldCompareTest, OrderIsLoweredByStarCount)
{
    struct Case {
        int np, requested, performed;
    };
    const Case cases[] = {{11, 5, 1}, {11, 1, 1}, {12, 5, 2}, {19, 3, 2}, {20, 5, 3}, {20, 2, 2}, {29, 4, 3},
                          {30, 4, 4}, {30, 5, 4}, {41, 5, 4}, {42, 5, 5}, {100, 3, 3}, {100, 0, 1}, {100, 9, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.np << " stars, order " << c.requested);
        StarList img, cat;
        std::mt19937 rng(c.np);
        std::uniform_real_distribution<double> p(0, 500);
        for (int i = 0; i < c.np; i++) {
            Star s;
            s.x = p(rng);
            s.y = p(rng);
            s.match = i;
            Star k = s;
            k.x = 2 * s.x + 1;
            img.s.push_back(s);
            cat.s.push_back(k);
        }
        img.n = cat.n = c.np;
        MatchOptions mo;
        mo.fitorder = c.requested;
        ASSERT_EQ(do_higher_order(c.np, img, cat, Transformation{}, mo, 500, 500), VK_OK);
        EXPECT_EQ(mo.fitorder, c.performed);
        // Whatever the order, the linear map comes back.
        EXPECT_NEAR(mo.xcoef[0], 501, 1e-5);
        EXPECT_NEAR(mo.xcoef[1], 1000, 1e-4);
        EXPECT_NEAR(mo.ycoef[2], 500, 1e-4);
    }
}

TEST_F(FieldCompareTest, FailedPolynomialFitLeavesTheCoefficients)
{
    StarList img, cat;
    for (int i = 0; i < 20; i++) {
        Star s;
        s.x = i * 10;
        s.y = (i * 37) % 200;
        s.match = i;
        img.s.push_back(s);
        cat.s.push_back(s);
    }
    cat.s[5].x = NAN;
    img.n = cat.n = 20;
    MatchOptions mo;
    mo.fitorder = 1;
    mo.xcoef[0] = 7;
    install_batch_hooks();
    testing::internal::CaptureStderr();
    EXPECT_EQ(do_higher_order(20, img, cat, Transformation{}, mo, 200, 200), VK_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "High order fitting failed!!\n");
    EXPECT_EQ(mo.xcoef[0], 7);
    install_null_hooks();
    std::vector<std::string> alerts;
    hooks.alert = [&](const char* t, const char* a, const char* b) { alerts.push_back(std::string(t) + "|" + a + "|" + b); };
    EXPECT_EQ(do_higher_order(20, img, cat, Transformation{}, mo, 200, 200), VK_FAIL);
    EXPECT_EQ(alerts, std::vector<std::string>{"High order fitting failed!||"});
}

// Blue box sizes follow the logarithm of the flux relative to the brightest
// star; a flux whose logarithm is no number (saturated) gets the full size,
// and a flux below 1 never a negative one.
TEST_F(FieldCompareTest, BrightStarMarkerSizes)
{
    Frame& f = frame[0];
    f.info.width = f.info.height = 1000;
    const float flux[] = {1000, 10, 0.5f, -5};
    const float size[] = {4.5f, 1.5f, 0, 4.5f};
    f.imagelist = StarList{};
    for (int i = 0; i < 4; i++) {
        Star s;
        s.x = 100 + 200 * i;
        s.y = 500;
        s.flux = flux[i];
        s.index = i;
        f.imagelist.s.push_back(s);
    }
    f.imagelist.n = 4;
    f.star = f.imagelist;
    f.match = start_up_match_options();
    EXPECT_EQ(field_compare(f.imagelist, f.star, f.match, frame, 0), VK_COUNT_FAIL);
    ASSERT_EQ(f.nobj, 4);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(flux[i]);
        // The markers come in position order, as the bright list is sorted.
        EXPECT_EQ(f.obj[i].x, 100 + 200 * i);
        EXPECT_NEAR(f.obj[i].size, size[i], 1e-5);
    }
}

// The whole line matches format (one line end at the end), its numbers
// read into figures.
static bool line_matches(const std::string& line, const char* format, double* figures)
{
    int used = -1;
    int got = sscanf(line.c_str(), format, &figures[0], &figures[1], &used);
    (void)got;
    return used == static_cast<int>(line.size());
}

// A failed comparison says, in one log line at its end, which step failed
// and the figure that decided it.
TEST_F(FieldCompareTest, FailureNamesTheStepAndItsFigure)
{
    struct Case {
        const char* name;
        double noise;  // centroid noise, pixels
        std::function<void(Frame&)> spoil;
        bool progress;  // the progress window shown
        const char* format;  // of the last log line: two numbers, then %n
        double lo[2], hi[2];   // the range of each number
    };
    const Case cases[] = {
        {"too few stars for a pattern", 0.1,
         [](Frame& f) {
             f.imagelist.s.resize(3);
             f.imagelist.n = 3;
         },
         false, "    Pattern matching: %lf stars in the pattern list, at least %lf needed\n%n", {3, 4}, {3, 4}},
        // No constellation reaches the minimum: the best score there is.
        {"unrelated catalog", 0.1,
         [](Frame& f) {
             std::mt19937 rng(8);
             std::uniform_real_distribution<double> pos(-300, 1300);
             for (int i = 0; i < f.star.n; i++) f.star.s[i].x = pos(rng), f.star.s[i].y = pos(rng);
             f.match.min = 40;
         },
         true, "    Pattern matching: best score %lf below the minimum %lf; check the pixel scale, or try more bright "
         "stars (-b 80) or larger constellations (-n 16)\n%n", {0.5, 40}, {40, 40}},
        // At 1.5"/px a 0.5-pixel centroid error is far above 0.1".
        {"maximal residual too small for the centroids", 0.5, [](Frame& f) { f.match.maxres = 0.1f; }, false,
         "    Refinement: %lf of 299 pairs within the maximal residual 0.1\" (median residual %lf\"); a sparse wide "
         "field needs a larger maximal residual (-r), about half a pixel\n%n", {0, 0.6},
         {30, 1.2}},
        {"centroids too poor for the positional error", 2.5, [](Frame&) {}, false,
         "    Refinement: mean squared residual %lf above the maximal positional error %lf\n%n", {6, 6}, {100, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        synth::FieldSpec spec;
        spec.err_ra_arcsec = 60;
        setup_frame(spec, c.noise, 21);
        Frame& f = frame[0];
        c.spoil(f);
        const bool progress = c.progress;
        hooks.shows_progress = [progress] { return progress; };
        rewind(log_);
        ASSERT_EQ(ftruncate(fileno(log_), 0), 0);
        clear_match_failure_reason();
        EXPECT_EQ(field_compare(f.imagelist, f.star, f.match, frame, 0), VK_COUNT_FAIL);
        std::string text = log_text();
        std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
        // The line is also the reason the interactive alert shows.
        EXPECT_EQ("    " + match_failure_reason() + "\n", last);
        double figures[2] = {NAN, NAN};
        ASSERT_TRUE(line_matches(last, c.format, figures)) << last;
        for (int k = 0; k < 2; k++) {
            EXPECT_GE(figures[k], c.lo[k]) << last;
            EXPECT_LE(figures[k], c.hi[k]) << last;
        }
        EXPECT_EQ(text.find(" - END"), std::string::npos);
    }
}

// Three pairs fit exactly after the refinement has dropped a fourth: an
// affine map passes through any three pairs, so that is no solution. The
// comparison fails, says that the result has too few stars, and offers
// nothing.
TEST_F(FieldCompareTest, TooFewMatchedStarsAreRefused)
{
    Frame& f = frame[0];
    f.info.width = f.info.height = 1000;
    CatalogMap& m = f.map;
    m.ra = 150;
    m.dec = 30;
    m.nx = m.ny = 1000;
    m.width = m.height = 1000 / 3600.0;  // 1"/px
    f.match = start_up_match_options();
    f.match.min = 1;
    f.match.maxres = 1.5f;
    // The fourth star near the middle of the other three weighs most in an
    // affine fit of four: its 3-pixel offset in the catalog leaves it the
    // only residual above 1.5".
    const double pos[4][2] = {{100, 150}, {900, 100}, {450, 900}, {520, 420}};
    f.imagelist = StarList{};
    f.star = StarList{};
    for (int i = 0; i < 4; i++) {
        Star s;
        s.x = pos[i][0];
        s.y = pos[i][1];
        s.flux = 1000.0f - 100 * i;
        s.index = i;
        f.imagelist.s.push_back(s);
        if (i == 3) s.x += 3;
        ASSERT_EQ(grid_to_sky(m, s.x + 1, s.y + 1, s.ra, s.dec), 0);
        s.catalog = 'u';
        f.star.s.push_back(s);
    }
    f.imagelist.n = f.star.n = 4;
    hooks.offer_solution = newwcs;
    int shown = 0;
    hooks.show_wcs = [&](const std::vector<std::string>&, const std::vector<std::string>&) { return ++shown, WCS_YES; };
    trglob = Transformation{};
    trglob.c = 12345;
    EXPECT_EQ(field_compare(f.imagelist, f.star, f.match, frame, 0), VK_COUNT_FAIL);
    const std::string text = log_text();
    EXPECT_NE(text.find("       Number of points:3\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1), "    Final fit: 3 matched stars, at least 4 needed\n");
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(trglob.c, 12345);
}

// The Poisson upper tail against its closed forms, and far out in the tail,
// where the probability is below the smallest double, still a finite
// logarithm.
TEST(SolutionCheck, PoissonUpperTail)
{
    struct Case {
        int k;
        double mean, probability;
    };
    const Case cases[] = {
        {1, 1e-3, -std::expm1(-1e-3)},
        {1, 0.5, -std::expm1(-0.5)},
        {1, 40, -std::expm1(-40.0)},
        {2, 3, 1 - std::exp(-3.0) * 4},
        {3, 2, 1 - std::exp(-2.0) * 5},
        // The terms from the fifth on: e^-0.1 0.1^5 / 5! (1 + 0.1/6 + 0.01/42 + ...).
        {5, 0.1, std::exp(-0.1) * 1e-5 / 120 * (1 + 0.1 / 6 + 0.01 / 42 + 0.001 / 336 + 1e-4 / 3024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << ", mean " << c.mean);
        EXPECT_NEAR(log_poisson_upper_tail(c.k, c.mean), std::log(c.probability), 1e-9);
    }
    EXPECT_EQ(log_poisson_upper_tail(0, 5), 0);
    EXPECT_EQ(log_poisson_upper_tail(-3, 5), 0);
    EXPECT_EQ(log_poisson_upper_tail(1, 0), -HUGE_VAL);
    // 1000 or more from a mean of 1: e^-1 / 1000! times a sum just above 1.
    const double deep = log_poisson_upper_tail(1000, 1);
    EXPECT_NEAR(deep, -1 - std::lgamma(1001.0) + std::log1p(1 / 1000.0), 1e-6);
    // Just above a large mean, and falling with k.
    double last = 0;
    for (int k = 4900; k <= 5300; k += 50) {
        const double v = log_poisson_upper_tail(k, 5000);
        EXPECT_LT(v, last) << k;
        last = v;
    }
    EXPECT_NEAR(log_poisson_upper_tail(5000, 5000), std::log(0.5), 0.02);
}

// A field whose every star is in the catalog: the true map explains it; a
// shifted one pairs what chance gives; a map that holds only along a band
// pairs many stars there but few of the brightest; three pairs carry
// nothing, and neither does a map without an inverse.
TEST(SolutionCheck, ExplainsTheFieldOrNot)
{
    init_globals();
    CatalogMap map;
    map.nx = map.ny = 1000;
    map.width = map.height = 1000 / 3600.0;  // 1"/px: the tolerance of 1" is one pixel
    MatchOptions opt = start_up_match_options();
    ASSERT_EQ(opt.maxres, 1.0f);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> pos(-200, 1200), flux(1, 1000);
    std::normal_distribution<double> err(0, 0.1);
    StarList catlist, truth;
    for (int i = 0; i < 3000; i++) {
        Star c;
        c.x = pos(rng);
        c.y = pos(rng);
        catlist.s.push_back(c);
        if (c.x < 0 || c.x >= 1000 || c.y < 0 || c.y >= 1000) continue;
        Star s;  // the image is the grid moved by (5, -3)
        s.x = c.x + 5 + err(rng);
        s.y = c.y - 3 + err(rng);
        s.flux = static_cast<float>(flux(rng));
        s.match = 0;
        truth.s.push_back(s);
    }
    catlist.n = static_cast<int32_t>(catlist.s.size());
    truth.n = static_cast<int32_t>(truth.s.size());
    Transformation T;
    T.a = T.e = 1;
    T.c = -5;
    T.f = 3;
    const double density = truth.n / 1e6, chance = 3 + (truth.n - 3) * -std::expm1(-density * M_PI);

    SolutionCheck c = check_solution(truth, catlist, T, map, opt, 1000, 1000);
    EXPECT_TRUE(c.accepted);
    EXPECT_DOUBLE_EQ(c.radius, 1.0);
    EXPECT_NEAR(c.catalog_in_field, truth.n, 60);
    EXPECT_EQ(c.field.stars, truth.n);
    EXPECT_EQ(c.field.paired, truth.n);
    EXPECT_NEAR(c.field.chance, chance, 0.2);
    EXPECT_EQ(c.bright.stars, 40);
    EXPECT_EQ(c.bright.paired, 40);
    EXPECT_EQ(c.carrying, truth.n);

    Transformation shifted = T;
    shifted.c += 40;
    c = check_solution(truth, catlist, shifted, map, opt, 1000, 1000);
    EXPECT_FALSE(c.accepted);
    EXPECT_TRUE(c.enough_stars);
    EXPECT_FALSE(c.field.significant);
    EXPECT_NEAR(c.field.paired, c.field.chance, 5 * std::sqrt(c.field.chance));
    EXPECT_GT(c.field.log10_probability, -2);

    // Only the stars of a band 30 pixels wide keep their catalog position.
    StarList band = truth;
    for (Star& s : band.s)
        if (std::fabs(s.x - 500) > 15) s.x = pos(rng), s.y = pos(rng);
    c = check_solution(band, catlist, T, map, opt, 1000, 1000);
    EXPECT_FALSE(c.accepted);
    EXPECT_TRUE(c.field.significant);
    EXPECT_FALSE(c.bright.significant);
    EXPECT_LT(c.bright.paired, 8);

    StarList three;
    three.s.assign(truth.s.begin(), truth.s.begin() + 3);
    three.n = 3;
    c = check_solution(three, catlist, T, map, opt, 1000, 1000);
    EXPECT_FALSE(c.enough_stars);
    EXPECT_FALSE(c.accepted);
    EXPECT_EQ(c.field.paired, 3);
    EXPECT_EQ(c.field.log10_probability, 0);

    Transformation flat;
    c = check_solution(truth, catlist, flat, map, opt, 1000, 1000);
    EXPECT_FALSE(c.accepted);
}
