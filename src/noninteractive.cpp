// The two batch modes: option parsing, then the detection and matching runs.
#include "noninteractive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <type_traits>
#include <utility>

#include "field_compare/field_compare.hpp"
#include "field_compare/konstelacije.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "newwcs.hpp"
#include "option_limits.hpp"
#include "pelunkar/utilities.hpp"
#include "settings.hpp"

namespace {

// Prepares getopt for a fresh scan of a new argument vector. Option letters
// are checked by the callers (no messages from getopt itself), and a leading
// ':' makes a missing value come back as ':'.
void reset_getopt()
{
    optind = 0;
    opterr = 0;
}

void report_getopt_problem(int c, FILE* err)
{
    if (c == ':')
        fprintf(err, "Option -%c needs a value, ignored!\n", optopt);
    else
        fprintf(err, "Unknown option -%c ignored!\n", optopt);
}

void refuse_value(int option, const char* text, FILE* err)
{
    fprintf(err, "Value %s of option -%c is not a number, ignored!\n", text, option);
}

// The number the whole text of an option reads as (blanks around it
// allowed): a decimal whole number for an integer field, any floating
// number otherwise. A number beyond what the field or a double holds, and
// an infinity, still read (as +-HUGE_VAL when nothing holds them), so that
// the range of the option refuses them. Otherwise (no number, NaN) the
// refusal on err and false.
template <class T>
bool read_number(int option, const char* text, double& value, FILE* err)
{
    char* end = nullptr;
    errno = 0;
    double v = 0;
    if constexpr (std::is_integral<T>::value) {
        const long long n = strtoll(text, &end, 10);
        v = errno == ERANGE ? (n < 0 ? -HUGE_VAL : HUGE_VAL) : static_cast<double>(n);
    } else {
        v = strtod(text, &end);
    }
    while (end != text && (*end == ' ' || *end == '\t')) end++;
    if (end == text || *end != '\0' || std::isnan(v)) {
        refuse_value(option, text, err);
        return false;
    }
    value = v;
    return true;
}

// v as the field of type T stores it; outside the field's type v itself
// (every range of the table lies inside its field's type, so the range
// then refuses it).
template <class T>
double as_stored(double v)
{
    const double lo = static_cast<double>(std::numeric_limits<T>::lowest());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    if (!(v >= lo && v <= hi)) return v;
    return static_cast<double>(static_cast<T>(v));
}

// True when an argument before the end of the options is "--help" or "-?"
// and not the value of the option before it.
bool asks_for_help(int argc, char** argv, const char* optstring)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (strcmp(a, "--") == 0) return false;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-?") == 0) return true;
        if (a[0] != '-' || a[1] == '\0') continue;
        for (const char* p = a + 1; *p != '\0'; p++) {
            const char* o = *p == ':' ? nullptr : strchr(optstring, *p);
            if (o != nullptr && o[1] == ':') {
                if (p[1] == '\0') i++;  // the value is the next argument
                break;
            }
        }
    }
    return false;
}

std::string capitalised(std::string s)
{
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
    return s;
}

// True when v, read from the text of option, lies in its range of the table
// of limits; otherwise the refusal on err ("The outer aperture radius (-o
// 2000) must be from 0.1 to 50!"), which ends the run.
bool in_range(int option, const char* text, LimitId id, double v, FILE* err)
{
    if (within_limit(id, v)) return true;
    const OptionLimit& l = option_limit(id);
    fprintf(err, "%s (-%c %s) must be %s!\n", capitalised(l.name).c_str(), option, text,
            limit_range_text(l).c_str());
    return false;
}

// A numeric option read (a whole number for an integer field) and checked
// against its range: false only when the value is out of its range, also
// when it is too large for the field (the run ends); a text that is no
// number is refused and skipped. taken, when given, is set when the value
// was stored.
template <class T>
bool read_checked(int option, const char* text, LimitId id, T& value, FILE* err, bool* taken = nullptr)
{
    double v = 0;
    if (!read_number<T>(option, text, v, err)) return true;
    // Checked as stored: 1e-50 is 0 in a float field.
    v = as_stored<T>(v);
    if (!in_range(option, text, id, v, err)) return false;
    value = static_cast<T>(v);
    if (taken) *taken = true;
    return true;
}

