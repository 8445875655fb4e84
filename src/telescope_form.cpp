// Builder and callbacks of the "Telescope control" window.
#include "telescope_form.hpp"
#include "gui_state.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <ctime>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "parsecoor.hpp"
#include "xf_place.hpp"

namespace {

bool clock_running = false;

// The file selector of Choose catalog remembers these between uses.
std::string catalog_directory;
std::string catalog_pattern = "*.lst";
std::string catalog_name;

FL_OBJECT* add_framed_input(int x, int y, int w, int h, const char* label, FL_CALLBACKPTR cb)
{
    FL_OBJECT* obj = fl_add_input(FL_NORMAL_INPUT, x, y, w, h, label);
    fl_set_object_boxtype(obj, FL_FRAME_BOX);
    if (cb) fl_set_object_callback(obj, cb, 0);
    return obj;
}

FL_OBJECT* add_button(int x, int y, int w, int h, const char* label, FL_CALLBACKPTR cb)
{
    FL_OBJECT* obj = fl_add_button(FL_NORMAL_BUTTON, x, y, w, h, label);
    if (cb) fl_set_object_callback(obj, cb, 0);
    return obj;
}

void add_frame(int x, int y, int w, int h, const char* label)
{
    FL_OBJECT* obj = fl_add_labelframe(FL_ENGRAVED_FRAME, x, y, w, h, label);
    fl_set_object_lsize(obj, 14);
    fl_set_object_lstyle(obj, FL_BOLD_STYLE);
}

void add_unit(int x, int y, int w, int h, const char* label)
{
    FL_OBJECT* obj = fl_add_text(FL_NORMAL_TEXT, x, y, w, h, label);
    fl_set_object_lalign(obj, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
}

// The digital clocks show local time; the one labelled "UTC" is moved by
// the distance of local time from UTC now.
void adjust_utc_clock()
{
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    fl_set_clock_adjustment(gui.fd_Telescope->utc, -local.tm_gmtoff);
}

void show_target()
{
    FD_Telescope* fd = gui.fd_Telescope;
    fl_set_input(fd->ra, format_ra(telescope.ra + 1e-9));
    fl_set_input(fd->dec, format_dec(telescope.dec + 1e-9));
}

void show_number(FL_OBJECT* ob, const char* format, double v)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, v);
    fl_set_input(ob, buf);
}

// Adds a line to the command log and scrolls it so that the newest line
// is in view: a failure is never appended out of sight.
void log_line(const std::string& line)
{
    fl_addto_command_log((line + "\n").c_str());
    FD_CMDLOG* log = fl_get_command_log_fdstruct();
    if (log && log->browser) fl_show_browser_line(log->browser, fl_get_browser_maxline(log->browser));
}

// Drops the clicks and keys that reached the window while it was inactive
// for a command: they were made when nothing could be done, and carried
// out afterwards they would run commands nobody asked for any more.
void discard_pending_input(FL_FORM* form)
{
    Display* d = fl_get_display();
    if (!d || !form->window) return;
    XSync(d, False);
    XEvent ev;
    // Pointer motion and crossing stay: the toolkit follows the pointer by them.
    const long mask = ButtonPressMask | ButtonReleaseMask | KeyPressMask | KeyReleaseMask;
    while (XCheckWindowEvent(d, form->window, mask, &ev)) {
    }
}

// What a command does once it has ended: the reply of Read position and
// Read (temperature); nothing for the others.
using ReplyReader = void (*)(const RunResult&);

// The command going on: its button (red meanwhile), what reads its reply,
// and the timer that watches it.
struct Running {
    FL_OBJECT* button = nullptr;
    ReplyReader reply = nullptr;
};
Running running;

// How often the window looks at a command going on (milliseconds).
constexpr long WATCH_MS = 50;

// The window's objects made inactive while a command runs.
std::vector<FL_OBJECT*> held;

// The window takes no input while a command runs. Its objects are made
// inactive one by one rather than the form as a whole: the toolkit steps
// the clocks of active forms only, and the two clocks must go on.
void hold_input()
{
    FD_Telescope* fd = gui.fd_Telescope;
    for (FL_OBJECT* o = fd->Telescope->first; o; o = o->next)
        if (o != fd->utc && o != fd->local && fl_object_is_active(o)) {
            fl_deactivate_object(o);
            held.push_back(o);
        }
}

