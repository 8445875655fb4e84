// The "Telescope control" window: target position, clocks, the camera
// fields, the catalog list and the nine command buttons that run the
// control program "tx" with the templates of the telescope record.
#pragma once

#include <forms.h>

#include <string>

#include "telescope.hpp"
#include "gui_state.hpp"

struct FD_Telescope {
    FL_FORM* Telescope;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* dec;
    FL_OBJECT* ra;
    FL_OBJECT* azi;
    FL_OBJECT* alt;
    FL_OBJECT* catalog;
    FL_OBJECT* utc;
    FL_OBJECT* local;
    FL_OBJECT* temp;
    FL_OBJECT* readtemp;
    FL_OBJECT* settemp;
    FL_OBJECT* exposure;
    FL_OBJECT* file;
    FL_OBJECT* dark;
    FL_OBJECT* expose;
    FL_OBJECT* close;
    FL_OBJECT* start;
    FL_OBJECT* park;
    FL_OBJECT* readpos;
    FL_OBJECT* go;
    FL_OBJECT* choosecat;
    FL_OBJECT* julian;
    FL_OBJECT* sidereal;
    FL_OBJECT* zero;
    FL_OBJECT* center;
};

// Builds the window (765 x 590), hidden.
FD_Telescope* create_form_Telescope();

// Builds the window on first use (kept in gui.fd_Telescope), shows it
// titled "Telescope control", starts the 500 ms position clock unless it
// runs already, and fills the fields from the telescope record.
void show_telescope_control();
// What the main loop does with the window's Close: stops the clock and
// hides the window.
void close_telescope_control();
// True while the position clock runs.
bool telescope_clock_running();

// The clock tick: horizontal coordinates, Julian day and sidereal time of
// the target now; registers the next tick.
void update_position(int id, void* data);

// Starts cmd (an expanded template) as the window's command
// (telescope_run) without waiting for it: false when it could not be
// started. Its output, and why it failed when it did, go to the toolkit's
// command log, which is shown when the command has failed. The window
// stays inactive until the command has ended, the rest of the program goes
// on meanwhile.
bool execute(const TelCommand& cmd);
// True while the window's command runs.
bool telescope_command_running();

void teldecC(FL_OBJECT* ob, long data);
void telraC(FL_OBJECT* ob, long data);
void telaziC(FL_OBJECT* ob, long data);
void telaltC(FL_OBJECT* ob, long data);
void telbrowsecatC(FL_OBJECT* ob, long data);
void teltempC(FL_OBJECT* ob, long data);
void telreadtempC(FL_OBJECT* ob, long data);
void telsettempC(FL_OBJECT* ob, long data);
void telexposureC(FL_OBJECT* ob, long data);
void telfileC(FL_OBJECT* ob, long data);
void teldarkC(FL_OBJECT* ob, long data);
void telstartexposureC(FL_OBJECT* ob, long data);
void telstartC(FL_OBJECT* ob, long data);
void telparkC(FL_OBJECT* ob, long data);
void telreadposC(FL_OBJECT* ob, long data);
void telgoC(FL_OBJECT* ob, long data);
void telchoosecatC(FL_OBJECT* ob, long data);
void telzeroC(FL_OBJECT* ob, long data);
void telcenterC(FL_OBJECT* ob, long data);
