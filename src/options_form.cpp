// Builder and callbacks of the Image options window, and the toolkit
// adapters of the option checks.
#include "options_form.hpp"
#include "gui_state.hpp"

#include <cstdio>
#include <functional>
#include <string>

#include "hooks.hpp"
#include "settings.hpp"
#include "window_links.hpp"
#include "xf_place.hpp"

// ---- Checker adapters ------------------------------------------------------------

void show_check_messages(const std::vector<CheckMessage>& messages)
{
    // The boxes come up one after another in the order the checker produced them, so a warning
    // always precedes any later box of the same check.
    for (const CheckMessage& m : messages) fl_show_alert(m[0].c_str(), m[1].c_str(), m[2].c_str(), 1);
}

namespace {

std::string input_text(FL_OBJECT* input)
{
    // A null text from the toolkit becomes the empty string, which every checker refuses as
    // holding no number instead of reading it as 0.
    const char* t = fl_get_input(input);
    return t ? t : "";
}

// The order matters: the messages are shown before the field text is replaced, and the field
// always ends up holding the checker's text in the option's standard format, whether the value was
// kept or restored.
template <class T>
T apply(FL_OBJECT* field, const Checked<T>& c)
{
    show_check_messages(c.messages);
    fl_set_input(field, c.text.c_str());
    return c.value;
}

// The edge checker needs the current frame's image for its width/2 and height/2 bound; with no
// frame loaded the null pointer makes it check only the range 0 to 32767.
const ImageInfo* current_image()
{
    int cur = current_frame();
    return cur >= 0 ? &frame[cur].info : nullptr;
}

}  // namespace

void edit_option_input(FL_OBJECT* input, Frame& target, OptionField f)
{
    // The returned value is dropped here because edit_option has already stored the accepted value
    // into target.
    apply(input, edit_option(target, f, input_text(input), current_image()));
}

// Each adapter shares its name with the core checker and is told apart by its FL_OBJECT* argument;
// it reads the field, runs the core check with the caller's old value and bound, and returns the
// accepted value.
float proc_sg_num(FL_OBJECT* f, float old) { return apply(f, proc_sg_num(input_text(f), old)); }
int32_t proc_minbright(FL_OBJECT* f, int32_t old) { return apply(f, proc_minbright(input_text(f), old)); }
int32_t proc_minstar(FL_OBJECT* f, int32_t old) { return apply(f, proc_minstar(input_text(f), old)); }
int32_t proc_gridsize(FL_OBJECT* f, int32_t old) { return apply(f, proc_gridsize(input_text(f), old)); }
// The image bound always comes from the current frame, whatever frame the old value belongs to.
int32_t proc_border(FL_OBJECT* f, int32_t old) { return apply(f, proc_border(input_text(f), old, current_image())); }
int32_t proc_satlevel(FL_OBJECT* f, int32_t old) { return apply(f, proc_satlevel(input_text(f), old)); }
float proc_inner(FL_OBJECT* f, float old, float outer) { return apply(f, proc_inner(input_text(f), old, outer)); }
float proc_outer(FL_OBJECT* f, float old, float inner) { return apply(f, proc_outer(input_text(f), old, inner)); }
float proc_min(FL_OBJECT* f, float old, int32_t nstar) { return apply(f, proc_min(input_text(f), old, nstar)); }
int32_t proc_nstar(FL_OBJECT* f, int32_t old) { return apply(f, proc_nstar(input_text(f), old)); }
int32_t proc_firstbright(FL_OBJECT* f, int32_t old) { return apply(f, proc_firstbright(input_text(f), old)); }
float proc_poserrmax(FL_OBJECT* f, float old) { return apply(f, proc_poserrmax(input_text(f), old)); }
float proc_maxres(FL_OBJECT* f, float old) { return apply(f, proc_maxres(input_text(f), old)); }
float proc_mindist(FL_OBJECT* f, float old) { return apply(f, proc_mindist(input_text(f), old)); }
float proc_minmag(FL_OBJECT* f, float old, float faintest)
{
    return apply(f, proc_minmag(input_text(f), old, faintest));
}
float proc_maxmag(FL_OBJECT* f, float old, float brightest)
{
    return apply(f, proc_maxmag(input_text(f), old, brightest));
}
float proc_extarea(FL_OBJECT* f, float old) { return apply(f, proc_extarea(input_text(f), old)); }

