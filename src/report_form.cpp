// Builder and callbacks of the astrometry report window.
#include "report_form.hpp"
#include "gui_state.hpp"

#include "blink.hpp"
#include "report.hpp"
#include "xf_place.hpp"

FD_Report* create_form_Report()
{
    FD_Report* fd = new FD_Report{};
    FL_OBJECT* obj;
    // The list shows an 80-column line whole in its font.
    fd->Report = fl_bgn_form(FL_NO_BOX, 1020, 650);
    fl_add_box(FL_UP_BOX, 0, 0, 1020, 650, "");
    fd->report = obj = fl_add_browser(FL_SELECT_BROWSER, 10, 10, 1000, 575, "");
    fl_set_object_lsize(obj, 14);
    fl_set_object_callback(obj, reportC, 0);
    fd->close = obj = fl_add_button(FL_NORMAL_BUTTON, 775, 595, 100, 45, "Close");
    fl_set_object_lsize(obj, 18);
    fd->save = obj = fl_add_button(FL_NORMAL_BUTTON, 665, 595, 100, 45, "Save");
    fl_set_object_lsize(obj, 18);
    fl_set_object_callback(obj, savereportC, 0);
    fl_end_form();
    fd->Report->fdui = fd;
    return fd;
}

void show_report()
{
    if (gui.fd_Report == nullptr) {
        gui.fd_Report = create_form_Report();
        FD_Report* fd = gui.fd_Report;
        fl_set_form_minsize(fd->Report, fd->Report->w, fd->Report->h);
        fl_set_browser_fontsize(fd->report, 16);
        fl_set_browser_fontstyle(fd->report, FL_FIXED_STYLE);
        // Lines are shown as they are: no line feed ever begins a line, so
        // no line is read as a format code.
        fl_set_browser_specialkey(fd->report, '\n');
    }
    FD_Report* fd = gui.fd_Report;
    if (!fl_form_is_visible(fd->Report))
        show_form_inside(fd->Report, FL_PLACE_SIZE, FL_FULLBORDER, "Astrometry report");
}

void hide_report()
{
    if (gui.fd_Report && fl_form_is_visible(gui.fd_Report->Report)) fl_hide_form(gui.fd_Report->Report);
}

void fill_report_window(const std::vector<std::string>& lines)
{
    show_report();
    FD_Report* fd = gui.fd_Report;
    report_lines = lines;
    fl_freeze_form(fd->Report);
    fl_clear_browser(fd->report);
    for (const std::string& l : report_lines) fl_add_browser_line(fd->report, l.c_str());
    fl_unfreeze_form(fd->Report);
}

void savereportC(FL_OBJECT*, long)
{
    save_report();
}

void reportC(FL_OBJECT*, long) {}
