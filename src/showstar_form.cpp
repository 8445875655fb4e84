// Builders, modal loops and callbacks of the clicked-object windows and the
// identification chooser.
#include "showstar_form.hpp"
#include "gui_state.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstdlib>

#include "asteroids/asteroids.hpp"
#include "astrometry.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "mail_form.hpp"
#include "showstar.hpp"
#include "window_links.hpp"
#include "xf_context.hpp"
#include "xf_place.hpp"

namespace {

// Each image pixel becomes a ZOOM x ZOOM square on the canvas, so a pixel three columns right of
// the view's first column starts 15 screen pixels in.
constexpr int ZOOM = 5;
// Accept cuts the Object text to this many characters before the accept check and before it
// reaches the caller. A 35-character entry reaches both as its first 30 characters.
constexpr size_t NAME_MAX_CHARS = 30;

// The objects both clicked-object windows have, so that one set of code
// serves them; inner and outer exist in the comet window only.
struct ObjectWindow {
    // Set by star_window or comet_window and not by shared_objects, because the form member has a
    // different name in each window record.
    FL_FORM* form = nullptr;
    FL_OBJECT *accept = nullptr, *reject = nullptr, *ok = nullptr, *autoastr = nullptr;
    FL_OBJECT *object = nullptr, *x = nullptr, *y = nullptr, *v = nullptr, *ra = nullptr, *dec = nullptr,
              *m = nullptr;
    // inner and outer stay null for the star window; run_object_window tests inner to decide
    // whether there are aperture counters to set up.
    FL_OBJECT *canvas = nullptr, *dist = nullptr, *inner = nullptr, *outer = nullptr;
};

// Set while a clicked-object window runs its loop: the Object inputs act
// only then, so that an edit ending as the window closes leaves nothing
// behind for the next opening.
bool window_open = false;

// Read-only text whose label is the shown value; run_object_window and remeasure_and_show
// overwrite the initial "x=", "RA=" and other labels through set_label.
FL_OBJECT* add_readout(int x, int y, int w, int h, const char* label)
{
    FL_OBJECT* obj = fl_add_text(FL_NORMAL_TEXT, x, y, w, h, label);
    fl_set_object_lsize(obj, 14);
    fl_set_object_lalign(obj, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    return obj;
}

FL_OBJECT* add_button(int x, int y, int w, int h, const char* label)
{
    FL_OBJECT* obj = fl_add_button(FL_NORMAL_BUTTON, x, y, w, h, label);
    fl_set_object_lsize(obj, 14);
    return obj;
}

// FL_RETURN_END runs the callback once, when the edit ends, not on every keystroke;
// end_of_object_edit depends on this.
FL_OBJECT* add_object_input(int x, int y, FL_CALLBACKPTR cb)
{
    FL_OBJECT* obj = fl_add_input(FL_NORMAL_INPUT, x, y, 135, 28, "Object");
    fl_set_object_lsize(obj, 14);
    fl_set_object_callback(obj, cb, 0);
    fl_set_input_return(obj, FL_RETURN_END);
    return obj;
}

// The callback data names the window, but distanceC works on the input it is handed and ignores
// it.
FL_OBJECT* add_dist_input(int x, int y, long which)
{
    FL_OBJECT* obj = fl_add_input(FL_FLOAT_INPUT, x, y, 48, 28, "dist=");
    fl_set_object_lsize(obj, 14);
    fl_set_object_callback(obj, distanceC, which);
    fl_set_input_return(obj, FL_RETURN_END);
    return obj;
}

// The counter shows its value with one decimal and its label above it.
FL_OBJECT* add_counter(int x, int y, const char* label, FL_CALLBACKPTR cb)
{
    FL_OBJECT* obj = fl_add_counter(FL_NORMAL_COUNTER, x, y, 180, 25, label);
    fl_set_object_lsize(obj, 14);
    fl_set_object_lalign(obj, FL_ALIGN_TOP);
    fl_set_object_callback(obj, cb, 0);
    fl_set_counter_precision(obj, 1);
    return obj;
}

// What the star and comet windows share, under the same member names: the
// settings of their first build and the objects the common code works on.
template <class FD>
void set_up_object_window(FD* fd)
{
    // Accept and OK share one position and the two modes show only one of them, so Return belongs
    // to whichever is on screen.
    fl_set_button_shortcut(fd->accept, "^m", 1);
    fl_set_button_shortcut(fd->ok, "^m", 1);
    // Set only at the first build; the form is kept and reused, so a radius typed later survives
    // to the next opening.
    fl_set_input(fd->dist, "1.00");
}

// Copies the handles that have the same member names in FD_Star and FD_Comet; the caller fills in
// the form, the canvas and any counters.
template <class FD>
ObjectWindow shared_objects(FD* fd)
{
    ObjectWindow w;
    w.accept = fd->accept;
    w.reject = fd->reject;
    w.ok = fd->ok;
    w.autoastr = fd->autoastr;
    w.object = fd->object;
    w.x = fd->x;
    w.y = fd->y;
    w.v = fd->v;
    w.ra = fd->ra;
    w.dec = fd->dec;
    w.m = fd->m;
    w.dist = fd->dist;
    return w;
}

// Builds the star window on first use and keeps it in gui.fd_Star; each call returns a new set of
// pointers into that same form.
ObjectWindow star_window()
{
    if (!gui.fd_Star) {
        gui.fd_Star = create_form_Star();
        set_up_object_window(gui.fd_Star);
    }
    ObjectWindow w = shared_objects(gui.fd_Star);
    w.form = gui.fd_Star->Star;
    w.canvas = gui.fd_Star->windstarW;
    return w;
}

// Same as star_window for the comet window, with its two aperture counters added.
ObjectWindow comet_window()
{
    if (!gui.fd_Comet) {
        gui.fd_Comet = create_form_Comet();
        set_up_object_window(gui.fd_Comet);
    }
    FD_Comet* fd = gui.fd_Comet;
    ObjectWindow w = shared_objects(fd);
    w.form = fd->Comet;
    w.canvas = fd->windcometW;
    w.inner = fd->inner;
    w.outer = fd->outer;
    return w;
}

void set_label(FL_OBJECT* obj, const std::string& text)
{
    fl_set_object_label(obj, text.c_str());
}

// The magnitude readout is shown only for a matched frame and is hidden otherwise, so no stale
// value stays visible.
void show_magnitude(const ObjectWindow& w, const Frame& f, const std::string& text)
{
    if (f.matched) {
        set_label(w.m, text);
        fl_show_object(w.m);
    } else {
        fl_hide_object(w.m);
    }
}

// Points gui.cstar at star so the canvas handlers and the button callbacks work on it while the
// window is open; gui.cstar is not cleared afterwards.
int run_object_window(const ObjectWindow& w, std::vector<Frame>& frames, int n, Star& star, int mode,
                      std::string* name, const AcceptCheck& accepted)
{
    gui.cstar = &star;
    const Frame& f = frames[static_cast<size_t>(n)];
    // Any nonzero mode is the show mode: the Accept/Reject pair is replaced by OK and "Auto astr."
    // in the same places.
    if (mode != 0) {
        fl_hide_object(w.accept);
        fl_hide_object(w.reject);
        fl_show_object(w.ok);
        fl_show_object(w.autoastr);
    } else {
        fl_show_object(w.accept);
        fl_show_object(w.reject);
        fl_hide_object(w.ok);
        fl_hide_object(w.autoastr);
        fl_activate_object(w.object);
    }
    show_magnitude(w, f, object_m_text(f, star.flux));
    // Each counter's range depends on the other counter's current radius, so the pair cannot start
    // out crossed; the callbacks update the ranges again when either counter changes.
    if (w.inner) {
        CounterBounds bi = inner_counter_bounds(f.info.outer);
        CounterBounds bo = outer_counter_bounds(f.info.inner, false);
        fl_set_counter_bounds(w.inner, bi.min, bi.max);
        fl_set_counter_bounds(w.outer, bo.min, bo.max);
        fl_set_counter_step(w.inner, COUNTER_SMALL_STEP, COUNTER_LARGE_STEP);
        fl_set_counter_step(w.outer, COUNTER_SMALL_STEP, COUNTER_LARGE_STEP);
        fl_set_counter_value(w.inner, f.info.inner);
        fl_set_counter_value(w.outer, f.info.outer);
    }
    show_form_inside(w.form, FL_PLACE_SIZE, FL_FULLBORDER, "Clicked object");
    set_label(w.x, object_x_text(star));
    set_label(w.y, object_y_text(star));
    set_label(w.v, object_v_text(star));
    SkyTexts sky = object_sky_on_opening(frames[static_cast<size_t>(n)], star);
    set_label(w.ra, sky.ra);
    set_label(w.dec, sky.dec);
    // With name null the Object input keeps whatever text it had from the previous opening.
    if (name) fl_set_input(w.object, name->c_str());
    // Deactivating every form and then reactivating this one makes the window modal;
    // fl_activate_all_forms after the loop lifts this.
    fl_deactivate_all_forms();
    fl_activate_form(w.form);
    if (mode == SHOWSTAR_MEASURE) fl_set_focus_object(w.form, w.object);

    int result = SHOWSTAR_REJECT;
    // Raised just before the loop, so end_of_object_edit ignores edits that end outside it.
    window_open = true;
    for (;;) {
        // Accept, Reject and OK have no callbacks, so fl_do_forms returns them here; the other
        // objects run their callbacks inside fl_do_forms.
        FL_OBJECT* obj = fl_do_forms();
        if (obj == FL_EVENT) {
            // A raw X event for no toolkit window: read it and drop it.
            XEvent ev;
            fl_XNextEvent(&ev);
            continue;
        }
        if (obj == w.accept) {
            std::string text = fl_get_input(w.object);
            if (text.size() > NAME_MAX_CHARS) text.resize(NAME_MAX_CHARS);
            // An empty AcceptCheck skips the check. The text has already been cut, so the check
            // sees exactly what would be stored.
            if (accepted && !accepted(text)) {
                // Refused: the measurement stays on screen for the correction.
                fl_set_focus_object(w.form, w.object);
                continue;
            }
            if (name) *name = text;
            result = SHOWSTAR_ACCEPT;
            break;
        }
        if (obj == w.reject) {
            result = SHOWSTAR_REJECT;
            break;
        }
        if (obj == w.ok) {
            result = SHOWSTAR_OK;
            break;
        }
    }
    // Cleared before the form is hidden, so an Object edit that ends because of the hiding does
    // not trigger Accept or OK.
    window_open = false;
    fl_hide_form(w.form);
    fl_activate_all_forms();
    return result;
}

// The window the callbacks act on: the comet window for COMET_WINDOW, else
// the star window.
ObjectWindow window_of(long which)
{
    // Any value other than COMET_WINDOW selects the star window, and the call builds that window
    // if it does not exist yet.
    return which == COMET_WINDOW ? comet_window() : star_window();
}

// Measures gui.cstar again in the current frame and shows the new values.
void remeasure_and_show()
{
    // Runs only on the comet window. It does nothing without a current frame, without a clicked
    // star, or before the comet window has been built.
    int cur = current_frame();
    if (cur < 0 || !gui.cstar || !gui.fd_Comet) return;
    ObjectWindow w = comet_window();
    Frame& f = frame[static_cast<size_t>(cur)];
    // Uses the current frame's aperture radii. When the measurement fails, v and m show "-" while
    // x and y still show the star's coordinates.
    bool measured = remeasure_object(f, *gui.cstar);
    fl_redraw_object(w.canvas);
    set_label(w.x, object_x_text(*gui.cstar));
    set_label(w.y, object_y_text(*gui.cstar));
    set_label(w.v, measured ? object_v_text(*gui.cstar) : std::string("v = -"));
    double ra, dec;
    // RA and Dec in the star and its readouts change only after a successful measurement with a
    // usable header WCS; otherwise the earlier values stay.
    if (measured && f.header.wcs_ok && object_header_sky(f, gui.cstar->x, gui.cstar->y, ra, dec)) {
        gui.cstar->ra = ra;
        gui.cstar->dec = dec;
        set_label(w.ra, object_ra_text(ra));
        set_label(w.dec, object_dec_text(dec));
    }
    if (f.matched) show_magnitude(w, f, measured ? object_m_text(f, gui.cstar->flux) : std::string("m = -"));
}

}  // namespace

// Accept and OK share (20,470), and Reject and "Auto astr." share (260,470); run_object_window
// shows one of each pair. The fdui link lets the form find this record.
FD_Star* create_form_Star()
{
    FD_Star* fd = new FD_Star{};
    FL_OBJECT* obj;
    fd->Star = fl_bgn_form(FL_NO_BOX, 390, 515);
    fl_add_box(FL_UP_BOX, 0, 0, 390, 515, "");
    fd->accept = add_button(20, 470, 110, 35, "Accept");
    fd->reject = add_button(260, 470, 110, 35, "Reject");
    fd->x = add_readout(10, 345, 120, 25, "x=");
    fd->y = add_readout(135, 345, 120, 25, "y=");
    fd->ra = add_readout(10, 375, 185, 25, "RA=");
    fd->dec = add_readout(200, 375, 185, 25, "DEC=");
    fd->ok = add_button(20, 470, 110, 35, "OK");
    fd->object = add_object_input(75, 435, objstarC);
    fd->v = add_readout(260, 345, 125, 25, "v=");
    // The free object's handler draws the zoomed view whenever the toolkit asks for a redraw.
    fd->windstarW = obj = fl_add_free(FL_NORMAL_FREE, 10, 10, 370, 325, "", freeobj_windstarW_handle);
    fl_set_object_boxtype(obj, FL_FRAME_BOX);
    // Object, Identify and "dist=" in one row, each label clear of the
    // object before it.
    fd->identify = add_button(214, 435, 69, 28, "Identify");
    fl_set_object_callback(fd->identify, identifyC, STAR_WINDOW);
    fd->dist = add_dist_input(337, 435, STAR_WINDOW);
    fd->autoastr = add_button(260, 470, 110, 35, "Auto astr.");
    fl_set_object_callback(fd->autoastr, autoastrC, STAR_WINDOW);
    fd->m = add_readout(10, 405, 185, 25, "m=");
    fl_end_form();
    fd->Star->fdui = fd;
    return fd;
}

// Laid out like the star window, but taller, with the aperture counters in a row between the view
// and the readouts.
FD_Comet* create_form_Comet()
{
    FD_Comet* fd = new FD_Comet{};
    FL_OBJECT* obj;
    fd->Comet = fl_bgn_form(FL_NO_BOX, 390, 575);
    fl_add_box(FL_UP_BOX, 0, 0, 390, 575, "");
    fd->x = add_readout(10, 405, 120, 25, "x=");
    fd->y = add_readout(135, 405, 120, 25, "y=");
    fd->ra = add_readout(10, 435, 185, 25, "RA=");
    fd->dec = add_readout(200, 435, 185, 25, "DEC=");
    fd->object = add_object_input(75, 495, objcometC);
    fd->accept = add_button(20, 530, 110, 35, "Accept");
    fd->ok = add_button(20, 530, 110, 35, "OK");
    fd->reject = add_button(260, 530, 110, 35, "Reject");
    fd->inner = add_counter(10, 365, "Inner circle", innercircleC);
    fd->outer = add_counter(200, 365, "Outer circle", outercircleC);
    fd->v = add_readout(260, 405, 125, 25, "v=");
    fd->windcometW = obj = fl_add_free(FL_NORMAL_FREE, 5, 10, 375, 325, "", freeobj_windcometW_handle);
    fl_set_object_boxtype(obj, FL_EMBOSSED_BOX);
    fd->identify = add_button(214, 495, 69, 28, "Identify");
    fl_set_object_callback(fd->identify, identifyC, COMET_WINDOW);
    fd->dist = add_dist_input(337, 495, COMET_WINDOW);
    fd->autoastr = add_button(260, 530, 110, 35, "Auto astr.");
    fl_set_object_callback(fd->autoastr, autoastrC, COMET_WINDOW);
    fd->m = add_readout(10, 465, 185, 25, "m=");
    fl_end_form();
    fd->Comet->fdui = fd;
    return fd;
}

// A hold browser keeps one line selected. The first click selects a row, and the Accept loop in
// identifyC reads that selection.
FD_Matched_objects* create_form_Matched_objects()
{
    FD_Matched_objects* fd = new FD_Matched_objects{};
    FL_OBJECT* obj;
    // The list shows a whole row, magnitude and distance included.
    fd->Matched_objects = fl_bgn_form(FL_NO_BOX, 765, 535);
    fl_add_box(FL_UP_BOX, 0, 0, 765, 535, "");
    fd->list = fl_add_browser(FL_HOLD_BROWSER, 10, 40, 745, 420, "");
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 5, 745, 30, "Nearby objects");
    fl_set_object_lsize(obj, 14);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fd->accept = add_button(130, 490, 120, 35, "Accept");
    fd->cancel = add_button(515, 490, 120, 35, "Cancel");
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 462, 745, 25, "Select one and press Accept!");
    fl_set_object_lsize(obj, 12);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fl_end_form();
    fd->Matched_objects->fdui = fd;
    return fd;
}

