// The front end's start-up steps and its calls into settings, frame loading,
// pixel access and rendering (blinkgui_glue.cpp).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <vector>

#include "blink.hpp"
#include "xf_context.hpp"

// Fills the shared X context after fl_initialize and subscribes the pixmaps
// to the frame events (install_render_hooks).
void gui_x_init(Display* d);
// Records the canvas window once the blink window is shown.
void gui_canvas_ready();

// Start-up steps: the settings file, the catalog probe, an image-list file
// given with -i, and one FITS file of the command line. gui_load_list
// returns load_file's status (VK_FAIL: the list was refused, nothing shown).
void gui_load_settings();
void gui_check_catalogs();
int gui_load_list(const char* path);
void gui_load_argument(const char* path);

// Pixel (x, y) of an image, 0 outside it.
uint16_t gui_video_point(const ImageInfo& in, int x, int y);
// Display level of value v by frame n's grey curve (0 .. top_level).
int gui_correct(std::vector<Frame>& frames, int n, uint16_t v);
// Renders frame n into its pixmap.
void gui_render(int n);
// Draws frame n's markers onto its pixmap.
void gui_draw_objects(int n);
// Loads the FITS file path as the next frame (growing the frame array as
// needed); returns its index, or -1 when it could not be loaded (the canvas
// then shows again what it showed before).
int gui_load_frame(const char* path);
// Removes frame m; the later frames move down.
void gui_remove_frame(int m);
// Replaces the image canvas after the blink window changed size and
// re-creates every frame's pixmap at the new size.
void gui_rebuild_canvas();