void release_input()
{
    for (FL_OBJECT* o : held) fl_activate_object(o);
    held.clear();
}

// The command has ended: the button gets its colours back, the window its
// input, a failure opens the command log, and the reply is read.
void command_ended()
{
    Running ended = running;
    running = Running{};
    FD_Telescope* fd = gui.fd_Telescope;
    fl_set_object_color(ended.button, FL_COL1, FL_COL1);
    discard_pending_input(fd->Telescope);
    release_input();
    const RunResult& r = telescope_run().result();
    if (!r.started || r.status != 0) fl_show_command_log(FL_FULLBORDER);
    if (ended.reply) ended.reply(r);
}

void watch_command(int, void*)
{
    if (telescope_run().poll())
        command_ended();
    else
        fl_add_timeout(WATCH_MS, watch_command, nullptr);
}

// Expands and starts template `which` for the pressed button; reply reads
// the reply when the command has ended. The window is inactive and the
// button red while the command runs; the rest of the program goes on.
// Nothing is started while a command runs, or, after the alert, when the
// template lacks a placeholder.
void run_template(FL_OBJECT* button, TelescopeTemplate which, ReplyReader reply)
{
    if (telescope_run().running()) return;
    TelCommand cmd = expand_command(which, telescope);
    if (!cmd.ok && cmd.to_log) {
        log_line(cmd.message);
        fl_show_command_log(FL_FULLBORDER);
        return;
    }
    if (!cmd.ok) {
        hooks.alert(cmd.message.c_str(), "", "");
        return;
    }
    hold_input();
    fl_set_object_color(button, FL_RED, FL_COL1);
    // The colour reaches the screen before the control program starts.
    XSync(fl_get_display(), False);
    running = Running{button, reply};
    if (execute(cmd))
        fl_add_timeout(WATCH_MS, watch_command, nullptr);
    else
        command_ended();
}

void read_position_reply(const RunResult& r)
{
    double ra = 0, dec = 0;
    std::string complaint;
    if (where_from_run(r, ra, dec, complaint)) {
        telescope.ra = ra;
        telescope.dec = dec;
        show_target();
    } else if (!complaint.empty()) {
        log_line(complaint);
        fl_show_command_log(FL_FULLBORDER);
    }
}

void read_temperature_reply(const RunResult& r)
{
    const std::string* line = reply_line(r);
    double temp = 0;
    if (line && parse_temp_reply(*line, temp)) telescope.temperature = temp;
    show_number(gui.fd_Telescope->temp, "%.2f", telescope.temperature);
}

}  // namespace