// Opens the star window; see run_object_window for the modal loop and the results.
int showstar(std::vector<Frame>& frames, int n, Star& star, int mode, std::string* name, const AcceptCheck& accepted)
{
    return run_object_window(star_window(), frames, n, star, mode, name, accepted);
}

int showcomet(std::vector<Frame>& frames, int n, Star& star, int mode, std::string* name, const AcceptCheck& accepted)
{
    return run_object_window(comet_window(), frames, n, star, mode, name, accepted);
}

// Returns without drawing while the canvas has no X window yet, when the display or GC is missing,
// or when n is not an index into frames.
void draw_object(FL_OBJECT* canvas, const Star& star, int zoom, const ImageInfo& info, std::vector<Frame>& frames,
                 int n)
{
    Window win = FL_ObjWin(canvas);
    Display* d = xf_context.display;
    GC gc = xf_context.gc;
    if (!win || !d || !gc || n < 0 || n >= static_cast<int>(frames.size())) return;
    // Zoom values below 1 are treated as 1, so every square has a size.
    if (zoom < 1) zoom = 1;
    ZoomView v = zoom_view(canvas->w, canvas->h, zoom, star.x, star.y);
    XRectangle clip;
    clip.x = static_cast<short>(canvas->x);
    clip.y = static_cast<short>(canvas->y);
    clip.width = static_cast<unsigned short>(canvas->w);
    clip.height = static_cast<unsigned short>(canvas->h);
    // Clips the GC to the canvas so partial squares at the edges do not paint over neighbouring
    // objects. The clip is removed at the end, because the GC is shared.
    XSetClipRectangles(d, gc, 0, 0, &clip, 1, Unsorted);
    XSetFunction(d, gc, GXcopy);
    // Cells of one level are filled together.
    int top = std::max(0, std::min(127, static_cast<int>(state.top_level)));
    std::vector<std::vector<XRectangle>> cells(static_cast<size_t>(top) + 1);
    for (int j = 0; j < v.ny; j++)
        for (int i = 0; i < v.nx; i++) {
            uint16_t value = video_point(info, v.c0 + i, v.r0 + j);
            int level = std::max(0, std::min(top, correct(frames, n, value)));
            XRectangle r;
            // Pixel (i, j) of the view covers zoom screen pixels from canvas->x + zoom*i and
            // canvas->y + zoom*j; with zoom 5, i = 2 starts at canvas->x + 10.
            r.x = static_cast<short>(canvas->x + zoom * i);
            r.y = static_cast<short>(canvas->y + zoom * j);
            r.width = r.height = static_cast<unsigned short>(zoom);
            cells[static_cast<size_t>(level)].push_back(r);
        }
    for (int l = 0; l <= top; l++) {
        if (cells[static_cast<size_t>(l)].empty()) continue;
        XSetForeground(d, gc, state.pixel[l]);
        XFillRectangles(d, win, gc, cells[static_cast<size_t>(l)].data(),
                        static_cast<int>(cells[static_cast<size_t>(l)].size()));
    }
    // The cross-hair lines run across the whole canvas through the star's screen position given by
    // zoom_view.
    int X = canvas->x + v.cross_x, Y = canvas->y + v.cross_y;
    XSetForeground(d, gc, fl_get_pixel(FL_RED));
    XDrawLine(d, win, gc, X, canvas->y, X, canvas->y + canvas->h - 1);
    XDrawLine(d, win, gc, canvas->x, Y, canvas->x + canvas->w - 1, Y);
    // The aperture flag comes from info, but the radii come from frame n's own info, which the
    // comet counters edit.
    if (info.aperture) {
        const ImageInfo& fi = frames[static_cast<size_t>(n)].info;
        for (float r : {fi.inner, fi.outer}) {
            int R = zoom_circle_radius(zoom, r);
            XSetForeground(d, gc, fl_get_pixel(FL_WHITE));
            // The arc angles are in 64ths of a degree, so 360*64 draws a full circle. The black
            // circle, one pixel wider, keeps the white one visible on bright pixels.
            XDrawArc(d, win, gc, X - R, Y - R, static_cast<unsigned>(2 * R), static_cast<unsigned>(2 * R), 0, 360 * 64);
            XSetForeground(d, gc, fl_get_pixel(FL_BLACK));
            XDrawArc(d, win, gc, X - R - 1, Y - R - 1, static_cast<unsigned>(2 * R + 2),
                     static_cast<unsigned>(2 * R + 2), 0, 360 * 64);
        }
    }
    XSetClipMask(d, gc, 0);
}

