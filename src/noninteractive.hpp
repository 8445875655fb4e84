// The two batch modes: star detection over FITS files (`pelunkar`) and the
// matcher of one star-list file against star catalogs (`make_catalog`).
//
// Each mode first turns its argument vector into an options record (the
// parse_* functions below, which touch no program-wide record and can be
// run by tests), then applies the record and runs. Messages of the parsers
// go to the stream they are given (standard error in the programs).
//
// The -l log is opened for appending only when every check of the run has
// passed (a run that ends at a check leaves no log); one that cannot be
// opened, or that could not be written whole (a full disk), is said once
// on standard error with the system's reason, and the run ends with 1.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "blink.hpp"
#include "files.hpp"

// Options of batch detection (option string "l:s:m:i:c:b:t:n:o:agv").
struct DetectRun {
    std::string logfile;         // -l: empty when not given; opened by the run
    int16_t verbose = 0;         // -v
    // Detection overrides, VK_UNSET (-999) when not given; only the nine
    // detection fields of the record are used.
    ImageInfo count;
    std::vector<std::string> files;  // the FITS files, in command-line order
    bool help = false;           // --help or -? given: the usage was printed, nothing to run
};

// Parses the arguments of batch detection into run. Without arguments the
// usage text goes to err (and nothing is to be done); with "--help" or "-?"
// among the options it goes there too, run.help is set and nothing else is
// parsed. Every numeric value must lie in its range of the table of limits
// (option_limits.hpp); one outside it is refused on err ("The detection
// threshold (-s -1) must be above 0!") with VK_FAIL. A grid size of 2 to 9
// is taken as 10. A value that does not read as a number ("Value %s of
// option -%c is not a number, ignored!") and unknown option letters
// ("Unknown option -%c ignored!") are reported on err and skipped, the
// field keeping its value. The -l log is only named here: the run opens
// it once every check has passed. Returns VK_OK, or VK_FAIL after a
// refused value.
int parse_detect_options(int argc, char** argv, DetectRun& run, FILE* err);

// Options of batch matching
// (option string "o:b:l:n:d:D:a:w:h:m:e:i:r:f:c:x:y:vE:N:X:W").
struct MatchRun {
    std::string starlist;        // -f: the star-list file
    FilePtr starlist_file;       // -f: opened at once for reading
    std::string logfile;         // -l: empty when not given; opened by the run
    int16_t verbose = 0;         // -v
    bool write_wcs = false;      // -W
    // Matching options with the batch defaults (min 15, nstar 12,
    // firstbright 40, poserrmax 6, magerr 100, maxres 1, mindist 20,
    // fitorder 1; coefficients and magfac 0).
    MatchOptions match;
    // Catalog magnitude window and margin (-N, -X, -E).
    float minmag = -2.0f, maxmag = 18.0f, extarea = 0.3f;
    // Catalogs enabled with -c, indexed like the catalog table
    // (CAT_USNO, CAT_ACT, CAT_GSC_NORTH, CAT_GSC_SOUTH).
    bool use[4] = {false, false, false, false};
    std::string path[4];
    int ncatalogs = 0;           // accepted -c options
    // WCS options: centre (degrees), pixel sizes (arcsec), image size.
    double ra = 0, dec = 0, xsize = 0, ysize = 0;
    int width = 0, height = 0;
    unsigned wcs_given = 0;      // one bit per WCS option accepted (-a -d -w -h -x -y)
    bool help = false;           // --help or -? given: the usage was printed, nothing to run
    // True when each of the six WCS options was given.
    bool wcs_complete() const { return wcs_given == 0x3f; }
};

// Parses the arguments of batch matching into run. The usage text, help,
// values that do not read as numbers and values outside their range of the
// table of limits (-o 7, -b 3, -n 2, -d 95, -w 0, -x 0 ...) are handled as
// in batch detection (without arguments the run then ends at the missing
// -f). Also refused (message on err, VK_FAIL): an -f file that cannot be
// opened ("Can not open starlist file: %s!"). A -c value whose name before the first ':' is not
// usno, gscn, gscs or act, or that has no ':', gets the "Unknown catalog"
// list on err and is skipped; the path is everything after the first ':'.
int parse_match_options(int argc, char** argv, MatchRun& run, FILE* err);

// The usage texts of the two modes, written to err.
void print_detect_usage(FILE* err);
void print_match_usage(FILE* err);

// Writes the "Unknown catalog" text with the list of catalog names to err.
void print_catalog_names(FILE* err);