FD_Telescope* create_form_Telescope()
{
    FD_Telescope* fd = new FD_Telescope{};
    FL_OBJECT* obj;
    fd->Telescope = fl_bgn_form(FL_NO_BOX, 765, 590);
    fl_add_box(FL_UP_BOX, 0, 0, 765, 590, "");
    add_frame(10, 70, 370, 470, "Telescope");
    add_frame(395, 70, 360, 185, "Time");
    add_frame(395, 280, 360, 260, "Camera");
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 10, 745, 45, "Telescope and camera control");
    fl_set_object_lsize(obj, 24);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);

    // "DEC:" at its size keeps clear of the frame's edge.
    fd->dec = obj = add_framed_input(80, 130, 140, 35, "DEC:", teldecC);
    fl_set_object_lsize(obj, 18);
    fd->ra = obj = add_framed_input(80, 85, 140, 35, "RA:", telraC);
    fl_set_object_lsize(obj, 18);
    fd->azi = add_framed_input(270, 85, 100, 35, "AZ:", telaziC);
    fd->alt = add_framed_input(270, 130, 100, 35, "ALT:", telaltC);
    fd->catalog = obj = fl_add_browser(FL_SELECT_BROWSER, 20, 315, 350, 215, "");
    fl_set_object_callback(obj, telbrowsecatC, 0);
    fd->utc = obj = fl_add_clock(FL_DIGITAL_CLOCK, 490, 90, 130, 30, "UTC");
    fl_set_object_boxtype(obj, FL_FRAME_BOX);
    fl_set_object_lalign(obj, FL_ALIGN_LEFT);
    fd->local = obj = fl_add_clock(FL_DIGITAL_CLOCK, 490, 130, 130, 30, "Local");
    fl_set_object_boxtype(obj, FL_FRAME_BOX);
    fl_set_object_lalign(obj, FL_ALIGN_LEFT);

    fd->temp = obj = fl_add_input(FL_NORMAL_INPUT, 490, 295, 80, 30, "Temp");
    fl_set_object_callback(obj, teltempC, 0);
    add_unit(572, 295, 20, 30, "C");
    fd->readtemp = add_button(600, 295, 65, 30, "Read", telreadtempC);
    fd->settemp = add_button(675, 295, 65, 30, "Set", telsettempC);
    fd->exposure = obj = fl_add_input(FL_NORMAL_INPUT, 490, 340, 80, 30, "Exposure");
    fl_set_object_callback(obj, telexposureC, 0);
    add_unit(572, 340, 70, 30, "seconds");
    fd->file = obj = fl_add_input(FL_NORMAL_INPUT, 490, 385, 250, 30, "File");
    fl_set_object_callback(obj, telfileC, 0);
    fd->dark = obj = fl_add_lightbutton(FL_PUSH_BUTTON, 490, 430, 100, 35, "Dark");
    fl_set_object_callback(obj, teldarkC, 0);
    fd->expose = add_button(610, 430, 130, 40, "Expose", telstartexposureC);

    fd->close = add_button(10, 550, 100, 30, "Close", nullptr);
    fd->start = add_button(20, 180, 80, 30, "Start", telstartC);
    fd->park = add_button(110, 180, 80, 30, "Park", telparkC);
    fd->readpos = add_button(200, 180, 170, 30, "Read position", telreadposC);
    fd->go = obj = add_button(20, 220, 110, 40, "Go!", telgoC);
    fl_set_object_lsize(obj, 18);
    fd->choosecat = add_button(20, 275, 350, 30, "Choose catalog", telchoosecatC);
    fd->julian = add_framed_input(490, 170, 150, 30, "Julian", nullptr);
    fd->sidereal = add_framed_input(490, 210, 150, 30, "Sidereal", nullptr);
    fd->zero = add_button(140, 220, 110, 40, "Zero", telzeroC);
    fd->center = add_button(260, 220, 110, 40, "Center", telcenterC);
    fl_end_form();
    fd->Telescope->fdui = fd;
    return fd;
}

bool telescope_clock_running()
{
    return clock_running;
}

void show_telescope_control()
{
    if (gui.fd_Telescope == nullptr) {
        gui.fd_Telescope = create_form_Telescope();
        FD_Telescope* fd = gui.fd_Telescope;
        fl_set_browser_fontstyle(fd->catalog, FL_FIXED_STYLE);
        fl_set_browser_fontsize(fd->catalog, 14);
        for (FL_OBJECT* o : {fd->azi, fd->alt, fd->julian, fd->sidereal}) fl_deactivate_object(o);
    }
    FD_Telescope* fd = gui.fd_Telescope;
    show_form_inside(fd->Telescope, FL_PLACE_SIZE, FL_FULLBORDER, "Telescope control");
    adjust_utc_clock();
    if (!clock_running) {
        state.tel_timeout = fl_add_timeout(500, update_position, nullptr);
        clock_running = true;
    }
    fl_set_button(fd->dark, telescope.dark ? 1 : 0);
    fl_set_input(fd->ra, format_ra(telescope.ra));
    fl_set_input(fd->dec, format_dec(telescope.dec));
    show_number(fd->temp, "%.2f\n", telescope.temperature);
    show_number(fd->exposure, "%.3f\n", telescope.exposure);
    equtoaltaz(telescope, observatory);
    fl_set_input(fd->file, telescope.file.c_str());
}

void close_telescope_control()
{
    if (clock_running) fl_remove_timeout(state.tel_timeout);
    clock_running = false;
    if (gui.fd_Telescope && fl_form_is_visible(gui.fd_Telescope->Telescope))
        fl_hide_form(gui.fd_Telescope->Telescope);
}

