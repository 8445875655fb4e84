// Whether a plate solution explains the field or only a handful of stars.
//
// A fit of a few stars among thousands can have as small a residual as a
// true one: with enough candidate pairs some always line up, and a wrong
// map can hold along a narrow band of the image. A true solution puts far
// more image stars onto catalog stars than the two lists' densities give by
// chance, over the whole field and among its brightest stars alike.
// check_solution counts the image stars that the final transformation puts
// within the tolerance of a catalog star and weighs each count against the
// Poisson distribution of chance coincidences.
//
// Positions: image stars in 0-based image pixels, catalog stars in 0-based
// catalog-grid pixels (as the field comparison holds them before its final
// pass); T maps the first onto the second.
#pragma once

#include "blink.hpp"
#include "field_compare/transrot.hpp"

// An accepted solution rests on at least this many matched stars, and the
// chance of each count it reaches lies below this probability.
constexpr int SOLUTION_MIN_STARS = 4;
constexpr double SOLUTION_MAX_CHANCE = 1e-6;
// The brightest stars are as many as the first matching starts from
// (firstbright), and never fewer than this: with fewer, even a count of
// all of them could not reach that probability.
constexpr int SOLUTION_MIN_BRIGHT = 20;

// One count of paired stars against chance.
struct ChanceCount {
    int stars = 0;     // image stars counted (finite positions)
    int paired = 0;    // of them, those with a catalog star within the tolerance
    double chance = 0;  // paired stars expected by chance, the three any fit pairs included
    double log10_probability = 0;  // log10 of the chance of pairing at least `paired`
    bool significant = false;      // that chance below SOLUTION_MAX_CHANCE
};

// The figures of one check.
struct SolutionCheck {
    double radius = 0;         // the tolerance, catalog-grid pixels
    int catalog_in_field = 0;  // catalog stars that T puts inside the image
    ChanceCount field;         // all image stars
    ChanceCount bright;        // the brightest image stars (see SOLUTION_MIN_BRIGHT)
    int carrying = 0;          // image stars with a partner (match >= 0): what the fit kept
    bool enough_stars = false;  // carrying >= SOLUTION_MIN_STARS
    bool accepted = false;     // enough_stars, field and bright significant
};

// Natural logarithm of P(X >= k) for X Poisson-distributed with the given
// mean: 0 for k <= 0, -infinity for a mean of 0 and k > 0. Accurate also
// where the probability is far below the smallest double.
double log_poisson_upper_tail(int k, double mean);

// Checks T against the lists: imagelist (any order; match >= 0 marks the
// stars the refinement kept) and catlist (any order, grid positions) of an
// image width x height pixels. The tolerance is the smaller of opt.maxres
// (arcseconds, through the grid's scale in map) and opt.poserrmax (grid
// pixels).
//
// An affine map can be made to pass through any three pairs, so three of
// the paired stars of each count are taken as chance whatever the field:
// the test is on the others, against the expected number of the others'
// chance coincidences, (stars - 3) * (1 - exp(-density * pi * radius^2)),
// with the density that of the catalog stars inside the image (at least
// one). A map without an inverse pairs everything by chance.
SolutionCheck check_solution(const StarList& imagelist, const StarList& catlist, const Transformation& T,
                             const CatalogMap& map, const MatchOptions& opt, int width, int height);
