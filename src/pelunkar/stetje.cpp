// The detection run: background, scan, the two fills, measurement,
// acceptance and the detection log.
#include "pelunkar/stetje.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "clock.hpp"
#include "hooks.hpp"
#include "message.hpp"
#include "pelunkar/aperture.hpp"
#include "pelunkar/parallel.hpp"
#include "pelunkar/povprecja.hpp"

std::vector<PixelEntry> pixellist;
std::vector<PixelEntry> pixellist2;

namespace {

// Marks the pixels of the current candidate's first fill, so that obhod
// tells its own pixels from those of earlier candidates in constant time.
Shadow member;

// During a detection run's scan: the pixels of the analysed area above the
// threshold, computed once, for the scan and the first fill (find_top).
// Outside a run it is null and find_top asks vrh1.
const Shadow* above_map = nullptr;

// Marks in map every pixel of the analysed area above the threshold. The
// rows are independent and each has bytes of its own, so they are shared
// out among threads.
void mark_above(const ImageInfo& info, Shadow& map)
{
    reserve_shadow(map, info.xmax - info.xmin + 3, info.ymax - info.ymin + 3, info.xmin - 1, info.ymin - 1);
    clear_shadow(map);
    if (info.xmax < info.xmin) return;
    prepare_interpolation(info);
    const size_t w = static_cast<size_t>(info.xmax - info.xmin + 1);
    // Pixel xmin is bit 1 of its row (the ring's column is bit 0).
    const int32_t shift = info.xmin - map.x0;
    const size_t bytes = (w + static_cast<size_t>(shift) + 7) / 8;
    split_work(int64_t{info.ymax} - info.ymin + 1, 16, [&](int64_t first, int64_t last) {
        std::vector<float> threshold(w);
        // One flag a pixel, laid out as the row's bits: the ring's pixels
        // and those beyond the area stay 0.
        std::vector<uint8_t> is_above(bytes * 8, 0);
        for (int64_t r = first; r < last; r++) {
            const int32_t y = info.ymin + static_cast<int32_t>(r);
            threshold_row(info, y, info.xmin, info.xmax, threshold.data());
            const uint16_t* row = info.pi[static_cast<size_t>(y)] + info.xmin;
            uint8_t* flag = is_above.data() + shift;
            for (size_t k = 0; k < w; k++) flag[k] = static_cast<float>(row[k]) > threshold[k] ? 1 : 0;
            uint8_t* bits = map.p[static_cast<size_t>(y - map.y0)];
            for (size_t b = 0; b < bytes; b++) {
                const uint8_t* f = is_above.data() + 8 * b;
                bits[b] = static_cast<uint8_t>(f[0] << 7 | f[1] << 6 | f[2] << 5 | f[3] << 4 | f[4] << 3 |
                                               f[5] << 2 | f[6] << 1 | f[7]);
            }
        }
    });
}

void append(std::vector<PixelEntry>& list, int32_t x, int32_t y, int32_t value)
{
    if (list.size() < list.capacity())
        list.push_back(PixelEntry{x, y, value});
    else
        grow_or_exit([&] { list.push_back(PixelEntry{x, y, value}); }, "Too big a star!");
}

void grow_stars(std::vector<Star>* list, int32_t capacity)
{
    grow_or_exit([&] { list->resize(static_cast<size_t>(capacity)); }, "Too many stars!");
}

// Restores the analysed area of the caller's record when the run ends.
class AreaGuard {
public:
    explicit AreaGuard(ImageInfo& info)
        : info_(info), xmin_(info.xmin), ymin_(info.ymin), xmax_(info.xmax), ymax_(info.ymax) {}
    ~AreaGuard()
    {
        info_.xmin = xmin_;
        info_.ymin = ymin_;
        info_.xmax = xmax_;
        info_.ymax = ymax_;
    }
    AreaGuard(const AreaGuard&) = delete;
    AreaGuard& operator=(const AreaGuard&) = delete;

private:
    ImageInfo& info_;
    int32_t xmin_, ymin_, xmax_, ymax_;
};

// The reason the parameters cannot be used, or nullptr.
const char* parameter_problem(const ImageInfo& info)
{
    if (info.width < 0 || info.height < 0 || info.pi.size() != static_cast<size_t>(info.height) ||
        std::find(info.pi.begin(), info.pi.end(), nullptr) != info.pi.end())
        return "The image has no pixels to count stars in";
    if (info.gridsize < 2 || info.gridsize > 65535)
        return "Background grid size should be between 2 and 65535 pixels";
    if (info.starsize < 0) return "Minimal star size should not be negative";
    if (info.aperture) {
        if (!std::isfinite(info.inner) || !std::isfinite(info.outer))
            return "Aperture radii should be numbers";
        if (info.inner < 0) return "Inner aperture radius should not be negative";
        if (!(info.outer > info.inner))
            return "Outer aperture radius should be larger than the inner one";
        if (static_cast<double>(info.outer) > static_cast<double>(info.width) + info.height)
            return "Outer aperture radius should not exceed the image size";
    }
    return nullptr;
}

void log_grid(FILE* log, const BackgroundGrid& g)
{
    for (int32_t i = 0; i < g.nx; i++) {
        for (int32_t j = 0; j < g.ny; j++) fprintf(log, "%d  ", static_cast<int>(g[i][j]));
        fputs("\n", log);
    }
}

int fill_top(const ImageInfo& info, Shadow& mask, int32_t x, int32_t y, StarBlob& blob, int32_t small);

// The pixel at offset dx of a row of the threshold map (up) and of the
// mask (seen), which share their layout, is above the threshold and not yet
// marked: a fill would take it.
inline bool free_bit(const uint8_t* up, const uint8_t* seen, int32_t dx)
{
    return (up[dx >> 3] & ~seen[dx >> 3] & set_mask[dx & 7]) != 0;
}

// Measures, tests and stores the candidate grown from the seed (x, y).
void candidate(ImageInfo& info, Shadow& mask, int32_t x, int32_t y, int64_t limit_pixels,
               float limit, int32_t* capacity, std::vector<Star>* list, int32_t* nstars)
{
    StarBlob blob;
    // Candidates on the border and those too small to be stars are dropped.
    if (fill_top(info, mask, x, y, blob, info.starsize)) return;
    obhod(info, mask, blob.peak_x, blob.peak_y, blob);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    double cx = nan, cy = nan;
    int64_t I = 0;
    if (info.aperture) {
        const double f = aperture(info, blob.peak_x, blob.peak_y, info.inner, info.outer, &cx,
                                  &cy, 0);
        // No sky, or no light above it: nothing was measured.
        if (!std::isfinite(f) || !(f > 0) || f > 9.0e18) return;
        I = static_cast<int64_t>(f);
    } else {
        double sx = 0, sy = 0;
        int64_t taken = 0;
        for (const PixelEntry& e : *blob.list) {
            if (e.value == 0) continue;
            if (taken >= limit_pixels - 1) break;
            sx += static_cast<double>(e.x) * e.value;
            sy += static_cast<double>(e.y) * e.value;
            I += e.value;
            taken++;
        }
        if (I != 0) {
            cx = sx / static_cast<double>(I);
            cy = sy / static_cast<double>(I);
        }
    }
    if (blob.saturated) I = -I;

    if (!(cx >= info.xmin && cx <= info.xmax && cy >= info.ymin && cy <= info.ymax)) return;
    if (!(static_cast<double>(std::llabs(I)) > info.minbright)) return;
    if (!(blob.mean_background < limit)) return;

    while (*nstars >= *capacity) {
        *capacity += 250;
        grow_stars(list, *capacity);
    }
    Star& s = (*list)[static_cast<size_t>(*nstars)];
    s.index = *nstars;
    s.match = -1;
    s.x = cx;
    s.y = cy;
    s.flux = static_cast<float>(I);
    s.flags = 0;
    (*nstars)++;
    if (*nstars == *capacity) {
        *capacity += 250;
        grow_stars(list, *capacity);
    }
}

// Widens the blob's bounding box to take in pixel (x, y).
void widen_box(StarBlob& blob, int32_t x, int32_t y)
{
    blob.box_xmin = std::min(blob.box_xmin, x);
    blob.box_xmax = std::max(blob.box_xmax, x);
    blob.box_ymin = std::min(blob.box_ymin, y);
    blob.box_ymax = std::max(blob.box_ymax, y);
}

// What a fill started at (x, y) leaves in the blob: its pixels, their sum
// above the background and the mean background under them.
void summarise(StarBlob& blob, int32_t x, int32_t y, std::vector<PixelEntry>& list, int64_t total, double bsum)
{
    blob.centroid_x = x;
    blob.centroid_y = y;
    blob.count = static_cast<int32_t>(list.size());
    blob.total = total;
    blob.mean_background = blob.count > 0 ? static_cast<float>(bsum / blob.count) : 0.0f;
    blob.list = &list;
}

}  // namespace

