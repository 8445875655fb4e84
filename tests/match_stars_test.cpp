// The astrometry drivers of one frame: saving and loading star lists, star
// detection and catalog matching, as the batch programs call them and as
// the menu items do (with scripted hooks).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "field_compare/konstelacije.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "match_stars.hpp"
#include "parsecoor.hpp"
#include "settings.hpp"
#include "support/synth_stars.hpp"
#include "support/tempdir.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace {

// Temporary directories named with the vk_match_ prefix. Tests build file paths inside them with
// the / operator.
struct TempDir : vktest::TempDir {
    TempDir() : vktest::TempDir("vk_match_") {}
};
using vktest::read_file;
using vktest::write_file;

// What the scripted hooks saw.
struct Seen {
    // One string per alert, with the three arguments joined by '|', so an empty second line shows
    // as "||".
    std::vector<std::string> alerts;          // title|line1|line2
    // The arguments of one select_file call, as they arrived.
    struct Selection {
        int selector;
        std::string prompt, directory, pattern, name;
    };
    std::vector<Selection> selections;
    // Answers are consumed from the front. When none is left, the selector returns an empty path,
    // which the drivers treat as a cancelled dialog.
    std::vector<std::string> answers;         // paths the selector returns, in turn
    // The rows of each fill_report call, one entry per report.
    std::vector<std::vector<std::string>> reports;
    // Counts frame changes of kind Stars, the announcement that a frame's star list changed.
    int redraws = 0;
};
// Global, so the hook lambdas can reach it without captures. install_scripted_hooks resets it.
Seen seen;

// Starts from the null hooks and a fresh Seen. It then replaces alert, report and file selection
// with recorders and adds a Stars counter to frame_changed.
void install_scripted_hooks()
{
    install_null_hooks();
    seen = Seen();
    hooks.alert = [](const char* t, const char* a, const char* b) {
        seen.alerts.push_back(std::string(t) + "|" + a + "|" + b);
    };
    hooks.frame_changed.push_back([](int, FrameChange what) {
        if (what == FrameChange::Stars) seen.redraws++;
    });
    hooks.fill_report = [](const std::vector<std::string>& rows) { seen.reports.push_back(rows); };
    hooks.select_file = [](int selector, const char* prompt, std::string& directory, std::string& pattern,
                           std::string& name) {
        seen.selections.push_back({selector, prompt, directory, pattern, name});
        // No queued answer means a cancelled dialog.
        if (seen.answers.empty()) return std::string();
        std::string chosen = seen.answers.front();
        seen.answers.erase(seen.answers.begin());
        // A real choice also rewrites the directory and pattern the caller passed in. A later
        // selection then shows whether the caller keeps what the selector handed back.
        if (!chosen.empty()) {
            directory = "/remembered";
            pattern = "*.lst";
        }
        return chosen;
    };
}

// A frame 0 with a header WCS (RA 150, Dec 30 at pixel 512, 512;
// 1.5 arcsec per pixel) and the image name given; no pixels.
void setup_frame(const std::string& image, bool header_matched)
{
    init_globals();
    install_scripted_hooks();
    // Only frame 0 is in use. Its image is 1024 pixels square, with reference pixel 512 at RA 150,
    // Dec 30.
    state.nframes = 1;
    Frame& f = frame[0];
    f.filename = image;
    f.info.name = image;
    f.info.width = f.info.height = 1024;
    f.header.naxes[0] = f.header.naxes[1] = 1024;
    f.header.crval1 = 150;
    f.header.crval2 = 30;
    f.header.crpix1 = f.header.crpix2 = 512;
    // cdelt1 is negative, so RA grows toward smaller x. The east-is-left check in
    // LinesColumnsAndMarkers relies on this.
    f.header.cdelt1 = -1.5 / 3600;
    f.header.cdelt2 = 1.5 / 3600;
    f.header.proj = "-TAN";
    f.header.wcs_ok = 1;
    f.header.matched = header_matched ? 1 : 0;
    // The frame's matched flag starts out equal to the header's.
    f.matched = f.header.matched;
    // Noon of 2000 January 1 is JD 2451545.0, which a saved star list writes as 2451545.00000000.
    f.year = 2000;
    f.month = 1;
    f.day = 1;
    f.hour = 12;
}

}  // namespace

