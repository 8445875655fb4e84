// Toolkit-free logic of the blink display.
#include "blinkcore.hpp"

#include "imageacc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "skywcs.hpp"

// ---- Blinking ---------------------------------------------------------------

bool names_visual_or_depth(int argc, char* const* argv)
{
    // Returns true when an argument of at least three characters is a prefix of "-visual" or
    // "-depth": "-vi" and "-dep" count, "-v" and "-visuals" do not. A null entry ends the scan
    // early.
    for (int i = 1; i < argc && argv[i]; i++) {
        const std::string a = argv[i];
        if (a.size() < 3) continue;
        if (std::string("-visual").compare(0, a.size(), a) == 0 || std::string("-depth").compare(0, a.size(), a) == 0)
            return true;
    }
    return false;
}

// Truncates to whole hundredths: 1.5 s gives 150. Zero, negative and NaN seconds give 0, because
// !(t > 0) is also true for NaN.
int32_t delay_hundredths(float seconds)
{
    double t = static_cast<double>(seconds) * 100.0;
    if (!(t > 0)) return 0;
    return static_cast<int32_t>(t);
}

int32_t next_blink_index(int32_t index, int32_t nframes)
{
    // Steps through the frames cyclically: index 2 of 3 frames gives 0. A negative index, or
    // nframes 0, also gives 0.
    int32_t next = index + 1;
    if (next >= nframes || next < 0) next = 0;
    return next;
}

int32_t index_after_erase(int32_t index, int32_t erased, int32_t nframes_after)
{
    // A frame behind the erased one moves down one place: index 3 with frame 1 erased gives 2. An
    // index equal to the erased one keeps its number and so shows the frame that moved into that
    // place, unless it now lies past the end (index 3 erased from 4 frames gives 0).
    if (index > erased) index--;
    if (index >= nframes_after || index < 0) index = 0;
    return index;
}

// ---- Grey curve ---------------------------------------------------------------

void grey_slopes(Frame& f)
{
    // Slopes are only written where all three vectors have room. kg[0] is left alone. A segment
    // whose two nodes share a pixel value gets slope 0 instead of a division by zero.
    int n = std::min<int>(f.ngam, static_cast<int>(std::min({f.gamx.size(), f.gamy.size(), f.kg.size()})));
    for (int k = 1; k < n; k++) {
        float w = f.gamx[k] - f.gamx[k - 1];
        f.kg[k] = (w != 0) ? (f.gamy[k] - f.gamy[k - 1]) / w : 0.0f;
    }
}

void invert_display(std::vector<Frame>& frames, int m)
{
    if (m < 0 || m >= static_cast<int>(frames.size())) return;
    Frame& f = frames[m];
    int n = std::min<int>(f.ngam, static_cast<int>(f.gamy.size()));
    // Only the levels are mirrored about top_level; the node pixel values stay, so the slopes must
    // be recomputed afterwards.
    for (int k = 0; k < n; k++) f.gamy[k] = static_cast<float>(state.top_level) - f.gamy[k];
    grey_slopes(f);
}

