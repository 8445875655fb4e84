// Showing a window so that it lies wholly on the screen.
#include "xf_place.hpp"

#include "placement.hpp"

Window show_form_inside(FL_FORM* form, int place, int border, const char* title)
{
    if (fl_form_is_visible(form)) return fl_show_form(form, place, border, title);
    if (place & FL_FREE_SIZE) {
        WindowSize s = size_within(form->w, form->h, fl_scrw, fl_scrh, 1, 1);
        if (s.w != form->w || s.h != form->h) fl_set_form_size(form, s.w, s.h);
    }
    // The toolkit creates the window where it means to map it; a top-level
    // window not yet mapped has its own position on the root window.
    Window win = fl_prepare_form_window(form, place, border, title);
    if (win == 0) return fl_show_form(form, place, border, title);
    Display* d = fl_get_display();
    XWindowAttributes at;
    if (XGetWindowAttributes(d, win, &at)) {
        ScreenRect r = moved_inside(ScreenRect{at.x, at.y, at.width, at.height}, fl_scrw, fl_scrh);
        if (r.x != at.x || r.y != at.y) XMoveWindow(d, win, r.x, r.y);
    }
    return fl_show_form_window(form);
}
