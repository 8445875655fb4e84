// Synthetic sky-field generator: projection, star list, rendering, FITS and
// truth-file writing. See synth.hpp for the conventions.
#include "synth/synth.hpp"

#include <fitsio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>

namespace synth {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRad = kPi / 180.0;

// fmod keeps the sign of its input, so -30 becomes 330. The second test catches a tiny negative
// value whose sum with 360 rounds to exactly 360.0.
double norm360(double a)
{
    a = std::fmod(a, 360.0);
    if (a < 0.0) a += 360.0;
    if (a >= 360.0) a -= 360.0;
    return a;
}

// Deterministic random numbers: the raw 64-bit output of mt19937_64 is fixed
// by the standard, whereas the library's distributions are not, so uniform and
// normal deviates are made here.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : gen_(seed) {}
    // The top 53 bits scaled by 2^-53 give evenly spaced values in [0, 1); 1.0 is never returned.
    double uniform() { return static_cast<double>(gen_() >> 11) * (1.0 / 9007199254740992.0); }
    // Box-Muller yields two deviates per pair of uniforms; the second is cached and returned by
    // the next call, so results depend on how many calls came before. u1 must be above 0 because
    // its logarithm is taken.
    double normal()
    {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u1 = uniform();
        while (u1 <= 0.0) u1 = uniform();
        const double u2 = uniform();
        const double r = std::sqrt(-2.0 * std::log(u1));
        spare_ = r * std::sin(2.0 * kPi * u2);
        has_spare_ = true;
        return r * std::cos(2.0 * kPi * u2);
    }

private:
    std::mt19937_64 gen_;
    bool has_spare_ = false;
    double spare_ = 0.0;
};

// SplitMix64 mixing of a 64-bit value, so nearby inputs give unrelated outputs.
std::uint64_t splitmix(std::uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Each frame gets its own reproducible noise seed derived from the field seed, separate from the
// stream that make_stars draws with the raw seed.
std::uint64_t noise_seed(std::uint64_t seed, int frame)
{
    return splitmix(splitmix(seed) ^ (0x6e6f697365ULL + static_cast<std::uint64_t>(frame)));
}

double storage_min(Storage s) { return s == Storage::U16 ? 0.0 : -32768.0; }
double storage_max(Storage s) { return s == Storage::U16 ? 65535.0 : 32767.0; }

// The lower of saturate and the storage maximum: saturate 70000 with U16 storage gives 65535.
double clip_level(const FieldSpec& spec) { return std::min(spec.saturate, storage_max(spec.storage)); }

// round_to(12.34567, 0.001) gives 12.346.
double round_to(double v, double unit) { return std::round(v / unit) * unit; }

// Civil date <-> day number (days since 1970-01-01), proleptic Gregorian.
long long days_from_civil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of days_from_civil: 10957 gives 2000, 1, 1.
void civil_from_days(long long z, int& y, int& m, int& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yy + (m <= 2));
}

struct Start {
    long long day = 0;       // day number of the date
    double seconds = 0.0;    // start of frame 0, seconds after 0h of that day
    bool date_has_time = false;
};

// The number of fields sscanf matched picks the case. Fewer than 3 resets the date to 2000-01-01.
// With 5 or 6 the time comes from date_obs. Otherwise spec.ut is used if it yields at least hours
// and minutes, and the time stays 0 if not.
Start parse_start(const FieldSpec& spec)
{
    Start s;
    int y = 2000, mo = 1, d = 1, hh = 0, mm = 0;
    double ss = 0.0;
    const int n = std::sscanf(spec.date_obs.c_str(), "%d-%d-%dT%d:%d:%lf", &y, &mo, &d, &hh, &mm, &ss);
    if (n < 3) {
        y = 2000;
        mo = 1;
        d = 1;
    }
    s.day = days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    if (n >= 5) {
        s.date_has_time = true;
        s.seconds = hh * 3600.0 + mm * 60.0 + (n >= 6 ? ss : 0.0);
    } else {
        int uh = 0, um = 0;
        double us = 0.0;
        if (std::sscanf(spec.ut.c_str(), "%d:%d:%lf", &uh, &um, &us) >= 2)
            s.seconds = uh * 3600.0 + um * 60.0 + us;
    }
    return s;
}

