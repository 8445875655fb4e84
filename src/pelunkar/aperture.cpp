// Annulus background, peak search and descending fill of aperture photometry.
#include "pelunkar/aperture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "pelunkar/povprecja.hpp"
#include "pelunkar/shadow.hpp"

namespace {

constexpr double PI = 3.141592653589793;

// The annulus values; kept from call to call so that a detection run, which
// measures every star, allocates only once.
std::vector<uint16_t> backg;

// The smaller square distance of the two edges of pixel column (row) i
// from the coordinate x: min((i - x - 0.5)^2, (i - x + 0.5)^2).
inline double nearer_edge(int32_t i, double x)
{
    const double a = i - x - 0.5, b = i - x + 0.5;
    return std::min(a * a, b * b);
}

// At least one corner of pixel (i, j) lies strictly inside the circle of
// radius r around (x, y). The corner values r^2 - dx^2 - dy^2 fall as dx^2
// and dy^2 grow, also as rounded, so the largest of the four is the one
// with both nearer edges, and the test needs only that one.
inline bool touches(double x, double y, double r, int32_t i, int32_t j)
{
    return r * r - nearer_edge(i, x) - nearer_edge(j, y) > 0;
}

}  // namespace

int inside(double x, double y, double r, int32_t i, int32_t j, double corner[4])
{
    const double r2 = r * r;
    const double ax = i - x - 0.5, bx = i - x + 0.5;
    const double ay = j - y - 0.5, by = j - y + 0.5;
    corner[0] = r2 - ax * ax - ay * ay;
    corner[1] = r2 - bx * bx - ay * ay;
    corner[2] = r2 - bx * bx - by * by;
    corner[3] = r2 - ax * ax - by * by;
    int n = 0;
    for (int k = 0; k < 4; k++)
        if (corner[k] > 0) n++;
    return n;
}

void find_peak(const ImageInfo& info, double x, double y, double r, int32_t* px, int32_t* py)
{
    int32_t best = -10000000;
    int32_t cx = static_cast<int32_t>(x), cy = static_cast<int32_t>(y);
    // The starting pixel is the first one found: the search moves only to
    // strictly brighter pixels and stays put on a flat patch.
    if (touches(x, y, r + 0.5, cx, cy)) best = pixel_value(info, cx, cy);
    for (;;) {
        const int32_t ox = cx, oy = cy;
        for (int32_t i = ox - 2; i <= ox + 2; i++)
            for (int32_t j = oy - 2; j <= oy + 2; j++) {
                if (!touches(x, y, r + 0.5, i, j)) continue;
                const int32_t v = pixel_value(info, i, j);
                if (v > best) {
                    best = v;
                    cx = i;
                    cy = j;
                }
            }
        if (cx == ox && cy == oy) break;
    }
    *px = cx;
    *py = cy;
}

int vrh3(const ImageInfo& info, int32_t x, int32_t y, int32_t S, int32_t v, float s)
{
    const int32_t d1 = static_cast<int32_t>(pixel_value(info, x, y)) - S;
    if (!(info.sigma * s < static_cast<float>(d1))) return 0;
    // The uphill margin 0.2 d' / s grows without bound as s goes to 0.
    if (!(s > 0)) return d1 > 0 ? 1 : 0;
    return static_cast<double>(d1) < static_cast<double>(v - S) + 0.2 * d1 / s ? 1 : 0;
}