// The ordered pair p (low below high) with the values the run will use;
// otherwise the refusal on err, which ends the run.
bool in_order(const LimitPair& p, double low, double high, FILE* err)
{
    if (low < high) return true;
    fprintf(err, "%s (%g) must be below %s (%g)!\n", capitalised(option_limit(p.low).name).c_str(), low,
            option_limit(p.high).name, high);
    return false;
}

}  // namespace

void print_catalog_names(FILE* err)
{
    fputs("Unknown catalog\n", err);
    fputs("Try one of these:\n", err);
    fputs("  usno -- USNO\n", err);
    fputs("  gscn -- GSC 1.1 from 90 to -7.5 declination\n", err);
    fputs("  gscs -- GSC 1.1 from -7.5 to -90 declination\n", err);
    fputs("  act -- ACT\n", err);
}

void print_detect_usage(FILE* err)
{
    fputs("Usage: pelunkar [-l log] [-s sigma] [-m grid] [-i minbright] [-c starsize] [-b edge]\n"
          "                [-t satlevel] [-n inner] [-o outer] [-a | -g] [-v] [--] file.fits ...\n"
          "Detects the stars of every image and writes file.dat beside file.fits.\n"
          "  -l log        append the detection log to this file (default: standard output)\n"
          "  -s sigma      detection threshold in background standard deviations, above 0 (5)\n"
          "  -m grid       background grid cell size in pixels, 2 to 65535 (30; 2 to 9: 10)\n"
          "  -i minbright  minimal accepted star intensity (50)\n"
          "  -c starsize   minimal star size in pixels, 0 or more (2)\n"
          "  -b edge       insensitive image edge in pixels, 0 to 32767 (0)\n"
          "  -t satlevel   saturation level (65536)\n"
          "  -n inner      inner aperture radius in pixels, 0.1 to 50, below -o (3)\n"
          "  -o outer      outer aperture radius in pixels, 0.1 to 50 (10)\n"
          "  -a, -g        aperture photometry on (the default), off\n"
          "  -v            detailed detection log\n"
          "  --            ends the options, so that file names beginning with \"-\" can follow\n"
          "A file that cannot be read as a FITS image ends the run there with exit status 1:\n"
          "the files before it keep their star lists, the files after it are not read.\n",
          err);
}

void print_match_usage(FILE* err)
{
    fputs("Usage: catalog -f file.dat -c name:path [-c name:path ...] [-W] [-l log] [-v]\n"
          "               [-o order] [-b bright] [-n nstar] [-m min] [-D mindist] [-e poserr]\n"
          "               [-i magerr] [-r maxres] [-E margin] [-N minmag] [-X maxmag]\n"
          "               [-a ra -d dec -w xscale -h yscale -x width -y height]\n"
          "Matches the stars of a star list with the catalogs, rewrites the list with RA,\n"
          "Dec and the catalog columns, and with -W writes the plate solution into the image.\n"
          "  -f file.dat   the star list (from pelunkar); its first line names the image\n"
          "  -c name:path  a catalog and the root directory of its files; name is usno,\n"
          "                act, gscn (GSC 1.1, declination 90 to -7.5) or gscs (-7.5 to -90)\n"
          "  -W            write the plate solution into the image's FITS header\n"
          "  -l log        append the matching log to this file (default: standard output)\n"
          "  -v            detailed matching log\n"
          "  -o order      plate-fit polynomial order, 1 to 5 (1)\n"
          "  -b bright     bright stars of the first matching, at least 6 (40)\n"
          "  -n nstar      stars per constellation, 3 to 1000 (12)\n"
          "  -m min        minimal score to accept a constellation (15)\n"
          "  -D mindist    minimal distance between stars in pixels, 0 to below 200 (20)\n"
          "  -e poserr     maximal position error in pixels, above 0 (6)\n"
          "  -i magerr     magnitude error (100)\n"
          "  -r maxres     maximal residual in arcseconds, above 0 (1)\n"
          "  -E margin     catalog margin around the image, in image sizes, 0 to 10 (0.3)\n"
          "  -N minmag     brightest catalog magnitude taken (-2)\n"
          "  -X maxmag     faintest catalog magnitude taken, above minmag (18)\n"
          "  -a ra -d dec  image centre in degrees, RA 0 to 360, Dec -90 to 90\n"
          "  -w xscale -h yscale  pixel sizes in arcseconds per pixel, -3600 to 3600 but not 0\n"
          "  -x width -y height   image size in pixels, at least 1\n"
          "                all six together stand in for a missing header WCS\n"
          "  --            ends the options, so that names beginning with \"-\" can follow\n"
          "Exit status 1 after any fatal message.\n",
          err);
}

