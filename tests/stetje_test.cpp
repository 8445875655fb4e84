// Star detection on images built in memory: background, noise from a fixed
// seed and Gaussian stars at known sub-pixel positions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "blink.hpp"
#include "clock.hpp"
#include "hooks.hpp"
#include "pelunkar/parallel.hpp"
#include "pelunkar/stetje.hpp"
#include "support/memory_image.hpp"
#include "synth/synth.hpp"

namespace {

struct Injected {
    double x, y;     // 0-based pixel centre
    double flux;     // total counts
};

double cdf(double t) { return 0.5 * std::erfc(-t / std::sqrt(2.0)); }

// A w x h image: background bg, Gaussian noise of the given deviation, and
// circular Gaussian stars integrated over each pixel; clipped to 0 .. clip.
ImageInfo make_field(int32_t w, int32_t h, double bg, double noise, double psf,
                     const std::vector<Injected>& stars, uint32_t seed, double clip = 65535)
{
    std::vector<double> v(static_cast<size_t>(w) * h, bg);
    for (const Injected& s : stars) {
        const int32_t r = static_cast<int32_t>(std::ceil(8 * psf));
        for (int32_t y = std::max(0, static_cast<int32_t>(s.y) - r); y <= std::min(h - 1, static_cast<int32_t>(s.y) + r); y++) {
            const double fy = cdf((y + 0.5 - s.y) / psf) - cdf((y - 0.5 - s.y) / psf);
            for (int32_t x = std::max(0, static_cast<int32_t>(s.x) - r); x <= std::min(w - 1, static_cast<int32_t>(s.x) + r); x++) {
                const double fx = cdf((x + 0.5 - s.x) / psf) - cdf((x - 0.5 - s.x) / psf);
                v[static_cast<size_t>(y) * w + x] += s.flux * fx * fy;
            }
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<uint16_t> pixels(v.size());
    for (size_t k = 0; k < v.size(); k++) {
        const double p = std::floor(v[k] + noise * gauss(rng) + 0.5);
        pixels[k] = static_cast<uint16_t>(std::min(std::max(p, 0.0), clip));
    }
    ImageInfo info = vktest::memory_image(w, h, std::move(pixels));
    info.aperture = 1;
    info.inner = 3.0f;
    info.outer = 10.0f;
    info.name = "field.fits";
    return info;
}

// Stars on a jittered lattice, well apart, fluxes spread over two decades.
std::vector<Injected> lattice(int32_t w, int32_t h, int32_t step, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.5, 0.5);
    std::vector<Injected> s;
    int k = 0;
    for (int32_t y = step; y < h - step / 2; y += step)
        for (int32_t x = step; x < w - step / 2; x += step, k++)
            s.push_back({x + jitter(rng) * 4, y + jitter(rng) * 4, 3000.0 * std::pow(100.0, (k % 10) / 9.0)});
    return s;
}

struct Result {
    int32_t n = 0;
    int32_t capacity = 2500;
    std::vector<Star> stars;
    std::string log;
};

Result detect(ImageInfo& info)
{
    Result r;
    FILE* f = tmpfile();
    state.log = f;
    r.n = stetje(info, &r.capacity, &r.stars);
    state.log = stdout;
    rewind(f);
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) r.log.append(buf, got);
    fclose(f);
    return r;
}

// Index of the detected star nearest to (x, y), or -1.
int nearest(const Result& r, double x, double y, double* dist)
{
    int best = -1;
    double bd = 1e30;
    for (int k = 0; k < r.n; k++) {
        const double d = std::hypot(r.stars[k].x - x, r.stars[k].y - y);
        if (d < bd) { bd = d; best = k; }
    }
    *dist = bd;
    return best;
}

class Detection : public testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        vk_now = [] { return static_cast<time_t>(1797273888); };
    }
    void TearDown() override
    {
        install_null_hooks();
        reset_clock();
    }
};

}  // namespace

