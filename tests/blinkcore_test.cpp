// Toolkit-free logic of the blink display: scheduling, indexes after an
// erase, the automatic grey curve, display tables, canvas mapping, rubber
// band and pan arithmetic, picking and read-out texts.
#include "blinkcore.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// A frame of w x h pixels showing its full region.
Frame sized_frame(int w, int h)
{
    Frame f;
    f.info.width = w;
    f.info.height = h;
    f.info.xmin = 1;
    f.info.ymin = 1;
    f.info.xmax = w - 2;
    f.info.ymax = h - 2;
    return f;
}

// The cases show that -visual and -depth count in shortened forms such as -vis and -de, but not as
// -v, -d or the longer -visuals, and that they count even after a file name.
TEST(StartUp, VisualOrDepthOnTheCommandLineIsLeftToTheToolkit)
{
    struct Case {
        std::vector<std::string> args;
        bool named;
    } cases[] = {
        {{}, false},
        {{"-v", "-i", "list"}, false},
        {{"-visual", "TrueColor"}, true},
        {{"-depth", "32"}, true},
        {{"-vis", "TrueColor"}, true},
        {{"-dep", "24"}, true},
        {{"-de", "24"}, true},
        {{"-d", "24"}, false},
        {{"-visuals"}, false},
        {{"image.fits", "-depth", "24"}, true},
    };
    for (const Case& c : cases) {
        // The name put in front stands for argv[0], so each case's first argument sits at argv[1]
        // and the count passed on is the case's argument count plus one.
        std::vector<std::string> words = {"vornaskel"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        // These pointers point into the strings held by words, which is not changed again in this
        // pass, so they stay valid until the call below; the trailing null matches the usual argv
        // layout.
        for (std::string& w : words) argv.push_back(&w[0]);
        argv.push_back(nullptr);
        SCOPED_TRACE(testing::Message() << words.size() - 1 << " arguments, first " << (c.args.empty() ? "" : c.args[0]));
        EXPECT_EQ(names_visual_or_depth(static_cast<int>(words.size()), argv.data()), c.named);
    }
}

TEST(BlinkSchedule, DelayIsTruncatedHundredthsOfTheSinglePrecisionValue)
{
    struct Case {
        float seconds;
        int hundredths;
    } cases[] = {{0.0f, 0}, {0.5f, 50}, {0.7f, 69}, {0.1f, 10}, {5.0f, 500}, {-0.3f, 0}, {2.3f, 229}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(delay_hundredths(c.seconds), c.hundredths);
    }
}

// Seven steps over three frames show the wrap from 2 back to 0.
TEST(BlinkSchedule, StepsThroughEveryFrameInLoadOrderAndWraps)
{
    std::vector<int> shown;
    int i = 0;
    for (int k = 0; k < 7; k++) {
        shown.push_back(i);
        i = next_blink_index(i, 3);
    }
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 0, 1, 2, 0}));
    EXPECT_EQ(next_blink_index(4, 3), 0);  // stale index after frames went away
    EXPECT_EQ(next_blink_index(0, 0), 0);
}

// Each case is index, erased position, frames left after the erase, and the expected new index.
TEST(BlinkSchedule, IndexesAfterAnErase)
{
    struct Case {
        int index, erased, left, expected;
    } cases[] = {
        {0, 0, 2, 0},  // the erased frame's successor moves into its place
        {1, 0, 2, 0},  // above the erased frame: down by one
        {2, 0, 2, 1},
        {2, 2, 2, 0},  // the last frame erased: wraps to 0
        {0, 2, 2, 0},  // below the erased frame: unchanged
        {1, 2, 2, 1},
        {1, 1, 1, 0},
        {0, 0, 0, 0},  // nothing left
        {5, 1, 3, 0},  // stale index beyond the frames: wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " erase " << c.erased << " left " << c.left);
        int r = index_after_erase(c.index, c.erased, c.left);
        EXPECT_EQ(r, c.expected);
        // The range check only applies while frames remain, because with none left 0 is the only
        // answer.
        if (c.left > 0) {
            EXPECT_GE(r, 0);
            EXPECT_LT(r, c.left);
        }
    }
}

