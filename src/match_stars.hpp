// Astrometry drivers of one frame (Detect stars, Match stars, Save star
// list, Load star list) and the star-list file.
//
// Star-list file (text): a header line
//   "Input file name: <image> time:<Julian day, %.8f> magfac: <%e>"
// then one line per image star, in the order of the frame's image list:
//   index x y flux                          ("%5d %7.2f %7.2f %11.2f")
//   ... RA Dec in degrees                   (" %9.6f %9.6f", frame matched)
//   ... letter number residual magnitude    (" %c %12.0f %6.2f %6.2f", star
//                                            has a catalog partner)
// so lines have 4, 6 or 10 whitespace-separated columns. x and y are 0-based
// pixels; the residual is in arcseconds; the magnitude is the partner's
// -2.5 log10(flux). A magfac of 0 marks a frame that was not matched.
//
// All drivers take the frame array and the index n of a loaded frame. The
// batch programs call the plain drivers; the menu items call the forms that
// also mark the stars, fill the report and tell the user through the hook
// table. Every driver that replaces or marks a frame's stars announces it
// (frame_changed, FrameChange::Stars).
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

// First capacity of an image-star list made by detection or loading.
constexpr int IMAGE_LIST_SIZE = 2500;

// Detects the stars of frame n into its image list (replacing an old list
// and its markers). With MATCHED in the header the stars get RA and Dec from
// the header WCS. Returns the number of stars.
int detect_stars(std::vector<Frame>& frames, int n);

// Detect stars of the menu: detect_stars, then, when stars were found, one
// red circle per star and the stars-detected flag set. Returns the number
// of stars.
int detect_and_mark_stars(std::vector<Frame>& frames, int n);

// Sets up the frame's catalog grid, reads the enabled catalogs (ACT, Guide
// Star Catalog, USNO, in this order) into its catalog list and compares the
// fields. More than three matched stars mark the frame matched and log the
// reference-star count and mean residual.
// Returns VK_OK; VK_CANCEL when no catalog is enabled (nothing read);
// MATCH_NO_CATALOG_STARS when no catalog star was found (the log says which
// step); VK_FAIL when the matching failed. With act_failure_ends an ACT
// zone that cannot be read ends the matching with MATCH_ACT_UNREADABLE;
// without it the ACT catalog counts as failed and the others are still read.
int match_stars(std::vector<Frame>& frames, int n, bool act_failure_ends = false);

// Results of match_stars besides the VkStatus ones.
enum MatchStatus : int {
    // A batch run cannot go on without the catalog it was given. The ACT
    // reader has written why; the batch matcher ends with status 1 and no
    // further message.
    MATCH_ACT_UNREADABLE = 3,
    // No star of the catalogs in use was found in the field.
    MATCH_NO_CATALOG_STARS = 4,
};

// The report of a matched frame n: one row per reference star (image and
// catalog positions, catalog letter and number, residual), a rule, the
// count and the mean residual, shown through the hook table (fill_report);
// each reference star's catalog position gets a diamond marker.
void show_match_report(std::vector<Frame>& frames, int n);

// Match stars of the menu: match_stars (an unreadable ACT zone costs only
// that zone), then the report when matched, or the alert that says why not:
// "Please, select at least one catalog in Astrometry menu!", "No stars from
// the catalog found!" or "Matching failed!", the last two with the reason
// the matching log gave (match_failure_reason, field_compare.hpp) as their
// lines. Returns match_stars' result.
int match_and_report_stars(std::vector<Frame>& frames, int n);

// The two alert lines of a failure reason: the text up to "; " and the
// advice after it, capitalised ("Pattern matching: best score 8.2 below the
// minimum 15.0" / "Check the pixel scale"); the second is empty when the
// reason has no advice.
struct MatchFailureLines {
    std::string first, second;
};
MatchFailureLines match_failure_lines(const std::string& reason);

// Which file a star-list driver works on: the image name with the extension
// "dat" (the batch programs), or the file chosen in the selector, which
// opens beside the image with that name proposed (the menu items).
enum class StarListPath { Suggested, Chosen };

// Writes the image stars of frame n to the star-list file `which` names.
// Returns VK_OK, or VK_FAIL when the selector was cancelled or the file
// cannot be written (the problem reported; the batch programs end with
// status 1). A file that is the image of a loaded frame, under whatever name
// (img.dat, a link to it), is refused and left as it is.
int star_list(std::vector<Frame>& frames, int n, StarListPath which = StarListPath::Suggested);

// Reads a star-list file into frame n's image list with one red circle per
// star; the header's magfac sets the frame's magnitude zero point and its
// matched flag (cleared when magfac is 0). Stars without RA and Dec get them
// from the header WCS when the header says MATCHED. Rows with impossible
// values are skipped and listed in the error window (show_errors). Returns
// VK_OK, or VK_FAIL when cancelled, when the file cannot be opened or when
// its first line is no star-list header (alert; the frame is unchanged). A
// list with stars sets the stars-detected flag.
int load_star_list(std::vector<Frame>& frames, int n, StarListPath which = StarListPath::Suggested);

