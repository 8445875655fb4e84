// Field comparison: matches a frame's image stars with its catalog stars,
// fits the affine map from image pixels to the catalog grid and the plate
// polynomial, and gives every image star its RA and Dec.
//
// Image positions are 0-based image pixels; catalog positions 0-based pixels
// of the frame's catalog grid (its CatalogMap). Angles in degrees, residuals
// in arcseconds.
//
// field_compare/ is the matcher and the plate fit: constellation matching
// (konstelacije.hpp), the affine fit (transrot.hpp) and this driver, which
// match_stars.cpp calls once the catalog readers have filled the frame.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "blink.hpp"
#include "field_compare/transrot.hpp"
#include "field_compare/verify.hpp"

// Matches imagelist (frame n's image stars) with catlist (its catalog stars)
// using the options opt, writes the matching log to state.log and, once the
// final pass is done, offers the new WCS through hooks.offer_solution (the
// interactive program's WCS window; nothing in batch runs). On return the
// image list is in descending flux order with ra, dec, match, catalog, number,
// residual and flags set; matched catalog stars carry their residual and
// their position in image pixels. The frame's magfac and plate coefficients
// (and possibly a lowered fitorder) are written; trglob gets the final
// transformation. Returns the number of matched image stars, or
// VK_COUNT_FAIL when the matching failed, also when the solution found does
// not explain the field (check_solution, verify.hpp): then the frame's
// options, trglob, the image stars (but for their order by flux) and the
// catalog positions are as they were, no catalog star has a partner, no
// solution is offered, and the last log line says why.
int field_compare(StarList& imagelist, StarList& catlist, MatchOptions opt, std::vector<Frame>& frames, int n);

// Why a matching failed, as its log says it. Every line that tells why
// (pattern matching, refinement, the final fit, the catalog extraction of
// match_stars) is written through log_match_failure: "    <reason>" and a
// line end into log, flushed; the first reason after
// clear_match_failure_reason is kept for match_failure_reason, which the
// interactive alert shows ("Pattern matching: best score 8.2 below the
// minimum 15.0; check the pixel scale"). Empty when no reason was written.
void log_match_failure(FILE* log, const std::string& reason);
const std::string& match_failure_reason();
void clear_match_failure_reason();

// The check of the last solution that reached it (a comparison that failed
// earlier leaves it as it was).
extern SolutionCheck solution_check;

// Fits the plate polynomial of order mo.fitorder (lowered to what np matched
// stars support; the lowered order stays in mo) from normalised image
// coordinates u = (x - width/2)/width, v = (y - height/2)/height to the
// catalog-grid positions of the partners, by least squares (LAPACK dgelss).
// Writes mo.xcoef and mo.ycoef and returns VK_OK; returns VK_FAIL, after an
// alert or a message on standard error, when the solver fails, and then
// leaves the coefficients as they were. T is not used.
int do_higher_order(int np, StarList& imagelist, StarList& catlist, Transformation T, MatchOptions& mo, int width,
                    int height);

// Number of plate-polynomial terms of an order: (o+1)(o+2)/2.
int plate_terms(int order);
// The terms 1, u, v, u^2, uv, v^2, u^3, ... of an order into t[0 .. plate_terms).
void plate_term_values(int order, double u, double v, double* t);
