// Markers of a frame and the image-list file.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "markers.hpp"
#include "support/run_program.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"

namespace {

// The function-local static creates the directory once per process, so every test in this file
// shares it, and SetUp rewrites a.fits and b.fits there before each test.
std::string dir()
{
    static const std::string d = vktest::temp_dir("markers");
    return d;
}

using vktest::write_file;

// Each test starts from reset globals and null hooks, then records load and change events in call
// order, so a test can check which frames were loaded, rendered and had their markers drawn, and
// in which order.
class MarkersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Globals are reset first, so each test starts with no frames loaded and no markers or
        // stars on any frame.
        init_globals();
        install_null_hooks();
        // The load hook receives the frame index, and loaded keeps the indices in the order the
        // frames arrived.
        hooks.frame_loaded.push_back([this](int n) { loaded.push_back(n); });
        hooks.frame_changed.push_back([this](int n, FrameChange what) {
            // Only two change kinds are recorded: Pixels counts as a render and Markers as a
            // marker redraw. Any other kind is ignored here.
            if (what == FrameChange::Pixels) rendered.push_back(n);
            if (what == FrameChange::Markers) drawn.push_back(n);
        });
        // Both images are 64 by 48 with constant pixels (10 and 20), so the two frames differ only
        // in their data value. The lists below name them by full path.
        ASSERT_TRUE(vktest::write_image(dir() + "/a.fits", 64, 48, [](int, int) { return 10L; }));
        ASSERT_TRUE(vktest::write_image(dir() + "/b.fits", 64, 48, [](int, int) { return 20L; }));
    }
    // Ends each test with the null hooks, as SetUp began it, so the next test does not start with
    // this fixture's recorders installed.
    void TearDown() override { install_null_hooks(); }
    std::vector<int> loaded, rendered, drawn;
};

// Frame n with count markers labelled m0, m1, ... and stars of them.
void markers_with_stars(int n, int markers, int stars)
{
    // Markers go to (k, k) with size 3, colour 1 and shape 0, and are labelled m0, m1 and so on.
    for (int k = 0; k < markers; k++) append_marker(frame, n, float(k), float(k), 3, "m" + std::to_string(k), 1, 0);
    // The star list gets 1000 default stars, but only the first `stars` get x set to their index
    // and count through n. A frame can therefore hold more markers than stars.
    frame[n].imagelist.s.assign(1000, Star());
    for (int k = 0; k < stars; k++) frame[n].imagelist.s[k].x = k;
    frame[n].imagelist.n = stars;
}

}  // namespace

