// Rendering frames into their pixmaps and drawing their markers (X side).
#include "xf_render.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <forms.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hooks.hpp"
#include "imageacc.hpp"
#include "markers.hpp"
#include "xf_context.hpp"

// Frees the old pixmap first, so a frame that is loaded again leaves no pixmap behind; without an
// open display nothing is made and frames[n].pixmap keeps its value.
void create_frame_pixmap(std::vector<Frame>& frames, int n)
{
    VkXContext& c = xf_context;
    if (c.display == nullptr) return;
    free_frame_pixmap(frames, n);
    // XCreatePixmap rejects a zero width or height, so a canvas whose size is not yet known gets a
    // 1 x 1 pixmap.
    const unsigned w = state.canvas_w > 0 ? state.canvas_w : 1, h = state.canvas_h > 0 ? state.canvas_h : 1;
    // The drawable only tells the server which screen the pixmap is for: the canvas once it
    // exists, else the default screen's root window.
    Drawable on = c.canvas != 0 ? c.canvas : RootWindow(c.display, DefaultScreen(c.display));
    frames[n].pixmap = XCreatePixmap(c.display, on, w, h, c.depth);
}

void free_frame_pixmap(std::vector<Frame>& frames, int n)
{
    if (frames[n].pixmap != 0 && xf_context.display != nullptr) XFreePixmap(xf_context.display, frames[n].pixmap);
    // Cleared even when no display is open, so a later call never frees the same id again.
    frames[n].pixmap = 0;
}

size_t pixmap_size(int width, int height, int depth)
{
    if (xf_context.display == nullptr) return 0;
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(xf_context.display, &count);
    size_t size = 0;
    for (int i = 0; i < count; i++) {
        if (formats[i].depth != depth) continue;
        const size_t pad = static_cast<size_t>(formats[i].scanline_pad);
        const size_t bits = static_cast<size_t>(width) * formats[i].bits_per_pixel;
        // Rows are padded to the format's scanline_pad bits: a width of 3 at 24 bits per pixel
        // with a pad of 32 gives 72 bits, rounded up to 96, so 12 bytes a row; the first listed
        // format of the depth is used.
        size = ((bits + pad - 1) / pad * pad) / 8 * static_cast<size_t>(height);
        break;
    }
    if (formats != nullptr) XFree(formats);
    return size;
}

void set_image(std::vector<Frame>& frames, int n)
{
    VkXContext& c = xf_context;
    Frame& f = frames[n];
    if (c.display == nullptr || f.pixmap == 0) return;
    fl_set_oneliner_font(FL_NORMAL_STYLE, 20);
    fl_show_oneliner("Setting the image", 100, 100);
    // The note is flushed out before the rendering starts, so it is visible while the levels are
    // computed.
    XFlush(c.display);

    const int W = state.canvas_w, H = state.canvas_h;
    const CanvasGeometry g = canvas_geometry(f, W, H);
    std::vector<uint8_t> levels;
    render_levels(frames, n, g, levels);

    // The GC is shared, so its function and plane mask are set again before the whole pixmap is
    // filled with level 0; the area outside the scaled image keeps that background.
    XSetFunction(c.display, c.gc, GXcopy);
    XSetPlaneMask(c.display, c.gc, AllPlanes);
    XSetForeground(c.display, c.gc, state.pixel[0]);
    XFillRectangle(c.display, f.pixmap, c.gc, 0, 0, W, H);

    if (g.iw > 0 && g.ih > 0) {
        // With no data and a bytes_per_line of 0, Xlib works out the row length itself; the buffer
        // is then allocated with malloc because XDestroyImage frees it along with the image.
        XImage* img = XCreateImage(c.display, c.visual, c.depth, ZPixmap, 0, nullptr, g.iw, g.ih, 8, 0);
        if (img == nullptr) out_of_memory_exit("set_image", "data");
        const size_t bytes = static_cast<size_t>(img->bytes_per_line) * g.ih;
        img->data = static_cast<char*>(malloc(bytes));
        if (img->data == nullptr) out_of_memory_exit("set_image", "data");
        // Rows of 32-bit pixels in the host's byte order are written
        // directly; any other format goes through XPutPixel.
        const uint32_t one = 1;
        // The first byte of the 32-bit value 1 is 1 only on a little-endian host.
        const int host_order = *reinterpret_cast<const uint8_t*>(&one) == 1 ? LSBFirst : MSBFirst;
        const bool native32 = img->bits_per_pixel == 32 && img->byte_order == host_order;
        for (int j = 0; j < g.ih; j++) {
            // levels holds one byte per image pixel, g.iw to a row, and each byte indexes
            // state.pixel.
            const uint8_t* lv = levels.data() + static_cast<size_t>(j) * g.iw;
            if (native32) {
                uint32_t* row = reinterpret_cast<uint32_t*>(img->data + static_cast<size_t>(j) * img->bytes_per_line);
                for (int i = 0; i < g.iw; i++) row[i] = static_cast<uint32_t>(state.pixel[lv[i]]);
            } else {
                for (int i = 0; i < g.iw; i++) XPutPixel(img, i, j, state.pixel[lv[i]]);
            }
        }
        XPutImage(c.display, f.pixmap, c.gc, img, 0, 0, g.offx, g.offy, g.iw, g.ih);
        XDestroyImage(img);
    }

    // Markers go on after the image so that they lie on top of it.
    draw_objects(frames, n);
    fl_hide_oneliner();
    if (c.canvas != 0) fl_winset(c.canvas);
}

