// Pixel access, the grey curve and the canvas geometry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "blink.hpp"
#include "imageacc.hpp"

namespace {

// Frame n gets a width x height image whose pixel (x, y) is value(x, y).
template <class F>
void make_image(int n, int width, int height, F value)
{
    // The size_t cast comes before the multiply, so width * height is never formed in int; pixels
    // are stored row by row, so (x, y) sits at y * width + x.
    std::vector<uint16_t> px(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) px[static_cast<size_t>(y) * width + x] = value(x, y);
    // The image is handed to set_image_parameters, which also fills frame n's limits and counting
    // options (checked in ImageParameters below).
    set_image_parameters(frame[n].info, width, height, std::move(px));
}

// A grey curve that maps 0..127 to the same level.
void identity_curve(int n)
{
    Frame& f = frame[n];
    // Two nodes with slope kg[1] = 1 between them give level == value for every value 0..127, so a
    // rendered level can be compared straight with the pixel.
    f.ngam = 2;
    f.gamx = {0, 127};
    f.gamy = {0, 127};
    f.kg = {0, 1};
    state.top_level = 127;
}

}  // namespace

TEST(CanvasGeometry, ScaleAndCentring)
{
    // W x H is the canvas, s the image pixels per canvas pixel, iw x ih the drawn area and offx,
    // offy its centring offsets. The cases fit s = max((width-1)/(W-1), (height-1)/(H-1)), with
    // the other extent rounded and the spare canvas halved and truncated. For 2000x1000 on
    // 980x605: s = 1999/979 ≈ 2.042, ih = 999/2.042 ≈ 489.2 → 489, offy = (605-489)/2 = 58. For
    // 50x20: ih = 19/0.05005 ≈ 379.6 → 380 and offy = 225/2 → 112.
    struct Case {
        int width, height, W, H;
        float s;
        int iw, ih, offx, offy;
    } cases[] = {
        {2000, 1000, 980, 605, 1999.0f / 979.0f, 979, 489, 0, 58},
        {100, 100, 100, 100, 1.0f, 99, 99, 0, 0},
        {500, 2000, 980, 605, 1999.0f / 604.0f, 151, 604, 414, 0},
        {50, 20, 980, 605, 49.0f / 979.0f, 979, 380, 0, 112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " on " << c.W << "x" << c.H);
        // Globals are reset for each case so no frame state carries over from the one before.
        init_globals();
        make_image(0, c.width, c.height, [](int, int) { return uint16_t(0); });
        CanvasGeometry g = canvas_geometry(frame[0], c.W, c.H);
        // s is a float quotient, so it is compared with a tolerance rather than exactly.
        EXPECT_NEAR(g.s, c.s, 1e-5);
        EXPECT_EQ(g.iw, c.iw);
        EXPECT_EQ(g.ih, c.ih);
        EXPECT_EQ(g.offx, c.offx);
        EXPECT_EQ(g.offy, c.offy);
    }
}

TEST(CanvasGeometry, NearestNeighbourSourcesAndShownRange)
{
    init_globals();
    // x % 128 keeps every pixel inside the identity curve's 0..127 range, so each column's level
    // is its source column modulo 128.
    make_image(0, 2000, 1000, [](int x, int) { return uint16_t(x % 128); });
    identity_curve(0);
    // The offsets cover no shift, a shift into the image and a shift that puts the first canvas
    // columns left of the image.
    for (float dx : {0.0f, 10.0f, -3.0f}) {
        SCOPED_TRACE(dx);
        frame[0].dx = dx;
        CanvasGeometry g = canvas_geometry(frame[0], 980, 605);
        std::vector<uint8_t> lv;
        render_levels(frame, 0, g, lv);
        ASSERT_EQ(lv.size(), size_t(g.iw) * g.ih);
        int background_columns = 0;
        for (int i = 0; i < g.iw; i++) {
            const int sx = g.source_x(i);
            // The nearest image column to the ideal position (left of the
            // image the rounding truncates toward zero).
            const float ideal = i * g.s + 1 + dx - 1;
            if (ideal >= -0.5f) {
                EXPECT_LE(std::fabs(sx - ideal), 0.5 + 1e-3) << i;
            }
            // Only source columns 0..1997 are drawn; any other column must render as level 0
            // background.
            const bool shown = sx >= 0 && sx <= 1997;
            background_columns += !shown;
            // The top, middle and bottom rows are sampled, since every image row holds the same
            // values.
            for (int j : {0, g.ih / 2, g.ih - 1})
                EXPECT_EQ(lv[size_t(j) * g.iw + i], shown ? sx % 128 : 0) << i << "," << j;
        }
        if (dx == 0.0f) {
            EXPECT_EQ(g.source_x(0), 0);
            EXPECT_EQ(background_columns, 0);
        }
        if (dx == 10.0f) {
            // The picture starts at column xmin + 9; the right end is background.
            EXPECT_EQ(g.source_x(0), 10);
            EXPECT_GT(background_columns, 0);
            EXPECT_EQ(lv[g.iw - 1], 0);
        }
    }
}

