// The astrometry report window: the list of the last star match's report
// lines, Save and Close.
#pragma once

#include <forms.h>

#include <string>
#include <vector>

struct FD_Report {
    FL_FORM* Report;
    void* vdata;
    char* cdata;
    long ldata;
    FL_OBJECT* report;  // the list of report lines
    FL_OBJECT* close;   // no callback: returned to the main loop
    FL_OBJECT* save;
};

// Builds the window (1020 x 650), hidden.
FD_Report* create_form_Report();

// Builds the window on first use (kept in gui.fd_Report) and shows it,
// titled "Astrometry report", unless it is shown.
void show_report();
// Hides the window (after its Close was returned to the main loop).
void hide_report();
// Shows the window and replaces its lines (and report_lines) with lines;
// what the star match's fill_report hook does.
void fill_report_window(const std::vector<std::string>& lines);

void savereportC(FL_OBJECT* ob, long data);
void reportC(FL_OBJECT* ob, long data);
