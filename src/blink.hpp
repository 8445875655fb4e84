// Program-wide records of vornaskel: the frame and star records, the
// program state and the setup records, and the start-up routines that
// give them their built-in values.
//
// Pixel coordinates are 0-based inside the program (x to the right, y down
// the pixel array); the FITS world-coordinate routines take 1-based pixels.
// Angles are degrees, right ascension included; times are Julian days.
#pragma once

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

// Status of the named operations (functions returning int give one of these
// unless their comment names another family).
enum VkStatus : int {
    VK_OK = 0,      // done
    VK_FAIL = 1,    // failed; the user has been told why
    VK_CANCEL = 2,  // the user cancelled (a prompt or the progress window)
};
// Result of the counting operations (stars detected, stars matched) when
// they fail; any other result is the count.
constexpr int VK_COUNT_FAIL = -1;

// Unset mark of the batch options in count_options and match_options.
constexpr int VK_UNSET = -999;
constexpr float VK_UNSET_F = -999.0f;

constexpr const char* VK_VERSION = "3.13";

// Room of a frame's catalog-star list: reserved once by match_stars, and no
// catalog reader writes beyond this record.
constexpr int CATALOG_STARS_MAX = 33546;

// One overlay object of a frame.
struct Marker {
    float x = 0, y = 0;     // 0-based image pixel position
    float size = 0;         // radius in screen pixels, not scaled by zoom
    std::string label;      // never drawn
    int16_t color = 0;      // toolkit colour index: 1 red, 2 green, 3 yellow, 4 blue, 5 magenta, 6 cyan
    int16_t shape = 0;      // 0 circle, 1 box, 2 diamond, 3 upward triangle, 4 downward triangle
};

// One star: an image star (set by detection, the star-list reader or a
// marker line) or a catalog star (set by a catalog reader); matching adds
// the pairing fields of both.
struct Star {
    // Image star '0' (after matching the matched partner's letter); catalog
    // star 'u' (USNO), 'a' (ACT) or 'g' (GSC).
    int16_t catalog = '0';
    // Catalog number; for image stars that of the matched partner, 0 when none.
    double number = 0;
    // Image star: detection order (0-based), or column 1 of a star list.
    // Catalog star: the reader's record position or its number as an index.
    int32_t index = 0;
    // 0-based index of the partner in the other list, -1 when none (matching).
    int32_t match = -1;
    // Image star: 0-based image pixel. Catalog star: 0-based pixel of the
    // frame's catalog grid (CatalogMap), back in image pixels after matching.
    double x = 0, y = 0;
    // Degrees (J2000): catalog position, or the image star's position from
    // the plate solution or the header WCS.
    double ra = 0, dec = 0;
    // Catalog magnitudes: USNO blue and red, ACT B and V; 0 otherwise.
    float mag1 = 0, mag2 = 0;
    // Image star: summed intensity above the background (ADU), negative when
    // saturated. Catalog star: 10^(-0.4 mag).
    float flux = 0;
    // Catalog: ACT flag bits or the GSC record's eighth column; image star: 1
    // when it took part in a fit of the matching's refinement.
    int32_t flags = 0;
    // GSC: the record's seventh column; 0 otherwise.
    float extra = 0;
    // Arcseconds between an image star and its partner (matching).
    float residual = 0;
};

// A counted list of stars. s.size() is the capacity each filler reserved;
// entries 0 .. n-1 are valid. A list without storage has s empty and n 0.
struct StarList {
    int32_t n = 0;        // valid entries
    std::vector<Star> s;  // the entries, 0-based
    float level = 0;      // not used by the program; kept for the layout
};

// Pixel access and detection parameters of a frame; count_options has the
// same layout and holds the batch detection options (-999 meaning unset).
// The pixels, sizes and area are set by load_frame (set_image_parameters)
// and the area by the canvas's rubber band and pan; the nine detection
// fields come from defvals (set_match_defaults), the settings file, the
// command line or the Image parameters window.
struct ImageInfo {
    int32_t width = 0, height = 0;  // pixels (FITS NAXIS1, NAXIS2)
    // Analysed area, 0-based image pixels, both ends included.
    int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    std::vector<uint16_t> image;    // width x height pixels, FITS row 1 first
    std::vector<uint16_t*> pi;      // pi[y][x] is 0-based pixel (x, y)
    float minbright = 0;            // ADU: faintest peak above the background
    int32_t starsize = 0;           // pixels: smallest star
    int32_t gridsize = 0;           // pixels: side of a background grid cell
    float sigma = 0;                // detection threshold in background sigmas
    int16_t edge = 0;               // pixels left out at each image edge
    int32_t satlevel = 0;           // ADU: saturation level
    int16_t aperture = 0;           // 1: aperture photometry, 0: summed blob
    float inner = 0;                // pixels: aperture radius
    float outer = 0;                // pixels: outer radius of the sky annulus
    std::string name;               // the frame's file name (load_frame)

