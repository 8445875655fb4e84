// Showing a window so that it lies wholly on the screen.
#pragma once

#include <forms.h>

// Shows form as fl_show_form(form, place, border, title) does, except that
// the window never lies partly off the screen: a window the user may
// resize (FL_FREE_SIZE) is first made no larger than the screen, and
// wherever the toolkit would put the window (at the pointer, centred, or
// for the window manager's placement where the previous window was) it is
// moved by the least distance that brings it inside before it is mapped.
// No position hint is added, so a window manager still places the windows
// it places. A form already shown is only raised, as fl_show_form does.
// Returns the form's window.
Window show_form_inside(FL_FORM* form, int place, int border, const char* title);
