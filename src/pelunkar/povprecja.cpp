// Node statistics, interpolation, threshold and ring of the background model.
#include "pelunkar/povprecja.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "message.hpp"
#include "pelunkar/parallel.hpp"

BackgroundGrid avg;
BackgroundGrid sgm;

void BackgroundGrid::reserve(int32_t columns, int32_t rows)
{
    nx = std::max(columns, 0);
    ny = std::max(rows, 0);
    v.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny), 0.0f);
}

void BackgroundGrid::release()
{
    nx = ny = 0;
    std::vector<float>().swap(v);
}

namespace {

// The median m of n values (rank (n - 1) / 2) and the sums of d = m - v and
// of d^2 over the values of ranks n / 8 .. n / 2 - 1, from the counts of the
// values lowest .. lowest + hist.size() - 1. The sums of whole numbers are
// exact.
void band_from_counts(const std::vector<uint32_t>& hist, size_t n, uint16_t lowest, uint16_t* median, double* s1,
                      double* s2)
{
    const size_t mid = (n - 1) / 2, band_lo = n / 8, band_hi = n / 2;
    const size_t range = hist.size();
    size_t below = 0, b = 0;
    while (below + hist[b] <= mid) below += hist[b++];
    const uint16_t m = static_cast<uint16_t>(lowest + b);
    below = 0;
    for (size_t u = 0; u < range && below < band_hi; u++) {
        const size_t from = std::max(below, band_lo), to = std::min(below + hist[u], band_hi);
        if (to > from) {
            const double d = static_cast<double>(m) - static_cast<double>(lowest + u);
            const double c = static_cast<double>(to - from);
            *s1 += c * d;
            *s2 += c * d * d;
        }
        below += hist[u];
    }
    *median = m;
}

// The same figures by selection, for values too widely spread to count;
// reorders dat[0 .. n). Both give the same ranks.
void band_by_selection(uint16_t* dat, size_t n, uint16_t* median, double* s1, double* s2)
{
    const size_t mid = (n - 1) / 2, band_lo = n / 8, band_hi = n / 2;
    std::nth_element(dat, dat + mid, dat + n);
    const uint16_t m = dat[mid];
    // The band lies within places 0 .. mid, which now hold the smallest
    // values; one more selection separates its lower end.
    std::nth_element(dat, dat + band_lo, dat + band_hi);
    for (size_t k = band_lo; k < band_hi; k++) {
        const double d = static_cast<double>(m) - dat[k];
        *s1 += d;
        *s2 += d * d;
    }
    *median = m;
}

// Lowest and highest of the row's values v[0 .. n).
inline void row_range(const uint16_t* v, size_t n, uint16_t& lowest, uint16_t& highest)
{
    uint16_t lo = lowest, hi = highest;
    for (size_t k = 0; k < n; k++) {
        lo = std::min(lo, v[k]);
        hi = std::max(hi, v[k]);
    }
    lowest = lo;
    highest = hi;
}

// Adds the counts of the row's values v[0 .. n) to hist (indexed by value -
// lowest, values from lowest + last up all in bin last), alternating with
// spare so that runs of equal values do not wait on one counter.
inline void count_row(const uint16_t* v, size_t n, uint16_t lowest, uint32_t last, uint32_t* hist,
                      uint32_t* spare)
{
    size_t k = 0;
    for (; k + 2 <= n; k += 2) {
        hist[std::min<uint32_t>(v[k] - lowest, last)]++;
        spare[std::min<uint32_t>(v[k + 1] - lowest, last)]++;
    }
    if (k < n) hist[std::min<uint32_t>(v[k] - lowest, last)]++;
}

}  // namespace