// ---- Builder ----------------------------------------------------------------------------

FD_Options* create_form_Options()
{
    // The structure is created once per call and handed to the caller; edit_options keeps it in
    // gui.fd_Options and never builds a second one.
    FD_Options* fd = new FD_Options{};
    FL_OBJECT* obj;
    auto bold = [](FL_OBJECT* o) {
        fl_set_object_lsize(o, FL_MEDIUM_SIZE);
        fl_set_object_lstyle(o, FL_BOLD_STYLE);
        return o;
    };
    // Option fields: the label stands to the left of the input.
    auto field = [&](int type, int x, int y, const char* label, FL_CALLBACKPTR cb) {
        FL_OBJECT* o = bold(fl_add_input(type, x, y, 70, 28, label));
        fl_set_object_callback(o, cb, 0);
        return o;
    };
    // Input columns of the two groups: each label stands left of its input,
    // inside its group's frame, at the labels' medium bold size.
    const int mx = 400, cx = 835;
    // Rows start at y 75 and are 36 apart: row 8 (Extended area) is at 75 + 288 = 363, so its
    // 28-pixel input ends at 391, inside the group frames that end at y 460 and above the fit
    // buttons at 420.
    auto my = [](int row) { return 75 + 36 * row; };

    // Every object added between fl_bgn_form and fl_end_form belongs to this form.
    fd->Options = fl_bgn_form(FL_NO_BOX, 930, 515);
    fl_add_box(FL_UP_BOX, 0, 0, 930, 515, "");
    bold(fl_add_labelframe(FL_EMBOSSED_FRAME, 10, 60, 475, 400, "Star matching"));
    bold(fl_add_labelframe(FL_EMBOSSED_FRAME, 495, 60, 425, 400, "Star counting"));
    fd->mindist = field(FL_FLOAT_INPUT, mx, my(4), "Minimal distance between stars in pixels", mindistC);
    // This engraved frame encloses the Aperture button and the two radius inputs at y 315 and 355.
    fl_add_frame(FL_ENGRAVED_FRAME, 505, 300, 405, 100, "");
    fd->logfile = obj = bold(fl_add_input(FL_NORMAL_INPUT, 595, 15, 310, 30, "Name of the log file"));
    fl_set_object_callback(obj, logfileC, 0);
    fd->minconst = field(FL_FLOAT_INPUT, mx, my(0), "Minimal value to accept constellation", minconstC);
    fd->initconst = field(FL_INT_INPUT, mx, my(1), "Number of bright stars in initial  matching", initconstC);
    fd->starconst = field(FL_INT_INPUT, mx, my(2), "Number of stars in constellation", starconstC);
    fd->countsigma = field(FL_FLOAT_INPUT, cx, my(0), "Sigma above background", countsigmaC);
    fd->countminval = field(FL_INT_INPUT, cx, my(1), "Minimal accepted intensity", countminvalC);
    fd->starerror = field(FL_FLOAT_INPUT, mx, my(3), "Maximal positional error in pixels", starerrorC);
    // No callback is set on Accept; it is found through options_accept_button instead.
    fd->accept = obj = bold(fl_add_button(FL_NORMAL_BUTTON, 20, 470, 120, 35, "Accept"));
    fd->defaults = obj = bold(fl_add_button(FL_NORMAL_BUTTON, 790, 470, 120, 35, "Defaults"));
    fl_set_object_callback(obj, defaultoptionsC, 0);
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 10, 300, 35, "Astrometry options");
    fl_set_object_lsize(obj, FL_LARGE_SIZE);
    fl_set_object_lalign(obj, FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    fd->starminmag = field(FL_FLOAT_INPUT, mx, my(6), "Minimal magnitude (brightest star)", starminmagC);
    fd->starmaxmag = field(FL_FLOAT_INPUT, mx, my(7), "Maximal magnitude (faintest star)", starmaxmagC);
    fd->maxres = field(FL_FLOAT_INPUT, mx, my(5), "Maximal residual (arcseconds)", maxresC);
    fd->starinner = field(FL_FLOAT_INPUT, cx, 315, "Radius of inner circle", starinnerC);
    fd->starouter = field(FL_FLOAT_INPUT, cx, 355, "Radius of outer circle", starouterC);
    fd->aperture = obj = bold(fl_add_checkbutton(FL_PUSH_BUTTON, 513, 335, 110, 30, "Aperture"));
    fl_set_object_callback(obj, starapertureC, 0);
    fd->starminsize = field(FL_INT_INPUT, cx, my(2), "Minimal star size in pixels", starminsizelC);
    fd->stargrid = field(FL_INT_INPUT, cx, my(3), "Background grid size", stargridC);
    fd->staredge = field(FL_INT_INPUT, cx, my(4), "Insensitive edge", staredgeC);
    fd->extarea = field(FL_FLOAT_INPUT, mx, my(8), "Extended area", extareaC);

    // The five radio buttons share this group, so pressing one releases the others; fd->fitorder
    // holds the group object.
    fd->fitorder = fl_bgn_group();
    // Each order's digit stands left of its own button, clear of the
    // button before it.
    auto fit = [&](int k, const char* label, long order) {
        FL_OBJECT* o = bold(fl_add_round3dbutton(FL_RADIO_BUTTON, 205 + 50 * k, 420, 25, 30, label));
        fl_set_object_lalign(o, FL_ALIGN_LEFT);
        fl_set_object_color(o, FL_COL1, FL_BLUE);
        fl_set_object_callback(o, fitorderC, order);
        return o;
    };
    fd->fit2 = fit(1, "2", 2);
    fd->fit4 = fit(3, "4", 4);
    // Order 1 carries the long label, which stands left of the first button and names the whole
    // row.
    fd->fit1 = fit(0, "Plate fitting order  1", 1);
    fd->fit5 = fit(4, "5", 5);
    fd->fit3 = fit(2, "3", 3);
    fl_end_group();
    // Added after fl_end_group, so the saturation input is not part of the radio group.
    fd->satlevel = field(FL_INT_INPUT, cx, my(5), "Saturation level", satlevelC);
    fl_end_form();
    // The back pointer lets code that holds only the form reach the FD_Options structure.
    fd->Options->fdui = fd;
    return fd;
}