// Date and time of frame `frame` as (day number, whole seconds of the day).
void frame_time(const FieldSpec& spec, int frame, long long& day, long long& sec)
{
    const Start s = parse_start(spec);
    // Frame start in whole seconds after 0h of the start day; the day step rounds toward minus
    // infinity so sec stays in 0 .. 86399. 86000 + 600 gives day + 1 and sec 200; -10 gives day -
    // 1 and sec 86390.
    const long long total = std::llround(s.seconds + frame * spec.frame_interval);
    day = s.day + (total >= 0 ? total / 86400 : -((-total + 86399) / 86400));
    sec = total - (day - s.day) * 86400;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Output longer than 255 characters is cut off.
std::string fmt(const char* f, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

void set_error(std::string* error, const std::string& text)
{
    if (error) *error = text;
}

// Appends every queued library error message, which also empties the queue.
std::string fits_message(int status)
{
    char text[FLEN_STATUS] = {0};
    fits_get_errstatus(status, text);
    std::string msg = fmt("CFITSIO status %d: %s", status, text);
    char line[FLEN_ERRMSG];
    while (fits_read_errmsg(line)) {
        msg += "; ";
        msg += line;
    }
    return msg;
}

// Closes the file only if write_fits leaves before its explicit close; the status of that close is
// discarded.
struct FitsCloser {
    void operator()(fitsfile* f) const
    {
        int st = 0;
        fits_close_file(f, &st);
    }
};

}  // namespace

// ---------------------------------------------------------------- projection

bool sky_to_standard(double ra0, double dec0, double ra, double dec, double& xi, double& eta)
{
    // Gnomonic projection about (ra0, dec0), with xi and eta in degrees. cosc is the cosine of the
    // distance from the tangent point, so points 90 degrees or more away, or NaN input, give
    // false. The tangent point itself maps to 0, 0.
    const double a = (ra - ra0) * kRad;
    const double d0 = dec0 * kRad, d = dec * kRad;
    const double cosc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(a);
    if (!(cosc > 0.0)) return false;
    xi = std::cos(d) * std::sin(a) / cosc / kRad;
    eta = (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a)) / cosc / kRad;
    return true;
}

void standard_to_sky(double ra0, double dec0, double xi, double eta, double& ra, double& dec)
{
    const double x = xi * kRad, y = eta * kRad, d0 = dec0 * kRad;
    // The inverse of sky_to_standard; it accepts any xi and eta and normalises the RA.
    const double den = std::cos(d0) - y * std::sin(d0);
    ra = norm360(ra0 + std::atan2(x, den) / kRad);
    dec = std::atan2(std::sin(d0) + y * std::cos(d0), std::hypot(x, den)) / kRad;
}

bool sky_to_pixel(const Wcs& w, double ra, double dec, double& x, double& y)
{
    double xi = 0.0, eta = 0.0;
    if (!sky_to_standard(w.crval1, w.crval2, ra, dec, xi, eta)) return false;
    // Rotates the standard coordinates by crota, then divides by the pixel increments. The - 1
    // turns the FITS 1-based reference pixel into 0-based pixel centres: the tangent point with
    // crpix1 512 lands at x 511.
    const double c = std::cos(w.crota * kRad), s = std::sin(w.crota * kRad);
    const double dx = xi * c + eta * s;
    const double dy = -xi * s + eta * c;
    x = dx / w.cdelt1 + w.crpix1 - 1.0;
    y = dy / w.cdelt2 + w.crpix2 - 1.0;
    return true;
}

void pixel_to_sky(const Wcs& w, double x, double y, double& ra, double& dec)
{
    const double dx = (x + 1.0 - w.crpix1) * w.cdelt1;
    const double dy = (y + 1.0 - w.crpix2) * w.cdelt2;
    const double c = std::cos(w.crota * kRad), s = std::sin(w.crota * kRad);
    // This rotation is the transpose of the one in sky_to_pixel, so each function undoes the
    // other.
    standard_to_sky(w.crval1, w.crval2, dx * c - dy * s, dx * s + dy * c, ra, dec);
}

double separation_deg(double ra1, double dec1, double ra2, double dec2)
{
    // Haversine-free vector form: accurate at small and large separations.
    const double a1 = ra1 * kRad, d1 = dec1 * kRad, a2 = ra2 * kRad, d2 = dec2 * kRad;
    const double x1 = std::cos(d1) * std::cos(a1), y1 = std::cos(d1) * std::sin(a1), z1 = std::sin(d1);
    const double x2 = std::cos(d2) * std::cos(a2), y2 = std::cos(d2) * std::sin(a2), z2 = std::sin(d2);
    const double cx = y1 * z2 - z1 * y2, cy = z1 * x2 - x1 * z2, cz = x1 * y2 - y1 * x2;
    // atan2 of the cross product length and the dot product of the two unit vectors.
    return std::atan2(std::sqrt(cx * cx + cy * cy + cz * cz), x1 * x2 + y1 * y2 + z1 * z2) / kRad;
}