    ImageInfo() = default;
    ImageInfo(const ImageInfo& o) { *this = o; }
    ImageInfo(ImageInfo&&) noexcept = default;
    ImageInfo& operator=(ImageInfo&&) noexcept = default;
    // A copy gets its own row table pointing into its own pixels.
    ImageInfo& operator=(const ImageInfo& o);
    // Rebuilds pi from image, width and height.
    void build_rows();
};

// Header values of the loaded FITS file and the frame's working WCS.
// Texts hold keyword values as CFITSIO returns them (string values quoted).
// read_fits sets everything; the WCS members change when a plate solution
// is adopted (newwcs) or given on the batch command line.
struct FitsHeaderInfo {
    int32_t simple = 0;             // SIMPLE
    int32_t bitpix = 0;             // BITPIX
    int32_t naxis = 0;              // NAXIS
    int32_t naxes[2] = {0, 0};      // NAXIS1, NAXIS2 (pixels)
    void* fptr = nullptr;           // fitsfile* while loading only
    std::string ctype1;             // CTYPE1
    double crval1 = 0, crval2 = 0;  // degrees: RA and Dec of the reference pixel
    double crpix1 = 0, crpix2 = 0;  // reference pixel, 1-based FITS pixels
    double cdelt1 = 0, cdelt2 = 0;  // degrees per pixel
    double crota = 0;               // CROTA2, degrees
    std::string proj;               // projection code, "-TAN" when the header gives none
    int16_t wcs_ok = 0;             // 1 when the header holds a usable WCS
    int32_t matched = 0;            // MATCHED keyword: 1 when the WCS came from a match
    int16_t fk4_b1950 = 0;          // 1 when the file's WCS is B1950 FK4 (read_fits)
    int16_t fk4_converted = 0;      // 1 once crval / crota were turned to J2000 (load_frame)
    std::string telescope;
    std::string instrument;
    std::string observer;
    std::string date_obs;
    std::string ut;
    std::string ut_cent;
    std::string ut_end;
    std::string time_beg;
    std::string time_end;
    std::string object;
    int16_t has_date_obs = 0, has_exposure = 0, has_ut = 0, has_ut_cent = 0,
            has_ut_end = 0, has_time_beg = 0, has_time_end = 0;
    float exposure = 0;            // seconds
};

// Matching and plate-fit parameters, plate polynomial and magnitude zero
// point. The parameters come from defvals (start_up_match_options), the
// settings file, the command line or the Options window; field_compare
// writes the plate polynomial, fitorder (when it lowers it) and magfac.
// match_options has the same layout and holds the batch options (-999
// meaning unset).
struct MatchOptions {
    float min = 0;                  // smallest constellation score accepted
    int32_t nstar = 0;              // neighbours in a constellation
    int32_t firstbright = 0;        // bright image stars used for the pattern match
    float poserrmax = 0;            // pixels: largest position error in a constellation
    float magerr = 0;               // magnitudes: largest magnitude error (logged only)
    float maxres = 0;               // arcseconds: largest residual kept by the refinement
    float mindist = 0;              // pixels: least distance between bright stars
    int32_t fitorder = 0;           // plate polynomial order, 1 .. 5
    // Plate polynomial from normalised image coordinates
    // u = (x - width/2)/width, v = (y - height/2)/height (0-based pixels) to
    // the 0-based catalog grid; terms 1, u, v, u^2, uv, v^2, u^3, ...
    double xcoef[21] = {0};
    double ycoef[21] = {0};
    float magfac = 0;               // magnitude = 2.5 * (magfac - log10 flux); 0 when unknown
};

// Sky window of a frame handed to the catalog readers. match_stars sets the
// window from the frame's centre, scales and rotation before the readers
// run; minmag, maxmag and extarea come from defvals, the settings file or the
// command line; the readers advance n.
struct CatalogMap {
    double ra = 0, dec = 0;         // degrees: centre of the analysed area
    double width = 0, height = 0;   // degrees: size of the analysed area
    double rotation = 0;            // degrees
    double nx = 0, ny = 0;          // pixels: size of the grid the catalog positions use
    float minmag = 0, maxmag = 0;   // magnitudes, both limits exclusive
    float extarea = 0;              // margin around the window as a fraction of its size
    int32_t n = 0;                  // catalog stars stored so far in the frame's list
};

