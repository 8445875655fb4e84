// The image canvas, the zoom boxes, the pan view and the buttons acting on
// them: pointer read-outs, arrow-key nudging, the alignment lock, the
// rubber-band zoom, picking of detected stars, Full and Mark.
#include "blinkgui_canvas.hpp"
#include "gui_state.hpp"

#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "astrometry.hpp"
#include "blinkcore.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_glue.hpp"
#include "blinkgui_panel.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "showstar_form.hpp"
#include "window_links.hpp"
#include "xf_render.hpp"

namespace {
// What the canvas and pan handlers keep between events.
struct CanvasEvents {
    int xp = 0, yp = 0;                   // 0-based image pixel under the pointer, as last computed
    int force = 0;                        // coming motion events that keep xp, yp (the warp of a key nudge)
    bool band = false;                    // the rubber band is being dragged
    int band_x0 = 0, band_y0 = 0;         // window position where the band started
    int band_x = 0, band_y = 0;           // window position of the band as drawn
    int band_w = 0, band_h = 0;           // its size, negative when dragged up or left
    bool out = false;                     // the canvas is being rebuilt: events are ignored
    bool pan_active = false;              // the pan rectangle is being dragged
    int pan_press_x = 0, pan_press_y = 0; // window position of the press on the pan view
    PanRect pan_start, pan_drop;          // the rectangle at the press and where it is now
};
// Shared by every handler in this file. The canvas handler uses the band fields. The pan handler
// uses the pan fields. xp and yp are also read by the zoom boxes, the read-outs and star picking,
// so they always name the last pixel the canvas settled on.
CanvasEvents ev;

// Copies the four bounds that apply_region and fullC write into ImageInfo before calling
// set_image, so a region can be compared, clamped or passed on as one value.
ImageRegion region_of(const Frame& f)
{
    return ImageRegion{f.info.xmin, f.info.ymin, f.info.xmax, f.info.ymax};
}

// The map depends on the canvas's current position and size, so it goes stale after a resize; the
// FL_DRAW case builds it again after rebuilding the canvas.
CanvasMap map_for(const Frame& f, FL_OBJECT* canvas)
{
    return canvas_map(f, canvas->w, canvas->h, canvas->x, canvas->y);
}

// Callers treat a zero window as nothing to draw on and skip their X calls.
Window form_window()
{
    return FL_ObjWin(gui.fd_blinker->blinkW);
}

void set_foreground(unsigned long pixel)
{
    XSetForeground(xf_context.display, xf_context.gc, pixel);
}

// Drawn in XOR mode, so drawing the same band twice erases it. Callers draw once to remove the old
// band, change band_w or band_h, then draw again. The line width, style and draw mode are saved
// first and restored after, so later toolkit drawing is not left dashed or XORed.
void draw_band()
{
    int lw = fl_get_linewidth(), ls = fl_get_linestyle(), dm = fl_get_drawmode();
    fl_linewidth(2);
    fl_linestyle(6);
    fl_drawmode(GXxor);
    // A band dragged up or to the left has a negative size: draw it from its
    // other corner.
    const int bw = ev.band_w, bh = ev.band_h;
    // Example: band_x 100 and band_w -20 give x = 100 - 20 - 1 = 79 and w = 2 + 20 = 22. A band of
    // non-negative size is drawn as stored.
    int x = bw >= 0 ? ev.band_x : ev.band_x + bw - 1, w = bw >= 0 ? bw : 2 - bw;
    int y = bh >= 0 ? ev.band_y : ev.band_y + bh - 1, h = bh >= 0 ? bh : 2 - bh;
    fl_rect(x, y, w, h, FL_WHITE);
    fl_linewidth(lw);
    fl_linestyle(ls);
    fl_drawmode(dm);
}

// Gives a read-out a new text. The read-outs have no box of their own, so
// the toolkit draws a new text over the old one: the box is repainted in the
// read-out's background colour first. An unchanged text is left as drawn.
void set_readout(FL_OBJECT* o, const char* text)
{
    const char* old = fl_get_input(o);
    // Skipping an unchanged text keeps motion events over the same pixel from erasing and
    // redrawing every read-out.
    if (old && strcmp(old, text) == 0) return;
    // The erase needs the form's window as the drawing target. Without one, only the input's text
    // is changed.
    if (form_window()) {
        fl_winset(form_window());
        fl_rectf(o->x, o->y, o->w, o->h, o->col1);
    }
    fl_set_input(o, text);
}

void clear_readouts()
{
    FD_blinker* b = gui.fd_blinker;
    // All five read-outs are emptied, RA and Dec included, whether or not the frame had sky
    // coordinates.
    FL_OBJECT* r[5] = {b->x, b->y, b->v, b->ra, b->dec};
    for (FL_OBJECT* o : r) set_readout(o, "");
}

// Shows the pixel under the pointer and its sky position.
void show_readouts(int n)
{
    FD_blinker* b = gui.fd_blinker;
    const Frame& f = frame[n];
    char buf[64];
    snprintf(buf, sizeof buf, "%d", ev.xp);
    set_readout(b->x, buf);
    snprintf(buf, sizeof buf, "%d", ev.yp);
    set_readout(b->y, buf);
    // The value is read from frame n's info at the same 0-based pixel shown in x and y.
    snprintf(buf, sizeof buf, "%u", static_cast<unsigned>(video_point(f.info, ev.xp, ev.yp)));
    set_readout(b->v, buf);
    double ra, dec;
    // RA and Dec are only written when the header has a usable WCS and readout_sky succeeds.
    if (f.header.wcs_ok && readout_sky(f.header, ev.xp, ev.yp, ra, dec)) {
        set_readout(b->ra, readout_ra(ra).c_str());
        set_readout(b->dec, readout_dec(dec).c_str());
    }
    // The trace line is built from the inputs' texts after they are set, tab-separated in the
    // order x, y, v, ra, dec, so it records exactly what is on screen.
    trace_line(std::string("readout\t") + fl_get_input(b->x) + "\t" + fl_get_input(b->y) + "\t" +
               fl_get_input(b->v) + "\t" + fl_get_input(b->ra) + "\t" + fl_get_input(b->dec));
}

void redraw_zoom_boxes()
{
    if (state.nframes <= 0) return;
    FD_blinker* b = gui.fd_blinker;
    int cur = current_frame();
    const Frame& c = frame[cur];
    // Slot 0 feeds zoom1 and slot 1 feeds zoom2. Each box is centred on the pointer's pixel
    // carried from the current frame's offsets to that frame's offsets by pixel_in_other. An empty
    // or out-of-range slot leaves its box as drawn.
    for (int s = 0; s < 2; s++) {
        int k = state.slot[s];
        if (k < 0 || k >= state.nframes) continue;
        const Frame& o = frame[k];
        draw_zoom(frame, k, s == 0 ? b->zoom1 : b->zoom2, pixel_in_other(ev.xp, c.dx, o.dx),
                  pixel_in_other(ev.yp, c.dy, o.dy));
    }
}

// Re-renders every frame of the current frame's size with region r.
void apply_region(const ImageRegion& r)
{
    int cur = current_frame();
    int w = frame[cur].info.width, h = frame[cur].info.height;
    // Only frames with the current frame's width and height take the new region, so frames that
    // blink against each other keep the same view. Each one is re-rendered by set_image, then only
    // the current frame is put on screen and in the pan view.
    for (int k = 0; k < state.nframes; k++) {
        ImageInfo& in = frame[k].info;
        if (in.width != w || in.height != h) continue;
        in.xmin = r.xmin;
        in.ymin = r.ymin;
        in.xmax = r.xmax;
        in.ymax = r.ymax;
        set_image(frame, k);
    }
    draw_image(frame, cur);
    show_pan(frame, cur);
}

void pick_star(int cur, int mode)
{
    Frame& f = frame[cur];
    // nearest_star gives a negative index when no detected star is near the pixel.
    int k = nearest_star(f.imagelist, ev.xp, ev.yp);
    // A miss raises an alert only when measuring. A right-button show that hits nothing stays
    // silent.
    if (k < 0) {
        if (mode == SHOWSTAR_MEASURE)
            hooks.alert("No detected object within circle of r = 5 pixels!", "Try again!", "");
        return;
    }
    AstrometryActions& a = astrometry_actions;
    const Star& st = f.imagelist.s[k];
    std::string text;
    if (mode == SHOWSTAR_MEASURE) {
        text = catalog_label(st);
    } else {
        // In show mode a star with a positive catalogue number first relabels object k. The index
        // is checked against both nobj and the size of obj before obj is touched, and the label
        // shown is the object's own.
        if (st.number > 0 && k < f.nobj && k < static_cast<int>(f.obj.size())) f.obj[k].label = catalog_label(st);
        if (k < f.nobj && k < static_cast<int>(f.obj.size())) text = f.obj[k].label;
    }
    // Frames with aperture set open the comet window, the others the star window. An unset action
    // shows nothing.
    auto& window = f.info.aperture ? a.showcomet : a.showstar;
    if (!window) return;
    int result = window(frame, cur, k, text, mode);
    // An observation is mailed only for a measurement the window returned as accepted.
    if (mode == SHOWSTAR_MEASURE && result == SHOWSTAR_ACCEPT)
        mail_observation(text, cur, frame[cur].imagelist.s[static_cast<size_t>(k)]);
}

void toggle_lock(FL_OBJECT* ob, int mx, int my)
{
    FD_blinker* b = gui.fd_blinker;
    // A second double-click while locked does what the circle button does: circleC ends the lock
    // and re-renders slot 1.
    if (state.lock) {
        circleC(b->circle, 0);
        return;
    }
    int cur = current_frame();
    const Frame& c = frame[cur];
    int s1 = state.slot[1];
    if (s1 < 0 || s1 >= state.nframes) return;
    const Frame& f1 = frame[s1];
    CanvasMap m = map_for(c, ob);
    state.lock = 1;
    // The lock pixel is read through the current frame's map and xmin/ymin, but with slot 1's
    // offsets, so it names a pixel of the frame shown in zoom box 2. While the lock is on, the
    // canvas handlers skip redraw_zoom_boxes, so the boxes stay on lock_x and lock_y instead of
    // following the pointer.
    state.lock_x = pointer_to_pixel(m, c.info.xmin, f1.dx, mx, true);
    state.lock_y = pointer_to_pixel(m, c.info.ymin, f1.dy, my, false);
    fl_show_object(b->locked);
    FL_OBJECT* buttons[5] = {b->left, b->up, b->right, b->down, b->circle};
    for (FL_OBJECT* o : buttons) fl_show_object(o);
}

// Shifts side 1's frame under zoom box 2 by (ddx, ddy) while locked.
void nudge_locked(float ddx, float ddy, int dlx, int dly)
{
    if (!state.lock || state.nframes <= 0) return;
    int f = state.slot[1];
    if (f < 0 || f >= state.nframes) return;
    // The offset and the lock pixel change by the same step on every call. Zoom box 2 is then
    // redrawn at the new lock pixel and the right offsets are refreshed. If slot 0 holds the same
    // frame, the left side is refreshed too.
    frame[f].dx += ddx;
    frame[f].dy += ddy;
    state.lock_x += dlx;
    state.lock_y += dly;
    FD_blinker* b = gui.fd_blinker;
    draw_zoom(frame, f, b->zoom2, state.lock_x, state.lock_y);
    show_right_offsets(frame, f);
    if (state.slot[0] == f) {
        show_left_offsets(frame, f);
        draw_zoom(frame, f, b->zoom1, state.lock_x, state.lock_y);
    }
}
}  // namespace

