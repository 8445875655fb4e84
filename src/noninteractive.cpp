// The two batch modes: option parsing, then the detection and matching runs.
#include "noninteractive.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "field_compare/field_compare.hpp"
#include "field_compare/konstelacije.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "newwcs.hpp"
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

int open_log(const char* name, std::string& logfile, FilePtr& log, FILE* err)
{
    logfile = name;
    log = open_file(name, "a");
    if (!log) {
        fputs("Can not open log file!\n", err);
        return VK_FAIL;
    }
    return VK_OK;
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

int parse_detect_options(int argc, char** argv, DetectRun& run, FILE* err)
{
    ImageInfo& o = run.count;
    o = unset_count_options();

    reset_getopt();
    int c;
    while ((c = getopt(argc, argv, ":l:s:m:i:c:b:t:n:o:agv")) != -1) {
        switch (c) {
        case 'l':
            if (open_log(optarg, run.logfile, run.log, err) != VK_OK) return VK_FAIL;
            break;
        case 's':
            o.sigma = static_cast<float>(atof(optarg));
            if (o.sigma < 0) o.sigma = 2.0f;
            break;
        case 'm':
            o.gridsize = atoi(optarg);
            if (o.gridsize <= 9) o.gridsize = 10;
            break;
        case 'i': o.minbright = static_cast<float>(atof(optarg)); break;
        case 'c': o.starsize = atoi(optarg); break;
        case 'b': o.edge = static_cast<int16_t>(atoi(optarg)); break;
        case 't': o.satlevel = atoi(optarg); break;
        case 'n': o.inner = static_cast<float>(atof(optarg)); break;
        case 'o': o.outer = static_cast<float>(atof(optarg)); break;
        case 'a': o.aperture = 1; break;
        case 'g': o.aperture = 0; break;
        case 'v': run.verbose = 1; break;
        default: report_getopt_problem(c, err); break;
        }
    }
    for (int i = optind; i < argc; i++) run.files.emplace_back(argv[i]);
    return VK_OK;
}

int parse_match_options(int argc, char** argv, MatchRun& run, FILE* err)
{
    MatchOptions& m = run.match;
    m = start_up_match_options();

    reset_getopt();
    int c;
    while ((c = getopt(argc, argv, ":o:b:l:n:d:D:a:w:h:m:e:i:r:f:c:x:y:vE:N:X:W")) != -1) {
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
            m.fitorder = atoi(optarg);
            if (m.fitorder < 1) m.fitorder = 1;
            if (m.fitorder > 5) m.fitorder = 5;
            break;
        case 'b':
            m.firstbright = atoi(optarg);
            if (m.firstbright <= 5) m.firstbright = 6;
            break;
        case 'n':
            m.nstar = atoi(optarg);
            // A constellation needs three neighbours, and the pattern search
            // grows with the product of the candidates of every neighbour.
            if (m.nstar < 3 || m.nstar > 30) {
                fprintf(err, "Number of neighbouring stars (-n %s) must be from 3 to 30!\n", optarg);
                return VK_FAIL;
            }
            break;
        case 'm': m.min = static_cast<float>(atof(optarg)); break;
        case 'D': m.mindist = static_cast<float>(atof(optarg)); break;
        case 'e':
            m.poserrmax = static_cast<float>(atof(optarg));
            if (!(m.poserrmax > 0)) {
                fprintf(err, "Maximum positional error (-e %s) must be above 0!\n", optarg);
                return VK_FAIL;
            }
            break;
        case 'i': m.magerr = static_cast<float>(atof(optarg)); break;
        case 'r': m.maxres = static_cast<float>(atof(optarg)); break;
        case 'a': run.ra = atof(optarg); run.wcs_given |= 1u; break;
        case 'd': run.dec = atof(optarg); run.wcs_given |= 2u; break;
        case 'w': run.xsize = atof(optarg); run.wcs_given |= 4u; break;
        case 'h': run.ysize = atof(optarg); run.wcs_given |= 8u; break;
        case 'x':
            run.width = atoi(optarg);
            if (run.width <= 0) {
                fprintf(err, "Image width (-x %s) must be above 0!\n", optarg);
                return VK_FAIL;
            }
            run.wcs_given |= 16u;
            break;
        case 'y':
            run.height = atoi(optarg);
            if (run.height <= 0) {
                fprintf(err, "Image height (-y %s) must be above 0!\n", optarg);
                return VK_FAIL;
            }
            run.wcs_given |= 32u;
            break;
        case 'E': {
            // A margin of ten image widths on each side is already the
            // whole sky of any field; beyond it the window arithmetic overflows.
            const double e = atof(optarg);
            if (!(e >= 0 && e <= 10)) {
                fprintf(err, "Catalog margin (-E %s) must be from 0 to 10!\n", optarg);
                return VK_FAIL;
            }
            run.extarea = static_cast<float>(e);
            break;
        }
        case 'N': run.minmag = static_cast<float>(atof(optarg)); break;
        case 'X': run.maxmag = static_cast<float>(atof(optarg)); break;
        case 'l':
            if (open_log(optarg, run.logfile, run.log, err) != VK_OK) return VK_FAIL;
            break;
        case 'v': run.verbose = 1; break;
        case 'W': run.write_wcs = true; break;
        default: report_getopt_problem(c, err); break;
        }
    }
    return VK_OK;
}

