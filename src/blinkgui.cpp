// Interactive start-up, the main event loop with its blink step, the
// Astrometry and Help menus, the About window and Quit.
#include "blinkgui.hpp"
#include "gui_state.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "blinkcore.hpp"
#include "blinkgui_canvas.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_glue.hpp"
#include "blinkgui_panel.hpp"
#include "catalogs.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "launch.hpp"
#include "option_limits.hpp"
#include "quit.hpp"
#include "window_links.hpp"
#include "xf_hooks.hpp"
#include "xf_place.hpp"

// Table of entry points that install_astrometry_actions fills; any member may be empty, so every
// caller checks it before calling.
AstrometryActions astrometry_actions;

namespace {
// Buttons polled on each pass of main_loop_pass; each pairs a getter, which may give null while
// its window does not exist yet, with the action run when that button comes back from the toolkit.
std::vector<LoopButton> loop_buttons;
// Searched in insertion order by close_box_pressed; the first entry whose form matches and whose
// button getter gives a button wins.
std::vector<CloseBox> close_boxes;
// Made on the first call of info() and kept, so later About requests show the same window.
FD_info* fd_info = nullptr;
// Stays empty unless VORNASKEL_TRACE names a file; trace_blink and trace_line then do nothing.
FilePtr blink_trace;

// Diagnostics: with VORNASKEL_TRACE naming a file, every blink step appends
// the frame index shown, the hundredths slept after it and the file name,
// and the canvas appends its read-outs.
void open_trace()
{
    const char* path = getenv("VORNASKEL_TRACE");
    // Opened for appending, so successive runs add to the same trace; an empty variable counts as
    // unset.
    if (path && *path) blink_trace = open_file(path, "a");
}

void trace_blink(int index, int hundredths)
{
    if (!blink_trace) return;
    // The caller must pass a valid frame index; do_blink clamps blink_index before it gets here.
    fprintf(blink_trace.get(), "blink %d %d %s\n", index, hundredths, frame[index].filename.c_str());
    // Flushed after each line so the trace on disk is current while the program is still running.
    fflush(blink_trace.get());
}
}  // namespace

void trace_line(const std::string& line)
{
    if (!blink_trace) return;
    fprintf(blink_trace.get(), "%s\n", line.c_str());
    fflush(blink_trace.get());
}

void add_loop_button(LoopButton b)
{
    loop_buttons.push_back(std::move(b));
}

void add_close_box(CloseBox b)
{
    close_boxes.push_back(std::move(b));
}

int close_box_pressed(FL_FORM* form, void*)
{
    // Returning FL_IGNORE in every branch keeps the toolkit from closing the window or ending the
    // program itself.
    if (form == nullptr || form->deactivated) return FL_IGNORE;
    if ((gui.fd_setting && form == gui.fd_setting->setting) ||
        (gui.fd_blinker && form == gui.fd_blinker->blinker)) {
        // quitC exits when the user agrees; otherwise it returns and both main windows stay open.
        quitC(nullptr, 0);
        return FL_IGNORE;
    }
    FL_OBJECT* button = nullptr;
    // The About window is checked before the listed windows; a listed button getter that gives
    // null lets the search go on to later entries.
    if (fd_info && form == fd_info->info) button = fd_info->ok;
    for (const CloseBox& c : close_boxes)
        if (!button && c.form && c.form() == form && c.button) button = c.button();
    // Triggering the button runs its callback or hands it to the loop that waits for it, exactly
    // as a click would.
    if (button) fl_trigger_object(button);
    return FL_IGNORE;
}

void set_astrometry_item(int item, bool active)
{
    // Items outside the menu's range are ignored, and so is any call before the blink window
    // exists.
    if (!gui.fd_blinker || item < ITEM_EDIT_PARAMETERS || item > ASTROMETRY_ITEMS) return;
    // A greyed item cannot be chosen, so astrometryC never sees it.
    fl_set_menu_item_mode(gui.fd_blinker->astrometry, item, active ? FL_PUP_NONE : FL_PUP_GREY);
}

FL_OBJECT* astrometry_menu()
{
    return gui.fd_blinker ? gui.fd_blinker->astrometry : nullptr;
}

void stop_blinking()
{
    state.blinking = 0;
    if (gui.fd_blinker) fl_set_button(gui.fd_blinker->blink, 0);
}

// ---- Menus ----------------------------------------------------------------------