// ---------------------------------------------------------------- field

Wcs true_wcs(const FieldSpec& spec, int frame)
{
    Wcs w;
    w.crval1 = norm360(spec.ra);
    w.crval2 = spec.dec;
    // A reference pixel of 0 or less defaults to the image centre in FITS terms: width 1024 gives
    // 512.
    w.crpix1 = spec.crpix1 > 0.0 ? spec.crpix1 : 0.5 * spec.width;
    w.crpix2 = spec.crpix2 > 0.0 ? spec.crpix2 : 0.5 * spec.height;
    const double inc = spec.scale / 3600.0;
    // With east_left, RA increases to the left, so cdelt1 is negative.
    w.cdelt1 = spec.east_left ? -inc : inc;
    w.cdelt2 = inc;
    w.crota = spec.rotation;
    // Dither moves the reference pixel by frame times the step, so the whole field shifts by that
    // many pixels in frame k; frame 0 or negative adds nothing.
    if (frame > 0) {
        w.crpix1 += frame * spec.dither_dx;
        w.crpix2 += frame * spec.dither_dy;
    }
    return w;
}

Wcs header_wcs(const FieldSpec& spec, int frame)
{
    Wcs w = true_wcs(spec, frame);
    // The reference point moves along the sky: east by err_ra, north by err_dec.
    standard_to_sky(w.crval1, w.crval2, spec.err_ra_arcsec / 3600.0, spec.err_dec_arcsec / 3600.0,
                    w.crval1, w.crval2);
    // Rotation error is added in degrees, and the scale error scales both axes: err_scale 0.001
    // makes each pixel 0.1% larger in the header than in the rendered image.
    w.crota += spec.err_rot_deg;
    w.cdelt1 *= 1.0 + spec.err_scale;
    w.cdelt2 *= 1.0 + spec.err_scale;
    return w;
}

std::vector<Star> make_stars(const FieldSpec& spec)
{
    const Wcs w = true_wcs(spec);
    // Each star draws x, y, magnitude and colour in that order, so changing the order or count of
    // draws changes every star after it.
    Rng rng(spec.seed);
    const double area = std::max(spec.area_factor, 1.0);
    // The area is widened by area_factor along each axis and the count by its square: stars 100
    // with factor 2 gives 400 stars, about 100 of them inside the image.
    const long count = std::max(0L, std::lround(spec.stars * area * area));
    const double cx = 0.5 * (spec.width - 1), cy = 0.5 * (spec.height - 1);
    const double hw = 0.5 * area * spec.width, hh = 0.5 * area * spec.height;
    const double a = spec.mag_slope;
    const double lo = spec.mag_min, hi = std::max(spec.mag_max, spec.mag_min);

    std::vector<Star> stars;
    stars.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        Star s;
        s.index = static_cast<int>(i);
        const double px = cx + (2.0 * rng.uniform() - 1.0) * hw;
        const double py = cy + (2.0 * rng.uniform() - 1.0) * hh;
        const double u = rng.uniform();
        double m;
        // Uniform in magnitude when the slope is zero or the range is empty. Otherwise the count
        // grows as 10^(a m) and u is passed through the inverse of that distribution. With a 0.6,
        // lo 10, hi 16 and u 0.5, m is 15.50.
        if (std::fabs(a) < 1e-12 || hi == lo) {
            m = lo + u * (hi - lo);
        } else {
            const double f0 = std::pow(10.0, a * lo), f1 = std::pow(10.0, a * hi);
            m = std::log10(f0 + u * (f1 - f0)) / a;
        }
        // Colour lies in 0.2 .. 1.6 and is added to the red magnitude to give the blue one.
        const double colour = 0.2 + 1.4 * rng.uniform();
        // Values are rounded to what the truth file records, and the pixel
        // position is computed from the recorded sky position, so that the
        // file is exactly self-consistent.
        pixel_to_sky(w, px, py, s.ra, s.dec);
        s.ra = round_to(s.ra, 1e-12);
        s.dec = round_to(s.dec, 1e-12);
        if (s.ra >= 360.0) s.ra -= 360.0;
        s.mag_red = round_to(m, 0.001);
        s.mag_blue = round_to(m + colour, 0.001);
        // Flux follows the red magnitude: zero point 25 and magnitude 15 give 10000.
        s.flux = std::pow(10.0, 0.4 * (spec.zero_point - s.mag_red));
        sky_to_pixel(w, s.ra, s.dec, s.x, s.y);
        // in_image counts pixel centres from 0 to width - 1, so a star half a pixel past the edge
        // is outside.
        s.in_image = s.x >= 0.0 && s.x <= spec.width - 1.0 && s.y >= 0.0 && s.y <= spec.height - 1.0;
        stars.push_back(s);
    }

    // Frame -1 renders the noise-free model with no dither and no mover. A star is marked
    // saturated when the model pixel nearest its centre reaches the clip level.
    const std::vector<double> model = render_model(spec, stars, -1);
    const double level = clip_level(spec);
    for (Star& s : stars) {
        if (!s.in_image) continue;
        const long ix = std::lround(s.x), iy = std::lround(s.y);
        s.saturated = model[static_cast<std::size_t>(iy) * spec.width + ix] >= level;
    }
    return stars;
}