// A nonzero magfac in the header sets both matched and magfac (9.5 gives 1 and 9.5). An explicit
// zero clears both, even over a matched frame with magfac 3. Without a magfac field, the frame
// keeps its own magfac and stays matched only if it was matched with a nonzero magfac: (0,
// matched) gives 0, (4, matched) gives 1 and (4, unmatched) gives 0.
TEST(LoadStarList, HeaderDecidesTheMatchedFlag)
{
    TempDir dir;
    struct Case {
        const char* header;
        float frame_magfac;
        int frame_matched;
        int matched;
        float magfac;
    } cases[] = {
        {"Input file name: a.fits time:2451545.0 magfac: 9.500000e+00\n", 0, 0, 1, 9.5f},
        {"Input file name: a.fits time:2451545.0 magfac: 0.000000e+00\n", 3, 1, 0, 0.0f},
        {"Input file name: a.fits time:2451545.0\n", 0, 1, 0, 0.0f},
        {"Input file name: a.fits time:2451545.0\n", 4, 1, 1, 4.0f},
        {"Input file name: a.fits time:2451545.0\n", 4, 0, 0, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        setup_frame(dir / "a.fits", false);
        frame[0].match.magfac = c.frame_magfac;
        frame[0].matched = static_cast<int16_t>(c.frame_matched);
        // Without a path, load_star_list reads the image name with .dat in place of .fits, here
        // a.dat.
        write_file(dir / "a.dat", std::string(c.header) + "1 10 20 300\n");
        ASSERT_EQ(load_star_list(frame, 0), VK_OK);
        EXPECT_EQ(frame[0].matched, c.matched);
        EXPECT_FLOAT_EQ(frame[0].match.magfac, c.magfac);
        EXPECT_EQ(frame[0].imagelist.n, 1);
        // Any successful load sets stars_detected.
        EXPECT_EQ(frame[0].stars_detected, 1);
    }
}

TEST(LoadStarList, LinesColumnsAndMarkers)
{
    TempDir dir;
    setup_frame(dir / "field.fits", true);
    // Rows may have 4 columns (index, x, y, flux), 6 (adding RA and Dec) or 10 (adding a catalog
    // letter, a number and two more values). Shorter rows and blank rows are skipped.
    write_file(dir / "field.dat",
               "Input file name: field.fits time:2451545.0 magfac: 2.000000e+00\n"
               "    5  511.00  511.00     1000.00\n"              // 4 columns: RA, Dec from the header
               "1 2 3\n"                                          // too short: skipped
               "\n"
               "    6   10.00   20.00    -100.00 150.5 30.5\n"    // saturated, own RA and Dec
               "    7   30.00   40.00       10.00 150.1 29.9 u 1234567 0.30 12.00\n"
               "    8   50.00   60.00      100.00");              // no line end: still counted
    ASSERT_EQ(load_star_list(frame, 0), VK_OK);
    const Frame& f = frame[0];
    ASSERT_EQ(f.imagelist.n, 4);
    // The star vector is sized to exactly the number of rows loaded.
    EXPECT_EQ(f.imagelist.s.size(), 4u);
    int index[4] = {5, 6, 7, 8};
    for (int i = 0; i < 4; i++) {
        const Star& s = f.imagelist.s[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(s.index, index[i]);
        EXPECT_EQ(s.match, -1);
        EXPECT_EQ(s.flags, 0);
    }
    EXPECT_NEAR(f.imagelist.s[0].ra, 150.0, 1e-9);   // pixel 511 is FITS pixel 512, the reference
    EXPECT_NEAR(f.imagelist.s[0].dec, 30.0, 1e-9);
    EXPECT_DOUBLE_EQ(f.imagelist.s[1].ra, 150.5);
    EXPECT_DOUBLE_EQ(f.imagelist.s[1].dec, 30.5);
    EXPECT_FLOAT_EQ(f.imagelist.s[1].flux, -100.0f);
    EXPECT_EQ(f.imagelist.s[2].catalog, 'u');
    EXPECT_DOUBLE_EQ(f.imagelist.s[2].number, 1234567.0);
    EXPECT_GT(f.imagelist.s[3].ra, 150.0);           // east is to the left: smaller x, larger RA

    // One red circle per star, sized by ln|flux| against the largest |flux|.
    ASSERT_EQ(f.nobj, 4);
    // Expected sizes are ln|flux| * 6 / ln 1000: flux 1000 gives 6, -100 and 100 give 4, and 10
    // gives 2.
    float fluxes[4] = {1000, -100, 10, 100};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_FLOAT_EQ(f.obj[i].x, static_cast<float>(f.imagelist.s[i].x));
        EXPECT_FLOAT_EQ(f.obj[i].y, static_cast<float>(f.imagelist.s[i].y));
        EXPECT_NEAR(f.obj[i].size, log(fabs(fluxes[i])) * 6 / log(1000.0), 1e-5);
        EXPECT_EQ(f.obj[i].color, 1);
        EXPECT_EQ(f.obj[i].shape, 0);
        EXPECT_EQ(f.obj[i].label, "");
    }
    EXPECT_EQ(f.stars_detected, 1);
    EXPECT_EQ(f.matched, 1);

    // Saving right after loading writes RA and Dec but no catalog columns.
    ASSERT_EQ(star_list(frame, 0), VK_OK);
    std::istringstream lines(read_file(dir / "field.dat"));
    std::string line;
    std::getline(lines, line);
    // rfind at position 0 returning 0 means the line starts with that text. The time is written
    // with eight decimals, and the loaded magfac is kept.
    EXPECT_EQ(line.rfind("Input file name: " + dir / "field.fits" + " time:2451545.00000000 magfac: 2.0", 0), 0u)
        << line;
    int n = 0;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string w;
        int k = 0;
        while (words >> w) k++;
        // Six words per row: index, x, y, flux, RA and Dec.
        EXPECT_EQ(k, 6) << line;
        n++;
    }
    EXPECT_EQ(n, 4);
}

TEST(LoadStarList, ManyStarsGrowTheList)
{
    TempDir dir;
    setup_frame(dir / "many.fits", false);
    std::string text = "Input file name: many.fits time:0 magfac: 0\n";
    // Index i with x = i % 1000, y = 5 and flux 100 + i. All 6001 rows load, the vector ends at
    // exactly 6001 entries and each row gets a marker.
    for (int i = 0; i < 6001; i++) text += std::to_string(i) + " " + std::to_string(i % 1000) + " 5 " +
                                           std::to_string(100 + i) + "\n";
    write_file(dir / "many.dat", text);
    ASSERT_EQ(load_star_list(frame, 0), VK_OK);
    EXPECT_EQ(frame[0].imagelist.n, 6001);
    EXPECT_EQ(frame[0].imagelist.s.size(), 6001u);
    EXPECT_EQ(frame[0].imagelist.s[6000].index, 6000);
    EXPECT_EQ(frame[0].nobj, 6001);

    // Loading again replaces the list and its markers.
    write_file(dir / "many.dat", "Input file name: many.fits time:0 magfac: 0\n1 1 1 10\n2 2 2 20\n");
    ASSERT_EQ(load_star_list(frame, 0), VK_OK);
    EXPECT_EQ(frame[0].imagelist.n, 2);
    EXPECT_EQ(frame[0].nobj, 2);
}

