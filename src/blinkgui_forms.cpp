// Builders of the control panel, the blink window, the About, README and
// FITS header windows. Objects are created in the order their records list
// them; the canvas code relies on the positions of the canvas, zoom boxes,
// pan view and read-outs.
#include "blinkgui_forms.hpp"

#include <cstdlib>

#include "blinkgui.hpp"
#include "blinkgui_canvas.hpp"
#include "blinkgui_panel.hpp"

namespace {
template <class T>
T* new_record()
{
    // calloc zeroes the whole record, so every object pointer not set by a builder is null. An
    // allocation failure ends the program through out_of_memory_exit.
    T* fd = static_cast<T*>(calloc(1, sizeof(T)));
    if (fd == nullptr) out_of_memory_exit("create_form", "fdui");
    return fd;
}

// Keeps an object at its distance to the top-left corner when the window grows.
void pin_top_left(FL_OBJECT* ob)
{
    fl_set_object_gravity(ob, FL_NorthWest, FL_NorthWest);
    fl_set_object_resize(ob, FL_RESIZE_NONE);
}

// Keeps an object at its distance to the bottom-left corner.
void pin_bottom_left(FL_OBJECT* ob)
{
    fl_set_object_gravity(ob, FL_SouthWest, FL_SouthWest);
    fl_set_object_resize(ob, FL_RESIZE_NONE);
}

// Keeps an object at its distance to the bottom-right corner. The lock buttons use this.
void pin_bottom_right(FL_OBJECT* ob)
{
    fl_set_object_gravity(ob, FL_SouthEast, FL_SouthEast);
    fl_set_object_resize(ob, FL_RESIZE_NONE);
}

// Keeps an object at its distance to the top-right corner: Telescope control, Asteroids and Full.
void pin_top_right(FL_OBJECT* ob)
{
    fl_set_object_gravity(ob, FL_NorthEast, FL_NorthEast);
    fl_set_object_resize(ob, FL_RESIZE_NONE);
}

FL_OBJECT* readout(const char* label, int x, int y, int w)
{
    // A 25-pixel-high input without a box. Because of this, set_readout in the canvas code
    // repaints the read-out's area before each new text.
    FL_OBJECT* ob = fl_add_input(FL_NORMAL_INPUT, x, y, w, 25, label);
    fl_set_object_boxtype(ob, FL_NO_BOX);
    fl_set_object_callback(ob, emptyC, 0);
    pin_top_left(ob);
    return ob;
}

FL_OBJECT* lock_button(const char* label, int x, int y, FL_CALLBACKPTR cb)
{
    // A 30 by 30 button with a blue label, pinned bottom-right, used for the four lock arrows and
    // the circle.
    FL_OBJECT* ob = fl_add_button(FL_NORMAL_BUTTON, x, y, 30, 30, label);
    fl_set_object_lcol(ob, FL_BLUE);
    fl_set_object_callback(ob, cb, 0);
    pin_bottom_right(ob);
    return ob;
}
}  // namespace