// Every injected star is found once, at its position; nothing else is.
TEST_F(Detection, FindsEveryInjectedStar)
{
    struct Case { int16_t aperture; double bright_error, error; } cases[] = {
        {0, 0.05, 0.2},   // weighted centroid of the star's pixels
        {1, 0.2, 0.2},    // default aperture photometry, inner 3, outer 10
    };
    const std::vector<Injected> stars = lattice(512, 512, 40, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "aperture " << c.aperture);
        ImageInfo info = make_field(512, 512, 1000, 10, 1.5, stars, 11);
        info.aperture = c.aperture;
        const Result r = detect(info);
        ASSERT_EQ(r.n, static_cast<int32_t>(stars.size()));
        std::vector<int> hits(r.n, 0);
        for (const Injected& s : stars) {
            SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " flux " << s.flux);
            double d;
            const int k = nearest(r, s.x, s.y, &d);
            ASSERT_GE(k, 0);
            hits[k]++;
            EXPECT_LE(d, s.flux >= 8000 ? c.bright_error : c.error);
            // The measured intensity is most of the injected light.
            EXPECT_GT(r.stars[k].flux, 0.85 * s.flux);
            EXPECT_LT(r.stars[k].flux, 1.02 * s.flux);
        }
        for (int k = 0; k < r.n; k++) {
            EXPECT_EQ(hits[k], 1) << "star " << k;
            EXPECT_EQ(r.stars[k].index, k);
            EXPECT_EQ(r.stars[k].match, -1);
            EXPECT_EQ(r.stars[k].flags, 0);
            // Fields detection does not write keep their record defaults.
            EXPECT_EQ(r.stars[k].catalog, '0');
            EXPECT_EQ(r.stars[k].ra, 0);
        }
        // Stars are listed in the order the scan met them: by rows.
        for (int k = 1; k < r.n; k++) EXPECT_LT(r.stars[k - 1].y, r.stars[k].y + 10) << k;
    }
}

TEST_F(Detection, ClosePairsAreSplit)
{
    std::vector<Injected> stars;
    const double seps[] = {6, 7, 8, 10};
    const double ratios[] = {1, 3};
    int k = 0;
    for (double sep : seps)
        for (double ratio : ratios) {
            const double x = 40.3 + 60 * (k % 4), y = 40.2 + 60 * (k / 4);
            k++;
            stars.push_back({x, y, 30000});
            stars.push_back({x + 0.8 * sep, y + 0.6 * sep, 30000 / ratio});
        }
    for (int16_t ap = 0; ap <= 1; ap++) {
        SCOPED_TRACE(testing::Message() << "aperture " << ap);
        ImageInfo info = make_field(300, 180, 1000, 10, 1.2, stars, 5);
        info.aperture = ap;
        info.minbright = 1000;
        const Result r = detect(info);
        EXPECT_EQ(r.n, static_cast<int32_t>(stars.size()));
        for (const Injected& s : stars) {
            double d;
            nearest(r, s.x, s.y, &d);
            EXPECT_LE(d, 0.5) << s.x << "," << s.y;
        }
    }
}

// A candidate touching the first or last row or column of the area is not a
// star, however bright, and none of its pixels turns into one later.
TEST_F(Detection, BorderStarsLeaveNothingBehind)
{
    const std::vector<Injected> border = {
        {2.4, 150, 400000}, {3.6, 60, 2000000}, {150, 2.2, 900000},
        {296.8, 100, 600000}, {200, 197.3, 3000000}, {1.2, 198.7, 500000},
    };
    std::vector<Injected> stars = border;
    const std::vector<Injected> inside = {{60.3, 100.6, 40000}, {150.5, 80.1, 40000}, {230.2, 150.9, 40000}};
    stars.insert(stars.end(), inside.begin(), inside.end());
    for (int16_t ap = 0; ap <= 1; ap++) {
        SCOPED_TRACE(testing::Message() << "aperture " << ap);
        ImageInfo info = make_field(300, 200, 1000, 10, 2.5, stars, 17);
        info.aperture = ap;
        info.minbright = 1000;
        const Result r = detect(info);
        for (const Injected& s : border) {
            for (int k = 0; k < r.n; k++)
                EXPECT_GT(std::hypot(r.stars[k].x - s.x, r.stars[k].y - s.y), 25)
                    << "star " << k << " at " << r.stars[k].x << "," << r.stars[k].y;
        }
        EXPECT_EQ(r.n, 3);
        for (const Injected& s : inside) {
            double d;
            nearest(r, s.x, s.y, &d);
            EXPECT_LE(d, 0.5);
        }
    }
}

