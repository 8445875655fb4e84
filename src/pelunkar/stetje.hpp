// Star detection: builds the background model of an image, scans its
// analysed area for pixels above the threshold, grows each into a candidate
// (find_top), isolates the star around the candidate's brightest pixel
// (obhod), measures its centroid and intensity and keeps the stars that pass
// the acceptance tests. Writes its report to the log stream (state.log) and,
// where the installed interface shows progress (progress_shown()), shows
// its progress through the hook table, whose Cancel stops it. Not reentrant: it uses the global grids, pixel lists and
// fill stack.
//
// pelunkar/ is star detection: this file runs it, the others are its parts
// (background grid, apertures, fill masks, threads). Its batch options are
// parsed in noninteractive.cpp, not here.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "blink.hpp"
#include "pelunkar/shadow.hpp"

// One pixel of a fill's list: its position and its value above the integer
// background at that pixel.
struct PixelEntry {
    int32_t x, y;
    int32_t value;
};

// The working record of one candidate.
struct StarBlob {
    int32_t peak_x = 0, peak_y = 0;     // in: the seed; out: the brightest pixel above background
    double centroid_x = 0, centroid_y = 0;
    int32_t box_xmin = 0, box_ymin = 0, box_xmax = 0, box_ymax = 0;
    int32_t count = 0;                  // pixels in the list
    int64_t total = 0;                  // sum of the list values
    float mean_background = 0;          // mean integer background of the list's pixels
    const std::vector<PixelEntry>* list = nullptr;
    int16_t saturated = 0;              // a pixel of the star reached satlevel
};

// The pixel lists of the two fills.
extern std::vector<PixelEntry> pixellist;
extern std::vector<PixelEntry> pixellist2;

// Detects the stars of the image. info's pixels are those of the frame: the
// ring just outside the analysed area is overwritten with the average
// background. The analysed area is used clamped to 1 .. width-2 and
// 1 .. height-2; info's own area fields are left as they were. *list gets at
// least *capacity entries; each accepted star is written at the next place
// (index, match -1, centroid x and y, flux negative when saturated, flags 0;
// no other field), and when the count reaches the capacity the capacity
// grows by 250. Returns the number of stars, in the order found.
// An image without its row table, a grid below 2 (or above 65535) pixels, a
// negative star size, or, with aperture photometry, a radius that is not
// finite, a negative inner radius, an outer radius not above the inner one
// or one beyond width + height, is refused with a message (alert hook) and
// gives 0 stars; nothing is logged and no pixel is written.
int32_t stetje(ImageInfo& info, int32_t* capacity, std::vector<Star>* list);

// The first fill from the seed (x, y) over the pixels above the threshold.
// Fills the blob and returns 0; returns 1 when the candidate reaches the
// first or last row or column of the analysed area; its whole blob is marked
// all the same, so no part of it can seed a later candidate.
int find_top(const ImageInfo& info, Shadow& mask, int32_t x, int32_t y, StarBlob& blob);

// The second, descending fill from the peak (x, y) over the pixels of
// find_top's list; rewrites the blob for the star. Pixels the star does not
// reach are unmarked again.
void obhod(const ImageInfo& info, Shadow& mask, int32_t x, int32_t y, StarBlob& blob);

// Neighbour rule of find_top: the pixel is above the threshold.
int vrh1(const ImageInfo& info, int32_t x, int32_t y);

// Neighbour rule of obhod: the pixel is above the threshold (deviation s'
// there) and d' < d + 0.2 d' / s', d' being its value above background and d
// that of the pixel it is reached from; a zero deviation admits any d' > 0.
int vrh2(const ImageInfo& info, int32_t x, int32_t y, int32_t d);

// The 24-character UTC time text of the log banners, with its newline
// ("Mon Dec 14 18:44:48 2026\n").
std::string banner_time(time_t t);
