// The front end's start-up steps, frame loading and canvas rebuilding
// (blinkgui_glue.cpp).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "blink.hpp"
#include "xf_context.hpp"

// Fills the shared X context after fl_initialize, subscribes a loaded
// frame's display preparation (prepare_frame_display) first and then the
// pixmaps to the frame events (install_render_hooks).
void gui_x_init(Display* d);
// Records the canvas window once the blink window is shown.
void gui_canvas_ready();

// Start-up steps: the settings file, an image-list file given with -i, and
// one FITS file of the command line. gui_load_list returns load_file's
// status (VK_FAIL: the list was refused, nothing shown).
void gui_load_settings();
int gui_load_list(const char* path);
void gui_load_argument(const char* path);

// Loads the FITS file path as the next frame (growing the frame array as
// needed); returns its index, or -1 when it could not be loaded (the canvas
// then shows again what it showed before).
int gui_load_frame(const char* path);
// Replaces the image canvas after the blink window changed size and
// re-creates every frame's pixmap at the new size.
void gui_rebuild_canvas();
