// Markers of a frame and the image-list file.
//
// Marker k of a frame belongs to image star k of its imagelist for
// k < imagelist.n (until matching reorders the stars). A frame without a
// marker list has obj empty and nobj == objmax == 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blink.hpp"
#include "imageacc.hpp"

// Colour codes (toolkit colour indexes) and shape codes of markers.
enum { MARK_RED = 1, MARK_GREEN = 2, MARK_YELLOW = 3, MARK_BLUE = 4, MARK_MAGENTA = 5, MARK_CYAN = 6 };
enum { MARK_CIRCLE = 0, MARK_BOX = 1, MARK_DIAMOND = 2, MARK_UPTRIANGLE = 3, MARK_DOWNTRIANGLE = 4 };

// Reads an image-list file: frame lines (file name, dx, dy) load a frame,
// marker lines (x, y, size, label [, colour [, shape]]) add a marker and
// its image star to the most recently loaded frame. Lines are read whole;
// a last line without a line end is processed too. A frame line whose
// offsets, or a marker line whose position or size, lie beyond 1e6 pixels
// or are not numbers is reported on standard error ("Offset out of range:
// ignoring line %s", "Position out of range: ignoring line %s") and skipped.
// Lines of another number of words and marker lines whose values do not
// read are skipped too; after the last line they are listed in the error
// list, each once ("Line %d of %s not understood, skipped."). Lines holding
// only blanks are passed over silently. Marker lines after a frame line
// that loaded no frame are skipped and listed in the same error list ("Line
// %d of %s marks an image that was not loaded, skipped."). The whole file is
// read before any line is used: an unreadable file or a directory ends the
// program with status 1 ("Can not open file %s"), and so does a binary file
// (one holding a NUL byte, or starting like a FITS header: "File %s is not
// an image list (a binary file or a FITS image)"). Every loaded frame is announced as
// changed (Pixels) once its offsets and marker room are set, and as changed
// (Markers) after the last line; the first two frames go to the panel slots
// (the first one to both sides).
// Returns VK_OK.
int load_file(const std::string& name);

// Gives frame n an empty marker list with room for capacity markers; any
// previous list must have been removed first.
void reserve_marker_space(std::vector<Frame>& frames, int n, int32_t capacity);

// Appends a marker; a full (or missing) list grows by 1000 entries.
void append_marker(std::vector<Frame>& frames, int n, float x, float y, float size, const std::string& label,
                   int16_t color, int16_t shape);

// Removes marker k (0 <= k < nobj, otherwise nothing happens) and, when
// k < imagelist.n, image star k with it; later ones move down.
void remove_marker(std::vector<Frame>& frames, int n, int k);

// Removes every marker (with its image star) from the last to the first and
// releases the list. Does nothing for a frame without a list.
void remove_all_markers(std::vector<Frame>& frames, int n);

// Colour code of a colour name (red 1 ... cyan 6, any letter case); 1 for an
// empty or unknown name.
int16_t find_marker_color(const std::string& name);
// Shape code of a shape name (circle 0, box 1, diamond 2, uptriangle 3,
// downtriangle 4, any letter case); 0 for an empty or unknown name.
int16_t find_marker_shape(const std::string& name);

// What drawing marker k of a frame on its pixmap takes, in canvas pixels:
// two circles or two squares (bounding boxes at (x[i], y[i]), sides d[i]),
// or one polyline. kind Nothing when the marker lies outside the analysed area
// widened by one pixel or has an unknown shape.
struct MarkerDrawing {
    enum Kind { Nothing, Circles, Boxes, Lines } kind = Nothing;
    int32_t x[2] = {0, 0}, y[2] = {0, 0}, d[2] = {0, 0};
    std::vector<int32_t> px, py;  // polyline points
};
MarkerDrawing marker_drawing(const Frame& f, int k, const CanvasGeometry& g);
