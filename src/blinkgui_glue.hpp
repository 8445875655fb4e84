// The front end's calls into frame loading, pixel access and rendering.
#pragma once

#include <cstdint>
#include <vector>

#include "blink.hpp"

// Pixel (x, y) of an image, 0 outside it.
uint16_t gui_video_point(const ImageInfo& in, int x, int y);
// Display level of value v by frame n's grey curve (0 .. top_level).
int gui_correct(std::vector<Frame>& frames, int n, uint16_t v);
// Renders frame n into its pixmap.
void gui_render(int n);
// Draws frame n's markers onto its pixmap.
void gui_draw_objects(int n);
// Loads the FITS file path as the next frame (growing the frame array as
// needed); returns its index, or -1 when it could not be loaded.
int gui_load_frame(const char* path);
// Removes frame m; the later frames move down.
void gui_remove_frame(int m);
// Replaces the image canvas after the blink window changed size and
// re-creates every frame's pixmap at the new size.
void gui_rebuild_canvas();