// A star whose core is clipped at 65535 counts as saturated from satlevel on.
TEST_F(Detection, SaturatedStarsGetNegativeFlux)
{
    struct Case { int32_t satlevel; int16_t aperture; bool negative; } cases[] = {
        {65535, 0, true}, {65536, 0, false}, {65535, 1, true}, {65536, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "satlevel " << c.satlevel << " aperture " << c.aperture);
        ImageInfo info = make_field(120, 120, 1000, 10, 1.5, {{60.4, 59.7, 2000000}, {30.2, 90.6, 20000}}, 3);
        ASSERT_EQ(info.pi[60][60], 65535);
        info.satlevel = c.satlevel;
        info.aperture = c.aperture;
        info.minbright = 1000;
        const Result r = detect(info);
        ASSERT_EQ(r.n, 2);
        double d;
        const int k = nearest(r, 60.4, 59.7, &d);
        EXPECT_LE(d, 0.5);
        EXPECT_EQ(r.stars[k].flux < 0, c.negative);
        EXPECT_GT(std::fabs(r.stars[k].flux), 500000);
        EXPECT_GT(r.stars[1 - k].flux, 0);   // the unsaturated star stays positive
    }
}

TEST_F(Detection, ImagesWithoutStars)
{
    // Noise only: nothing above the threshold forms a star; the log is complete.
    ImageInfo noise = make_field(200, 150, 800, 10, 1.5, {}, 9);
    noise.minbright = 200;
    Result r = detect(noise);
    EXPECT_EQ(r.n, 0);
    EXPECT_NE(r.log.find("    Number of stars counted: 0\n"), std::string::npos);
    EXPECT_NE(r.log.find("++++++++++++++++++++++++++++++++++++++++++++++++++\n"), std::string::npos);

    // Without noise the average deviation is 0, the limit equals the
    // background, and no candidate's background lies below it.
    ImageInfo clean = make_field(200, 150, 800, 0, 1.5, {{100.3, 70.2, 50000}}, 9);
    r = detect(clean);
    EXPECT_EQ(r.n, 0);
}

// The ring around the analysed area holds the truncated average background
// afterwards; the caller's area is left as it was, also when it had to be
// clamped to the image.
TEST_F(Detection, WritesTheRingAndKeepsTheCallersArea)
{
    struct Case { int32_t xmin, xmax, ymin, ymax; int32_t rx0, rx1, ry0, ry1; } cases[] = {
        {1, 158, 1, 118, 0, 159, 0, 119},          // the full area
        {40, 120, 30, 90, 39, 121, 29, 91},        // a chosen area
        {-5, 400, 0, 119, 0, 159, 0, 119},         // beyond the image: clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << ".." << c.xmax << " x " << c.ymin << ".." << c.ymax);
        ImageInfo info = make_field(160, 120, 2000, 20, 1.5, {{80.5, 60.5, 30000}}, 4);
        const std::vector<uint16_t> before = info.image;
        info.xmin = c.xmin; info.xmax = c.xmax; info.ymin = c.ymin; info.ymax = c.ymax;
        const Result r = detect(info);
        EXPECT_EQ(info.xmin, c.xmin);
        EXPECT_EQ(info.xmax, c.xmax);
        EXPECT_EQ(info.ymin, c.ymin);
        EXPECT_EQ(info.ymax, c.ymax);
        const size_t at = r.log.find("Average background=");
        ASSERT_NE(at, std::string::npos);
        const int ring = static_cast<int>(std::strtod(r.log.c_str() + at + 19, nullptr));
        EXPECT_NEAR(ring, 2000, 5);
        for (int32_t y = 0; y < 120; y++)
            for (int32_t x = 0; x < 160; x++) {
                const bool in = x >= c.rx0 && x <= c.rx1 && y >= c.ry0 && y <= c.ry1;
                const bool on = in && (x == c.rx0 || x == c.rx1 || y == c.ry0 || y == c.ry1);
                ASSERT_EQ(info.pi[y][x], on ? ring : before[y * 160 + x]) << x << "," << y;
            }
        EXPECT_EQ(r.n, 1);
    }
}