int current_frame()
{
    // -1 means no frames at all. A slot index out of range falls back to frame 0: with 3 frames,
    // side 1 and slot[1] = 5, the result is 0.
    if (state.nframes <= 0) return -1;
    int k = state.slot[state.side];
    return (k >= 0 && k < state.nframes) ? k : 0;
}

void draw_image(std::vector<Frame>& frames, int n)
{
    FD_blinker* b = gui.fd_blinker;
    if (!b || n < 0 || n >= static_cast<int>(frames.size())) return;
    FL_OBJECT* c = b->blinkW;
    Window w = form_window();
    // Every draw resets click_mode, so a click mode set before a redraw is dropped. FL_ENTER and
    // FL_PUSH read this flag to pick the cursor and the left-button action.
    state.click_mode = 0;
    if (w) {
        // The function is set back to GXcopy because the band and other drawing may have left the
        // GC in another mode. A frame without a pixmap is shown as a fill in pixel[0].
        XSetFunction(xf_context.display, xf_context.gc, GXcopy);
        if (frames[n].pixmap) {
            XCopyArea(xf_context.display, frames[n].pixmap, w, xf_context.gc, 0, 0, c->w, c->h, c->x, c->y);
        } else {
            set_foreground(state.pixel[0]);
            XFillRectangle(xf_context.display, w, xf_context.gc, c->x, c->y, c->w, c->h);
        }
    }
    // The title and the Mark button follow the frame even when the form has no window.
    fl_set_form_title(b->blinker, frames[n].filename.c_str());
    fl_set_button(b->markers, frames[n].show_markers);
}

