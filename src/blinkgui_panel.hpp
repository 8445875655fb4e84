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