// One loaded image: a record of the frame array, filled by load_frame and
// changed by the windows and drivers named below.
struct Frame {
    // Pixels: offset of this image against the others when blinking (panel
    // dx / dy inputs, the image-list file, the alignment lock).
    float dx = 0, dy = 0;
    // Degrees: sky position of the image centre (header WCS at load_frame,
    // the adopted plate solution later); 0 without a WCS.
    double ra = 0, dec = 0;
    double rotation = 0;            // degrees (CROTA2)
    double xscale = 0, yscale = 0;  // arcseconds per pixel (1.92 without a WCS)
    // Mid-exposure UT from the header (load_frame).
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    float second = 0;
    // 1 when that time was read from the header's DATE-OBS or entered in
    // Image parameters; without it no observation line is written.
    int16_t has_time = 0;
    // Grey curve of a frame on the screen: ngam nodes at pixel values gamx
    // with display levels gamy (0 .. state.top_level) and slopes
    // kg[1 .. ngam-1]; set by autolevels, the Auto and Invert buttons and the
    // curve plot.
    std::vector<float> gamx, gamy, kg;
    int32_t ngam = 0;
    // Histogram of a frame on the screen (prepare_frame_display): smallest
    // and largest pixel value, nhist bins starting at histx holding
    // log(1 + count) in histy, and the plot range minf .. maxf.
    int32_t vmin = 0, vmax = 0;
    std::vector<float> histx, histy;
    float minf = 0, maxf = 0;
    int32_t nhist = 0;
    std::string filename;           // as given when loading
    // X pixmap of canvas_w x canvas_h, 0 when none; owned by the front end,
    // which creates it on the frame-loaded event and frees it on removal.
    unsigned long pixmap = 0;
    ImageInfo info;                 // pixels, analysed area, detection options
    FitsHeaderInfo header;          // header values and working WCS
    double jd = 0;                  // Julian day of mid-exposure (load_frame)
    // Markers: entries 0 .. nobj-1 of obj are valid, obj.size() == objmax
    // (markers.cpp; detection, matching and the image-list file add them).
    std::vector<Marker> obj;
    int32_t nobj = 0;
    int32_t objmax = 0;
    int16_t show_markers = 0;       // 1 when the markers are drawn (Markers button)
    int16_t stars_detected = 0;     // 1 after stars were found and marked, or loaded
    int16_t matched = 0;            // 1 when the stars have RA and Dec from a match
    MatchOptions match;             // matching options and the frame's plate solution
    CatalogMap map;                 // sky window of the catalog readers
    StarList imagelist;             // detected or loaded image stars
    StarList star;                  // catalog stars (room CATALOG_STARS_MAX)
};

// Where a catalog lives on disk (the settings file, the batch -c option or
// the Catalogs window).
struct CatalogSource {
    int32_t use = 0;                // 1 when matching reads this catalog
    int32_t size = 0;               // recorded capacity of path
    const char* name = "";          // shown name ("USNO A2.0", "ACT", "GSC 1.1")
    std::string path;               // root directory of the catalog files
};

// The observatory (settings file, Settings window).
struct ObservatorySetup {
    int32_t code = 0;               // observatory code of the observation lines
    std::string observer;           // at most 80 characters
    std::string telescope;          // at most 80 characters
    std::string instrument;         // at most 80 characters
    double longitude = 0;           // degrees, positive west
    double latitude = 0;            // degrees, positive north
};

// The results mail (settings file, Settings window): recipients, subject
// and the file the observation lines are kept in.
struct MailSetup {
    std::string to, cc, title, file;
};

// Command templates, in this order.
enum TelescopeTemplate {
    TEL_START, TEL_POINT, TEL_PARK, TEL_WHERE, TEL_ZERO, TEL_CENTER,
    CCD_GETTEMP, CCD_SETTEMP, CCD_EXPOSE, N_TEMPLATES
};
constexpr size_t TEMPLATE_MAX = 255;

// Telescope and camera values of the Telescope window and the command
// templates of the settings file.
struct TelescopeSetup {
    double ra = 0, dec = 0;         // degrees: pointing
    double alt = 0, az = 0;         // degrees: pointing in horizontal coordinates
    double jd = 0;                  // Julian day of the values
    double lst = 0;                 // local sidereal time of jd
    double exposure = 0;            // seconds
    double temperature = 0;         // CCD temperature, degrees Celsius
    std::string file;               // image file of the next exposure
    int16_t dark = 0;               // 1: the next exposure is a dark
    std::string templates[N_TEMPLATES];  // each at most TEMPLATE_MAX characters
};

