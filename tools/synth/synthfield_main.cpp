// synthfield: writes a synthetic sky field (FITS frames and a truth file).
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage(std::FILE* f)
{
    std::fprintf(f,
        "usage: synthfield --out DIR --name NAME [options]\n"
        "  --width W --height H      image size in pixels (1024 x 1024)\n"
        "  --ra DEG --dec DEG        sky position of the reference pixel (150, 30)\n"
        "  --scale ARCSEC            pixel scale, arcsec per pixel (1.5)\n"
        "  --rot DEG                 rotation, CROTA2 (0)\n"
        "  --east-right              RA grows with x (CDELT1 positive)\n"
        "  --crpix X,Y               reference pixel, 1-based (width/2, height/2)\n"
        "  --stars N                 expected stars inside the image (300)\n"
        "  --area F                  star list covers F times the image per axis (1.6)\n"
        "  --mags MIN,MAX            red magnitude range (10,17)\n"
        "  --slope A                 log counts per magnitude, 0 = uniform (0.3)\n"
        "  --zp MAG                  magnitude of a 1 ADU star (24.5)\n"
        "  --fwhm PX                 PSF full width at half maximum (3)\n"
        "  --sky ADU --noise ADU     background and read noise sigma (500, 5)\n"
        "  --gain E                  electrons per ADU for shot noise, 0 = none (1)\n"
        "  --seed S                  random seed (20260101)\n"
        "  --bitpix u16|s16          storage: unsigned with BZERO 32768, or signed (u16)\n"
        "  --saturate LEVEL          clip level (65535)\n"
        "  --wcs-error DRA,DDEC,DROT[,DSCALE]  header WCS error: arcsec, arcsec, deg, fraction\n"
        "  --no-wcs                  write no WCS keywords\n"
        "  --crota1                  write CROTA1 as well as CROTA2\n"
        "  --date YYYY-MM-DD[Thh:mm:ss]  DATE-OBS of the first frame (2000-01-01)\n"
        "  --ut hh:mm:ss             UT of the first frame (22:00:00)\n"
        "  --exposure S              EXPOSURE in seconds (60)\n"
        "  --interval S              seconds between frame starts (300)\n"
        "  --no-date --no-ut --no-exposure   omit that keyword\n"
        "  --card 'KEY = VALUE'      extra header card (repeatable)\n"
        "  --frames K                number of frames (1)\n"
        "  --dither DX,DY            field moves DX,DY pixels per frame (0,0)\n"
        "  --mover DX,DY             add a moving object shifting DX,DY pixels per frame\n"
        "  --mover-start X,Y         its 0-based position in frame 1 (image centre)\n"
        "  --mover-mag MAG           its magnitude (13)\n"
        "  --usno DIR                also write the field's stars as a USNO-A catalog in DIR\n"
        "  --act DIR                 ... as an ACT catalog (binary zones) in DIR\n"
        "  --gsc DIR                 ... as a Guide Star Catalog with roots DIR/north, DIR/south\n");
}

// Succeeds only when two doubles separated by a comma are read, so "3" fails and "3, 4" passes
// because %lf skips spaces; text after the second number is ignored, so "3,4px" is also accepted,
// and on failure the first target may already hold a value.
bool pair_of(const char* text, double& a, double& b)
{
    return std::sscanf(text, "%lf,%lf", &a, &b) == 2;
}

// Catalog magnitudes keep to what the layouts can hold.
double clamp_mag(double m) { return m < 0.0 ? 0.0 : (m > 99.9 ? 99.9 : m); }