namespace {

// Draws only on FL_DRAW and only when a star has been clicked. It uses the current frame rather
// than the frame the window was opened for.
int redraw_view(FL_OBJECT* ob, int event)
{
    if (event != FL_DRAW || !gui.cstar) return 0;
    int cur = current_frame();
    if (cur < 0) return 0;
    draw_object(ob, *gui.cstar, ZOOM, frame[static_cast<size_t>(cur)].info, frame, cur);
    return 0;
}

}  // namespace

int freeobj_windstarW_handle(FL_OBJECT* ob, int event, FL_Coord, FL_Coord, int, void*)
{
    return redraw_view(ob, event);
}

int freeobj_windcometW_handle(FL_OBJECT* ob, int event, FL_Coord, FL_Coord, int, void*)
{
    return redraw_view(ob, event);
}

// Stores the new inner radius into the current frame, narrows the outer counter's range to match,
// then measures again with both radii. Without the comet window it does nothing.
void innercircleC(FL_OBJECT* counter, long)
{
    int cur = current_frame();
    if (cur < 0 || !gui.fd_Comet) return;
    Frame& f = frame[static_cast<size_t>(cur)];
    f.info.inner = static_cast<float>(fl_get_counter_value(counter));
    CounterBounds b = outer_counter_bounds(f.info.inner, true);
    fl_set_counter_bounds(gui.fd_Comet->outer, b.min, b.max);
    remeasure_and_show();
}