std::vector<MoverPos> mover_positions(const FieldSpec& spec)
{
    std::vector<MoverPos> out;
    if (!spec.mover) return out;
    const Wcs w = true_wcs(spec);
    // A negative start position defaults to the image centre.
    const double x0 = spec.mover_x >= 0.0 ? spec.mover_x : 0.5 * (spec.width - 1);
    const double y0 = spec.mover_y >= 0.0 ? spec.mover_y : 0.5 * (spec.height - 1);
    for (int k = 0; k < std::max(spec.frames, 1); ++k) {
        MoverPos p;
        p.frame = k;
        double sx = x0 + k * spec.mover_dx, sy = y0 + k * spec.mover_dy;
        // The sky position comes from the undithered start pixel; the pixel position then adds
        // frame k's dither, so it is where frame k shows the mover.
        pixel_to_sky(w, sx, sy, p.ra, p.dec);
        p.x = sx + k * spec.dither_dx;
        p.y = sy + k * spec.dither_dy;
        p.flux = std::pow(10.0, 0.4 * (spec.zero_point - spec.mover_mag));
        out.push_back(p);
    }
    return out;
}

namespace {

// Adds flux times the pixel-integrated Gaussian centred at (xc, yc). The
// Gaussian is separable, so each pixel's share is the product of two 1-D
// integrals computed once per column and per row of the box.
void add_gaussian(std::vector<double>& img, int width, int height, double xc, double yc, double flux,
                  double sigma, std::vector<double>& fx, std::vector<double>& fy)
{
    // The box reaches ceil(5 sigma) + 1 pixels from the centre, clipped to the image: fwhm 3 gives
    // sigma 1.27 and a radius of 8. A centre far enough outside leaves an empty box and adds
    // nothing.
    const int r = static_cast<int>(std::ceil(5.0 * sigma)) + 1;
    const long x0 = std::max(0L, std::lround(std::floor(xc)) - r);
    const long x1 = std::min(static_cast<long>(width) - 1, std::lround(std::ceil(xc)) + r);
    const long y0 = std::max(0L, std::lround(std::floor(yc)) - r);
    const long y1 = std::min(static_cast<long>(height) - 1, std::lround(std::ceil(yc)) + r);
    if (x0 > x1 || y0 > y1) return;
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    fx.assign(static_cast<std::size_t>(x1 - x0 + 1), 0.0);
    fy.assign(static_cast<std::size_t>(y1 - y0 + 1), 0.0);
    // Each 1-D share is the Gaussian mass between the pixel edges at ±0.5, so an unclipped box
    // sums to about flux. fx and fy are the caller's buffers, reused across stars.
    for (long i = x0; i <= x1; ++i)
        fx[static_cast<std::size_t>(i - x0)] = 0.5 * (std::erf((i + 0.5 - xc) * k) - std::erf((i - 0.5 - xc) * k));
    for (long j = y0; j <= y1; ++j)
        fy[static_cast<std::size_t>(j - y0)] = 0.5 * (std::erf((j + 0.5 - yc) * k) - std::erf((j - 0.5 - yc) * k));
    for (long j = y0; j <= y1; ++j) {
        const double wy = flux * fy[static_cast<std::size_t>(j - y0)];
        double* row = img.data() + static_cast<std::size_t>(j) * width;
        for (long i = x0; i <= x1; ++i) row[i] += wy * fx[static_cast<std::size_t>(i - x0)];
    }
}

}  // namespace

