// Builder, show/hide and Cancel poll of the progress window.
#include "message_form.hpp"
#include "gui_state.hpp"

#include "blink.hpp"
#include "error_form.hpp"
#include "hooks.hpp"
#include "xf_place.hpp"

FD_Message* create_form_Message()
{
    FD_Message* fd = new FD_Message{};
    FL_OBJECT* obj;
    // Wide enough for the longest progress text at its size.
    fd->Message = fl_bgn_form(FL_NO_BOX, 440, 140);
    fl_add_box(FL_UP_BOX, 0, 0, 440, 140, "");
    fd->text = obj = fl_add_text(FL_NORMAL_TEXT, 10, 20, 420, 60, "");
    fl_set_object_lsize(obj, 24);
    fl_set_object_lalign(obj, FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
    fd->cancel = obj = fl_add_button(FL_NORMAL_BUTTON, 162, 90, 115, 40, "Cancel");
    fl_set_object_lsize(obj, 18);
    fl_end_form();
    fd->Message->fdui = fd;
    return fd;
}

void xf_open_message(const char* title)
{
    if (gui.fd_Message == nullptr) gui.fd_Message = create_form_Message();
    FL_FORM* form = gui.fd_Message->Message;
    if (!form->visible) {
        // The text of the computation before is no progress of this one.
        fl_set_object_label(gui.fd_Message->text, "");
        show_form_inside(form, FL_PLACE_SIZE, FL_FULLBORDER, title);
        // Deactivation nests; only a newly shown window deactivates the
        // others, so that one close_message always re-activates them.
        fl_deactivate_all_forms();
    }
    fl_activate_form(form);
}

void xf_write_message(const char* text)
{
    if (gui.fd_Message == nullptr) return;
    fl_set_object_label(gui.fd_Message->text, text);
    XFlush(fl_get_display());
}

void xf_close_message()
{
    if (gui.fd_Message != nullptr && gui.fd_Message->Message->visible)
        fl_hide_form(gui.fd_Message->Message);
    fl_activate_all_forms();
}

bool xf_poll_cancel()
{
    FL_OBJECT* obj = fl_check_forms();
    if (obj == FL_EVENT) {
        // A raw X event for no toolkit window: read it and drop it.
        XEvent ev;
        fl_XNextEvent(&ev);
        return false;
    }
    return gui.fd_Message != nullptr && obj != nullptr && obj == gui.fd_Message->cancel;
}

void install_message_hooks()
{
    hooks.show_errors = xf_show_errors;
    hooks.open_message = xf_open_message;
    hooks.write_message = xf_write_message;
    hooks.close_message = xf_close_message;
    hooks.poll_cancel = xf_poll_cancel;
    hooks.shows_progress = [] { return true; };
}
