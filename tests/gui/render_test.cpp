// Rendering into a frame's pixmap under a real X server: the pixmap read
// back pixel by pixel equals the canvas mapping of the core, markers on top.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <forms.h>

#include <cstdlib>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "markers.hpp"
#include "xf_context.hpp"
#include "xf_render.hpp"
#include "support/toolkit.hpp"

namespace {

// Each test sees a 980 x 605 canvas and a 128-level grey palette, and TearDown frees every frame
// pixmap, so no pixmap outlives its test.
class Render : public testing::Test {
protected:
    // Runs once for the suite: the toolkit is opened first and the X context is filled after it,
    // in that order.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(vktest::open_toolkit("render_test")) << vktest::no_display();
        ASSERT_TRUE(xf_context_from_toolkit());
    }

    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        install_render_hooks();
        // The size must match the 980 and 605 used throughout the tests, since read_back and the
        // index arithmetic assume it.
        state.canvas_w = 980;
        state.canvas_h = 605;
        // A grey ramp distinct from the six marker colours (equal channels,
        // at most 0x7f each), scaled into the visual's masks.
        state.top_level = 127;
        const Visual* v = xf_context.visual;
        // Levels 0 to 127 map to half of each channel's range through the divisor 255; for a red
        // mask of 0xff0000 the shift is 16, m is 0xff, and level 127 gives 127 * 255 / 255 = 0x7f,
        // so 0x7f0000.
        for (int l = 0; l < 128; l++) {
            auto chan = [l](unsigned long mask) {
                unsigned long m = mask, shift = 0;
                // Moves the mask down to its lowest set bit so m becomes the channel's maximum and
                // shift its position; a zero mask gives zero for that channel.
                while (m && !(m & 1)) {
                    m >>= 1;
                    shift++;
                }
                return ((static_cast<unsigned long>(l) * m / 255) & m) << shift;
            };
            state.pixel[l] = static_cast<uint32_t>(chan(v->red_mask) | chan(v->green_mask) | chan(v->blue_mask));
        }
    }

    void TearDown() override
    {
        // Frees every frame up to framemax, not just frame 0, so the next test starts without
        // pixmaps.
        for (int n = 0; n < state.framemax; n++) free_frame_pixmap(frame, n);
        install_null_hooks();
    }

    // The pixmap's pixels, row by row.
    std::vector<unsigned long> read_back(int n)
    {
        // Reads the whole canvas; on failure the vector stays empty and the size assertion in the
        // caller catches it.
        XImage* img = XGetImage(xf_context.display, frame[n].pixmap, 0, 0, state.canvas_w, state.canvas_h,
                                AllPlanes, ZPixmap);
        std::vector<unsigned long> px;
        if (img == nullptr) return px;
        px.resize(size_t(state.canvas_w) * state.canvas_h);
        for (int y = 0; y < state.canvas_h; y++)
            for (int x = 0; x < state.canvas_w; x++) px[size_t(y) * state.canvas_w + x] = XGetPixel(img, x, y);
        XDestroyImage(img);
        return px;
    }
};

// 2000 x 1000 image with a pattern that shows any column or row shift, and
// a curve with five nodes over it.
void make_frame(int n, float dx, float dy)
{
    // Values run from 500 to 4499; a one-column shift changes a value by 7 and a one-row shift by
    // 13, so any shift shows up.
    std::vector<uint16_t> px(2000u * 1000u);
    for (int y = 0; y < 1000; y++)
        for (int x = 0; x < 2000; x++) px[size_t(y) * 2000 + x] = uint16_t((x * 7 + y * 13) % 4000 + 500);
    set_image_parameters(frame[n].info, 2000, 1000, std::move(px));
    Frame& f = frame[n];
    f.dx = dx;
    f.dy = dy;
    // Each slope in kg is the rise over the run between neighbouring nodes, e.g. (20 - 0) / (1500
    // - 600) = 20/900, ending at level 127, the top_level of SetUp.
    f.ngam = 5;
    f.gamx = {600, 1500, 2500, 3500, 4400};
    f.gamy = {0, 20, 60, 100, 127};
    f.kg = {0, 20.0f / 900, 40.0f / 1000, 40.0f / 1000, 27.0f / 900};
    f.show_markers = 1;
}

}  // namespace

TEST_F(Render, PixmapEqualsTheCanvasMapping)
{
    // A zero offset and a fractional one, so rounding of the shifted mapping is checked too.
    for (auto off : {std::pair<float, float>{0, 0}, {10, -4.5f}}) {
        SCOPED_TRACE(testing::Message() << "dx " << off.first << " dy " << off.second);
        make_frame(0, off.first, off.second);
        create_frame_pixmap(frame, 0);
        ASSERT_NE(frame[0].pixmap, 0u);
        set_image(frame, 0);
        const std::vector<unsigned long> got = read_back(0);
        ASSERT_EQ(got.size(), 980u * 605u);

        const CanvasGeometry g = canvas_geometry(frame[0], 980, 605);
        // 2000 x 1000 has aspect 2, so 979 columns give 489 rows, and (605 - 489) / 2 = 58 is the
        // vertical offset.
        EXPECT_EQ(g.iw, 979);
        EXPECT_EQ(g.ih, 489);
        EXPECT_EQ(g.offx, 0);
        EXPECT_EQ(g.offy, 58);
        int image_pixels = 0;
        for (int cy = 0; cy < 605; cy++)
            for (int cx = 0; cx < 980; cx++) {
                int x, y;
                // Canvas points outside the image are expected to show level 0.
                unsigned long want = state.pixel[0];
                if (g.image_pixel_at(cx, cy, x, y)) {
                    want = state.pixel[correct(frame, 0, video_point(frame[0].info, x, y))];
                    image_pixels++;
                }
                ASSERT_EQ(got[size_t(cy) * 980 + cx], want) << cx << "," << cy;
            }
        // Nearly the whole 979 x 489 area must map to image pixels, even with the offset.
        EXPECT_GT(image_pixels, 979 * 480);
    }
}

