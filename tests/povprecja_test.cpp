// Node statistics, interpolation, threshold test and ring of the background
// model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "pelunkar/povprecja.hpp"
#include "support/memory_image.hpp"

using vktest::flat_image;

// One node's box holds the whole analysed area: a row of n pixels.
TEST(Povprecja, MedianAndBandDeviationOfOneBox)
{
    struct Case {
        std::vector<uint16_t> values;
        float median, deviation;
    } cases[] = {
        {{9, 4}, 4, 0},                                    // n = 2: the smaller value
        {{5, 5, 5}, 5, 0},
        {{10, 40, 20, 30}, 20, 5},                         // lower middle; band {10, 20}
        {{5, 3, 8, 1, 7, 2, 6, 4}, 4, std::sqrt(2.0f / 3)},  // band ranks 1..3: {2, 3, 4}
        {{90, 10, 50, 30, 70, 20, 80, 40, 60}, 50, std::sqrt(200.0f / 3)},  // band {20, 30, 40}
        {{15, 0, 14, 1, 13, 2, 12, 3, 11, 4, 10, 5, 9, 6, 8, 7}, 7, std::sqrt(35.0f / 12)},
        {{65535, 0, 65535}, 65535, 0},                     // unsigned order
    };
    init_globals();
    install_null_hooks();
    for (const Case& c : cases) {
        const int32_t n = static_cast<int32_t>(c.values.size());
        SCOPED_TRACE(testing::Message() << "n = " << n);
        ImageInfo info = flat_image(n + 2, 3, 60000);
        for (int32_t k = 0; k < n; k++) info.pi[1][1 + k] = c.values[k];
        info.gridsize = 100;   // node (0, 0) at (50, 50); its box covers the area
        float bg = -1, dev = -1;
        ASSERT_EQ(povprecja(info, avg, sgm, &bg, &dev), 0);
        ASSERT_EQ(avg.nx, 2);
        ASSERT_EQ(avg.ny, 2);
        EXPECT_FLOAT_EQ(avg[0][0], c.median);
        EXPECT_NEAR(sgm[0][0], c.deviation, 1e-5);
        // The other nodes lie beyond the image and hold no data.
        EXPECT_EQ(avg[1][0], 0);
        EXPECT_EQ(avg[0][1], 0);
        EXPECT_EQ(avg[1][1], 0);
        EXPECT_EQ(sgm[1][1], 0);
        EXPECT_FLOAT_EQ(bg, c.median);
        EXPECT_NEAR(dev, c.deviation, 1e-5);
    }
}

// Boxes of every kind of spread against a plain sort of the same values.
TEST(Povprecja, BoxStatisticsAgreeWithASortedCopy)
{
    init_globals();
    install_null_hooks();
    std::mt19937 rng(12);
    struct Case { const char* what; int32_t w, h; int spread; int stars; } cases[] = {
        {"sky noise", 40, 30, 40, 0},
        {"sky noise and stars", 40, 30, 40, 25},
        {"sky and one saturated pixel", 40, 30, 10, 1},
        {"the whole 16-bit range", 40, 30, 65535, 0},
        {"two values", 2, 1, 3, 0},
        {"a few values", 7, 1, 5000, 0},
        {"one row", 45, 1, 100, 3},
        {"flat", 20, 20, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int trial = 0; trial < 5; trial++) {
            ImageInfo info = flat_image(c.w + 2, c.h + 2, 0);
            info.gridsize = 100;   // node (0, 0) at (50, 50) covers the whole area
            std::vector<uint16_t> values;
            for (int32_t y = 1; y <= c.h; y++)
                for (int32_t x = 1; x <= c.w; x++) {
                    const int base = c.spread == 65535 ? 0 : 1000;
                    int v = base + static_cast<int>(rng() % (c.spread + 1));
                    info.pi[y][x] = static_cast<uint16_t>(v);
                }
            for (int k = 0; k < c.stars; k++)
                info.pi[1 + rng() % c.h][1 + rng() % c.w] = static_cast<uint16_t>(20000 + rng() % 45536);
            for (int32_t y = 1; y <= c.h; y++)
                for (int32_t x = 1; x <= c.w; x++) values.push_back(info.pi[y][x]);
            std::sort(values.begin(), values.end());
            const size_t n = values.size();
            const uint16_t m = values[(n - 1) / 2];
            double s1 = 0, s2 = 0;
            for (size_t k = n / 8; k < n / 2; k++) {
                s1 += double(m) - values[k];
                s2 += (double(m) - values[k]) * (double(m) - values[k]);
            }
            const double cnt = double(n / 2 - n / 8);
            const float dev = static_cast<float>(std::sqrt(std::max(s2 / cnt - (s1 / cnt) * (s1 / cnt), 0.0)));
            float bg, d;
            ASSERT_EQ(povprecja(info, avg, sgm, &bg, &d), 0);
            EXPECT_EQ(avg[0][0], m);
            EXPECT_FLOAT_EQ(sgm[0][0], dev);
        }
    }
}

