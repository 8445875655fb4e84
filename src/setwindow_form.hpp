// The Settings window: ten tabbed pages over every value of the settings
// file. Each input stores its value the moment its entry is completed
// (setwindow.hpp); Save also writes the settings file, Close only closes.
// The Display page's Color, Inverse and Delay change nothing in memory:
// they reach only the file, passed by Save to save_settings.
#pragma once

#include <forms.h>

#include "blink.hpp"

// Window records: the form, three user words, then one handle per kept
// object in creation order.

struct FD_Settings {
    FL_FORM* Settings;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* save;
    FL_OBJECT* close;
    FL_OBJECT* folder;
};

struct FD_Set_catalogs {
    FL_FORM* Set_catalogs;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* usno;
    FL_OBJECT* act;
    FL_OBJECT* gsc_north;
    FL_OBJECT* gsc_south;
};

struct FD_Set_observatory {
    FL_FORM* Set_observatory;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* instrument;
    FL_OBJECT* telescope;
    FL_OBJECT* observatory;
    FL_OBJECT* observer;
    FL_OBJECT* longitude;
    FL_OBJECT* latitude;
};

struct FD_Set_display {
    FL_FORM* Set_display;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* color;
    FL_OBJECT* inverse;
    FL_OBJECT* delay;
    FL_OBJECT* width;
    FL_OBJECT* height;
    FL_OBJECT* autolevel;
};

struct FD_Set_mail {
    FL_FORM* Set_mail;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* to;
    FL_OBJECT* cc;
    FL_OBJECT* subject;
    FL_OBJECT* file;
};

struct FD_Commands {
    FL_FORM* Commands;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* start;
    FL_OBJECT* point;
    FL_OBJECT* park;
    FL_OBJECT* where;
    FL_OBJECT* zero;
    FL_OBJECT* center;
};

struct FD_Set_ccd {
    FL_FORM* Set_ccd;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* gettemp;
    FL_OBJECT* settemp;
    FL_OBJECT* expose;
};

struct FD_Set_count {
    FL_FORM* Set_count;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* sigma;
    FL_OBJECT* minbright;
    FL_OBJECT* minstar;
    FL_OBJECT* gridsize;
    FL_OBJECT* border;
    FL_OBJECT* inner;
    FL_OBJECT* outer;
    FL_OBJECT* aperture;
    FL_OBJECT* satlevel;
};

struct FD_Set_match {
    FL_FORM* Set_match;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* starerror;
    FL_OBJECT* minconst;
    FL_OBJECT* initconst;
    FL_OBJECT* starconst;
    FL_OBJECT* minmag;
    FL_OBJECT* maxmag;
    FL_OBJECT* mindist;
    FL_OBJECT* maxres;
    FL_OBJECT* extarea;
    FL_OBJECT* fitorder;
    FL_OBJECT* fit4;
    FL_OBJECT* fit3;
    FL_OBJECT* fit2;
    FL_OBJECT* fit1;
    FL_OBJECT* fit5;
};

struct FD_Set_help {
    FL_FORM* Set_help;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* browser;
    FL_OBJECT* helpfile;
};

struct FD_Set_asteroid {
    FL_FORM* Set_asteroid;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* address;
    FL_OBJECT* id;
    FL_OBJECT* maxmag;
};

// Builders: each makes its form, hidden, and returns its record. The window
// is 810 x 445, each page 760 x 250.
FD_Settings* create_form_Settings();
FD_Set_catalogs* create_form_Set_catalogs();
FD_Set_observatory* create_form_Set_observatory();
FD_Set_display* create_form_Set_display();
FD_Set_mail* create_form_Set_mail();
FD_Commands* create_form_Commands();
FD_Set_ccd* create_form_Set_ccd();
FD_Set_count* create_form_Set_count();
FD_Set_match* create_form_Set_match();
FD_Set_help* create_form_Set_help();
FD_Set_asteroid* create_form_Set_asteroid();