void update_position(int, void*)
{
    FD_Telescope* fd = gui.fd_Telescope;
    equtoaltaz(telescope, observatory);
    fl_set_input(fd->alt, format_dec(telescope.alt + 1e-9));
    fl_set_input(fd->azi, format_az(telescope.az + 1e-9));
    show_number(fd->julian, "%.5f", telescope.jd);
    fl_set_input(fd->sidereal, format_ra(telescope.lst + 1e-9));
    adjust_utc_clock();
    state.tel_timeout = fl_add_timeout(500, update_position, nullptr);
}

bool execute(const TelCommand& cmd)
{
    return telescope_run().start(cmd.argv, log_line);
}

bool telescope_command_running()
{
    return telescope_run().running();
}

// ---- Fields ----

void telraC(FL_OBJECT* ob, long)
{
    double v = parse_ra_c(std::string(fl_get_input(ob)));
    fl_set_input(ob, format_ra(v + 1e-9));
    telescope.ra = v;
}

void teldecC(FL_OBJECT* ob, long)
{
    double v = parse_dec_c(std::string(fl_get_input(ob)));
    fl_set_input(ob, format_dec(v + 1e-9));
    telescope.dec = v;
}

void telaziC(FL_OBJECT*, long) {}

void telaltC(FL_OBJECT*, long) {}

void teltempC(FL_OBJECT* ob, long)
{
    double v = check_temperature(fl_get_input(ob));
    show_number(ob, "%.2f", v);
    telescope.temperature = v;
}

void telexposureC(FL_OBJECT* ob, long)
{
    double v = check_exposure(fl_get_input(ob));
    show_number(ob, "%.2f", v);
    telescope.exposure = v;
}

void telfileC(FL_OBJECT* ob, long)
{
    const char* text = fl_get_input(ob);
    telescope.file = text ? text : "";
}

void teldarkC(FL_OBJECT* ob, long)
{
    telescope.dark = fl_get_button(ob) ? 1 : 0;
}

// ---- Catalog list ----

void telchoosecatC(FL_OBJECT*, long)
{
    std::string path = hooks.select_file(SELECTOR_CATALOG, "Choose a catalog", catalog_directory, catalog_pattern, catalog_name);
    if (path.empty()) return;
    fl_load_browser(gui.fd_Telescope->catalog, path.c_str());
}

void telbrowsecatC(FL_OBJECT* ob, long)
{
    int line = fl_get_browser(ob);
    if (line <= 0) return;
    const char* text = fl_get_browser_line(ob, line);
    double ra = 0, dec = 0;
    if (!text || !parse_catalog_line(text, ra, dec)) return;
    telescope.ra = ra;
    telescope.dec = dec;
    show_target();
}

// ---- Command buttons ----

void telstartC(FL_OBJECT* ob, long)
{
    run_template(ob, TEL_START, nullptr);
}

void telparkC(FL_OBJECT* ob, long)
{
    run_template(ob, TEL_PARK, nullptr);
}

void telgoC(FL_OBJECT* ob, long)
{
    // A slew below the horizon may hit the pier or the ground: ask first.
    equtoaltaz(telescope, observatory);
    if (telescope.alt < 0 && !hooks.question(below_horizon_question(telescope.alt).c_str())) return;
    run_template(ob, TEL_POINT, nullptr);
}

void telzeroC(FL_OBJECT* ob, long)
{
    run_template(ob, TEL_ZERO, nullptr);
}

void telcenterC(FL_OBJECT* ob, long)
{
    run_template(ob, TEL_CENTER, nullptr);
}

void telsettempC(FL_OBJECT* ob, long)
{
    run_template(ob, CCD_SETTEMP, nullptr);
}

void telstartexposureC(FL_OBJECT* ob, long)
{
    run_template(ob, CCD_EXPOSE, nullptr);
}

void telreadposC(FL_OBJECT* ob, long)
{
    run_template(ob, TEL_WHERE, read_position_reply);
}

void telreadtempC(FL_OBJECT* ob, long)
{
    run_template(ob, CCD_GETTEMP, read_temperature_reply);
}
