// The front end's X start-up and the start-up steps that reach the
// settings file, the catalog probe and the frame loader.
#pragma once

#include <X11/Xlib.h>

#include "blinkgui.hpp"
#include "xf_context.hpp"

// Fills the shared X context after fl_initialize and installs the
// rendering hooks.
void gui_x_init(Display* d);
// Records the canvas window once the blink window is shown.
void gui_canvas_ready();

// Start-up steps: the settings file, the catalog probe, an image-list file
// given with -i, and one FITS file of the command line.
void gui_load_settings();
void gui_check_catalogs();
void gui_load_list(const char* path);
void gui_load_argument(const char* path);