int povprecja(const ImageInfo& info, BackgroundGrid& avg, BackgroundGrid& sgm,
              float* average_background, float* average_deviation)
{
    const int32_t grid = info.gridsize;
    const int32_t half = grid / 2;
    const int32_t nx = grid_columns(info);
    const int32_t ny = grid_rows(info);
    avg.reserve(nx, ny);
    sgm.reserve(nx, ny);

    // The box never holds more than the analysed area does.
    const int64_t area_w = std::max<int64_t>(0, int64_t{info.xmax} - info.xmin + 1);
    const int64_t area_h = std::max<int64_t>(0, int64_t{info.ymax} - info.ymin + 1);
    const int64_t box_w = std::min<int64_t>(2 * int64_t{grid}, area_w);
    const int64_t box_h = std::min<int64_t>(2 * int64_t{grid}, area_h);
    const size_t box_size = static_cast<size_t>(box_w * box_h);

    const int64_t total = int64_t{nx} * ny;
    // Nodes with data (a box of at least two pixels of the analysed area).
    std::vector<char> has_data(static_cast<size_t>(total), 0);

    // The statistics of node (i, j) into its own places of the grids, with
    // the box buffer and the counts of the thread that runs it.
    auto node = [&](int32_t i, int32_t j, std::vector<uint16_t>& dat, std::vector<uint32_t>& hist) {
        const int64_t xc = half + int64_t{grid} * i;
        const int64_t yc = half + int64_t{grid} * j;
        const int64_t x1 = std::max<int64_t>(xc - grid, info.xmin);
        const int64_t x2 = std::min<int64_t>(xc + grid - 1, info.xmax);
        const int64_t y1 = std::max<int64_t>(yc - grid, info.ymin);
        const int64_t y2 = std::min<int64_t>(yc + grid - 1, info.ymax);
        uint16_t lowest = 65535, highest = 0;
        const size_t n = y2 >= y1 && x2 >= x1 ? static_cast<size_t>((y2 - y1 + 1) * (x2 - x1 + 1)) : 0;
        const size_t w = x2 >= x1 ? static_cast<size_t>(x2 - x1 + 1) : 0;
        // Rows outer: the order of the values does not change any rank.
        // A box inside the image is read from its rows directly.
        const bool within = x1 >= 0 && y1 >= 0 && x2 < info.width && y2 < info.height;
        if (!within) {
            size_t k = 0;
            for (int64_t y = y1; y <= y2; y++)
                for (int64_t x = x1; x <= x2; x++)
                    dat[k++] = pixel_value(info, static_cast<int32_t>(x), static_cast<int32_t>(y));
        }
        auto box_row = [&](int64_t y) {
            return within ? info.pi[static_cast<size_t>(y)] + x1 : dat.data() + static_cast<size_t>(y - y1) * w;
        };
        for (int64_t y = y1; y <= y2; y++) row_range(box_row(y), w, lowest, highest);

        const size_t band_lo = n / 8, band_hi = n / 2;  // ranks band_lo .. band_hi - 1
        if (!(band_hi > band_lo)) {
            avg[i][j] = 0;
            sgm[i][j] = 0;
            return;
        }
        uint16_t m;
        double s1 = 0, s2 = 0;
        // The values are counted in a limited number of bins; values beyond
        // share the last one. The ranks needed lie at most at the median, so
        // the counts give them whenever more than half the values fall below
        // that last bin (the bright pixels of stars are few); otherwise they
        // are found by selection. The lower half of a box spans a few sky
        // deviations, so n / 4 bins (at least 256) nearly always hold it,
        // and clearing and merging them costs less than counting. Both ways
        // give the same figures while the sums are exact, which holds far
        // beyond 2^20 values; larger boxes get up to 2n bins all the same.
        const size_t most = n <= (size_t{1} << 20) ? std::max<size_t>(n / 4, 256) : 2 * n;
        const size_t bins = std::min(static_cast<size_t>(highest - lowest) + 1, most);
        const uint32_t last = static_cast<uint32_t>(bins - 1);
        hist.assign(2 * bins, 0);
        for (int64_t y = y1; y <= y2; y++) count_row(box_row(y), w, lowest, last, hist.data(), hist.data() + bins);
        for (size_t v = 0; v < bins; v++) hist[v] += hist[bins + v];
        hist.resize(bins);
        const bool clipped = bins < static_cast<size_t>(highest - lowest) + 1;
        if (!clipped || n - hist[last] > (n - 1) / 2) {
            band_from_counts(hist, n, lowest, &m, &s1, &s2);
        } else {
            if (within)
                for (int64_t y = y1; y <= y2; y++)
                    std::copy(box_row(y), box_row(y) + w, dat.data() + static_cast<size_t>(y - y1) * w);
            band_by_selection(dat.data(), n, &m, &s1, &s2);
        }
        const double c = static_cast<double>(band_hi - band_lo);
        const double var = s2 / c - (s1 / c) * (s1 / c);
        avg[i][j] = m;
        sgm[i][j] = static_cast<float>(std::sqrt(std::max(var, 0.0)));
        has_data[static_cast<size_t>(i) * static_cast<size_t>(ny) + static_cast<size_t>(j)] = 1;
    };
    // The nodes are independent: each thread takes a range of node rows (of
    // one column, or of the whole grid) with buffers of its own.
    auto rows_of_nodes = [&](int32_t i_first, int32_t i_last) {
        split_work(ny, 2, [&](int64_t j_first, int64_t j_last) {
            std::vector<uint16_t> dat(box_size);
            std::vector<uint32_t> hist;
            for (int64_t j = j_first; j < j_last; j++)
                for (int32_t i = i_first; i < i_last; i++) node(i, static_cast<int32_t>(j), dat, hist);
        });
    };

    if (progress_shown()) {
        // Column after column, with a progress text for each of its nodes
        // and a poll for Cancel after each column.
        int64_t running = 0;
        char text[64];
        for (int32_t i = 0; i < nx; i++) {
            rows_of_nodes(i, i + 1);
            for (int32_t j = 0; j < ny; j++) {
                running++;
                snprintf(text, sizeof text, "Background %d of %d", static_cast<int>(running),
                         static_cast<int>(total));
                write_message(text);
            }
            if (message_cancelled()) return 1;
        }
    } else {
        // Along the rows of nodes: neighbouring boxes share their image rows.
        rows_of_nodes(0, nx);
    }

    // The means, summed column after column.
    double sum_bg = 0, sum_dev = 0;
    int64_t nodes = 0;
    for (int32_t i = 0; i < nx; i++)
        for (int32_t j = 0; j < ny; j++) {
            if (!has_data[static_cast<size_t>(i) * static_cast<size_t>(ny) + static_cast<size_t>(j)]) continue;
            sum_bg += avg[i][j];
            sum_dev += sgm[i][j];
            nodes++;
        }

    if (nodes > 0) {
        *average_background = static_cast<float>(sum_bg / nodes);
        *average_deviation = static_cast<float>(sum_dev / nodes);
    } else {
        // At most one pixel: any two neighbouring pixels share a box.
        *average_background = (area_w == 1 && area_h == 1)
                                  ? static_cast<float>(pixel_value(info, info.xmin, info.ymin))
                                  : 0.0f;
        *average_deviation = 0;
    }
    return 0;
}

