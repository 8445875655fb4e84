// Builders, loop and callbacks of the Settings window.
#include "setwindow_form.hpp"
#include "gui_state.hpp"

#include <string>

#include "hooks.hpp"
#include "mail_form.hpp"
#include "options_form.hpp"
#include "settings.hpp"
#include "setwindow.hpp"
#include "window_links.hpp"
#include "xf_place.hpp"

namespace {

// True from the moment show_settings enters its event loop until it leaves it. While it is set, a
// second call only raises the window, and settings_open reports this flag.
bool loop_running = false;

// The input of each field, set when the window is built.
FL_OBJECT* field_input[N_SETTINGS_FIELDS] = {};

// Sets the medium label size and hands the same object back, so it can wrap an fl_add_ call.
FL_OBJECT* medium(FL_OBJECT* o)
{
    fl_set_object_lsize(o, FL_MEDIUM_SIZE);
    return o;
}

// An input with its label to the left and its callback (argument 0).
FL_OBJECT* input(int type, int x, int y, int w, const char* label, FL_CALLBACKPTR cb)
{
    // Every input is 30 pixels high and gets callback argument 0, which none of the edit callbacks
    // reads.
    FL_OBJECT* o = medium(fl_add_input(type, x, y, w, 30, label));
    fl_set_object_callback(o, cb, 0);
    return o;
}

// A check button whose label stands left of its box.
FL_OBJECT* check(int x, int y, const char* label, FL_CALLBACKPTR cb)
{
    // The box is 30 by 30 pixels at x, y; with the label aligned left, the text lies to the left
    // of x.
    FL_OBJECT* o = medium(fl_add_checkbutton(FL_PUSH_BUTTON, x, y, 30, 30, label));
    fl_set_object_lalign(o, FL_ALIGN_LEFT);
    fl_set_object_callback(o, cb, 0);
    return o;
}

// Window and page sizes: the window is wide enough for the ten tabs in one
// row, each page fills the folder below them.
constexpr int kWindowW = 810, kWindowH = 445, kPageW = 760, kPageH = 250;

// A page-wide title in the large label size: 10 pixels of margin on each side of the 760-pixel
// page, so 740 pixels wide.
FL_OBJECT* page_title(int y, const char* label, bool bold, int align)
{
    FL_OBJECT* o = fl_add_text(FL_NORMAL_TEXT, 10, y, kPageW - 20, 30, label);
    fl_set_object_lsize(o, FL_LARGE_SIZE);
    if (bold) fl_set_object_lstyle(o, FL_BOLD_STYLE);
    fl_set_object_lalign(o, align | FL_ALIGN_INSIDE);
    return o;
}

// Opens a page form and paints its flat background; the caller adds its objects and closes it with
// fl_end_form.
FL_FORM* begin_page()
{
    FL_FORM* f = fl_bgn_form(FL_NO_BOX, kPageW, kPageH);
    fl_add_box(FL_FLAT_BOX, 0, 0, kPageW, kPageH, "");
    return f;
}

// A null text from the input becomes the empty string.
std::string text_of(FL_OBJECT* input)
{
    const char* t = fl_get_input(input);
    return t ? t : "";
}

// The image of the current frame, or nullptr when current_frame() is negative; the Count page's
// edge check is judged against it.
const ImageInfo* current_image()
{
    int cur = current_frame();
    return cur >= 0 ? &frame[cur].info : nullptr;
}

// Stores what was typed into input f, shows the messages, writes the
// accepted text back.
void edit(FL_OBJECT* input, SettingsField f)
{
    // The typed text is stored at once, before any message is shown.
    SettingsEdit e = store_settings_field(f, text_of(input), current_image());
    show_check_messages(e.messages);
    // Only when store_settings_field asks for it; otherwise the input keeps the text as typed.
    if (e.rewrite) fl_set_input(input, e.text.c_str());
}

// Builds the main window and the ten pages once, adds the pages to the folder as tabs in the order
// shown, then records each page's inputs in field_input for fill_pages.
void build_window()
{
    gui.fd_Settings = create_form_Settings();
    gui.fd_Set_catalogs = create_form_Set_catalogs();
    gui.fd_Set_observatory = create_form_Set_observatory();
    gui.fd_Set_display = create_form_Set_display();
    gui.fd_Set_mail = create_form_Set_mail();
    gui.fd_Commands = create_form_Commands();
    gui.fd_Set_ccd = create_form_Set_ccd();
    gui.fd_Set_count = create_form_Set_count();
    gui.fd_Set_match = create_form_Set_match();
    gui.fd_Set_help = create_form_Set_help();
    gui.fd_Set_asteroid = create_form_Set_asteroid();

    FL_OBJECT* folder = gui.fd_Settings->folder;
    fl_addto_tabfolder(folder, "Catalogs", gui.fd_Set_catalogs->Set_catalogs);
    fl_addto_tabfolder(folder, "Observatory", gui.fd_Set_observatory->Set_observatory);
    fl_addto_tabfolder(folder, "Display", gui.fd_Set_display->Set_display);
    fl_addto_tabfolder(folder, "Mail", gui.fd_Set_mail->Set_mail);
    fl_addto_tabfolder(folder, "Telescope", gui.fd_Commands->Commands);
    fl_addto_tabfolder(folder, "Camera", gui.fd_Set_ccd->Set_ccd);
    fl_addto_tabfolder(folder, "Count", gui.fd_Set_count->Set_count);
    fl_addto_tabfolder(folder, "Match", gui.fd_Set_match->Set_match);
    fl_addto_tabfolder(folder, "Help", gui.fd_Set_help->Set_help);
    fl_addto_tabfolder(folder, "Asteroids", gui.fd_Set_asteroid->Set_asteroid);

    FL_OBJECT* delay = gui.fd_Set_display->delay;
    // The delay counter's bounds come from the same limit table the settings code uses, and both
    // of its steps are 0.1 seconds.
    fl_set_counter_bounds(delay, option_limit(LIM_DELAY).lo, option_limit(LIM_DELAY).hi);
    fl_set_counter_step(delay, 0.1, 0.1);

    const FD_Set_catalogs* c = gui.fd_Set_catalogs;
    const FD_Set_observatory* o = gui.fd_Set_observatory;
    const FD_Set_display* d = gui.fd_Set_display;
    const FD_Set_mail* m = gui.fd_Set_mail;
    const FD_Commands* t = gui.fd_Commands;
    const FD_Set_ccd* ccd = gui.fd_Set_ccd;
    const FD_Set_count* n = gui.fd_Set_count;
    const FD_Set_match* mt = gui.fd_Set_match;
    const FD_Set_help* h = gui.fd_Set_help;
    const FD_Set_asteroid* a = gui.fd_Set_asteroid;
    // Listed in exactly the SettingsField order, page by page. fill_pages pairs field_input[k]
    // with field number k, so an input placed out of order would be filled with another field's
    // text. The pages hold 4, 6, 3, 4, 6, 3, 8, 9, 2 and 3 inputs, 48 in all.
    FL_OBJECT* const inputs[N_SETTINGS_FIELDS] = {
        c->usno, c->act, c->gsc_north, c->gsc_south,
        o->observatory, o->observer, o->telescope, o->instrument, o->longitude, o->latitude,
        d->autolevel, d->width, d->height,
        m->to, m->cc, m->subject, m->file,
        t->start, t->point, t->park, t->where, t->zero, t->center,
        ccd->gettemp, ccd->settemp, ccd->expose,
        n->sigma, n->minbright, n->minstar, n->gridsize, n->border, n->satlevel, n->inner, n->outer,
        mt->minconst, mt->initconst, mt->starconst, mt->starerror, mt->mindist, mt->maxres,
        mt->minmag, mt->maxmag, mt->extarea,
        h->browser, h->helpfile,
        a->address, a->id, a->maxmag,
    };
    for (int k = 0; k < N_SETTINGS_FIELDS; k++) field_input[k] = inputs[k];
}

// Every page from the values in memory.
void fill_pages()
{
    // An input whose settings_field_text returns false keeps what it showed; all others are
    // overwritten from the records.
    for (int k = 0; k < N_SETTINGS_FIELDS; k++) {
        std::string text;
        if (settings_field_text(static_cast<SettingsField>(k), text)) fl_set_input(field_input[k], text.c_str());
    }
    FD_Set_display* d = gui.fd_Set_display;
    // Color, Inverse and Delay are taken from the session state here, and afterwards they live
    // only in these controls until Save writes them.
    fl_set_button(d->color, state.color ? 1 : 0);
    fl_set_button(d->inverse, state.inverse ? 1 : 0);
    fl_set_counter_value(d->delay, state.delay);
    // The two blinker size inputs are shown but cannot be edited.
    fl_deactivate_object(d->width);
    fl_deactivate_object(d->height);
    // The aperture check and the fit-order buttons have no SettingsField, so they are set here
    // directly.
    fl_set_button(gui.fd_Set_count->aperture, defvals.info.aperture ? 1 : 0);
    set_set_fitorder(defvals.match.fitorder);
}

}  // namespace