TEST_F(Detection, RefusesParametersItCannotUse)
{
    struct Case {
        const char* what;
        int32_t gridsize, starsize;
        int16_t aperture;
        float inner, outer;
        bool refused;
    } cases[] = {
        {"grid 1", 1, 2, 0, 3, 10, true},
        {"grid 0", 0, 2, 0, 3, 10, true},
        {"grid -30", -30, 2, 0, 3, 10, true},
        {"grid 2", 2, 2, 0, 3, 10, false},
        {"star size -1", 30, -1, 0, 3, 10, true},
        {"inner -1", 30, 2, 1, -1, 10, true},
        {"outer = inner", 30, 2, 1, 3, 3, true},
        {"outer < inner", 30, 2, 1, 5, 4, true},
        {"outer NaN", 30, 2, 1, 3, NAN, true},
        {"outer beyond the image", 30, 2, 1, 3, 1e6f, true},
        {"radii unused without aperture", 30, 2, 0, 5, 4, false},
        {"inner 0", 30, 2, 1, 0, 10, false},
        {"no pixels", 30, 2, 0, 3, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> alerts;
        hooks.alert = [&](const char* t, const char* l1, const char*) { alerts.push_back(std::string(t) + ": " + l1); };
        ImageInfo info = make_field(100, 80, 500, 10, 1.5, {{50.2, 40.7, 30000}}, 2);
        info.gridsize = c.gridsize;
        info.starsize = c.starsize;
        info.aperture = c.aperture;
        info.inner = c.inner;
        info.outer = c.outer;
        info.minbright = 1000;
        if (std::string(c.what) == "no pixels") info.pi.clear();
        const std::vector<uint16_t> before = info.image;
        const Result r = detect(info);
        if (c.refused) {
            EXPECT_EQ(r.n, 0);
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].rfind("Star counting: ", 0), 0u) << alerts[0];
            EXPECT_TRUE(r.log.empty());
            EXPECT_EQ(info.image, before);   // not even the ring is written
        } else {
            EXPECT_TRUE(alerts.empty());
            EXPECT_NE(r.log.find("Number of stars counted"), std::string::npos);
            // A box of 4 x 4 pixels follows the star itself.
            EXPECT_EQ(r.n, c.gridsize == 2 ? 0 : 1);
        }
    }
}

// The list grows by 250 whenever the count reaches the capacity.
TEST_F(Detection, GrowsTheCallersList)
{
    const std::vector<Injected> stars = {
        {30.2, 30.4, 30000}, {70.6, 30.1, 30000}, {110.3, 30.8, 30000}, {30.5, 70.2, 30000}, {70.1, 70.6, 30000},
    };
    struct Case { int32_t capacity, after; size_t size; } cases[] = {
        {3, 253, 253}, {5, 255, 255}, {6, 6, 6}, {2500, 2500, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity);
        ImageInfo info = make_field(140, 100, 1000, 10, 1.5, stars, 8);
        info.minbright = 1000;
        int32_t capacity = c.capacity;
        std::vector<Star> list;
        state.log = tmpfile();
        const int32_t n = stetje(info, &capacity, &list);
        fclose(state.log);
        state.log = stdout;
        ASSERT_EQ(n, 5);
        EXPECT_EQ(capacity, c.after);
        EXPECT_EQ(list.size(), c.size);
        for (int k = 0; k < 5; k++) {
            EXPECT_NEAR(list[k].x, stars[k].x, 0.1) << k;
            EXPECT_NEAR(list[k].y, stars[k].y, 0.1) << k;
        }
    }
}