namespace {

// Where a pixel falls in the node grid: the cell's first node (i, j), the
// offsets from it and the weights of the triangle plane. Pixels left of the
// first node column or above the first node row take the nearest cell's
// edge, so the strips carry the values of the first nodes without any
// extrapolation.
struct Cell {
    int32_t i, j;
    bool lower;     // in the triangle of node (i, j + 1)
    float u, w;
};

// Where each column (row) of the image falls in the node grid: its cell
// and its offset from the cell's first node, with the strip before the first
// node held at offset 0, and the offset as a fraction of the grid. Built
// once per image shape and grid, so that the per-pixel interpolation needs
// no division; the values are the very quotients a division gives.
struct Axis {
    int32_t grid = 0, size = -1, cells = 0;
    std::vector<int32_t> cell, off;
    std::vector<float> frac;

    void build(int32_t g, int32_t n, int32_t last_cell)
    {
        grid = g;
        size = n;
        cells = last_cell;
        cell.resize(static_cast<size_t>(std::max(n, 0)));
        off.resize(cell.size());
        frac.resize(cell.size());
        for (int32_t p = 0; p < n; p++) locate_one(p, &cell[p], &off[p], &frac[p]);
    }
    void locate_one(int32_t p, int32_t* c, int32_t* o, float* f) const
    {
        const int32_t half = grid / 2;
        if (p < half) p = half;
        *c = std::min((p - half) / grid, cells);
        *o = p - (half + grid * *c);
        *f = static_cast<float>(*o) / static_cast<float>(grid);
    }
    void at(int32_t p, int32_t* c, int32_t* o, float* f) const
    {
        if (p >= 0 && p < size) {
            *c = cell[static_cast<size_t>(p)];
            *o = off[static_cast<size_t>(p)];
            *f = frac[static_cast<size_t>(p)];
        } else {
            locate_one(p, c, o, f);
        }
    }
};

Axis columns, rows;

// Builds the axis tables when the image shape, grid or node grid changed.
inline void prepare_axes(const ImageInfo& info)
{
    const int32_t grid = info.gridsize;
    if (columns.grid != grid || columns.size != info.width || columns.cells != avg.nx - 2)
        columns.build(grid, info.width, avg.nx - 2);
    if (rows.grid != grid || rows.size != info.height || rows.cells != avg.ny - 2)
        rows.build(grid, info.height, avg.ny - 2);
}

}  // namespace