std::vector<double> render_model(const FieldSpec& spec, const std::vector<Star>& stars, int frame)
{
    const std::size_t n = static_cast<std::size_t>(std::max(spec.width, 0)) * std::max(spec.height, 0);
    std::vector<double> img(n, spec.sky);
    // FWHM to sigma divides by about 2.3548; FWHM is floored at 0.05.
    const double sigma = std::max(spec.fwhm, 0.05) / (2.0 * std::sqrt(2.0 * std::log(2.0)));
    std::vector<double> fx, fy;
    // Only frames above 0 shift the stars. Movers are added only for frame 0 or more, and their
    // positions already include the dither.
    const double ox = frame > 0 ? frame * spec.dither_dx : 0.0, oy = frame > 0 ? frame * spec.dither_dy : 0.0;
    for (const Star& s : stars)
        add_gaussian(img, spec.width, spec.height, s.x + ox, s.y + oy, s.flux, sigma, fx, fy);
    if (frame >= 0) {
        for (const MoverPos& p : mover_positions(spec))
            if (p.frame == frame) add_gaussian(img, spec.width, spec.height, p.x, p.y, p.flux, sigma, fx, fy);
    }
    return img;
}

Image render(const FieldSpec& spec, const std::vector<Star>& stars, int frame)
{
    const std::vector<double> model = render_model(spec, stars, frame);
    Image im;
    im.width = spec.width;
    im.height = spec.height;
    im.pix.resize(model.size());
    Rng rng(noise_seed(spec.seed, frame));
    const double lo = storage_min(spec.storage), hi = clip_level(spec);
    const double read2 = spec.noise * spec.noise;
    for (std::size_t i = 0; i < model.size(); ++i) {
        double v = model[i];
        // Variance is read noise squared plus model over gain, in ADU: sky 1000, gain 2 and noise
        // 5 give 525, a standard deviation near 22.9. With gain 0 only read noise remains.
        const double var = read2 + (spec.gain > 0.0 ? std::max(v, 0.0) / spec.gain : 0.0);
        // A pixel with zero variance draws no deviate, which shifts the noise of every later
        // pixel.
        if (var > 0.0) v += std::sqrt(var) * rng.normal();
        v = std::round(v);
        // Values are rounded and clipped to the storage minimum and the clip level, so saturated
        // pixels sit exactly at the clip level.
        v = std::min(std::max(v, lo), hi);
        im.pix[i] = static_cast<std::int32_t>(v);
    }
    return im;
}

// ---------------------------------------------------------------- FITS

std::string frame_date_obs(const FieldSpec& spec, int frame)
{
    long long day = 0, sec = 0;
    frame_time(spec, frame, day, sec);
    int y, m, d;
    civil_from_days(day, y, m, d);
    // The time part is written only when the start date carried one. Start 2021-03-04T23:50:00
    // with interval 600 gives frame 1 "2021-03-05T00:00:00".
    if (parse_start(spec).date_has_time)
        return fmt("%04d-%02d-%02dT%02lld:%02lld:%02lld", y, m, d, sec / 3600, sec / 60 % 60, sec % 60);
    return fmt("%04d-%02d-%02d", y, m, d);
}

std::string frame_ut(const FieldSpec& spec, int frame)
{
    long long day = 0, sec = 0;
    frame_time(spec, frame, day, sec);
    return fmt("%02lld:%02lld:%02lld", sec / 3600, sec / 60 % 60, sec % 60);
}