// A loaded-looking frame of w x h pixels with a 5-node grey curve.
Frame make_frame(int w, int h, const std::function<int(int)>& value)
{
    // Same region as sized_frame, plus pixel data, vmin/vmax found by a scan, and zeroed arrays
    // for the five grey-curve nodes that autolevels fills.
    Frame f;
    f.info.width = w;
    f.info.height = h;
    f.info.xmin = 1;
    f.info.ymin = 1;
    f.info.xmax = w - 2;
    f.info.ymax = h - 2;
    // The size is multiplied in size_t, not int, so large frames get the right element count.
    f.info.image.resize(static_cast<size_t>(w) * h);
    // Starting vmin at the top of the uint16 range and vmax at 0 lets the first pixel set both
    // limits.
    f.vmin = 65535;
    f.vmax = 0;
    for (size_t k = 0; k < f.info.image.size(); k++) {
        f.info.image[k] = static_cast<uint16_t>(value(static_cast<int>(k)));
        f.vmin = std::min<int>(f.vmin, f.info.image[k]);
        f.vmax = std::max<int>(f.vmax, f.info.image[k]);
    }
    f.ngam = 5;
    f.gamx.assign(5, 0);
    f.gamy.assign(5, 0);
    f.kg.assign(5, 0);
    return f;
}

class Autolevels : public ::testing::Test {
protected:
    void SetUp() override
    {
        // init_globals runs before every test here, and the top level is then fixed at 127, the
        // display maximum the expected gamy values and slopes are built on.
        init_globals();
        state.top_level = 127;
    }
};

TEST_F(Autolevels, QuantileNodesOfAMegapixelFrame)
{
    // Pixel k holds k / 16, so the sorted samples (every 20th pixel) are
    // sample k = 20 k / 16 and the quantile nodes are known exactly.
    frame[0] = make_frame(1000, 1000, [](int k) { return k / 16; });
    autolevels(0);
    const Frame& f = frame[0];
    // Worked numbers: there are 50000 samples; 3% of that is sample 1500 = pixel 30000 → 1875; 99%
    // is sample 49500 = pixel 990000 → 61875; node 4 is the frame maximum 999999 / 16 = 62499, and
    // node 3 lies midway between nodes 2 and 4.
    const float x[5] = {0, 1875, 61875, (61875 + 62499) / 2.0f, 62499};
    const float y[5] = {0, 0, 127, 127, 127};
    for (int k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        EXPECT_FLOAT_EQ(f.gamx[k], x[k]);
        EXPECT_FLOAT_EQ(f.gamy[k], y[k]);
    }
    // Segment 1 runs from grey 0 to grey 0 and segment 4 from 127 to 127, so both are flat; only
    // segment 2 climbs, over 1875..61875.
    EXPECT_FLOAT_EQ(f.kg[1], 0);
    EXPECT_FLOAT_EQ(f.kg[2], 127 / (61875.0f - 1875.0f));
    EXPECT_FLOAT_EQ(f.kg[4], 0);
}

TEST_F(Autolevels, SmallFrameUsesEveryPixel)
{
    frame[0] = make_frame(100, 100, [](int k) { return k; });
    autolevels(0);
    EXPECT_FLOAT_EQ(frame[0].gamx[1], 300);   // index trunc(0.03 * 10000)
    EXPECT_FLOAT_EQ(frame[0].gamx[2], 9900);  // index trunc(0.99 * 10000)
}

TEST_F(Autolevels, FlatImageAndOutOfRangeParameterGiveUsableCurves)
{
    // The list covers the default, zero, a negative value, exactly 1 and above 1, to check that
    // autolevels copes with them.
    const float highs[] = {0.01f, 0.0f, -0.5f, 1.0f, 1.5f};
    for (float high : highs) {
        SCOPED_TRACE(high);
        state.autolevel_high = high;
        // A flat frame gives all five nodes the same x; the finite-slope check catches a division
        // by the zero width between nodes.
        frame[0] = make_frame(40, 30, [](int) { return 777; });
        autolevels(0);
        for (int k = 0; k < 5; k++) {
            EXPECT_FLOAT_EQ(frame[0].gamx[k], 777);
            EXPECT_TRUE(std::isfinite(frame[0].kg[k]));
        }
        // A 40 x 30 ramp holds values 0..1199, so node 2 must stay inside that range whatever the
        // parameter.
        frame[0] = make_frame(40, 30, [](int k) { return k; });
        autolevels(0);
        EXPECT_GE(frame[0].gamx[2], 0);
        EXPECT_LE(frame[0].gamx[2], 1199);
    }
}