void draw_zoom(std::vector<Frame>& frames, int n, FL_OBJECT* box, int x, int y)
{
    if (n < 0 || n >= static_cast<int>(frames.size()) || !box) return;
    const Frame& f = frames[n];
    const ImageInfo& in = f.info;
    // A centre more than one pixel outside the displayed region draws nothing, and the box keeps
    // its old content.
    if (x < in.xmin - 1 || x > in.xmax + 1 || y < in.ymin - 1 || y > in.ymax + 1) return;
    Window w = form_window();
    if (!w) return;
    int z = std::max<int>(1, state.zoom);
    // Example: a 251 by 141 box at zoom 4 holds nx = 62 and ny = 35 cells. Image columns x - 31 to
    // x + 30 and rows y - 17 to y + 17 are shown, with the centre pixel in cell (31, 17).
    int nx = box->w / z, ny = box->h / z;
    // Cells of one level are filled together.
    std::vector<std::vector<XRectangle>> cells(state.top_level + 1);
    for (int i = 0; i < ny; i++)
        for (int j = 0; j < nx; j++) {
            uint16_t v = video_point(in, x - nx / 2 + j, y - ny / 2 + i);
            // The corrected level is clamped to 0 through top_level so it always indexes cells and
            // pixel. Grouping cells by level costs one XFillRectangles call per level instead of
            // one call per cell.
            int level = std::max(0, std::min(state.top_level, correct(frames, n, v)));
            XRectangle r;
            r.x = static_cast<short>(box->x + j * z);
            r.y = static_cast<short>(box->y + i * z);
            r.width = r.height = static_cast<unsigned short>(z);
            cells[level].push_back(r);
        }
    XSetFunction(xf_context.display, xf_context.gc, GXcopy);
    for (int l = 0; l <= state.top_level; l++) {
        if (cells[l].empty()) continue;
        set_foreground(state.pixel[l]);
        XFillRectangles(xf_context.display, w, xf_context.gc, cells[l].data(), static_cast<int>(cells[l].size()));
    }
    // Four red arms of length L = h/4 (35 for a 141-pixel box), one cell wide, start next to the
    // centre cell and leave it uncovered.
    int X = box->x + z * (nx / 2), Y = box->y + z * (ny / 2), L = box->h / 4;
    set_foreground(fl_get_pixel(FL_RED));
    XFillRectangle(xf_context.display, w, xf_context.gc, X, Y - L, z, L);
    XFillRectangle(xf_context.display, w, xf_context.gc, X, Y + z, z, L);
    XFillRectangle(xf_context.display, w, xf_context.gc, X - L, Y, L, z);
    XFillRectangle(xf_context.display, w, xf_context.gc, X + z, Y, L, z);
}

