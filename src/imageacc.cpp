// Pixel access of a frame, the grey curve and the canvas geometry.
#include "imageacc.hpp"

#include <algorithm>
#include <cmath>

// The six detection parameters get their built-in values first, and count_options then overrides
// each one it sets. For example, with count_options.sigma = 3 and gridsize unset, the frame gets
// sigma 3 and gridsize 30. The row table is built only after the pixels are moved into info.image.
void set_image_parameters(ImageInfo& info, int32_t width, int32_t height, std::vector<uint16_t>&& pixels)
{
    info.width = width;
    info.height = height;
    info.xmin = 1;
    info.ymin = 1;
    info.xmax = width - 2;
    info.ymax = height - 2;
    info.image = std::move(pixels);
    info.build_rows();
    info.sigma = 5.0f;
    info.gridsize = 30;
    info.minbright = 50.0f;
    info.starsize = 2;
    info.edge = 0;
    info.satlevel = 65536;

    const ImageInfo& o = count_options;
    if (o.gridsize != VK_UNSET) info.gridsize = o.gridsize;
    if (o.sigma != VK_UNSET_F) info.sigma = o.sigma;
    if (o.starsize != VK_UNSET) info.starsize = o.starsize;
    if (o.minbright != VK_UNSET_F) info.minbright = o.minbright;
    if (o.edge != VK_UNSET) info.edge = o.edge;
    if (o.satlevel != VK_UNSET) info.satlevel = o.satlevel;
    if (o.inner != VK_UNSET_F) info.inner = o.inner;
    if (o.outer != VK_UNSET_F) info.outer = o.outer;
    if (o.aperture != VK_UNSET) info.aperture = o.aperture;
}

namespace {
// The row table is checked as well as the sizes, so a frame whose table is shorter than its
// height, or has null rows, reads as 0 and ignores writes instead of dereferencing them.
bool inside(const ImageInfo& info, int32_t x, int32_t y)
{
    return x >= 0 && x < info.width && y >= 0 && y < info.height &&
           static_cast<size_t>(y) < info.pi.size() && info.pi[y] != nullptr;
}
}  // namespace

uint16_t video_point(const ImageInfo& info, int32_t x, int32_t y)
{
    return inside(info, x, y) ? info.pi[y][x] : 0;
}

void set_point(ImageInfo& info, int32_t x, int32_t y, uint16_t value)
{
    if (inside(info, x, y)) info.pi[y][x] = value;
}

void xor_point(ImageInfo& info, int32_t x, int32_t y)
{
    if (inside(info, x, y)) info.pi[y][x] = static_cast<uint16_t>(~info.pi[y][x]);
}

namespace {
// The grey-curve rule of correct() on a frame's own arrays.
inline int32_t grey_level(const Frame& f, uint16_t value, int32_t top)
{
    const float v = value;
    // Only nodes present in both gamx and gamy are used, so a curve whose arrays are shorter than
    // ngam still stays in bounds.
    const int32_t nodes = std::min<int32_t>(f.ngam, static_cast<int32_t>(std::min(f.gamx.size(), f.gamy.size())));
    for (int32_t k = 1; k < nodes; k++) {
        const float a = f.gamx[k - 1], b = f.gamx[k];
        // The first segment containing v wins, so a value exactly on an inner node takes the lower
        // segment's level.
        if (!(a <= v && v <= b)) continue;
        // Equal nodes would give an infinite slope; their segment is flat.
        const float slope = (b > a && static_cast<size_t>(k) < f.kg.size()) ? f.kg[k] : 0.0f;
        // Example: gamx {0, 1000}, gamy {0, 100}, kg[1] = 0.1 and v = 500 give level 50, or top if
        // top is below 50.
        const double level = static_cast<double>((v - a) * slope + f.gamy[k - 1]);
        if (!(level > 0)) return 0;  // also NaN
        if (level >= top) return top;
        return static_cast<int32_t>(level);
    }
    return 0;
}
}  // namespace