std::string banner_time(time_t t)
{
    static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", days[tm.tm_wday % 7],
             months[tm.tm_mon % 12], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             tm.tm_year + 1900);
    return text;
}

int vrh1(const ImageInfo& info, int32_t x, int32_t y)
{
    float s;
    return above_threshold(info, x, y, &s);
}

int vrh2(const ImageInfo& info, int32_t x, int32_t y, int32_t d)
{
    // above_threshold and background from one interpolation.
    float s;
    const float bg = interpolate(info, x, y, &s);
    const int32_t v = pixel_value(info, x, y);
    if (!(static_cast<float>(v) > bg + info.sigma * s)) return 0;
    const int32_t d1 = v - static_cast<int32_t>(bg);
    // The uphill margin 0.2 d' / s' grows without bound as s' goes to 0.
    if (!(s > 0)) return d1 > 0 ? 1 : 0;
    return static_cast<double>(d1) < d + 0.2 * d1 / s ? 1 : 0;
}

namespace {

// find_top; with small >= 0, a candidate whose box spans fewer than
// small + 1 columns or rows is not measured and gives 2. The fill first
// collects the pixels in the order they are popped and only then takes
// their values above the background in that same order, so the many
// candidates that are dropped cost no interpolation.
int fill_top(const ImageInfo& info, Shadow& mask, int32_t x, int32_t y, StarBlob& blob, int32_t small)
{
    pixellist.clear();
    blob.peak_x = x;
    blob.peak_y = y;
    blob.box_xmin = blob.box_xmax = x;
    blob.box_ymin = blob.box_ymax = y;
    int border = 0;

    stack.start();
    stack.push(x, y);
    while (!stack.empty()) {
        const FillPoint q = stack.pop();
        // A candidate on the border is not a star, but its whole blob is
        // still marked so that no part of it turns into a false star later.
        if (q.x == info.xmin || q.x == info.xmax || q.y == info.ymin || q.y == info.ymax)
            border = 1;
        if (test(mask, q.x, q.y)) continue;
        set(mask, q.x, q.y);
        append(pixellist, q.x, q.y, 0);
        widen_box(blob, q.x, q.y);
        auto rising = [&](int32_t px, int32_t py) { return above_map ? test(*above_map, px, py) : vrh1(info, px, py); };
        if (q.y > info.ymin && rising(q.x, q.y - 1)) stack.push(q.x, q.y - 1);
        if (q.y < info.ymax && rising(q.x, q.y + 1)) stack.push(q.x, q.y + 1);
        if (q.x > info.xmin && rising(q.x - 1, q.y)) stack.push(q.x - 1, q.y);
        if (q.x < info.xmax && rising(q.x + 1, q.y)) stack.push(q.x + 1, q.y);
    }
    if (border) return 1;
    if (small >= 0 && (blob.box_xmax - blob.box_xmin < small || blob.box_ymax - blob.box_ymin < small)) return 2;

    int32_t peak = -100000;
    int64_t total = 0;
    double bsum = 0;
    for (PixelEntry& e : pixellist) {
        const int32_t b = background(info, e.x, e.y);
        const int32_t d = static_cast<int32_t>(pixel_value(info, e.x, e.y)) - b;
        e.value = d;
        if (d > peak) {
            peak = d;
            blob.peak_x = e.x;
            blob.peak_y = e.y;
        }
        bsum += b;
        total += d;
    }
    summarise(blob, x, y, pixellist, total, bsum);
    blob.saturated = 0;
    return 0;
}

}  // namespace