void astrometryC(FL_OBJECT* menu, long)
{
    int item = fl_get_menu(menu);
    // The frame shown on the current side is the one every frame action works on.
    int cur = state.slot[state.side];
    AstrometryActions& a = astrometry_actions;
    // Runs a frame action only when it is set and at least one frame is loaded.
    auto on_frame = [&](const std::function<void(std::vector<Frame>&, int)>& f) {
        if (f && state.nframes > 0) f(frame, cur);
    };
    switch (item) {
    case ITEM_EDIT_PARAMETERS: if (a.edit_parameters) a.edit_parameters(menu, item); break;
    case ITEM_DETECT_STARS: on_frame(a.detect_stars); break;
    case ITEM_MATCH_STARS: on_frame(a.match_stars); break;
    case ITEM_SAVE_STAR_LIST: on_frame(a.star_list); break;
    case ITEM_LOAD_STAR_LIST: on_frame(a.load_star_list); break;
    case ITEM_DO_ASTROMETRY: {
        // Astrometry mode: move the pointer away and back so that the canvas
        // sees it enter again and shows the astrometry cursor.
        state.click_mode = 1;
        Display* d = xf_context.display;
        if (d) {
            Window root, child;
            int rx, ry, wx, wy;
            unsigned int mask;
            // Remembers the pointer's root position, warps it to the root origin and back to that
            // position, and flushes so the server acts now.
            XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
            XWarpPointer(d, None, root, 0, 0, 0, 0, 0, 0);
            XWarpPointer(d, None, root, 0, 0, 0, 0, rx, ry);
            XFlush(d);
        }
        break;
    }
    case ITEM_OPTIONS: if (a.edit_options) a.edit_options(menu, item); break;
    case ITEM_CATALOGS: if (a.edit_catalogs) a.edit_catalogs(menu, item); break;
    case ITEM_SETTINGS: if (a.show_settings) a.show_settings(menu, item); break;
    case ITEM_MAIL_RESULTS: if (a.edit_mail) a.edit_mail(menu, item); break;
    case ITEM_SHOW_REPORT: if (a.show_report) a.show_report(); break;
    default: break;
    }
}

std::vector<std::string> manual_command(const std::string& browser, const std::string& helpfile)
{
    std::vector<std::string> argv;
    if (browser.empty() || helpfile.empty()) return argv;
    // Splits the browser setting on blanks and tabs only, with no quoting: "br  -n" with "m.html"
    // gives {"br", "-n", "m.html"}; a setting of only blanks gives an empty vector.
    size_t i = 0;
    while (i < browser.size()) {
        while (i < browser.size() && (browser[i] == ' ' || browser[i] == '\t')) i++;
        size_t j = i;
        while (j < browser.size() && browser[j] != ' ' && browser[j] != '\t') j++;
        if (j > i) argv.push_back(browser.substr(i, j - i));
        i = j;
    }
    if (argv.empty()) return argv;
    argv.push_back(helpfile);
    return argv;
}

void show_manual()
{
    std::vector<std::string> argv = manual_command(state.browser, state.helpfile);
    if (argv.empty()) return;
    // A file name (not an address) must name a readable file.
    if (state.helpfile.find("://") == std::string::npos && access(state.helpfile.c_str(), R_OK) != 0) {
        std::string why = strerror(errno);
        fl_show_alert("Can't read the manual", state.helpfile.c_str(), why.c_str(), 1);
        return;
    }
    // start_detached returns an error number, 0 on success, which strerror turns into the alert
    // text.
    int failure = start_detached(argv);
    if (failure != 0) {
        std::string why = strerror(failure);
        fl_show_alert("Can't start the browser", argv[0].c_str(), why.c_str(), 1);
    }
}

void helpC(FL_OBJECT* menu, long)
{
    switch (fl_get_menu(menu)) {
    case HELP_ABOUT:
        info();
        break;
    case HELP_MANUAL:
        show_manual();
        break;
    default:
        break;
    }
}

void info()
{
    if (fd_info == nullptr) {
        fd_info = create_form_info();
        char title[64];
        // The version goes into the title only once, when the window is first made.
        snprintf(title, sizeof title, "Vornaskel %s", VK_VERSION);
        fl_set_object_label(fd_info->title, title);
    }
    // Modal: the other forms are deactivated and the loop waits for OK, dropping every other
    // returned object, and reactivates the forms afterwards.
    fl_deactivate_all_forms();
    show_form_inside(fd_info->info, FL_PLACE_MOUSE, FL_FULLBORDER, "");
    while (fl_do_forms() != fd_info->ok) {}
    fl_hide_form(fd_info->info);
    fl_activate_all_forms();
}