// A list pairs frame lines (path, x offset, y offset) with the marker lines that follow each one.
// A marker line is x, y, size and label, optionally followed by a colour and a shape. Each marker
// is also copied into the frame's star list, with the size as flux, catalog '0' and no match (-1).
TEST_F(MarkersTest, TwoFramesWithMarkers)
{
    const std::string list = dir() + "/two.lst";
    write_file(list, dir() + "/a.fits 0 0\n10 20 5 A\n" + dir() + "/b.fits 2.5 -1\n30 40 6 B blue box\n");
    ASSERT_EQ(load_file(list), VK_OK);
    ASSERT_EQ(state.nframes, 2);
    const Frame& a = frame[0];
    const Frame& b = frame[1];
    ASSERT_EQ(a.nobj, 1);
    EXPECT_FLOAT_EQ(a.obj[0].x, 10);
    EXPECT_FLOAT_EQ(a.obj[0].y, 20);
    EXPECT_FLOAT_EQ(a.obj[0].size, 5);
    EXPECT_EQ(a.obj[0].label, "A");
    // The marker line has no colour or shape words, so the marker is a red circle.
    EXPECT_EQ(a.obj[0].color, MARK_RED);
    EXPECT_EQ(a.obj[0].shape, MARK_CIRCLE);
    EXPECT_EQ(a.imagelist.n, 1);
    EXPECT_DOUBLE_EQ(a.imagelist.s[0].x, 10);
    EXPECT_DOUBLE_EQ(a.imagelist.s[0].y, 20);
    EXPECT_FLOAT_EQ(a.imagelist.s[0].flux, 5);
    EXPECT_EQ(a.imagelist.s[0].catalog, '0');
    EXPECT_EQ(a.imagelist.s[0].match, -1);
    // One marker already reserves 1000 slots, the first step of the thousand-sized growth checked
    // in GrowsByAThousand.
    EXPECT_EQ(a.objmax, 1000);
    EXPECT_GE(a.imagelist.s.size(), 1000u);
    EXPECT_FLOAT_EQ(a.dx, 0);
    ASSERT_EQ(b.nobj, 1);
    EXPECT_EQ(b.obj[0].label, "B");
    EXPECT_EQ(b.obj[0].color, MARK_BLUE);
    EXPECT_EQ(b.obj[0].shape, MARK_BOX);
    // The offsets come from the frame line: 2.5 and -1 for b.fits, against 0 and 0 for a.fits.
    EXPECT_FLOAT_EQ(b.dx, 2.5f);
    EXPECT_FLOAT_EQ(b.dy, -1.0f);
    // Side 0 shows the second image, side 1 the first.
    EXPECT_EQ(state.slot[0], 1);
    EXPECT_EQ(state.slot[1], 0);
    // Each frame is loaded, then rendered, then has its markers drawn, in list order: frame 0,
    // then frame 1.
    EXPECT_EQ(loaded, (std::vector<int>{0, 1}));
    EXPECT_EQ(rendered, (std::vector<int>{0, 1}));
    EXPECT_EQ(drawn, (std::vector<int>{0, 1}));
}

TEST_F(MarkersTest, LineKinds)
{
    const std::string list = dir() + "/kinds.lst";
    write_file(list, "1 2 3 early\n" + dir() + "/a.fits 0 0\n" +
                         dir() + "/b.fits 0 0 \n"   // four words with the line end: a failed marker line
                         "two words\n"
                         "1 2 3 a b c seven\n"
                         "x 20 5 notanumber\n"
                         "10 20 5 A Blue DiamonD\n"
                         "11 21 5 B pink\n"
                         "12 22 5 C green\n"
                         "13 23 4.5 D");  // last line without a line end
    std::vector<std::vector<std::string>> errors;
    // Each show_errors call appends one list, so the expectation below also proves that all
    // skipped lines arrive in a single call.
    hooks.show_errors = [&](const std::vector<std::string>& t) { errors.push_back(t); };
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_file(list), VK_OK);
    // The marker before any image is reported here, and not among the skipped lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No image loaded yet: ignoring line 1 2 3 early\n");
    // The lines skipped for their form, in one error list.
    std::vector<std::string> skipped;
    for (int line : {3, 4, 5, 6})
        skipped.push_back("Line " + std::to_string(line) + " of " + list + " not understood, skipped.\n");
    EXPECT_EQ(errors, std::vector<std::vector<std::string>>{skipped});
    ASSERT_EQ(state.nframes, 1);
    const Frame& f = frame[0];
    ASSERT_EQ(f.nobj, 4);
    // Colour and shape words match case-insensitively. Pink is no known colour and falls back to
    // red, and marker C names only a colour, so it keeps the default circle.
    EXPECT_EQ(f.obj[0].color, MARK_BLUE);
    EXPECT_EQ(f.obj[0].shape, MARK_DIAMOND);
    EXPECT_EQ(f.obj[1].color, MARK_RED);
    EXPECT_EQ(f.obj[2].color, MARK_GREEN);
    EXPECT_EQ(f.obj[2].shape, MARK_CIRCLE);
    EXPECT_EQ(f.obj[3].label, "D");
    // The last line has no line end and is still read. Sizes need not be integers.
    EXPECT_FLOAT_EQ(f.obj[3].size, 4.5f);
    // Each of the four accepted markers also added a star.
    EXPECT_EQ(f.imagelist.n, 4);
}