// ---- The star-list file ----------------------------------------------------

// The header line (with its line end). Line ends inside the image name are
// written as blanks, so that the name, blanks and all, reads back whole.
std::string star_list_header(const std::string& image_name, double jd, float magfac);

// The line of image star s (with its line end): RA and Dec when matched is
// set, the catalog columns when in addition partner is given. A value wider
// than its column prints whole.
std::string star_list_line(const Star& s, bool matched, const Star* partner);

// Results of write_star_list besides VK_OK; their alert titles come from
// starlist_status_text.
enum StarListStatus : int {
    STARLIST_CANNOT_OPEN = 1,   // "Can not open file": the target may not be written
    STARLIST_CANNOT_WRITE = 2,  // "Can not write file": a write or the close failed
    STARLIST_NO_MEMORY = 3,     // "Out of memory": read_star_list could not keep the stars
};
const char* starlist_status_text(int status);

// Writes the star list of frame f (header with image name f.info.name, the
// given Julian day and f.match.magfac; the lines of f.imagelist, partners
// looked up in f.star) to path through write_user_file (files.hpp): a link
// is followed, an existing file keeps its mode, a file the user may not
// write is refused, and a failed write leaves an existing file untouched.
// Returns VK_OK, STARLIST_CANNOT_OPEN or STARLIST_CANNOT_WRITE (errno then
// holds the system's reason).
int write_star_list(const std::string& path, const Frame& f, double jd);

// What a header line says.
struct StarListHeader {
    bool valid = false;          // the line begins with "Input file name: ": it is a star-list header
    std::string name;            // image file name up to the last " time:"; empty when the line has none
    bool has_magfac = false;     // the key "magfac: " is present
    float magfac = 0;            // its value
};
StarListHeader parse_star_list_header(const std::string& line);
// Takes the magnitude zero point a star-list header gives into frame f:
// its magfac and the matched flag; a frame left without zero point (magfac
// 0) counts as not matched.
void take_star_list_zero_point(Frame& f, const StarListHeader& h);

// Reads the columns of a star line into s: index, x, y, flux, RA, Dec,
// catalog letter, catalog number, residual (the magnitude column is not
// read), each as far as it reads as its type, as scanf would. Only the
// first max_columns of them are stored; fields of missing columns are left
// as they were. Returns the number of columns read (0 to 9), whatever
// max_columns.
//
// When problem is given it receives why the row is impossible, or is
// emptied: the first stored column whose value is not finite or does not
// fit its field ("the x (1e308) must be a pixel position from -2147483648
// to 2147483647"). The fields: a star number of 32 bits, pixel positions
// within the 32-bit size of an image, a finite single-precision flux, RA 0
// to 360 and Dec -90 to 90 degrees, a catalog number of at most the 12
// digits of its column, a finite residual of at least 0 arcseconds.
int parse_star_list_line(const std::string& line, Star& s, int max_columns = 9, std::string* problem = nullptr);

// A star as star-list loading starts it: no partner, not used in a fit,
// catalog '0', number, RA and Dec 0.
Star blank_image_star();

// ---- Reading a star-list file ----------------------------------------------
//
// Loading a list onto a frame, the batch matcher and the object look-up of
// the MPC measurement all read star-list files with read_star_list; each
// says through StarListReading which star lines it takes.

// Which star lines read_star_list takes and how.
struct StarListReading {
    int min_columns = 4;              // a line with fewer columns is skipped
    int max_columns = 9;              // columns after these are not stored (nor checked)
    std::string name;                 // the file, as the messages of skipped lines name it
    Star blank = blank_image_star();  // every star line is read on top of this star
    // When set, each star taken is handed to it with its column count
    // instead of being kept in StarListFile::stars; reading ends when it
    // returns false.
    std::function<bool(const Star& s, int columns)> take;
};

// A star-list file as read_star_list gives it.
struct StarListFile {
    bool has_header = false;  // the file has a first line
    StarListHeader header;    // what that line says
    std::vector<Star> stars;  // the stars taken, in file order (none with StarListReading::take)
    // One text per row skipped for an impossible value, in file order:
    // "Line 7 of stars.dat skipped: the x (nan) must be ...".
    std::vector<std::string> skipped;
};

// Reads the star-list file in from its start: the first line is the
// header, every further line a star line (lines of any length, the line end
// kept for the parsers). A row with enough columns whose stored values are
// impossible (parse_star_list_line) is not taken and gets its text in
// out.skipped. Returns VK_OK, or STARLIST_NO_MEMORY when the stars taken no
// longer fit in memory (those kept so far stay in out).
int read_star_list(FILE* in, StarListFile& out, const StarListReading& how = StarListReading());

// Radius in screen pixels of the diamond that marks a reference star after
// matching: 3 for the faintest reference star (catalog flux faintest), one
// more per magnitude of brightness above it (at most 23); 3 where that is
// not a finite number.
float reference_marker_size(float flux, float faintest);

// Marker size of a star for detection and loading: ln|flux| * 6 / ln(m),
// m the largest flux; 0 where that is not a finite number.
float star_marker_size(float flux, float m);
