// Toolkit-free logic of the blink display: blink scheduling, frame indexes
// after an erase, the automatic grey curve, the grey and colour display
// tables, the canvas mapping with its rubber band and pan arithmetic,
// picking of detected stars and the pointer read-out texts.
//
// Pixel positions are 0-based image pixels; window positions are pixels of
// the blink window. Nothing here draws; the front end calls these functions
// and puts the results on the screen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blink.hpp"

// ---- Start-up -----------------------------------------------------------------

// True when the command line names the toolkit's visual or depth ("-visual",
// "-depth", or an abbreviation of either of at least three characters, the
// way the toolkit reads its options). The program then leaves the choice of
// visual to the toolkit; otherwise it asks for the screen's default visual.
bool names_visual_or_depth(int argc, char* const* argv);

// ---- Blinking ---------------------------------------------------------------

// Hundredths of a second slept after a blink step for a Delay counter value
// given in seconds: the value is held in single precision and multiplied in
// double precision, then truncated (0.5 gives 50, 0.7 gives 69). Negative
// values give 0.
int32_t delay_hundredths(float seconds);

// Frame index of the blink step after the one that showed index: the next
// loaded frame, wrapping to 0 after the last of nframes (0 when none is left).
int32_t next_blink_index(int32_t index, int32_t nframes);

// A frame index held across the removal of frame erased, of nframes_after
// remaining frames: an index above the erased one moves down by one, and one
// that falls off the end wraps to 0. Used for the panel slots and blink_index.
int32_t index_after_erase(int32_t index, int32_t erased, int32_t nframes_after);

// ---- Grey curve ---------------------------------------------------------------

// Recomputes the slopes kg[k], k = 1 .. ngam-1, of frame f's grey curve;
// a segment of zero width gets slope 0.
void grey_slopes(Frame& f);

// Mirrors frame m's grey curve (gamy[k] = top_level - gamy[k]) and recomputes
// its slopes. Does not re-render.
void invert_display(std::vector<Frame>& frames, int m);

// Sets frame m of the global frame array from pixel quantiles of its region
// (the analysed area plus its one-pixel ring, at most 50000 samples taken at
// a regular stride in row order): the node below the middle at the 3 %
// quantile with level 0, the next at the 1 - autolevel_high quantile with
// level top_level, the nodes below spread from vmin, those above out to vmax.
// Inverted afterwards when state.inverse is set. Does not re-render. Frames
// without pixels or grey curve are left as they are.
void autolevels(int m);

// ---- Display tables -----------------------------------------------------------

struct Rgb {
    int r, g, b;
};

// Number of display levels for a default visual with map_entries colour-map
// entries: min(128, entries - 30), at least 2.
int display_levels(int map_entries);

// Grey of level i for the table whose highest level is top_level (0 .. 255).
int grey_value(int i, int top_level);

// Entry e (0 .. 254) of the 255-entry colour ramp; every component is a
// multiple of 4 between 0 and 252.
Rgb color_ramp(int e);

// Colour of level i of the colour table with top_level + 1 levels.
Rgb color_value(int i, int top_level);

// ---- Canvas mapping --------------------------------------------------------------

// How a frame's region fills an image canvas of cw x ch screen pixels whose
// top-left corner is at window position (cx, cy).
struct CanvasMap {
    float s = 1;              // image pixels per screen pixel
    int iw = 0, ih = 0;       // shown image size in screen pixels
    int offx = 0, offy = 0;   // window position of the shown image's top-left pixel
};

// Frame f's region on the canvas, by the same geometry the renderer uses.
CanvasMap canvas_map(const Frame& f, int cw, int ch, int cx, int cy);

// Image column (row) under window column mx (row my): the region origin
// plus the display offset plus the scaled distance from the shown image's
// corner, less half a pixel, truncated.
int pointer_to_pixel(const CanvasMap& m, int region_min, float offset, int mouse, bool is_x);

// Window column (row) in the middle of the screen cell that shows image
// column xp (row yp); reading that window position back with
// pointer_to_pixel gives the pixel again. On a shrunk image (more than one
// image pixel per screen pixel) a pixel that no column shows gives the
// column of the next pixel.
int pixel_to_pointer(const CanvasMap& m, int region_min, float offset, int pixel, bool is_x);

// The same image pixel seen in another frame: its position less the current
// frame's offset plus the other frame's offset, truncated.
int pixel_in_other(int pixel, float offset_current, float offset_other);

struct ImageRegion {
    int xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    bool operator==(const ImageRegion& o) const
    {
        return xmin == o.xmin && ymin == o.ymin && xmax == o.xmax && ymax == o.ymax;
    }
};

// Keeps a region inside 1 .. width-2 by 1 .. height-2 and at least 2 x 2
// pixels, moving the far edge first and the near edge only when the far
// edge has no room.
ImageRegion clamp_region(ImageRegion r, int width, int height);

// ImageRegion chosen by a rubber band with window corners (x0, y0) and (x1, y1)
// in any order, on a frame of width x height pixels whose region is cur and
// offsets dx, dy, shown with mapping m.
ImageRegion rubber_band_region(const CanvasMap& m, const ImageRegion& cur, float dx, float dy,
                          int x0, int y0, int x1, int y1, int width, int height);

// The rectangle of the pan view (x, y, w, h) that stands for a region of a
// width x height image. With for_drawing the sides are reduced by 2 when
// they equal the pan object's size.
struct PanRect {
    int x = 0, y = 0, w = 0, h = 0;
};
PanRect pan_rect(const ImageRegion& r, int width, int height, int px, int py, int pw, int ph,
                 bool for_drawing);

// Position of the dragged pan rectangle rect when the pointer has moved from
// (press_x, press_y) to (mx, my), kept inside the pan object.
PanRect pan_drag(const PanRect& rect, int press_x, int press_y, int mx, int my,
                 int px, int py, int pw, int ph);

// ImageRegion after the pan rectangle found at the press (start) was dropped at
// drop: the region moves, keeping its size where the image allows. A drop at
// the press position returns cur unchanged.
ImageRegion pan_drop_region(const ImageRegion& cur, const PanRect& start, const PanRect& drop,
                       int width, int height, int px, int py, int pw, int ph);

// ---- Picking -----------------------------------------------------------------------

// Index of the image star nearest to (x, y) within a squared distance of
// max_d2 (bounds included), the first one winning a tie; -1 when none.
int nearest_star(const StarList& list, double x, double y, double max_d2 = 25.0);

// Name of a catalog letter: "ACT" for 'a', "SA" for 'u', "GSC" for 'g',
// empty for any other.
const char* catalog_name(int letter);

// Object text of a matched star: the catalog name, a blank and the number in
// 12 columns without decimals; empty when the number is 0.
std::string catalog_label(const Star& s);

// ---- Read-outs -------------------------------------------------------------------------

// Right ascension in degrees as "%2d:%02d:%06.3f" hours, minutes, seconds;
// brought into 0 .. 360 first and rounded to milliseconds before it is split,
// so 60 seconds never show.
std::string readout_ra(double ra);

// Declination in degrees as "%c%2d:%02d:%05.2f": sign, degrees, minutes and
// seconds, rounded to hundredths of a second before it is split.
std::string readout_dec(double dec);

// Sky position of 0-based pixel (x, y) by the header WCS; false when the
// conversion fails. A right ascension of 360 or more is reduced by 360.
bool readout_sky(const FitsHeaderInfo& h, int x, int y, double& ra, double& dec);