TEST_F(MarkersTest, ListOfAnotherFormNamesEveryLineItSkips)
{
    // File names without offsets, names and offsets between commas; blank
    // lines (one of them with a carriage return) are no lines to report.
    const std::string list = dir() + "/names.lst";
    write_file(list, dir() + "/a.fits\n\n" + dir() + "/b.fits\n \t\r\n" + dir() + "/a.fits,0,0\n");
    std::vector<std::vector<std::string>> errors;
    hooks.show_errors = [&](const std::vector<std::string>& t) { errors.push_back(t); };
    ASSERT_EQ(load_file(list), VK_OK);
    // No frame line was understood, so nothing is loaded, yet the call still returns VK_OK.
    EXPECT_EQ(state.nframes, 0);
    EXPECT_EQ(errors, (std::vector<std::vector<std::string>>{{"Line 1 of " + list + " not understood, skipped.\n",
                                                               "Line 3 of " + list + " not understood, skipped.\n",
                                                               "Line 5 of " + list + " not understood, skipped.\n"}}));
    // A list that reads says nothing.
    errors.clear();
    // Blank lines before and between a frame line and its marker produce no report.
    write_file(list, "\n" + dir() + "/a.fits 0 0\n\n10 20 5 A\n");
    ASSERT_EQ(load_file(list), VK_OK);
    EXPECT_EQ(state.nframes, 1);
    EXPECT_TRUE(errors.empty());
}

// Offsets of 1e30 and nan refuse their frame lines, so b.fits (offsets -1e6 and 1e6, accepted)
// becomes frame 0. Marker lines with a coordinate or size of 1e30, -inf or nan are refused.
// Positions of plus or minus a million are still accepted.
TEST_F(MarkersTest, NumbersOutOfRangeRefuseTheirLine)
{
    const std::string list = dir() + "/far.lst";
    write_file(list, dir() + "/a.fits 1e30 0\n" + dir() + "/a.fits 0 nan\n" + dir() + "/b.fits -1e6 1e6\n" +
                         "1e30 20 5 A\n"
                         "10 -inf 5 B\n"
                         "10 20 1e30 C\n"
                         "10 20 nan D red box\n"
                         "1000000 -1000000 5 E\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_file(list), VK_OK);
    // Each refusal is one standard-error line quoting the whole input line, in file order.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Offset out of range: ignoring line " + dir() + "/a.fits 1e30 0\n" +
                  "Offset out of range: ignoring line " + dir() + "/a.fits 0 nan\n" +
                  "Position out of range: ignoring line 1e30 20 5 A\n"
                  "Position out of range: ignoring line 10 -inf 5 B\n"
                  "Position out of range: ignoring line 10 20 1e30 C\n"
                  "Position out of range: ignoring line 10 20 nan D red box\n");
    ASSERT_EQ(state.nframes, 1);
    // frame[0] is b.fits, and its offset of -1e6 survives as a float.
    EXPECT_FLOAT_EQ(frame[0].dx, -1e6f);
    ASSERT_EQ(frame[0].nobj, 1);
    EXPECT_EQ(frame[0].obj[0].label, "E");
}

