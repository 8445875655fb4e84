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

// Window records of the front end; defined beside their builders.
struct FD_setting;
struct FD_blinker;
struct FD_Edit;
struct FD_Error;
struct FD_help;
struct FD_Parameters;
struct FD_Report;
struct FD_Options;
struct FD_Catalog;
struct FD_Mail;
struct FD_Wcs;
struct FD_Settings;
struct FD_Set_catalogs;
struct FD_Set_observatory;
struct FD_Set_display;
struct FD_Set_mail;
struct FD_Set_help;
struct FD_Commands;
struct FD_Set_asteroid;
struct FD_Set_ccd;
struct FD_Set_count;
struct FD_Set_match;
struct FD_Star;
struct FD_Comet;
struct FD_Telescope;
struct FD_Message;
struct FD_Matched_objects;

// Status codes of the named operations.
constexpr int VK_OK = 0;
constexpr int VK_FAIL = 1;
constexpr int VK_CANCEL = 2;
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

// One star: an image star or a catalog star.
struct Star {
    int16_t catalog = '0';  // image star '0' (after matching the matched letter); 'u', 'a', 'g'
    double number = 0;      // catalog number (of the matched catalog star for image stars)
    int32_t index = 0;      // detection order / star-list column 1 / reader position
    int32_t match = -1;     // index of the matched star in the other list, -1 when none
    double x = 0, y = 0;    // 0-based pixel position
    double ra = 0, dec = 0; // degrees
    float mag1 = 0, mag2 = 0;
    float flux = 0;         // summed intensity, negative when saturated; catalog: 10^(-0.4 mag)
    int32_t flags = 0;
    float extra = 0;
    float residual = 0;     // arcseconds
};

// A counted list of stars. s.size() is the capacity each filler reserved;
// entries 0 .. n-1 are valid. A list without storage has s empty and n 0.
struct StarList {
    int32_t n = 0;
    std::vector<Star> s;
    float level = 0;
};

