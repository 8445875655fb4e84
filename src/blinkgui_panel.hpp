// The control panel's two sides, the FITS header windows and the grey and
// colour display tables (blinkgui_panel.cpp).
#pragma once

#include <forms.h>

#include <vector>

#include "blink.hpp"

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
// The plot-range arrows under each side's plots, in their order from the
// left: side s's arrow a calls histadjC with 1 + RANGE_ARROWS * s + a. Each
// moves one bound of the plots' range by 100, 1000 or 10000 for the left,
// middle or right mouse button.
enum RangeArrow : int {
    RANGE_LOW_UP = 0,
    RANGE_LOW_DOWN = 1,
    RANGE_HIGH_DOWN = 2,
    RANGE_HIGH_UP = 3,
    RANGE_ARROWS = 4,
};
void histadjC(FL_OBJECT* button, long k);
void deltaxC(FL_OBJECT* input, long s);
void deltayC(FL_OBJECT* input, long s);
// The display tables the blink window's Grey and Color buttons choose: the
// callback data of colormapC.
enum DisplayTable : long {
    TABLE_GREY = 1,
    TABLE_COLOR = 2,
};
void colormapC(FL_OBJECT* button, long k);
int define_greymap();
int define_colormap();
// Appends frame n's file name (without directory) to both File choices.
void add_file_choice(int n);
// Closes side s's FITS header window after its "Close" was returned.
void close_header(int s);
// The FITS header window's "Close" of side s (nullptr until built).
FL_OBJECT* header_close_button(int s);
// current_frame() is declared in window_links.hpp: every window asks it.