TEST_F(MarkersTest, LongPathsAndFailedFrames)
{
    const std::string deep = dir() + "/" + std::string(90, 'd');
    // mkdir -p creates the long directory.
    ASSERT_EQ(vktest::run_program({"mkdir", "-p", deep}).status, 0);
    ASSERT_TRUE(vktest::write_image(deep + "/long.fits", 16, 16, [](int, int) { return 1L; }));
    const std::string list = dir() + "/long.lst";
    write_file(list, deep + "/long.fits 1 2\n5 5 2 onlong\n" + dir() + "/missing.fits 0 0\n6 6 2 lost\n" +
                         "7 7 2 lost too\n" + dir() + "/a.fits 1e30 0\n8 8 2 far\n" + dir() +
                         "/b.fits 0 0\n9 9 2 onb\n");
    std::vector<std::vector<std::string>> errors;
    hooks.show_errors = [&](const std::vector<std::string>& t) { errors.push_back(t); };
    testing::internal::CaptureStderr();
    ASSERT_EQ(load_file(list), VK_OK);
    // Standard error holds the out-of-range offset message, which this test discards.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(state.nframes, 2);
    EXPECT_EQ(frame[0].filename, deep + "/long.fits");
    EXPECT_FLOAT_EQ(frame[0].dy, 2.0f);
    // The load's own texts, then the skipped lines once in one list: the
    // markers after a frame line that loaded nothing (a missing image, an
    // offset out of range) are on no frame.
    ASSERT_EQ(errors.size(), 2u);
    // The first error list comes from the failed image load and names the missing file.
    EXPECT_NE(errors[0][0].find("missing.fits"), std::string::npos);
    EXPECT_EQ(errors[1], (std::vector<std::string>{
                             "Line 4 of " + list + " marks an image that was not loaded, skipped.\n",
                             "Line 5 of " + list + " marks an image that was not loaded, skipped.\n",
                             "Line 7 of " + list + " marks an image that was not loaded, skipped.\n"}));
    ASSERT_EQ(frame[0].nobj, 1);
    EXPECT_EQ(frame[0].obj[0].label, "onlong");
    EXPECT_EQ(frame[0].imagelist.n, 1);
    ASSERT_EQ(frame[1].nobj, 1);
    EXPECT_EQ(frame[1].obj[0].label, "onb");
    // No third frame is filled, because the two failed frame lines took no slot.
    EXPECT_TRUE(frame[2].filename.empty());
}

// A list that cannot be read is refused with its message on standard error
// (the program started with it then ends with status 1).
TEST_F(MarkersTest, UnreadableListIsRefused)
{
    // Each case is a path that exists as no readable list.
    struct Case {
        const char* what;
        std::string path;
    } cases[] = {
        {"no such file", dir() + "/none.lst"},
        // A directory reads as nothing: it is no list either.
        {"a directory", dir()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bool shown = false;
        hooks.show_errors = [&](const std::vector<std::string>&) { shown = true; };
        testing::internal::CaptureStderr();
        const int status = load_file(c.path);
        const std::string err = testing::internal::GetCapturedStderr();
        // The refusal appears only on standard error, and the error-window hook is never called.
        EXPECT_EQ(status, VK_FAIL);
        EXPECT_EQ(err, "Can not open file " + c.path + "\n");
        EXPECT_FALSE(shown);
        EXPECT_EQ(state.nframes, 0);
    }
}

// An image or any other binary file given as the list is refused whole,
// with one message and before any of its "lines" is tried as an image.
TEST_F(MarkersTest, BinaryFileGivenAsTheListIsRefused)
{
    // The test image itself serves as binary input. It is longer than 2880 bytes, so one case
    // below cuts it to its first 2880 bytes, the header alone.
    std::string image = vktest::read_file(dir() + "/a.fits");
    ASSERT_GT(image.size(), 2880u);
    // The cases are the whole image, its header alone, 200000 'x' characters with one NUL at
    // offset 150000, and a valid frame line followed by a NUL line.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a FITS image", image},
        {"a FITS header without data", image.substr(0, 2880)},
        {"text with one NUL byte far down", std::string(200000, 'x').replace(150000, 1, 1, '\0')},
        {"a frame line, then a NUL", dir() + "/a.fits 0 0\n" + std::string(1, '\0') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string list = dir() + "/binary.lst";
        write_file(list, c.bytes);
        bool shown = false;
        hooks.show_errors = [&](const std::vector<std::string>&) { shown = true; };
        testing::internal::CaptureStderr();
        const int status = load_file(list);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, VK_FAIL);
        EXPECT_EQ(err, "File " + list + " is not an image list (a binary file or a FITS image)\n");
        EXPECT_FALSE(shown);
        // Even the last case, whose first line names a readable image, loads no frame, so the file
        // is refused before any line is tried.
        EXPECT_EQ(state.nframes, 0);
    }
}