void show_pan(std::vector<Frame>& frames, int n)
{
    FD_blinker* b = gui.fd_blinker;
    if (!b || !form_window()) return;
    FL_OBJECT* p = b->panW;
    fl_winset(form_window());
    // The sunken background is drawn even with no frame. It is what erases the old rectangle
    // before the new one is drawn.
    fl_drw_box(FL_DOWN_BOX, p->x, p->y, p->w, p->h, 13, 2);
    if (state.nframes <= 0 || n < 0 || n >= static_cast<int>(frames.size())) return;
    const Frame& f = frames[n];
    // The pan handler calls pan_rect with the last argument false to hit-test presses; this call,
    // with true, is the one that draws.
    PanRect r = pan_rect(region_of(f), f.info.width, f.info.height, p->x, p->y, p->w, p->h, true);
    fl_drw_box(FL_UP_BOX, r.x, r.y, r.w, r.h, 11, 2);
}

void blank_canvas()
{
    FD_blinker* b = gui.fd_blinker;
    Window w = form_window();
    if (!w) return;
    // No image, no pixel: the read-outs of the last one go too.
    clear_readouts();
    fl_winset(w);
    FL_OBJECT* c = b->blinkW;
    // The canvas and both zoom boxes are filled with their own col1. The zoom objects are then
    // redrawn so their frames come back.
    fl_rectf(c->x, c->y, c->w, c->h, c->col1);
    fl_rectf(b->zoom1->x, b->zoom1->y, b->zoom1->w, b->zoom1->h, b->zoom1->col1);
    fl_rectf(b->zoom2->x, b->zoom2->y, b->zoom2->w, b->zoom2->h, b->zoom2->col1);
    fl_redraw_object(b->zoom1);
    fl_redraw_object(b->zoom2);
}