bool write_fits(const std::string& path, const FieldSpec& spec, const Image& image, int frame,
                std::string* error)
{
    if (image.width <= 0 || image.height <= 0 ||
        image.pix.size() != static_cast<std::size_t>(image.width) * image.height) {
        set_error(error, "image has no pixels or a wrong size");
        return false;
    }
    int st = 0;
    fitsfile* raw = nullptr;
    // The leading "!" tells the library to overwrite an existing file.
    const std::string name = "!" + path;
    if (fits_create_file(&raw, name.c_str(), &st)) {
        set_error(error, path + ": " + fits_message(st));
        return false;
    }
    std::unique_ptr<fitsfile, FitsCloser> f(raw);
    long naxes[2] = {image.width, image.height};
    fits_create_img(raw, spec.storage == Storage::U16 ? USHORT_IMG : SHORT_IMG, 2, naxes, &st);

    if (spec.write_wcs) {
        // The header carries the WCS with its configured errors for this frame, not the one used
        // for rendering.
        const Wcs w = header_wcs(spec, frame);
        // Writable arrays because the key-writing call takes char* rather than const char*.
        char ra_tan[] = "RA---TAN", dec_tan[] = "DEC--TAN";
        fits_write_key_str(raw, "CTYPE1", ra_tan, "gnomonic projection", &st);
        fits_write_key_str(raw, "CTYPE2", dec_tan, "gnomonic projection", &st);
        fits_write_key_dbl(raw, "CRVAL1", w.crval1, -15, "RA of reference pixel, deg", &st);
        fits_write_key_dbl(raw, "CRVAL2", w.crval2, -15, "Dec of reference pixel, deg", &st);
        fits_write_key_dbl(raw, "CRPIX1", w.crpix1, -15, "reference pixel x", &st);
        fits_write_key_dbl(raw, "CRPIX2", w.crpix2, -15, "reference pixel y", &st);
        fits_write_key_dbl(raw, "CDELT1", w.cdelt1, -15, "deg per pixel", &st);
        fits_write_key_dbl(raw, "CDELT2", w.cdelt2, -15, "deg per pixel", &st);
        // CROTA1 is optional; CROTA2 is always written.
        if (spec.write_crota1) fits_write_key_dbl(raw, "CROTA1", w.crota, -15, "rotation, deg", &st);
        fits_write_key_dbl(raw, "CROTA2", w.crota, -15, "rotation, deg", &st);
        fits_write_key_fixdbl(raw, "EQUINOX", 2000.0, 1, "equinox of coordinates", &st);
    }
    if (spec.write_date_obs) {
        std::string v = frame_date_obs(spec, frame);
        fits_write_key_str(raw, "DATE-OBS", &v[0], "date of observation (UT)", &st);
    }
    if (spec.write_ut) {
        std::string v = frame_ut(spec, frame);
        fits_write_key_str(raw, "UT", &v[0], "start of exposure (UT)", &st);
    }
    if (spec.write_exposure)
        fits_write_key_dbl(raw, "EXPOSURE", spec.exposure, -15, "exposure time, s", &st);
    for (const std::string& t : spec.extra_cards) {
        std::string tmpl = t;
        char card[FLEN_CARD] = {0};
        int type = 0;
        // Each extra card is parsed as a header template into one card. Once any call has set st,
        // the rest are skipped, and the error is reported after the close.
        fits_parse_template(&tmpl[0], card, &type, &st);
        if (st == 0) fits_write_record(raw, card, &st);
    }

    const long long n = static_cast<long long>(image.pix.size());
    if (spec.storage == Storage::U16) {
        // Values are clamped again to the storage range, since image need not come from render.
        std::vector<unsigned short> buf(image.pix.size());
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<unsigned short>(std::min(std::max(image.pix[i], 0), 65535));
        fits_write_img(raw, TUSHORT, 1, n, buf.data(), &st);
    } else {
        std::vector<short> buf(image.pix.size());
        for (std::size_t i = 0; i < buf.size(); ++i)
            buf[i] = static_cast<short>(std::min(std::max(image.pix[i], -32768), 32767));
        fits_write_img(raw, TSHORT, 1, n, buf.data(), &st);
    }
    // Ownership is released before the explicit close so that the close status is checked and
    // reported.
    fitsfile* done = f.release();
    fits_close_file(done, &st);
    if (st) {
        set_error(error, path + ": " + fits_message(st));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- truth

Truth make_truth(const FieldSpec& spec, const std::vector<Star>& stars, const std::vector<std::string>& files)
{
    Truth t;
    t.width = spec.width;
    t.height = spec.height;
    t.wcs = true_wcs(spec);
    t.has_header_wcs = spec.write_wcs;
    t.header_wcs = header_wcs(spec);
    t.scale = spec.scale;
    t.rotation = spec.rotation;
    t.fwhm = spec.fwhm;
    t.sky = spec.sky;
    t.noise = spec.noise;
    t.gain = spec.gain;
    t.zero_point = spec.zero_point;
    t.saturate = clip_level(spec);
    t.seed = spec.seed;
    t.frames = std::max(spec.frames, 1);
    t.files = files;
    for (int k = 0; k < t.frames; ++k) {
        t.date_obs.push_back(frame_date_obs(spec, k));
        t.ut.push_back(frame_ut(spec, k));
    }
    t.dither_dx = spec.dither_dx;
    t.dither_dy = spec.dither_dy;
    t.stars = stars;
    t.mover = mover_positions(spec);
    return t;
}

namespace {

// Seven lines "# <prefix>key value" printed with %.17g, so reading them back gives the same
// doubles.
void put_wcs(std::FILE* f, const char* prefix, const Wcs& w)
{
    std::fprintf(f, "# %scrval1 %.17g\n# %scrval2 %.17g\n", prefix, w.crval1, prefix, w.crval2);
    std::fprintf(f, "# %scrpix1 %.17g\n# %scrpix2 %.17g\n", prefix, w.crpix1, prefix, w.crpix2);
    std::fprintf(f, "# %scdelt1 %.17g\n# %scdelt2 %.17g\n", prefix, w.cdelt1, prefix, w.cdelt2);
    std::fprintf(f, "# %scrota %.17g\n", prefix, w.crota);
}

// Returns false for a key that is not one of the seven WCS names, leaving w unchanged.
bool get_wcs_key(const std::string& key, double v, Wcs& w)
{
    if (key == "crval1") w.crval1 = v;
    else if (key == "crval2") w.crval2 = v;
    else if (key == "crpix1") w.crpix1 = v;
    else if (key == "crpix2") w.crpix2 = v;
    else if (key == "cdelt1") w.cdelt1 = v;
    else if (key == "cdelt2") w.cdelt2 = v;
    else if (key == "crota") w.crota = v;
    else return false;
    return true;
}

}  // namespace

bool write_truth(const std::string& path, const Truth& t, std::string* error)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        set_error(error, path + ": " + std::strerror(errno));
        return false;
    }
    // Header lines start with "# " and a key; read_truth parses them by that key, and every other
    // line is one star.
    std::fprintf(f, "# synthetic field truth\n");
    std::fprintf(f, "# width %d\n# height %d\n", t.width, t.height);
    put_wcs(f, "", t.wcs);
    std::fprintf(f, "# header_wcs %d\n", t.has_header_wcs ? 1 : 0);
    put_wcs(f, "header_", t.header_wcs);
    std::fprintf(f, "# scale %.15g\n# rotation %.15g\n", t.scale, t.rotation);
    std::fprintf(f, "# fwhm %.15g\n# sky %.15g\n# noise %.15g\n# gain %.15g\n", t.fwhm, t.sky, t.noise, t.gain);
    std::fprintf(f, "# zero_point %.15g\n# saturate %.15g\n", t.zero_point, t.saturate);
    std::fprintf(f, "# seed %llu\n# frames %d\n", static_cast<unsigned long long>(t.seed), t.frames);
    std::fprintf(f, "# dither_dx %.17g\n# dither_dy %.17g\n", t.dither_dx, t.dither_dy);
    for (const std::string& name : t.files) std::fprintf(f, "# file %s\n", name.c_str());
    // Time lines are written only up to the shorter of the two lists.
    for (std::size_t k = 0; k < t.date_obs.size() && k < t.ut.size(); ++k)
        std::fprintf(f, "# time %zu %s %s\n", k, t.date_obs[k].c_str(), t.ut[k].c_str());
    for (const MoverPos& p : t.mover)
        std::fprintf(f, "# mover %d %.6f %.6f %.12f %.12f %.4f\n", p.frame, p.x, p.y, p.ra, p.dec, p.flux);
    std::fprintf(f, "# columns index x y ra dec mag1 mag2 flux in_image saturated\n");
    for (const Star& s : t.stars)
        std::fprintf(f, "%d %.6f %.6f %.12f %.12f %.3f %.3f %.4f %d %d\n", s.index, s.x, s.y, s.ra, s.dec,
                     s.mag_blue, s.mag_red, s.flux, s.in_image ? 1 : 0, s.saturated ? 1 : 0);
    // The stream error is read before fclose; either a stream error or a failed close reports the
    // write as failed.
    const bool ok = std::ferror(f) == 0;
    if (std::fclose(f) != 0 || !ok) {
        set_error(error, path + ": write failed");
        return false;
    }
    return true;
}