ApertureSums aperture_visit(const ImageInfo& info, double x, double y, float r, int32_t level,
                            int32_t S, float s)
{
    ApertureSums sums;
    const int32_t D = static_cast<int32_t>(2.0 * r + 4.0);
    const int32_t x0 = static_cast<int32_t>(x - r - 1), y0 = static_cast<int32_t>(y - r - 1);
    const int32_t x1 = x0 + D - 1, y1 = y0 + D - 1;
    Shadow visited;
    reserve_shadow(visited, D, D, x0, y0);
    clear_shadow(visited);

    const int32_t sx = static_cast<int32_t>(x), sy = static_cast<int32_t>(y);
    auto collect = [&](int32_t px, int32_t py, int32_t v) {
        sums.count++;
        sums.sv += v;
        sums.sxv += static_cast<double>(px) * v;
        sums.syv += static_cast<double>(py) * v;
        sums.sx += px;
        sums.sy += py;
    };
    if (sx < x0 || sx > x1 || sy < y0 || sy > y1) {
        // No square to fill: the seed alone is the object.
        collect(sx, sy, pixel_value(info, sx, sy));
        free_shadow(visited);
        return sums;
    }

    stack.start();
    stack.push(sx, sy);
    while (!stack.empty()) {
        const FillPoint q = stack.pop();
        if (test(visited, q.x, q.y)) continue;
        set(visited, q.x, q.y);
        const int32_t v = pixel_value(info, q.x, q.y);
        collect(q.x, q.y, v);
        auto consider = [&](int32_t nx, int32_t ny) {
            const int32_t v1 = pixel_value(info, nx, ny);
            if (v1 > level && vrh3(info, nx, ny, S, v, s) && touches(x, y, r, nx, ny))
                stack.push(nx, ny);
        };
        if (q.y > y0) consider(q.x, q.y - 1);
        if (q.y < y1) consider(q.x, q.y + 1);
        if (q.x > x0) consider(q.x - 1, q.y);
        if (q.x < x1) consider(q.x + 1, q.y);
    }
    free_shadow(visited);
    return sums;
}

double aperture(const ImageInfo& info, double x, double y, double inner, double outer,
                double* cx, double* cy, int16_t find_peak_flag)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    *cx = *cy = nan;
    if (!std::isfinite(inner) || !std::isfinite(outer) || !std::isfinite(x) || !std::isfinite(y) ||
        inner < 0 || !(outer > inner))
        return nan;

    const int32_t R = static_cast<int32_t>(outer + 0.5);
    const size_t want = static_cast<size_t>(PI * outer * outer);
    if (backg.capacity() < want) backg.reserve(want);
    backg.clear();

    const double o2 = outer * outer, i2 = inner * inner;
    for (int32_t i = static_cast<int32_t>(x - R); i <= static_cast<int32_t>(x + R); i++) {
        const double dx = i - x;
        if (std::fabs(dx) > outer) continue;
        const int32_t L = static_cast<int32_t>(std::sqrt(o2 - dx * dx) + 0.5);
        // The corner tests of touches, with the column's part taken once.
        const double ex = nearer_edge(i, x), in_left = i2 - ex, out_left = o2 - ex;
        const bool inside_image = i >= 0 && i < info.width;
        for (int32_t j = static_cast<int32_t>(y - L); j <= static_cast<int32_t>(y + L); j++) {
            const double ey = nearer_edge(j, y);
            if (in_left - ey > 0 || !(out_left - ey > 0)) continue;
            backg.push_back(inside_image && j >= 0 && j < info.height ? info.pi[static_cast<size_t>(j)][i] : 0);
        }
    }
    const size_t n = backg.size();
    if (n == 0) return nan;
    // The values of ranks lo .. hi - 1 of the annulus, separated by two
    // selections instead of a whole sort: their sums (of whole numbers, so
    // exact in any order) are all that is needed.
    const size_t lo = static_cast<size_t>(0.3 * static_cast<double>(n));
    size_t hi = lo;
    while (static_cast<double>(hi) < 0.7 * static_cast<double>(n)) hi++;
    if (lo < n) std::nth_element(backg.begin(), backg.begin() + static_cast<std::ptrdiff_t>(lo), backg.end());
    if (hi < n)
        std::nth_element(backg.begin() + static_cast<std::ptrdiff_t>(lo), backg.begin() + static_cast<std::ptrdiff_t>(hi),
                         backg.end());

    double s1 = 0, s2 = 0;
    size_t c = 0;
    for (size_t k = lo; k < hi; k++) {
        const double v = backg[k];
        s1 += v;
        s2 += v * v;
        c++;
    }
    const double S = s1 / static_cast<double>(c);
    const double s = std::sqrt(std::max(s2 / static_cast<double>(c) - S * S, 0.0));

    if (find_peak_flag) {
        int32_t px, py;
        find_peak(info, x, y, inner, &px, &py);
        x = px;
        y = py;
    }
    const int32_t level = static_cast<int32_t>(S + s * info.sigma);
    const ApertureSums a = aperture_visit(info, x, y, static_cast<float>(inner), level,
                                          static_cast<int32_t>(S), static_cast<float>(s));
    const double flux = static_cast<double>(a.sv) - S * a.count;
    if (flux != 0) {
        *cx = (a.sxv - S * static_cast<double>(a.sx)) / flux;
        *cy = (a.syv - S * static_cast<double>(a.sy)) / flux;
    }
    return flux;
}