// Writes the sky list as the catalogs asked for; the star number is its
// index + 1, proper motions are 0.
bool write_catalogs(const std::vector<synth::Star>& stars, const std::string& usno,
                    const std::string& act, const std::string& gsc)
{
    // An empty directory string skips that catalog, so each of the three formats is written only
    // when its option was given.
    if (!usno.empty()) {
        std::vector<synth::UsnoStar> u;
        for (const synth::Star& s : stars) {
            synth::UsnoStar c;
            c.ra = s.ra;
            c.dec = s.dec;
            c.blue = clamp_mag(s.mag_blue);
            c.red = clamp_mag(s.mag_red);
            u.push_back(c);
        }
        // The first failing writer returns false at once, so catalogs after it are not attempted
        // while those written before it stay on disk.
        if (!synth::write_usno_catalog(usno, u)) return false;
        std::printf("wrote a USNO-A catalog of %zu stars into %s\n", u.size(), usno.c_str());
    }
    if (!act.empty()) {
        std::vector<synth::ActStarRecord> a;
        for (const synth::Star& s : stars) {
            synth::ActStarRecord c;
            c.id = s.index + 1;
            c.ra = s.ra;
            c.dec = s.dec;
            // Unlike the USNO-A branch, ACT magnitudes are not clamped and are only narrowed to
            // float.
            c.mag1 = static_cast<float>(s.mag_blue);
            c.mag2 = static_cast<float>(s.mag_red);
            a.push_back(c);
        }
        if (!synth::write_act_catalog(act, a)) return false;
        std::printf("wrote ACT catalog %s\n", act.c_str());
    }
    if (!gsc.empty()) {
        std::vector<synth::GscStarRecord> g;
        // These start inverted so the first star sets both bounds; with an empty star list they
        // stay at 90 and -90, and the range passed on becomes 88 to -88.
        double lo = 90, hi = -90;
        for (const synth::Star& s : stars) {
            synth::GscStarRecord c;
            c.id = s.index + 1;
            c.ra = s.ra;
            c.dec = s.dec;
            c.mag = static_cast<float>(s.mag_red);
            g.push_back(c);
            // The declination span is widened by 2 degrees on each side in the call below, e.g.
            // stars from 29.2 to 30.8 give a written range of 27.2 to 32.8.
            lo = std::fmin(lo, s.dec);
            hi = std::fmax(hi, s.dec);
        }
        // Every region around the field gets its file, so that a reader
        // never takes a missing one for a missing disc.
        if (!synth::write_gsc_catalog(gsc + "/north", gsc + "/south", g, synth::FitsTable::Binary,
                                      false, lo - 2.0, hi + 2.0))
            return false;
        std::printf("wrote Guide Star Catalog %s/north, %s/south\n", gsc.c_str(), gsc.c_str());
    }
    return true;
}

}  // namespace

