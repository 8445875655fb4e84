// Rendering frames into their pixmaps and drawing their markers (X side).
//
// All geometry comes from canvas_geometry() and marker_drawing(), so the
// picture agrees with the pointer read-outs of the canvas.
#pragma once

#include <cstddef>
#include <vector>

#include "blink.hpp"

// Creates frame n's pixmap of state.canvas_w x state.canvas_h at the
// toolkit's depth, freeing any previous one.
void create_frame_pixmap(std::vector<Frame>& frames, int n);
// Frees frame n's pixmap, if any, and clears frames[n].pixmap.
void free_frame_pixmap(std::vector<Frame>& frames, int n);

// Renders frame n into its pixmap: background of level 0, the analysed
// area scaled and centred through the grey curve (nearest neighbour, each
// screen pixel once), then the markers. The one-line note "Setting the
// image" is shown meanwhile.
void set_image(std::vector<Frame>& frames, int n);

// Draws frame n's markers onto its pixmap (nothing when show_markers is 0).
void draw_objects(std::vector<Frame>& frames, int n);

// Bytes of a width x height image in the server's pixmap format for depth;
// 0 when the server lists no format of that depth.
size_t pixmap_size(int width, int height, int depth);

// Subscribes the pixmaps to the frame events: a loaded frame gets its
// pixmap, a removed one loses it, changed pixels or stars render the frame
// anew and added markers are drawn onto it.
void install_render_hooks();
