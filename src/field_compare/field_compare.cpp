// Field comparison and the polynomial plate fit.
#include "field_compare/field_compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include "clock.hpp"
#include "field_compare/konstelacije.hpp"
#include "field_compare/verify.hpp"
#include "hooks.hpp"
#include "message.hpp"
#include "markers.hpp"
#include "newwcs.hpp"
#include "usno/skywindow.hpp"

extern "C" void dgelss_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
                        const int* ldb, double* s, const double* rcond, int* rank, double* work, const int* lwork,
                        int* info);

namespace {

FILE* log_stream() { return state.log ? state.log : stdout; }

// The reason of the last failed matching (match_failure_reason).
std::string failure_reason;

// log_match_failure of a printf-style text.
void log_failure(FILE* log, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_failure(FILE* log, const char* fmt, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    log_match_failure(log, line);
}

std::string utc_text()
{
    time_t t = vk_now();
    struct tm tmv;
    gmtime_r(&t, &tmv);
    char buf[64];
    asctime_r(&tmv, buf);
    return buf;
}

bool finite_star(const Star& s) { return std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.flux); }

// Walks down a list sorted by descending flux and takes up to limit stars,
// each at least mindist pixels from the stars taken before it. With
// stop_at_saturated nothing is taken after a star of negative flux.
StarList bright_list(const StarList& sorted, int limit, float mindist, bool stop_at_saturated)
{
    StarList b;
    b.s.reserve(static_cast<size_t>(std::max(limit, 0)));
    for (int i = 0; i < sorted.n && static_cast<int>(b.s.size()) < limit; i++) {
        const Star& s = sorted.s[i];
        if (!finite_star(s)) continue;
        bool take = true;
        for (const Star& t : b.s)
            if (std::hypot(s.x - t.x, s.y - t.y) < mindist || (stop_at_saturated && t.flux < 0)) {
                take = false;
                break;
            }
        if (take) b.s.push_back(s);
    }
    b.n = static_cast<int32_t>(b.s.size());
    sort_star_list(b, compare_star);
    return b;
}

// RA difference a - b brought into (-180, 180].
double ra_difference(double a, double b)
{
    double d = std::fmod(a - b, 360.0);
    if (d > 180.0) d -= 360.0;
    if (d <= -180.0) d += 360.0;
    return d;
}

double residual_arcsec(double ra, double dec, double rac, double decc)
{
    return 3600 * std::sqrt(std::pow(ra_difference(ra, rac) * std::cos(dec * 0.0174532925199), 2) +
                            std::pow(dec - decc, 2));
}

// Sky position of a 0-based grid position; NaN when it has none.
void grid_position_to_sky(const CatalogMap& map, double x, double y, double& ra, double& dec)
{
    if (grid_to_sky(map, x + 1, y + 1, ra, dec) != 0) ra = dec = std::numeric_limits<double>::quiet_NaN();
}

void log_transformation(FILE* log, const Transformation& T)
{
    fprintf(log, "       x2 = %f x1 %+f y1 %+f\n", T.a, T.b, T.c);
    fprintf(log, "       y2 = %f x1 %+f y1 %+f\n", T.d, T.e, T.f);
    fprintf(log, "       Chi squared / point=%.2f\n", T.chi2);
    fprintf(log, "    Magnitude transformation:\n");
    fprintf(log, "       mag2 = %f %+f mag1\n", T.mag_a, T.mag_b);
    fprintf(log, "       sigma_a = %f, sigma_b = %f\n", T.sigma_a, T.sigma_b);
}

int clamp_order(int o) { return std::min(5, std::max(1, o)); }

// What the failure lines say to try, each taken from generated fields that
// failed that way and matched after the change: too few or too weak
// constellations come from a starting pixel scale that is off (by a few
// percent), or from bright stars whose catalog magnitudes follow the
// image's only loosely, which more bright stars or larger constellations
// get past; a wide positional error lets chance pairs into the fits; the
// large pixels of a sparse wide field leave centroids coarser than the
// maximal residual.
const char* const TRY_PATTERN =
    "check the pixel scale, or try more bright stars (-b 80) or larger constellations (-n 16)";
const char* const TRY_POSERR = "try a smaller position error (-e)";
const char* const TRY_MAXRES = "a sparse wide field needs a larger maximal residual (-r), about half a pixel";

// The line that says why pattern matching failed. A has the pattern list's
// size; with no constellation above the minimum the lists are scanned once
// more without it, for the best score there is.
void log_pattern_failure(FILE* log, StarList& A, StarList& B, const MatchOptions& opt, bool not_invertible)
{
    if (A.n < 4) {
        log_failure(log, "Pattern matching: %d stars in the pattern list, at least 4 needed", A.n);
    } else if (not_invertible) {
        log_failure(log, "Pattern matching: the transformation found cannot be inverted");
    } else if (constellation_pairs > 2) {
        log_failure(log, "Pattern matching: no transformation fits the %d constellation pairs; %s", constellation_pairs,
                    TRY_POSERR);
    } else if (constellation_pairs > 0) {
        log_failure(log,
                    "Pattern matching: %d constellations above the minimum %.1f (best score %.1f), at least 3 "
                    "needed; %s",
                    constellation_pairs, opt.min, constellation_best_score, TRY_PATTERN);
    } else {
        MatchOptions any = opt;
        any.min = std::min(opt.min, 0.0f);
        Transformation scratch;
        constellations(A, B, 0, scratch, any);
        log_failure(log, "Pattern matching: best score %.1f below the minimum %.1f; %s", constellation_best_score,
                    opt.min, TRY_PATTERN);
    }
    fflush(log);
}

// The line that says why the refinement failed: the mean squared residual r
// of the last fit, or (for a fit left with too few pairs) how many of the
// first pass's pairs lay within the maximal residual.
void log_refinement_failure(FILE* log, float r, const MatchOptions& opt, int pass, int pairs,
                            std::vector<double> first_residuals)
{
    if (r >= 0) {
        log_failure(log, "Refinement: mean squared residual %.2f above the maximal positional error %.1f", r,
                    opt.poserrmax);
    } else if (pass == 1 || first_residuals.empty()) {
        log_failure(log, "Refinement: no transformation fits the %d matched pairs", pairs);
    } else {
        const size_t n = first_residuals.size();
        const long within = std::count_if(first_residuals.begin(), first_residuals.end(),
                                          [&](double v) { return v <= opt.maxres; });
        std::nth_element(first_residuals.begin(), first_residuals.begin() + n / 2, first_residuals.end());
        double median = first_residuals[n / 2];
        if (n % 2 == 0)
            median = (median + *std::max_element(first_residuals.begin(), first_residuals.begin() + n / 2)) / 2;
        // One decimal as the options are usually given, two for a smaller limit.
        const int decimals = opt.maxres < 0.095f ? 2 : 1;
        log_failure(log, "Refinement: %ld of %zu pairs within the maximal residual %.*f\" (median residual %.1f\"); %s",
                    within, n, decimals, opt.maxres, median, TRY_MAXRES);
    }
    fflush(log);
}

// The line that says why a solution was refused.
void log_check_failure(FILE* log, const SolutionCheck& c)
{
    if (!c.enough_stars)
        log_failure(log, "Final fit: %d matched stars, at least %d needed", c.carrying, SOLUTION_MIN_STARS);
    else if (!c.field.significant)
        log_failure(log, "Verification: the solution pairs %d stars where chance gives %.1f: not a match; %s",
                    c.field.paired, c.field.chance, TRY_POSERR);
    else
        log_failure(log,
                    "Verification: the solution pairs %d of the %d brightest stars where chance gives %.1f: not a "
                    "match; %s",
                    c.bright.paired, c.bright.stars, c.bright.chance, TRY_POSERR);
}

}  // namespace

