// Builders and records of the control panel `setting`, the blink window
// `blinker`, and the About, README and FITS header windows.
#pragma once

#include <forms.h>

#include "placement.hpp"

// Window records: the form, three user words, then one handle per kept
// object in creation order.

struct FD_setting {
    FL_FORM* setting;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* erase2;
    FL_OBJECT* hist2;
    FL_OBJECT* hist1;
    FL_OBJECT* gamma1;
    FL_OBJECT* gamma2;
    FL_OBJECT* imagegroup;
    FL_OBJECT* image1;
    FL_OBJECT* image2;
    FL_OBJECT* dx1;
    FL_OBJECT* dy1;
    FL_OBJECT* dx2;
    FL_OBJECT* dy2;
    FL_OBJECT* load1;
    FL_OBJECT* erase1;
    FL_OBJECT* load2;
    FL_OBJECT* quit;
    FL_OBJECT* invert1;
    FL_OBJECT* auto1;
    FL_OBJECT* file1;
    FL_OBJECT* file2;
    FL_OBJECT* fits1;
    FL_OBJECT* fits2;
    FL_OBJECT* invert2;
    FL_OBJECT* auto2;
    FL_OBJECT* help;
    FL_OBJECT* histadj;
};

struct FD_blinker {
    FL_FORM* blinker;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* y;
    FL_OBJECT* zoom1;
    FL_OBJECT* zoom2;
    FL_OBJECT* locked;
    FL_OBJECT* v;
    FL_OBJECT* ra;
    FL_OBJECT* dec;
    FL_OBJECT* x;
    FL_OBJECT* astrometry;
    FL_OBJECT* blinkgroup;
    FL_OBJECT* blink;
    FL_OBJECT* left;
    FL_OBJECT* up;
    FL_OBJECT* right;
    FL_OBJECT* down;
    FL_OBJECT* circle;
    FL_OBJECT* blinkW;
    FL_OBJECT* delay;
    FL_OBJECT* telescope;
    FL_OBJECT* markers;
    FL_OBJECT* mapgroup;
    FL_OBJECT* grey;
    FL_OBJECT* color;
    FL_OBJECT* hint;
    FL_OBJECT* asteroids;
    FL_OBJECT* panW;
    FL_OBJECT* full;
};

struct FD_info {
    FL_FORM* info;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* ok;
    FL_OBJECT* title;
};

struct FD_help {
    FL_FORM* help;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* background;
    FL_OBJECT* browser;
    FL_OBJECT* close;
};

struct FD_Edit {
    FL_FORM* Edit;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* background;
    FL_OBJECT* browser;
    FL_OBJECT* close;
};

FD_setting* create_form_setting();
FD_blinker* create_form_blinker();
FD_info* create_form_info();
FD_help* create_form_help();
FD_Edit* create_form_Edit();

// Puts the blink window's objects where blinker_layout places them for the
// window's present size. The canvas calls it whenever the window changes
// size; start-up calls it after sizing the window.
void layout_blinker(FD_blinker* fd);