void autolevels(int m)
{
    if (m < 0 || m >= static_cast<int>(frame.size())) return;
    Frame& f = frame[m];
    const ImageInfo& in = f.info;
    int ngam = f.ngam;
    // Needs at least two nodes, room for all of them, and the complete pixel array; otherwise the
    // curve is left unchanged.
    if (ngam < 2 || f.gamx.size() < static_cast<size_t>(ngam) || f.gamy.size() < static_cast<size_t>(ngam) ||
        f.kg.size() < static_cast<size_t>(ngam))
        return;
    if (in.width <= 0 || in.height <= 0 ||
        in.image.size() < static_cast<size_t>(in.width) * static_cast<size_t>(in.height))
        return;

    // The region with its one-pixel ring, cut to the image.
    int x0 = std::max(0, in.xmin - 1), x1 = std::min(in.width - 1, in.xmax + 1);
    int y0 = std::max(0, in.ymin - 1), y1 = std::min(in.height - 1, in.ymax + 1);
    if (x1 < x0 || y1 < y0) return;
    long long rw = x1 - x0 + 1;
    long long npix = rw * (y1 - y0 + 1);
    // Samples at most 50000 pixels, evenly spaced in row-major order. A region of 100000 pixels
    // gives step 2 (every second pixel); one of 30000 pixels gives step 0, which becomes step 1 so
    // every pixel is taken.
    long long step = npix / 50000;
    long long count = 50000;
    if (step == 0) {
        step = 1;
        count = npix;
    }

    std::vector<uint16_t> temp;
    grow_or_exit([&] { temp.resize(static_cast<size_t>(count)); }, "autoC", "temp");
    for (long long k = 0; k < count; k++) {
        long long p = k * step;
        long long y = y0 + p / rw, x = x0 + p % rw;
        temp[k] = in.image[static_cast<size_t>(y) * in.width + static_cast<size_t>(x)];
    }
    std::sort(temp.begin(), temp.end());

    auto sample = [&](double q) {
        // The quantile index is q times the sample count, truncated and clamped into the sample: q
        // 0.03 of 50000 sorted samples reads index 1500.
        long long i = static_cast<long long>(q * static_cast<double>(count));
        i = std::max(0LL, std::min(count - 1, i));
        return static_cast<float>(temp[i]);
    };
    // The two middle nodes c and c+1 carry the contrast. Node c sits at the 3% point with level 0;
    // node c+1 sits where a fraction autolevel_high of the samples lies above, with the top level.
    int c = ngam / 2 - 1;
    float top = static_cast<float>(state.top_level);
    f.gamx[c] = sample(0.03);
    f.gamy[c] = 0;
    f.gamx[c + 1] = sample(1.0 - static_cast<double>(state.autolevel_high));
    f.gamy[c + 1] = top;
    float vmin = static_cast<float>(f.vmin), vmax = static_cast<float>(f.vmax);
    // Nodes below c are spread evenly from vmin up to node c at level 0. With ngam 8, c is 3, so
    // nodes 0 to 2 lie at vmin plus 0, 1/3 and 2/3 of that span.
    for (int k = 0; k < c; k++) {
        f.gamx[k] = vmin + static_cast<float>(k) * (f.gamx[c] - vmin) / static_cast<float>(c);
        f.gamy[k] = 0;
    }
    // Nodes above c+1 are spread evenly up to vmax at the top level. The divisor ngam-c-2 puts the
    // last node exactly on vmax (ngam 8: nodes 5 to 7 at 1/3, 2/3 and 3/3). With ngam 2 neither
    // loop runs.
    for (int k = c + 2; k < ngam; k++) {
        f.gamx[k] = f.gamx[c + 1] +
                    static_cast<float>(k - c - 1) * (vmax - f.gamx[c + 1]) / static_cast<float>(ngam - c - 2);
        f.gamy[k] = top;
    }
    grey_slopes(f);
    // New curves are built upright and then mirrored, so the inverse setting also holds after
    // Auto.
    if (state.inverse) invert_display(frame, m);
}

// ---- Display tables -----------------------------------------------------------

int display_levels(int map_entries)
{
    // Subtracts 30 from the map entries and keeps the result within 2 to 128 levels: 256 entries
    // give 128, 100 give 70, 20 give 2.
    return std::max(2, std::min(128, map_entries - 30));
}

int grey_value(int i, int top_level)
{
    if (top_level <= 0) return 0;
    // The scale is a single-precision value; the product is formed wider so
    // that the top level gives 254 like every other even step.
    float s = 255.0f / static_cast<float>(top_level);
    long double v = static_cast<long double>(i) * static_cast<long double>(s);
    // Truncates rather than rounds: level 64 of 127 gives 128.5, which becomes 128. A non-positive
    // top level gives 0.
    int g = static_cast<int>(v);
    return std::max(0, std::min(255, g));
}

namespace {
struct RampAnchor {
    int e;
    Rgb c;
};
// Every 16th entry of the colour ramp and its last entry; the entries in
// between are interpolated and rounded to multiples of 4.
const RampAnchor ramp_anchor[] = {
    {0, {0, 8, 16}},       {16, {4, 44, 64}},     {32, {12, 76, 92}},    {48, {24, 104, 112}},
    {64, {40, 128, 116}},  {80, {60, 144, 116}},  {96, {84, 156, 112}},  {112, {116, 168, 116}},
    {128, {148, 180, 120}}, {144, {180, 192, 132}}, {160, {200, 200, 152}}, {176, {212, 208, 168}},
    {192, {220, 220, 192}}, {208, {228, 228, 208}}, {224, {232, 240, 220}}, {240, {236, 248, 232}},
    {254, {236, 252, 240}},
};

int ramp_component(int a, int b, int e, int e0, int e1)
{
    // Linear interpolation between two anchors, rounded to the nearest multiple of 4. From 0 to
    // 10, halfway through a 16-entry span (offset 8) gives 5, which becomes 4.
    double v = a + (b - a) * static_cast<double>(e - e0) / (e1 - e0);
    return static_cast<int>(std::floor(v / 4.0 + 0.5)) * 4;
}
}  // namespace

