// The Star catalogs window: a use button and a path field per catalog.
#pragma once

#include <forms.h>

struct FD_Catalog {
    FL_FORM* Catalog;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* usno;
    FL_OBJECT* act;
    FL_OBJECT* guide_south;
    FL_OBJECT* usnodir;
    FL_OBJECT* actdir;
    FL_OBJECT* guidedirsouth;
    FL_OBJECT* ok;
    FL_OBJECT* guide_north;
    FL_OBJECT* guidedir;
};

// Builds the window (625 x 330), hidden.
FD_Catalog* create_form_Catalog();

// Opens the window titled "Star catalogs" (built on first use and kept in
// gui.fd_Catalog), greys item `item` of `menu` and shows each catalog's
// use flag and path. A window already open is raised and refilled.
void edit_catalogs(FL_OBJECT* menu, int item);

// The OK button (nullptr until the window is built) and what the main loop
// does when it is returned: hide the window, un-grey Astrometry item 9.
FL_OBJECT* catalogs_ok_button();
void close_catalogs();

// Use buttons: entry 0 (USNO), 1 (ACT); checkguideC entry 2 for which
// GUIDE_NORTH, else entry 3.
constexpr long GUIDE_NORTH = 0, GUIDE_SOUTH = 1;
void checkusnoC(FL_OBJECT* button, long data);
void checkactC(FL_OBJECT* button, long data);
void checkguideC(FL_OBJECT* button, long which);
// Path fields of entries 0 to 3.
void usnodirC(FL_OBJECT* input, long data);
void actdirC(FL_OBJECT* input, long data);
void guidedirC(FL_OBJECT* input, long data);
void guidedirsouthC(FL_OBJECT* input, long data);
