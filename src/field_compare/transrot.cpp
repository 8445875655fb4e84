// Least-squares affine fit with iterative outlier rejection.
#include "field_compare/transrot.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

bool invert_transformation(const Transformation& T, Transformation& I)
{
    double det = T.a * T.e - T.b * T.d;
    I = Transformation{};
    I.a = T.e / det;
    I.b = -T.b / det;
    I.c = (T.b * T.f - T.c * T.e) / det;
    I.d = -T.d / det;
    I.e = T.a / det;
    I.f = (T.c * T.d - T.a * T.f) / det;
    I.chi2 = T.chi2;
    I.mag_b = 1 / T.mag_b;
    return std::isfinite(I.a) && std::isfinite(I.b) && std::isfinite(I.c) && std::isfinite(I.d) &&
           std::isfinite(I.e) && std::isfinite(I.f);
}

namespace {

struct AffineFit {
    double a, b, c, d, e, f;
};

// Solves the centred normal equations over the first n pairs. False when the
// system is singular relative to its own scale or the result is not finite.
bool fit_affine(const MatchPair* gs, int n, AffineFit& r)
{
    double mx1 = 0, my1 = 0, mx2 = 0, my2 = 0;
    for (int i = 0; i < n; i++) {
        mx1 += gs[i].x1;
        my1 += gs[i].y1;
        mx2 += gs[i].x2;
        my2 += gs[i].y2;
    }
    mx1 /= n;
    my1 /= n;
    mx2 /= n;
    my2 /= n;
    double suu = 0, svv = 0, suv = 0, sux = 0, svx = 0, suy = 0, svy = 0;
    for (int i = 0; i < n; i++) {
        double u = gs[i].x1 - mx1, v = gs[i].y1 - my1;
        double X = gs[i].x2 - mx2, Y = gs[i].y2 - my2;
        suu += u * u;
        svv += v * v;
        suv += u * v;
        sux += u * X;
        svx += v * X;
        suy += u * Y;
        svy += v * Y;
    }
    double det = suu * svv - suv * suv;
    // Collinear or coincident first-list positions. The test is relative:
    // det is at most suu*svv, whatever the units and the size of the field.
    if (!(det > 1e-12 * suu * svv) || !std::isfinite(det)) return false;
    r.a = (sux * svv - svx * suv) / det;
    r.b = (svx * suu - sux * suv) / det;
    r.c = mx2 - r.a * mx1 - r.b * my1;
    r.d = (suy * svv - svy * suv) / det;
    r.e = (svy * suu - suy * suv) / det;
    r.f = my2 - r.d * mx1 - r.e * my1;
    return std::isfinite(r.a) && std::isfinite(r.b) && std::isfinite(r.c) && std::isfinite(r.d) &&
           std::isfinite(r.e) && std::isfinite(r.f);
}

}  // namespace

float transrot(MatchPair* gs, int& n, Transformation& T, const MatchOptions& opt)
{
    if (n < 3) return -1.0f;
    std::vector<float> th(static_cast<size_t>(n));
    int cur = n;
    AffineFit fit{};
    float mean = 0;
    int kept = 0;
    for (;;) {
        if (!fit_affine(gs, cur, fit)) return -1.0f;
        double sum = 0;
        for (int i = 0; i < cur; i++) {
            double rx = fit.a * gs[i].x1 + fit.b * gs[i].y1 + fit.c - gs[i].x2;
            double ry = fit.d * gs[i].x1 + fit.e * gs[i].y1 + fit.f - gs[i].y2;
            th[i] = static_cast<float>(rx * rx + ry * ry);
            if (!std::isfinite(th[i])) return -1.0f;
            sum += th[i];
        }
        mean = static_cast<float>(sum / cur);
        // Five times the mean, but never below (1e-4 pixel)^2: on pairs that fit
        // exactly the residuals are rounding noise, which must not reject any.
        float limit = std::max(5.0f * mean, 1e-8f);
        kept = 0;
        for (int i = 0; i < cur; i++) {
            if (std::sqrt(th[i]) <= opt.poserrmax && th[i] <= limit) {
                gs[kept] = gs[i];
                th[kept] = th[i];
                kept++;
            }
        }
        if (kept == cur || kept <= 2) break;
        cur = kept;
    }
    if (kept == 0) return -1.0f;
    double sff = 0, sf1 = 0;
    for (int i = 0; i < kept; i++) {
        sff += static_cast<double>(gs[i].flux1) * gs[i].flux2;
        sf1 += static_cast<double>(gs[i].flux1) * gs[i].flux1;
    }
    T.a = fit.a;
    T.b = fit.b;
    T.c = fit.c;
    T.d = fit.d;
    T.e = fit.e;
    T.f = fit.f;
    T.mag_a = 0;
    T.mag_b = sf1 > 0 ? sff / sf1 : 0;
    T.sigma_a = 0;
    T.sigma_b = 0;
    n = kept;
    return mean;
}