const std::string& match_failure_reason() { return failure_reason; }

void clear_match_failure_reason() { failure_reason.clear(); }

void log_match_failure(FILE* log, const std::string& reason)
{
    fprintf(log, "    %s\n", reason.c_str());
    fflush(log);
    if (failure_reason.empty()) failure_reason = reason;
}

SolutionCheck solution_check;

int plate_terms(int order) { return (order + 1) * (order + 2) / 2; }

void plate_term_values(int order, double u, double v, double* t)
{
    int k = 0;
    for (int p = 0; p <= order; p++)
        for (int q = 0; q <= p; q++) t[k++] = std::pow(u, p - q) * std::pow(v, q);
}

int do_higher_order(int np, StarList& imagelist, StarList& catlist, Transformation, MatchOptions& mo, int width,
                    int height)
{
    // Fewer stars support fewer terms; the lowered order stays in the frame.
    int o = clamp_order(mo.fitorder);
    if (o > 1 && np <= 11)
        o = 1;
    else if (o > 2 && np <= 19)
        o = 2;
    else if (o > 3 && np <= 29)
        o = 3;
    else if (o == 5 && np <= 41)
        o = 4;
    mo.fitorder = o;
    const int N = plate_terms(o);
    // Normal equations, column-major N x N, and two right-hand sides N x 2.
    std::vector<double> A(static_cast<size_t>(N * N), 0.0), B(static_cast<size_t>(N * 2), 0.0);
    double t[21];
    const double W = width, H = height;
    for (int i = 0; i < imagelist.n; i++) {
        const Star& s = imagelist.s[i];
        if (s.match < 0 || s.match >= catlist.n) continue;
        const Star& c = catlist.s[s.match];
        plate_term_values(o, (s.x - W / 2) / W, (s.y - H / 2) / H, t);
        for (int r = 0; r < N; r++) {
            for (int k = 0; k < N; k++) A[static_cast<size_t>(k * N + r)] += t[r] * t[k];
            B[static_cast<size_t>(r)] += t[r] * c.x;
            B[static_cast<size_t>(N + r)] += t[r] * c.y;
        }
    }
    const int nrhs = 2, lwork = 200;
    const double rcond = -1.0;
    int rank = 0, info = 0;
    std::vector<double> sv(static_cast<size_t>(N)), work(static_cast<size_t>(lwork));
    dgelss_(&N, &N, &nrhs, A.data(), &N, B.data(), &N, sv.data(), &rcond, &rank, work.data(), &lwork, &info);
    bool finite = true;
    for (double b : B) finite = finite && std::isfinite(b);
    if (info != 0 || !finite) {
        report_problem("High order fitting failed!", "", "", "High order fitting failed!!\n");
        return VK_FAIL;
    }
    for (int k = 0; k < N; k++) {
        mo.xcoef[k] = B[static_cast<size_t>(k)];
        mo.ycoef[k] = B[static_cast<size_t>(N + k)];
    }
    return VK_OK;
}

