// The image canvas, the zoom boxes, the pan view and the buttons acting on
// them (blinkgui_canvas.cpp).
#pragma once

#include <forms.h>

#include <vector>

#include "blink.hpp"

int freeobj_blinkW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev);
int freeobj_panW_handle(FL_OBJECT* ob, int event, FL_Coord mx, FL_Coord my, int key, void* xev);
// draw_image() is declared in window_links.hpp: other windows draw too.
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
// Fills the canvas and both zoom boxes with their background colour and
// empties the read-outs (x, y, value, RA, Dec).
void blank_canvas();
// Shows what the canvas holds now: the current frame, or with none loaded
// a blank canvas titled "(no image)". A load that failed may have drawn its
// half-made frame (and its title) while its messages were on screen.
void show_canvas_frame();