void show_canvas_frame()
{
    FD_blinker* b = gui.fd_blinker;
    if (!b) return;
    int cur = current_frame();
    if (cur >= 0) {
        draw_image(frame, cur);
        show_pan(frame, cur);
        return;
    }
    fl_set_form_title(b->blinker, "(no image)");
    blank_canvas();
    // show_pan is called with -1 here: it draws the empty pan background and stops.
    show_pan(frame, cur);
}

int freeobj_blinkW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev)
{
    // The toolkit tells free objects when it releases them (at shut-down);
    // the window records may be gone by then.
    if (event == FL_FREEMEM) return 0;
    // The window changed size (the toolkit has moved the objects by their
    // gravity): every object goes to its place for the new size, the canvas
    // too; the redraw that follows rebuilds the pixmaps at the canvas size.
    if (event == FL_RESIZED) {
        layout_blinker(static_cast<FD_blinker*>(ob->form->fdui));
        return 0;
    }
    // Set while gui_rebuild_canvas runs in the FL_DRAW case, so events delivered during the
    // rebuild are swallowed instead of reaching half-rebuilt state.
    if (ev.out) return 1;
    FD_blinker* b = gui.fd_blinker;
    // Past this test, cur is -1 only for FL_DRAW with no frames, so every other case can index
    // frame[cur].
    if (state.nframes <= 0 && event != FL_DRAW) return 1;
    if (form_window()) fl_winset(form_window());
    int cur = current_frame();
    CanvasMap m;
    if (cur >= 0) m = map_for(frame[cur], ob);

    switch (event) {
    case FL_DRAW:
        // The pixmaps were built for state.canvas_w by state.canvas_h. A canvas of another size
        // gets them rebuilt, and the map is rebuilt against the new size.
        if (ob->w != state.canvas_w || ob->h != state.canvas_h) {
            ev.out = true;
            gui_rebuild_canvas();
            ev.out = false;
            if (cur >= 0) m = map_for(frame[cur], ob);
        }
        fl_redraw_object(b->blinkgroup);
        if (cur < 0) {
            fl_drw_box(ob->boxtype, ob->x, ob->y, ob->w, ob->h, ob->col1, ob->bw);
            return 0;
        }
        if (!state.lock) redraw_zoom_boxes();
        draw_image(frame, cur);
        show_pan(frame, cur);
        break;
    case FL_MOTION:
        // The toolkit reports drags as motion with the button held.
        if (key != 0) {
            if (ev.band) {
                draw_band();
                // Example: a press at x = 100 and the pointer at x = 140 give band_w = 41.
                ev.band_w = mx - ev.band_x0 + 1;
                ev.band_h = my - ev.band_y0 + 1;
                draw_band();
            }
            break;
        }
        // The motion event caused by a key's pointer warp keeps the pixel the key chose. After it,
        // motion reads the pointer again.
        if (ev.force > 0) {
            ev.force--;
        } else {
            ev.xp = pointer_to_pixel(m, frame[cur].info.xmin, frame[cur].dx, mx, true);
            ev.yp = pointer_to_pixel(m, frame[cur].info.ymin, frame[cur].dy, my, false);
        }
        if (!state.lock) redraw_zoom_boxes();
        show_readouts(cur);
        break;
    case FL_KEYPRESS: {
        // Index 0 of the key event gives the unshifted keysym. Without an X event, the toolkit's
        // key value is used.
        KeySym ks = xev ? XLookupKeysym(static_cast<XKeyEvent*>(xev), 0) : static_cast<KeySym>(key);
        switch (ks) {
        case XK_Up: case XK_KP_Up: ev.yp--; break;
        case XK_Down: case XK_KP_Down: ev.yp++; break;
        case XK_Left: case XK_KP_Left: ev.xp--; break;
        case XK_Right: case XK_KP_Right: ev.xp++; break;
        default: break;
        }
        const Frame& f = frame[cur];
        // Keys other than the arrows leave the pixel as it is but still move the pointer to its
        // cell.
        int wx = pixel_to_pointer(m, f.info.xmin, f.dx, ev.xp, true);
        int wy = pixel_to_pointer(m, f.info.ymin, f.dy, ev.yp, false);
        // The pointer goes to the pixel's screen cell. The one motion event
        // of the warp keeps the pixel named by the key (on a shrunk image no
        // screen column may show it); the next motion reads the pointer
        // again. A pointer that is there already makes no motion.
        Window root, child;
        int rx, ry, px = wx, py = wy;
        unsigned int mask;
        // px and py are set to the target beforehand, so only a query that reports another
        // position leads to a warp.
        XQueryPointer(xf_context.display, form_window(), &root, &child, &rx, &ry, &px, &py, &mask);
        if (px != wx || py != wy) {
            XWarpPointer(xf_context.display, None, form_window(), 0, 0, 0, 0, wx, wy);
            ev.force = 1;
        } else {
            ev.force = 0;
        }
        if (!state.lock) redraw_zoom_boxes();
        show_readouts(cur);
        break;
    }
    case FL_ENTER: {
        // A cross cursor marks the click mode set for measuring. Otherwise a dotbox cursor is
        // shown.
        fl_set_cursor(form_window(), state.click_mode ? XC_cross : XC_dotbox);
        fl_set_object_label(b->hint, "Use arrow keys to move pixel by pixel");
        break;
    }
    case FL_LEAVE:
        fl_reset_cursor(form_window());
        clear_readouts();
        fl_set_object_label(b->hint, "");
        // Leaving the canvas erases and cancels a band, so a middle-button release outside the
        // canvas does not zoom.
        if (ev.band) {
            draw_band();
            ev.band = false;
        }
        break;
    case FL_DBLCLICK:
        toggle_lock(ob, mx, my);
        break;
    case FL_PUSH:
        // With click mode on, the left button measures the star at the pressed pixel. Without it,
        // the left button does nothing here. The right button shows a star at any time, and the
        // middle button starts a band drawn at 5 by 5 until the first drag motion.
        if (key == FL_LEFT_MOUSE && state.click_mode) {
            ev.xp = pointer_to_pixel(m, frame[cur].info.xmin, frame[cur].dx, mx, true);
            ev.yp = pointer_to_pixel(m, frame[cur].info.ymin, frame[cur].dy, my, false);
            pick_star(cur, SHOWSTAR_MEASURE);
        } else if (key == FL_MIDDLE_MOUSE) {
            ev.band = true;
            ev.band_x0 = ev.band_x = mx;
            ev.band_y0 = ev.band_y = my;
            ev.band_w = ev.band_h = 5;
            draw_band();
        } else if (key == FL_RIGHT_MOUSE) {
            ev.xp = pointer_to_pixel(m, frame[cur].info.xmin, frame[cur].dx, mx, true);
            ev.yp = pointer_to_pixel(m, frame[cur].info.ymin, frame[cur].dy, my, false);
            pick_star(cur, SHOWSTAR_SHOW);
        }
        break;
    case FL_RELEASE:
        if (key == FL_MIDDLE_MOUSE && ev.band) {
            draw_band();
            ev.band = false;
            const Frame& f = frame[cur];
            // The region comes from the press point and the release position; band_w and band_h
            // are used only for drawing. It then goes to every frame of the current frame's size.
            ImageRegion r = rubber_band_region(m, region_of(f), f.dx, f.dy, ev.band_x0, ev.band_y0, mx, my,
                                               f.info.width, f.info.height);
            apply_region(r);
        }
        break;
    default:
        break;
    }
    return 0;
}