namespace {

void log_start(FILE* log, const MatchOptions& opt, const StarList& imagelist, const StarList& catlist)
{
    fprintf(log, "%s\n", std::string(50, '=').c_str());
    fprintf(log, "Vornaskel %s field_compare %s", VK_VERSION, utc_text().c_str());
    fprintf(log, "  - START\n");
    fprintf(log, "    minimal value to accept constellation: %f\n", opt.min);
    fprintf(log, "    number of neighbouring stars in a constellation: %d\n", opt.nstar);
    fprintf(log, "    minimal distance between stars in a constellation: %.1f\n", opt.mindist);
    fprintf(log, "    number of stars used for initial matching: %d\n", opt.firstbright);
    fprintf(log, "    maximum allowed positional error for a star in constellation: %.1f\n", opt.poserrmax);
    fprintf(log, "    maximum allowed magnitude error for a star in constellation: %.1f\n", opt.magerr);
    fprintf(log, "    Number of stars in the first list:%d\n", imagelist.n);
    fprintf(log, "    Number of stars in the second list:%d\n", catlist.n);
}

// Bright image stars, well apart, with their blue box markers on frame n.
// Leaves imagelist in descending flux order.
StarList bright_image_stars(StarList& imagelist, const MatchOptions& opt, std::vector<Frame>& frames, int n)
{
    sort_star_list(imagelist, compare_starmag);
    StarList bright = bright_list(imagelist, std::min(opt.firstbright, imagelist.n), opt.mindist, true);
    const double lnmax = imagelist.n > 0 ? std::log(imagelist.s[0].flux) : 0;
    for (int i = 0; i < bright.n; i++) {
        double size = 4.5 * std::log(bright.s[i].flux) / lnmax;
        if (!std::isfinite(size)) size = 4.5;
        append_marker(frames, n, static_cast<float>(bright.s[i].x), static_cast<float>(bright.s[i].y),
                      static_cast<float>(std::max(0.0, size)), "", 4, 1);
    }
    return bright;
}

// Bright catalog stars: as many as the catalog area around the image holds
// for the bright image stars. Leaves catlist in descending flux order.
StarList bright_catalog_stars(StarList& catlist, const MatchOptions& opt, const CatalogMap& map)
{
    sort_star_list(catlist, compare_starmag);
    const double cap = opt.firstbright * std::pow(1.0 + map.extarea, 2);
    const int limit = catlist.n < cap ? catlist.n : static_cast<int>(cap);
    return bright_list(catlist, limit, opt.mindist, false);
}

// Pattern matching of the bright lists with the shorter one as the pattern:
// the map from image pixels to the catalog grid, chi2 < 0 when none was found
// (not_invertible set when one was found but the catalog-to-image map it
// came as has no inverse).
Transformation pattern_match(StarList& image_bright, StarList& catalog_bright, const MatchOptions& opt,
                             bool& not_invertible)
{
    Transformation T;
    not_invertible = false;
    if (image_bright.n < catalog_bright.n) {
        constellations(image_bright, catalog_bright, 0, T, opt);
    } else {
        Transformation R;
        constellations(catalog_bright, image_bright, 0, R, opt);
        if (R.chi2 < 0 || !invert_transformation(R, T)) {
            not_invertible = R.chi2 >= 0;
            T = R;
            if (T.chi2 >= 0) T.chi2 = -1;
        }
    }
    return T;
}

// Every image star paired with its nearest catalog star through T. Leaves
// imagelist in descending flux order with match the partner's index, and
// each partner's match the image star's index.
void pair_stars(FILE* log, StarList& imagelist, StarList& catlist, const Transformation& T, const MatchOptions& opt)
{
    for (int i = 0; i < imagelist.n; i++) imagelist.s[i].match = -1;
    for (int i = 0; i < catlist.n; i++) catlist.s[i].match = -1;
    fprintf(log, "    Coordinate system transformation:\n");
    log_transformation(log, T);

    sort_star_list(imagelist, compare_star);
    sort_star_list(catlist, compare_star);
    Transformation pairing = T;  // the pairing mode only reads it
    constellations(imagelist, catlist, 1, pairing, opt);
    int matched = 0;
    for (int i = 0; i < imagelist.n; i++)
        if (imagelist.s[i].match >= 0) matched++;
    fprintf(log, "    Number of matched stars:%d\n", matched);

    sort_star_list(imagelist, compare_starmag);
    for (int i = 0; i < imagelist.n; i++)
        if (imagelist.s[i].match >= 0) catlist.s[imagelist.s[i].match].match = i;
}

// The pairs of the (at most firstbright) brightest matched image stars.
std::vector<MatchPair> brightest_pairs(const StarList& imagelist, const StarList& catlist, int firstbright)
{
    std::vector<MatchPair> gs;
    for (int i = 0; i < imagelist.n && static_cast<int>(gs.size()) < firstbright; i++) {
        const Star& s = imagelist.s[i];
        if (s.match < 0) continue;
        const Star& c = catlist.s[s.match];
        MatchPair p;
        p.x1 = static_cast<float>(s.x);
        p.y1 = static_cast<float>(s.y);
        p.x2 = static_cast<float>(c.x);
        p.y2 = static_cast<float>(c.y);
        p.flux1 = s.flux;
        p.flux2 = c.flux;
        p.index1 = i;
        p.index2 = s.match;
        gs.push_back(p);
    }
    return gs;
}

// Refinement: T fitted anew from the brightest matched stars until no pair
// has a residual above maxres (such pairs are dropped). Sets the image stars'
// ra, dec and the flags of the fitted ones; points is the number of pairs
// kept. False when a fit fails or its error exceeds poserrmax, after the
// log line that says which.
bool refine(FILE* log, StarList& imagelist, const StarList& catlist, const CatalogMap& map, const MatchOptions& opt,
            Transformation& T, int& points)
{
    points = 0;
    int pass = 0;
    std::vector<double> first_residuals;  // of the first pass, for a failure report
    for (;;) {
        std::vector<MatchPair> gs = brightest_pairs(imagelist, catlist, opt.firstbright);
        int count = static_cast<int>(gs.size());
        float r = transrot(gs.data(), count, T, opt);
        T.chi2 = r;
        pass++;
        if (r < 0 || r > opt.poserrmax) {
            log_refinement_failure(log, r, opt, pass, count, first_residuals);
            return false;
        }
        for (int k = 0; k < count; k++) imagelist.s[gs[static_cast<size_t>(k)].index1].flags = 1;
        int dropped = 0;
        points = 0;
        for (int i = 0; i < imagelist.n; i++) {
            Star& s = imagelist.s[i];
            if (s.match < 0) continue;
            double X, Y;
            apply_transformation(T, s.x, s.y, X, Y);
            grid_position_to_sky(map, X, Y, s.ra, s.dec);
            const Star& c = catlist.s[s.match];
            double res = residual_arcsec(s.ra, s.dec, c.ra, c.dec);
            if (pass == 1 && std::isfinite(res)) first_residuals.push_back(res);
            if (!(res <= opt.maxres)) {
                s.match = -1;
                dropped++;
            } else {
                points++;
            }
        }
        if (dropped == 0) return true;
    }
}

// Plate fit of the frame's order from the kept pairs; the polynomial the
// final pass uses. When the fit fails it is the affine map T written as a
// polynomial of order 1, instead of coefficients from another match.
MatchOptions plate_fit(FILE* log, int points, StarList& imagelist, StarList& catlist, const Transformation& T,
                       Frame& fr)
{
    const double W = fr.info.width, H = fr.info.height;
    fprintf(log, "Requested order of fit: %d\n", fr.match.fitorder);
    MatchOptions plate = fr.match;
    if (do_higher_order(points, imagelist, catlist, T, fr.match, fr.info.width, fr.info.height) != VK_OK) {
        fprintf(log, "WARNING: High order fitting failed\n");
        plate.fitorder = 1;
        plate.xcoef[0] = T.a * W / 2 + T.b * H / 2 + T.c;
        plate.xcoef[1] = T.a * W;
        plate.xcoef[2] = T.b * H;
        plate.ycoef[0] = T.d * W / 2 + T.e * H / 2 + T.f;
        plate.ycoef[1] = T.d * W;
        plate.ycoef[2] = T.e * H;
    } else {
        fprintf(log, "Performed order of fit: %d\n", fr.match.fitorder);
        plate = fr.match;
    }
    return plate;
}

// Final pass: every image star through the plate polynomial to RA and Dec;
// matched ones take their partner's catalog and number and both get the
// residual, and the partners' positions go back to image pixels. Returns
// the number of matched image stars.
int final_pass(StarList& imagelist, StarList& catlist, const CatalogMap& map, const MatchOptions& plate,
               const Transformation& T, double W, double H)
{
    Transformation I;
    invert_transformation(T, I);
    const int order = clamp_order(plate.fitorder);
    const int N = plate_terms(order);
    double t[21];
    int count = 0;
    for (int i = 0; i < imagelist.n; i++) {
        Star& s = imagelist.s[i];
        plate_term_values(order, (s.x - W / 2) / W, (s.y - H / 2) / H, t);
        double X = 0, Y = 0;
        for (int k = 0; k < N; k++) {
            X += plate.xcoef[k] * t[k];
            Y += plate.ycoef[k] * t[k];
        }
        grid_position_to_sky(map, X, Y, s.ra, s.dec);
        if (s.match >= 0) {
            count++;
            Star& c = catlist.s[s.match];
            double cx, cy;
            apply_transformation(I, c.x, c.y, cx, cy);
            c.x = cx;
            c.y = cy;
            float res = static_cast<float>(residual_arcsec(s.ra, s.dec, c.ra, c.dec));
            s.residual = res;
            c.residual = res;
            s.catalog = c.catalog;
            s.number = c.number;
        } else {
            s.catalog = '0';
            s.number = 0;
        }
    }
    return count;
}

}  // namespace