int parse_detect_options(int argc, char** argv, DetectRun& run, FILE* err)
{
    ImageInfo& o = run.count;
    o = unset_count_options();
    static const char* const options = ":l:s:m:i:c:b:t:n:o:agv";
    if (argc <= 1 || asks_for_help(argc, argv, options)) {
        print_detect_usage(err);
        run.help = argc > 1;
        if (run.help) return VK_OK;
    }

    reset_getopt();
    int c;
    while ((c = getopt(argc, argv, options)) != -1) {
        switch (c) {
        case 'l': run.logfile = optarg; break;
        case 's':
            if (!read_checked(c, optarg, LIM_SIGMA, o.sigma, err)) return VK_FAIL;
            break;
        case 'm': {
            // Cells of fewer than 10 pixels hold too few pixels for a
            // background; 2 to 9 are taken as 10.
            bool taken = false;
            if (!read_checked(c, optarg, LIM_GRIDSIZE, o.gridsize, err, &taken)) return VK_FAIL;
            if (taken && o.gridsize <= 9) o.gridsize = 10;
            break;
        }
        case 'i':
            if (!read_checked(c, optarg, LIM_MINBRIGHT, o.minbright, err)) return VK_FAIL;
            break;
        case 'c':
            if (!read_checked(c, optarg, LIM_STARSIZE, o.starsize, err)) return VK_FAIL;
            break;
        case 'b':
            if (!read_checked(c, optarg, LIM_EDGE, o.edge, err)) return VK_FAIL;
            break;
        case 't':
            if (!read_checked(c, optarg, LIM_SATLEVEL, o.satlevel, err)) return VK_FAIL;
            break;
        case 'n':
            if (!read_checked(c, optarg, LIM_INNER, o.inner, err)) return VK_FAIL;
            break;
        case 'o':
            if (!read_checked(c, optarg, LIM_OUTER, o.outer, err)) return VK_FAIL;
            break;
        case 'a': o.aperture = 1; break;
        case 'g': o.aperture = 0; break;
        case 'v': run.verbose = 1; break;
        default: report_getopt_problem(c, err); break;
        }
    }
    // The radii every frame will use: the options, or the factory values
    // (batch runs read no settings file).
    const ImageInfo factory = start_up_count_options();
    const float inner = o.inner != VK_UNSET_F ? o.inner : factory.inner;
    const float outer = o.outer != VK_UNSET_F ? o.outer : factory.outer;
    if (!in_order(LIMIT_PAIRS[0], inner, outer, err)) return VK_FAIL;
    for (int i = optind; i < argc; i++) run.files.emplace_back(argv[i]);
    return VK_OK;
}