namespace {

// A flat sky of 500 with a band of a three-level pattern (400, 500, 500)
// along the bottom: the band gives the model a positive average deviation
// and so a limit above the sky, while the flat part keeps a zero deviation,
// so that every pixel above 500 there belongs to a candidate and the
// measurements come out exactly.
ImageInfo plateau_image()
{
    ImageInfo info = make_field(200, 160, 500, 0, 1, {}, 1);
    for (int32_t y = 120; y < 160; y++)
        for (int32_t x = 0; x < 200; x++)
            if ((x + y) % 3 == 0) info.pi[y][x] = 400;
    info.aperture = 0;
    return info;
}

// Raises a w x h block centred on (cx, cy) by d, its centre pixel by dc.
void block(ImageInfo& info, int32_t cx, int32_t cy, int32_t w, int32_t h, int32_t d, int32_t dc)
{
    for (int32_t y = cy - (h - 1) / 2; y <= cy + h / 2; y++)
        for (int32_t x = cx - (w - 1) / 2; x <= cx + w / 2; x++)
            info.pi[y][x] = static_cast<uint16_t>(info.pi[y][x] + d);
    info.pi[cy][cx] = static_cast<uint16_t>(500 + dc);
}

}  // namespace

TEST_F(Detection, AcceptanceTestsOnExactBlocks)
{
    struct Case {
        const char* what;
        int32_t w, h, d, dc;
        float minbright;
        int32_t starsize, satlevel, grid;
        int16_t aperture;
        float inner, outer;
        int32_t n;
        float flux;
    } cases[] = {
        {"intensity above minbright", 3, 3, 100, 100, 899, 2, 65536, 20, 0, 3, 10, 1, 900},
        {"intensity equal to minbright", 3, 3, 100, 100, 900, 2, 65536, 20, 0, 3, 10, 0, 0},
        {"three columns and rows with star size 2", 3, 3, 100, 100, 50, 2, 65536, 20, 0, 3, 10, 1, 900},
        {"three columns and rows with star size 3", 3, 3, 100, 100, 50, 3, 65536, 20, 0, 3, 10, 0, 0},
        {"two rows", 3, 2, 100, 100, 50, 2, 65536, 20, 0, 3, 10, 0, 0},
        {"two columns", 2, 3, 100, 100, 50, 2, 65536, 20, 0, 3, 10, 0, 0},
        {"one pixel at satlevel", 3, 3, 100, 200, 50, 2, 700, 20, 0, 3, 10, 1, -1000},
        {"no pixel at satlevel", 3, 3, 100, 200, 50, 2, 701, 20, 0, 3, 10, 1, 1000},
        {"all 25 pixels within N - 1 = 313", 5, 5, 100, 100, 50, 2, 65536, 20, 0, 3, 10, 1, 2500},
        {"grid 4: the first N - 1 = 11 pixels", 5, 5, 100, 100, 50, 2, 65536, 4, 0, 3, 10, 1, 1100},
        {"weighted sum of the whole block", 7, 7, 100, 300, 50, 2, 65536, 20, 0, 1, 10, 1, 5100},
        {"aperture: the pixels touching radius 1", 7, 7, 100, 300, 50, 2, 65536, 20, 1, 1, 10, 1, 1100},
        {"aperture with an empty annulus", 3, 3, 100, 200, 50, 2, 65536, 20, 1, 3, 3.01f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageInfo info = plateau_image();
        block(info, 100, 40, c.w, c.h, c.d, c.dc);
        info.minbright = c.minbright;
        info.starsize = c.starsize;
        info.satlevel = c.satlevel;
        info.gridsize = c.grid;
        info.aperture = c.aperture;
        info.inner = c.inner;
        info.outer = c.outer;
        const Result r = detect(info);
        ASSERT_EQ(r.n, c.n);
        if (c.n == 0) continue;
        EXPECT_EQ(r.stars[0].flux, c.flux);
        if (c.w % 2 && c.h % 2 && c.grid == 20) {
            EXPECT_DOUBLE_EQ(r.stars[0].x, 100);
            EXPECT_DOUBLE_EQ(r.stars[0].y, 40);
        }
    }
}

// An aperture whose sky is brighter than the object measures a negative
// flux; that is no measurement, and never a saturated star.
TEST_F(Detection, NegativeApertureFluxIsRejected)
{
    ImageInfo info = plateau_image();
    block(info, 100, 40, 3, 3, 100, 200);
    for (int32_t y = 25; y <= 55; y++)
        for (int32_t x = 85; x <= 115; x++) {
            const double r = std::hypot(x - 100, y - 40);
            if (r >= 4 && r <= 9) info.pi[y][x] = 900;
        }
    info.aperture = 1;
    info.inner = 3;
    info.outer = 10;
    info.satlevel = 600;
    const Result r = detect(info);
    for (int k = 0; k < r.n; k++)
        EXPECT_GT(std::hypot(r.stars[k].x - 100, r.stars[k].y - 40), 2)
            << "flux " << r.stars[k].flux;
}

TEST_F(Detection, LogTextWithAFixedClock)
{
    const char* const head =
        "==================================================\n"
        "Vornaskel 3.13 pelunkar Mon Dec 14 18:44:48 2026\n"
        "\n"
        "    Image file name:sky.fits\n"
        "    Image analysis parameters:\n"
        "      subimage size: 20 pixels\n"
        "      sensitivity threshold: 3.50 sigma\n"
        "      minimal brightness: 12.50\n"
        "      insensitive edge: 7\n";
    const char* const radii =
        "      Aperture astrometry\n"
        "      Inner radius:2.50\n"
        "      Outer radius:8.25\n";
    const char* const averages =
        "    Average background=500.00\n"
        "    Average deviation=0.00\n";
    // Node columns at x = 10, 30, 50, 70 and rows at y = 10, 30, 50 over
    // the area 1..38 x 1..28: column 70 and row 50 hold no data.
    const char* const grids =
        "500  500  0  \n"
        "500  500  0  \n"
        "500  500  0  \n"
        "0  0  0  \n"
        "\n"
        "0  0  0  \n"
        "0  0  0  \n"
        "0  0  0  \n"
        "0  0  0  \n";
    const char* const tail =
        "    Number of stars counted: 0\n"
        "Vornaskel 3.13 pelunkar - END Mon Dec 14 18:44:48 2026\n"
        "\n"
        "++++++++++++++++++++++++++++++++++++++++++++++++++\n";
    struct Case { int16_t aperture, verbose; std::string text; } cases[] = {
        {0, 0, std::string(head) + averages + tail},
        {1, 0, std::string(head) + radii + averages + tail},
        {1, 1, std::string(head) + radii + averages + grids + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "aperture " << c.aperture << " verbose " << c.verbose);
        ImageInfo info = make_field(40, 30, 500, 0, 1, {}, 1);
        info.name = "sky.fits";
        info.gridsize = 20;
        info.sigma = 3.5f;
        info.minbright = 12.5f;
        info.edge = 7;
        info.aperture = c.aperture;
        info.inner = 2.5f;
        info.outer = 8.25f;
        state.verbose = c.verbose;
        EXPECT_EQ(detect(info).log, c.text);
    }
}

namespace {

// Scripted progress window: records what is shown and cancels on the
// given poll (0: never); `shown` is what it answers when asked whether the
// window is shown at all.
struct ScriptedWindow {
    std::vector<std::string> events;
    int polls = 0;
    int cancel_on = 0;
    bool shown = true;

    void install()
    {
        hooks.shows_progress = [this] { return shown; };
        hooks.open_message = [this](const char* t) { events.push_back(std::string("open ") + t); };
        hooks.write_message = [this](const char* t) { events.push_back(t); };
        hooks.close_message = [this] { events.push_back("close"); };
        hooks.poll_cancel = [this] { return ++polls == cancel_on; };
    }
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const std::string& e : events) n += e.rfind(prefix, 0) == 0;
        return n;
    }
};

}  // namespace

