// The progress window: a title, one line of text and a Cancel button.
#pragma once

#include <forms.h>

struct FD_Message {
    FL_FORM* Message;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* text;    // the progress line
    FL_OBJECT* cancel;  // Cancel button, polled by the computation
};

// Builds the progress window (440 x 140), hidden.
FD_Message* create_form_Message();

// Toolkit versions of the progress-window entry points (message.hpp). The
// window is built on first use and kept in gui.fd_Message.
// Shows the window (fixed size, placed by the window manager, titled title)
// when it is not visible, and makes it the only active window.
void xf_open_message(const char* title);
// Sets the text line and flushes the display; nothing before the window
// was ever built.
void xf_write_message(const char* text);
// Hides the window when it was ever built; re-activates all windows.
void xf_close_message();
// Polls the toolkit without blocking; true when the returned object is the
// Cancel button. A raw X event handed back by the poll is read and dropped.
bool xf_poll_cancel();

// Puts the toolkit versions of the Error window and the progress window
// into the hook table (the progress window counts as shown). Called by the
// interactive start-up after the toolkit is initialised.
void install_message_hooks();