void draw_objects(std::vector<Frame>& frames, int n)
{
    VkXContext& c = xf_context;
    Frame& f = frames[n];
    if (!f.show_markers || c.display == nullptr || f.pixmap == 0) return;
    const CanvasGeometry g = canvas_geometry(f, state.canvas_w, state.canvas_h);
    XSetFunction(c.display, c.gc, GXcopy);
    XSetPlaneMask(c.display, c.gc, AllPlanes);
    for (int k = 0; k < f.nobj; k++) {
        const MarkerDrawing d = marker_drawing(f, k, g);
        if (d.kind == MarkerDrawing::Nothing) continue;
        // Each marker has its own toolkit colour, turned into a server pixel for the GC.
        XSetForeground(c.display, c.gc, fl_get_pixel(static_cast<FL_COLOR>(f.obj[k].color)));
        switch (d.kind) {
        case MarkerDrawing::Circles:
            // Two circles per marker, from entries 0 and 1 of the drawing; XDrawArc measures
            // angles in 64ths of a degree, so 360 * 64 is a whole circle.
            for (int i = 0; i < 2; i++)
                XDrawArc(c.display, f.pixmap, c.gc, d.x[i], d.y[i], d.d[i], d.d[i], 0, 360 * 64);
            break;
        case MarkerDrawing::Boxes:
            for (int i = 0; i < 2; i++) XDrawRectangle(c.display, f.pixmap, c.gc, d.x[i], d.y[i], d.d[i], d.d[i]);
            break;
        case MarkerDrawing::Lines: {
            std::vector<XPoint> pts(d.px.size());
            for (size_t i = 0; i < pts.size(); i++) {
                pts[i].x = static_cast<short>(d.px[i]);
                pts[i].y = static_cast<short>(d.py[i]);
            }
            XDrawLines(c.display, f.pixmap, c.gc, pts.data(), static_cast<int>(pts.size()), CoordModeOrigin);
            break;
        }
        case MarkerDrawing::Nothing:
            break;
        }
    }
    // Leaves the shared GC's foreground at the background pixel, as it is after set_image's fill
    // when no markers are drawn.
    XSetForeground(c.display, c.gc, state.pixel[0]);
}

void install_render_hooks()
{
    hooks.frame_loaded.push_back([](int n) { create_frame_pixmap(frame, n); });
    // Changed pixels or stars redraw the whole pixmap; new markers are only drawn on top, without
    // clearing those already there.
    hooks.frame_changed.push_back([](int n, FrameChange what) {
        if (what == FrameChange::Pixels || what == FrameChange::Stars) set_image(frame, n);
        else if (what == FrameChange::Markers) draw_objects(frame, n);
    });
    hooks.frame_removed.push_back([](int n) { free_frame_pixmap(frame, n); });
}