int parse_match_options(int argc, char** argv, MatchRun& run, FILE* err)
{
    MatchOptions& m = run.match;
    m = start_up_match_options();
    static const char* const options = ":o:b:l:n:d:D:a:w:h:m:e:i:r:f:c:x:y:vE:N:X:W";
    if (argc <= 1 || asks_for_help(argc, argv, options)) {
        print_match_usage(err);
        run.help = argc > 1;
        if (run.help) return VK_OK;
    }

    reset_getopt();
    int c;
    // A WCS option: checked like the others, and counted once accepted.
    auto wcs_option = [&](LimitId id, auto& field, unsigned bit) {
        bool taken = false;
        if (!read_checked(c, optarg, id, field, err, &taken)) return false;
        if (taken) run.wcs_given |= bit;
        return true;
    };
    while ((c = getopt(argc, argv, options)) != -1) {
        switch (c) {
        case 'f':
            run.starlist = optarg;
            run.starlist_file = open_file(optarg, "r");
            if (!run.starlist_file) {
                fprintf(err, "Can not open starlist file: %s!\n", optarg);
                return VK_FAIL;
            }
            break;
        case 'c': {
            const char* colon = strchr(optarg, ':');
            std::string name = colon ? std::string(optarg, static_cast<size_t>(colon - optarg)) : std::string();
            int k = -1;
            if (name == "usno") k = CAT_USNO;
            else if (name == "gscn") k = CAT_GSC_NORTH;
            else if (name == "gscs") k = CAT_GSC_SOUTH;
            else if (name == "act") k = CAT_ACT;
            if (k < 0) {
                print_catalog_names(err);
                break;
            }
            run.use[k] = true;
            run.path[k] = colon + 1;
            run.ncatalogs++;
            break;
        }
        case 'o':
            if (!read_checked(c, optarg, LIM_FITORDER, m.fitorder, err)) return VK_FAIL;
            break;
        case 'b':
            if (!read_checked(c, optarg, LIM_FIRSTBRIGHT, m.firstbright, err)) return VK_FAIL;
            break;
        case 'n':
            if (!read_checked(c, optarg, LIM_NSTAR, m.nstar, err)) return VK_FAIL;
            break;
        case 'm':
            if (!read_checked(c, optarg, LIM_MIN, m.min, err)) return VK_FAIL;
            break;
        case 'D':
            if (!read_checked(c, optarg, LIM_MINDIST, m.mindist, err)) return VK_FAIL;
            break;
        case 'e':
            if (!read_checked(c, optarg, LIM_POSERRMAX, m.poserrmax, err)) return VK_FAIL;
            break;
        case 'i':
            if (!read_checked(c, optarg, LIM_MAGERR, m.magerr, err)) return VK_FAIL;
            break;
        case 'r':
            if (!read_checked(c, optarg, LIM_MAXRES, m.maxres, err)) return VK_FAIL;
            break;
        case 'a':
            if (!wcs_option(LIM_CENTRE_RA, run.ra, 1u)) return VK_FAIL;
            break;
        case 'd':
            if (!wcs_option(LIM_CENTRE_DEC, run.dec, 2u)) return VK_FAIL;
            break;
        case 'w':
            if (!wcs_option(LIM_XSCALE, run.xsize, 4u)) return VK_FAIL;
            break;
        case 'h':
            if (!wcs_option(LIM_YSCALE, run.ysize, 8u)) return VK_FAIL;
            break;
        case 'x':
            if (!wcs_option(LIM_IMAGE_WIDTH, run.width, 16u)) return VK_FAIL;
            break;
        case 'y':
            if (!wcs_option(LIM_IMAGE_HEIGHT, run.height, 32u)) return VK_FAIL;
            break;
        case 'E':
            if (!read_checked(c, optarg, LIM_EXTAREA, run.extarea, err)) return VK_FAIL;
            break;
        case 'N':
            if (!read_checked(c, optarg, LIM_MINMAG, run.minmag, err)) return VK_FAIL;
            break;
        case 'X':
            if (!read_checked(c, optarg, LIM_MAXMAG, run.maxmag, err)) return VK_FAIL;
            break;
        case 'l': run.logfile = optarg; break;
        case 'v': run.verbose = 1; break;
        case 'W': run.write_wcs = true; break;
        default: report_getopt_problem(c, err); break;
        }
    }
    if (!in_order(LIMIT_PAIRS[1], run.minmag, run.maxmag, err)) return VK_FAIL;
    return VK_OK;
}