// ---- The window ----------------------------------------------------------------------------

namespace {

// The table is sized N_OPTION_FIELDS and holds one entry per OptionField, so a new enum value
// needs a new entry here.
struct FieldOf {
    FL_OBJECT* FD_Options::*input;
    OptionField field;
};

const FieldOf option_inputs[N_OPTION_FIELDS] = {
    {&FD_Options::minconst, OPT_MIN},       {&FD_Options::initconst, OPT_FIRSTBRIGHT},
    {&FD_Options::starconst, OPT_NSTAR},    {&FD_Options::starerror, OPT_POSERRMAX},
    {&FD_Options::mindist, OPT_MINDIST},    {&FD_Options::maxres, OPT_MAXRES},
    {&FD_Options::starminmag, OPT_MINMAG},  {&FD_Options::starmaxmag, OPT_MAXMAG},
    {&FD_Options::extarea, OPT_EXTAREA},    {&FD_Options::countsigma, OPT_SIGMA},
    {&FD_Options::countminval, OPT_MINBRIGHT}, {&FD_Options::starminsize, OPT_STARSIZE},
    {&FD_Options::stargrid, OPT_GRIDSIZE},  {&FD_Options::staredge, OPT_EDGE},
    {&FD_Options::satlevel, OPT_SATLEVEL},  {&FD_Options::starinner, OPT_INNER},
    {&FD_Options::starouter, OPT_OUTER},
};

// Every option field, the fit order and the Aperture button from frame n.
void fill_options(int n)
{
    FD_Options* fd = gui.fd_Options;
    // Without the window or a frame nothing is touched and the fields keep whatever text they
    // hold.
    if (!fd || n < 0) return;
    const Frame& f = frame[n];
    for (const FieldOf& o : option_inputs) fl_set_input(fd->*o.input, option_text(f, o.field).c_str());
    FL_OBJECT* fits[5] = {fd->fit1, fd->fit2, fd->fit3, fd->fit4, fd->fit5};
    // All buttons are released first because set_fitorder leaves them untouched for an order
    // outside 1 to 5; without this an earlier frame's order could stay pressed.
    for (FL_OBJECT* b : fits) fl_set_button(b, 0);
    set_fitorder(f.match.fitorder);
    fl_set_button(fd->aperture, f.info.aperture ? 1 : 0);
}

void edit_current(FL_OBJECT* input, OptionField f)
{
    int cur = current_frame();
    if (cur < 0) return;
    edit_option_input(input, frame[cur], f);
}

// The buffer covers the widest "%.1f" of a float: 3.4e38 prints as 39 digits plus ".0", well under
// 64 characters.
void set_real(FL_OBJECT* field, const char* fmt, float v)
{
    char buf[64];
    snprintf(buf, sizeof buf, fmt, static_cast<double>(v));
    fl_set_input(field, buf);
}

void set_int(FL_OBJECT* field, int32_t v)
{
    char buf[32];
    snprintf(buf, sizeof buf, "%d", static_cast<int>(v));
    fl_set_input(field, buf);
}

}  // namespace