TEST_F(Autolevels, InverseSettingInvertsAndInvertTwiceRestores)
{
    frame[0] = make_frame(100, 100, [](int k) { return k; });
    autolevels(0);
    // The copy is taken before inverse is turned on, so it keeps the plain curve for both
    // comparisons.
    Frame plain = frame[0];
    state.inverse = 1;
    autolevels(0);
    // Inverse mirrors each grey level about the top level 127 and negates the slope.
    for (int k = 0; k < 5; k++) EXPECT_FLOAT_EQ(frame[0].gamy[k], 127 - plain.gamy[k]);
    EXPECT_FLOAT_EQ(frame[0].kg[2], -plain.kg[2]);
    // A second flip with invert_display must bring back both nodes and slopes exactly.
    invert_display(frame, 0);
    for (int k = 0; k < 5; k++) {
        EXPECT_FLOAT_EQ(frame[0].gamy[k], plain.gamy[k]);
        EXPECT_FLOAT_EQ(frame[0].kg[k], plain.kg[k]);
    }
}

TEST_F(Autolevels, SamplesTheShownRegion)
{
    // Left half dark, right half bright: a region inside the bright half
    // must not see the dark pixels.
    frame[0] = make_frame(200, 100, [](int k) { return (k % 200) < 100 ? 10 : 5000 + k % 7; });
    frame[0].info.xmin = 120;
    frame[0].info.xmax = 180;
    autolevels(0);
    // Node 1 is the low quantile; if any dark pixel were sampled it would fall to 10.
    EXPECT_GE(frame[0].gamx[1], 5000);
}

TEST(DisplayTables, LevelCountFollowsTheColourMapSize)
{
    // 158 and 100 both give the map size minus 30; 256 stops at 128 levels; a map of 31 still
    // gives 2.
    EXPECT_EQ(display_levels(256), 128);
    EXPECT_EQ(display_levels(158), 128);
    EXPECT_EQ(display_levels(100), 70);
    EXPECT_EQ(display_levels(31), 2);
}

TEST(DisplayTables, GreyTableOf128LevelsIsEveryEvenGrey)
{
    // With 128 levels grey i is 2 i, so 127 maps to 254; with top 69 the table spans the full
    // 0..255.
    for (int i = 0; i <= 127; i++) EXPECT_EQ(grey_value(i, 127), 2 * i) << i;
    EXPECT_EQ(grey_value(0, 69), 0);
    EXPECT_EQ(grey_value(69, 69), 255);
}