void readme(const char* text, FL_OBJECT* menu, int item)
{
    if (gui.fd_help == nullptr) {
        gui.fd_help = create_form_help();
        // Made once; later calls only replace the browser's text.
        fl_set_form_minsize(gui.fd_help->help, 400, 470);
    }
    fl_clear_browser(gui.fd_help->browser);
    if (text) fl_add_browser_line(gui.fd_help->browser, text);
    // The item that opened the window stays greyed while it is open; main_loop_pass makes Manual
    // choosable again when the window's Close is pressed.
    if (menu) fl_set_menu_item_mode(menu, item, FL_PUP_GREY);
    show_form_inside(gui.fd_help->help, FL_PLACE_CENTER | FL_FREE_SIZE, FL_FULLBORDER, "README");
}

void quitC(FL_OBJECT*, long)
{
    if (confirm_quit()) {
        // Closes the toolkit's connection before the process ends with status 0.
        fl_finish();
        exit(0);
    }
}

void telescope_controlC(FL_OBJECT*, long)
{
    if (astrometry_actions.show_telescope_control) astrometry_actions.show_telescope_control();
}

void blinkC(FL_OBJECT*, long) {}

namespace {
void asteroidsC(FL_OBJECT*, long data)
{
    // The callback's data word is passed on as an int; start-up installs this callback with 0.
    if (astrometry_actions.asteroids) astrometry_actions.asteroids(static_cast<int>(data));
}
}  // namespace

void do_blink()
{
    if (state.nframes <= 0) return;
    // An index left out of range, for example after frames were erased, restarts the cycle at
    // frame 0.
    if (state.blink_index < 0 || state.blink_index >= state.nframes) state.blink_index = 0;
    draw_image(frame, state.blink_index);
    show_pan(frame, state.blink_index);
    // The Delay counter is read on every step, so a changed value takes effect on the next frame;
    // events are not handled while delay sleeps.
    int t = delay_hundredths(static_cast<float>(fl_get_counter_value(gui.fd_blinker->delay)));
    trace_blink(state.blink_index, t);
    delay(t);
    state.blink_index = next_blink_index(state.blink_index, state.nframes);
}

// ---- Main loop ---------------------------------------------------------------------

void main_loop_pass()
{
    FD_blinker* b = gui.fd_blinker;
    // fl_check_forms does not wait for input; FL_EVENT means an event for no form object, which
    // must be taken off the queue here.
    FL_OBJECT* ob = fl_check_forms();
    if (ob == FL_EVENT) {
        XEvent xev;
        fl_XNextEvent(&xev);
    } else if (ob != nullptr) {
        if (ob == b->blink) {
            // Blinking needs at least two frames and always starts at frame 0; otherwise the
            // button is reset and the current frame is drawn again over the last blink frame.
            if (state.nframes >= 2 && fl_get_button(b->blink)) {
                state.blinking = 1;
                state.blink_index = 0;
            } else {
                stop_blinking();
                int cur = current_frame();
                if (cur >= 0) {
                    draw_image(frame, cur);
                    show_pan(frame, cur);
                }
            }
        }
        for (int s = 0; s < 2; s++)
            if (state.header_open[s] && ob == header_close_button(s)) close_header(s);
        if (gui.fd_help && ob == gui.fd_help->close) {
            fl_hide_form(gui.fd_help->help);
            // Re-enables the Manual item that readme greyed.
            fl_set_menu_item_mode(gui.fd_setting->help, HELP_MANUAL, FL_PUP_NONE);
        }
        for (LoopButton& lb : loop_buttons) {
            // Button getters are called on every pass because those windows are made later, on
            // demand.
            FL_OBJECT* button = lb.button ? lb.button() : nullptr;
            if (button && ob == button && lb.action) lb.action();
        }
    }
    // A blink step follows the handling of the returned object, so a press that stops blinking
    // takes effect before the next frame is drawn.
    if (state.blinking) do_blink();
}

// ---- Start-up ------------------------------------------------------------------------

