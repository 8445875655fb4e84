// Aperture photometry of one object: the sky level and its deviation from
// the pixels of an annulus, the object's pixels collected by a descending
// flood fill inside the inner circle, and the background-subtracted flux
// with its flux-weighted centroid.
//
// Coordinates are 0-based image pixels; pixel (i, j) covers the square from
// (i - 0.5, j - 0.5) to (i + 0.5, j + 0.5). A pixel touches a circle when at
// least one of its corners lies strictly inside it. Pixels outside the image
// read as 0. Not reentrant: the annulus buffer and the fill stack are shared.
#pragma once

#include <cstdint>

#include "blink.hpp"

// The sums of the pixels that aperture_visit collects.
struct ApertureSums {
    int32_t count = 0;   // pixels collected
    int64_t sv = 0;      // sum of values
    int64_t sx = 0;      // sum of x
    int64_t sy = 0;      // sum of y
    double sxv = 0;      // sum of x * value
    double syv = 0;      // sum of y * value
};

// Measures the object at (x, y) with the annulus between the inner and the
// outer radius (pixels). With find_peak_flag set the fill starts from the
// brightest pixel touching the circle of radius inner + 0.5 around (x, y).
// Returns the flux and writes the centroid to *cx, *cy. Returns NaN (and
// writes NaN) when nothing can be measured: radii that are not finite, a
// negative inner radius, an outer radius not above the inner one, or an
// annulus without any pixel.
double aperture(const ImageInfo& info, double x, double y, double inner, double outer,
                double* cx, double* cy, int16_t find_peak_flag);

// The brightest pixel touching the circle of radius r + 0.5 around (x, y),
// reached from ((int)x, (int)y) by moves to strictly brighter pixels within
// 2 columns and rows; of equal values the first found stays.
void find_peak(const ImageInfo& info, double x, double y, double r, int32_t* px, int32_t* py);

// The descending fill from ((int)x, (int)y) over the pixels touching the
// circle of radius r around (x, y): a neighbour joins when it lies above
// level and passes vrh3 against the pixel it is reached from. The seed is
// always collected.
ApertureSums aperture_visit(const ImageInfo& info, double x, double y, float r, int32_t level,
                            int32_t S, float s);

// The number of corners of pixel (i, j) strictly inside the circle of
// radius r around (x, y); corner[] receives r^2 minus the squared distance
// of each corner, in the order (-,-), (+,-), (+,+), (-,+).
int inside(double x, double y, double r, int32_t i, int32_t j, double corner[4]);

// The value rule of the aperture fill for the neighbour (x, y) of a pixel of
// value v: with d' = value(x, y) - S, 1 when sigma * s < d' and
// d' < (v - S) + 0.2 * d' / s, both strictly; a zero deviation admits any
// d' > 0.
int vrh3(const ImageInfo& info, int32_t x, int32_t y, int32_t S, int32_t v, float s);