void edit_options(FL_OBJECT* menu, int item)
{
    // The current frame is read before building, so the first-time reset to defaults applies to it
    // only when a frame exists.
    int cur = current_frame();
    if (gui.fd_Options == nullptr) {
        gui.fd_Options = create_form_Options();
        // The minimum size, 850 wide, is smaller than the built width of 930.
        fl_set_form_minsize(gui.fd_Options->Options, 850, 515);
        if (cur >= 0) set_match_defaults(frame, cur);
    }
    FD_Options* fd = gui.fd_Options;
    // The menu item stays greyed while the window is in use; close_options makes it selectable
    // again.
    if (menu) fl_set_menu_item_mode(menu, item, FL_PUP_GREY);
    if (fl_form_is_visible(fd->Options)) fl_raise_form(fd->Options);
    else show_form_inside(fd->Options, FL_PLACE_SIZE, FL_FULLBORDER, "Image options");
    // The fields are refilled after showing, so a raised window also shows the current frame;
    // without a frame the option fields keep their earlier text, while the log-file name is always
    // refreshed.
    fill_options(cur);
    fl_set_input(fd->logfile, state.logfile.c_str());
}

FL_OBJECT* options_accept_button()
{
    // Null until edit_options has built the window.
    return gui.fd_Options ? gui.fd_Options->accept : nullptr;
}

void close_options()
{
    if (!gui.fd_Options) return;
    fl_hide_form(gui.fd_Options->Options);
    // Only close_options restores the menu item; hide_options leaves it greyed.
    set_astrometry_item(ITEM_OPTIONS, true);
}

void hide_options()
{
    if (gui.fd_Options && fl_form_is_visible(gui.fd_Options->Options)) fl_hide_form(gui.fd_Options->Options);
}