TEST_F(Detection, ProgressAndCancel)
{
    const std::vector<Injected> stars = lattice(512, 512, 40, 3);   // rows near 40, 80, ...
    const ImageInfo original = make_field(512, 512, 1000, 10, 1.5, stars, 11);

    // Run to the end: 19 x 19 nodes, a poll per node column and per 50 rows.
    ScriptedWindow full;
    full.install();
    ImageInfo info = original;
    const Result all = detect(info);
    ASSERT_EQ(all.n, 144);
    EXPECT_EQ(full.polls, 19 + 10);
    EXPECT_EQ(full.events.front(), "open Star counting");
    EXPECT_EQ(full.events[1], "Background 1 of 361");
    EXPECT_EQ(full.count("Background "), 361);
    EXPECT_EQ(full.count("Line "), 510);
    EXPECT_EQ(full.events[full.events.size() - 2], "Line 510 of 510");
    EXPECT_EQ(full.events.back(), "close");

    // Cancel on the third poll: during the background, no stars, no ring.
    ScriptedWindow early;
    early.cancel_on = 3;
    early.install();
    info = original;
    const Result none = detect(info);
    EXPECT_EQ(none.n, 0);
    EXPECT_EQ(early.count("Background "), 3 * 19);
    EXPECT_EQ(early.events[early.events.size() - 2], "Background 57 of 361");
    EXPECT_EQ(early.count("Line "), 0);
    EXPECT_EQ(early.events.back(), "close");
    EXPECT_EQ(info.image, original.image);
    const size_t cut = none.log.find("    Number of stars counted: 0\n");
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(none.log.find("Average"), std::string::npos);
    EXPECT_EQ(none.log.substr(0, cut), all.log.substr(0, all.log.find("    Average background")));
    EXPECT_EQ(none.log.substr(cut + 31), all.log.substr(all.log.find("Vornaskel 3.13 pelunkar - END")));

    // Cancel on the first poll of the scan, after row 50: the stars of the
    // first lattice row, exactly as the full run found them.
    ScriptedWindow late;
    late.cancel_on = 20;
    late.install();
    info = original;
    const Result some = detect(info);
    EXPECT_EQ(late.events[late.events.size() - 2], "Line 50 of 510");
    ASSERT_EQ(some.n, 12);
    for (int k = 0; k < some.n; k++) {
        EXPECT_EQ(some.stars[k].x, all.stars[k].x) << k;
        EXPECT_EQ(some.stars[k].y, all.stars[k].y) << k;
        EXPECT_EQ(some.stars[k].flux, all.stars[k].flux) << k;
    }
    EXPECT_LT(all.stars[11].y, 50);
    EXPECT_GT(all.stars[12].y, 50);
    EXPECT_NE(some.log.find("    Number of stars counted: 12\n"), std::string::npos);

    // Batch runs show nothing and never poll.
    install_batch_hooks();
    ScriptedWindow batch;
    batch.cancel_on = 1;
    batch.shown = false;
    batch.install();
    info = original;
    EXPECT_EQ(detect(info).n, 144);
    EXPECT_TRUE(batch.events.empty());
    EXPECT_EQ(batch.polls, 0);
}