int32_t correct(const std::vector<Frame>& frames, int n, uint16_t value)
{
    // A negative top_level is treated as 0, so every level is 0.
    return grey_level(frames[n], value, std::max(state.top_level, 0));
}

void set_lin(std::vector<Frame>& frames, int n)
{
    Frame& f = frames[n];
    // At least two nodes are needed, because the node spacing divides by ngam - 1.
    if (f.ngam < 2) return;
    f.gamx.resize(std::max<size_t>(f.gamx.size(), f.ngam));
    f.gamy.resize(std::max<size_t>(f.gamy.size(), f.ngam));
    f.kg.resize(std::max<size_t>(f.kg.size(), f.ngam));
    for (int32_t k = 0; k < f.ngam; k++) {
        // Example: vmin 100, vmax 1100, ngam 3 and top_level 127 give gamx 100, 600, 1100 and gamy
        // 0, 63.5, 127, so kg[1] = kg[2] = 0.127. kg[0] is left as it was.
        f.gamx[k] = f.vmin + k * static_cast<float>(f.vmax - f.vmin) / (f.ngam - 1);
        f.gamy[k] = static_cast<float>(k * state.top_level) / (f.ngam - 1);
        if (k >= 1) {
            const float w = f.gamx[k] - f.gamx[k - 1];
            f.kg[k] = w > 0 ? (f.gamy[k] - f.gamy[k - 1]) / w : 0.0f;
        }
    }
}

bool CanvasGeometry::image_pixel_at(int32_t cx, int32_t cy, int32_t& x, int32_t& y) const
{
    // x and y are written whenever the point lies in the rendered area, even when the result is
    // false because that column or row is not shown.
    const int32_t i = cx - offx, j = cy - offy;
    if (i < 0 || i >= iw || j < 0 || j >= ih) return false;
    x = source_x(i);
    y = source_y(j);
    return column_shown(x) && row_shown(y);
}

CanvasGeometry canvas_geometry(const Frame& f, int32_t W, int32_t H)
{
    CanvasGeometry g;
    const ImageInfo& in = f.info;
    g.xmin = in.xmin;
    g.xmax = in.xmax;
    g.ymin = in.ymin;
    g.ymax = in.ymax;
    g.dx = f.dx;
    g.dy = f.dy;
    // With dx = dy = 0, screen pixel 0 shows image column xmin - 1, which is the one-pixel frame
    // left of the analysed area.
    g.x0 = in.xmin + f.dx - 1;
    g.y0 = in.ymin + f.dy - 1;
    // A region narrower than one pixel still renders as one pixel.
    const int32_t wp = std::max(in.xmax - in.xmin + 2, 1);
    const int32_t hp = std::max(in.ymax - in.ymin + 2, 1);
    // iw and ih stay 0 here, so the rendered area is empty and only s is set.
    if (W < 2 || H < 2) {
        g.s = std::max(static_cast<float>(wp), static_cast<float>(hp));
        return g;
    }
    // Example: an 800 x 600 image has w' = 799 and h' = 599. On a 400 x 400 canvas, s =
    // max(2.0025, 1.5013) = 2.0025, iw = 399, ih = 299, offx = 0 and offy = 50.
    g.s = std::max(static_cast<float>(wp) / (W - 1), static_cast<float>(hp) / (H - 1));
    g.iw = std::min(static_cast<int32_t>(0.5 + wp / g.s), W);
    g.ih = std::min(static_cast<int32_t>(0.5 + hp / g.s), H);
    g.offx = (W - g.iw) / 2;
    g.offy = (H - g.ih) / 2;
    return g;
}

