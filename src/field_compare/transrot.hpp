// Affine transformation between two pixel frames of reference and its
// least-squares fit with outlier rejection.
//
// Positions are 0-based pixel coordinates; (x1, y1) lies in the frame of the
// first star list, (x2, y2) in that of the second.
#pragma once

#include <cstdint>

#include "blink.hpp"

// x2 = a*x1 + b*y1 + c, y2 = d*x1 + e*y1 + f; flux2 ~ mag_b * flux1.
struct Transformation {
    double a = 0, b = 0, c = 0;
    double d = 0, e = 0, f = 0;
    double chi2 = 0;      // fit quality, set by the caller of transrot; negative marks failure
    double mag_a = 0;     // always 0
    double mag_b = 0;     // flux ratio of the second list to the first
    double sigma_a = 0;   // always 0
    double sigma_b = 0;   // always 0
};

// One correspondence between a star of the first list and one of the second.
struct MatchPair {
    float x1 = 0, y1 = 0;
    float x2 = 0, y2 = 0;
    float flux1 = 0, flux2 = 0;
    int32_t index1 = 0, index2 = 0;  // list indexes; set by the refinement only
};

// Applies T to (x, y).
inline void apply_transformation(const Transformation& T, double x, double y, double& X, double& Y)
{
    X = T.a * x + T.b * y + T.c;
    Y = T.d * x + T.e * y + T.f;
}

// The inverse I of T (x1, y1 from x2, y2): a to f inverted, chi2 copied,
// mag_b = 1 / T.mag_b, the other terms 0. False when T has no finite inverse.
bool invert_transformation(const Transformation& T, Transformation& I);

// Fits T to the first n pairs, dropping in repeated passes every pair whose
// residual exceeds opt.poserrmax pixels or whose squared residual exceeds five
// times the mean. The surviving pairs move to the front (in their previous
// order) and their number is stored in n.
//
// Writes a to f, mag_a = 0, mag_b (flux ratio over the survivors) and
// sigma_a = sigma_b = 0; chi2 is left to the caller. Returns the mean squared
// residual of the last fit in pixels^2.
//
// Returns -1.0 and leaves T and n unchanged when there are fewer than three
// pairs, when the normal equations are singular relative to their scale,
// when the fit gives a non-finite coefficient or residual, or when no pair
// survives. Pairs may have been reordered by earlier passes even then.
float transrot(MatchPair* gs, int& n, Transformation& T, const MatchOptions& opt);