TEST(CanvasGeometry, AbsurdOffsetsShowNothing)
{
    init_globals();
    make_image(0, 200, 100, [](int x, int) { return uint16_t(x); });
    identity_curve(0);
    // Offsets so large, infinite or not a number that i * s + dx gives no usable column or row.
    // Each one must classify as outside and render only background.
    for (float dx : {1e30f, -1e30f, INFINITY, NAN}) {
        SCOPED_TRACE(dx);
        frame[0].dx = dx;
        frame[0].dy = dx;
        CanvasGeometry g = canvas_geometry(frame[0], 300, 200);
        EXPECT_FALSE(g.column_shown(g.source_x(0)));
        EXPECT_FALSE(g.row_shown(g.source_y(g.ih - 1)));
        std::vector<uint8_t> lv;
        render_levels(frame, 0, g, lv);
        EXPECT_TRUE(std::all_of(lv.begin(), lv.end(), [](uint8_t v) { return v == 0; }));
    }
}

TEST(CanvasGeometry, ScreenPositionAndPointerReadOutAgree)
{
    init_globals();
    make_image(0, 2000, 1000, [](int, int) { return uint16_t(0); });
    frame[0].dx = 4.5f;
    frame[0].dy = -2.0f;
    CanvasGeometry g = canvas_geometry(frame[0], 980, 605);
    for (float x : {10.0f, 500.0f, 1500.0f})
        for (float y : {5.0f, 400.0f, 990.0f}) {
            // screen_x is taken relative to the drawn area, so it is rounded and offx is added to
            // get a canvas pixel. image_pixel_at must map that pixel back to within one canvas
            // pixel's span (s image pixels) of the start.
            int cx = int(g.screen_x(x) + 0.5f) + g.offx, cy = int(g.screen_y(y) + 0.5f) + g.offy;
            int ix, iy;
            ASSERT_TRUE(g.image_pixel_at(cx, cy, ix, iy));
            EXPECT_NEAR(ix, x, g.s);
            EXPECT_NEAR(iy, y, g.s);
        }
    int ix, iy;
    // The drawn rows are offy..offy+ih-1, so one column left of the area and the row just below it
    // both miss the image.
    EXPECT_FALSE(g.image_pixel_at(g.offx - 1, g.offy, ix, iy));
    EXPECT_FALSE(g.image_pixel_at(g.offx, g.offy + g.ih, ix, iy));
}

TEST(CanvasGeometry, OneToOneRendering)
{
    init_globals();
    make_image(0, 128, 64, [](int x, int) { return uint16_t(x); });
    identity_curve(0);
    // s = max(127/127, 63/199) = 1, and offy = (200 - 63)/2 = 68.5 → 68.
    CanvasGeometry g = canvas_geometry(frame[0], 128, 200);
    ASSERT_FLOAT_EQ(g.s, 1.0f);
    ASSERT_EQ(g.iw, 127);
    ASSERT_EQ(g.ih, 63);
    EXPECT_EQ(g.offy, 68);
    std::vector<uint8_t> lv;
    render_levels(frame, 0, g, lv);
    for (int j = 0; j < g.ih; j++)
        for (int i = 0; i < g.iw; i++) ASSERT_EQ(lv[size_t(j) * g.iw + i], i) << i << "," << j;
}