TEST(Povprecja, AreasOfOnePixelOrNone)
{
    init_globals();
    install_null_hooks();
    ImageInfo info = flat_image(5, 5, 100);
    info.pi[2][2] = 777;
    info.gridsize = 2;
    struct Case { int32_t xmin, xmax, ymin, ymax; float bg; } cases[] = {
        {2, 2, 2, 2, 777},   // one pixel: its own value
        {3, 2, 1, 3, 0},     // first column after the last
        {1, 3, 3, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << ".." << c.xmax << " x " << c.ymin << ".." << c.ymax);
        info.xmin = c.xmin; info.xmax = c.xmax; info.ymin = c.ymin; info.ymax = c.ymax;
        float bg = -1, dev = -1;
        ASSERT_EQ(povprecja(info, avg, sgm, &bg, &dev), 0);
        EXPECT_EQ(bg, c.bg);
        EXPECT_EQ(dev, 0);
        for (float v : avg.v) EXPECT_EQ(v, 0);
    }
}

TEST(Povprecja, FlatImageAveragesOverNodesWithData)
{
    init_globals();
    install_null_hooks();
    ImageInfo info = flat_image(95, 64, 1234);
    info.gridsize = 10;
    float bg = 0, dev = -1;
    ASSERT_EQ(povprecja(info, avg, sgm, &bg, &dev), 0);
    EXPECT_EQ(avg.nx, 11);
    EXPECT_EQ(avg.ny, 8);
    EXPECT_EQ(bg, 1234);
    EXPECT_EQ(dev, 0);
    // Node column 10 stands at x = 105: its box starts at 95, beyond the image.
    for (int32_t j = 0; j < avg.ny; j++) EXPECT_EQ(avg[10][j], 0) << j;
    // Node row 6 at y = 65 still reaches rows 55 .. 62 of the area.
    for (int32_t i = 0; i < 10; i++) EXPECT_EQ(avg[i][6], 1234) << i;
    for (int32_t i = 0; i < 10; i++) EXPECT_EQ(avg[i][7], 0) << i;
}

TEST(Povprecja, ProgressTextsAndCancelOnTheThirdPoll)
{
    init_globals();
    install_null_hooks();
    hooks.shows_progress = [] { return true; };
    std::vector<std::string> texts;
    int polls = 0;
    hooks.write_message = [&](const char* t) { texts.push_back(t); };
    hooks.poll_cancel = [&] { return ++polls == 3; };
    ImageInfo info = flat_image(100, 50, 10);
    info.gridsize = 20;   // 7 x 4 nodes
    float bg, dev;
    EXPECT_EQ(povprecja(info, avg, sgm, &bg, &dev), 1);
    EXPECT_EQ(polls, 3);
    ASSERT_EQ(texts.size(), 12u);
    EXPECT_EQ(texts.front(), "Background 1 of 28");
    EXPECT_EQ(texts.back(), "Background 12 of 28");

    // Where the progress window is not shown nothing is written and nothing
    // polled.
    hooks.shows_progress = [] { return false; };
    texts.clear();
    polls = 0;
    EXPECT_EQ(povprecja(info, avg, sgm, &bg, &dev), 0);
    EXPECT_TRUE(texts.empty());
    EXPECT_EQ(polls, 0);
    install_null_hooks();
}