TEST(LoadStarList, InteractiveSelectorAndFailures)
{
    TempDir dir;
    setup_frame(dir / "img.fits", false);
    write_file(dir / "chosen.dat", "Input file name: img.fits time:0 magfac: 1.5\n1 10 10 50\n");

    // Cancel: nothing changes.
    EXPECT_EQ(load_star_list(frame, 0, StarListPath::Chosen), VK_FAIL);
    ASSERT_EQ(seen.selections.size(), 1u);
    EXPECT_EQ(seen.selections[0].selector, 3);
    EXPECT_EQ(seen.selections[0].prompt, "Choose input file");
    EXPECT_EQ(seen.selections[0].pattern, "*.dat");
    EXPECT_EQ(seen.selections[0].directory, dir.path());
    EXPECT_EQ(seen.selections[0].name, "img.dat");
    EXPECT_EQ(frame[0].imagelist.n, 0);

    // A file that cannot be opened.
    seen.answers = {dir / "missing.dat"};
    EXPECT_EQ(load_star_list(frame, 0, StarListPath::Chosen), VK_FAIL);
    ASSERT_EQ(seen.alerts.size(), 1u);
    // An unreadable choice raises an alert that carries the path, and the call fails.
    EXPECT_EQ(seen.alerts[0], "Can not open file|" + dir / "missing.dat" + "|for reading!");

    // A good choice: the selector remembers its directory and pattern.
    seen.answers = {dir / "chosen.dat"};
    EXPECT_EQ(load_star_list(frame, 0, StarListPath::Chosen), VK_OK);
    EXPECT_EQ(frame[0].imagelist.n, 1);
    // The magfac of 1.5 in the chosen file's header sets matched.
    EXPECT_EQ(frame[0].matched, 1);
    // The menu follows from these: Match stars, Save star list, Do astrometry.
    EXPECT_EQ(frame[0].stars_detected, 1);
    EXPECT_EQ(frame[0].nobj, 1);
    EXPECT_GT(seen.redraws, 0);
    // The fourth selection, cancelled again, opens in the directory and pattern the selector set
    // on the earlier choices. The proposed name is still img.dat.
    EXPECT_EQ(load_star_list(frame, 0, StarListPath::Chosen), VK_FAIL);
    ASSERT_EQ(seen.selections.size(), 4u);
    EXPECT_EQ(seen.selections[3].directory, "/remembered");
    EXPECT_EQ(seen.selections[3].pattern, "*.lst");
    EXPECT_EQ(seen.selections[3].name, "img.dat");
}

// A file whose first line is no star-list header is refused and the frame
// keeps its stars; rows with impossible values are skipped and listed in
// the error window, the others loaded.
TEST(LoadStarList, NoHeaderIsRefusedAndImpossibleRowsAreListed)
{
    TempDir dir;
    setup_frame(dir / "img.fits", false);
    std::vector<std::string> errors;
    // Each show_errors call replaces errors, so it holds the latest list.
    hooks.show_errors = [&](const std::vector<std::string>& texts) { errors = texts; };
    write_file(dir / "img.dat", "Input file name: img.fits time:0 magfac: 0\n1 10 10 50\n2 20 20 60\n");
    ASSERT_EQ(load_star_list(frame, 0), VK_OK);
    // A clean file produces no error list.
    EXPECT_TRUE(errors.empty());

    // Three files are refused, each with one alert: star rows without a header, a file starting
    // with a FITS keyword, and an empty file. The two stars loaded before stay as they were.
    for (const char* text : {"1 30 30 70\n2 40 40 80\n", "SIMPLE  =                    T\n", ""}) {
        SCOPED_TRACE(text);
        write_file(dir / "img.dat", text);
        seen.alerts.clear();
        EXPECT_EQ(load_star_list(frame, 0), VK_FAIL);
        EXPECT_EQ(seen.alerts, std::vector<std::string>{"Can not load file|" + dir / "img.dat" +
                                                        "|Its first line is no star-list header!"});
        ASSERT_EQ(frame[0].imagelist.n, 2);
        EXPECT_DOUBLE_EQ(frame[0].imagelist.s[1].x, 20.0);
        EXPECT_EQ(frame[0].nobj, 2);
    }

    write_file(dir / "img.dat", "Input file name: img.fits time:0 magfac: 0\n"
                                "1 10 10 50\n"
                                "2 1e308 20 60\n"
                                "3 30 30 70 nan nan\n"
                                "4 40 40 80\n");
    ASSERT_EQ(load_star_list(frame, 0), VK_OK);
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "Line 3 of " + dir / "img.dat" +
                              " skipped: the x (1e308) must be a pixel position from -2147483648 to 2147483647.",
                          "Line 4 of " + dir / "img.dat" + " skipped: the RA (nan) must be from 0 to 360 degrees."}));
    ASSERT_EQ(frame[0].imagelist.n, 2);
    EXPECT_EQ(frame[0].imagelist.s[0].index, 1);
    EXPECT_EQ(frame[0].imagelist.s[1].index, 4);
    EXPECT_EQ(frame[0].nobj, 2);
}

TEST(SaveStarList, InteractiveSelectorAndFailures)
{
    TempDir dir;
    setup_frame(dir / "img.fits", false);
    // The vector holds 2500 stars but n is 1, so only one row is written.
    frame[0].imagelist.s.assign(2500, blank_image_star());
    frame[0].imagelist.n = 1;
    frame[0].imagelist.s[0].x = 3;
    frame[0].imagelist.s[0].flux = 9;

    // Cancelling the output dialog writes nothing, so img.dat does not exist afterwards.
    EXPECT_EQ(star_list(frame, 0, StarListPath::Chosen), VK_FAIL);  // cancelled
    ASSERT_EQ(seen.selections.size(), 1u);
    EXPECT_EQ(seen.selections[0].prompt, "Choose output file");
    EXPECT_EQ(seen.selections[0].directory, dir.path());
    EXPECT_EQ(seen.selections[0].name, "img.dat");
    EXPECT_EQ(access((dir / "img.dat").c_str(), F_OK), -1);

    seen.answers = {dir / "no/such/dir/x.dat"};
    EXPECT_EQ(star_list(frame, 0, StarListPath::Chosen), VK_FAIL);
    ASSERT_EQ(seen.alerts.size(), 1u);
    // The alert's third line carries the system error text of the failed open.
    EXPECT_EQ(seen.alerts[0], "Can not open file|" + dir / "no/such/dir/x.dat" + "|for writing! (No such file or directory)");

    seen.answers = {dir / "out.dat"};
    EXPECT_EQ(star_list(frame, 0, StarListPath::Chosen), VK_OK);
    // The row is written as four columns (index, x, y and flux), so x 3 and flux 9 appear with two
    // decimals.
    EXPECT_EQ(read_file(dir / "out.dat"), "Input file name: " + dir / "img.fits" +
                                          " time:2451545.00000000 magfac: 0.000000e+00\n"
                                          "    0    3.00    0.00        9.00\n");
}