int find_top(const ImageInfo& info, Shadow& mask, int32_t x, int32_t y, StarBlob& blob)
{
    return fill_top(info, mask, x, y, blob, -1);
}

void obhod(const ImageInfo& info, Shadow& mask, int32_t x, int32_t y, StarBlob& blob)
{
    if (member.x0 != mask.x0 || member.y0 != mask.y0 || member.p.size() != mask.p.size() ||
        member.s.size() != mask.s.size()) {
        member.s.assign(mask.s.size(), 0);
        member.p.resize(mask.p.size());
        const size_t row = mask.p.empty() ? 0 : mask.s.size() / mask.p.size();
        for (size_t r = 0; r < member.p.size(); r++) member.p[r] = member.s.data() + r * row;
        member.size = mask.size;
        member.x0 = mask.x0;
        member.y0 = mask.y0;
    }
    for (const PixelEntry& e : pixellist) set(member, e.x, e.y);

    pixellist2.clear();
    blob.box_xmin = blob.box_xmax = x;
    blob.box_ymin = blob.box_ymax = y;
    blob.saturated = 0;
    int64_t total = 0;
    double bsum = 0;

    auto open = [&](int32_t px, int32_t py) { return test(member, px, py) && test(mask, px, py); };

    stack.start();
    stack.push(x, y);
    while (!stack.empty()) {
        const FillPoint q = stack.pop();
        if (!open(q.x, q.y)) continue;
        clear(mask, q.x, q.y);
        const int32_t v = pixel_value(info, q.x, q.y);
        const int32_t b = background(info, q.x, q.y);
        const int32_t d = v - b;
        append(pixellist2, q.x, q.y, d);
        widen_box(blob, q.x, q.y);
        total += d;
        if (v >= info.satlevel) blob.saturated = 1;
        bsum += b;
        // A pixel outside this candidate, or one already taken, would be
        // dropped when popped; it is not pushed at all.
        if (q.y > info.ymin && open(q.x, q.y - 1) && vrh2(info, q.x, q.y - 1, d))
            stack.push(q.x, q.y - 1);
        if (q.y < info.ymax && open(q.x, q.y + 1) && vrh2(info, q.x, q.y + 1, d))
            stack.push(q.x, q.y + 1);
        if (q.x > info.xmin && open(q.x - 1, q.y) && vrh2(info, q.x - 1, q.y, d))
            stack.push(q.x - 1, q.y);
        if (q.x < info.xmax && open(q.x + 1, q.y) && vrh2(info, q.x + 1, q.y, d))
            stack.push(q.x + 1, q.y);
    }
    // Taken pixels were unmarked above: inverting the candidate's marks
    // marks them again and frees the pixels the star did not reach.
    for (const PixelEntry& e : pixellist) {
        reverse(mask, e.x, e.y);
        clear(member, e.x, e.y);
    }
    summarise(blob, x, y, pixellist2, total, bsum);
}