// Node values of a linear function are reproduced exactly by both triangle
// planes; the strips before the first node take the nearest cell's edge.
TEST(Background, ReproducesAPlaneAndHoldsTheStrips)
{
    ImageInfo info = flat_image(60, 44, 0);
    info.gridsize = 8;   // half 4; offsets / 8 are exact in binary
    avg.reserve(grid_columns(info), grid_rows(info));
    sgm.reserve(grid_columns(info), grid_rows(info));
    for (int32_t i = 0; i < avg.nx; i++)
        for (int32_t j = 0; j < avg.ny; j++)
            avg[i][j] = static_cast<float>(100 + 3 * (4 + 8 * i) + 5 * (4 + 8 * j));
    for (int32_t y = 0; y < info.height; y++)
        for (int32_t x = 0; x < info.width; x++) {
            const int32_t cx = std::max(x, 4), cy = std::max(y, 4);
            ASSERT_EQ(background(info, x, y), 100 + 3 * cx + 5 * cy) << x << "," << y;
        }
}

TEST(Background, TrianglesMeetOnTheDiagonal)
{
    ImageInfo info = flat_image(20, 20, 0);
    info.gridsize = 8;
    avg.reserve(grid_columns(info), grid_rows(info));
    // Cell (0, 0) spans pixels 4 .. 12: corners 0 (top left), 100 (top
    // right), 0 (bottom left) and 40 (bottom right) are not coplanar.
    avg[1][0] = 100;
    avg[1][1] = 40;
    struct Case { int32_t ox, oy, value; } cases[] = {
        {0, 0, 0}, {2, 2, 10}, {4, 4, 20}, {6, 6, 30},   // diagonal: 40 * t / 8 either way
        {6, 2, 60},                                       // upper triangle: 100 u - 60 w
        {2, 6, 10},                                       // lower triangle: 40 u
        {7, 0, 87},                                       // 87.5 truncated
    };
    for (const Case& c : cases)
        EXPECT_EQ(background(info, 4 + c.ox, 4 + c.oy), c.value) << c.ox << "," << c.oy;
}

TEST(AboveThreshold, StrictlyAboveBackgroundPlusKSigma)
{
    ImageInfo info = flat_image(40, 40, 0);
    info.gridsize = 10;
    info.sigma = 5;
    avg.reserve(grid_columns(info), grid_rows(info));
    sgm.reserve(grid_columns(info), grid_rows(info));
    std::fill(avg.v.begin(), avg.v.end(), 100.0f);
    std::fill(sgm.v.begin(), sgm.v.end(), 4.0f);
    struct Case { uint16_t v; int above; } cases[] = {{0, 0}, {100, 0}, {119, 0}, {120, 0}, {121, 1}, {65535, 1}};
    for (const Case& c : cases) {
        info.pi[20][20] = c.v;
        float s = -1;
        EXPECT_EQ(above_threshold(info, 20, 20, &s), c.above) << c.v;
        EXPECT_EQ(s, 4.0f);
    }
    // In the strip above the first node row the deviation is that of the
    // first row, not an extrapolation.
    sgm[0][0] = 2;
    sgm[1][0] = 2;
    sgm[0][1] = 6;
    sgm[1][1] = 6;
    float s = -1;
    above_threshold(info, 6, 0, &s);
    EXPECT_EQ(s, 2.0f);
}

TEST(Rob, WritesExactlyTheRingAroundTheArea)
{
    struct Case { int32_t xmin, xmax, ymin, ymax; } cases[] = {
        {1, 8, 1, 5},    // the full area: the ring is the outermost rows and columns
        {3, 6, 2, 4},    // a chosen area
        {4, 4, 3, 3},    // one pixel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.xmin << ".." << c.xmax << " x " << c.ymin << ".." << c.ymax);
        ImageInfo info = flat_image(10, 7, 5);
        info.xmin = c.xmin; info.xmax = c.xmax; info.ymin = c.ymin; info.ymax = c.ymax;
        rob(info, 321);
        for (int32_t y = 0; y < 7; y++)
            for (int32_t x = 0; x < 10; x++) {
                const bool inx = x >= c.xmin - 1 && x <= c.xmax + 1;
                const bool iny = y >= c.ymin - 1 && y <= c.ymax + 1;
                const bool ring = inx && iny &&
                                  (x == c.xmin - 1 || x == c.xmax + 1 || y == c.ymin - 1 || y == c.ymax + 1);
                EXPECT_EQ(info.pi[y][x], ring ? 321 : 5) << x << "," << y;
            }
    }
}