// A star list is never written over a loaded image, whatever name reaches
// it: the image named img.dat proposes itself, and a link, a hard link or
// another spelling of the path is the same file. Every loaded frame counts.
TEST(SaveStarList, LoadedImageIsNeverWrittenOver)
{
    TempDir dir;
    // Frame 0's image is named img.dat, so the default star-list name is the image itself. Frame 1
    // adds a second loaded image.
    setup_frame(dir / "img.dat", false);
    frame[0].imagelist.s.assign(1, blank_image_star());
    frame[0].imagelist.n = 1;
    frame[1].filename = frame[1].info.name = dir / "other.fits";
    state.nframes = 2;
    const std::string image = "SIMPLE  =                    T image bytes\n";
    write_file(dir / "img.dat", image);
    write_file(dir / "other.fits", image);
    ASSERT_EQ(symlink((dir / "img.dat").c_str(), (dir / "link.dat").c_str()), 0);
    ASSERT_EQ(link((dir / "img.dat").c_str(), (dir / "hard.dat").c_str()), 0);
    // The same file appears under several names: its own path, a path through '.', a symbolic link
    // and a hard link, plus frame 1's image. Each is refused with the same alert, and neither
    // image changes.
    const std::string others[] = {dir / "img.dat", dir.path() + "/./img.dat", dir / "link.dat", dir / "hard.dat",
                                  dir / "other.fits"};
    for (const std::string& chosen : others) {
        SCOPED_TRACE(chosen);
        seen.alerts.clear();
        seen.answers = {chosen};
        EXPECT_EQ(star_list(frame, 0, StarListPath::Chosen), VK_FAIL);
        EXPECT_EQ(seen.alerts, std::vector<std::string>{"Can not write file|" + chosen + "|It is a loaded image!"});
    }
    // The proposal was the image itself.
    EXPECT_EQ(seen.selections[0].name, "img.dat");
    EXPECT_EQ(read_file(dir / "img.dat"), image);
    EXPECT_EQ(read_file(dir / "other.fits"), image);

    // Batch runs hear of it on standard error.
    install_batch_hooks();
    testing::internal::CaptureStderr();
    EXPECT_EQ(star_list(frame, 0), VK_FAIL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can not write star list " + dir / "img.dat" + ": it is the image " + dir / "img.dat" + "!\n");
    EXPECT_EQ(read_file(dir / "img.dat"), image);

    // Another name is written.
    install_scripted_hooks();
    // A name that is no loaded image is written without an alert.
    seen.answers = {dir / "stars.dat"};
    EXPECT_EQ(star_list(frame, 0, StarListPath::Chosen), VK_OK);
    EXPECT_TRUE(seen.alerts.empty());
}

// In batch mode the message goes to standard error and the status to the
// batch program, which ends the run.
TEST(SaveStarList, BatchFileThatCannotBeWrittenIsReported)
{
    TempDir dir;
    // The image lies in a directory that does not exist, so the default list path img.dat there
    // cannot be opened. Batch mode reports this with the system error text.
    setup_frame(dir / "no/such/dir/img.fits", false);
    install_batch_hooks();
    testing::internal::CaptureStderr();
    const int status = star_list(frame, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, VK_FAIL);
    EXPECT_EQ(err, "Can not open file " + dir / "no/such/dir/img.dat" + " for writing! (No such file or directory)\n");
}

// ---- Detection and matching on generated fields -----------------------------

namespace {

// Frame 0 holds the generated field as loading would leave it: pixels, the
// header WCS (with the field's deliberate error), the sky centre and scale,
// and the default analysis options.
void load_generated(const synth::FieldSpec& spec, const std::vector<synth::Star>& stars, bool header_matched)
{
    init_globals();
    install_scripted_hooks();
    // Renders the stars into an image, then copies its pixels into the 16-bit values the frame
    // stores.
    synth::Image img = synth::render(spec, stars, 0);
    std::vector<uint16_t> pixels(img.pix.size());
    for (size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint16_t>(img.pix[i]);
    state.nframes = 1;
    Frame& f = frame[0];
    f.filename = "generated.fits";
    f.info.name = f.filename;
    set_match_defaults(frame, 0);
    set_image_parameters(f.info, img.width, img.height, std::move(pixels));
    synth::Wcs w = synth::header_wcs(spec);
    f.header.naxes[0] = img.width;
    f.header.naxes[1] = img.height;
    f.header.crval1 = w.crval1;
    f.header.crval2 = w.crval2;
    f.header.crpix1 = w.crpix1;
    f.header.crpix2 = w.crpix2;
    f.header.cdelt1 = w.cdelt1;
    f.header.cdelt2 = w.cdelt2;
    f.header.crota = w.crota;
    f.header.proj = "-TAN";
    f.header.wcs_ok = 1;
    f.header.matched = header_matched ? 1 : 0;
    f.matched = f.header.matched;
    // The frame centre is converted to sky coordinates at pixel (width / 2 - 1, height / 2 - 1),
    // for example (299, 249) in a 600 by 500 field.
    synth::pixel_to_sky(w, 0.5 * img.width - 1, 0.5 * img.height - 1, f.ra, f.dec);
    f.rotation = w.crota;
    // Scales are arcseconds per pixel, taken from the degree increments: |cdelt| * 3600.
    f.xscale = fabs(w.cdelt1 * 3600);
    f.yscale = fabs(w.cdelt2 * 3600);
    f.year = 2000;
    f.month = 1;
    f.day = 1;
    // JD 2451544.5 is the midnight that starts 2000 January 1.
    f.jd = 2451544.5;
}

synth::FieldSpec test_field()
{
    // A 600 by 500 field of 200 stars between magnitudes 11 and 16.5, rotated 5 degrees. Its
    // header WCS is off by 12 arcsec in RA, -8 arcsec in Dec and 0.2 degrees in rotation.
    synth::FieldSpec spec;
    spec.width = 600;
    spec.height = 500;
    spec.stars = 200;
    spec.mag_min = 11;
    spec.mag_max = 16.5;
    spec.rotation = 5;
    spec.err_ra_arcsec = 12;
    spec.err_dec_arcsec = -8;
    spec.err_rot_deg = 0.2;
    return spec;
}

int nearest(const std::vector<synth::Star>& stars, double x, double y, double radius)
{
    // Returns the index of the star closest to (x, y) strictly within the radius, or -1 if there
    // is none. Comparing squared distances avoids a square root, and on a tie the earlier star
    // wins.
    int best = -1;
    double bd = radius * radius;
    for (size_t i = 0; i < stars.size(); i++) {
        double d = (stars[i].x - x) * (stars[i].x - x) + (stars[i].y - y) * (stars[i].y - y);
        if (d < bd) {
            bd = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// Captures what is written to the log stream.
struct LogCapture {
    // tmpfile gives an anonymous file that is removed when it is closed.
    FILE* f = tmpfile();
    // While the capture lives, every write to state.log goes to the temporary file.
    LogCapture() { state.log = f; }
    std::string text()
    {
        // Flushes pending output and rereads the file from its start, so each call returns
        // everything logged so far.
        fflush(f);
        rewind(f);
        std::string t;
        int c;
        while ((c = fgetc(f)) != EOF) t.push_back(static_cast<char>(c));
        return t;
    }
    ~LogCapture()
    {
        // Restores standard output as the log before closing the file, so no later write reaches
        // the closed stream.
        state.log = stdout;
        fclose(f);
    }
};

}  // namespace

TEST(DetectStars, BatchFindsTheFieldStarsWithoutMarkers)
{
    synth::FieldSpec spec = test_field();
    // The header errors are zeroed so the header WCS is exact. detect_stars, the batch form, finds
    // stars but adds no markers and leaves stars_detected at 0, whether or not the header is
    // matched.
    spec.err_ra_arcsec = spec.err_dec_arcsec = spec.err_rot_deg = 0;
    std::vector<synth::Star> stars = synth::make_stars(spec);
    for (bool matched : {false, true}) {
        SCOPED_TRACE(matched);
        load_generated(spec, stars, matched);
        LogCapture logcap;
        int count = detect_stars(frame, 0);
        const Frame& f = frame[0];
        EXPECT_EQ(f.imagelist.n, count);
        ASSERT_GT(count, 80);
        EXPECT_EQ(f.nobj, 0);
        EXPECT_EQ(f.stars_detected, 0);
        int found = 0, placed = 0;
        for (int i = 0; i < count; i++) {
            const Star& s = f.imagelist.s[i];
            // A detection counts as found when a true star lies within 1 pixel, and at least 90
            // percent must be found.
            if (nearest(stars, s.x, s.y, 1.0) >= 0) found++;
            // The header WCS of the star's own pixel position.
            double ra, dec;
            synth::pixel_to_sky(synth::header_wcs(spec), s.x, s.y, ra, dec);
            double d = synth::separation_deg(s.ra, s.dec, ra, dec) * 3600;
            // With a matched header, each star's RA and Dec equal the header WCS at its pixel to
            // within a milliarcsecond. Without one, both stay 0.
            if (matched ? d < 0.001 : (s.ra == 0 && s.dec == 0)) placed++;
        }
        EXPECT_GT(found, count * 9 / 10);
        EXPECT_EQ(placed, count);
        // The log reports the count with a four-space indent.
        EXPECT_NE(logcap.text().find("    Number of stars counted: " + std::to_string(count) + "\n"),
                  std::string::npos);
    }
}

TEST(DetectStars, InteractiveMarksStarsAndReplacesAnOldList)
{
    synth::FieldSpec spec = test_field();
    std::vector<synth::Star> stars = synth::make_stars(spec);
    load_generated(spec, stars, false);
    LogCapture logcap;
    // The interactive form marks each star with a red circle sized ln|flux| * 6 / ln of the
    // largest flux. It sets stars_detected but not matched, and announces the stars once.
    int count = detect_and_mark_stars(frame, 0);
    ASSERT_GT(count, 80);
    const Frame& f = frame[0];
    ASSERT_EQ(f.nobj, count);
    float m = 0;
    for (int i = 0; i < count; i++) m = std::max(m, f.imagelist.s[i].flux);
    for (int i = 0; i < count; i++) {
        const Star& s = f.imagelist.s[i];
        const Marker& k = f.obj[i];
        EXPECT_FLOAT_EQ(k.x, static_cast<float>(s.x));
        EXPECT_FLOAT_EQ(k.y, static_cast<float>(s.y));
        EXPECT_EQ(k.color, 1);
        EXPECT_EQ(k.shape, 0);
        EXPECT_NEAR(k.size, log(fabs(s.flux)) * 6 / log(m), 1e-4);
    }
    // The menu follows from these: Match stars and Save star list, but not
    // Do astrometry (not matched).
    EXPECT_EQ(f.stars_detected, 1);
    EXPECT_EQ(f.matched, 0);
    EXPECT_EQ(seen.redraws, 1);

    // A second detection replaces stars and markers.
    int again = detect_and_mark_stars(frame, 0);
    EXPECT_EQ(again, count);
    EXPECT_EQ(frame[0].nobj, count);
    EXPECT_EQ(frame[0].imagelist.n, count);
}

TEST(MatchStars, WithoutCatalogNothingIsRead)
{
    synth::FieldSpec spec = test_field();
    std::vector<synth::Star> stars = synth::make_stars(spec);
    load_generated(spec, stars, false);
    LogCapture logcap;
    detect_and_mark_stars(frame, 0);
    int n = frame[0].imagelist.n;
    // No catalog is selected, so the menu form alerts and returns VK_CANCEL before reading
    // anything. Stars, markers and matched stay as they were.
    EXPECT_EQ(match_and_report_stars(frame, 0), VK_CANCEL);
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0], "Please, select at least one catalog in Astrometry menu!||");
    EXPECT_EQ(frame[0].imagelist.n, n);
    EXPECT_EQ(frame[0].matched, 0);
    EXPECT_EQ(frame[0].nobj, n);
    // The batch programs' form says nothing; they end on the status.
    EXPECT_EQ(match_stars(frame, 0, true), VK_CANCEL);
    // The batch call added no second alert.
    EXPECT_EQ(seen.alerts.size(), 1u);
}

TEST(MatchStars, EmptyCatalogFails)
{
    TempDir dir;
    // A USNO catalog written with no stars. Extraction finds nothing in the field, so both forms
    // return MATCH_NO_CATALOG_STARS, and only the menu form alerts.
    ASSERT_TRUE(synth::write_usno_catalog(dir / "usno", {}));
    synth::FieldSpec spec = test_field();
    std::vector<synth::Star> stars = synth::make_stars(spec);
    load_generated(spec, stars, false);
    LogCapture logcap;
    detect_stars(frame, 0);
    catalog[CAT_USNO].use = 1;
    catalog[CAT_USNO].path = dir / "usno";
    EXPECT_EQ(match_stars(frame, 0, true), MATCH_NO_CATALOG_STARS);
    EXPECT_TRUE(seen.alerts.empty());
    EXPECT_EQ(match_and_report_stars(frame, 0), MATCH_NO_CATALOG_STARS);
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0],
              "No stars from the catalog found!|Catalog extraction: no star of the catalogs in use lies in the field|");
    EXPECT_EQ(frame[0].matched, 0);
    // The catalog star vector is still sized to CATALOG_STARS_MAX.
    EXPECT_EQ(frame[0].star.s.size(), static_cast<size_t>(CATALOG_STARS_MAX));
    // The grid has the image size with the default analysed area.
    EXPECT_EQ(frame[0].map.nx, 600);
    EXPECT_EQ(frame[0].map.ny, 500);
    // 600 pixels at 1.5 arcsec each span 600 * 1.5 / 3600 = 0.25 degrees.
    EXPECT_NEAR(frame[0].map.width, 600 * 1.5 / 3600, 1e-12);
}

// A failed matching alerts "Matching failed!" with the reason its log
// gives, the advice after "; " as a line of its own.
TEST(MatchStars, FailedMatchingAlertsTheReason)
{
    TempDir dir;
    synth::FieldSpec spec = test_field();
    std::vector<synth::Star> stars = synth::make_stars(spec);
    // The catalog holds the field's own stars, so only the shortened star list can make matching
    // fail.
    ASSERT_TRUE(synth::write_usno_catalog(dir / "usno", vktest::usno_stars(stars)));
    load_generated(spec, stars, false);
    LogCapture logcap;
    ASSERT_GT(detect_and_mark_stars(frame, 0), 80);
    catalog[CAT_USNO].use = 1;
    catalog[CAT_USNO].path = dir / "usno";
    // Three stars cannot make a pattern.
    frame[0].imagelist.n = 3;
    EXPECT_EQ(match_and_report_stars(frame, 0), VK_FAIL);
    ASSERT_EQ(seen.alerts.size(), 1u);
    // The log's reason becomes the alert's first line. There is no "; " advice, so the third line
    // is empty.
    EXPECT_EQ(seen.alerts[0], "Matching failed!|Pattern matching: 3 stars in the pattern list, at least 4 needed|");
    EXPECT_NE(logcap.text().find("    Pattern matching: 3 stars in the pattern list, at least 4 needed\n"),
              std::string::npos);

    // The message is split at "; ": the reason stays on the first line, and the advice becomes the
    // second line with its first letter capitalised.
    const MatchFailureLines l =
        match_failure_lines("Pattern matching: best score 8.2 below the minimum 15.0; check the pixel scale");
    EXPECT_EQ(l.first, "Pattern matching: best score 8.2 below the minimum 15.0");
    EXPECT_EQ(l.second, "Check the pixel scale");
}

// Match stars with a wide positional tolerance on a crowded field whose
// catalog magnitudes scatter: the refinement ends on a handful of stars
// that a wrong map lines up. That solution is refused before anything
// takes it: no WCS window, the frame of an earlier match keeps its plate
// solution, zero point, matched flag and its stars' sky positions, and the
// menu says that matching failed.
TEST(MatchStars, SolutionThatDoesNotExplainTheFieldLeavesTheFrame)
{
    TempDir dir;
    synth::FieldSpec spec;
    // A dense 512 by 512 field of 2300 stars from magnitude 10 to 19; seed 4 fixes the stars.
    spec.width = spec.height = 512;
    spec.stars = 2300;
    spec.mag_min = 10;
    spec.mag_max = 19;
    spec.zero_point = 26.2;
    spec.seed = 4;
    std::vector<synth::Star> stars = synth::make_stars(spec);
    std::vector<synth::UsnoStar> usno = vktest::usno_stars(stars);
    std::mt19937 rng(7);
    // Catalog red magnitudes get normal scatter with a standard deviation of 1.2 and are clamped
    // at 0. The fixed seed 7 keeps the scatter repeatable.
    std::normal_distribution<double> scatter(0, 1.2);
    for (synth::UsnoStar& u : usno) u.red = std::max(0.0, u.red + scatter(rng));
    ASSERT_TRUE(synth::write_usno_catalog(dir / "usno", usno));

    load_generated(spec, stars, false);
    LogCapture logcap;
    ASSERT_GT(detect_and_mark_stars(frame, 0), 1500);
    catalog[CAT_USNO].use = 1;
    catalog[CAT_USNO].path = dir / "usno";
    int offers = 0;
    // Counts offers of a plate solution, of which a refused solution must make none.
    hooks.offer_solution = [&](std::vector<Frame>&, int, const Transformation&) { offers++; };
    Frame& f = frame[0];
    // A positional tolerance of 20, the wide setting the comment above describes.
    f.match.poserrmax = 20;
    // What an earlier match left: a zero point, a polynomial, sky positions.
    f.matched = 1;
    f.match.magfac = 0.25f;
    f.match.xcoef[1] = 7;
    std::map<int, std::pair<double, double>> sky;
    for (int i = 0; i < f.imagelist.n; i++) {
        Star& s = f.imagelist.s[i];
        // Distinct fake sky positions, keyed by star index, so any star the failed match rewrites
        // shows up below.
        s.ra = 100 + i * 1e-4;
        s.dec = 20;
        sky[s.index] = {s.ra, s.dec};
    }
    const FitsHeaderInfo header = f.header;
    const double ra = f.ra, dec = f.dec, xscale = f.xscale, rotation = f.rotation;
    // A sentinel value in the global transformation shows whether the match wrote to it.
    trglob = Transformation{};
    trglob.c = 12345;

    EXPECT_EQ(match_and_report_stars(frame, 0), VK_FAIL);
    EXPECT_EQ(offers, 0);
    EXPECT_EQ(trglob.c, 12345);
    EXPECT_EQ(f.matched, 1);
    EXPECT_EQ(f.match.magfac, 0.25f);
    EXPECT_EQ(f.match.xcoef[1], 7);
    EXPECT_EQ(f.match.fitorder, 1);
    EXPECT_EQ(f.header.crval1, header.crval1);
    EXPECT_EQ(f.header.crval2, header.crval2);
    EXPECT_EQ(f.header.cdelt1, header.cdelt1);
    EXPECT_EQ(f.header.crota, header.crota);
    // header.matched was 0 from load_generated and must still be 0.
    EXPECT_EQ(f.header.matched, 0);
    EXPECT_EQ(f.ra, ra);
    EXPECT_EQ(f.dec, dec);
    EXPECT_EQ(f.xscale, xscale);
    EXPECT_EQ(f.rotation, rotation);
    ASSERT_EQ(f.imagelist.n, static_cast<int>(sky.size()));
    int moved = 0, partnered = 0;
    for (int i = 0; i < f.imagelist.n; i++) {
        const Star& s = f.imagelist.s[i];
        if (std::make_pair(s.ra, s.dec) != sky.at(s.index)) moved++;
        // A star counts as partnered if it has a catalog match or any flag set.
        if (s.match >= 0 || s.flags) partnered++;
    }
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(partnered, 0);
    // No catalog star keeps a partner either.
    for (int i = 0; i < f.star.n; i++) EXPECT_EQ(f.star.s[i].match, -1) << i;
    EXPECT_TRUE(seen.reports.empty());
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0].rfind("Matching failed!|Verification: the solution pairs ", 0), 0u) << seen.alerts[0];
    EXPECT_NE(seen.alerts[0].find("|Try a smaller position error (-e)"), std::string::npos) << seen.alerts[0];
    const std::string text = logcap.text();
    // Searching from size - 2 skips the final newline, so last is the log's final line, which must
    // be the verification reason.
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    EXPECT_EQ(last.rfind("    Verification: the solution pairs ", 0), 0u) << text;
}

