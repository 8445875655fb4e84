// The check that a plate solution explains the field.
#include "field_compare/verify.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

double log_poisson_upper_tail(int k, double mean)
{
    if (k <= 0) return 0;
    if (!(mean > 0)) return -std::numeric_limits<double>::infinity();
    const double log_mean = std::log(mean);
    auto log_term = [&](double j) { return j * log_mean - mean - std::lgamma(j + 1); };
    if (k > mean) {
        // Above the mean the terms fall from the first on, each mean/j times
        // the one before: their sum relative to the first converges, however
        // small the first is.
        double sum = 1, term = 1;
        for (double j = k + 1.0; term > 1e-17 * sum; j++) term *= mean / j, sum += term;
        return log_term(k) + std::log(sum);
    }
    // At or below the mean the tail is about one half or more: one minus the
    // terms below k loses nothing.
    double below = 0;
    for (int j = 0; j < k; j++) below += std::exp(log_term(j));
    return std::log1p(-std::min(below, 1.0));
}

namespace {

bool finite_position(const Star& s) { return std::isfinite(s.x) && std::isfinite(s.y); }

// Catalog positions sorted by y, for the search of the nearest.
class CatalogIndex {
public:
    explicit CatalogIndex(const StarList& catlist)
    {
        yx_.reserve(static_cast<size_t>(std::max(catlist.n, 0)));
        for (int i = 0; i < catlist.n; i++) {
            const Star& s = catlist.s[static_cast<size_t>(i)];
            if (finite_position(s)) yx_.emplace_back(s.y, s.x);
        }
        std::sort(yx_.begin(), yx_.end());
    }
    // Whether a catalog star lies within radius of (x, y).
    bool near(double x, double y, double radius) const
    {
        auto it = std::lower_bound(yx_.begin(), yx_.end(), std::make_pair(y - radius, -HUGE_VAL));
        for (; it != yx_.end() && it->first <= y + radius; ++it) {
            const double dx = it->second - x, dy = it->first - y;
            if (dx * dx + dy * dy <= radius * radius) return true;
        }
        return false;
    }

private:
    std::vector<std::pair<double, double>> yx_;
};

// The Poisson test of `paired` out of `stars`, each of which finds a catalog
// star by chance with probability hit.
ChanceCount chance_count(int stars, int paired, double hit)
{
    const int free_pairs = 3;  // what any affine map can be made to pair
    ChanceCount c;
    c.stars = stars;
    c.paired = paired;
    const double others = std::max(stars - free_pairs, 0) * hit;
    c.chance = std::min(stars, free_pairs) + others;
    c.log10_probability = log_poisson_upper_tail(paired - free_pairs, others) / std::log(10.0);
    c.significant = c.log10_probability < std::log10(SOLUTION_MAX_CHANCE);
    return c;
}

}  // namespace

SolutionCheck check_solution(const StarList& imagelist, const StarList& catlist, const Transformation& T,
                             const CatalogMap& map, const MatchOptions& opt, int width, int height)
{
    SolutionCheck c;

    // The tolerance in grid pixels: the largest residual the refinement
    // keeps, and never more than the pairing's own positional error.
    const double grid_arcsec = 3600 * std::sqrt(std::fabs(map.width / map.nx * map.height / map.ny));
    double radius = opt.poserrmax;
    if (grid_arcsec > 0 && std::isfinite(grid_arcsec)) radius = std::min(radius, opt.maxres / grid_arcsec);
    c.radius = std::max(radius, 0.0);

    Transformation I;
    const bool invertible = invert_transformation(T, I);
    for (int i = 0; i < catlist.n; i++) {
        const Star& s = catlist.s[static_cast<size_t>(i)];
        double x, y;
        apply_transformation(I, s.x, s.y, x, y);
        if (invertible && x >= -0.5 && x <= width - 0.5 && y >= -0.5 && y <= height - 0.5) c.catalog_in_field++;
    }
    const CatalogIndex index(catlist);

    // The image stars by descending flux (saturated ones, negative, last),
    // each with whether T puts it onto a catalog star.
    std::vector<std::pair<float, bool>> stars;
    for (int i = 0; i < imagelist.n; i++) {
        const Star& s = imagelist.s[static_cast<size_t>(i)];
        if (!finite_position(s)) continue;
        if (s.match >= 0) c.carrying++;
        double X, Y;
        apply_transformation(T, s.x, s.y, X, Y);
        stars.emplace_back(std::isfinite(s.flux) ? s.flux : -HUGE_VALF, index.near(X, Y, c.radius));
    }
    std::stable_sort(stars.begin(), stars.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    // Each star finds a catalog star within the radius by chance with the
    // probability that the catalog's density over the image gives.
    const double field_area = static_cast<double>(width) * height * std::fabs(T.a * T.e - T.b * T.d);
    double hit = 1;
    if (invertible && field_area > 0 && std::isfinite(field_area))
        hit = -std::expm1(-std::max(c.catalog_in_field, 1) / field_area * M_PI * c.radius * c.radius);

    const int n = static_cast<int>(stars.size());
    const int nbright = std::min(n, std::max(opt.firstbright, SOLUTION_MIN_BRIGHT));
    int paired = 0, paired_bright = 0;
    for (int i = 0; i < n; i++)
        if (stars[static_cast<size_t>(i)].second) {
            paired++;
            if (i < nbright) paired_bright++;
        }
    c.field = chance_count(n, paired, hit);
    c.bright = chance_count(nbright, paired_bright, hit);
    c.enough_stars = c.carrying >= SOLUTION_MIN_STARS;
    c.accepted = c.enough_stars && c.field.significant && c.bright.significant;
    return c;
}
