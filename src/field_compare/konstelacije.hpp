// Star matching by constellations of neighbouring stars.
//
// Pairs the stars of two star lists whose positions are 0-based pixel
// coordinates in two unrelated frames of reference (image pixels and the
// catalog grid). Nothing is assumed about the relative shift, scale or
// rotation of the two lists.
#pragma once

#include <cmath>
#include <cstdint>

#include "blink.hpp"
#include "field_compare/transrot.hpp"

// The final transformation of the last field comparison that succeeded.
extern Transformation trglob;
// Highest neighbour position touched so far by increment_constellation.
extern int32_t kmax;
// Figures of the last pattern matching (mode 0), for the failure report:
// the highest best score of any star of A and the number of stars of A whose
// best score was above the minimum.
extern double constellation_best_score;
extern int constellation_pairs;

// Comparators of Star records for qsort-style sorting.
// compare_star: ascending y, then ascending x, then ascending index.
// compare_starmag: descending flux (saturated stars, with negative flux, last).
// Both order non-finite values after all finite ones, so they are total orders.
int compare_star(const void* p1, const void* p2);
int compare_starmag(const void* p1, const void* p2);

// Sorts entries 0 .. n-1 of a list with one of the comparators above; equal
// entries keep their order.
void sort_star_list(StarList& list, int (*cmp)(const void*, const void*));

// Distance between two positions as the matcher computes it.
inline double constellation_distance(double x1, double y1, double x2, double y2)
{
    double dx = x1 - x2, dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}

// One term of a constellation score: 1 - |d - ref| / poserr, with the absolute
// difference rounded to single precision. Between 0 and 1 for |d - ref| <= poserr.
inline double constellation_term(double d, double ref, float poserr)
{
    float diff = static_cast<float>(std::fabs(d - ref));
    return 1.0 - diff / poserr;
}

// Advances the choices nkt[1..m] (0 = neighbour unassigned, otherwise the
// slot 1..nk[k] of a candidate in kandidat[k]) to the next assignment in which
// every two assigned neighbours p, q have candidates whose distance in B is
// within poserr of pot[p][q]. Digit 1 runs fastest. Returns 1 when such an
// assignment is ready, 0 when the enumeration is exhausted. Reads and raises
// kmax, which bounds the positions checked; the caller sets it to 1 and all
// choices to 0 before the first call.
int increment_constellation(const int* nk, int* nkt, int m, const int* const* kandidat,
                            const double* const* pot, const StarList& B, float poserr);

// Mode 0 (pattern matching): writes T (a to f and the magnitude terms through
// transrot, and chi2 = 100 * the mean squared residual, -1 with fewer than
// three accepted pairs, -100 for a failed fit). Mode 1 (pairing through T):
// sets the match fields of both lists; T is only read.
// Both lists must be sorted by compare_star; neither mode reorders them.
// Where the progress window is shown (progress_shown()) it shows "Star
// matching" and stops early, keeping what it has, when its Cancel comes back.
void constellations(StarList& A, StarList& B, int mode, Transformation& T, MatchOptions opt);
