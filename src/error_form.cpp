// Builder and loop of the Error window.
#include "error_form.hpp"
#include "gui_state.hpp"

#include "blink.hpp"
#include "xf_place.hpp"

FD_Error* create_form_Error()
{
    FD_Error* fd = new FD_Error{};
    FL_OBJECT* obj;
    fd->Error = fl_bgn_form(FL_NO_BOX, 440, 470);
    fl_add_box(FL_UP_BOX, 0, 0, 440, 470, "");
    fd->close = obj = fl_add_button(FL_NORMAL_BUTTON, 15, 420, 80, 40, "Close");
    fl_set_object_lsize(obj, 12);
    fd->browser = obj = fl_add_browser(FL_NORMAL_BROWSER, 15, 10, 415, 405, "");
    fl_set_object_lsize(obj, 14);
    fl_end_form();
    fd->Error->fdui = fd;
    return fd;
}

void xf_show_errors(const std::vector<std::string>& texts)
{
    if (gui.fd_Error == nullptr) gui.fd_Error = create_form_Error();
    FD_Error* fd = gui.fd_Error;
    fl_deactivate_all_forms();
    show_form_inside(fd->Error, FL_PLACE_CENTER | FL_FREE_SIZE, FL_FULLBORDER, "");
    for (const std::string& t : texts) {
        // The loader's texts end with a line end; each text is one line.
        std::string line = t;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        fl_add_browser_line(fd->browser, line.c_str());
    }
    // Only the Close button is returned: neither object has a callback and
    // every other window is inactive.
    while (fl_do_forms() != fd->close) {
    }
    fl_clear_browser(fd->browser);
    fl_hide_form(fd->Error);
    fl_activate_all_forms();
}
