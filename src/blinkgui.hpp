// The interactive front end: the control panel `setting`, the blink window
// `blinker` with its image canvas, zoom boxes and pan view, the About, README
// and FITS header windows, their callbacks and the main event loop.
#pragma once

#include <forms.h>

#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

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

// Built sizes of the blink window and the positions the canvas code needs.
constexpr int BLINKER_W = 1000, BLINKER_H = 910;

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
    // Appends the observation line of accepted image star k of frame n,
    // named text, to the mail message and shows the mail window.
    std::function<void(std::vector<Frame>& frames, int n, int k, const std::string& text)> mail_observation;
    // Appends one line to the end of the mail message, building the Mail
    // window first when it is not built, and shows the window.
    std::function<void(const std::string& line)> append_mail_line;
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

// Installs the toolkit versions of the hook table.
void install_xforms_hooks();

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
// Greys (active false) or un-greys item 1..12 of the Astrometry menu.
void set_astrometry_item(int item, bool active);
// Stops blinking and sets the Blink button off.
void stop_blinking();
// Appends a line to the diagnostics trace named by VORNASKEL_TRACE, if any.
void trace_line(const std::string& line);

// Argument vector of the Manual item: the words of the browser setting, then
// the help file as one argument. Empty when either is not set.
std::vector<std::string> manual_command(const std::string& browser, const std::string& helpfile);
// Starts argv without a shell and without waiting for it; the child is
// reaped so that none is left behind. Returns 0 when it was started.
int start_detached(const std::vector<std::string>& argv);

// ---- Canvas, zoom and pan (blinkgui_canvas.cpp) ----

int freeobj_blinkW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev);
int freeobj_panW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev);
void draw_image(std::vector<Frame>& frames, int n);
void draw_zoom(std::vector<Frame>& frames, int n, FL_OBJECT* box, int x, int y);
void show_pan(std::vector<Frame>& frames, int n);
void fullC(FL_OBJECT* button, long data);
void markersC(FL_OBJECT* button, long data);
void upC(FL_OBJECT* button, long data);
void downC(FL_OBJECT* button, long data);
void leftC(FL_OBJECT* button, long data);
void rightC(FL_OBJECT* button, long data);
void circleC(FL_OBJECT* button, long data);
void emptyC(FL_OBJECT* ob, long data);
void zoom1C(FL_OBJECT* ob, long data);
void zoom2C(FL_OBJECT* ob, long data);
void deltatC(FL_OBJECT* ob, long data);
// Leaves the alignment lock: hides "LOCKED !" and the lock buttons.
void end_lock();
// Fills the canvas and both zoom boxes with their background colour.
void blank_canvas();

// ---- Control panel and display tables (blinkgui_panel.cpp) ----

void show_frame_info(std::vector<Frame>& frames, int m, int s);
void show_left_offsets(std::vector<Frame>& frames, int m);
void show_right_offsets(std::vector<Frame>& frames, int m);
void loadC(FL_OBJECT* button, long s);
void eraseC(FL_OBJECT* button, long s);
void fitsC(FL_OBJECT* button, long s);
void nameC(FL_OBJECT* choice, long s);
void turnimageC(FL_OBJECT* button, long s);
void invertC(FL_OBJECT* button, long s);
void autoC(FL_OBJECT* button, long s);
void gammaC(FL_OBJECT* plot, long s);
void greyC(FL_OBJECT* plot, long s);
void histadjC(FL_OBJECT* button, long k);
void deltaxC(FL_OBJECT* input, long s);
void deltayC(FL_OBJECT* input, long s);
void colormapC(FL_OBJECT* button, long k);
int define_greymap();
int define_colormap();
// Appends frame n's file name (without directory) to both File choices.
void add_file_choice(int n);
// Closes side s's FITS header window after its "Close" was returned.
void close_header(int s);
// The FITS header window's "Close" of side s (nullptr until built).
FL_OBJECT* header_close_button(int s);
// Frames shown on the canvas: the current frame, or -1 when none is loaded.
int current_frame();
