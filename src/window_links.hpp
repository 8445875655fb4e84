// How the windows reach the main windows (the control panel and the blink
// window): the Astrometry menu's items, the frame the canvas shows, the
// entry points behind the menu and the buttons of other windows, the
// buttons the main loop answers and the close boxes. A window includes
// this header, not blinkgui.hpp; the main windows implement it
// (blinkgui.cpp, blinkgui_actions.cpp, blinkgui_canvas.cpp,
// blinkgui_panel.cpp).
//
// How a window joins the program:
// - name.cpp, in the core: the formats, checks and state changes of the
//   window, no toolkit; tested headless. name_form.cpp beside it: the
//   builder and thin callbacks that read the widgets, call one core
//   function and show the status (newwcs.cpp / newwcs_form.cpp). Both go
//   into their lists in src/CMakeLists.txt (VK_CORE_SRC, VK_GUI_SRC).
// - name_form.cpp includes what it uses: its own header, this one,
//   gui_state.hpp for the window records, the headers of other windows it
//   opens, forms.h and core headers. The main windows' own headers
//   (blinkgui*.hpp) are for the main windows' files.
// - A window opened from the Astrometry menu or a button of another window
//   fills its slot of astrometry_actions in install_astrometry_actions()
//   (blinkgui_actions.cpp); astrometryC calls the slot of the item chosen
//   (AstrometryItem).
// - A window that stays open beside the main windows gives the main loop a
//   LoopButton (add_loop_button) for each of its buttons without callback,
//   and its close box presses its Close, Cancel or OK (install_close_boxes,
//   blinkgui_actions.cpp).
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

// ---- The Astrometry menu ----

// Items of the Astrometry menu, numbered from 1 as the toolkit counts them
// (menu greying, the menu callback). Item 7 is the blank separator.
enum AstrometryItem : int {
    ITEM_EDIT_PARAMETERS = 1,
    ITEM_DETECT_STARS = 2,
    ITEM_MATCH_STARS = 3,
    ITEM_SAVE_STAR_LIST = 4,
    ITEM_LOAD_STAR_LIST = 5,
    ITEM_DO_ASTROMETRY = 6,
    ITEM_SEPARATOR = 7,
    ITEM_OPTIONS = 8,
    ITEM_CATALOGS = 9,
    ITEM_SETTINGS = 10,
    ITEM_MAIL_RESULTS = 11,
    ITEM_SHOW_REPORT = 12,
    ASTROMETRY_ITEMS = 12,
};
// The menu's entries in item order, as the toolkit takes them.
constexpr const char* ASTROMETRY_MENU =
    " Edit parameters | Detect stars | Match stars | Save star list | Load star list | "
    "Do astrometry | | Options | Catalogs | Settings | Mail results | Show report";

// Greys (active false) or un-greys an item of the Astrometry menu
// (AstrometryItem). Nothing happens before the blink window is built or
// for a number outside the menu.
void set_astrometry_item(int item, bool active);
// The Astrometry menu itself, for a dialog that greys its own item while it
// is open; nullptr before the blink window is built.
FL_OBJECT* astrometry_menu();

// ---- The canvas ----

// Frames shown on the canvas: the current frame, or -1 when none is loaded
// (blinkgui_panel.cpp).
int current_frame();
// Shows frame n on the canvas: copies its rendered pixmap, titles the blink
// window with its file name, sets "Mark." to its markers and leaves
// astrometry mode (blinkgui_canvas.cpp).
void draw_image(std::vector<Frame>& frames, int n);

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
    // Clicked-object windows for image star k of frame n (mode and result as
    // showstar's in showstar_form.hpp: SHOWSTAR_MEASURE offers Accept and
    // Reject, SHOWSTAR_SHOW OK); the text is the object name shown and
    // edited. They return SHOWSTAR_ACCEPT (1) when the object was accepted,
    // which takes a text that an observation line can name.
    std::function<int(std::vector<Frame>& frames, int n, int k, std::string& text, int mode)> showstar,
        showcomet;
};
extern AstrometryActions astrometry_actions;

// ---- The main loop and the close boxes ----

// A button without callback of a window that stays open beside the main
// windows, and what the main loop does when the toolkit returns it.
struct LoopButton {
    std::function<FL_OBJECT*()> button;  // the button, or nullptr while its window is not built
    std::function<void()> action;
};
void add_loop_button(LoopButton b);

// A window's close box (the window manager's delete message) and the button
// it presses: the window's Close, Cancel or OK (blinkgui_actions.cpp lists
// them). The form is nullptr while the window is not built.
struct CloseBox {
    std::function<FL_FORM*()> form;
    std::function<FL_OBJECT*()> button;
};
void add_close_box(CloseBox b);

// ---- The blink window ----

// Stops blinking and sets the Blink button off.
void stop_blinking();
// Appends a line to the diagnostics trace named by VORNASKEL_TRACE, if any.
void trace_line(const std::string& line);