// ---- Builders --------------------------------------------------------------------

FD_Settings* create_form_Settings()
{
    // The outer window: Save and Close sit 25 pixels in from the left and right edges (810 - 130 =
    // 680, so Close ends at 785). The title is centred at x = (810 - 555) / 2 = 127, with the tab
    // folder below it.
    FD_Settings* fd = new FD_Settings{};
    FL_OBJECT* obj;
    fd->Settings = fl_bgn_form(FL_NO_BOX, kWindowW, kWindowH);
    fl_add_box(FL_UP_BOX, 0, 0, kWindowW, kWindowH, "");
    fd->save = medium(fl_add_button(FL_NORMAL_BUTTON, 25, 390, 105, 45, "Save"));
    fd->close = medium(fl_add_button(FL_NORMAL_BUTTON, kWindowW - 130, 390, 105, 45, "Close"));
    obj = fl_add_text(FL_NORMAL_TEXT, (kWindowW - 555) / 2, 20, 555, 50, "Vornaskel default settings");
    fl_set_object_lsize(obj, FL_HUGE_SIZE);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    // The folder spans the window less 15 pixels on each side, 780 pixels wide.
    fd->folder = obj = fl_add_tabfolder(FL_TOP_TABFOLDER, 15, 95, kWindowW - 30, 290, "");
    // In the medium size the ten bold tab labels would not fit the width.
    fl_set_object_lsize(obj, FL_NORMAL_SIZE);
    fl_set_object_lstyle(obj, FL_BOLD_STYLE);
    fl_end_form();
    // The back pointer from the form to its record, as for each page below.
    fd->Settings->fdui = fd;
    return fd;
}