// Colour names match case-insensitively to codes 1 to 6 (red, green, yellow, blue, magenta, cyan).
// An unknown or empty name gives 1, red.
TEST(MarkerNames, ColoursAndShapes)
{
    struct C {
        const char* name;
        int code;
    };
    for (C c : {C{"red", 1}, C{"GREEN", 2}, C{"Yellow", 3}, C{"blue", 4}, C{"magenta", 5}, C{"cyAn", 6},
                C{"pink", 1}, C{"", 1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_marker_color(c.name), c.code);
    }
    // Shape names match case-insensitively to codes 0 to 4. An unknown or empty name gives 0,
    // circle.
    for (C c : {C{"circle", 0}, C{"BOX", 1}, C{"DiamonD", 2}, C{"uptriangle", 3}, C{"DownTriangle", 4},
                C{"star", 0}, C{"", 0}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_marker_shape(c.name), c.code);
    }
}

TEST(MarkerList, RemovingMarkersTakesTheirStars)
{
    init_globals();
    // Five markers m0 to m4 and three stars with x 0, 1 and 2.
    markers_with_stars(0, 5, 3);
    // Removing marker 2 also removes star 2. The stars with x 0 and 1 remain, and m3 moves to
    // index 2.
    remove_marker(frame, 0, 2);
    Frame& f = frame[0];
    ASSERT_EQ(f.nobj, 4);
    EXPECT_EQ(f.imagelist.n, 2);
    EXPECT_EQ(f.obj[2].label, "m3");
    EXPECT_DOUBLE_EQ(f.imagelist.s[1].x, 1);
    // Index 3 is now m4, which has no star because only 2 remain, so the star count stays at 2.
    remove_marker(frame, 0, 3);
    EXPECT_EQ(f.nobj, 3);
    EXPECT_EQ(f.imagelist.n, 2);
    // An index below 0, or at or beyond nobj (3), changes nothing.
    for (int k : {-1, 3, 1000}) {
        SCOPED_TRACE(k);
        remove_marker(frame, 0, k);
        EXPECT_EQ(f.nobj, 3);
        EXPECT_EQ(f.imagelist.n, 2);
    }
    // Removing all markers frees the list: capacity 0, an empty vector and no stars.
    remove_all_markers(frame, 0);
    EXPECT_EQ(f.nobj, 0);
    EXPECT_EQ(f.objmax, 0);
    EXPECT_TRUE(f.obj.empty());
    EXPECT_EQ(f.imagelist.n, 0);
    remove_all_markers(frame, 0);  // no list: nothing happens
    EXPECT_EQ(f.objmax, 0);
}

TEST(MarkerList, GrowsByAThousand)
{
    init_globals();
    // Frame 1's first marker reserves 1000 slots.
    append_marker(frame, 1, 1, 1, 1, "x", 1, 0);
    EXPECT_EQ(frame[1].objmax, 1000);
    // 999 more markers fill the 1000 slots exactly without growing the list.
    for (int k = 1; k < 1000; k++) append_marker(frame, 1, 1, 1, 1, "x", 1, 0);
    EXPECT_EQ(frame[1].objmax, 1000);
    // The 1001st marker grows the capacity by another 1000, to 2000, and lands at index 1000.
    append_marker(frame, 1, 2, 3, 4, "last", 2, 1);
    EXPECT_EQ(frame[1].objmax, 2000);
    EXPECT_EQ(frame[1].nobj, 1001);
    EXPECT_EQ(frame[1].obj[1000].label, "last");
    // Reserving sets the capacity of frame 2 to exactly 10 without adding a marker.
    reserve_marker_space(frame, 2, 10);
    EXPECT_EQ(frame[2].objmax, 10);
    EXPECT_EQ(frame[2].nobj, 0);
}

TEST(MarkerDrawings, ShapesOnAOneToOneCanvas)
{
    init_globals();
    // A 128 by 64 image on a 128 by 200 canvas draws at scale 1 and is centred vertically: offy =
    // (200 - 64) / 2 = 68.
    set_image_parameters(frame[0].info, 128, 64, std::vector<uint16_t>(128 * 64, 0));
    const CanvasGeometry g = canvas_geometry(frame[0], 128, 200);
    ASSERT_FLOAT_EQ(g.s, 1.0f);
    ASSERT_EQ(g.offy, 68);
    // Markers 0 to 5 sit at (50, 30) with size 5 and shapes 0 to 5. Marker 6 lies left of the
    // image, and marker 7, a box, sits on the last pixel (127, 63).
    for (int shape = 0; shape <= 5; shape++) append_marker(frame, 0, 50, 30, 5, "s", 1, int16_t(shape));
    append_marker(frame, 0, -2, 30, 5, "outside", 1, 0);
    append_marker(frame, 0, 127, 63, 5, "on the frame", 1, 1);

    // A circle is drawn twice. Radius 5 gives the corner (45, 25) and diameter 10; radius 6 gives
    // (44, 24) and 12. Each y is shifted down by offy.
    MarkerDrawing c = marker_drawing(frame[0], 0, g);
    ASSERT_EQ(c.kind, MarkerDrawing::Circles);
    EXPECT_EQ(c.x[0], 45);
    EXPECT_EQ(c.y[0], 25 + 68);
    EXPECT_EQ(c.d[0], 10);
    EXPECT_EQ(c.x[1], 44);
    EXPECT_EQ(c.y[1], 24 + 68);
    EXPECT_EQ(c.d[1], 12);
    MarkerDrawing b = marker_drawing(frame[0], 1, g);
    EXPECT_EQ(b.kind, MarkerDrawing::Boxes);
    EXPECT_EQ(b.x[1], 44);
    // The diamond is two closed outlines of five points each. Radius 5 runs (50,25), (55,30),
    // (50,35), (45,30) and back to (50,25); radius 6 runs the same way one pixel wider.
    MarkerDrawing d = marker_drawing(frame[0], 2, g);
    ASSERT_EQ(d.kind, MarkerDrawing::Lines);
    const std::vector<int32_t> dx = {50, 55, 50, 45, 50, 50, 56, 50, 44, 50};
    const std::vector<int32_t> dy = {25, 30, 35, 30, 25, 24, 30, 36, 30, 24};
    EXPECT_EQ(d.px, dx);
    std::vector<int32_t> ry;
    for (int32_t y : d.py) ry.push_back(y - 68);
    EXPECT_EQ(ry, dy);
    // Triangles are likewise two closed outlines of four points each.
    MarkerDrawing up = marker_drawing(frame[0], 3, g);
    ASSERT_EQ(up.kind, MarkerDrawing::Lines);
    ASSERT_EQ(up.px.size(), 8u);
    EXPECT_LT(up.py[0], up.py[1]);  // apex above the base
    EXPECT_EQ(up.px[0], up.px[3]);
    EXPECT_EQ(up.py[0], up.py[3]);  // closed
    MarkerDrawing down = marker_drawing(frame[0], 4, g);
    EXPECT_GT(down.py[0], down.py[1]);  // apex below the base
    // Shape 5 is no known shape and draws nothing. Marker 6 at x = -2 lies outside the image and
    // draws nothing, while marker 7 on the edge pixel is still drawn.
    EXPECT_EQ(marker_drawing(frame[0], 5, g).kind, MarkerDrawing::Nothing);
    EXPECT_EQ(marker_drawing(frame[0], 6, g).kind, MarkerDrawing::Nothing);
    EXPECT_EQ(marker_drawing(frame[0], 7, g).kind, MarkerDrawing::Boxes);
}