void prepare_interpolation(const ImageInfo& info) { prepare_axes(info); }

namespace {

inline Cell locate(const ImageInfo& info, int32_t x, int32_t y)
{
    prepare_axes(info);
    Cell c;
    int32_t ox, oy;
    columns.at(x, &c.i, &ox, &c.u);
    rows.at(y, &c.j, &oy, &c.w);
    c.lower = ox < oy;
    return c;
}

inline float plane(const BackgroundGrid& g, const Cell& c)
{
    const float a00 = g[c.i][c.j];
    const float a10 = g[c.i + 1][c.j];
    const float a01 = g[c.i][c.j + 1];
    const float a11 = g[c.i + 1][c.j + 1];
    if (c.lower) return a00 + (a11 - a01) * c.u + (a01 - a00) * c.w;
    return a00 + (a10 - a00) * c.u + (a11 - a10) * c.w;
}

}  // namespace

int32_t background(const ImageInfo& info, int32_t x, int32_t y)
{
    const Cell c = locate(info, x, y);
    return static_cast<int32_t>(plane(avg, c));
}

float interpolate(const ImageInfo& info, int32_t x, int32_t y, float* deviation)
{
    const Cell c = locate(info, x, y);
    *deviation = plane(sgm, c);
    return plane(avg, c);
}

int above_threshold(const ImageInfo& info, int32_t x, int32_t y, float* deviation)
{
    const Cell c = locate(info, x, y);
    const float bg = plane(avg, c);
    const float s = plane(sgm, c);
    *deviation = s;
    const float v = pixel_value(info, x, y);
    return v > bg + info.sigma * s ? 1 : 0;
}

void threshold_row(const ImageInfo& info, int32_t y, int32_t x0, int32_t x1, float* out)
{
    prepare_axes(info);
    int32_t j, oy;
    float w;
    rows.at(y, &j, &oy, &w);
    const int32_t* cell = columns.cell.data();
    const int32_t* off = columns.off.data();
    const float* frac = columns.frac.data();
    const float sigma = info.sigma;
    // Along a run of pixels in one cell the two planes of each grid are
    // fixed: plane() is a00 + A u + B w, with B w the same for the run.
    struct Planes {
        float a00, lower_a, lower_bw, upper_a, upper_bw;
        Planes(const BackgroundGrid& g, int32_t i, int32_t j, float w)
        {
            a00 = g[i][j];
            const float a10 = g[i + 1][j], a01 = g[i][j + 1], a11 = g[i + 1][j + 1];
            lower_a = a11 - a01;
            lower_bw = (a01 - a00) * w;
            upper_a = a10 - a00;
            upper_bw = (a11 - a10) * w;
        }
    };
    for (int32_t x = x0; x <= x1;) {
        const int32_t i = cell[x];
        const Planes b(avg, i, j, w), d(sgm, i, j, w);
        // Offsets grow along the cell: its pixels in the lower triangle
        // (offset below the row's) come first.
        int32_t end = x, split = x;
        while (end <= x1 && cell[end] == i) end++;
        while (split < end && off[split] < oy) split++;
        for (; x < split; x++) {
            const float bg = b.a00 + b.lower_a * frac[x] + b.lower_bw;
            const float s = d.a00 + d.lower_a * frac[x] + d.lower_bw;
            out[x - x0] = bg + sigma * s;
        }
        for (; x < end; x++) {
            const float bg = b.a00 + b.upper_a * frac[x] + b.upper_bw;
            const float s = d.a00 + d.upper_a * frac[x] + d.upper_bw;
            out[x - x0] = bg + sigma * s;
        }
    }
}

void rob(ImageInfo& info, int32_t value)
{
    const uint16_t b = static_cast<uint16_t>(value);
    auto put = [&](int32_t x, int32_t y) {
        if (x >= 0 && y >= 0 && x < info.width && y < info.height)
            info.pi[static_cast<size_t>(y)][x] = b;
    };
    for (int32_t y = info.ymin; y <= info.ymax; y++) {
        put(info.xmin - 1, y);
        put(info.xmax + 1, y);
    }
    for (int32_t x = info.xmin - 1; x <= info.xmax + 1; x++) {
        put(x, info.ymin - 1);
        put(x, info.ymax + 1);
    }
}