// The mirror of innercircleC: the outer radius changes the inner counter's range before the new
// measurement.
void outercircleC(FL_OBJECT* counter, long)
{
    int cur = current_frame();
    if (cur < 0 || !gui.fd_Comet) return;
    Frame& f = frame[static_cast<size_t>(cur)];
    f.info.outer = static_cast<float>(fl_get_counter_value(counter));
    CounterBounds b = inner_counter_bounds(f.info.outer);
    fl_set_counter_bounds(gui.fd_Comet->inner, b.min, b.max);
    remeasure_and_show();
}

// Replaces whatever was typed with search_radius_text's version of it; identifyC later reads this
// text with strtod.
void distanceC(FL_OBJECT* input, long)
{
    fl_set_input(input, search_radius_text(fl_get_input(input)).c_str());
}

namespace {

// Ending the edit from the keyboard (Return, Tab) acts as the shown Accept
// or OK. The input also ends its edit when it loses the focus to a click
// on another button; that click then does what its button says ("Reject",
// "Auto astr.", "Identify") instead of closing the window with Accept.
void end_of_object_edit(const ObjectWindow& w)
{
    // Acts only while the window's loop runs and the form is on screen. A mouse click that takes
    // the focus away is not a KeyPress, so it leaves the edit without closing the window.
    if (!window_open || !fl_form_is_visible(w.form)) return;
    const XEvent* ev = fl_last_event();
    if (!ev || ev->type != KeyPress) return;
    // Only one of Accept and OK is visible in either mode, so at most one is triggered. The loop
    // in run_object_window then receives it as if it had been clicked.
    if (fl_object_is_visible(w.accept)) fl_trigger_object(w.accept);
    if (fl_object_is_visible(w.ok)) fl_trigger_object(w.ok);
}

}  // namespace