int field_compare(StarList& imagelist, StarList& catlist, MatchOptions opt, std::vector<Frame>& frames, int n)
{
    FILE* log = log_stream();
    Frame& fr = frames[static_cast<size_t>(n)];
    log_start(log, opt, imagelist, catlist);

    StarList image_bright = bright_image_stars(imagelist, opt, frames, n);
    StarList catalog_bright = bright_catalog_stars(catlist, opt, fr.map);
    bool not_invertible = false;
    Transformation T = pattern_match(image_bright, catalog_bright, opt, not_invertible);
    if (T.chi2 < 0) {
        if (image_bright.n < catalog_bright.n)
            log_pattern_failure(log, image_bright, catalog_bright, opt, false);
        else
            log_pattern_failure(log, catalog_bright, image_bright, opt, not_invertible);
        return VK_COUNT_FAIL;
    }

    // What the image stars held before this comparison, for a solution that
    // is refused: the refinement writes partners and sky positions.
    const StarList before = imagelist;
    pair_stars(log, imagelist, catlist, T, opt);
    int points = 0;
    if (!refine(log, imagelist, catlist, fr.map, opt, T, points)) return VK_COUNT_FAIL;
    fprintf(log, "    Second coordinate system transformation:\n");
    fprintf(log, "       Number of points:%d\n", points);
    log_transformation(log, T);
    // A fit of a few chance pairs can look as good as a true one: nothing of
    // the solution reaches the frame, the window or trglob unless it pairs
    // far more of the field than chance does.
    solution_check = check_solution(imagelist, catlist, T, fr.map, opt, fr.info.width, fr.info.height);
    if (!solution_check.accepted) {
        log_check_failure(log, solution_check);
        imagelist = before;
        for (int i = 0; i < catlist.n; i++) catlist.s[static_cast<size_t>(i)].match = -1;
        return VK_COUNT_FAIL;
    }

    fr.match.magfac = static_cast<float>(std::log10(1 / T.mag_b));
    const MatchOptions plate = plate_fit(log, points, imagelist, catlist, T, fr);
    const int count = final_pass(imagelist, catlist, fr.map, plate, T, fr.info.width, fr.info.height);

    fprintf(log, "    RESULTS:\n");
    fprintf(log, "      Number of successfully matched stars:%d\n", count);
    fprintf(log, "Vornaskel %s field_compare %s - END\n", VK_VERSION, utc_text().c_str());
    fprintf(log, "%s\n", std::string(50, '+').c_str());
    fflush(log);

    hooks.offer_solution(frames, n, T);
    trglob = T;
    return count;
}