int freeobj_panW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void*)
{
    if (event == FL_FREEMEM) return 0;
    int cur = current_frame();
    switch (event) {
    case FL_DRAW:
        show_pan(frame, cur);
        break;
    case FL_PUSH: {
        // A drag starts only on a left press inside the pan rectangle, edges included. Elsewhere
        // the press is ignored.
        if (key != FL_LEFT_MOUSE || cur < 0) break;
        const Frame& f = frame[cur];
        PanRect r = pan_rect(region_of(f), f.info.width, f.info.height, ob->x, ob->y, ob->w, ob->h, false);
        if (mx >= r.x && mx <= r.x + r.w && my >= r.y && my <= r.y + r.h) {
            ev.pan_active = true;
            ev.pan_press_x = mx;
            ev.pan_press_y = my;
            ev.pan_start = ev.pan_drop = r;
        }
        break;
    }
    case FL_MOTION:
        if (ev.pan_active && key != 0) {
            fl_winset(form_window());
            // Each motion repaints the pan background and draws the rectangle where pan_drag
            // places it. The image itself is not re-rendered until release.
            fl_drw_box(FL_DOWN_BOX, ob->x, ob->y, ob->w, ob->h, 13, 2);
            ev.pan_drop = pan_drag(ev.pan_start, ev.pan_press_x, ev.pan_press_y, mx, my, ob->x, ob->y, ob->w, ob->h);
            fl_drw_box(FL_UP_BOX, ev.pan_drop.x, ev.pan_drop.y, ev.pan_drop.w, ev.pan_drop.h, 11, 2);
        }
        break;
    case FL_RELEASE:
        if (key == FL_LEFT_MOUSE && ev.pan_active) {
            ev.pan_active = false;
            if (cur < 0) break;
            const Frame& f = frame[cur];
            ImageRegion before = region_of(f);
            ImageRegion r = pan_drop_region(before, ev.pan_start, ev.pan_drop, f.info.width, f.info.height, ob->x,
                                            ob->y, ob->w, ob->h);
            // An unchanged region skips the re-render and only redraws the pan view, putting the
            // rectangle back where it was.
            if (!(r == before)) apply_region(r);
            else show_pan(frame, cur);
        }
        break;
    default:
        break;
    }
    return 0;
}