void objstarC(FL_OBJECT*, long)
{
    end_of_object_edit(star_window());
}

void objcometC(FL_OBJECT*, long)
{
    end_of_object_edit(comet_window());
}

// Uses the Object text as the name and the current frame; without a clicked star or a current
// frame it does nothing.
void autoastrC(FL_OBJECT*, long which)
{
    int cur = current_frame();
    if (cur < 0 || !gui.cstar) return;
    ObjectWindow w = window_of(which);
    // The lines go to the end of the message; a Mail window that was not on
    // screen (or never built) is not left there.
    bool mail_shown = gui.fd_Mail && fl_form_is_visible(gui.fd_Mail->Mail);
    int written = autoastr(fl_get_input(w.object), *gui.cstar, cur);
    // When lines were written and the Mail window newly appeared, it is hidden and the menu item
    // for mailing results is set instead.
    if (written > 0 && !mail_shown && gui.fd_Mail && fl_form_is_visible(gui.fd_Mail->Mail)) {
        fl_hide_form(gui.fd_Mail->Mail);
        set_astrometry_item(ITEM_MAIL_RESULTS, true);
    }
}

void identifyC(FL_OBJECT*, long which)
{
    int cur = current_frame();
    if (cur < 0 || !gui.cstar) return;
    const Frame& f = frame[static_cast<size_t>(cur)];
    // Without a sky position there is nothing to ask the server about.
    if (!object_has_sky_position(f)) {
        hooks.alert("Nothing found!", "", "");
        return;
    }
    ObjectWindow w = window_of(which);
    // A "dist=" text that does not start with a number gives a radius of 0.
    double radius = strtod(fl_get_input(w.dist), nullptr);
    // check_asteroid fills up to ASTEROID_MAX_RECORDS entries of this buffer and returns how many
    // it filled.
    std::vector<AsteroidRecord> records(ASTEROID_MAX_RECORDS);
    int unreadable = 0;
    AsteroidOutcome outcome = AsteroidOutcome::Failed;
    int found = check_asteroid(records.data(), f.jd, gui.cstar->ra, gui.cstar->dec, radius, state.asteroid_server.c_str(),
                               state.asteroid_id.c_str(), state.asteroid_maxmag, &unreadable, &outcome);
    std::string skipped = unreadable_records_text(unreadable);
    if (found <= 0) {
        // A failed request has said why, and a cancelled one needs no word:
        // only an answer without objects, or no question at all, is nothing.
        if (outcome == AsteroidOutcome::Answered || outcome == AsteroidOutcome::NotAsked)
            hooks.alert("Nothing found!", skipped.c_str(), "");
        return;
    }
    // Unreadable records are reported together with the count found, so the user knows the list is
    // partial.
    if (unreadable > 0) hooks.alert(("Objects found: " + std::to_string(found)).c_str(), skipped.c_str(), "");
    // The chooser gets its own modal loop. Every form, the clicked-object window included, is
    // inactive while it runs.
    fl_deactivate_all_forms();
    show_nearby();
    FD_Matched_objects* fd = gui.fd_Matched_objects;
    fl_clear_browser(fd->list);
    for (int i = 0; i < found; i++) fl_add_browser_line(fd->list, nearby_row(records[static_cast<size_t>(i)]).c_str());
    // Browser lines are numbered from 1 while records are indexed from 0, hence the +1 when
    // preselecting the nearest object.
    fl_select_browser_line(fd->list, nearest_record(records.data(), found) + 1);
    for (;;) {
        FL_OBJECT* obj = fl_do_forms();
        if (obj == FL_EVENT) {
            XEvent ev;
            fl_XNextEvent(&ev);
            continue;
        }
        if (obj == fd->accept) {
            int row = fl_get_browser(fd->list);
            // Row 0 means nothing is selected. Accept then closes the chooser and leaves the
            // Object input unchanged.
            if (row > 0 && row <= found)
                fl_set_input(w.object, object_text_of(records[static_cast<size_t>(row - 1)]).c_str());
            break;
        }
        if (obj == fd->cancel) break;
    }
    // Activation nests: the clicked-object window becomes the only active
    // one again.
    fl_activate_all_forms();
    hide_nearby();
}

// Builds the chooser on first use, with its built size as the minimum size and a fixed-width font,
// so the columns from nearby_row line up.
void show_nearby()
{
    if (!gui.fd_Matched_objects) {
        gui.fd_Matched_objects = create_form_Matched_objects();
        FD_Matched_objects* fd = gui.fd_Matched_objects;
        fl_set_form_minsize(fd->Matched_objects, fd->Matched_objects->w, fd->Matched_objects->h);
        fl_set_browser_fontsize(fd->list, 14);
        fl_set_browser_fontstyle(fd->list, FL_FIXED_STYLE);
    }
    FD_Matched_objects* fd = gui.fd_Matched_objects;
    if (!fl_form_is_visible(fd->Matched_objects))
        show_form_inside(fd->Matched_objects, FL_PLACE_SIZE, FL_FULLBORDER, "Astrometry report");
}

// Does nothing if the chooser was never built or is already hidden.
void hide_nearby()
{
    FD_Matched_objects* fd = gui.fd_Matched_objects;
    if (fd && fl_form_is_visible(fd->Matched_objects)) fl_hide_form(fd->Matched_objects);
}
