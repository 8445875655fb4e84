// The Error window: a list of texts and a Close button.
#pragma once

#include <forms.h>

#include <string>
#include <vector>

struct FD_Error {
    FL_FORM* Error;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* close;    // Close button
    FL_OBJECT* browser;  // the list of texts
};

// Builds the Error window (440 x 470), hidden.
FD_Error* create_form_Error();

// Shows the texts, one line each, in the Error window centred on the
// screen, with every other window inactive, and returns when Close is
// pressed; then clears the list, hides the window and re-activates all
// windows. The window is built on first use and kept in gui.fd_Error.
void xf_show_errors(const std::vector<std::string>& texts);