TEST(MatchStars, MatchesAGeneratedFieldAndFillsTheReport)
{
    TempDir dir;
    // The 200-star field is matched against a catalog built from its own stars. The menu forms run
    // first, then the batch forms, each on a freshly loaded frame.
    synth::FieldSpec spec = test_field();
    std::vector<synth::Star> stars = synth::make_stars(spec);
    std::vector<synth::UsnoStar> usno = vktest::usno_stars(stars);
    ASSERT_TRUE(synth::write_usno_catalog(dir / "usno", usno));

    // The menu items' forms, then the batch programs' ones.
    for (bool from_menu : {true, false}) {
        SCOPED_TRACE(from_menu);
        load_generated(spec, stars, false);
        LogCapture logcap;
        ASSERT_GT(from_menu ? detect_and_mark_stars(frame, 0) : detect_stars(frame, 0), 80);
        catalog[CAT_USNO].use = 1;
        catalog[CAT_USNO].path = dir / "usno";
        ASSERT_EQ(from_menu ? match_and_report_stars(frame, 0) : match_stars(frame, 0, true), VK_OK);
        const Frame& f = frame[0];
        EXPECT_EQ(f.matched, 1);
        // Every extracted catalog star has a grid entry, and more than 100 of the 200 are
        // extracted.
        EXPECT_EQ(f.star.n, f.map.n);
        EXPECT_GT(f.star.n, 100);

        // Reference stars and their sky positions.
        int refs = 0;
        double sum = 0;
        for (int i = 0; i < f.imagelist.n; i++) {
            const Star& s = f.imagelist.s[i];
            // A reference star has a catalog partner and a nonzero flag. Each must land within 0.5
            // arcsec of the true star nearest its pixel.
            if (s.match < 0 || !s.flags) continue;
            refs++;
            sum += s.residual;
            int k = nearest(stars, s.x, s.y, 1.0);
            ASSERT_GE(k, 0);
            EXPECT_LT(synth::separation_deg(s.ra, s.dec, stars[k].ra, stars[k].dec) * 3600, 0.5);
        }
        ASSERT_GT(refs, 20);
        char mean[64];
        // The log gives the mean residual with two decimals and a double quote for arcseconds,
        // right after the reference count.
        snprintf(mean, sizeof mean, "Average residual: %.2f\"", sum / refs);
        std::string text = logcap.text();
        EXPECT_NE(text.find("    Number of stars from the catalog:" + std::to_string(f.star.n) + "\n"),
                  std::string::npos);
        EXPECT_NE(text.find("Number of reference stars: " + std::to_string(refs) + "\n" + mean + "\n"),
                  std::string::npos)
            << text;

        if (!from_menu) {
            EXPECT_TRUE(seen.reports.empty());
            // Batch matching adds no yellow (colour 3) markers, no report and no redraws.
            for (int i = 0; i < f.nobj; i++) EXPECT_NE(f.obj[i].color, 3);
            EXPECT_EQ(seen.redraws, 0);
            continue;
        }
        // Detection and the report each announce the new stars; the menu
        // opens Do astrometry on the matched flag.
        EXPECT_EQ(seen.redraws, 2);
        EXPECT_TRUE(seen.alerts.empty());
        ASSERT_EQ(seen.reports.size(), 1u);
        const std::vector<std::string>& rows = seen.reports[0];
        // The rows are a heading, one row per reference star, a rule of 77 dashes, the count and
        // the mean.
        ASSERT_EQ(rows.size(), static_cast<size_t>(refs + 4));
        EXPECT_EQ(rows[0], "Image no.     RA       DEC          Cat. no.       RA        DEC        err");
        EXPECT_EQ(rows[refs + 1], std::string(77, '-'));
        EXPECT_EQ(rows[refs + 2], "Number of reference stars: " + std::to_string(refs));
        EXPECT_EQ(rows[refs + 3], mean);
        // Each reference row: index, RA, Dec, letter and number, partner RA
        // and Dec, residual; the partner gets a yellow diamond.
        int r = 1;
        float largest = 0;
        for (int i = 0; i < f.imagelist.n; i++) {
            const Star& s = f.imagelist.s[i];
            if (s.match < 0 || !s.flags) continue;
            const Star& p = f.star.s[s.match];
            std::string ra1 = format_ra(s.ra), dec1 = format_dec(s.dec);
            std::string ra2 = format_ra(p.ra), dec2 = format_dec(p.dec);
            char row[200];
            // Each row holds the eight-digit index, RA and Dec, the letter u with the 12-digit
            // catalog number, the partner's RA and Dec, and the residual in six columns with two
            // decimals.
            snprintf(row, sizeof row, "%08d %s %s u%12.0f %s %s %6.2f", s.index, ra1.c_str(), dec1.c_str(),
                     p.number, ra2.c_str(), dec2.c_str(), s.residual);
            EXPECT_EQ(rows[r], row);
            // The diamonds are the last refs markers, appended in the same order as the report
            // rows.
            const Marker& m = f.obj[f.nobj - refs + (r - 1)];
            EXPECT_EQ(m.color, 3);
            EXPECT_EQ(m.shape, 2);
            EXPECT_FLOAT_EQ(m.x, static_cast<float>(p.x));
            EXPECT_FLOAT_EQ(m.y, static_cast<float>(p.y));
            // Visible whatever the catalog flux: 3 screen pixels at least.
            EXPECT_GE(m.size, 3.0f);
            largest = std::max(largest, m.size);
            r++;
        }
        // Brighter partners get larger diamonds, so at least one exceeds 5.
        EXPECT_GT(largest, 5.0f);
    }
}