TEST(DisplayTables, ColourRampAnchorsAndSteps)
{
    struct Anchor {
        int e;
        Rgb c;
    } anchors[] = {{0, {0, 8, 16}},       {16, {4, 44, 64}},     {32, {12, 76, 92}},
                   {48, {24, 104, 112}},  {64, {40, 128, 116}},  {80, {60, 144, 116}},
                   {96, {84, 156, 112}},  {112, {116, 168, 116}}, {128, {148, 180, 120}},
                   {144, {180, 192, 132}}, {160, {200, 200, 152}}, {176, {212, 208, 168}},
                   {192, {220, 220, 192}}, {208, {228, 228, 208}}, {224, {232, 240, 220}},
                   {240, {236, 248, 232}}, {254, {236, 252, 240}}};
    // The anchors are every 16th entry plus the last one, 254.
    for (const Anchor& a : anchors) {
        SCOPED_TRACE(a.e);
        Rgb c = color_ramp(a.e);
        EXPECT_EQ(c.r, a.c.r);
        EXPECT_EQ(c.g, a.c.g);
        EXPECT_EQ(c.b, a.c.b);
    }
    // Between anchors, red and green never fall and rise by at most 4 per entry, while blue may
    // fall, as from 116 to 112 between 80 and 96, so only its size is limited to 8.
    for (int e = 0; e <= 254; e++) {
        SCOPED_TRACE(e);
        Rgb c = color_ramp(e);
        for (int v : {c.r, c.g, c.b}) {
            EXPECT_EQ(v % 4, 0);
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 252);
        }
        if (e == 0) continue;
        Rgb p = color_ramp(e - 1);
        EXPECT_TRUE(c.r - p.r == 0 || c.r - p.r == 4);
        EXPECT_TRUE(c.g - p.g == 0 || c.g - p.g == 4);
        EXPECT_LE(std::abs(c.b - p.b), 8);
    }
    // The 128-level colour table takes every second ramp entry, as the grey table takes every
    // second grey.
    for (int i = 0; i <= 127; i++) {
        Rgb a = color_value(i, 127), b = color_ramp(2 * i);
        EXPECT_EQ(a.r, b.r);
        EXPECT_EQ(a.g, b.g);
        EXPECT_EQ(a.b, b.b);
    }
}

// Trace for 2000 x 2000 on a 980 x 605 canvas at (10, 105): height is the limit, s = 1999 / 604,
// the image is 604 wide, and it is centred with (980 - 604) / 2 = 188 plus 10; for 2000 x 1000
// width limits, s = 1999 / 979, the height is 999 / s ≈ 489.3 → 489, and offy = (605 - 489) / 2 =
// 58 plus 105.
TEST(CanvasMapping, ScaleCentringAndCorners)
{
    struct Case {
        int w, h;
        float s;
        int iw, ih, offx, offy;
    } cases[] = {
        {2000, 2000, 1999.0f / 604.0f, 604, 604, 188 + 10, 0 + 105},
        {2000, 1000, 1999.0f / 979.0f, 979, 489, 0 + 10, 58 + 105},
        {512, 512, 511.0f / 604.0f, 604, 604, 188 + 10, 0 + 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        CanvasMap m = canvas_map(sized_frame(c.w, c.h), 980, 605, 10, 105);
        EXPECT_FLOAT_EQ(m.s, c.s);
        EXPECT_EQ(m.iw, c.iw);
        EXPECT_EQ(m.ih, c.ih);
        EXPECT_EQ(m.offx, c.offx);
        EXPECT_EQ(m.offy, c.offy);
        // The shown image's top-left screen pixel reads pixel (0, 0).
        EXPECT_EQ(pointer_to_pixel(m, 1, 0, m.offx, true), 0);
        EXPECT_EQ(pointer_to_pixel(m, 1, 0, m.offy, false), 0);
    }
}

TEST(CanvasMapping, PixelToPointerAndBackAgree)
{
    // Frames whose every pixel has a screen column of its own on the default
    // canvas: magnified, and an 800 x 600 frame at a scale between 0.5 and 1,
    // where most pixels have one column and some two.
    struct Case {
        int w, h;
    } cases[] = {{200, 100}, {800, 600}};
    const float offsets[] = {0.0f, 3.0f, -2.5f};
    for (const Case& c : cases) {
        CanvasMap m = canvas_map(sized_frame(c.w, c.h), 980, 605, 10, 105);
        // Every pixel has its own screen column only when s is below 1.
        ASSERT_LT(m.s, 1);
        for (bool is_x : {true, false})
            for (float off : offsets)
                for (int p = 0; p < (is_x ? c.w : c.h); p++) {
                    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << (is_x ? " column " : " row ") << p
                                                    << " offset " << off);
                    const int w = pixel_to_pointer(m, 1, off, p, is_x);
                    // Mapping a pixel to the screen and back must give the same pixel for each
                    // offset, including fractional and negative ones.
                    ASSERT_EQ(pointer_to_pixel(m, 1, off, w, is_x), p);
                    // The pointer is in the middle of the pixel's cell.
                    int before = 0, after = 0;
                    while (pointer_to_pixel(m, 1, off, w - before - 1, is_x) == p) before++;
                    while (pointer_to_pixel(m, 1, off, w + after + 1, is_x) == p) after++;
                    // Counts of neighbouring screen positions that read the same pixel on each
                    // side; a difference of at most one means the pointer sits in the middle of
                    // the pixel's cell.
                    EXPECT_LE(std::abs(before - after), 1);
                }
    }
    EXPECT_EQ(pixel_in_other(100, 2.0f, 5.5f), 103);
}