// Each field callback maps its input to one OptionField and ignores the long argument; with no
// frame loaded the typed text stays and no check runs.
void mindistC(FL_OBJECT* o, long) { edit_current(o, OPT_MINDIST); }
void minconstC(FL_OBJECT* o, long) { edit_current(o, OPT_MIN); }
void initconstC(FL_OBJECT* o, long) { edit_current(o, OPT_FIRSTBRIGHT); }
void starconstC(FL_OBJECT* o, long) { edit_current(o, OPT_NSTAR); }
void countsigmaC(FL_OBJECT* o, long) { edit_current(o, OPT_SIGMA); }
void countminvalC(FL_OBJECT* o, long) { edit_current(o, OPT_MINBRIGHT); }
void starerrorC(FL_OBJECT* o, long) { edit_current(o, OPT_POSERRMAX); }
void starminmagC(FL_OBJECT* o, long) { edit_current(o, OPT_MINMAG); }
void starmaxmagC(FL_OBJECT* o, long) { edit_current(o, OPT_MAXMAG); }
void maxresC(FL_OBJECT* o, long) { edit_current(o, OPT_MAXRES); }
void starinnerC(FL_OBJECT* o, long) { edit_current(o, OPT_INNER); }
void starouterC(FL_OBJECT* o, long) { edit_current(o, OPT_OUTER); }
void starminsizelC(FL_OBJECT* o, long) { edit_current(o, OPT_STARSIZE); }
void stargridC(FL_OBJECT* o, long) { edit_current(o, OPT_GRIDSIZE); }
void staredgeC(FL_OBJECT* o, long) { edit_current(o, OPT_EDGE); }
void extareaC(FL_OBJECT* o, long) { edit_current(o, OPT_EXTAREA); }
void satlevelC(FL_OBJECT* o, long) { edit_current(o, OPT_SATLEVEL); }

void starapertureC(FL_OBJECT* button, long)
{
    int cur = current_frame();
    // Without a frame the button keeps its new state while no frame records it.
    if (cur >= 0) frame[cur].info.aperture = fl_get_button(button) ? 1 : 0;
}

void fitorderC(FL_OBJECT*, long order)
{
    int cur = current_frame();
    // Only the orders 1 to 5 given by the fit buttons' arguments are stored; any other argument is
    // ignored.
    if (cur >= 0 && order >= 1 && order <= 5) frame[cur].match.fitorder = static_cast<int32_t>(order);
}

void defaultoptionsC(FL_OBJECT*, long)
{
    int cur = current_frame();
    if (cur < 0) return;
    // The reset comes before the refill so every field shows the default values just stored.
    set_match_defaults(frame, cur);
    fill_options(cur);
}

void logfileC(FL_OBJECT* input, long)
{
    std::vector<CheckMessage> m = set_log_file(input_text(input));
    // On success the field keeps the text as typed, trailing blanks included, though state.logfile
    // holds the trimmed name.
    if (m.empty()) return;
    show_check_messages(m);
    // The field is emptied whenever a message is shown; when the file cannot be opened
    // state.logfile still keeps the name, so the field and state.logfile then differ.
    fl_set_input(input, "");
}

void set_mindist(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_minconst(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_starerror(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_maxres(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_starminmag(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_starmaxmag(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_countsigma(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_inner(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
void set_outer(float v, FL_OBJECT* f) { set_real(f, "%.1f", v); }
// Only the extended area uses two decimals, matching its format in option_text.
void set_extarea(float v, FL_OBJECT* f) { set_real(f, "%.2f", v); }
void set_initconst(int32_t v, FL_OBJECT* f) { set_int(f, v); }
void set_starconst(int32_t v, FL_OBJECT* f) { set_int(f, v); }
void set_countminval(int32_t v, FL_OBJECT* f) { set_int(f, v); }
void set_starminsize(int32_t v, FL_OBJECT* f) { set_int(f, v); }
void set_gridsize(int32_t v, FL_OBJECT* f) { set_int(f, v); }
void set_edgesize(int32_t v, FL_OBJECT* f) { set_int(f, v); }
void set_satlevel(int32_t v, FL_OBJECT* f) { set_int(f, v); }

void set_fitorder(int32_t order)
{
    FD_Options* fd = gui.fd_Options;
    if (!fd) return;
    FL_OBJECT* buttons[5] = {fd->fit1, fd->fit2, fd->fit3, fd->fit4, fd->fit5};
    // The window must be built and the order must be 1 to 5; otherwise no button changes.
    if (order < 1 || order > 5) return;
    // Exactly one button ends up pressed: order 3 presses buttons[2], fit3, and releases the other
    // four.
    for (int k = 0; k < 5; k++) fl_set_button(buttons[k], order == k + 1 ? 1 : 0);
}