// Reference diamonds: 3 screen pixels for the faintest reference star, one
// more per magnitude of brightness.
TEST(MatchStars, ReferenceDiamondsGrowFromThreePixels)
{
    // faint is the flux of magnitude 16, using flux = 10^(-0.4 mag).
    const float faint = static_cast<float>(std::pow(10.0, -0.4 * 16));
    struct Case {
        double mag;
        float size;
    } cases[] = {{16, 3}, {15, 4}, {11, 8}, {16.5, 3}, {-30, 23}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mag);
        EXPECT_NEAR(reference_marker_size(static_cast<float>(std::pow(10.0, -0.4 * c.mag)), faint), c.size, 1e-3);
    }
    // Zero or NaN flux, or a zero faint flux, gives the minimum of 3.
    EXPECT_FLOAT_EQ(reference_marker_size(0.0f, faint), 3.0f);
    EXPECT_FLOAT_EQ(reference_marker_size(NAN, faint), 3.0f);
    EXPECT_FLOAT_EQ(reference_marker_size(1e-3f, 0.0f), 3.0f);
}

TEST(MatchStars, CatalogsAppendIntoOneList)
{
    TempDir dir;
    synth::FieldSpec spec = test_field();
    std::vector<synth::Star> stars = synth::make_stars(spec);
    std::vector<synth::UsnoStar> usno;
    std::vector<synth::ActStarRecord> act;
    // USNO gets every star. ACT gets only stars with red magnitude below 14, with ids starting at
    // 1000.
    for (size_t i = 0; i < stars.size(); i++) {
        const synth::Star& s = stars[i];
        usno.push_back(vktest::usno_star(s));
        if (s.mag_red < 14) {
            synth::ActStarRecord a;
            a.id = static_cast<double>(1000 + i);
            a.ra = s.ra;
            a.dec = s.dec;
            a.mag1 = static_cast<float>(s.mag_blue);
            a.mag2 = static_cast<float>(s.mag_red);
            act.push_back(a);
        }
    }
    ASSERT_TRUE(synth::write_usno_catalog(dir / "usno", usno));
    ASSERT_TRUE(synth::write_act_catalog(dir / "act", act));

    struct Case {
        bool use_act, use_usno;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    int counts[3] = {0, 0, 0};
    int letters[3][2] = {{0, 0}, {0, 0}, {0, 0}};
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(c);
        load_generated(spec, stars, false);
        LogCapture logcap;
        ASSERT_GT(detect_stars(frame, 0), 80);
        // The cases are ACT only, USNO only and both.
        catalog[CAT_ACT].use = cases[c].use_act;
        catalog[CAT_ACT].path = dir / "act";
        catalog[CAT_USNO].use = cases[c].use_usno;
        catalog[CAT_USNO].path = dir / "usno";
        int result = match_stars(frame, 0, true);
        counts[c] = frame[0].star.n;
        EXPECT_EQ(frame[0].star.n, frame[0].map.n);
        for (int i = 0; i < frame[0].star.n; i++) {
            if (frame[0].star.s[i].catalog == 'a') letters[c][0]++;
            if (frame[0].star.s[i].catalog == 'u') letters[c][1]++;
        }
        // The ACT-only case's match result is not checked, only its extracted count.
        if (cases[c].use_usno) {
            EXPECT_EQ(result, VK_OK);
        }
    }
    EXPECT_GT(counts[0], 5);
    EXPECT_GT(counts[1], counts[0]);
    // With both catalogs in use, the extracted list holds exactly the ACT stars plus the USNO
    // stars, told apart by the letters 'a' and 'u'.
    EXPECT_EQ(counts[2], counts[0] + counts[1]);
    EXPECT_EQ(letters[2][0], counts[0]);
    EXPECT_EQ(letters[2][1], counts[1]);
}
