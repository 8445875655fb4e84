// The control panel: the two sides' file choices, plots, offsets and
// buttons, the FITS header windows, and the grey and colour display tables.
#include "blinkgui_panel.hpp"
#include "gui_state.hpp"

#include <fitsio.h>

#include <cstdlib>
#include <cstring>

#include "blinkcore.hpp"
#include "blinkgui_canvas.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_glue.hpp"
#include "fits.hpp"
#include "fitsopen.hpp"
#include "hooks.hpp"
#include "options_form.hpp"
#include "window_links.hpp"
#include "xf_render.hpp"
#include "xf_place.hpp"

namespace {
// The six controls one side of the control panel owns. Side 0 is made of the objects ending in 1
// and side 1 of those ending in 2.
struct Side {
    FL_OBJECT *file, *hist, *gamma, *dx, *dy, *fits;
};

// Any s other than 0 gives side 1's objects, so callers that pass 1 - s for the other side always
// get one of the two sets.
Side side_objects(int s)
{
    FD_setting* p = gui.fd_setting;
    if (s == 0) return {p->file1, p->hist1, p->gamma1, p->dx1, p->dy1, p->fits1};
    return {p->file2, p->hist2, p->gamma2, p->dx2, p->dy2, p->fits2};
}

// A slot or choice index is used only when it names a loaded frame, from 0 to nframes - 1.
bool valid_frame(int m)
{
    return m >= 0 && m < state.nframes;
}

// The form of a window record: every record starts with its form.
FL_FORM* record_form(const void* fd)
{
    // A record that has not been built yet (null) gives nullptr, so callers can test a window's
    // visibility without building it.
    return fd ? *static_cast<FL_FORM* const*>(fd) : nullptr;
}

// Offsets are written with two decimals: a dx of 1.237 shows as "1.24". This is the text offsetC
// reads back when the input is edited.
void write_offsets(int s, const Frame& f)
{
    Side o = side_objects(s);
    char buf[32];
    snprintf(buf, sizeof buf, "%.2f", f.dx);
    fl_set_input(o.dx, buf);
    snprintf(buf, sizeof buf, "%.2f", f.dy);
    fl_set_input(o.dy, buf);
}

// Tells the windows that follow the current frame (Image parameters) which
// frame the canvas shows now.
void refresh_parameters()
{
    int cur = current_frame();
    if (cur >= 0) notify_frame_changed(cur, FrameChange::Shown);
}

// Side s gets the new curve for frame m. The other side is shown again too when its slot holds the
// same frame, so both sides' plots agree.
void refresh_after_curve_change(int s, int m)
{
    show_frame_info(frame, m, s);
    if (state.slot[1 - s] == m) show_frame_info(frame, m, 1 - s);
}

// Colour indices mapped for the display levels so far.
int mapped_levels = 0;

// Frees the colour indices FL_FREE_COL1 up to FL_FREE_COL1 + mapped_levels - 1 and resets the
// count, so a second call does nothing. Both table builders call it before mapping anew.
void release_levels()
{
    if (mapped_levels <= 0) return;
    std::vector<FL_COLOR> cols(mapped_levels);
    for (int i = 0; i < mapped_levels; i++) cols[i] = FL_FREE_COL1 + i;
    fl_free_colors(cols.data(), mapped_levels);
    mapped_levels = 0;
}

// Uses the colour-map size of the default visual, or 256 when there is no display or visual.
// display_levels turns that size into the number of display levels.
int display_level_count()
{
    Display* d = xf_context.display;
    Visual* v = d ? DefaultVisual(d, DefaultScreen(d)) : nullptr;
    return display_levels(v ? v->map_entries : 256);
}

// Every frame's image is rebuilt from the new pixel table; then the frame on the canvas, if any,
// is drawn again.
void finish_table()
{
    for (int k = 0; k < state.nframes; k++) set_image(frame, k);
    int cur = current_frame();
    if (cur >= 0) draw_image(frame, cur);
}

// Returns the text after the last '/', or the whole path when there is none. "dir/" gives an empty
// name.
std::string base_name(const std::string& path)
{
    size_t p = path.rfind('/');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// The starting directory and pattern that loadC hands to the image file selector. The pattern
// matches names such as x.fits, x.fts or x.FITS.gz.
std::string fsel_directory = ".";
std::string fsel_pattern = "*.[fF]*[tT][sS]*";
}  // namespace

// Does nothing before the panel is built or for an index outside the frame array. Entry n + 1 of
// each choice stands for frame n, which show_frame_info and nameC rely on.
void add_file_choice(int n)
{
    if (!gui.fd_setting || n < 0 || n >= static_cast<int>(frame.size())) return;
    std::string name = base_name(frame[n].filename);
    // A choice entry treats '|' and '%' specially; show them as plain text.
    for (char& ch : name)
        if (ch == '|') ch = '!';
    // Each '%' is doubled: "a|b%c.fits" becomes "a!b%%c.fits".
    std::string entry;
    for (char ch : name) {
        entry.push_back(ch);
        if (ch == '%') entry.push_back('%');
    }
    fl_addto_choice(gui.fd_setting->file1, entry.c_str());
    fl_addto_choice(gui.fd_setting->file2, entry.c_str());
}

// Puts frame m on side s: the choice, plots, plot range and offsets. Only the side on the canvas
// also draws the image and pan view. The astrometry menu items follow whether this frame's stars
// were detected or matched. An m outside the frames or an s other than 0 or 1 does nothing.
void show_frame_info(std::vector<Frame>& frames, int m, int s)
{
    if (!gui.fd_setting || m < 0 || m >= static_cast<int>(frames.size()) || (s != 0 && s != 1)) return;
    Frame& f = frames[m];
    Side o = side_objects(s);
    fl_set_choice(o.file, m + 1);
    // A plot whose arrays hold fewer points than counted is left showing its previous data.
    if (f.nhist > 0 && static_cast<int>(f.histx.size()) >= f.nhist && static_cast<int>(f.histy.size()) >= f.nhist)
        fl_set_xyplot_data(o.hist, f.histx.data(), f.histy.data(), f.nhist, "", "", "");
    if (f.ngam > 0 && static_cast<int>(f.gamx.size()) >= f.ngam && static_cast<int>(f.gamy.size()) >= f.ngam)
        fl_set_xyplot_data(o.gamma, f.gamx.data(), f.gamy.data(), f.ngam, "", "", "");
    // Equal or reversed bounds leave both plots' x range as it was.
    if (f.maxf > f.minf) {
        fl_set_xyplot_xbounds(o.hist, f.minf, f.maxf);
        fl_set_xyplot_xbounds(o.gamma, f.minf, f.maxf);
    }
    write_offsets(s, f);
    if (state.side == s) {
        draw_image(frames, m);
        show_pan(frames, m);
    }
    set_astrometry_item(ITEM_MATCH_STARS, f.stars_detected != 0);
    set_astrometry_item(ITEM_SAVE_STAR_LIST, f.stars_detected != 0);
    set_astrometry_item(ITEM_DO_ASTROMETRY, f.matched != 0);
    refresh_parameters();
}

void show_left_offsets(std::vector<Frame>& frames, int m)
{
    if (m >= 0 && m < static_cast<int>(frames.size())) write_offsets(0, frames[m]);
}

void show_right_offsets(std::vector<Frame>& frames, int m)
{
    if (m >= 0 && m < static_cast<int>(frames.size())) write_offsets(1, frames[m]);
}

// An empty path means the selector was cancelled. A failed load leaves the slots unchanged. The
// first frame loaded is put on both sides, so neither side stays without a frame.
void loadC(FL_OBJECT*, long s)
{
    std::string name;
    std::string path = hooks.select_file(SELECTOR_IMAGE, "Choose input file", fsel_directory, fsel_pattern, name);
    if (path.empty()) return;
    int n = gui_load_frame(path.c_str());
    if (n < 0) return;
    state.slot[s] = n;
    set_image(frame, n);
    show_frame_info(frame, n, static_cast<int>(s));
    if (state.nframes == 1) {
        state.slot[1 - s] = n;
        show_frame_info(frame, n, static_cast<int>(1 - s));
    }
}

// The two choices lose entry m + 1 before the frame is removed, which keeps entry k + 1 matching
// frame k. The blink index and both slots are remapped through index_after_erase. Blinking stops
// once one frame or none is left.
void eraseC(FL_OBJECT*, long s)
{
    end_lock();
    FD_setting* p = gui.fd_setting;
    // Nothing is loaded, or the choices are empty.
    if (state.nframes <= 0 || fl_get_choice_maxitems(p->file1) == 0) return;
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    fl_delete_choice(p->file1, m + 1);
    fl_delete_choice(p->file2, m + 1);
    remove_frame(frame, m);
    state.blink_index = index_after_erase(state.blink_index, m, state.nframes);
    if (state.nframes <= 1 && (state.blinking || fl_get_button(gui.fd_blinker->blink))) stop_blinking();
    if (state.nframes > 0) {
        for (int k = 0; k < 2; k++) state.slot[k] = index_after_erase(state.slot[k], m, state.nframes);
        show_frame_info(frame, state.slot[0], 0);
        show_frame_info(frame, state.slot[1], 1);
        return;
    }
    // The last frame is gone: plots are cleared, the canvas is blanked, and the astrometry items
    // are greyed. The Parameters and options windows are hidden.
    FL_OBJECT* plots[4] = {p->hist1, p->hist2, p->gamma1, p->gamma2};
    for (FL_OBJECT* plot : plots) fl_clear_xyplot(plot);
    fl_set_form_title(gui.fd_blinker->blinker, "(no image)");
    blank_canvas();
    // Every item from ITEM_EDIT_PARAMETERS through ITEM_OPTIONS is greyed except the separator.
    for (int item = ITEM_EDIT_PARAMETERS; item <= ITEM_OPTIONS; item++)
        if (item != ITEM_SEPARATOR) set_astrometry_item(item, false);
    FL_FORM* params = record_form(gui.fd_Parameters);
    if (params && params->visible) fl_hide_form(params);
    hide_options();
}

// Returns nullptr until side s's header window has been built by fitsC.
FL_OBJECT* header_close_button(int s)
{
    return gui.fd_Edit[s] ? gui.fd_Edit[s]->close : nullptr;
}

// Undoes what fitsC set up: it clears the cards, hides the window, gives the side's FITS button
// back and clears header_open.
void close_header(int s)
{
    FD_Edit* e = gui.fd_Edit[s];
    if (!e) return;
    fl_clear_browser(e->browser);
    fl_hide_form(e->Edit);
    fl_activate_object(side_objects(s).fits);
    state.header_open[s] = 0;
}

// Each side has one header window, built on first use and reused. The FITS button stays
// deactivated until close_header. The browser is frozen while the cards are added, so it is drawn
// once at the end.
void fitsC(FL_OBJECT* button, long s)
{
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    if (gui.fd_Edit[s] == nullptr) {
        gui.fd_Edit[s] = create_form_Edit();
        fl_set_browser_fontstyle(gui.fd_Edit[s]->browser, FL_FIXED_STYLE);
    }
    FD_Edit* e = gui.fd_Edit[s];
    fl_deactivate_object(button);
    show_form_inside(e->Edit, FL_PLACE_CENTER | FL_FREE_SIZE, FL_FULLBORDER, frame[m].filename.c_str());
    fl_freeze_form(e->Edit);
    fl_clear_browser(e->browser);

    // The name is never read as an extended file name with extensions,
    // filters or remote locations; a gzip file is decompressed in memory.
    // A header that cannot be read to its end is followed by the reasons
    // and a blank line.
    const HeaderCards header = read_header_cards(frame[m].filename);
    for (const std::string& card : header.cards) fl_addto_browser(e->browser, card.c_str());
    if (header.status != 0) {
        for (const std::string& msg : header.messages) fl_addto_browser(e->browser, msg.c_str());
        fl_addto_browser(e->browser, "");
    }
    fl_unfreeze_form(e->Edit);
    state.header_open[s] = 1;
}

void nameC(FL_OBJECT* choice, long s)
{
    // Choice items count from 1. With no item chosen, the result is -1 and is rejected.
    int k = fl_get_choice(choice) - 1;
    if (!valid_frame(k)) return;
    state.slot[s] = k;
    show_frame_info(frame, k, static_cast<int>(s));
}

void turnimageC(FL_OBJECT*, long s)
{
    // The side is recorded even when its slot holds no frame.
    state.side = static_cast<int32_t>(s);
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    draw_image(frame, m);
    show_pan(frame, m);
    refresh_parameters();
}

// invert_display changes frame m's curve; the image is rebuilt from it, and every side showing m
// is refreshed.
void invertC(FL_OBJECT*, long s)
{
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    invert_display(frame, m);
    set_image(frame, m);
    refresh_after_curve_change(static_cast<int>(s), m);
}

void autoC(FL_OBJECT*, long s)
{
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    // autolevels runs without returning to the event loop, so the message is flushed to the screen
    // first and hidden afterwards.
    fl_set_oneliner_font(FL_NORMAL_STYLE, 20);
    fl_show_oneliner("Adjusting grey levels", 100, 100);
    if (xf_context.display) XFlush(xf_context.display);
    autolevels(m);
    fl_hide_oneliner();
    set_image(frame, m);
    refresh_after_curve_change(static_cast<int>(s), m);
}

// fl_get_xyplot gives the dragged point's index, or leaves -1 when none was moved. The point is
// stored, the slopes are recomputed, and the other side's gamma plot is updated when it shows the
// same frame.
void gammaC(FL_OBJECT* plot, long s)
{
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    float x = 0, y = 0;
    int i = -1;
    fl_get_xyplot(plot, &x, &y, &i);
    Frame& f = frame[m];
    if (i < 0 || i >= f.ngam) return;
    f.gamx[i] = x;
    f.gamy[i] = y;
    grey_slopes(f);
    bool both = state.slot[1 - s] == m;
    if (both) {
        Side o = side_objects(static_cast<int>(1 - s));
        fl_set_xyplot_data(o.gamma, f.gamx.data(), f.gamy.data(), f.ngam, "", "", "");
    }
    set_image(frame, m);
    if (state.side == s || both) draw_image(frame, m);
}

void greyC(FL_OBJECT*, long) {}

// k runs from 1 to 8: 1 to 4 belong to side 0 and 5 to 8 to side 1, and (k - 1) % RANGE_ARROWS
// picks the arrow. For example, k = 6 with the left button is side 1's RANGE_LOW_DOWN, which
// lowers the low bound by 100.
void histadjC(FL_OBJECT* button, long k)
{
    int s = k <= RANGE_ARROWS ? 0 : 1;
    int m = state.slot[s];
    if (!valid_frame(m) || k < 1 || k > 2 * RANGE_ARROWS) return;
    int numb = fl_get_button_numb(button);
    // Any other mouse button gives a step of 0, which rewrites the same range.
    double step = numb == FL_LEFT_MOUSE ? 100 : numb == FL_MIDDLE_MOUSE ? 1000 : numb == FL_RIGHT_MOUSE ? 10000 : 0;
    Side o = side_objects(s);
    float lo = 0, hi = 0;
    // The range is taken from the gamma plot and written to both plots and to the frame's minf and
    // maxf. The other side's plots get it too when they show the same frame.
    fl_get_xyplot_xbounds(o.gamma, &lo, &hi);
    switch ((k - 1) % RANGE_ARROWS) {
    case RANGE_LOW_UP: lo += step; break;
    case RANGE_LOW_DOWN: lo -= step; break;
    case RANGE_HIGH_DOWN: hi -= step; break;
    default: hi += step; break;
    }
    fl_set_xyplot_xbounds(o.gamma, lo, hi);
    fl_set_xyplot_xbounds(o.hist, lo, hi);
    frame[m].minf = lo;
    frame[m].maxf = hi;
    if (state.slot[1 - s] == m) {
        Side other = side_objects(1 - s);
        fl_set_xyplot_xbounds(other.gamma, lo, hi);
        fl_set_xyplot_xbounds(other.hist, lo, hi);
    }
}

namespace {
// Text that atof cannot read stores 0. Both sides are rewritten when they hold the frame, so their
// offset inputs agree.
void offsetC(FL_OBJECT* input, long s, bool is_x)
{
    int m = state.slot[s];
    if (!valid_frame(m)) return;
    const char* text = fl_get_input(input);
    float v = static_cast<float>(text ? atof(text) : 0.0);
    if (is_x) frame[m].dx = v;
    else frame[m].dy = v;
    for (int k = 0; k < 2; k++)
        if (state.slot[k] == m) write_offsets(k, frame[m]);
    set_image(frame, m);
    // Redrawn whenever the edited frame is the one on the canvas, whichever
    // side was edited.
    if (current_frame() == m) draw_image(frame, m);
}
}  // namespace

void deltaxC(FL_OBJECT* input, long s) { offsetC(input, s, true); }
void deltayC(FL_OBJECT* input, long s) { offsetC(input, s, false); }

// Maps n grey levels to FL_FREE_COL1 and on, with top_level = n - 1, and keeps each level's pixel
// in state.pixel. All images are then rebuilt from the new pixels. Always returns 0.
int define_greymap()
{
    int n = display_level_count();
    state.top_level = n - 1;
    release_levels();
    for (int i = 0; i <= state.top_level; i++) {
        int v = grey_value(i, state.top_level);
        fl_mapcolor(FL_FREE_COL1 + i, v, v, v);
        state.pixel[i] = static_cast<uint32_t>(fl_get_pixel(FL_FREE_COL1 + i));
    }
    mapped_levels = n;
    finish_table();
    state.color = 0;
    return 0;
}

// The same as define_greymap, with color_value giving each level's colour, and state.color set to
// 1.
int define_colormap()
{
    int n = display_level_count();
    state.top_level = n - 1;
    release_levels();
    for (int i = 0; i <= state.top_level; i++) {
        Rgb c = color_value(i, state.top_level);
        fl_mapcolor(FL_FREE_COL1 + i, c.r, c.g, c.b);
        state.pixel[i] = static_cast<uint32_t>(fl_get_pixel(FL_FREE_COL1 + i));
    }
    mapped_levels = n;
    finish_table();
    state.color = 1;
    return 0;
}

void colormapC(FL_OBJECT*, long k)
{
    // A radio button pressed while already on calls back too. Mapping the
    // colours just released anew with the same values leaves the toolkit
    // without pixels for them, so the table on screen is kept as it is.
    const bool on = mapped_levels > 0 && state.color == (k == TABLE_COLOR ? 1 : 0);
    if (on) return;
    // Callback data other than TABLE_GREY or TABLE_COLOR does nothing.
    if (k == TABLE_GREY) define_greymap();
    else if (k == TABLE_COLOR) define_colormap();
}