namespace {

// The log file opened by the options, while it is the log stream of the run.
FilePtr run_log;

// Makes a log file opened by the options the log stream of the run.
void take_log(std::string& logfile, FilePtr& log)
{
    if (!log) return;
    state.logfile = logfile;
    run_log = std::move(log);
    state.log = run_log.get();
}

// Ends the log stream of the run: flushed, and closed when it is a file.
void end_log()
{
    if (run_log) {
        close_file(run_log);
        state.log = stdout;
    } else if (state.log) {
        fflush(state.log);
    }
}

[[noreturn]] void fail()
{
    end_log();
    exit(1);
}

}  // namespace

int pelunkar(int argc, char** argv)
{
    install_batch_hooks();
    DetectRun run;
    if (parse_detect_options(argc, argv, run, stderr) != VK_OK) fail();
    take_log(run.logfile, run.log);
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
        // A file that cannot be read ends the batch run inside the loader.
        int k = load_new_frame(name);
        if (k < 0) continue;
        detect_stars(frame, k);
        star_list(frame, k);
        remove_frame(frame, k);
    }
    end_log();
    return 0;
}

int make_catalog(int argc, char** argv)
{
    install_batch_hooks();
    MatchRun run;
    if (parse_match_options(argc, argv, run, stderr) != VK_OK) fail();
    take_log(run.logfile, run.log);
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
        fail();
    }
    FILE* list = run.starlist_file.get();

    // The image named in the header (the whole name, blanks included), read
    // from a header line of any length.
    std::string line;
    std::string name = read_line(list, line, true) ? parse_star_list_header(line).name : "";
    if (name.empty() || load_new_frame(name) != 0) {  // frame 0 of the run
        fprintf(stderr, "Can't load %s\n", name.c_str());
        fail();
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
        fail();
    }

    // The image stars: the first four columns of every further line.
    StarList& stars = f.imagelist;
    stars.s.assign(static_cast<size_t>(IMAGE_LIST_SIZE), blank_image_star());
    stars.n = 0;
    while (read_line(list, line, true)) {
        Star s = blank_image_star();
        if (sscanf(line.c_str(), "%d %lf %lf %f", &s.index, &s.x, &s.y, &s.flux) != 4) continue;
        if (static_cast<size_t>(stars.n) == stars.s.size() &&
            !try_grow([&] { stars.s.resize(stars.s.size() + 250, blank_image_star()); })) {
            fputs("Too many stars!", stderr);
            fail();
        }
        stars.s[static_cast<size_t>(stars.n++)] = s;
    }
    run.starlist_file.reset();

    if (run.ncatalogs == 0) {
        fputs("No catalog is specified!\n", stderr);
        fail();
    }
    f.match = match_options;
    if (match_stars(frame, 0) != VK_OK) {
        fputs("Matching failed!\n", stderr);
        fail();
    }
    star_list(frame, 0);
    // A failing update has written its own message; the run still ends well.
    if (run.write_wcs) update_wcs(frame, 0, trglob);
    remove_frame(frame, 0);
    end_log();
    return 0;
}
