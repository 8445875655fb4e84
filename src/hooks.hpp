// The one way the computing core reaches the user interface.
//
// The core never calls the toolkit. Whatever it needs of the windows goes
// through this table: the interactive start-up installs the toolkit versions,
// batch runs install install_batch_hooks() (standard error, never blocking),
// and tests install scripted ones. Every entry is always callable: an empty
// std::function is never left in the table by the installers below.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Hooks {
    // A message box with a title line and up to two further lines.
    std::function<void(const char* title, const char* line1, const char* line2)> alert;
    // A yes/no question; returns 1 for yes, 0 for no.
    std::function<int(const char* text)> question;
    // A choice among up to three buttons (empty labels are absent);
    // returns 1..3 for the button pressed, 0 when none could be chosen.
    std::function<int(const char* text, const char* b1, const char* b2, const char* b3)> choice;

    // The error-list window: shows the texts and returns when closed.
    std::function<void(const std::vector<std::string>& texts)> show_errors;

    // The modal progress window and its Cancel button.
    std::function<void(const char* title)> open_message;
    std::function<void(const char* text)> write_message;
    std::function<void()> close_message;
    // Polls the interface without blocking; true when Cancel was pressed.
    std::function<bool()> poll_cancel;

    // Greys (active false) or un-greys Astrometry menu item 1..12.
    std::function<void(int item, bool active)> menu_item_active;
    // Refreshes the read-outs of a control-panel side (0 or 1).
    std::function<void(int side)> show_frame_info;
    // Automatic grey levels of frame n.
    std::function<void(int n)> autolevels;
    // Adds frame n to the File choices of both panel sides.
    std::function<void(int n)> add_file_choice;
    // Redraws frame n into its pixmap and, when shown, onto the canvas.
    std::function<void(int n)> redraw;
    // File selector number `selector` titled `prompt`, opened on `directory`
    // with `pattern` and the proposed file `name`; returns the chosen path,
    // empty when cancelled. A choice stores the selector's directory,
    // pattern and file name back into the three texts.
    std::function<std::string(int selector, const char* prompt, std::string& directory,
                              std::string& pattern, std::string& name)> select_file;
    // Shows the astrometry report window (unless shown) with these lines.
    std::function<void(const std::vector<std::string>& lines)> fill_report;
    // The modal WCS window: shows seven old and seven new values (CRVAL1,
    // CRVAL2, CRPIX1, CRPIX2, CDELT1, CDELT2, CROTA2) and returns the button
    // pressed: WCS_YES, WCS_NO or WCS_WRITE (newwcs.hpp).
    std::function<int(const std::vector<std::string>& old_values, const std::vector<std::string>& new_values)> show_wcs;
    // Refreshes the Image parameters window from frame n when it is shown.
    std::function<void(int n)> refresh_parameters;
    // Replaces the three display values Save writes (colour flag, inverse
    // flag, delay in seconds) with those of the Settings window's buttons.
    std::function<void(int16_t& color, int16_t& inverse, float& delay)> settings_display;
    // Creates frame n's pixmap of canvas_w x canvas_h (freeing an old one).
    std::function<void(int n)> create_pixmap;
    // Frees frame n's pixmap, if any, and clears frame[n].pixmap.
    std::function<void(int n)> free_pixmap;
    // Renders frame n into its pixmap (grey curve, then markers).
    std::function<void(int n)> set_image;
    // Draws frame n's markers onto its pixmap.
    std::function<void(int n)> draw_objects;
};

extern Hooks hooks;

// Hooks of the batch modes: messages go to standard error, nothing blocks,
// questions are answered from standard input (end of input counts as No /
// Cancel), the progress window and the menus do nothing.
void install_batch_hooks();

// Hooks that do nothing and answer No; the state the tests start from.
void install_null_hooks();
