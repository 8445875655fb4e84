// The background model of a detection run: a grid of nodes, each holding
// the median of the pixels of a box around it and a robust deviation, the
// interpolation of both at any pixel, the threshold test, and the ring write
// around the analysed area.
//
// Node (i, j) (i the column 0 .. nx-1, j the row 0 .. ny-1) stands at pixel
// (half + grid * i, half + grid * j), with grid = info.gridsize (at least 2),
// half = grid / 2, nx = width / grid + 2 and ny = height / grid + 2. The box
// of a node is the 2 grid x 2 grid pixels from (xc - grid, yc - grid), kept
// to the analysed area xmin .. xmax, ymin .. ymax (inclusive, 0-based).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "blink.hpp"

// A two-dimensional table of floats indexed [column][row].
struct BackgroundGrid {
    int32_t nx = 0, ny = 0;
    std::vector<float> v;   // column after column

    float* operator[](int32_t i) { return v.data() + static_cast<size_t>(i) * ny; }
    const float* operator[](int32_t i) const { return v.data() + static_cast<size_t>(i) * ny; }
    // Gives the table nx x ny entries, all 0.
    void reserve(int32_t columns, int32_t rows);
    // Releases the entries.
    void release();
};

// The background and deviation grids of the running detection; background
// and above_threshold read them.
extern BackgroundGrid avg;
extern BackgroundGrid sgm;

// The pixel value at 0-based (x, y); 0 outside the image.
inline uint16_t pixel_value(const ImageInfo& info, int32_t x, int32_t y)
{
    if (x < 0 || y < 0 || x >= info.width || y >= info.height) return 0;
    return info.pi[static_cast<size_t>(y)][x];
}

// Node columns and rows of the grid of an image (grid at least 1).
inline int32_t grid_columns(const ImageInfo& info) { return info.width / info.gridsize + 2; }
inline int32_t grid_rows(const ImageInfo& info) { return info.height / info.gridsize + 2; }

// Fills the two grids (reshaped to nx x ny) with the median background and
// the deviation of every node, and the mean of both over the nodes with data
// (a box of fewer than two pixels of the analysed area has none and holds
// 0, 0). Where the progress window is shown (progress_shown()) it writes
// "Background %d of %d" into it for every node and polls for Cancel after
// every node column; elsewhere it neither writes nor polls. Returns 0 when done, 1 when cancelled (grids partly filled).
int povprecja(const ImageInfo& info, BackgroundGrid& avg, BackgroundGrid& sgm,
              float* average_background, float* average_deviation);

// The interpolated background at pixel (x, y), truncated toward zero.
int32_t background(const ImageInfo& info, int32_t x, int32_t y);

// The background at pixel (x, y) as interpolated, before truncation, with
// the interpolated deviation in *deviation: background gives the first
// truncated, and above_threshold compares the pixel value with
// first + sigma * deviation.
float interpolate(const ImageInfo& info, int32_t x, int32_t y, float* deviation);

// 1 when the pixel value lies strictly above bg + sigma * s, bg and s being
// the background and the deviation interpolated at the pixel; else 0.
// Writes s to *deviation in either case.
int above_threshold(const ImageInfo& info, int32_t x, int32_t y, float* deviation);

// The thresholds of above_threshold for the pixels x0 .. x1 of row y (all
// inside the image) into out[0 .. x1 - x0]: pixel (x, y) is above the
// threshold exactly when float(value) > out[x - x0]. The same arithmetic as
// above_threshold, without its per-pixel lookups.
void threshold_row(const ImageInfo& info, int32_t y, int32_t x0, int32_t x1, float* out);

// Builds the tables that place the image's columns and rows in the grid
// (otherwise built by the first interpolation after the grid changed).
// Once it has run, background, above_threshold and threshold_row only read
// shared state and may run on several threads at once, until the grid or
// the image shape changes.
void prepare_interpolation(const ImageInfo& info);

// Writes value, as a 16-bit pixel, into the one-pixel ring just outside the
// analysed area: columns xmin - 1 and xmax + 1 for the rows ymin .. ymax,
// then rows ymin - 1 and ymax + 1 for the columns xmin - 1 .. xmax + 1.
// Ring pixels that fall outside the image are skipped.
void rob(ImageInfo& info, int32_t value);
