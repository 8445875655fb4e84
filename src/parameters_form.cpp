// Builder and callbacks of the Image parameters window.
#include "parameters_form.hpp"
#include "gui_state.hpp"

#include <cstdio>
#include <string>

#include "hooks.hpp"
#include "parameters.hpp"
#include "window_links.hpp"
#include "xf_place.hpp"

// Builds the window and returns its holder, allocated with new and kept by the caller
// (edit_parameters stores it in gui.fd_Parameters). The lambdas share one style: bold returns its
// object so that it can wrap each add call, and every input is 30 pixels high with callback
// argument 0.
FD_Parameters* create_form_Parameters()
{
    FD_Parameters* fd = new FD_Parameters{};
    FL_OBJECT* obj;
    auto bold = [](FL_OBJECT* o) {
        fl_set_object_lsize(o, FL_MEDIUM_SIZE);
        fl_set_object_lstyle(o, FL_BOLD_STYLE);
        return o;
    };
    auto input = [&](int type, int x, int y, int w, const char* label, FL_CALLBACKPTR cb) {
        FL_OBJECT* o = bold(fl_add_input(type, x, y, w, 30, label));
        fl_set_object_callback(o, cb, 0);
        return o;
    };
    // Time row: the labels stand above the fields.
    auto time_input = [&](int type, int x, int w, const char* label, FL_CALLBACKPTR cb) {
        FL_OBJECT* o = input(type, x, 345, w, label, cb);
        fl_set_object_lalign(o, FL_ALIGN_TOP);
        return o;
    };

    // Every object added between fl_bgn_form and fl_end_form belongs to this form; the raised box
    // is added first so that it lies beneath all the others.
    fd->Parameters = fl_bgn_form(FL_NO_BOX, 430, 680);
    fl_add_box(FL_UP_BOX, 0, 0, 430, 680, "");
    bold(fl_add_labelframe(FL_ENGRAVED_FRAME, 10, 470, 410, 55, "Object"));
    bold(fl_add_labelframe(FL_EMBOSSED_FRAME, 10, 65, 410, 60, "Center coordinates"));
    bold(fl_add_labelframe(FL_EMBOSSED_FRAME, 10, 300, 410, 145, "Time"));
    bold(fl_add_labelframe(FL_EMBOSSED_FRAME, 10, 225, 410, 55, "Rotation angle"));
    bold(fl_add_labelframe(FL_EMBOSSED_FRAME, 10, 145, 410, 60, "Pixel size"));
    fd->rainput = input(FL_NORMAL_INPUT, 55, 80, 150, "RA:", rainputC);
    fd->decinput = input(FL_NORMAL_INPUT, 260, 80, 150, "Dec:", decinputC);
    fd->xpixel = input(FL_FLOAT_INPUT, 55, 160, 120, "x:", xpixelC);
    fd->ypixel = input(FL_FLOAT_INPUT, 260, 160, 120, "y:", ypixelC);
    fd->rotation = obj = input(FL_NORMAL_INPUT, 30, 238, 150, "decimal degrees", rotationC);
    fl_set_object_lalign(obj, FL_ALIGN_RIGHT);
    fd->year = time_input(FL_INT_INPUT, 20, 70, "Year", timeyearC);
    fd->month = time_input(FL_INT_INPUT, 95, 55, "Month", timemonthC);
    fd->hour = time_input(FL_INT_INPUT, 215, 55, "Hours", timehourC);
    fd->minute = time_input(FL_INT_INPUT, 275, 55, "Min", timeminuteC);
    fd->second = time_input(FL_FLOAT_INPUT, 335, 75, "Sec", timesecondC);
    fd->decday = input(FL_FLOAT_INPUT, 155, 395, 150, "Decimal day", timedecdayC);
    // These quote marks stand after the x and y fields to show that the pixel sizes are in
    // arcseconds.
    bold(fl_add_text(FL_NORMAL_TEXT, 177, 160, 15, 30, "\""));
    bold(fl_add_text(FL_NORMAL_TEXT, 382, 160, 15, 30, "\""));
    fd->ok = bold(fl_add_button(FL_NORMAL_BUTTON, 165, 640, 100, 32, "OK"));
    fd->day = time_input(FL_INT_INPUT, 155, 55, "Day", timedayC);
    obj = fl_add_text(FL_NORMAL_TEXT, 10, 12, 410, 38, "Image parameters");
    fl_set_object_lsize(obj, FL_LARGE_SIZE);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fd->object = input(FL_NORMAL_INPUT, 20, 483, 390, "", objectC);
    fd->observer = input(FL_NORMAL_INPUT, 115, 530, 300, "Observer", observerC);
    fd->telescope = input(FL_NORMAL_INPUT, 115, 565, 300, "Telescope", telescopeC);
    fd->instrument = input(FL_NORMAL_INPUT, 115, 600, 300, "Instrument", instrumentC);
    // The input limits equal the capacities that edit_parameter cuts the header texts to, so what
    // can be typed is what gets stored.
    fl_set_input_maxchars(fd->object, static_cast<int>(OBJECT_MAX));
    for (FL_OBJECT* o : {fd->observer, fd->telescope, fd->instrument})
        fl_set_input_maxchars(o, static_cast<int>(HEADER_TEXT_MAX));
    fl_end_form();
    // fdui links the form back to its holder.
    fd->Parameters->fdui = fd;
    return fd;
}