TEST(RegionArithmetic, RubberBandOrdersCornersAndKeepsInside)
{
    const int W = 2000, H = 1000;
    CanvasMap m = canvas_map(sized_frame(W, H), 980, 605, 10, 105);
    ImageRegion full{1, 1, W - 2, H - 2};
    struct Case {
        const char* what;
        int x0, y0, x1, y1;
    } cases[] = {
        {"down-right", 100, 200, 400, 500},
        {"up-left", 400, 500, 100, 200},
        {"single pixel", 300, 300, 300, 300},
        {"beyond the image", 0, 0, 2000, 2000},
    };
    ImageRegion first;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dragging in either direction must give the same ordered region, clamped to 1..W-2 and at
        // least one pixel in each direction.
        ImageRegion r = rubber_band_region(m, full, 0, 0, c.x0, c.y0, c.x1, c.y1, W, H);
        EXPECT_GE(r.xmin, 1);
        EXPECT_GE(r.ymin, 1);
        EXPECT_LE(r.xmax, W - 2);
        EXPECT_LE(r.ymax, H - 2);
        EXPECT_GE(r.xmax - r.xmin, 1);
        EXPECT_GE(r.ymax - r.ymin, 1);
        if (c.what[0] == 'd') first = r;
        if (c.what[0] == 'u') {
            EXPECT_TRUE(r == first);
        }
    }
    ImageRegion r = rubber_band_region(m, full, 0, 0, 100, 200, 400, 500, W, H);
    // The pixels under the band's start and end corners are left out: xmin is one past the start
    // corner's pixel and xmax one before the end corner's.
    EXPECT_EQ(r.xmin, pointer_to_pixel(m, 1, 0, 100, true) + 1);
    EXPECT_EQ(r.xmax, pointer_to_pixel(m, 1, 0, 400, true) - 1);
}

TEST(RegionArithmetic, PanDropMovesTheRegionAndKeepsItsSize)
{
    const int W = 1000, H = 800, px = 665, py = 720, pw = 175, ph = 145;
    ImageRegion cur{101, 101, 300, 250};
    // The pan view is 175 x 145 at (665, 720); dropping the rectangle where it started must leave
    // the region unchanged.
    PanRect start = pan_rect(cur, W, H, px, py, pw, ph, false);
    EXPECT_TRUE(pan_drop_region(cur, start, start, W, H, px, py, pw, ph) == cur);

    // Dragging the pointer from (700, 760) to (730, 780) moves the rectangle by the same 30 and 20
    // screen pixels.
    PanRect moved = pan_drag(start, 700, 760, 730, 780, px, py, pw, ph);
    EXPECT_EQ(moved.x, start.x + 30);
    EXPECT_EQ(moved.y, start.y + 20);
    ImageRegion r = pan_drop_region(cur, start, moved, W, H, px, py, pw, ph);
    EXPECT_GT(r.xmin, cur.xmin);
    EXPECT_GT(r.ymin, cur.ymin);
    EXPECT_EQ(r.xmax - r.xmin, cur.xmax - cur.xmin);
    EXPECT_EQ(r.ymax - r.ymin, cur.ymax - cur.ymin);

    // Dragged far past the corner: the rectangle stays in the pan view and
    // the region inside the image.
    PanRect far = pan_drag(start, 700, 760, 5000, 5000, px, py, pw, ph);
    // Clamping keeps the rectangle two pixels inside the view: its right edge stops at 665 + 175 -
    // 2 = 838.
    EXPECT_EQ(far.x + far.w, px + pw - 2);
    EXPECT_EQ(far.y + far.h, py + ph - 2);
    ImageRegion e = pan_drop_region(cur, start, far, W, H, px, py, pw, ph);
    EXPECT_LE(e.xmax, W - 2);
    EXPECT_LE(e.ymax, H - 2);
    EXPECT_GE(e.xmax - e.xmin, 1);
    PanRect back = pan_drag(start, 700, 760, -5000, -5000, px, py, pw, ph);
    EXPECT_EQ(back.x, px + 2);
    EXPECT_EQ(back.y, py + 2);
}

