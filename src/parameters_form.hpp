// The Image parameters window: centre position, pixel size, rotation,
// mid-exposure time and header texts of the current frame.
#pragma once

#include <forms.h>

#include <vector>

#include "blink.hpp"
#include "gui_state.hpp"

struct FD_Parameters {
    FL_FORM* Parameters;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* rainput;
    FL_OBJECT* decinput;
    FL_OBJECT* xpixel;
    FL_OBJECT* ypixel;
    FL_OBJECT* rotation;
    FL_OBJECT* year;
    FL_OBJECT* month;
    FL_OBJECT* hour;
    FL_OBJECT* minute;
    FL_OBJECT* second;
    FL_OBJECT* decday;
    FL_OBJECT* ok;
    FL_OBJECT* day;
    FL_OBJECT* object;
    FL_OBJECT* observer;
    FL_OBJECT* telescope;
    FL_OBJECT* instrument;
};

// Builds the window (430 x 680), hidden.
FD_Parameters* create_form_Parameters();

// Opens the window titled "Image parameters" for the current frame (built
// on first use and kept in gui.fd_Parameters), or refreshes it when it is
// shown (raising it); greys item `item` of `menu`, fills every field from
// the frame and marks the frame's header WCS present with a TAN projection.
void edit_parameters(FL_OBJECT* menu, int item);

// Refills the window from frame n when it is shown (the control panel and
// the WCS window call this when the frame shown changes).
void refresh_parameters_window(int n);

// The OK button (nullptr until built) and what the main loop does when it
// is returned: hide the window, un-grey Astrometry items 1 and 2.
FL_OBJECT* parameters_ok_button();
void close_parameters();

// Writers of single fields.
void set_rainput(FL_OBJECT* field, double ra);       // RA text form
void set_decinput(FL_OBJECT* field, double dec);     // Dec text form
void set_doubleval(FL_OBJECT* field, const char* format, double value);
void set_intval(FL_OBJECT* field, int value);        // "%d"
// The decimal day of frame n, and its day, hours, minutes ("%d") and
// seconds ("%6.3f"), into the window's fields.
void write_timedecday(std::vector<Frame>& frames, int n);
// Only the Decimal day field of frame n.
void write_decimal_day(std::vector<Frame>& frames, int n);

// Field callbacks on the current frame; argument 0.
void rainputC(FL_OBJECT* input, long data);
void decinputC(FL_OBJECT* input, long data);
void xpixelC(FL_OBJECT* input, long data);
void ypixelC(FL_OBJECT* input, long data);
void rotationC(FL_OBJECT* input, long data);
void timeyearC(FL_OBJECT* input, long data);
void timemonthC(FL_OBJECT* input, long data);
void timedayC(FL_OBJECT* input, long data);
void timehourC(FL_OBJECT* input, long data);
void timeminuteC(FL_OBJECT* input, long data);
void timesecondC(FL_OBJECT* input, long data);
void timedecdayC(FL_OBJECT* input, long data);
void objectC(FL_OBJECT* input, long data);
void observerC(FL_OBJECT* input, long data);
void telescopeC(FL_OBJECT* input, long data);
void instrumentC(FL_OBJECT* input, long data);