void fullC(FL_OBJECT*, long)
{
    for (int k = 0; k < state.nframes; k++) {
        ImageInfo& in = frame[k].info;
        // Unlike apply_region, this reaches every frame whatever its size. Example: a 1024 by 768
        // frame is asked for 1..1022 by 1..766, then clamp_region fits that to the frame.
        ImageRegion r = clamp_region(ImageRegion{1, 1, in.width - 2, in.height - 2}, in.width, in.height);
        in.xmin = r.xmin;
        in.ymin = r.ymin;
        in.xmax = r.xmax;
        in.ymax = r.ymax;
        set_image(frame, k);
    }
    int cur = current_frame();
    if (cur >= 0) {
        draw_image(frame, cur);
        show_pan(frame, cur);
    }
}

void markersC(FL_OBJECT* button, long)
{
    int cur = current_frame();
    if (cur < 0) return;
    Frame& f = frame[cur];
    f.show_markers = static_cast<int16_t>(fl_get_button(button));
    // Turning markers off on a frame with objects re-renders it through set_image. In every other
    // case draw_objects is called. draw_image then copies the result to the canvas.
    if (!f.show_markers && f.nobj > 0) set_image(frame, cur);
    else draw_objects(frame, cur);
    draw_image(frame, cur);
}

// Up and down change dy and lock_y, left and right change dx and lock_x, each by one step of the
// shown sign. The arrows do nothing unless the lock is on.
void upC(FL_OBJECT*, long) { nudge_locked(0, 1, 0, 1); }
void downC(FL_OBJECT*, long) { nudge_locked(0, -1, 0, -1); }
void rightC(FL_OBJECT*, long) { nudge_locked(-1, 0, -1, 0); }
void leftC(FL_OBJECT*, long) { nudge_locked(1, 0, 1, 0); }

void end_lock()
{
    // The flag is cleared before the record check, so the state is unlocked even when the form was
    // never built.
    state.lock = 0;
    FD_blinker* b = gui.fd_blinker;
    if (!b) return;
    fl_hide_object(b->locked);
    FL_OBJECT* buttons[5] = {b->left, b->up, b->right, b->down, b->circle};
    for (FL_OBJECT* o : buttons) fl_hide_object(o);
}

void circleC(FL_OBJECT*, long)
{
    end_lock();
    int f = state.slot[1];
    if (state.nframes <= 0 || f < 0 || f >= state.nframes) return;
    // Slot 1's frame is rendered again with its offsets as they now stand. It is put on screen
    // only when blinking is off and side 1 is the one displayed.
    set_image(frame, f);
    if (!fl_get_button(gui.fd_blinker->blink) && state.side == 1) draw_image(frame, f);
}

// Callbacks that do nothing, for objects that must have one.
void emptyC(FL_OBJECT*, long) {}
void zoom1C(FL_OBJECT*, long) {}
void zoom2C(FL_OBJECT*, long) {}
void deltatC(FL_OBJECT*, long) {}