namespace {

// The window object of field p; nullptr for N_PARAMETER_FIELDS or any other value outside the
// enum. Reads gui.fd_Parameters without checking it, so callers must first make sure the window is
// built.
FL_OBJECT* field_object(ParameterField p)
{
    FD_Parameters* fd = gui.fd_Parameters;
    switch (p) {
    case PAR_RA: return fd->rainput;
    case PAR_DEC: return fd->decinput;
    case PAR_XSCALE: return fd->xpixel;
    case PAR_YSCALE: return fd->ypixel;
    case PAR_ROTATION: return fd->rotation;
    case PAR_YEAR: return fd->year;
    case PAR_MONTH: return fd->month;
    case PAR_DAY: return fd->day;
    case PAR_HOUR: return fd->hour;
    case PAR_MINUTE: return fd->minute;
    case PAR_SECOND: return fd->second;
    case PAR_DECDAY: return fd->decday;
    case PAR_OBJECT: return fd->object;
    case PAR_OBSERVER: return fd->observer;
    case PAR_TELESCOPE: return fd->telescope;
    case PAR_INSTRUMENT: return fd->instrument;
    default: return nullptr;
    }
}

// Writes the frame's current text for field p into its object; the window must exist.
void show_field(const Frame& f, ParameterField p)
{
    fl_set_input(field_object(p), parameter_text(f, p).c_str());
}

// Does nothing without a window or for an index outside 0 to nframes - 1, such as the -1 of no
// current frame. Marking the WCS first makes the frame's header solution match the values shown,
// and then all 16 fields are rewritten.
void fill_parameters(int n)
{
    if (!gui.fd_Parameters || n < 0 || n >= state.nframes) return;
    Frame& f = frame[n];
    mark_parameters_wcs(f);
    for (int p = 0; p < N_PARAMETER_FIELDS; p++) show_field(f, static_cast<ParameterField>(p));
}

// A null text from the input is treated as empty. The boxes are shown in the order edit_parameter
// returned them, and then every field in e.shown is rewritten from the frame. A refused value
// therefore gives way to the value kept: typing 31 as the day for April shows a box, then the old
// day and the decimal day again.
void edit_current(FL_OBJECT* input, ParameterField p)
{
    int cur = current_frame();
    if (cur < 0 || !gui.fd_Parameters) return;
    const char* text = fl_get_input(input);
    const ParameterEdit e = edit_parameter(frame[cur], p, text ? text : "");
    // The option checks' boxes (through the alert hook, so that a test can
    // read them), then the value kept.
    for (const CheckMessage& m : e.messages) hooks.alert(m[0].c_str(), m[1].c_str(), m[2].c_str());
    for (ParameterField q : e.shown) show_field(frame[cur], q);
}

}  // namespace