// A field from the sky-field generator: every star that stands alone and
// clear of the border is found, at its position.
TEST_F(Detection, GeneratedFieldIsRecovered)
{
    synth::FieldSpec spec;
    spec.width = 600;
    spec.height = 500;
    spec.stars = 150;
    spec.mag_min = 11;
    spec.mag_max = 15.5;
    spec.fwhm = 3.0;
    spec.sky = 500;
    spec.noise = 5;
    spec.gain = 1;
    const std::vector<synth::Star> sky = synth::make_stars(spec);
    const synth::Image image = synth::render(spec, sky, 0);
    ImageInfo info = make_field(spec.width, spec.height, 0, 0, 1, {}, 1);
    for (size_t k = 0; k < info.image.size(); k++) info.image[k] = static_cast<uint16_t>(image.pix[k]);

    for (int16_t ap = 0; ap <= 1; ap++) {
        SCOPED_TRACE(testing::Message() << "aperture " << ap);
        ImageInfo run = info;
        run.aperture = ap;
        const Result r = detect(run);
        int checked = 0;
        for (const synth::Star& s : sky) {
            if (!s.in_image || s.saturated) continue;
            if (s.x < 12 || s.y < 12 || s.x > spec.width - 13 || s.y > spec.height - 13) continue;
            bool alone = true;
            for (const synth::Star& o : sky)
                if (&o != &s && std::hypot(o.x - s.x, o.y - s.y) < 10) alone = false;
            if (!alone) continue;
            checked++;
            double d;
            nearest(r, s.x, s.y, &d);
            EXPECT_LE(d, 0.5) << "star " << s.index << " at " << s.x << "," << s.y << " flux " << s.flux;
            // Bright: a signal-to-noise ratio above about 130.
            if (s.flux > 30000) {
                EXPECT_LE(d, ap ? 0.2 : 0.05) << "star " << s.index << " flux " << s.flux;
            }
        }
        EXPECT_GT(checked, 100);
    }
}

