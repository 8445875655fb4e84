// The interactive front end: start-up, the main loop and the blink window's
// menus (blinkgui.cpp), and where the Astrometry menu and the buttons of
// other windows lead (blinkgui_actions.cpp). Including it also gives the
// window records and builders (blinkgui_forms.hpp), the canvas
// (blinkgui_canvas.hpp), the control panel (blinkgui_panel.hpp) and the
// toolkit hooks (xf_hooks.hpp).
//
// How a window joins the program:
// - name.cpp, in the core: the formats, checks and state changes of the
//   window, no toolkit; tested headless. name_form.cpp beside it: the
//   builder and thin callbacks that read the widgets, call one core
//   function and show the status (newwcs.cpp / newwcs_form.cpp).
// - A window opened from the Astrometry menu or a button of another window
//   fills its slot of astrometry_actions in install_astrometry_actions()
//   (blinkgui_actions.cpp); astrometryC calls the slot of the item chosen
//   (AstrometryItem, hooks.hpp).
// - A window that stays open beside the main windows gives the main loop a
//   LoopButton (add_loop_button) for each of its buttons without callback.
// - A window that follows a frame subscribes to the frame events of the
//   hook table once it is built, e.g.
//       hooks.frame_changed.push_back([](int n, FrameChange what) { ... });
//   (FrameChange::Shown: the canvas now shows frame n; Wcs, Stars, Pixels,
//   Markers: that part of frame n changed), and likewise frame_loaded and
//   frame_removed.
#pragma once

#include <forms.h>

#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"
#include "blinkgui_canvas.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_panel.hpp"
#include "xf_hooks.hpp"

// ---- Entry points of the Astrometry menu and the buttons of other windows ----

// What the Astrometry menu, the Telescope control and Asteroids buttons
// call. Entries left empty do nothing; the modules that own the windows
// fill them in install_astrometry_actions().
struct AstrometryActions {
    // Dialogs opened with the menu and their own item number.
    std::function<void(FL_OBJECT* menu, int item)> edit_parameters, edit_options, edit_catalogs,
        show_settings, edit_mail;
    // Drivers acting on one frame of the array.
    std::function<void(std::vector<Frame>& frames, int n)> detect_stars, match_stars, star_list,
        load_star_list;
    std::function<void()> show_report;
    std::function<void()> show_telescope_control;
    std::function<void(int data)> asteroids;
    // Clicked-object windows for image star k of frame n (mode 0: Accept and
    // Reject, mode 1: OK); the text is the object name shown and edited.
    // They return 1 when the object was accepted.
    std::function<int(std::vector<Frame>& frames, int n, int k, std::string& text, int mode)> showstar,
        showcomet;
};
extern AstrometryActions astrometry_actions;

// A button without callback of a window that stays open beside the main
// windows, and what the main loop does when the toolkit returns it.
struct LoopButton {
    std::function<FL_OBJECT*()> button;  // the button, or nullptr while its window is not built
    std::function<void()> action;
};
void add_loop_button(LoopButton b);

// Fills astrometry_actions and the loop buttons; called once at start-up.
void install_astrometry_actions();

// A window's close box (the window manager's delete message) and the button
// it presses: the window's Close, Cancel or OK (blinkgui_actions.cpp lists
// them). The form is nullptr while the window is not built.
struct CloseBox {
    std::function<FL_FORM*()> form;
    std::function<FL_OBJECT*()> button;
};
void add_close_box(CloseBox b);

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

// ---- Start-up, loop and the blink window's menus (blinkgui.cpp) ----

void astrometryC(FL_OBJECT* menu, long data);
void helpC(FL_OBJECT* menu, long data);
void info();
void readme(const char* text, FL_OBJECT* menu, int item);
void quitC(FL_OBJECT* button, long data);
void telescope_controlC(FL_OBJECT* button, long data);
void blinkC(FL_OBJECT* button, long data);
void do_blink();
// One pass of the main loop: poll, handle returned objects, blink step.
void main_loop_pass();
// Greys (active false) or un-greys an item of the Astrometry menu
// (AstrometryItem, hooks.hpp).
void set_astrometry_item(int item, bool active);
// Stops blinking and sets the Blink button off.
void stop_blinking();
// Appends a line to the diagnostics trace named by VORNASKEL_TRACE, if any.
void trace_line(const std::string& line);

// Argument vector of the Manual item: the words of the browser setting, then
// the help file as one argument. Empty when either is not set.
std::vector<std::string> manual_command(const std::string& browser, const std::string& helpfile);
// Help -> Manual: starts the browser setting on the help file; when the
// help file cannot be read or the browser cannot be started, an alert says
// so. Nothing happens when either setting is empty.
void show_manual();