// Pixel access and detection parameters of a frame; count_options has the
// same layout and holds the batch detection options (-999 meaning unset).
struct ImageInfo {
    int32_t width = 0, height = 0;
    int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // analysed area, inclusive
    std::vector<uint16_t> image;   // width x height pixels, FITS row 1 first
    std::vector<uint16_t*> pi;     // pi[y][x] is pixel (x, y)
    float minbright = 0;
    int32_t starsize = 0;
    int32_t gridsize = 0;
    float sigma = 0;
    int16_t edge = 0;
    int32_t satlevel = 0;
    int16_t aperture = 0;
    float inner = 0;
    float outer = 0;
    std::string name;              // the frame's file name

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
struct FitsHeaderInfo {
    int32_t simple = 0;
    int32_t bitpix = 0;
    int32_t naxis = 0;
    int32_t naxes[2] = {0, 0};
    void* fptr = nullptr;          // fitsfile* while loading only
    std::string ctype1;
    double crval1 = 0, crval2 = 0; // degrees
    double crpix1 = 0, crpix2 = 0; // 1-based
    double cdelt1 = 0, cdelt2 = 0; // degrees per pixel
    double crota = 0;              // degrees
    std::string proj;              // "-TAN" when the header gives none
    int16_t wcs_ok = 0;
    int32_t matched = 0;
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

// Matching and plate-fit parameters, plate polynomial and magnitude zero point.
struct MatchOptions {
    float min = 0;
    int32_t nstar = 0;
    int32_t firstbright = 0;
    float poserrmax = 0;
    float magerr = 0;
    float maxres = 0;
    float mindist = 0;
    int32_t fitorder = 0;
    double xcoef[21] = {0};
    double ycoef[21] = {0};
    float magfac = 0;              // magnitude = 2.5 * (magfac - log10 flux)
};

// Sky window of a frame handed to the catalog readers.
struct CatalogMap {
    double ra = 0, dec = 0;        // degrees, centre of the analysed area
    double width = 0, height = 0;  // degrees
    double rotation = 0;           // degrees
    double nx = 0, ny = 0;         // size of the pixel grid of the catalog positions
    float minmag = 0, maxmag = 0;  // both limits exclusive
    float extarea = 0;             // margin as a fraction of the window size
    int32_t n = 0;                 // catalog records stored so far
};

// One loaded image.
struct Frame {
    float dx = 0, dy = 0;
    double ra = 0, dec = 0;
    double rotation = 0;
    double xscale = 0, yscale = 0;  // arcseconds per pixel
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    float second = 0;
    std::vector<float> gamx, gamy, kg;
    int32_t ngam = 0;
    int32_t vmin = 0, vmax = 0;
    std::vector<float> histx, histy;
    float minf = 0, maxf = 0;
    int32_t nhist = 0;
    std::string filename;
    unsigned long pixmap = 0;       // X pixmap of canvas_w x canvas_h, 0 when none
    ImageInfo info;
    FitsHeaderInfo header;
    double jd = 0;
    std::vector<Marker> obj;        // obj.size() == objmax
    int32_t nobj = 0;
    int32_t objmax = 0;
    int16_t show_markers = 0;
    int16_t stars_detected = 0;
    int16_t matched = 0;
    MatchOptions match;
    CatalogMap map;
    StarList imagelist;
    StarList star;
};

// Where a catalog lives on disk.
struct CatalogSource {
    int32_t use = 0;
    int32_t size = 0;               // recorded capacity of path
    const char* name = "";
    std::string path;
};

struct ObservatorySetup {
    int32_t code = 0;
    std::string observer;           // at most 80 characters
    std::string telescope;          // at most 80 characters
    std::string instrument;         // at most 80 characters
    double longitude = 0;           // degrees, positive west
    double latitude = 0;            // degrees, positive north
};

struct MailSetup {
    std::string to, cc, title, file;
};

// Command templates, in this order.
enum TelescopeTemplate {
    TEL_START, TEL_POINT, TEL_PARK, TEL_WHERE, TEL_ZERO, TEL_CENTER,
    CCD_GETTEMP, CCD_SETTEMP, CCD_EXPOSE, N_TEMPLATES
};
constexpr size_t TEMPLATE_MAX = 255;

struct TelescopeSetup {
    double ra = 0, dec = 0;
    double alt = 0, az = 0;
    double jd = 0;
    double lst = 0;
    double exposure = 0;
    double temperature = 0;
    std::string file;
    int16_t dark = 0;
    std::string templates[N_TEMPLATES];  // each at most TEMPLATE_MAX characters
};

struct ProgramState {
    int32_t side = 0;
    int32_t slot[2] = {0, 0};
    int32_t framemax = 0;
    int32_t nframes = 0;
    void* display = nullptr;        // Display* of the interactive program
    int32_t canvas_w = 0, canvas_h = 0;
    FD_setting* fd_setting = nullptr;
    FD_blinker* fd_blinker = nullptr;
    int32_t width = 0, height = 0;
    FD_Edit* fd_Edit[2] = {nullptr, nullptr};
    FD_Error* fd_Error = nullptr;
    FD_help* fd_help = nullptr;
    FD_Parameters* fd_Parameters = nullptr;
    FD_Report* fd_Report = nullptr;
    FD_Options* fd_Options = nullptr;
    FD_Catalog* fd_Catalog = nullptr;
    FD_Mail* fd_Mail = nullptr;
    FD_Wcs* fd_Wcs = nullptr;
    FD_Settings* fd_Settings = nullptr;
    FD_Set_catalogs* fd_Set_catalogs = nullptr;
    FD_Set_observatory* fd_Set_observatory = nullptr;
    FD_Set_display* fd_Set_display = nullptr;
    FD_Set_mail* fd_Set_mail = nullptr;
    FD_Set_help* fd_Set_help = nullptr;
    FD_Commands* fd_Commands = nullptr;
    FD_Set_asteroid* fd_Set_asteroid = nullptr;
    FD_Set_ccd* fd_Set_ccd = nullptr;
    FD_Set_count* fd_Set_count = nullptr;
    FD_Set_match* fd_Set_match = nullptr;
    FD_Star* fd_Star = nullptr;
    FD_Comet* fd_Comet = nullptr;
    FD_Telescope* fd_Telescope = nullptr;
    FD_Message* fd_Message = nullptr;
    FD_Matched_objects* fd_Matched_objects = nullptr;
    int32_t header_open[2] = {0, 0};
    int16_t zoom = 0;
    int16_t lock = 0;
    int32_t lock_x = 0, lock_y = 0;
    int16_t blinking = 0;
    int32_t blink_index = 0;
    int32_t top_level = 0;
    int16_t color = 0;
    int16_t inverse = 0;
    uint32_t pixel[128] = {0};
    std::string logfile;            // empty: none
    FILE* log = nullptr;
    int16_t interactive = 0;
    int16_t verbose = 0;
    int16_t click_mode = 0;
    float delay = 0;
    float autolevel_high = 0;
    int32_t tel_timeout = 0;
    std::string browser;
    std::string helpfile;
    std::string asteroid_server;    // empty: none
    std::string asteroid_id;        // empty: none
    float asteroid_maxmag = 0;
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
// argument vector. tgui never returns.
int pelunkar(int argc, char** argv);
int make_catalog(int argc, char** argv);
[[noreturn]] void tgui(int argc, char** argv);

// The mode a program path selects: 1 batch detection, 2 batch matching,
// 0 interactive. Only the exact names after the last '/' count.
int invocation_mode(const char* argv0);