FD_setting* create_form_setting()
{
    FD_setting* fd = new_record<FD_setting>();
    // Fixed 390 by 480 panel. Side 1's objects pass 0 as callback data and side 2's pass 1, so the
    // shared callbacks tell the sides apart by that number.
    fd->setting = fl_bgn_form(FL_NO_BOX, 390, 480);
    fl_add_box(FL_UP_BOX, 0, 0, 390, 480, "");

    fd->erase2 = fl_add_button(FL_NORMAL_BUTTON, 295, 418, 85, 25, "Erase");
    fl_set_object_callback(fd->erase2, eraseC, 1);

    fd->hist2 = fl_add_xyplot(FL_NORMAL_XYPLOT, 200, 90, 130, 105, "Grey level histogram");
    fl_set_object_lalign(fd->hist2, FL_ALIGN_TOP);
    fl_set_object_callback(fd->hist2, greyC, 1);
    fd->hist1 = fl_add_xyplot(FL_NORMAL_XYPLOT, 10, 90, 130, 105, "Grey level histogram");
    fl_set_object_lalign(fd->hist1, FL_ALIGN_TOP);
    fl_set_object_callback(fd->hist1, greyC, 0);
    fd->gamma1 = fl_add_xyplot(FL_ACTIVE_XYPLOT, 10, 220, 130, 120, "Grey level correction");
    fl_set_object_lalign(fd->gamma1, FL_ALIGN_TOP);
    fl_set_object_callback(fd->gamma1, gammaC, 0);
    fd->gamma2 = fl_add_xyplot(FL_ACTIVE_XYPLOT, 200, 220, 130, 120, "Grey level correction");
    fl_set_object_lalign(fd->gamma2, FL_ALIGN_TOP);
    fl_set_object_callback(fd->gamma2, gammaC, 1);

    // The group makes 1. image and 2. image radio buttons exclusive of each other.
    fd->imagegroup = fl_bgn_group();
    fd->image1 = fl_add_button(FL_RADIO_BUTTON, 10, 10, 180, 25, "1. image");
    fl_set_object_callback(fd->image1, turnimageC, 0);
    fd->image2 = fl_add_button(FL_RADIO_BUTTON, 200, 10, 180, 25, "2. image");
    fl_set_object_callback(fd->image2, turnimageC, 1);
    fl_end_group();

    fd->dx1 = fl_add_input(FL_FLOAT_INPUT, 30, 385, 65, 25, "dx");
    fl_set_object_callback(fd->dx1, deltaxC, 0);
    fd->dy1 = fl_add_input(FL_FLOAT_INPUT, 125, 385, 65, 25, "dy");
    fl_set_object_callback(fd->dy1, deltayC, 0);
    fd->dx2 = fl_add_input(FL_FLOAT_INPUT, 220, 385, 65, 25, "dx");
    fl_set_object_callback(fd->dx2, deltaxC, 1);
    fd->dy2 = fl_add_input(FL_FLOAT_INPUT, 315, 385, 65, 25, "dy");
    fl_set_object_callback(fd->dy2, deltayC, 1);

    fd->load1 = fl_add_button(FL_NORMAL_BUTTON, 10, 418, 85, 25, "Load");
    fl_set_object_callback(fd->load1, loadC, 0);
    fd->erase1 = fl_add_button(FL_NORMAL_BUTTON, 105, 418, 85, 25, "Erase");
    fl_set_object_callback(fd->erase1, eraseC, 0);
    fd->load2 = fl_add_button(FL_NORMAL_BUTTON, 200, 418, 85, 25, "Load");
    fl_set_object_callback(fd->load2, loadC, 1);
    fd->quit = fl_add_button(FL_NORMAL_BUTTON, 200, 450, 85, 24, "Quit");
    fl_set_object_callback(fd->quit, quitC, 0);

    fd->invert1 = fl_add_button(FL_NORMAL_BUTTON, 145, 160, 45, 25, "Invert");
    fl_set_object_callback(fd->invert1, invertC, 0);
    fd->auto1 = fl_add_button(FL_NORMAL_BUTTON, 145, 125, 45, 25, "Auto");
    fl_set_object_callback(fd->auto1, autoC, 0);

    fd->file1 = fl_add_choice(FL_NORMAL_CHOICE, 40, 45, 150, 25, "File");
    fl_set_object_callback(fd->file1, nameC, 0);
    fd->file2 = fl_add_choice(FL_NORMAL_CHOICE, 230, 45, 150, 25, "File");
    fl_set_object_callback(fd->file2, nameC, 1);

    fd->fits1 = fl_add_button(FL_NORMAL_BUTTON, 145, 90, 45, 25, "FITS");
    fl_set_object_callback(fd->fits1, fitsC, 0);
    fd->fits2 = fl_add_button(FL_NORMAL_BUTTON, 335, 90, 45, 25, "FITS");
    fl_set_object_callback(fd->fits2, fitsC, 1);
    fd->invert2 = fl_add_button(FL_NORMAL_BUTTON, 335, 160, 45, 25, "Invert");
    fl_set_object_callback(fd->invert2, invertC, 1);
    fd->auto2 = fl_add_button(FL_NORMAL_BUTTON, 335, 125, 45, 25, "Auto");
    fl_set_object_callback(fd->auto2, autoC, 1);

    fd->help = fl_add_menu(FL_PUSH_MENU, 105, 450, 85, 24, "Help");
    fl_set_object_boxtype(fd->help, FL_UP_BOX);
    fl_set_object_callback(fd->help, helpC, 0);

    // Plot-range arrows under the plots: per side the lower bound pair, then
    // the upper bound pair (RangeArrow).
    const char* arrows[2 * RANGE_ARROWS] = {"@<", "@>", "@<", "@>", "@<", "@>", "@<", "@>"};
    // x positions follow the labels in order. Example: k = 5 puts "@>" at x = 230 with callback
    // data 6. Data runs 1 to 8, and only the first button is kept in the record.
    const int ax[2 * RANGE_ARROWS] = {10, 40, 80, 110, 200, 230, 270, 300};
    for (int k = 0; k < 2 * RANGE_ARROWS; k++) {
        FL_OBJECT* ob = fl_add_button(FL_NORMAL_BUTTON, ax[k], 348, 30, 25, arrows[k]);
        fl_set_object_callback(ob, histadjC, k + 1);
        if (k == 0) fd->histadj = ob;
    }
    fl_end_form();
    // The back-pointer lets code holding only the form reach its record, as the canvas does with
    // ob->form->fdui on a resize.
    fd->setting->fdui = fd;
    return fd;
}