Rgb color_ramp(int e)
{
    // Out-of-range entries are clamped to 0..254. An entry on an anchor matches the earlier
    // segment first, which ends on that anchor.
    e = std::max(0, std::min(254, e));
    constexpr int n = sizeof(ramp_anchor) / sizeof(ramp_anchor[0]);
    for (int k = 0; k + 1 < n; k++) {
        const RampAnchor& a = ramp_anchor[k];
        const RampAnchor& b = ramp_anchor[k + 1];
        if (e < a.e || e > b.e) continue;
        return {ramp_component(a.c.r, b.c.r, e, a.e, b.e), ramp_component(a.c.g, b.c.g, e, a.e, b.e),
                ramp_component(a.c.b, b.c.b, e, a.e, b.e)};
    }
    return ramp_anchor[n - 1].c;
}

Rgb color_value(int i, int top_level)
{
    int n = top_level + 1;
    // Spreads the levels over the 256 ramp entries in whole steps. With top_level 127 the step is
    // 2 and level 127 reads entry 254; with top_level 63 the step is 4. A non-positive level count
    // gives step 0, so every level reads entry 0.
    int step = n > 0 ? 256 / n : 0;
    return color_ramp(i * step);
}

// ---- Canvas mapping --------------------------------------------------------------

CanvasMap canvas_map(const Frame& f, int cw, int ch, int cx, int cy)
{
    CanvasGeometry g = canvas_geometry(f, cw, ch);
    CanvasMap m;
    // A non-positive scale from canvas_geometry is replaced by 1, since the pointer conversions
    // multiply and divide by it.
    m.s = g.s > 0 ? g.s : 1;
    m.iw = g.iw;
    m.ih = g.ih;
    m.offx = g.offx + cx;
    m.offy = g.offy + cy;
    return m;
}

int pointer_to_pixel(const CanvasMap& m, int region_min, float offset, int mouse, bool is_x)
{
    // The renderer's source position of screen column (row) i of the image.
    int i = mouse - (is_x ? m.offx : m.offy);
    // Column 0 of the image on screen shows region_min - 1, the ring pixel before the region,
    // shifted by the frame's offset.
    float origin = static_cast<float>(region_min) + offset - 1.0f;
    float v = static_cast<float>(i) * m.s + origin;
    // Adds 0.5 and truncates, which rounds halves up for non-negative values. Example: s 2,
    // region_min 10, offset 0 and column 3 give 6 + 9 = 15, which stays 15.
    return static_cast<int>(static_cast<double>(v) + 0.5);
}

int pixel_to_pointer(const CanvasMap& m, int region_min, float offset, int pixel, bool is_x)
{
    const int off = is_x ? m.offx : m.offy;
    // Screen column i shows the pixel i x s + origin rounded, so pixel p
    // covers the columns from ceil((p - origin - 0.5) / s) up to the one before
    // ceil((p - origin + 0.5) / s). The estimates are settled against
    // pointer_to_pixel itself, so that its single-precision rounding decides
    // at the edges of the cell, and the pointer goes to the cell's middle
    // column.
    const double s = m.s;
    const double origin = static_cast<double>(static_cast<float>(region_min) + offset - 1.0f);
    auto shows = [&](int i) { return pointer_to_pixel(m, region_min, offset, off + i, is_x); };
    // Each estimate is nudged at most four columns each way. Example: s 0.5, origin 9, pixel 12
    // gives first 5 and last 6, both confirmed by pointer_to_pixel, so the pointer goes to column
    // 5.
    int first = static_cast<int>(std::ceil((pixel - origin - 0.5) / s));
    for (int k = 0; k < 4 && shows(first) < pixel; k++) first++;
    for (int k = 0; k < 4 && shows(first - 1) >= pixel; k++) first--;
    int last = static_cast<int>(std::ceil((pixel - origin + 0.5) / s)) - 1;
    for (int k = 0; k < 4 && shows(last) > pixel; k++) last--;
    for (int k = 0; k < 4 && shows(last + 1) <= pixel; k++) last++;
    // A pixel that no column shows (the image shrunk by more than 1): the
    // column that shows the next one.
    if (last < first) return off + first;
    return off + first + (last - first) / 2;
}

int pixel_in_other(int pixel, float offset_current, float offset_other)
{
    // Carries a pixel from one frame's alignment offset to another's, truncating toward zero:
    // pixel 100 with current offset 2.5 and other offset 0 gives 97.
    return static_cast<int>(static_cast<float>(pixel) - offset_current + offset_other);
}

