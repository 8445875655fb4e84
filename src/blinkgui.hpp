// The interactive front end's start-up, main loop and the menus of the
// control panel and the blink window (blinkgui.cpp), and the wiring of the
// Astrometry menu, the buttons and the close boxes of the other windows
// (blinkgui_actions.cpp). Windows reach the main windows through
// window_links.hpp, which says where a new window goes; this header is for
// the main windows' own files and the program's start.
#pragma once

#include <forms.h>

#include <string>
#include <vector>

// Items of the Help menu of the control panel, numbered from 1 as the
// toolkit counts them.
enum HelpItem : int {
    HELP_ABOUT = 1,
    HELP_MANUAL = 2,
};
// The Help menu's entries in item order.
constexpr const char* HELP_MENU = " About | Manual ";

// ---- The wiring of the other windows (blinkgui_actions.cpp) ----

// Fills astrometry_actions and the loop buttons; called once at start-up.
void install_astrometry_actions();

// What the toolkit calls for a close box (fl_set_atclose): in the control
// panel and the blink window it asks the Quit question; in a listed window
// it presses the window's button, so that the button's callback or the loop
// waiting for the button does the rest. A window made inactive by a modal
// one, and any window not listed, ignores it. The toolkit's own default
// would end the program at once.
int close_box_pressed(FL_FORM* form, void* data);

// Lists every window's close-box button (add_close_box) and installs
// close_box_pressed; called once at start-up.
void install_close_boxes();

// ---- Start-up, loop and the menus (blinkgui.cpp) ----

void astrometryC(FL_OBJECT* menu, long data);
void helpC(FL_OBJECT* menu, long data);
void info();
void readme(const char* text, FL_OBJECT* menu, int item);
// Quit: asks what confirm_quit (quit.hpp) asks, and ends the program with
// status 0 when it agrees.
void quitC(FL_OBJECT* button, long data);
void telescope_controlC(FL_OBJECT* button, long data);
void blinkC(FL_OBJECT* button, long data);
void do_blink();
// One pass of the main loop: poll, handle returned objects, blink step.
void main_loop_pass();

// Argument vector of the Manual item: the words of the browser setting, then
// the help file as one argument. Empty when either is not set.
std::vector<std::string> manual_command(const std::string& browser, const std::string& helpfile);
// Help -> Manual: starts the browser setting on the help file; when the
// help file cannot be read or the browser cannot be started, an alert says
// so. Nothing happens when either setting is empty.
void show_manual();