void tgui(int argc, char** argv)
{
    // Display levels go into the default colour map, and every window is made
    // in the screen's default visual and depth: the toolkit would otherwise
    // take the deepest visual, and on a server that offers a 32-bit one
    // (compositing desktops, Xvfb) menus and dialogs may never be drawn.
    // A visual or depth named on the command line is left to the toolkit.
    FL_IOPT opt;
    // Zeroed first so that only the fields named in mask are set; the shared colour map is asked
    // for in every case.
    memset(&opt, 0, sizeof opt);
    opt.sharedColormap = 1;
    unsigned long mask = FL_PDSharedMap;
    if (!names_visual_or_depth(argc, argv)) {
        opt.vclass = FL_DefaultVisual;
        mask |= FL_PDVisual;
    }
    fl_set_defaults(mask, &opt);

    Display* d = fl_initialize(&argc, argv, "Blink", nullptr, 0);
    if (d == nullptr) {
        fprintf(stderr, "Cannot open the display.\n");
        exit(1);
    }
    state.display = d;
    gui_x_init(d);
    // Hooks, actions and close boxes are installed before any form is made, and the trace is
    // opened before the first blink step can write to it.
    install_xforms_hooks();
    install_astrometry_actions();
    install_close_boxes();
    open_trace();

    // Settings come before the forms are made, since the window size and the Delay value below are
    // taken from them.
    gui_load_settings();
    check_catalogs();

    gui.fd_setting = create_form_setting();
    gui.fd_blinker = create_form_blinker();
    FD_setting* p = gui.fd_setting;
    FD_blinker* b = gui.fd_blinker;
    fl_set_object_callback(b->asteroids, asteroidsC, 0);

    FL_OBJECT* plots[4] = {p->hist1, p->hist2, p->gamma1, p->gamma2};
    for (FL_OBJECT* plot : plots) {
        fl_set_xyplot_xtics(plot, -1, -1);
        fl_set_xyplot_ytics(plot, -1, -1);
    }
    fl_set_button(p->image1, 1);
    fl_set_button(p->image2, 0);

    // The counter takes the delay's option limits and moves in steps of 0.1 second.
    fl_set_counter_bounds(b->delay, option_limit(LIM_DELAY).lo, option_limit(LIM_DELAY).hi);
    fl_set_counter_value(b->delay, state.delay);
    fl_set_counter_step(b->delay, 0.1, 0.1);

    end_lock();
    FL_OBJECT* readouts[5] = {b->x, b->y, b->ra, b->dec, b->v};
    // The read-outs are made inactive so that they only show text and take no input.
    for (FL_OBJECT* r : readouts) fl_deactivate_object(r);

    fl_set_menu(p->help, HELP_MENU);
    fl_set_menu(b->astrometry, ASTROMETRY_MENU);
    // Items from Edit parameters through Options start greyed; the items after Options are left as
    // the menu was set.
    for (int item = ITEM_EDIT_PARAMETERS; item <= ITEM_OPTIONS; item++) set_astrometry_item(item, false);

    // The blink window opens at the settings' size where the screen has room
    // for it beside the panel, and smaller where it has not; the settings
    // keep their size for Save until the user resizes the window.
    const int min_w = BLINKER_W / 2, min_h = BLINKER_H / 2;
    StartPlaces places = start_places(DisplayWidth(d, fl_screen), DisplayHeight(d, fl_screen), p->setting->w,
                                      p->setting->h, state.width, state.height, min_w, min_h);
    fl_set_form_size(b->blinker, places.blinker.w, places.blinker.h);
    layout_blinker(b);
    // The canvas size is taken after layout and taken again after the window is shown, in case
    // showing it changed the size.
    state.canvas_w = b->blinkW->w;
    state.canvas_h = b->blinkW->h;
    fl_set_form_position(p->setting, places.panel.x, places.panel.y);
    fl_show_form(p->setting, FL_PLACE_POSITION, FL_FULLBORDER, "Vornaskel");
    fl_set_form_position(b->blinker, places.blinker.x, places.blinker.y);
    // The toolkit keeps a minimum size set before a window exists for the
    // next window it makes: set here, it goes to the blink window (set
    // before the control panel was shown, the panel took it).
    fl_set_form_minsize(b->blinker, min_w, min_h);
    fl_show_form(b->blinker, FL_PLACE_POSITION | FL_FREE_SIZE, FL_FULLBORDER, "");
    fl_redraw_form(b->blinker);
    fl_set_form_title(b->blinker, "(no image)");

    state.canvas_w = b->blinkW->w;
    state.canvas_h = b->blinkW->h;
    // A second click on the canvas within 500 milliseconds counts as a double click.
    fl_set_object_dblclick(b->blinkW, 500);
    gui_canvas_ready();

    // The stored colour choice picks the display table and sets the Grey and Colour buttons to
    // match.
    if (state.color) {
        define_colormap();
        fl_set_button(b->grey, 0);
        fl_set_button(b->color, 1);
    } else {
        define_greymap();
        fl_set_button(b->grey, 1);
        fl_set_button(b->color, 0);
    }

    // Turns off getopt's own messages; an unknown option is reported here through optopt and
    // otherwise ignored.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "i:v")) != -1) {
        switch (c) {
        // A list that cannot be read ends the start (its message is out).
        case 'i':
            if (gui_load_list(optarg) != VK_OK) exit(1);
            break;
        case 'v': state.verbose = 1; break;
        default: fprintf(stderr, "Unknown option -%c ignored!\n", optopt); break;
        }
    }
    // Arguments left after the options are loaded one by one, in command-line order.
    for (int k = optind; k < argc; k++) gui_load_argument(argv[k]);

    // Never returns; the program ends only through exit, as in quitC.
    for (;;) main_loop_pass();
}