int32_t stetje(ImageInfo& info, int32_t* capacity, std::vector<Star>* list)
{
    if (const char* problem = parameter_problem(info)) {
        hooks.alert("Star counting", problem, "");
        return 0;
    }
    AreaGuard guard(info);
    info.xmin = std::max(info.xmin, 1);
    info.ymin = std::max(info.ymin, 1);
    info.xmax = std::min(info.xmax, info.width - 2);
    info.ymax = std::min(info.ymax, info.height - 2);
    // An empty area is the first column (row) after the last.
    info.xmax = std::max(info.xmax, info.xmin - 1);
    info.ymax = std::max(info.ymax, info.ymin - 1);

    if (*capacity < 0) *capacity = 0;
    if (list->size() < static_cast<size_t>(*capacity)) grow_stars(list, *capacity);

    Shadow mask;
    reserve_shadow(mask, info.xmax - info.xmin + 3, info.ymax - info.ymin + 3, info.xmin - 1,
                   info.ymin - 1);

    FILE* log = state.log ? state.log : stdout;
    fputs("==================================================\n", log);
    fprintf(log, "Vornaskel %s pelunkar %s\n", VK_VERSION, banner_time(vk_now()).c_str());
    fprintf(log, "    Image file name:%s\n", info.name.c_str());
    fputs("    Image analysis parameters:\n", log);
    fprintf(log, "      subimage size: %d pixels\n", info.gridsize);
    fprintf(log, "      sensitivity threshold: %.2f sigma\n", info.sigma);
    fprintf(log, "      minimal brightness: %.2f\n", info.minbright);
    fprintf(log, "      insensitive edge: %d\n", info.edge);
    if (info.aperture) {
        fputs("      Aperture astrometry\n", log);
        fprintf(log, "      Inner radius:%.2f\n", info.inner);
        fprintf(log, "      Outer radius:%.2f\n", info.outer);
    }

    // Progress texts and Cancel polls only where the window is shown.
    const bool progress = progress_shown();
    if (progress) open_message("Star counting");

    // The centroid takes at most N - 1 pixels, N being the area of a circle
    // whose diameter is the grid spacing.
    const int64_t grid = info.gridsize;
    const int64_t N = static_cast<int64_t>(3.1415927 * static_cast<double>(grid * grid / 4));

    int32_t nstars = 0;
    float average_background = 0, average_deviation = 0;
    if (povprecja(info, avg, sgm, &average_background, &average_deviation) == 0) {
        fprintf(log, "    Average background=%.2f\n", average_background);
        fprintf(log, "    Average deviation=%.2f\n", average_deviation);
        const float limit = average_background + 10 * info.sigma * average_deviation;
        rob(info, static_cast<int32_t>(average_background));
        if (state.verbose) {
            log_grid(log, avg);
            fputs("\n", log);
            log_grid(log, sgm);
        }

        clear_shadow(mask);
        // The pixels above the threshold, found once; the scan looks further
        // only at those, eight pixels at a time where none is.
        Shadow above;
        mark_above(info, above);
        above_map = &above;
        char text[64];
        for (int32_t y = info.ymin; y <= info.ymax; y++) {
            if (progress) {
                snprintf(text, sizeof text, "Line %d of %d", y, info.ymax);
                write_message(text);
            }
            if (info.xmax >= info.xmin) {
                // The two maps share their layout. Within a byte the pixels
                // go from its highest bit down; a candidate may mark pixels
                // further along, so the byte is looked at again after each.
                const uint8_t* up = above.p[static_cast<size_t>(y - above.y0)];
                uint8_t* seen = mask.p[static_cast<size_t>(y - mask.y0)];
                // The rows above and below, within the maps' ring.
                const uint8_t* up_prev = above.p[static_cast<size_t>(y - 1 - above.y0)];
                const uint8_t* up_next = above.p[static_cast<size_t>(y + 1 - above.y0)];
                const uint8_t* seen_prev = mask.p[static_cast<size_t>(y - 1 - mask.y0)];
                const uint8_t* seen_next = mask.p[static_cast<size_t>(y + 1 - mask.y0)];
                const int32_t first = (info.xmin - above.x0) >> 3, last = (info.xmax - above.x0) >> 3;
                for (int32_t k = first; k <= last; k++) {
                    unsigned after = 0xff;  // bits of the pixels not yet passed
                    for (;;) {
                        const unsigned b = up[k] & ~seen[k] & after;
                        if (b == 0) break;
                        int bit = 7;
                        while (!(b >> bit & 1)) bit--;
                        after = (1u << bit) - 1;
                        const int32_t x = above.x0 + 8 * k + (7 - bit);
                        // A pixel with no free neighbour above the threshold
                        // is a candidate of one pixel: too small to be a
                        // star, it is only marked.
                        if (info.starsize > 0 && !free_bit(up_prev, seen_prev, x - above.x0) &&
                            !free_bit(up_next, seen_next, x - above.x0) && !free_bit(up, seen, x - 1 - above.x0) &&
                            !free_bit(up, seen, x + 1 - above.x0)) {
                            seen[k] = static_cast<uint8_t>(seen[k] | 1u << bit);
                            continue;
                        }
                        candidate(info, mask, x, y, N, limit, capacity, list, &nstars);
                    }
                }
            }
            if (progress && y % 50 == 0 && message_cancelled()) break;
        }
        above_map = nullptr;
    }

    fprintf(log, "    Number of stars counted: %d\n", nstars);
    fprintf(log, "Vornaskel %s pelunkar - END %s\n", VK_VERSION, banner_time(vk_now()).c_str());
    fputs("++++++++++++++++++++++++++++++++++++++++++++++++++\n", log);
    fflush(log);

    std::vector<PixelEntry>().swap(pixellist);
    std::vector<PixelEntry>().swap(pixellist2);
    avg.release();
    sgm.release();
    free_shadow(mask);
    free_shadow(member);
    if (progress) close_message();
    return nstars;
}