// Builds the window only on first use. The menu item stays greyed until close_parameters sets it
// again.
void edit_parameters(FL_OBJECT* menu, int item)
{
    if (gui.fd_Parameters == nullptr) {
        gui.fd_Parameters = create_form_Parameters();
        fl_set_form_minsize(gui.fd_Parameters->Parameters, 430, 680);
    }
    FD_Parameters* fd = gui.fd_Parameters;
    if (menu) fl_set_menu_item_mode(menu, item, FL_PUP_GREY);
    if (fl_form_is_visible(fd->Parameters)) fl_raise_form(fd->Parameters);
    else show_form_inside(fd->Parameters, FL_PLACE_SIZE, FL_FULLBORDER, "Image parameters");
    // Runs whether the window was just shown or raised, so an open window is refilled from the
    // current frame.
    fill_parameters(current_frame());
}

// A hidden window is left as it is; edit_parameters fills it when it is opened.
void refresh_parameters_window(int n)
{
    if (gui.fd_Parameters && fl_form_is_visible(gui.fd_Parameters->Parameters)) fill_parameters(n);
}

FL_OBJECT* parameters_ok_button()
{
    return gui.fd_Parameters ? gui.fd_Parameters->ok : nullptr;
}

// Hides the window without freeing it, so the next edit_parameters reuses the same objects.
void close_parameters()
{
    if (!gui.fd_Parameters) return;
    fl_hide_form(gui.fd_Parameters->Parameters);
    set_astrometry_item(ITEM_EDIT_PARAMETERS, true);
    set_astrometry_item(ITEM_DETECT_STARS, true);
}

void set_rainput(FL_OBJECT* field, double ra)
{
    fl_set_input(field, ra_text(ra).c_str());
}

void set_decinput(FL_OBJECT* field, double dec)
{
    fl_set_input(field, dec_text(dec).c_str());
}

// format must take exactly one double; a longer result is cut to 63 characters.
void set_doubleval(FL_OBJECT* field, const char* format, double value)
{
    char buf[64];
    snprintf(buf, sizeof buf, format, value);
    fl_set_input(field, buf);
}

void set_intval(FL_OBJECT* field, int value)
{
    // 16 characters hold any int printed with "%d", sign included.
    char buf[16];
    snprintf(buf, sizeof buf, "%d", value);
    fl_set_input(field, buf);
}

// frames[n] is indexed without a range check, so n must be a valid index. These are the same
// fields an edit of the decimal day rewrites.
void write_timedecday(std::vector<Frame>& frames, int n)
{
    if (!gui.fd_Parameters) return;
    for (ParameterField p : {PAR_DECDAY, PAR_DAY, PAR_HOUR, PAR_MINUTE, PAR_SECOND}) show_field(frames[n], p);
}

void write_decimal_day(std::vector<Frame>& frames, int n)
{
    if (gui.fd_Parameters) show_field(frames[n], PAR_DECDAY);
}

// Each callback forwards to edit_current with its own field; the long argument is not used.
void rainputC(FL_OBJECT* o, long) { edit_current(o, PAR_RA); }
void decinputC(FL_OBJECT* o, long) { edit_current(o, PAR_DEC); }
void xpixelC(FL_OBJECT* o, long) { edit_current(o, PAR_XSCALE); }
void ypixelC(FL_OBJECT* o, long) { edit_current(o, PAR_YSCALE); }
void rotationC(FL_OBJECT* o, long) { edit_current(o, PAR_ROTATION); }
void timeyearC(FL_OBJECT* o, long) { edit_current(o, PAR_YEAR); }
void timemonthC(FL_OBJECT* o, long) { edit_current(o, PAR_MONTH); }
void timedayC(FL_OBJECT* o, long) { edit_current(o, PAR_DAY); }
void timehourC(FL_OBJECT* o, long) { edit_current(o, PAR_HOUR); }
void timeminuteC(FL_OBJECT* o, long) { edit_current(o, PAR_MINUTE); }
void timesecondC(FL_OBJECT* o, long) { edit_current(o, PAR_SECOND); }
void timedecdayC(FL_OBJECT* o, long) { edit_current(o, PAR_DECDAY); }
void objectC(FL_OBJECT* o, long) { edit_current(o, PAR_OBJECT); }
void observerC(FL_OBJECT* o, long) { edit_current(o, PAR_OBSERVER); }
void telescopeC(FL_OBJECT* o, long) { edit_current(o, PAR_TELESCOPE); }
void instrumentC(FL_OBJECT* o, long) { edit_current(o, PAR_INSTRUMENT); }