ImageRegion clamp_region(ImageRegion r, int width, int height)
{
    auto fit = [](int& lo, int& hi, int size) {
        // Keeps each range inside 1..size-2, so that the one-pixel ring around it stays in the
        // image. It also orders the ends and keeps at least two pixels: 50..50 in 100 becomes
        // 50..51, and 98..98 becomes 97..98. A size of 3 gives 1..2; a size of 0 gives 0..0.
        int first = 1, last = size - 2;
        if (last < first + 1) {  // images narrower than 4 pixels: whatever fits
            lo = std::max(0, std::min(first, size - 1));
            hi = std::max(lo, size - 1);
            return;
        }
        lo = std::max(first, std::min(lo, last));
        hi = std::max(first, std::min(hi, last));
        if (hi < lo) std::swap(lo, hi);
        if (hi - lo < 1) {
            if (lo + 1 <= last) hi = lo + 1;
            else lo = hi - 1;
        }
    };
    fit(r.xmin, r.xmax, width);
    fit(r.ymin, r.ymax, height);
    return r;
}

ImageRegion rubber_band_region(const CanvasMap& m, const ImageRegion& cur, float dx, float dy,
                          int x0, int y0, int x1, int y1, int width, int height)
{
    int c0 = pointer_to_pixel(m, cur.xmin, dx, x0, true);
    int c1 = pointer_to_pixel(m, cur.xmin, dx, x1, true);
    int r0 = pointer_to_pixel(m, cur.ymin, dy, y0, false);
    int r1 = pointer_to_pixel(m, cur.ymin, dy, y1, false);
    if (c1 < c0) std::swap(c0, c1);
    if (r1 < r0) std::swap(r0, r1);
    c0 = std::max(0, std::min(c0, width - 1));
    c1 = std::max(0, std::min(c1, width - 1));
    r0 = std::max(0, std::min(r0, height - 1));
    r1 = std::max(0, std::min(r1, height - 1));
    // The dragged corners become the ring, so the region is the inside of the rectangle: a drag
    // from pixel 10 to 60 selects 11..59.
    ImageRegion r{c0 + 1, r0 + 1, c1 - 1, r1 - 1};
    return clamp_region(r, width, height);
}

PanRect pan_rect(const ImageRegion& r, int width, int height, int px, int py, int pw, int ph, bool for_drawing)
{
    PanRect p;
    if (width <= 0 || height <= 0) return p;
    // The rectangle covers the region plus its ring (xmax-xmin+3 pixels), scaled to the pan window
    // less a 2-pixel margin on each side, and is at least 5 pixels. Example: image width 1000, pw
    // 204, region 1..998 gives width 200.
    p.w = static_cast<int>(static_cast<float>(r.xmax - r.xmin + 3) / static_cast<float>(width) *
                           static_cast<float>(pw - 4));
    p.h = static_cast<int>(static_cast<float>(r.ymax - r.ymin + 3) / static_cast<float>(height) *
                           static_cast<float>(ph - 4));
    p.w = std::max(5, p.w);
    p.h = std::max(5, p.h);
    if (for_drawing) {
        if (p.w == pw) p.w -= 2;
        if (p.h == ph) p.h -= 2;
    }
    p.x = static_cast<int>(static_cast<float>(px + 2) +
                           static_cast<float>(r.xmin) / static_cast<float>(width) * static_cast<float>(pw - 4));
    p.y = static_cast<int>(static_cast<float>(py + 2) +
                           static_cast<float>(r.ymin) / static_cast<float>(height) * static_cast<float>(ph - 4));
    return p;
}

PanRect pan_drag(const PanRect& rect, int press_x, int press_y, int mx, int my, int px, int py, int pw, int ph)
{
    PanRect p = rect;
    // Follows the pointer's travel since the press. The left and top limits are applied first and
    // the right and bottom ones last, so those win when the rectangle does not fit.
    p.x = std::max(px + 2, rect.x + mx - press_x);
    p.y = std::max(py + 2, rect.y + my - press_y);
    if (p.x + p.w + 2 > px + pw - 2) p.x = px + pw - p.w - 2;
    if (p.y + p.h + 2 > py + ph - 2) p.y = py + ph - p.h - 2;
    return p;
}