TEST_F(Render, MarkersAreDrawnOnTop)
{
    make_frame(0, 0, 0);
    append_marker(frame, 0, 1000, 500, 6, "box", MARK_BLUE, MARK_BOX);
    append_marker(frame, 0, 400, 300, 8, "circle", MARK_GREEN, MARK_CIRCLE);
    append_marker(frame, 0, 1500, 700, 7, "diamond", MARK_YELLOW, MARK_DIAMOND);
    // At x 5000 this marker lies outside the 2000-wide image.
    append_marker(frame, 0, 5000, 300, 8, "outside", MARK_RED, MARK_BOX);
    create_frame_pixmap(frame, 0);
    set_image(frame, 0);
    const std::vector<unsigned long> got = read_back(0);
    const CanvasGeometry g = canvas_geometry(frame[0], 980, 605);
    auto at = [&](int x, int y) { return got[size_t(y) * 980 + x]; };
    const unsigned long blue = fl_get_pixel(FL_BLUE), green = fl_get_pixel(FL_GREEN),
                        yellow = fl_get_pixel(FL_YELLOW), red = fl_get_pixel(FL_RED);

    // Both squares of the box, exactly on their outlines.
    MarkerDrawing b = marker_drawing(frame[0], 0, g);
    ASSERT_EQ(b.kind, MarkerDrawing::Boxes);
    // Checks every point of all four edges of both squares, t running from 0 to d inclusive.
    for (int i = 0; i < 2; i++)
        for (int t = 0; t <= b.d[i]; t++) {
            EXPECT_EQ(at(b.x[i] + t, b.y[i]), blue);
            EXPECT_EQ(at(b.x[i] + t, b.y[i] + b.d[i]), blue);
            EXPECT_EQ(at(b.x[i], b.y[i] + t), blue);
            EXPECT_EQ(at(b.x[i] + b.d[i], b.y[i] + t), blue);
        }
    // Inside the inner square the image shows through.
    int x, y;
    // The centre of square 0 lies inside the outline, where the grey ramp must still show.
    const int cx = b.x[0] + b.d[0] / 2, cy = b.y[0] + b.d[0] / 2;
    ASSERT_TRUE(g.image_pixel_at(cx, cy, x, y));
    EXPECT_EQ(at(cx, cy), state.pixel[correct(frame, 0, video_point(frame[0].info, x, y))]);

    // The circles touch the middles of their bounding boxes' sides.
    MarkerDrawing c = marker_drawing(frame[0], 1, g);
    ASSERT_EQ(c.kind, MarkerDrawing::Circles);
    for (int i = 0; i < 2; i++) {
        const int mx = c.x[i] + c.d[i] / 2, my = c.y[i] + c.d[i] / 2;
        EXPECT_EQ(at(mx, c.y[i]), green);
        EXPECT_EQ(at(mx, c.y[i] + c.d[i]), green);
        EXPECT_EQ(at(c.x[i], my), green);
        EXPECT_EQ(at(c.x[i] + c.d[i], my), green);
    }
    // Every vertex of the diamond's polyline.
    MarkerDrawing d = marker_drawing(frame[0], 2, g);
    ASSERT_EQ(d.kind, MarkerDrawing::Lines);
    for (size_t i = 0; i < d.px.size(); i++) EXPECT_EQ(at(d.px[i], d.py[i]), yellow) << i;
    // The marker outside the image is not drawn anywhere.
    for (unsigned long p : got) ASSERT_NE(p, red);

    // With the markers switched off, the same spots show the image.
    frame[0].show_markers = 0;
    set_image(frame, 0);
    const std::vector<unsigned long> plain = read_back(0);
    // The box corner that was blue above must now carry the mapped image value.
    ASSERT_TRUE(g.image_pixel_at(b.x[0], b.y[0], x, y));
    EXPECT_EQ(plain[size_t(b.y[0]) * 980 + b.x[0]], state.pixel[correct(frame, 0, video_point(frame[0].info, x, y))]);
}

TEST_F(Render, PixmapsUseTheToolkitDepth)
{
    make_frame(0, 0, 0);
    create_frame_pixmap(frame, 0);
    Window root;
    int px, py;
    unsigned w, h, border, depth;
    ASSERT_TRUE(XGetGeometry(xf_context.display, frame[0].pixmap, &root, &px, &py, &w, &h, &border, &depth));
    EXPECT_EQ(w, 980u);
    EXPECT_EQ(h, 605u);
    EXPECT_EQ(int(depth), xf_context.depth);
    EXPECT_EQ(xf_context.depth, fl_get_visual_depth());
    // At least 3 bytes per pixel at the toolkit depth; an odd depth such as 7 yields 0.
    EXPECT_GE(pixmap_size(979, 489, xf_context.depth), size_t(979) * 489 * 3);
    EXPECT_EQ(pixmap_size(10, 10, 7), 0u);
}