bool read_truth(const std::string& path, Truth& t, std::string* error)
{
    std::ifstream in(path);
    if (!in) {
        set_error(error, path + ": cannot open");
        return false;
    }
    // t is reset so keys missing from the file keep their defaults and lists are not appended to
    // old contents.
    t = Truth();
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
        ++lineno;
        if (line.empty()) continue;
        std::istringstream ls(line);
        if (line[0] == '#') {
            std::string hash, key;
            // The first word is the "#" and the second is the key.
            ls >> hash >> key;
            if (key == "file") {
                std::string name;
                ls >> name;
                t.files.push_back(name);
            } else if (key == "time") {
                std::size_t k = 0;
                std::string d, u;
                ls >> k >> d >> u;
                // A time line is kept only if all three fields parse. Its frame number is ignored,
                // so entries follow file order.
                if (ls) {
                    t.date_obs.push_back(d);
                    t.ut.push_back(u);
                }
            } else if (key == "mover") {
                MoverPos p;
                ls >> p.frame >> p.x >> p.y >> p.ra >> p.dec >> p.flux;
                if (ls) t.mover.push_back(p);
            } else if (key == "seed") {
                unsigned long long v = 0;
                ls >> v;
                t.seed = v;
            } else {
                double v = 0.0;
                // Lines whose second word is followed by no number, such as the title and column
                // lines, are skipped.
                if (!(ls >> v)) continue;
                // Keys with the "header_" prefix go to header_wcs once the prefix is stripped, so
                // "header_crpix1" sets crpix1; "header_wcs" is the flag and is excluded.
                if (key.rfind("header_", 0) == 0 && key != "header_wcs") get_wcs_key(key.substr(7), v, t.header_wcs);
                else if (get_wcs_key(key, v, t.wcs)) {}
                else if (key == "width") t.width = static_cast<int>(v);
                else if (key == "height") t.height = static_cast<int>(v);
                else if (key == "header_wcs") t.has_header_wcs = v != 0.0;
                else if (key == "scale") t.scale = v;
                else if (key == "rotation") t.rotation = v;
                else if (key == "fwhm") t.fwhm = v;
                else if (key == "sky") t.sky = v;
                else if (key == "noise") t.noise = v;
                else if (key == "gain") t.gain = v;
                else if (key == "zero_point") t.zero_point = v;
                else if (key == "saturate") t.saturate = v;
                else if (key == "frames") t.frames = static_cast<int>(v);
                else if (key == "dither_dx") t.dither_dx = v;
                else if (key == "dither_dy") t.dither_dy = v;
            }
            continue;
        }
        Star s;
        int in_image = 0, saturated = 0;
        // The column order matches write_truth, with mag_blue in the mag1 column.
        ls >> s.index >> s.x >> s.y >> s.ra >> s.dec >> s.mag_blue >> s.mag_red >> s.flux >> in_image >> saturated;
        // Any malformed star line stops the read and leaves t partly filled.
        if (!ls) {
            set_error(error, fmt("%s:%d: bad star line", path.c_str(), lineno));
            return false;
        }
        s.in_image = in_image != 0;
        s.saturated = saturated != 0;
        t.stars.push_back(s);
    }
    return true;
}

