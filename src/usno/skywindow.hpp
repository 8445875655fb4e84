// The sky window of a frame as every catalog reader sees it, and the rules
// the three readers (USNO, Guide and ACT) share.
//
// The window is a tangent-plane (gnomonic, "-TAN") pixel grid evaluated by
// CFITSIO's world-coordinate routines: reference value (map.ra, map.dec),
// reference pixel (nx / 2, ny / 2), increments width / nx and height / ny
// degrees per pixel (both positive: RA grows with x, Dec with y), rotation
// map.rotation degrees. Grid coordinates are CFITSIO's: fractional, the grid
// itself spans 0 .. nx and 0 .. ny. A catalog star stores its grid
// coordinates minus 1 (the program's 0-based pixels).
//
// All angles are degrees.
//
// The window lives in usno/, its first reader's folder, but all three
// readers (usno/, guide/ and act/) and the field comparison use it; a new
// catalog reader takes its window and acceptance rules from here too.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "blink.hpp"
#include "files.hpp"

// The room of a reader's list: CATALOG_STARS_MAX, or less when the list's
// storage is smaller.
int catalog_list_room(const std::vector<Star>& stars);


// A message text with its first "%s" replaced by a file name of any length.
std::string message_with_name(const char* fmt, const std::string& name);

// Sky position (ra, dec) to grid coordinates (x, y). Returns CFITSIO's status:
// 0 on success, non-zero when the position has no image on the grid (for
// example more than 90 degrees from the reference point).
int sky_to_grid(const CatalogMap& map, double ra, double dec, double& x, double& y);

// Grid coordinates (x, y) to sky position; RA comes back in [0, 360).
// Returns CFITSIO's status, 0 on success.
int grid_to_sky(const CatalogMap& map, double x, double y, double& ra, double& dec);

// The four grid corners (0, 0), (nx, 0), (nx, ny), (0, ny), in this order,
// as sky positions in corners[i].ra / .dec (nothing else is written; an RA
// of 360 or more is brought below 360). A corner whose conversion fails gets
// the window's reference position and is reported on standard error.
// Returns 0, or 1 (with a message on standard error) when the window has no
// positive extent (width, height, nx or ny not above 0).
int calculate_corners(const CatalogMap& map, Star corners[4]);

// The part of the sky a reader has to look at so that every star lying on
// the grid itself (0 <= x <= nx, 0 <= y <= ny) is seen.
struct SkyWindow {
    // Bounding box of the four corners alone (smallest and largest corner
    // RA and Dec, as the corners come).
    double ra_lo = 0, ra_hi = 0, dec_lo = 0, dec_hi = 0;
    // +1 the north pole lies on the grid, -1 the south pole does (tested only
    // when the north pole does not), 0 neither; pole_x / pole_y are the grid
    // coordinates of that pole.
    int pole = 0;
    double pole_x = 0, pole_y = 0;
    // RA cover of the grid as one unwrapped interval: ra_from in [0, 360),
    // ra_to >= ra_from, possibly beyond 360 when the grid straddles RA 0.
    // full is set when the whole circle has to be read (a pole on the grid).
    bool full = false;
    double ra_from = 0, ra_to = 0;
    // The same cover as one or two ranges inside [0, 360] (two when it
    // straddles RA 0: 0 .. a and b .. 360).
    int nranges = 0;
    double ra_min[2] = {0, 0}, ra_max[2] = {0, 0};
    // Dec limits of the grid: corners and the extremes along its edges
    // (the edges are great-circle arcs whose middle lies nearer a pole than
    // their ends), +90 / -90 with a pole on the grid.
    double dec_min = 0, dec_max = 0;
};

// Computes the window of the map. Returns 0, or 1 when calculate_corners
// reports a window without positive extent (nothing else is printed).
int sky_window(const CatalogMap& map, SkyWindow& w);

// Splits the unwrapped RA interval from .. to (from in [0, 360), to >= from)
// into ranges inside [0, 360]: one range, or two when it passes 360
// (0 .. to - 360 first, then from .. 360); one range 0 .. 360 when it is 360
// degrees or more long. Returns the number of ranges.
int split_ra_interval(double from, double to, double ra_min[2], double ra_max[2]);

// The record acceptance test of one extraction: the fine window widened by
// the margin extarea (a fraction of nx and ny), lower bounds included, upper
// bounds excluded, plus the exclusive magnitude limits.
class RecordTest {
public:
    explicit RecordTest(const CatalogMap& map);

    // True when (ra, dec) converts to grid coordinates inside the margin
    // window; x and y then hold them (not yet minus 1).
    bool position(double ra, double dec, double& x, double& y) const;
    // True when grid coordinates (x, y) lie inside the margin window.
    bool inside(double x, double y) const
    {
        return x_min_ <= x && x < x_max_ && y_min_ <= y && y < y_max_;
    }
    // True when minmag < mag < maxmag.
    bool magnitude(float mag) const { return minmag_ < mag && mag < maxmag_; }

    int x_min() const { return x_min_; }
    int x_max() const { return x_max_; }
    int y_min() const { return y_min_; }
    int y_max() const { return y_max_; }

private:
    const CatalogMap& map_;
    int x_min_, x_max_, y_min_, y_max_;
    float minmag_, maxmag_;
    // A cheap, conservative sky box around the margin window: a position
    // outside it cannot convert into the window, so it is rejected without
    // the projection. It never rejects what the projection would accept.
    double dec_floor_, dec_ceil_;
    bool ra_all_;
    double ra_from_, ra_len_;
};

// 10^(-0.4 mag) in single precision: the flux of a catalog star.
float catalog_flux(double mag);

// A reader's message, reported through report_problem: an alert (text as
// first line, two empty lines) in the interactive program, the text on
// standard error in batch runs.
void catalog_message(const std::string& text);
