// The computing side of the clicked-object windows: the read-out texts, the
// sky position shown for the object, the bounds of the aperture counters,
// re-measurement by aperture photometry, the search radius and the
// geometry of the zoomed view. No toolkit here; showstar_form.cpp puts
// these on the screen.
//
// Pixel positions are 0-based; the header WCS takes 1-based pixels, so the
// sky position of (x, y) is that of (x + 1, y + 1). Angles are degrees.
#pragma once

#include <string>

#include "asteroids/asteroids.hpp"
#include "blink.hpp"

// "x = %.2f", "y = %.2f" of the star's position.
std::string object_x_text(const Star& s);
std::string object_y_text(const Star& s);
// "v = %.0f" of the star's flux, "v = -" when the flux is not a number.
std::string object_v_text(const Star& s);
// "m = %.2f" of 2.5 (magfac - log10 |flux|) with frame f's zero point;
// "m = -" when the frame has no zero point (magfac 0) or the value is not a
// finite number (flux 0 or not a number).
std::string object_m_text(const Frame& f, float flux);
// "RA = %s" and "DEC = %s" with the colon-separated sexagesimal texts.
std::string object_ra_text(double ra);
std::string object_dec_text(double dec);

// Sky position of the 0-based pixel (x, y) by frame f's header WCS; RA
// brought below 360. False (ra, dec untouched) when the conversion fails.
bool object_header_sky(const Frame& f, double x, double y, double& ra, double& dec);

// The RA and DEC read-outs of a newly opened window. A matched frame shows
// the star's own position; otherwise a frame whose header holds a WCS shows
// the header's position of the star, which is stored into the star;
// otherwise both read-outs are a single blank.
struct SkyTexts {
    std::string ra, dec;
};
SkyTexts object_sky_on_opening(const Frame& f, Star& s);

// Bounds of the comet window's "Inner circle" and "Outer circle" counters,
// small step 0.1 and large step 1.0. Opening bounds the inner radius by
// 0.1 .. outer - 1 and the outer one by inner + 1 .. 30; after the inner
// radius was changed the outer counter is bounded by inner + 1 .. 50, after
// the outer one the inner counter again by 0.1 .. outer - 1. An upper bound
// below the lower one is raised to it, so a counter never gets an empty
// range.
struct CounterBounds {
    double min = 0, max = 0;
};
constexpr double COUNTER_SMALL_STEP = 0.1, COUNTER_LARGE_STEP = 1.0;
CounterBounds inner_counter_bounds(float outer);
CounterBounds outer_counter_bounds(float inner, bool after_inner_change);

// Measures the star again by aperture photometry in frame f (its radii
// inner and outer, centred on the star, the fill started from the brightest
// pixel near it) and stores the flux and centroid into the star. When the
// measurement gives no number (no annulus pixel, unusable radii) the star
// keeps its position and flux and the result is false.
bool remeasure_object(Frame& f, Star& s);

// The "dist=" input after an entry: the number read from text, at most 300
// and above 0 (0 or less, or no number, becomes 0.01), with "%.2f".
std::string search_radius_text(const char* text);

// The zoomed view of a canvas of w x h screen pixels around a star at
// (x, y): nx by ny image pixels of zoom x zoom screen pixels, the first
// column c0 and row r0, and the cross-hair at (cross_x, cross_y) from the
// canvas's corner.
struct ZoomView {
    int nx = 0, ny = 0;
    int c0 = 0, r0 = 0;
    int cross_x = 0, cross_y = 0;
};
ZoomView zoom_view(int w, int h, int zoom, double x, double y);
// Radius in screen pixels of an aperture circle of radius r image pixels.
int zoom_circle_radius(int zoom, float r);

// ---- Identification -------------------------------------------------------

// Whether the star in frame f has a sky position to ask the identification
// server about: the frame is matched or its header holds a WCS.
bool object_has_sky_position(const Frame& f);

// Row of the identification chooser: number, designation, RA, Dec,
// magnitude and distance ("%5d %19s %s %s %5.2f %8.2f").
std::string nearby_row(const AsteroidRecord& r);

// Index of the record with the smallest distance (the first of equal ones);
// -1 when n is 0.
int nearest_record(const AsteroidRecord* records, int n);

// What the Object input gets for a chosen object: its number ("%d") when it
// has one, else the packed form of its designation; a designation that has
// no packed form is given as it stands, without surrounding blanks.
std::string object_text_of(const AsteroidRecord& r);