FD_blinker* create_form_blinker()
{
    FD_blinker* fd = new_record<FD_blinker>();
    // Positions given here are starting places. layout_blinker moves the objects it lists on every
    // resize.
    fd->blinker = fl_bgn_form(FL_NO_BOX, BLINKER_W, BLINKER_H);
    fl_add_box(FL_UP_BOX, 0, 0, BLINKER_W, BLINKER_H, "");

    fd->y = readout("y=", 270, 10, 90);
    // Only the y read-out is deactivated when created here.
    fl_deactivate_object(fd->y);

    fd->zoom1 = fl_add_box(FL_FRAME_BOX, 10, 716, 251, 141, "");
    fl_set_object_callback(fd->zoom1, zoom1C, 0);
    pin_bottom_left(fd->zoom1);
    fd->zoom2 = fl_add_box(FL_FRAME_BOX, 271, 716, 251, 141, "");
    fl_set_object_callback(fd->zoom2, zoom2C, 0);
    pin_bottom_left(fd->zoom2);

    fd->locked = fl_add_text(FL_NORMAL_TEXT, 535, 822, 120, 30, "LOCKED !");
    fl_set_object_boxtype(fd->locked, FL_FLAT_BOX);
    fl_set_object_color(fd->locked, FL_RED, FL_RED);
    fl_set_object_lcol(fd->locked, FL_WHITE);
    fl_set_object_lstyle(fd->locked, FL_BOLD_STYLE);
    fl_set_object_lalign(fd->locked, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fl_set_object_callback(fd->locked, emptyC, 0);
    pin_bottom_left(fd->locked);

    fd->v = readout("v=", 400, 10, 100);
    fd->ra = readout("ra=", 150, 75, 150);
    fd->dec = readout("dec=", 350, 75, 150);
    fd->x = readout("x=", 150, 10, 90);

    fd->astrometry = fl_add_menu(FL_PULLDOWN_MENU, 10, 10, 100, 25, "Astrometry");
    fl_set_object_boxtype(fd->astrometry, FL_UP_BOX);
    fl_set_object_callback(fd->astrometry, astrometryC, 0);
    pin_top_left(fd->astrometry);

    fd->blinkgroup = fl_bgn_group();
    fd->blink = fl_add_lightbutton(FL_PUSH_BUTTON, 535, 720, 120, 30, "Blink");
    pin_bottom_left(fd->blink);
    fd->left = lock_button("@4>", 870, 755, leftC);
    fd->up = lock_button("@8>", 905, 720, upC);
    fd->right = lock_button("@6>", 940, 755, rightC);
    fd->down = lock_button("@2>", 905, 790, downC);
    // The four arrows and the circle sit in the blink group. They are hidden and shown together by
    // end_lock and toggle_lock.
    fd->circle = lock_button("@circle", 905, 755, circleC);
    fl_end_group();

    // An input-type free object, so the canvas handler receives the arrow keys. North-west and
    // south-east gravity let it stretch with the window.
    fd->blinkW = fl_add_free(FL_INPUT_FREE, 10, 105, 980, 605, "", freeobj_blinkW_handle);
    fl_set_object_boxtype(fd->blinkW, FL_EMBOSSED_BOX);
    // Pointer motion without a button drives the read-outs and zoom boxes.
    fd->blinkW->want_motion = 1;
    fl_set_object_gravity(fd->blinkW, FL_NorthWest, FL_SouthEast);

    fd->delay = fl_add_counter(FL_SIMPLE_COUNTER, 535, 765, 120, 25, "Delay");
    fl_set_object_callback(fd->delay, deltatC, 0);
    pin_bottom_left(fd->delay);

    // Kept right of "Color" down to a window 900 pixels wide.
    fd->telescope = fl_add_button(FL_NORMAL_BUTTON, 860, 10, 130, 25, "Telescope control");
    fl_set_object_callback(fd->telescope, telescope_controlC, 0);
    pin_top_right(fd->telescope);

    fd->markers = fl_add_lightbutton(FL_PUSH_BUTTON, 560, 45, 90, 25, "Mark.");
    // Mark starts pressed, matching frames created with markers shown.
    fl_set_button(fd->markers, 1);
    fl_set_object_callback(fd->markers, markersC, 0);
    pin_top_left(fd->markers);

    fd->mapgroup = fl_bgn_group();
    fd->grey = fl_add_lightbutton(FL_RADIO_BUTTON, 560, 10, 90, 25, "Grey");
    fl_set_object_callback(fd->grey, colormapC, TABLE_GREY);
    pin_top_left(fd->grey);
    fd->color = fl_add_lightbutton(FL_RADIO_BUTTON, 660, 10, 90, 25, "Color");
    fl_set_object_callback(fd->color, colormapC, TABLE_COLOR);
    pin_top_left(fd->color);
    fl_end_group();

    fd->hint = fl_add_text(FL_NORMAL_TEXT, 530, 865, 460, 35, "");
    fl_set_object_lalign(fd->hint, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    pin_bottom_left(fd->hint);

    fd->asteroids = fl_add_button(FL_NORMAL_BUTTON, 780, 45, 100, 25, "Asteroids");
    pin_top_right(fd->asteroids);

    // The pan view keeps the size it is given here and stays pinned bottom-left between layouts.
    fd->panW = fl_add_free(FL_NORMAL_FREE, 665, 720, 175, 145, "", freeobj_panW_handle);
    fl_set_object_boxtype(fd->panW, FL_DOWN_BOX);
    pin_bottom_left(fd->panW);

    fd->full = fl_add_button(FL_NORMAL_BUTTON, 890, 45, 100, 25, "Full");
    fl_set_object_callback(fd->full, fullC, 0);
    pin_top_right(fd->full);

    fl_end_form();
    fd->blinker->fdui = fd;
    return fd;
}

void layout_blinker(FD_blinker* fd)
{
    // Setting the canvas's geometry tells the canvas it was resized, which
    // comes back here; the layout is already being applied then.
    static bool busy = false;
    // The static flag makes re-entry return at once. It lives for the whole program, shared by
    // every call.
    if (fd == nullptr || busy) return;
    busy = true;
    // Every place comes from blinker_layout for the form's current width and height, so a layout
    // depends only on the window size.
    const BlinkerLayout l = blinker_layout(fd->blinker->w, fd->blinker->h);
    const struct {
        FL_OBJECT* ob;
        ScreenRect r;
    } places[] = {
        {fd->astrometry, l.menu}, {fd->x, l.x},         {fd->y, l.y},           {fd->v, l.v},
        {fd->ra, l.ra},           {fd->dec, l.dec},     {fd->grey, l.grey},     {fd->color, l.color},
        {fd->markers, l.markers}, {fd->asteroids, l.asteroids}, {fd->full, l.full}, {fd->telescope, l.telescope},
        {fd->blinkW, l.canvas},   {fd->zoom1, l.zoom1}, {fd->zoom2, l.zoom2},   {fd->blink, l.blink},
        {fd->delay, l.delay},     {fd->locked, l.locked}, {fd->panW, l.pan},    {fd->hint, l.hint},
        {fd->left, l.left},       {fd->up, l.up},       {fd->right, l.right},   {fd->down, l.down},
        {fd->circle, l.circle},
    };
    for (const auto& p : places) {
        const ScreenRect& r = p.r;
        // Objects already in place are skipped. This also keeps an unchanged canvas from receiving
        // another resize event.
        if (p.ob->x == r.x && p.ob->y == r.y && p.ob->w == r.w && p.ob->h == r.h) continue;
        // The toolkit reads a new size against the object's gravity (a
        // size set on an object pinned to the right grows it leftwards);
        // without gravity it takes the rectangle as given. The gravity
        // stays for the toolkit's own moves between two layouts.
        unsigned int nw = FL_NoGravity, se = FL_NoGravity;
        // The gravity is read, cleared for the single geometry call, then put back, so the
        // toolkit's own moves on the next resize still keep the object pinned.
        fl_get_object_gravity(p.ob, &nw, &se);
        fl_set_object_gravity(p.ob, FL_NoGravity, FL_NoGravity);
        fl_set_object_geometry(p.ob, r.x, r.y, r.w, r.h);
        fl_set_object_gravity(p.ob, nw, se);
    }
    busy = false;
}

FD_info* create_form_info()
{
    FD_info* fd = new_record<FD_info>();
    // A fixed 450 by 240 About window of centred text lines. The title text is left empty here and
    // set elsewhere.
    fd->info = fl_bgn_form(FL_NO_BOX, 450, 240);
    fl_add_box(FL_UP_BOX, 0, 0, 450, 240, "");
    FL_OBJECT* ob = fl_add_text(FL_NORMAL_TEXT, 20, 60, 410, 25, "by Tavo Brenik, June 1999");
    fl_set_object_lalign(ob, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    ob = fl_add_text(FL_NORMAL_TEXT, 20, 120, 410, 25, "Please send remarks, questions and bug reports to:");
    fl_set_object_lalign(ob, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    ob = fl_add_text(FL_NORMAL_TEXT, 20, 145, 410, 25, "vornaskel@localhost");
    fl_set_object_lalign(ob, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    ob = fl_add_text(FL_NORMAL_TEXT, 20, 90, 410, 25, "A program for display and visual comparison of FITS images");
    fl_set_object_lalign(ob, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fd->ok = fl_add_button(FL_RETURN_BUTTON, 175, 190, 100, 30, "OK");
    fd->title = fl_add_text(FL_NORMAL_TEXT, 20, 15, 410, 35, "");
    fl_set_object_lsize(fd->title, FL_LARGE_SIZE);
    fl_set_object_lstyle(fd->title, FL_BOLD_STYLE);
    fl_set_object_lalign(fd->title, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fl_end_form();
    fd->info->fdui = fd;
    return fd;
}

FD_help* create_form_help()
{
    FD_help* fd = new_record<FD_help>();
    // The browser stretches with the window and Close keeps its place at the bottom centre.
    fd->help = fl_bgn_form(FL_NO_BOX, 400, 470);
    fd->background = fl_add_box(FL_UP_BOX, 0, 0, 400, 470, "");
    fd->browser = fl_add_browser(FL_NORMAL_BROWSER, 10, 10, 380, 410, "");
    fl_set_object_callback(fd->browser, emptyC, 0);
    fl_set_object_gravity(fd->browser, FL_NorthWest, FL_SouthEast);
    fd->close = fl_add_button(FL_NORMAL_BUTTON, 150, 430, 100, 30, "Close");
    fl_set_object_gravity(fd->close, FL_South, FL_South);
    fl_end_form();
    fd->help->fdui = fd;
    return fd;
}

FD_Edit* create_form_Edit()
{
    FD_Edit* fd = new_record<FD_Edit>();
    // Built like the README window but wider, with no callback on the browser.
    fd->Edit = fl_bgn_form(FL_NO_BOX, 500, 470);
    fd->background = fl_add_box(FL_UP_BOX, 0, 0, 500, 470, "");
    fd->browser = fl_add_browser(FL_NORMAL_BROWSER, 10, 10, 480, 410, "");
    fl_set_object_gravity(fd->browser, FL_NorthWest, FL_SouthEast);
    fd->close = fl_add_button(FL_NORMAL_BUTTON, 200, 430, 100, 30, "Close");
    fl_set_object_gravity(fd->close, FL_South, FL_South);
    fl_end_form();
    fd->Edit->fdui = fd;
    return fd;
}