// The program-wide state. init_globals sets the start-up values.
struct ProgramState {
    int32_t side = 0;               // panel side (0 left, 1 right) the canvas shows
    int32_t slot[2] = {0, 0};       // 0-based frame index each panel side shows
    int32_t framemax = 0;           // records in the frame array (grows by 8)
    int32_t nframes = 0;            // loaded frames: frame[0 .. nframes-1]
    void* display = nullptr;        // Display* of the interactive program
    int32_t canvas_w = 0, canvas_h = 0;  // screen pixels of the image canvas (and pixmaps)
    int32_t width = 0, height = 0;  // screen pixels of the blink window
    int32_t header_open[2] = {0, 0};  // 1 while side s's FITS header window is open
    int16_t zoom = 0;               // magnification of the zoom boxes
    int16_t lock = 0;               // 1 while the alignment lock is on
    int32_t lock_x = 0, lock_y = 0; // 0-based image pixel held by the lock
    int16_t blinking = 0;           // 1 while Blink runs
    int32_t blink_index = 0;        // 0-based frame index the next blink step shows
    int32_t top_level = 0;          // highest display level (display_levels - 1)
    int16_t color = 0;              // 1: colour table, 0: grey table (settings, Settings window)
    int16_t inverse = 0;            // 1: new grey curves are inverted (settings)
    uint32_t pixel[128] = {0};      // X pixel value of each display level
    std::string logfile;            // file name of the log, empty: none
    FILE* log = nullptr;            // log stream (stdout, or the -l file of a batch run)
    int16_t verbose = 0;            // 1: detailed detection log (-v, settings)
    int16_t click_mode = 0;         // 1 while Do astrometry waits for a click on the canvas
    float delay = 0;                // seconds between blink steps (Delay counter, settings)
    float autolevel_high = 0;       // fraction of pixels above the top node of autolevels
    int32_t tel_timeout = 0;        // seconds a telescope command may take (settings)
    std::string browser;            // command of the Manual item (settings)
    std::string helpfile;           // file the Manual item opens (settings)
    std::string asteroid_server;    // identification server, empty: none (settings)
    std::string asteroid_id;        // identification login, empty: none (settings)
    float asteroid_maxmag = 0;      // faintest magnitude asked of the server (settings)
};

extern ProgramState state;
extern std::vector<Frame> frame;    // frame.size() == state.framemax
extern Frame defvals;
extern ImageInfo count_options;
extern MatchOptions match_options;
extern CatalogSource catalog[4];
extern ObservatorySetup observatory;
extern MailSetup mail;
extern TelescopeSetup telescope;

// Catalog indexes of the catalog table.
enum { CAT_USNO = 0, CAT_ACT = 1, CAT_GSC_NORTH = 2, CAT_GSC_SOUTH = 3 };

// Gives every program-wide record its start-up value (steps 1 to 8 of the
// program start): 8 empty frame records, the state defaults, set_defvals,
// the unset batch options, the catalog table, the observatory, telescope and
// mail records. Tests call it to begin from a clean state.
void init_globals();

// The manual (README rendered to HTML), where the build puts it beside the
// program and the installation beside the installed program: from the
// directory above the one holding the running executable,
// share/doc/vornaskel/vornaskel.html. Empty when the executable is unknown.
std::string manual_beside_program();

// Checked allocation: a block of size bytes (size 0 is reported on standard
// error and still served). Ends the program with status 1 when no memory can
// be had. The names only label the messages. Free with free().
void* myalloc(size_t size, const char* function, const char* variable);

// Growing containers. grow is a call that enlarges a container (resize,
// reserve, push_back); a failing one leaves the container as it was.

// Runs grow; false when the memory could not be had.
template <class Grow>
bool try_grow(Grow&& grow)
{
    try {
        grow();
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Writes message on standard error as it is and ends the program with
// status 1.
[[noreturn]] void out_of_memory_exit(const char* message);
// Writes myalloc's "Out of memory, function %s, variable %s.\n" and ends
// the program with status 1.
[[noreturn]] void out_of_memory_exit(const char* function, const char* variable);

// Runs grow; when the memory cannot be had, ends the program with status 1
// after the message (the text itself, or myalloc's text for a function and
// a variable name).
template <class Grow>
void grow_or_exit(Grow&& grow, const char* message)
{
    if (!try_grow(grow)) out_of_memory_exit(message);
}
template <class Grow>
void grow_or_exit(Grow&& grow, const char* function, const char* variable)
{
    if (!try_grow(grow)) out_of_memory_exit(function, variable);
}

// Blocks for t hundredths of a second.
void delay(int32_t t);

// The three modes chosen by the invocation name. Each gets the unchanged
// argument vector. The batch modes return the program's exit status: 0, or
// 1 after a failure whose message is out (its log ended). tgui never returns.
int pelunkar(int argc, char** argv);
int make_catalog(int argc, char** argv);
[[noreturn]] void tgui(int argc, char** argv);

// The mode a program path selects: 1 batch detection, 2 batch matching,
// 0 interactive. Only the exact names after the last '/' count.
int invocation_mode(const char* argv0);