TEST(RegionArithmetic, PanRectangleOfTheFullImage)
{
    PanRect r = pan_rect(ImageRegion{1, 1, 998, 798}, 1000, 800, 665, 720, 175, 145, false);
    // The full image fills the view less two pixels on each side: 175 - 4 = 171 by 145 - 4 = 141,
    // placed at (667, 722).
    EXPECT_EQ(r.w, 171);
    EXPECT_EQ(r.h, 141);
    EXPECT_EQ(r.x, 667);
    EXPECT_EQ(r.y, 722);
    PanRect tiny = pan_rect(ImageRegion{1, 1, 2, 2}, 1000, 800, 665, 720, 175, 145, true);
    // With the last argument true, a 2 x 2 region still gets a 5 x 5 rectangle.
    EXPECT_EQ(tiny.w, 5);
    EXPECT_EQ(tiny.h, 5);
}

TEST(Picking, NearestStarWithinFivePixels)
{
    StarList l;
    l.s.resize(4);
    // Only the first n = 3 entries are searched, so the fourth at (0, 0) is never a match.
    l.n = 3;
    l.s[0].x = 10; l.s[0].y = 10;
    l.s[1].x = 20; l.s[1].y = 10;
    l.s[2].x = 15; l.s[2].y = 30;
    l.s[3].x = 0;  l.s[3].y = 0;  // beyond n: never picked
    struct Case {
        double x, y;
        int expected;
    } cases[] = {{10, 10, 0}, {15, 10, 0} /* tie: first */, {19, 11, 1}, {15, 35, 2} /* exactly 5 */,
                 {15, 36, -1} /* 6 */, {1, 1, -1}, {13, 14, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(nearest_star(l, c.x, c.y), c.expected);
    }
    StarList empty;
    EXPECT_EQ(nearest_star(empty, 0, 0), -1);
}

TEST(Picking, CatalogLabels)
{
    Star s;
    s.catalog = 'a';
    s.number = 1234567;
    // The label is the catalogue name, six spaces and the number; an unknown letter keeps only the
    // spaces and the number, and number 0 gives an empty label.
    EXPECT_EQ(catalog_label(s), "ACT      1234567");
    s.catalog = 'u';
    EXPECT_EQ(catalog_label(s), "SA      1234567");
    s.catalog = 'g';
    EXPECT_EQ(catalog_label(s), "GSC      1234567");
    s.catalog = 'x';
    EXPECT_EQ(catalog_label(s), "      1234567");
    s.number = 0;
    EXPECT_EQ(catalog_label(s), "");
}

TEST(Readouts, RightAscensionAndDeclinationTexts)
{
    struct Case {
        double deg;
        const char* ra;
        const char* dec;
    } cases[] = {
        {359.9999, "23:59:59.976", nullptr},
        {359.99999999, " 0:00:00.000", nullptr},  // rounds up to a whole day: no 60 seconds
        {-15.0, "23:00:00.000", nullptr},
        {187.5, "12:30:00.000", nullptr},
        {0.0, " 0:00:00.000", "+ 0:00:00.00"},
        {-0.5, nullptr, "- 0:30:00.00"},
        {10.9999999999, nullptr, "+11:00:00.00"},
        {-89.5, nullptr, "-89:30:00.00"},
        {45.25, " 3:01:00.000", "+45:15:00.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.deg);
        // A null text means the case checks only the other read-out.
        if (c.ra) {
            EXPECT_EQ(readout_ra(c.deg), c.ra);
        }
        if (c.dec) {
            EXPECT_EQ(readout_dec(c.deg), c.dec);
        }
    }
}

}  // namespace