void render_levels(const std::vector<Frame>& frames, int n, const CanvasGeometry& g, std::vector<uint8_t>& levels)
{
    const Frame& f = frames[n];
    // The level is held to 0..127 so that every level fits the uint8_t output.
    const int32_t top = std::clamp(state.top_level, 0, 127);
    levels.assign(static_cast<size_t>(g.iw) * static_cast<size_t>(std::max(g.ih, 0)), 0);
    if (g.iw <= 0 || g.ih <= 0) return;

    // The source column of every screen column, -1 where none is shown.
    std::vector<int32_t> col(g.iw);
    // The source columns are computed once and reused for every row. Columns outside the image or
    // not shown keep level 0.
    for (int32_t i = 0; i < g.iw; i++) {
        const int32_t sx = g.source_x(i);
        col[i] = (g.column_shown(sx) && sx >= 0 && sx < f.info.width) ? sx : -1;
    }
    // A lookup table is the cheapest curve for large canvases; it costs a
    // fixed 65536 evaluations, independent of the image size.
    std::vector<uint8_t> lut(65536);
    for (uint32_t v = 0; v < 65536; v++) lut[v] = static_cast<uint8_t>(grey_level(f, static_cast<uint16_t>(v), top));

    for (int32_t j = 0; j < g.ih; j++) {
        const int32_t sy = g.source_y(j);
        // Rows that are not shown, lie outside the image or have no row pointer stay at background
        // level 0.
        if (!g.row_shown(sy) || sy < 0 || sy >= f.info.height || static_cast<size_t>(sy) >= f.info.pi.size())
            continue;
        const uint16_t* row = f.info.pi[sy];
        if (row == nullptr) continue;
        uint8_t* out = levels.data() + static_cast<size_t>(j) * g.iw;
        for (int32_t i = 0; i < g.iw; i++)
            if (col[i] >= 0) out[i] = lut[row[col[i]]];
    }
}

void set_gaussian_filter(Filter& f, float sigma, float radius)
{
    // The size is truncated, so radius 2 gives size 7 with centre 3. Weights outside the radius
    // stay 0.
    f.size = static_cast<int32_t>(2 * radius + 3);
    f.sigma = sigma;
    f.radius = radius;
    f.g.assign(std::max(f.size, 0), std::vector<float>(std::max(f.size, 0), 0.0f));
    const int32_t c = f.size / 2;
    const double s2 = static_cast<double>(sigma) * sigma;
    for (int32_t i = 0; i < f.size; i++)
        for (int32_t j = 0; j < f.size; j++) {
            const double d2 = static_cast<double>((i - c) * (i - c) + (j - c) * (j - c));
            if (d2 <= static_cast<double>(radius) * radius)
                f.g[i][j] = static_cast<float>(exp(-d2 / (2 * s2)) * (d2 - 2 * s2) / (s2 * s2));
        }
}

float convolve(const Filter& f, const ImageInfo& info, int32_t x, int32_t y)
{
    long sum = 0, weighted = 0;
    const int32_t h = f.size / 2;
    for (int32_t i = 0; i < f.size; i++)
        for (int32_t j = 0; j < f.size; j++) {
            const int32_t px = x - h + i, py = y - h + j;
            // Pixels on or outside the edges of the analysed area are skipped, not counted as 0.
            if (px <= info.xmin || px >= info.xmax || py <= info.ymin || py >= info.ymax) continue;
            const uint16_t v = video_point(info, px, py);
            sum += v;
            weighted = static_cast<long>(weighted + f.g[i][j] * v);
        }
    // The result is 0 when no pixel in the window was counted, or when all counted pixels are 0.
    return sum != 0 ? static_cast<float>(weighted) / static_cast<float>(sum) : 0.0f;
}

void blur(ImageInfo& info)
{
    // Images narrower or lower than 3 pixels are left unchanged. Otherwise only interior pixels
    // are rewritten, and the outer border keeps its values.
    if (info.width < 3 || info.height < 3) return;
    for (int32_t y = 1; y <= info.height - 2; y++)
        for (int32_t x = 1; x <= info.width - 2; x++) {
            // Four 16-bit values can add up to 262140, so the sum is taken in 32 bits before the
            // division by 4.
            const uint32_t s = static_cast<uint32_t>(info.pi[y][x - 1]) + info.pi[y][x + 1] + info.pi[y - 1][x] +
                               info.pi[y + 1][x];
            info.pi[y][x] = static_cast<uint16_t>(s / 4);
        }
}
