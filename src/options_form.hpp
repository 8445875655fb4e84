// The Image options window and the toolkit side of the option checks: the
// adapters run a checker on the text of an input field, show its message
// boxes, write the accepted value back in its standard form and return it.
#pragma once

#include <forms.h>

#include <cstdint>

#include "blink.hpp"
#include "options.hpp"
#include "gui_state.hpp"

struct FD_Options {
    FL_FORM* Options;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* mindist;
    FL_OBJECT* logfile;
    FL_OBJECT* minconst;
    FL_OBJECT* initconst;
    FL_OBJECT* starconst;
    FL_OBJECT* countsigma;
    FL_OBJECT* countminval;
    FL_OBJECT* starerror;
    FL_OBJECT* accept;
    FL_OBJECT* defaults;
    FL_OBJECT* starminmag;
    FL_OBJECT* starmaxmag;
    FL_OBJECT* maxres;
    FL_OBJECT* starinner;
    FL_OBJECT* starouter;
    FL_OBJECT* aperture;
    FL_OBJECT* starminsize;
    FL_OBJECT* stargrid;
    FL_OBJECT* staredge;
    FL_OBJECT* extarea;
    FL_OBJECT* fitorder;
    FL_OBJECT* fit2;
    FL_OBJECT* fit4;
    FL_OBJECT* fit1;
    FL_OBJECT* fit5;
    FL_OBJECT* fit3;
    FL_OBJECT* satlevel;
};

// ---- Checker adapters (shared with the Settings window) ------------------------

// Shows the message boxes of a check, in order.
void show_check_messages(const std::vector<CheckMessage>& messages);

// Runs edit_option on the input's text for option f of target, with the
// current frame's image as the edge bound (none when no frame is loaded),
// shows the messages and writes the text back.
void edit_option_input(FL_OBJECT* input, Frame& target, OptionField f);

// The checkers on an input field: the old value and bound as the core
// checkers take them; the accepted value is returned.
float proc_sg_num(FL_OBJECT* field, float old);
int32_t proc_minbright(FL_OBJECT* field, int32_t old);
int32_t proc_minstar(FL_OBJECT* field, int32_t old);
int32_t proc_gridsize(FL_OBJECT* field, int32_t old);
// Judged against the current frame's image; only non-negative without one.
int32_t proc_border(FL_OBJECT* field, int32_t old);
int32_t proc_satlevel(FL_OBJECT* field, int32_t old);
float proc_inner(FL_OBJECT* field, float old, float outer);
float proc_outer(FL_OBJECT* field, float old, float inner);
float proc_min(FL_OBJECT* field, float old, int32_t nstar);
int32_t proc_nstar(FL_OBJECT* field, int32_t old);
int32_t proc_firstbright(FL_OBJECT* field, int32_t old);
float proc_poserrmax(FL_OBJECT* field, float old);
float proc_maxres(FL_OBJECT* field, float old);
float proc_mindist(FL_OBJECT* field, float old);
float proc_minmag(FL_OBJECT* field, float old, float faintest);
float proc_maxmag(FL_OBJECT* field, float old, float brightest);
float proc_extarea(FL_OBJECT* field, float old);

// ---- The Image options window ------------------------------------------------------

// Builds the window (930 x 515), hidden.
FD_Options* create_form_Options();

// Opens the window titled "Image options" for the current frame (built on
// first use and kept in gui.fd_Options; that first time the frame's
// options are reset to the defaults), greys item `item` of `menu` and
// fills every field from the frame and the log-file name. A window already
// open is raised and refilled.
void edit_options(FL_OBJECT* menu, int item);

// The Accept button (nullptr until built) and what the main loop does when
// it is returned: hide the window, un-grey Astrometry item 8.
FL_OBJECT* options_accept_button();
void close_options();
// Hides the window when it is open (the last frame was erased).
void hide_options();

// Field callbacks on the current frame; argument 0.
void mindistC(FL_OBJECT* input, long data);
void minconstC(FL_OBJECT* input, long data);
void initconstC(FL_OBJECT* input, long data);
void starconstC(FL_OBJECT* input, long data);
void countsigmaC(FL_OBJECT* input, long data);
void countminvalC(FL_OBJECT* input, long data);
void starerrorC(FL_OBJECT* input, long data);
void starminmagC(FL_OBJECT* input, long data);
void starmaxmagC(FL_OBJECT* input, long data);
void maxresC(FL_OBJECT* input, long data);
void starinnerC(FL_OBJECT* input, long data);
void starouterC(FL_OBJECT* input, long data);
void starminsizelC(FL_OBJECT* input, long data);
void stargridC(FL_OBJECT* input, long data);
void staredgeC(FL_OBJECT* input, long data);
void extareaC(FL_OBJECT* input, long data);
void satlevelC(FL_OBJECT* input, long data);
// The Aperture button's state into the frame's aperture flag.
void starapertureC(FL_OBJECT* button, long data);
// The plate-fit order given by the button's argument (1 to 5).
void fitorderC(FL_OBJECT* button, long order);
// Defaults: the frame's options from defvals, then every option field.
void defaultoptionsC(FL_OBJECT* button, long data);
// The log-file name: opens the log stream (set_log_file); when the file
// cannot be opened, shows the message and empties the field.
void logfileC(FL_OBJECT* input, long data);

// Writers of single fields: reals as "%.1f" (set_extarea "%.2f"), integers
// as "%d"; set_fitorder sets the radio button of that order (1 to 5).
void set_mindist(float value, FL_OBJECT* field);
void set_minconst(float value, FL_OBJECT* field);
void set_starerror(float value, FL_OBJECT* field);
void set_maxres(float value, FL_OBJECT* field);
void set_starminmag(float value, FL_OBJECT* field);
void set_starmaxmag(float value, FL_OBJECT* field);
void set_countsigma(float value, FL_OBJECT* field);
void set_inner(float value, FL_OBJECT* field);
void set_outer(float value, FL_OBJECT* field);
void set_extarea(float value, FL_OBJECT* field);
void set_initconst(int32_t value, FL_OBJECT* field);
void set_starconst(int32_t value, FL_OBJECT* field);
void set_countminval(int32_t value, FL_OBJECT* field);
void set_starminsize(int32_t value, FL_OBJECT* field);
void set_gridsize(int32_t value, FL_OBJECT* field);
void set_edgesize(int32_t value, FL_OBJECT* field);
void set_satlevel(int32_t value, FL_OBJECT* field);
void set_fitorder(int32_t order);
