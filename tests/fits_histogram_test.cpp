// The frame histogram and pixel range, compared bit for bit with a direct
// per-pixel computation on images of several kinds and sizes (small ones and
// ones of a few million pixels, sizes that divide evenly and ones that do not).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"

namespace {

struct Expected {
    int32_t vmin = 0, vmax = 0;
    std::vector<float> histx, histy;
};

// Each pixel goes straight into its bin: the range first, then every pixel's
// bin from its offset above vmin.
Expected direct_histogram(const std::vector<uint16_t>& px)
{
    Expected e;
    if (!px.empty()) {
        const auto mm = std::minmax_element(px.begin(), px.end());
        e.vmin = *mm.first;
        e.vmax = *mm.second;
    }
    const float bin = static_cast<float>(e.vmax - e.vmin) / 63.0f;
    // Bin k holds the values v with k <= (v - vmin) / bin < k + 1, bin being
    // (vmax - vmin) / 63 exactly.
    std::vector<int> bin_of(65536, 0);
    for (int v = e.vmin; v <= e.vmax; v++) {
        int k = 0;
        while (e.vmax > e.vmin && k < 63 && (v - e.vmin) * 63LL >= (k + 1LL) * (e.vmax - e.vmin)) k++;
        bin_of[v] = k;
    }
    std::vector<long long> count(64, 0);
    for (uint16_t v : px) count[bin_of[v]]++;
    for (int i = 0; i < 64; i++) {
        e.histx.push_back(e.vmin + i * bin);
        e.histy.push_back(static_cast<float>(std::log(1.0 + static_cast<double>(count[i]))));
    }
    return e;
}

// Background with noise from a fixed seed, a few stars (two of them
// saturated) and a dead column.
std::vector<uint16_t> sky(int w, int h)
{
    std::mt19937 gen(20240611);
    std::normal_distribution<double> noise(0.0, 30.0);
    struct Star { double x, y, peak, sigma; };
    const Star stars[] = {{100.3, 200.7, 20000, 1.8}, {w * 0.5, h * 0.25, 90000, 2.5},
                          {w - 40.0, h - 30.0, 3000, 1.2}, {w * 0.8, h * 0.6, 70000, 3.0}};
    std::vector<uint16_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double v = 1000 + noise(gen);
            for (const Star& s : stars) {
                const double dx = x - s.x, dy = y - s.y, r2 = dx * dx + dy * dy;
                if (r2 < 400) v += s.peak * std::exp(-r2 / (2 * s.sigma * s.sigma));
            }
            if (x == 17) v = 0;
            px[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
        }
    return px;
}

std::vector<uint16_t> image(size_t n, const std::function<uint16_t(size_t)>& value)
{
    std::vector<uint16_t> px(n);
    for (size_t i = 0; i < n; i++) px[i] = value(i);
    return px;
}

class FitsHistogramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
    }
};

TEST_F(FitsHistogramTest, MatchesTheDirectComputation)
{
    const size_t big = 1031 * 1019, even = 2048 * 1024;
    const struct {
        const char* name;
        std::vector<uint16_t> px;
    } cases[] = {
        {"no pixels", {}},
        {"one pixel", {4321}},
        {"flat", image(big, [](size_t) { return uint16_t(777); })},
        {"flat zero", image(even, [](size_t) { return uint16_t(0); })},
        {"flat top", image(1000, [](size_t) { return uint16_t(65535); })},
        {"two extremes", image(big, [](size_t i) { return uint16_t(i % 3 == 0 ? 65535 : 0); })},
        {"two neighbours", image(big, [](size_t i) { return uint16_t(i % 2 ? 30001 : 30000); })},
        {"every value once", image(65536, [](size_t i) { return uint16_t(i); })},
        {"every value, descending", image(65536, [](size_t i) { return uint16_t(65535 - i); })},
        {"full range scattered", image(even, [](size_t i) { return uint16_t((i * 2654435761u) >> 16); })},
        {"full range, odd size", image(big + 7, [](size_t i) { return uint16_t((i * 40503u) ^ (i >> 5)); })},
        {"narrow ramp", image(100, [](size_t i) { return uint16_t(100 + i); })},
        {"range of 63", image(5000, [](size_t i) { return uint16_t(2000 + i % 64); })},
        {"range of 64", image(5000, [](size_t i) { return uint16_t(2000 + i % 65); })},
        {"sky", sky(1031, 1019)},
        {"small sky", sky(300, 250)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected e = direct_histogram(c.px);
        frame[0] = Frame();
        frame[0].info.image = c.px;
        frame_histogram(frame, 0);
        const Frame& f = frame[0];
        EXPECT_EQ(f.info.image, c.px);
        EXPECT_EQ(f.vmin, e.vmin);
        EXPECT_EQ(f.vmax, e.vmax);
        EXPECT_EQ(f.minf, static_cast<float>(e.vmin));
        EXPECT_EQ(f.maxf, static_cast<float>(e.vmax));
        EXPECT_EQ(f.nhist, 64);
        EXPECT_EQ(f.histx, e.histx);
        EXPECT_EQ(f.histy, e.histy);
    }
}

// The largest value lies in the top bin whatever the range; for the values
// 0 and 64 the bins are 64/63 wide and only the first and the last are hit.
TEST_F(FitsHistogramTest, LargestValueFallsIntoTheTopBin)
{
    frame[0] = Frame();
    frame[0].info.image = {0, 64};
    frame_histogram(frame, 0);
    const Frame& f = frame[0];
    ASSERT_EQ(f.histy.size(), 64u);
    EXPECT_FLOAT_EQ(f.histy[0], std::log(2.0f));
    EXPECT_FLOAT_EQ(f.histy[63], std::log(2.0f));
    for (int i = 1; i < 63; i++) EXPECT_EQ(f.histy[i], 0.0f) << "bin " << i;

    for (int top = 1; top <= 2100; top++) {
        SCOPED_TRACE(testing::Message() << "values 0 and " << top);
        frame[0] = Frame();
        frame[0].info.image = {static_cast<uint16_t>(top), 0, static_cast<uint16_t>(top)};
        frame_histogram(frame, 0);
        ASSERT_FLOAT_EQ(frame[0].histy[63], std::log(3.0f));
        ASSERT_FLOAT_EQ(frame[0].histy[0], std::log(2.0f));
    }
}

// A frame's histogram depends on its own pixels only, also when it is
// computed again for a frame that already had one.
TEST_F(FitsHistogramTest, RecomputedForAnotherImage)
{
    const std::vector<uint16_t> a = sky(640, 480);
    const std::vector<uint16_t> b = image(700 * 500, [](size_t i) { return uint16_t(5000 + (i * 7919u) % 1000); });
    frame[1].info.image = a;
    frame_histogram(frame, 1);
    frame[1].info.image = b;
    frame_histogram(frame, 1);
    const Expected e = direct_histogram(b);
    EXPECT_EQ(frame[1].vmin, e.vmin);
    EXPECT_EQ(frame[1].vmax, e.vmax);
    EXPECT_EQ(frame[1].histx, e.histx);
    EXPECT_EQ(frame[1].histy, e.histy);
}

}  // namespace
