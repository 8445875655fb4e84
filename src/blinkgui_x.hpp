// X resources of the front end and the start-up steps that reach the
// settings file, the catalog probe and the frame loader.
#pragma once

#include <X11/Xlib.h>

#include "blinkgui.hpp"

// The toolkit's connection, visual, depth and colour map (which need not
// be the screen default: under some servers the toolkit picks depth 32),
// and a graphics context made for that visual.
struct GuiX {
    Display* display = nullptr;
    Visual* visual = nullptr;
    int depth = 0;
    Colormap colormap = 0;
    GC gc = nullptr;
};
extern GuiX gui_x;

// Fills gui_x after fl_initialize.
void gui_x_init(Display* d);
// Records the canvas window once the blink window is shown.
void gui_canvas_ready();

// Start-up steps: the settings file, the catalog probe, an image-list file
// given with -i, and one FITS file of the command line.
void gui_load_settings();
void gui_check_catalogs();
void gui_load_list(const char* path);
void gui_load_argument(const char* path);
