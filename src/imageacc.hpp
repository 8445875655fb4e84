// Pixel access of a frame, the grey curve and the canvas geometry.
//
// Pixel positions are 0-based (x the column, y the row of the pixel array).
// The canvas geometry here is the one place that decides where an image
// pixel lands on the image canvas: rendering, markers and the pointer
// read-outs all use canvas_geometry(), so a screen pixel always shows the
// image pixel the read-outs report for it.
#pragma once

#include <cstdint>
#include <vector>

#include "blink.hpp"

// Prepares info for a width x height image whose pixels (row 0 first) are
// moved in: sizes, analysed area 1 .. width-2 by 1 .. height-2, the row
// table, the six basic detection parameters at their built-in values
// (sigma 5, gridsize 30, minbright 50, starsize 2, edge 0, satlevel 65536);
// then every batch option of count_options that is not -999 (gridsize, sigma,
// starsize, minbright, edge, satlevel, inner, outer, aperture) replaces the
// frame's value. aperture, inner and outer are otherwise left as they are.
void set_image_parameters(ImageInfo& info, int32_t width, int32_t height, std::vector<uint16_t>&& pixels);

// Pixel value at (x, y); 0 outside the image.
uint16_t video_point(const ImageInfo& info, int32_t x, int32_t y);
// Stores value at (x, y); a position outside the image is ignored.
void set_point(ImageInfo& info, int32_t x, int32_t y, uint16_t value);
// Inverts all 16 bits of the pixel at (x, y); ignored outside the image.
void xor_point(ImageInfo& info, int32_t x, int32_t y);

// Display level of a pixel value through frame n's grey curve: on the first
// segment k (1 .. ngam-1) with gamx[k-1] <= v <= gamx[k], the level is
// trunc((v - gamx[k-1]) * kg[k] + gamy[k-1]); a segment whose two nodes are
// equal has slope 0. Values on no segment give 0. The result always lies in
// 0 .. state.top_level.
int32_t correct(const std::vector<Frame>& frames, int n, uint16_t value);

// Makes frame n's grey curve (ngam nodes, which must exist) a straight line
// from (vmin, 0) to (vmax, top_level).
void set_lin(std::vector<Frame>& frames, int n);

// Where frame n's analysed area (with its one-pixel frame) lies on a canvas
// of W x H screen pixels. Screen pixel (offx + i, offy + j), 0 <= i < iw and
// 0 <= j < ih, shows image pixel (source_x(i), source_y(j)) when both are
// shown (column_shown, row_shown); every other canvas pixel is background.
struct CanvasGeometry {
    float s = 1;          // image pixels per screen pixel
    int32_t iw = 0, ih = 0;      // rendered area, screen pixels
    int32_t offx = 0, offy = 0;  // its top-left corner on the canvas
    float x0 = 0, y0 = 0;        // xmin + dx - 1, ymin + dy - 1
    int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    float dx = 0, dy = 0;

    int32_t source_x(int32_t i) const { return to_pixel(static_cast<double>(i * s + x0) + 0.5); }
    int32_t source_y(int32_t j) const { return to_pixel(static_cast<double>(s * j + y0) + 0.5); }
    // Truncation held to the int32 range, so that absurd offsets give
    // columns that are simply not shown; NaN gives the lowest.
    static int32_t to_pixel(double v)
    {
        if (v >= 2147483647.0) return INT32_MAX;
        return v > -2147483648.0 ? static_cast<int32_t>(v) : INT32_MIN;
    }
    // One column fewer is shown at the right than rows at the bottom.
    bool column_shown(int32_t sx) const { return sx >= xmin - 1 && sx <= xmax; }
    bool row_shown(int32_t sy) const { return sy >= ymin - 1 && sy <= ymax + 1; }
    // Screen position inside the rendered area (add offx, offy for the
    // canvas) of the image position (x, y).
    float screen_x(float x) const { return (x - xmin + 1 - dx) / s; }
    float screen_y(float y) const { return (y - ymin + 1 - dy) / s; }
    // Image pixel shown at canvas position (cx, cy); false when the canvas
    // shows background there.
    bool image_pixel_at(int32_t cx, int32_t cy, int32_t& x, int32_t& y) const;
};

// The geometry of frame n on a W x H canvas: with w' = xmax - xmin + 2 and
// h' = ymax - ymin + 2, s = max(w'/(W-1), h'/(H-1)) in single precision,
// iw = trunc(0.5 + w'/s), ih = trunc(0.5 + h'/s), offx = (W - iw)/2,
// offy = (H - ih)/2. A canvas smaller than 2 x 2 gets an empty rendered area.
CanvasGeometry canvas_geometry(const Frame& f, int32_t W, int32_t H);

// The display levels of the rendered area, row by row (iw x ih entries),
// background (level 0) where no image pixel is shown. Touches each rendered
// screen pixel once, whatever the image size.
void render_levels(const std::vector<Frame>& frames, int n, const CanvasGeometry& g, std::vector<uint8_t>& levels);

// A square table of weights for the uncalled filter operations.
struct Filter {
    float sigma = 0;
    int32_t size = 0;
    float radius = 0;
    std::vector<std::vector<float>> g;  // size rows of size weights
};

// Fills f with the Mexican-hat weights of sigma within radius (no caller).
void set_gaussian_filter(Filter& f, float sigma, float radius);
// Weighted sum over the window centred on (x, y) divided by the plain sum,
// only pixels strictly inside the analysed area counted (no caller).
float convolve(const Filter& f, const ImageInfo& info, int32_t x, int32_t y);
// Smooths the image in place with the four neighbours (no caller).
void blur(ImageInfo& info);