// Exit status is 2 for a bad command line, 1 when generating the field or writing a catalog fails,
// and 0 on success.
int main(int argc, char** argv)
{
    // Options overwrite only the fields they name; anything not given keeps the value spec starts
    // with.
    synth::FieldSpec spec;
    std::string dir, name, usno_dir, act_dir, gsc_dir;
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        // Consumes the next argument by advancing the loop index, so the value is never reread as
        // an option; a trailing option with no value ends the program with status 2.
        auto value = [&](void) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "synthfield: %s needs a value\n", opt.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        // strtod must use the whole string, so "1.5x" and an empty value are rejected with status
        // 2.
        auto number = [&](void) -> double {
            const char* v = value();
            char* end = nullptr;
            const double d = std::strtod(v, &end);
            if (end == v || *end != '\0') {
                std::fprintf(stderr, "synthfield: %s: not a number: %s\n", opt.c_str(), v);
                std::exit(2);
            }
            return d;
        };
        // Whole numbers are range-checked before conversion: an out-of-range
        // double-to-int conversion is undefined.
        auto whole = [&](double lo, double hi) -> int {
            // The negated test also rejects NaN; e.g. "--frames 2.5" fails the floor check and
            // "--width 0" fails the lower bound.
            const double d = number();
            if (!(d >= lo && d <= hi) || d != std::floor(d)) {
                std::fprintf(stderr, "synthfield: %s wants a whole number from %.0f to %.0f\n", opt.c_str(), lo, hi);
                std::exit(2);
            }
            return static_cast<int>(d);
        };
        auto two = [&](double& a, double& b) {
            const char* v = value();
            if (!pair_of(v, a, b)) {
                std::fprintf(stderr, "synthfield: %s wants X,Y: %s\n", opt.c_str(), v);
                std::exit(2);
            }
        };
        // Repeating an option makes the last one win, except --card, whose values accumulate in
        // order.
        if (opt == "--out") dir = value();
        else if (opt == "--name") name = value();
        else if (opt == "--width") spec.width = whole(1, 32768);
        else if (opt == "--height") spec.height = whole(1, 32768);
        else if (opt == "--ra") spec.ra = number();
        else if (opt == "--dec") spec.dec = number();
        else if (opt == "--scale") spec.scale = number();
        else if (opt == "--rot") spec.rotation = number();
        else if (opt == "--east-right") spec.east_left = false;
        else if (opt == "--crpix") two(spec.crpix1, spec.crpix2);
        else if (opt == "--stars") spec.stars = whole(0, 10000000);
        else if (opt == "--area") spec.area_factor = number();
        else if (opt == "--mags") two(spec.mag_min, spec.mag_max);
        else if (opt == "--slope") spec.mag_slope = number();
        else if (opt == "--zp") spec.zero_point = number();
        else if (opt == "--fwhm") spec.fwhm = number();
        else if (opt == "--sky") spec.sky = number();
        else if (opt == "--noise") spec.noise = number();
        else if (opt == "--gain") spec.gain = number();
        else if (opt == "--seed") spec.seed = std::strtoull(value(), nullptr, 10);
        else if (opt == "--bitpix") {
            // Any spelling other than exactly u16 or s16 ends the run with status 2.
            const std::string v = value();
            if (v == "u16") spec.storage = synth::Storage::U16;
            else if (v == "s16") spec.storage = synth::Storage::S16;
            else {
                std::fprintf(stderr, "synthfield: --bitpix wants u16 or s16\n");
                return 2;
            }
        } else if (opt == "--saturate") spec.saturate = number();
        else if (opt == "--wcs-error") {
            const char* v = value();
            double s = 0.0;
            // sscanf writes the first three numbers straight into spec, and n counts how many were
            // converted.
            const int n = std::sscanf(v, "%lf,%lf,%lf,%lf", &spec.err_ra_arcsec, &spec.err_dec_arcsec,
                                      &spec.err_rot_deg, &s);
            if (n < 3) {
                std::fprintf(stderr, "synthfield: --wcs-error wants DRA,DDEC,DROT[,DSCALE]\n");
                return 2;
            }
            // Scale error is set only when a fourth number was read, so "2,3,0.1" leaves err_scale
            // at 0.
            spec.err_scale = n == 4 ? s : 0.0;
        } else if (opt == "--no-wcs") spec.write_wcs = false;
        else if (opt == "--crota1") spec.write_crota1 = true;
        else if (opt == "--date") spec.date_obs = value();
        else if (opt == "--ut") spec.ut = value();
        else if (opt == "--exposure") spec.exposure = number();
        else if (opt == "--interval") spec.frame_interval = number();
        else if (opt == "--no-date") spec.write_date_obs = false;
        else if (opt == "--no-ut") spec.write_ut = false;
        else if (opt == "--no-exposure") spec.write_exposure = false;
        else if (opt == "--card") spec.extra_cards.push_back(value());
        else if (opt == "--frames") spec.frames = whole(1, 1000);
        else if (opt == "--dither") two(spec.dither_dx, spec.dither_dy);
        else if (opt == "--mover") {
            // The mover is switched on here, and --mover-start and --mover-mag may come before or
            // after this option since they set other fields.
            spec.mover = true;
            two(spec.mover_dx, spec.mover_dy);
        } else if (opt == "--mover-start") two(spec.mover_x, spec.mover_y);
        else if (opt == "--mover-mag") spec.mover_mag = number();
        else if (opt == "--usno") usno_dir = value();
        else if (opt == "--act") act_dir = value();
        else if (opt == "--gsc") gsc_dir = value();
        else if (opt == "--help" || opt == "-h") {
            // Help goes to stdout with status 0, while unknown options print the same text to
            // stderr with status 2.
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "synthfield: unknown option %s\n", opt.c_str());
            usage(stderr);
            return 2;
        }
    }
    // Both --out and --name are required, because generate receives them as the output directory
    // and the name.
    if (dir.empty() || name.empty()) {
        usage(stderr);
        return 2;
    }
    // --width, --height and --frames are already range-checked by whole when given, but --scale
    // and --fwhm go through number, which accepts negatives, so e.g. "--scale -1" is caught here;
    // the check also covers the values spec started with.
    if (spec.width <= 0 || spec.height <= 0 || spec.frames < 1 || spec.scale <= 0.0 || spec.fwhm <= 0.0) {
        std::fprintf(stderr, "synthfield: width, height, frames, scale and fwhm must be positive\n");
        return 2;
    }
    synth::Generated out;
    std::string error;
    // On failure only the error text from generate is reported, and no catalogs are written.
    if (!synth::generate(spec, dir, name, out, &error)) {
        std::fprintf(stderr, "synthfield: %s\n", error.c_str());
        return 1;
    }
    // The star list can include stars that fall outside the image, so the in_image flags are
    // counted separately from the list size.
    int inside = 0;
    for (const synth::Star& s : out.info.stars) inside += s.in_image ? 1 : 0;
    for (const std::string& f : out.images) std::printf("wrote %s\n", f.c_str());
    std::printf("wrote %s (%zu stars, %d in the image)\n", out.truth.c_str(), out.info.stars.size(), inside);
    // Catalogs come after the images and truth file, so a catalog failure returns 1 with those
    // files already written.
    if (!write_catalogs(out.info.stars, usno_dir, act_dir, gsc_dir)) {
        std::fprintf(stderr, "synthfield: cannot write the catalogs\n");
        return 1;
    }
    return 0;
}