// Opens the window titled "Settings" (the eleven forms built together at the
// first opening and kept in their slots of state), fills every page from
// memory and runs the window's own loop until Save or Close; returns then.
// Save writes the settings file and leaves; when the file cannot be written
// the alert is shown and the window stays open. Called while the window is
// already open (its loop runs inside the Astrometry menu's callback, so the
// menu still works), it only raises the window.
void show_settings(FL_OBJECT* menu, int item);

// True while the window's loop runs.
bool settings_open();

// Sets the show_settings entry of the Astrometry menu.
void install_settings_window();

// Selects the Match page's order button of that order (1 to 5; any other
// order does nothing). Needs the window built.
void set_set_fitorder(int order);

// Input callbacks, all with argument 0 unless noted.
void usno_path_setC(FL_OBJECT* input, long data);
void act_path_setC(FL_OBJECT* input, long data);
void gsc_north_path_setC(FL_OBJECT* input, long data);
void gsc_south_path_setC(FL_OBJECT* input, long data);
void instrument_setC(FL_OBJECT* input, long data);
void telescope_setC(FL_OBJECT* input, long data);
void observatory_setC(FL_OBJECT* input, long data);
void observer_setC(FL_OBJECT* input, long data);
void observatory_longitudeC(FL_OBJECT* input, long data);
void observatory_latitudeC(FL_OBJECT* input, long data);
// Color, Inverse and the two size fields: nothing (read on Save or read-only).
void color_setC(FL_OBJECT* button, long data);
void inverse_setC(FL_OBJECT* button, long data);
void blinkerwidthC(FL_OBJECT* input, long data);
void blinkerheightC(FL_OBJECT* input, long data);
void set_autolevel_highC(FL_OBJECT* input, long data);
void to_setC(FL_OBJECT* input, long data);
void cc_setC(FL_OBJECT* input, long data);
void subject_setC(FL_OBJECT* input, long data);
// Stores the mail file and reloads an open Mail window's message from it.
void file_setC(FL_OBJECT* input, long data);
void comstartC(FL_OBJECT* input, long data);
void compointC(FL_OBJECT* input, long data);
void comparkC(FL_OBJECT* input, long data);
void comwhereC(FL_OBJECT* input, long data);
void comzeroC(FL_OBJECT* input, long data);
void comcenterC(FL_OBJECT* input, long data);
void comgettempC(FL_OBJECT* input, long data);
void comsettempC(FL_OBJECT* input, long data);
void comexposeC(FL_OBJECT* input, long data);
void set_sg_numC(FL_OBJECT* input, long data);
void set_minbrightC(FL_OBJECT* input, long data);
void set_minstarC(FL_OBJECT* input, long data);
void set_gridsizeC(FL_OBJECT* input, long data);
void set_borderC(FL_OBJECT* input, long data);
void set_satlevelC(FL_OBJECT* input, long data);
void set_innerC(FL_OBJECT* input, long data);
void set_outerC(FL_OBJECT* input, long data);
void set_apertureC(FL_OBJECT* button, long data);
void set_starerrorC(FL_OBJECT* input, long data);
void set_minconstC(FL_OBJECT* input, long data);
void set_initconstC(FL_OBJECT* input, long data);
void set_starconstC(FL_OBJECT* input, long data);
void set_minmagC(FL_OBJECT* input, long data);
void set_maxmagC(FL_OBJECT* input, long data);
void set_mindistC(FL_OBJECT* input, long data);
void set_maxresC(FL_OBJECT* input, long data);
void set_extareaC(FL_OBJECT* input, long data);
// The order buttons; the argument is the order, 1 to 5.
void set_fitorderC(FL_OBJECT* button, long order);
void setbrowserC(FL_OBJECT* input, long data);
void sethelpfileC(FL_OBJECT* input, long data);
void set_addressC(FL_OBJECT* input, long data);
void set_idC(FL_OBJECT* input, long data);
void maxmagC(FL_OBJECT* input, long data);