TEST(GreyCurve, LevelsOfTheCurve)
{
    init_globals();
    make_image(0, 4, 4, [](int, int) { return uint16_t(0); });
    state.top_level = 127;
    Frame& f = frame[0];
    f.ngam = 5;
    f.gamx = {100, 200, 300, 400, 500};
    // A curve with a jump at 200, so the first containing segment shows.
    f.gamy = {0, 40, 60, 90, 127};
    // kg[k] is the slope of the segment ending at node k, counted from that segment's first node:
    // 150 → 0 + 50 * 0.3 = 15, 200 → 0 + 100 * 0.3 = 30 (not gamy[1] = 40), 250 → 40 + 50 * 0.2 =
    // 50, 500 → 90 + 100 * 0.37 = 127. Values below the first node or above the last give 0, not
    // the top level.
    f.kg = {0, 0.3f, 0.2f, 0.3f, 0.37f};
    struct Case {
        uint16_t v;
        int level;
    } cases[] = {{0, 0}, {99, 0}, {100, 0}, {150, 15}, {200, 30}, {250, 50}, {500, 127}, {501, 0}, {65535, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        EXPECT_EQ(correct(frame, 0, c.v), c.level);
    }
}

TEST(GreyCurve, LevelsStayWithinTheDisplayTable)
{
    init_globals();
    make_image(0, 4, 4, [](int, int) { return uint16_t(0); });
    // The display table tops out at 63 here, so gamy values of 500 or below 0 must be clamped into
    // 0..63.
    state.top_level = 63;
    Frame& f = frame[0];
    f.ngam = 3;
    f.gamx = {100, 100, 300};
    f.gamy = {-20, 10, 500};
    f.kg = {0, INFINITY, 2.45f};
    EXPECT_EQ(correct(frame, 0, 100), 0);    // equal nodes: flat, and below 0 clamps
    EXPECT_EQ(correct(frame, 0, 104), 19);   // (104-100)*2.45+10
    EXPECT_EQ(correct(frame, 0, 300), 63);   // above the table's top
    f.gamy = {30, 10, 500};
    EXPECT_EQ(correct(frame, 0, 100), 30);   // flat segment keeps its first node's level
}

TEST(GreyCurve, StraightLine)
{
    init_globals();
    make_image(0, 4, 4, [](int, int) { return uint16_t(0); });
    state.top_level = 127;
    Frame& f = frame[0];
    f.ngam = 5;
    f.gamx.assign(5, 0);
    f.gamy.assign(5, 0);
    f.kg.assign(5, 0);
    f.vmin = 1000;
    f.vmax = 5000;
    // set_lin spreads the nodes evenly from vmin to vmax and the levels evenly from 0 to
    // top_level: step 4000/4 = 1000 in value and 127/4 = 31.75 in level.
    set_lin(frame, 0);
    for (int k = 0; k < 5; k++) {
        EXPECT_FLOAT_EQ(f.gamx[k], 1000 + 1000 * k);
        EXPECT_FLOAT_EQ(f.gamy[k], 31.75f * k);
    }
    // 3000 is node 2, level 63.5, which comes out as 63.
    EXPECT_EQ(correct(frame, 0, 3000), 63);
    EXPECT_EQ(correct(frame, 0, 1000), 0);
}

TEST(PixelAccess, OutsideTheImage)
{
    init_globals();
    // 100 * y + x makes every pixel tell its own position, e.g. (3, 2) holds 203.
    make_image(0, 7, 5, [](int x, int y) { return uint16_t(100 * y + x); });
    ImageInfo& in = frame[0].info;
    EXPECT_EQ(video_point(in, 3, 2), 203);
    EXPECT_EQ(video_point(in, 6, 4), 406);
    // Each coordinate lies one step past an edge, or far past one. Reads there give 0, and writes
    // must leave the image alone.
    for (auto p : {std::pair{-1, 0}, {7, 0}, {0, -1}, {0, 5}, {-100000, 3}}) {
        SCOPED_TRACE(testing::Message() << p.first << "," << p.second);
        EXPECT_EQ(video_point(in, p.first, p.second), 0);
        set_point(in, p.first, p.second, 9);
        xor_point(in, p.first, p.second);
    }
    std::vector<uint16_t> before = in.image;
    // The buffer still holds exactly 7 * 5 pixels after the stray writes.
    EXPECT_EQ(before.size(), 35u);
    set_point(in, 1, 1, 65535);
    EXPECT_EQ(video_point(in, 1, 1), 65535);
    xor_point(in, 3, 2);
    // xor_point inverts all 16 bits of the pixel.
    EXPECT_EQ(video_point(in, 3, 2), uint16_t(~203));
}

TEST(ImageParameters, DefaultsAndBatchOverrides)
{
    init_globals();
    // These values are set on the frame before the image arrives. They are still there afterwards,
    // so set_image_parameters does not overwrite them while count_options leaves them unset.
    frame[0].info.inner = 3.0f;
    frame[0].info.outer = 10.0f;
    frame[0].info.aperture = 1;
    count_options.gridsize = 50;
    make_image(0, 40, 30, [](int, int) { return uint16_t(1); });
    const ImageInfo& in = frame[0].info;
    EXPECT_EQ(in.width, 40);
    EXPECT_EQ(in.height, 30);
    // One pixel of border on each side: xmax = width - 2 = 38 and ymax = height - 2 = 28.
    EXPECT_EQ(in.xmin, 1);
    EXPECT_EQ(in.ymin, 1);
    EXPECT_EQ(in.xmax, 38);
    EXPECT_EQ(in.ymax, 28);
    EXPECT_FLOAT_EQ(in.sigma, 5.0f);
    EXPECT_EQ(in.gridsize, 50);
    EXPECT_FLOAT_EQ(in.minbright, 50.0f);
    EXPECT_EQ(in.starsize, 2);
    EXPECT_EQ(in.edge, 0);
    EXPECT_EQ(in.satlevel, 65536);
    EXPECT_FLOAT_EQ(in.inner, 3.0f);
    EXPECT_FLOAT_EQ(in.outer, 10.0f);
    EXPECT_EQ(in.aperture, 1);

    // After this, every option is set, so every field of frame 1 comes from count_options, zeros
    // included.
    count_options = ImageInfo();  // every option set (zeros), none at -999
    count_options.sigma = 3.5f;
    count_options.inner = 2.0f;
    make_image(1, 40, 30, [](int, int) { return uint16_t(1); });
    const ImageInfo& o = frame[1].info;
    EXPECT_FLOAT_EQ(o.sigma, 3.5f);
    EXPECT_EQ(o.gridsize, 0);
    EXPECT_FLOAT_EQ(o.inner, 2.0f);
    EXPECT_EQ(o.satlevel, 0);
    EXPECT_EQ(o.aperture, 0);
}

TEST(Filters, MexicanHatWeights)
{
    Filter f;
    // Weights follow exp(-d²/2σ²)(d² - 2σ²)/σ⁴ with σ = 1.5 and are 0 beyond radius 2 (d² > 4).
    // The centre is index 3, where d = 0 gives -2/σ².
    set_gaussian_filter(f, 1.5f, 2.0f);
    ASSERT_EQ(f.size, 7);
    ASSERT_EQ(f.g.size(), 7u);
    const double s2 = 2.25;
    EXPECT_NEAR(f.g[3][3], -2.0 / s2, 1e-6);
    // (3,5) lies at d² = 4, exactly on the radius, so it keeps its weight.
    EXPECT_NEAR(f.g[3][5], std::exp(-4 / (2 * s2)) * (4 - 2 * s2) / (s2 * s2), 1e-6);
    EXPECT_EQ(f.g[0][0], 0.0f);   // beyond the radius
    EXPECT_EQ(f.g[1][5], 0.0f);   // d^2 = 8 > 4
}

TEST(Filters, FlatImageStaysFlat)
{
    init_globals();
    make_image(0, 9, 9, [](int, int) { return uint16_t(40); });
    blur(frame[0].info);
    // Blurring a flat 9x9 field must leave every pixel at 40, borders included.
    for (uint16_t v : frame[0].info.image) EXPECT_EQ(v, 40);
    Filter f;
    f.size = 3;
    f.g.assign(3, std::vector<float>(3, 1.0f));
    // The expected 1, rather than 9 * 40, shows that convolve does not return the plain weighted
    // sum.
    EXPECT_FLOAT_EQ(convolve(f, frame[0].info, 4, 4), 1.0f);
}