// ---------------------------------------------------------------- all of it

bool generate(const FieldSpec& spec, const std::string& dir, const std::string& name, Generated& out,
              std::string* error)
{
    // out is cleared first, so on failure it holds only what was produced before the error.
    out = Generated();
    if (spec.width <= 0 || spec.height <= 0) {
        set_error(error, "width and height must be positive");
        return false;
    }
    std::error_code ec;
    // The directory error is not checked; an unusable directory shows up when write_fits fails.
    std::filesystem::create_directories(dir, ec);
    const int frames = std::max(spec.frames, 1);
    // One star list serves every frame; frames differ only in dither, mover position, noise and
    // times.
    const std::vector<Star> stars = make_stars(spec);
    std::vector<std::string> files;
    for (int k = 0; k < frames; ++k) {
        // A single frame is "name.fits"; several frames are "name_1.fits", "name_2.fits" and so
        // on, numbered from 1.
        const std::string file = frames == 1 ? name + ".fits" : fmt("%s_%d.fits", name.c_str(), k + 1);
        const std::string path = (std::filesystem::path(dir) / file).string();
        if (!write_fits(path, spec, render(spec, stars, k), k, error)) return false;
        files.push_back(file);
        out.images.push_back(path);
    }
    // The truth file is written last, after all images, and lists the image names without the
    // directory.
    out.info = make_truth(spec, stars, files);
    out.truth = (std::filesystem::path(dir) / (name + ".truth")).string();
    return write_truth(out.truth, out.info, error);
}

}  // namespace synth