namespace {

// The log file of the run's -l option while it is the log stream: a stream
// over the file's descriptor that keeps the reason of its first failed
// write, so that a log cut short by a full disk is told with its reason.
struct RunLog {
    int fd = -1;
    int error = 0;  // errno of the first write that failed, 0 while all went well
};
RunLog run_log_sink;
FilePtr run_log;

ssize_t run_log_write(void* cookie, const char* data, size_t size)
{
    RunLog& sink = *static_cast<RunLog*>(cookie);
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(sink.fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (sink.error == 0) sink.error = w < 0 ? errno : ENOSPC;
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(size);
}

int run_log_close(void* cookie)
{
    RunLog& sink = *static_cast<RunLog*>(cookie);
    const int closed = close(sink.fd);
    if (closed != 0 && sink.error == 0) sink.error = errno;
    sink.fd = -1;
    return closed;
}

// Opens the -l log (when given) for appending and makes it the log stream.
// Called once every check of the run has passed, so that a run that does
// nothing leaves no log behind. False after the message on standard error.
bool open_run_log(const std::string& logfile)
{
    if (logfile.empty()) return true;
    const int fd = open(logfile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        fprintf(stderr, "%s\n", with_reason("Can not open log file!", errno).c_str());
        return false;
    }
    run_log_sink = RunLog{fd, 0};
    cookie_io_functions_t io{};
    io.write = run_log_write;
    io.close = run_log_close;
    run_log.reset(fopencookie(&run_log_sink, "a", io));
    if (!run_log) {
        fprintf(stderr, "%s\n", with_reason("Can not open log file!", errno).c_str());
        close(fd);
        return false;
    }
    state.logfile = logfile;
    state.log = run_log.get();
    return true;
}

// Ends the log stream of the run: flushed, and closed when it is a file.
// False, after one message with the reason on standard error, when the log
// file could not be written whole.
bool end_log()
{
    if (!run_log) {
        if (state.log) fflush(state.log);
        return true;
    }
    close_file(run_log);
    state.log = stdout;
    if (run_log_sink.error == 0) return true;
    fprintf(stderr, "%s\n",
            with_reason("Can not write log file " + state.logfile + "!", run_log_sink.error).c_str());
    return false;
}

// The exit status of a run that failed (its message is out), the log ended.
int fail()
{
    end_log();
    return 1;
}

// True, after the refusal on standard error, when the output file out (a
// star list, the log) is the input file in (an image, a star list) under
// whatever name: writing it would destroy the input.
bool refuse_over_input(const char* what, const std::string& out, const char* role, const std::string& in)
{
    if (out.empty() || !same_file(out, in)) return false;
    fprintf(stderr, "Can not write %s %s: it is the %s %s!\n", what, out.c_str(), role, in.c_str());
    return true;
}

// True, after the refusal, when a star list of the run or its log would be
// written over one of the images the run reads (img.dat, or a.dat of
// a.fits when a.dat is an image of the run too).
bool detection_over_input(const DetectRun& run)
{
    std::map<FileId, const std::string*> images;
    for (const std::string& name : run.files) {
        FileId id;
        if (file_id(name, id)) images.emplace(id, &name);
    }
    const auto image_at = [&](const std::string& path) -> const std::string* {
        FileId id;
        if (!file_id(path, id)) return nullptr;
        const auto it = images.find(id);
        return it == images.end() ? nullptr : it->second;
    };
    for (const std::string& name : run.files) {
        const std::string out = make_output_filename(name, "dat");
        if (const std::string* in = image_at(out)) return refuse_over_input("star list", out, "image", *in);
    }
    if (const std::string* in = run.logfile.empty() ? nullptr : image_at(run.logfile))
        return refuse_over_input("log", run.logfile, "image", *in);
    return false;
}

}  // namespace

int pelunkar(int argc, char** argv)
{
    install_batch_hooks();
    DetectRun run;
    if (parse_detect_options(argc, argv, run, stderr) != VK_OK) return fail();
    if (run.help) return 0;
    if (run.files.empty()) {
        // Options without an image: the usage, as without arguments.
        if (argc > 1) print_detect_usage(stderr);
        return 0;
    }
    // Nothing is written when any output would replace an input.
    if (detection_over_input(run)) return fail();
    if (run.verbose) state.verbose = 1;
    count_options.minbright = run.count.minbright;
    count_options.starsize = run.count.starsize;
    count_options.gridsize = run.count.gridsize;
    count_options.sigma = run.count.sigma;
    count_options.edge = run.count.edge;
    count_options.satlevel = run.count.satlevel;
    count_options.aperture = run.count.aperture;
    count_options.inner = run.count.inner;
    count_options.outer = run.count.outer;

    for (const std::string& name : run.files) {
        // A file that cannot be read, or a star list that cannot be written,
        // ends the run there; the loader or the writer wrote why.
        std::vector<std::string> messages;
        int k = load_new_frame(name, messages);
        if (k < 0) {
            print_load_failure(name, messages);
            return fail();
        }
        // The log opens with the first image that could be read.
        if (!run_log && !open_run_log(run.logfile)) return fail();
        detect_stars(frame, k);
        if (star_list(frame, k) != VK_OK) return fail();
        remove_frame(frame, k);
    }
    return end_log() ? 0 : 1;
}

int make_catalog(int argc, char** argv)
{
    install_batch_hooks();
    MatchRun run;
    if (parse_match_options(argc, argv, run, stderr) != VK_OK) return fail();
    if (run.help) return 0;
    if (run.verbose) state.verbose = 1;
    for (int k = 0; k < 4; k++) {
        if (!run.use[k]) continue;
        catalog[k].use = 1;
        catalog[k].path = run.path[k];
        // The recorded capacity follows the path, however long it is.
        if (catalog[k].size < static_cast<int32_t>(run.path[k].size()) + 1)
            catalog[k].size = static_cast<int32_t>(run.path[k].size()) + 1;
    }
    match_options = run.match;

    if (!run.starlist_file) {
        fputs("No file name!\n", stderr);
        return fail();
    }
    // The image named in the header (the whole name, blanks included), and
    // the image stars: the first four columns of every further line that
    // has them.
    StarListReading first_four;
    first_four.max_columns = 4;
    first_four.name = run.starlist;
    StarListFile list;
    const int read = read_star_list(run.starlist_file.get(), list, first_four);
    run.starlist_file.reset();
    const std::string name = list.header.name;
    if (!list.has_header || !list.header.valid || name.empty()) {
        fprintf(stderr, "The first line of %s is no star-list header!\n", run.starlist.c_str());
        return fail();
    }
    for (const std::string& skipped : list.skipped) fprintf(stderr, "%s\n", skipped.c_str());
    // The new star list of the image replaces the list read (when that has
    // its name) but never the image; the log goes into neither.
    if (refuse_over_input("star list", make_output_filename(name, "dat"), "image", name) ||
        refuse_over_input("log", run.logfile, "image", name) ||
        refuse_over_input("log", run.logfile, "star list", run.starlist))
        return fail();
    // An image that cannot be read ends the run; the loader wrote why.
    std::vector<std::string> messages;
    if (load_new_frame(name, messages) != 0) {  // frame 0 of the run
        print_load_failure(name, messages);
        return fail();
    }
    Frame& f = frame[0];
    f.map.minmag = run.minmag;
    f.map.maxmag = run.maxmag;
    f.map.extarea = run.extarea;

    if (run.wcs_complete()) {
        if (!f.header.wcs_ok) {
            f.header.naxes[0] = run.width;
            f.header.naxes[1] = run.height;
        }
        f.header.crval1 = f.ra = run.ra;
        f.header.crval2 = f.dec = run.dec;
        f.header.crpix1 = f.header.naxes[0] / 2.0;
        f.header.crpix2 = f.header.naxes[1] / 2.0;
        f.xscale = run.xsize;
        f.yscale = run.ysize;
        f.header.cdelt1 = run.xsize / 3600.0;
        f.header.cdelt2 = run.ysize / 3600.0;
        f.header.crota = 0;
        f.header.proj = "-TAN";
        f.header.wcs_ok = 1;
    } else if (!f.header.wcs_ok) {
        fputs("No image coordinates!\n", stderr);
        return fail();
    }

    if (read == STARLIST_NO_MEMORY) {
        fputs("Too many stars!\n", stderr);
        return fail();
    }
    f.imagelist.n = static_cast<int32_t>(list.stars.size());
    f.imagelist.s = std::move(list.stars);

    if (run.ncatalogs == 0) {
        fputs("No catalog is specified!\n", stderr);
        return fail();
    }
    f.match = match_options;
    if (!open_run_log(run.logfile)) return fail();
    const int matched = match_stars(frame, 0, true);
    // An unreadable ACT zone ends the run with the reader's message only.
    if (matched == MATCH_ACT_UNREADABLE) return fail();
    if (matched != VK_OK) {
        fputs("Matching failed!\n", stderr);
        return fail();
    }
    if (star_list(frame, 0) != VK_OK) return fail();
    // A solution that could not be written has been reported with its
    // reason; the run then fails.
    if (run.write_wcs && update_wcs(frame, 0, trglob) != VK_OK) return fail();
    remove_frame(frame, 0);
    return end_log() ? 0 : 1;
}