FD_Set_catalogs* create_form_Set_catalogs()
{
    FD_Set_catalogs* fd = new FD_Set_catalogs{};
    fd->Set_catalogs = begin_page();
    // Four path inputs, 50 pixels apart from y = 30.
    fd->usno = input(FL_NORMAL_INPUT, 130, 30, 505, "USNO SA", usno_path_setC);
    fd->act = input(FL_NORMAL_INPUT, 130, 80, 505, "ACT", act_path_setC);
    fd->gsc_north = input(FL_NORMAL_INPUT, 130, 130, 505, "GSC_NORTH", gsc_north_path_setC);
    fd->gsc_south = input(FL_NORMAL_INPUT, 130, 180, 505, "GSC_SOUTH", gsc_south_path_setC);
    fl_end_form();
    fd->Set_catalogs->fdui = fd;
    return fd;
}

FD_Set_observatory* create_form_Set_observatory()
{
    FD_Set_observatory* fd = new FD_Set_observatory{};
    fd->Set_observatory = begin_page();
    // Created out of screen order; the y values place observatory, observer, telescope and
    // instrument top to bottom at 11, 49, 87 and 125.
    fd->instrument = input(FL_NORMAL_INPUT, 130, 125, 505, "Instrument", instrument_setC);
    fd->telescope = input(FL_NORMAL_INPUT, 130, 87, 505, "Telescope", telescope_setC);
    // Letter codes (K88) need more than digits.
    fd->observatory = input(FL_NORMAL_INPUT, 130, 11, 80, "Observatory", observatory_setC);
    fd->observer = input(FL_NORMAL_INPUT, 130, 49, 505, "Observer", observer_setC);
    // Float inputs take only the characters of a decimal number; range checks are left to
    // store_settings_field.
    fd->longitude = input(FL_FLOAT_INPUT, 130, 170, 140, "Longitude", observatory_longitudeC);
    fd->latitude = input(FL_FLOAT_INPUT, 130, 208, 140, "Latitude", observatory_latitudeC);
    // The note stands right of the two coordinate inputs and covers both rows.
    FL_OBJECT* note = medium(fl_add_text(FL_NORMAL_TEXT, 290, 175, 345, 60,
                                         "In decimal degrees\npositive for north and west"));
    fl_set_object_lalign(note, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    fl_end_form();
    fd->Set_observatory->fdui = fd;
    return fd;
}

FD_Set_display* create_form_Set_display()
{
    FD_Set_display* fd = new FD_Set_display{};
    fd->Set_display = begin_page();
    fd->color = check(210, 20, "Color", color_setC);
    fd->inverse = check(210, 60, "Inverse", inverse_setC);
    // The delay counter gets its bounds and step later, in build_window.
    fd->delay = medium(fl_add_counter(FL_SIMPLE_COUNTER, 210, 100, 100, 30, "Delay"));
    fl_set_object_lalign(fd->delay, FL_ALIGN_LEFT);
    // Read-only in practice: fill_pages deactivates both, and their callbacks do nothing.
    fd->width = input(FL_INT_INPUT, 210, 150, 80, "Blinker window width", blinkerwidthC);
    fd->height = input(FL_INT_INPUT, 210, 190, 80, "Blinker window height", blinkerheightC);
    fd->autolevel = input(FL_FLOAT_INPUT, 555, 20, 80, "Autolevel parameter", set_autolevel_highC);
    fl_end_form();
    fd->Set_display->fdui = fd;
    return fd;
}

FD_Set_mail* create_form_Set_mail()
{
    FD_Set_mail* fd = new FD_Set_mail{};
    fd->Set_mail = begin_page();
    fd->to = input(FL_NORMAL_INPUT, 100, 30, 535, "To", to_setC);
    fd->cc = input(FL_NORMAL_INPUT, 100, 80, 535, "Cc", cc_setC);
    fd->subject = input(FL_NORMAL_INPUT, 100, 130, 535, "Subject", subject_setC);
    fd->file = input(FL_NORMAL_INPUT, 100, 180, 535, "File", file_setC);
    fl_end_form();
    fd->Set_mail->fdui = fd;
    return fd;
}

FD_Commands* create_form_Commands()
{
    FD_Commands* fd = new FD_Commands{};
    fd->Commands = begin_page();
    // Six rows 39 pixels apart: y = 10, 49, 88, 127, 166 and 205.
    auto row = [](int k) { return 10 + 39 * k; };
    fd->start = input(FL_NORMAL_INPUT, 90, row(0), 555, "Start", comstartC);
    fd->point = input(FL_NORMAL_INPUT, 90, row(1), 555, "Point", compointC);
    fd->park = input(FL_NORMAL_INPUT, 90, row(2), 555, "Park", comparkC);
    fd->where = input(FL_NORMAL_INPUT, 90, row(3), 555, "Where", comwhereC);
    fd->zero = input(FL_NORMAL_INPUT, 90, row(4), 555, "Zero", comzeroC);
    fd->center = input(FL_NORMAL_INPUT, 90, row(5), 555, "Center", comcenterC);
    fl_end_form();
    fd->Commands->fdui = fd;
    return fd;
}

FD_Set_ccd* create_form_Set_ccd()
{
    FD_Set_ccd* fd = new FD_Set_ccd{};
    fd->Set_ccd = begin_page();
    // Three rows 60 pixels apart, from y = 40.
    fd->gettemp = input(FL_NORMAL_INPUT, 110, 40, 535, "Get temp.", comgettempC);
    fd->settemp = input(FL_NORMAL_INPUT, 110, 100, 535, "Set temp", comsettempC);
    fd->expose = input(FL_NORMAL_INPUT, 110, 160, 535, "Expose", comexposeC);
    fl_end_form();
    fd->Set_ccd->fdui = fd;
    return fd;
}

FD_Set_count* create_form_Set_count()
{
    FD_Set_count* fd = new FD_Set_count{};
    fd->Set_count = begin_page();
    // Rows 34 pixels apart from y = 45, below the title at y = 5; row(5) = 215 holds the
    // saturation level.
    auto row = [](int k) { return 45 + 34 * k; };
    fd->sigma = input(FL_FLOAT_INPUT, 200, row(0), 80, "Threshold", set_sg_numC);
    fd->minbright = input(FL_FLOAT_INPUT, 200, row(1), 80, "Minimal brightness", set_minbrightC);
    fd->minstar = input(FL_INT_INPUT, 200, row(2), 80, "Minimal star size", set_minstarC);
    fd->gridsize = input(FL_INT_INPUT, 200, row(3), 80, "Backgrund grid size", set_gridsizeC);
    fd->border = input(FL_INT_INPUT, 200, row(4), 80, "Insensitive edge size", set_borderC);
    // The right column starts one row down, leaving row 0 to the aperture check.
    fd->inner = input(FL_FLOAT_INPUT, 565, row(1), 80, "Size of the inner circle", set_innerC);
    fd->outer = input(FL_FLOAT_INPUT, 565, row(2), 80, "Size of the outer circle", set_outerC);
    // The aperture check writes defvals.info.aperture directly through set_apertureC, not through
    // store_settings_field.
    fd->aperture = check(565, row(0), "Aperture photometry", set_apertureC);
    page_title(5, "Default settings for star detection routines", true, FL_ALIGN_LEFT);
    fd->satlevel = input(FL_INT_INPUT, 200, row(5), 80, "Saturation level", set_satlevelC);
    fl_end_form();
    fd->Set_count->fdui = fd;
    return fd;
}

FD_Set_match* create_form_Set_match()
{
    FD_Set_match* fd = new FD_Set_match{};
    fd->Set_match = begin_page();
    auto row = [](int k) { return 45 + 34 * k; };
    // The left column's labels are the longest; the fit-order row stands
    // right of the left column's inputs, under the right column.
    const int lx = 285, rx = 665;
    // Left-column inputs sit at x = 285 and right-column inputs at x = 665, each 65 pixels wide;
    // the order of creation does not follow the rows.
    fd->starerror = input(FL_FLOAT_INPUT, lx, row(3), 65, "Max. pos. error (pixels)", set_starerrorC);
    page_title(5, "Default settings for catalog matching routines", true, FL_ALIGN_LEFT);
    fd->minconst = input(FL_FLOAT_INPUT, lx, row(0), 65, "Min. value to accept const.", set_minconstC);
    fd->initconst = input(FL_INT_INPUT, lx, row(1), 65, "No. of stars in initial matching.", set_initconstC);
    fd->starconst = input(FL_INT_INPUT, lx, row(2), 65, "No. of stars in constellation", set_starconstC);
    fd->minmag = input(FL_FLOAT_INPUT, rx, row(0), 65, "Minimal magnitude", set_minmagC);
    fd->maxmag = input(FL_FLOAT_INPUT, rx, row(1), 65, "Maximal magnitude", set_maxmagC);
    fd->mindist = input(FL_FLOAT_INPUT, lx, row(4), 65, "Min. dist. between stars  (pixels)", set_mindistC);
    fd->maxres = input(FL_FLOAT_INPUT, lx, row(5), 65, "Max. residual (arcseconds)", set_maxresC);
    fd->extarea = input(FL_FLOAT_INPUT, rx, row(2), 65, "Extended area", set_extareaC);

    // The group makes the five radio buttons exclusive, so pushing one releases the others.
    fd->fitorder = fl_bgn_group();
    auto fit = [&row](int k, const char* label, long order) {
        // Button k sits at x = 528 + 45 k on row(4) = 181, from 528 for order 1 to 708 for order
        // 5, with its label on the left. The order itself is the callback argument that
        // set_fitorderC receives.
        FL_OBJECT* o = medium(fl_add_round3dbutton(FL_RADIO_BUTTON, 528 + 45 * k, row(4), 22, 30, label));
        fl_set_object_lalign(o, FL_ALIGN_LEFT);
        // Only order 1 carries the long row label; the digit labels of orders 2 to 5 are bold.
        if (order != 1) fl_set_object_lstyle(o, FL_BOLD_STYLE);
        fl_set_object_color(o, FL_COL1, FL_BLUE);
        fl_set_object_callback(o, set_fitorderC, order);
        return o;
    };
    fd->fit4 = fit(3, "4", 4);
    fd->fit3 = fit(2, "3", 3);
    fd->fit2 = fit(1, "2", 2);
    // The buttons are created in the order 4, 3, 2, 1, 5, but their places follow k, so they
    // appear 1 to 5 from left to right.
    fd->fit1 = fit(0, "Plate fitting order  1", 1);
    fd->fit5 = fit(4, "5", 5);
    fl_end_group();
    fl_end_form();
    fd->Set_match->fdui = fd;
    return fd;
}

FD_Set_help* create_form_Set_help()
{
    FD_Set_help* fd = new FD_Set_help{};
    fd->Set_help = begin_page();
    fd->browser = input(FL_NORMAL_INPUT, 180, 60, 455, "WWW browser path", setbrowserC);
    fd->helpfile = input(FL_NORMAL_INPUT, 180, 130, 455, "Help file path", sethelpfileC);
    fl_end_form();
    fd->Set_help->fdui = fd;
    return fd;
}

FD_Set_asteroid* create_form_Set_asteroid()
{
    FD_Set_asteroid* fd = new FD_Set_asteroid{};
    fd->Set_asteroid = begin_page();
    // A centred, non-bold title, unlike the Count and Match pages.
    page_title(10, "Asteroid server settings", false, FL_ALIGN_CENTER);
    fd->address = input(FL_NORMAL_INPUT, 220, 70, 415, "Asteroid server address", set_addressC);
    fd->id = input(FL_NORMAL_INPUT, 220, 120, 415, "User ID", set_idC);
    // The magnitude limit is a float input; the other two take any text.
    fd->maxmag = input(FL_FLOAT_INPUT, 220, 170, 80, "Max. magnitude", maxmagC);
    fl_end_form();
    fd->Set_asteroid->fdui = fd;
    return fd;
}

// ---- The window --------------------------------------------------------------------

namespace {

// The Display page's Color, Inverse and Delay as Save writes them; the
// session's own values while the page is not built.
DisplayValues shown_display_values()
{
    // Starts from the session's values and replaces all three from the Display page when it
    // exists.
    DisplayValues v = state_display_values();
    const FD_Set_display* d = gui.fd_Set_display;
    // gui.fd_Set_display is nullptr until build_window has run.
    if (!d) return v;
    v.color = fl_get_button(d->color) ? 1 : 0;
    v.inverse = fl_get_button(d->inverse) ? 1 : 0;
    // The counter holds a double; it is narrowed to the float of DisplayValues.
    v.delay = static_cast<float>(fl_get_counter_value(d->delay));
    return v;
}

}  // namespace

// Builds the window on first use, shows it, fills every page from memory and runs its own event
// loop until Save succeeds or Close is pressed; the window is then hidden.
void show_settings(FL_OBJECT*, int)
{
    if (gui.fd_Settings == nullptr) build_window();
    FD_Settings* fd = gui.fd_Settings;
    if (loop_running) {
        // Opened from inside its own loop: a second loop would wait for a
        // window the first one hides. Refilling would drop Color, Inverse
        // and Delay, which only the window holds.
        fl_raise_form(fd->Settings);
        return;
    }
    loop_running = true;
    // Shown before it is filled; fill_pages then sets every input and control.
    show_form_inside(fd->Settings, FL_PLACE_SIZE, FL_FULLBORDER, "Settings");
    fill_pages();
    for (;;) {
        // Objects with callbacks are handled inside fl_do_forms; Save and Close have none, so they
        // are returned here.
        FL_OBJECT* ob = fl_do_forms();
        if (ob == FL_EVENT) {
            XEvent ev;
            // An X event that no form handles comes back as FL_EVENT; fl_XNextEvent takes it off
            // the queue.
            fl_XNextEvent(&ev);
        } else if (ob == fd->save) {
            // A failed save keeps the window open, so Color, Inverse and
            // Delay are not lost with it.
            if (save_settings(shown_display_values()) == VK_OK) break;
        } else if (ob == fd->close) {
            // Close leaves without saving. Values already stored by edits stay in memory, but
            // Color, Inverse and Delay changed on the page are not taken into the session.
            break;
        }
    }
    // Hidden before the flag is cleared; the next call opens a fresh loop and refills the pages.
    fl_hide_form(fd->Settings);
    loop_running = false;
}

bool settings_open()
{
    return loop_running;
}

void install_settings_window()
{
    // show_settings becomes the handler behind astrometry_actions.show_settings.
    astrometry_actions.show_settings = show_settings;
}

void set_set_fitorder(int order)
{
    FD_Set_match* fd = gui.fd_Set_match;
    // Does nothing before the Match page is built, or for an order outside 1..5.
    if (!fd || order < 1 || order > 5) return;
    FL_OBJECT* buttons[5] = {fd->fit1, fd->fit2, fd->fit3, fd->fit4, fd->fit5};
    // Exactly one button ends up set: order 3 sets fit3 and clears the other four.
    for (int k = 0; k < 5; k++) fl_set_button(buttons[k], order == k + 1 ? 1 : 0);
}

// ---- Callbacks -------------------------------------------------------------------------

void usno_path_setC(FL_OBJECT* o, long) { edit(o, SF_USNO_PATH); }
void act_path_setC(FL_OBJECT* o, long) { edit(o, SF_ACT_PATH); }
void gsc_north_path_setC(FL_OBJECT* o, long) { edit(o, SF_GSC_NORTH_PATH); }
void gsc_south_path_setC(FL_OBJECT* o, long) { edit(o, SF_GSC_SOUTH_PATH); }
void instrument_setC(FL_OBJECT* o, long) { edit(o, SF_INSTRUMENT); }
void telescope_setC(FL_OBJECT* o, long) { edit(o, SF_TELESCOPE); }
void observatory_setC(FL_OBJECT* o, long) { edit(o, SF_OBSERVATORY); }
void observer_setC(FL_OBJECT* o, long) { edit(o, SF_OBSERVER); }
void observatory_longitudeC(FL_OBJECT* o, long) { edit(o, SF_LONGITUDE); }
void observatory_latitudeC(FL_OBJECT* o, long) { edit(o, SF_LATITUDE); }
// Color and Inverse store nothing when clicked; Save reads their buttons through
// shown_display_values.
void color_setC(FL_OBJECT*, long) {}
void inverse_setC(FL_OBJECT*, long) {}
// The size inputs are inactive and store nothing.
void blinkerwidthC(FL_OBJECT*, long) {}
void blinkerheightC(FL_OBJECT*, long) {}
void set_autolevel_highC(FL_OBJECT* o, long) { edit(o, SF_AUTOLEVEL); }
// Each mail edit is stored first and then reported through mail_settings_changed.
void to_setC(FL_OBJECT* o, long)
{
    edit(o, SF_MAIL_TO);
    mail_settings_changed();
}
void cc_setC(FL_OBJECT* o, long)
{
    edit(o, SF_MAIL_CC);
    mail_settings_changed();
}
void subject_setC(FL_OBJECT* o, long)
{
    edit(o, SF_MAIL_TITLE);
    mail_settings_changed();
}
void file_setC(FL_OBJECT* o, long)
{
    // The file name as it was before the edit, handed to message_file_changed afterwards.
    std::string previous = mail.file;
    edit(o, SF_MAIL_FILE);
    mail_settings_changed();
    message_file_changed(o, previous);
}
void comstartC(FL_OBJECT* o, long) { edit(o, SF_TEL_START); }
void compointC(FL_OBJECT* o, long) { edit(o, SF_TEL_POINT); }
void comparkC(FL_OBJECT* o, long) { edit(o, SF_TEL_PARK); }
void comwhereC(FL_OBJECT* o, long) { edit(o, SF_TEL_WHERE); }
void comzeroC(FL_OBJECT* o, long) { edit(o, SF_TEL_ZERO); }
void comcenterC(FL_OBJECT* o, long) { edit(o, SF_TEL_CENTER); }
void comgettempC(FL_OBJECT* o, long) { edit(o, SF_CCD_GETTEMP); }
void comsettempC(FL_OBJECT* o, long) { edit(o, SF_CCD_SETTEMP); }
void comexposeC(FL_OBJECT* o, long) { edit(o, SF_CCD_EXPOSE); }
void set_sg_numC(FL_OBJECT* o, long) { edit(o, SF_SIGMA); }
void set_minbrightC(FL_OBJECT* o, long) { edit(o, SF_MINBRIGHT); }
void set_minstarC(FL_OBJECT* o, long) { edit(o, SF_STARSIZE); }
void set_gridsizeC(FL_OBJECT* o, long) { edit(o, SF_GRIDSIZE); }
void set_borderC(FL_OBJECT* o, long) { edit(o, SF_EDGE); }
void set_satlevelC(FL_OBJECT* o, long) { edit(o, SF_SATLEVEL); }
void set_innerC(FL_OBJECT* o, long) { edit(o, SF_INNER); }
void set_outerC(FL_OBJECT* o, long) { edit(o, SF_OUTER); }
// Stored at once into defvals; it is the one Count default without a text input.
void set_apertureC(FL_OBJECT* button, long) { defvals.info.aperture = fl_get_button(button) ? 1 : 0; }
void set_starerrorC(FL_OBJECT* o, long) { edit(o, SF_POSERRMAX); }
void set_minconstC(FL_OBJECT* o, long) { edit(o, SF_MIN); }
void set_initconstC(FL_OBJECT* o, long) { edit(o, SF_FIRSTBRIGHT); }
void set_starconstC(FL_OBJECT* o, long) { edit(o, SF_NSTAR); }
void set_minmagC(FL_OBJECT* o, long) { edit(o, SF_MINMAG); }
void set_maxmagC(FL_OBJECT* o, long) { edit(o, SF_MAXMAG); }
void set_mindistC(FL_OBJECT* o, long) { edit(o, SF_MINDIST); }
void set_maxresC(FL_OBJECT* o, long) { edit(o, SF_MAXRES); }
void set_extareaC(FL_OBJECT* o, long) { edit(o, SF_EXTAREA); }
// order is the callback argument, 1 to 5, given to each fit button; the result of the store is
// ignored.
void set_fitorderC(FL_OBJECT*, long order) { store_settings_fitorder(order); }
void setbrowserC(FL_OBJECT* o, long) { edit(o, SF_BROWSER); }
void sethelpfileC(FL_OBJECT* o, long) { edit(o, SF_HELPFILE); }
void set_addressC(FL_OBJECT* o, long) { edit(o, SF_ASTEROID_SERVER); }
void set_idC(FL_OBJECT* o, long) { edit(o, SF_ASTEROID_ID); }
void maxmagC(FL_OBJECT* o, long) { edit(o, SF_ASTEROID_MAXMAG); }