// A star far larger than any fixed fill depth (a disc of radius 100, over
// 31000 pixels) is filled completely and stays one star.
TEST_F(Detection, HugeStarIsFilledWhole)
{
    // Flat sky with a band along the bottom, two thirds of it at 400, so
    // that the nodes reaching the band have a deviation and the limit lies
    // above the sky.
    ImageInfo info = make_field(800, 800, 500, 0, 1, {}, 1);
    for (int32_t y = 600; y < 800; y++)
        for (int32_t x = 0; x < 800; x++)
            if ((x + y) % 3 != 0) info.pi[y][x] = 400;
    int64_t count = 0;
    for (int32_t y = 150; y <= 350; y++)
        for (int32_t x = 300; x <= 500; x++)
            if ((x - 400) * (x - 400) + (y - 250) * (y - 250) <= 100 * 100) {
                info.pi[y][x] = 600;
                count++;
            }
    ASSERT_GT(count, 31000);
    info.gridsize = 400;   // the centroid may take up to 125662 pixels
    info.aperture = 0;
    const Result r = detect(info);
    ASSERT_EQ(r.n, 1);
    EXPECT_EQ(r.stars[0].flux, 100.0f * count);
    EXPECT_DOUBLE_EQ(r.stars[0].x, 400);
    EXPECT_DOUBLE_EQ(r.stars[0].y, 250);
}

// The background grid and the threshold map are computed on several
// threads; the star list, the log (with both grids), the written ring and
// the progress texts are the same for any number of threads.
TEST_F(Detection, ThreadCountChangesNothing)
{
    synth::FieldSpec spec;
    spec.width = 701;      // node columns and rows that do not split evenly
    spec.height = 523;
    spec.stars = 400;
    spec.mag_min = 10;
    spec.mag_max = 17;
    spec.seed = 5;
    const std::vector<synth::Star> sky = synth::make_stars(spec);
    const synth::Image image = synth::render(spec, sky, 0);
    ImageInfo field = make_field(spec.width, spec.height, 0, 0, 1, {}, 1);
    for (size_t k = 0; k < field.image.size(); k++) field.image[k] = static_cast<uint16_t>(image.pix[k]);

    struct Case { int16_t aperture; bool progress; int32_t grid; float sigma; int32_t starsize; } cases[] = {
        {1, false, 30, 5, 2},
        {0, false, 17, 3, 0},  // every candidate of one pixel is measured too
        {0, true, 30, 5, 1},   // with the progress window
        {1, false, 64, 8, 4},
    };
    state.verbose = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "aperture " << c.aperture << " progress " << c.progress
                                        << " grid " << c.grid);
        std::vector<std::string> events[2];
        Result r[2];
        ImageInfo after[2];
        const int threads[2] = {1, 5};
        for (int t = 0; t < 2; t++) {
            detection_threads = threads[t];
            const bool progress = c.progress;
            hooks.shows_progress = [progress] { return progress; };
            hooks.write_message = [&events, t](const char* text) { events[t].push_back(text); };
            after[t] = field;
            after[t].aperture = c.aperture;
            after[t].gridsize = c.grid;
            after[t].sigma = c.sigma;
            after[t].starsize = c.starsize;
            r[t] = detect(after[t]);
        }
        detection_threads = 0;
        install_null_hooks();
        ASSERT_GT(r[0].n, 100);
        ASSERT_EQ(r[1].n, r[0].n);
        for (int k = 0; k < r[0].n; k++) {
            EXPECT_EQ(r[1].stars[k].x, r[0].stars[k].x) << k;
            EXPECT_EQ(r[1].stars[k].y, r[0].stars[k].y) << k;
            EXPECT_EQ(r[1].stars[k].flux, r[0].stars[k].flux) << k;
        }
        EXPECT_EQ(r[1].log, r[0].log);
        EXPECT_NE(r[0].log.find("\n\n"), std::string::npos);
        EXPECT_EQ(after[1].image, after[0].image);
        EXPECT_EQ(events[1], events[0]);
        EXPECT_EQ(events[0].empty(), !c.progress);
    }
    state.verbose = 0;
}