ImageRegion pan_drop_region(const ImageRegion& cur, const PanRect& start, const PanRect& drop,
                       int width, int height, int px, int py, int pw, int ph)
{
    // An unmoved drop, or a pan window without inner room, keeps the region.
    if (drop.x == start.x && drop.y == start.y) return cur;
    if (pw <= 4 || ph <= 4) return cur;
    // Inverts pan_rect's position mapping. Example: pw 204, width 1000 and a drop 50 pixels inside
    // the margin give column 250 and xmin 251. The region keeps its size and is then clamped.
    int c0 = static_cast<int>(static_cast<float>(drop.x - px - 2) / static_cast<float>(pw - 4) *
                              static_cast<float>(width));
    int r0 = static_cast<int>(static_cast<float>(drop.y - py - 2) / static_cast<float>(ph - 4) *
                              static_cast<float>(height));
    if (c0 < 0 || r0 < 0) return cur;
    ImageRegion r;
    r.xmin = c0 + 1;
    r.ymin = r0 + 1;
    r.xmax = r.xmin + (cur.xmax - cur.xmin);
    r.ymax = r.ymin + (cur.ymax - cur.ymin);
    return clamp_region(r, width, height);
}

// ---- Picking -----------------------------------------------------------------------

int nearest_star(const StarList& list, double x, double y, double max_d2)
{
    int best = -1;
    double bd = 0;
    // Linear scan over the valid entries that have storage. Ties keep the lower index. max_d2 is a
    // squared distance in the list's pixel units, and a distance exactly equal to it is accepted.
    // An empty list gives -1.
    int n = std::min<int>(list.n, static_cast<int>(list.s.size()));
    for (int i = 0; i < n; i++) {
        double ex = list.s[i].x - x, ey = list.s[i].y - y;
        double d = ex * ex + ey * ey;
        if (best < 0 || d < bd) {
            best = i;
            bd = d;
        }
    }
    if (best < 0 || bd > max_d2) return -1;
    return best;
}

const char* catalog_name(int letter)
{
    switch (letter) {
    case 'a': return "ACT";
    // Any letter other than the three gives an empty name.
    case 'u': return "SA";
    case 'g': return "GSC";
    default: return "";
    }
}

std::string catalog_label(const Star& s)
{
    // Image stars without a partner have number 0 and get no label. Otherwise the number is
    // right-aligned in 12 columns without decimals: 'a' with 1234 gives "ACT" followed by the
    // number padded to 12 columns.
    if (s.number == 0) return std::string();
    char buf[64];
    snprintf(buf, sizeof buf, "%s %12.0f", catalog_name(s.catalog), s.number);
    return buf;
}

// ---- Read-outs -------------------------------------------------------------------------

std::string readout_ra(double ra)
{
    if (!std::isfinite(ra)) ra = 0;
    // Wraps into 0..360 degrees, with non-finite input read as 0. The millisecond count is then
    // taken modulo one day, so a value that rounds up to 24 h shows as 0:00:00.000. Example: 180.5
    // degrees gives "12:02:00.000".
    ra = std::fmod(ra, 360.0);
    if (ra < 0) ra += 360.0;
    // Whole milliseconds of time, so that rounding can never leave 60 seconds.
    long long ms = std::llround(ra / 15.0 * 3600000.0);
    ms %= 24LL * 3600000LL;
    int h = static_cast<int>(ms / 3600000);
    int m = static_cast<int>(ms / 60000 % 60);
    double sec = static_cast<double>(ms % 60000) / 1000.0;
    char buf[48];
    snprintf(buf, sizeof buf, "%2d:%02d:%06.3f", h, m, sec);
    return buf;
}

std::string readout_dec(double dec)
{
    if (!std::isfinite(dec)) dec = 0;
    // The sign is taken before rounding, so a tiny negative value shows as "-" with zero fields.
    // Declination is not wrapped. Example: -12.5 gives "-12:30:00.00".
    char sign = dec < 0 ? '-' : '+';
    long long cs = std::llround(std::fabs(dec) * 360000.0);  // hundredths of an arcsecond
    int d = static_cast<int>(cs / 360000);
    int m = static_cast<int>(cs / 6000 % 60);
    double sec = static_cast<double>(cs % 6000) / 100.0;
    char buf[48];
    snprintf(buf, sizeof buf, "%c%2d:%02d:%05.2f", sign, d, m, sec);
    return buf;
}

bool readout_sky(const FitsHeaderInfo& h, int x, int y, double& ra, double& dec)
{
    // The canvas works in 0-based pixels and the WCS routine in 1-based FITS pixels. The result is
    // that routine's answer.
    return pixel_to_sky_deg(h, x + 1.0, y + 1.0, ra, dec);
}
