// The image canvas driven with the pointer and keys: read-outs, arrow-key
// nudging, rubber-band zoom, Full, the pan drag, the alignment lock and the
// offset inputs. The program reports its read-outs in the diagnostics trace.
// GoogleTest before Xlib, whose macros xharness.hpp then removes.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <algorithm>

#include "xharness.hpp"

#include "placement.hpp"

namespace {

// A 200 x 100 image whose pixel (x, y) holds 200 y + x, with its WCS
// reference pixel at 0-based (50, 40).
constexpr int W = 200, H = 100;
constexpr int CANVAS_X = 10, CANVAS_Y = 105, CANVAS_W = 980, CANVAS_H = 605;

struct Readout {
    std::string x, y, v, ra, dec;
};

std::vector<Readout> readouts(const std::string& trace)
{
    std::vector<Readout> out;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("readout\t", 0) != 0) continue;
        std::vector<std::string> f;
        size_t p = 0;
        while (true) {
            size_t q = line.find('\t', p);
            f.push_back(line.substr(p, q == std::string::npos ? std::string::npos : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        if (f.size() == 6) out.push_back({f[1], f[2], f[3], f[4], f[5]});
    }
    return out;
}

// The name of the pointer's cursor as the server shows it: a cursor made
// from the cursor font is named after its shape ("cross" for XC_cross).
std::string cursor_name(Display* d)
{
    XSync(d, False);
    XFixesCursorImage* im = XFixesGetCursorImage(d);
    if (!im) return "";
    std::string name = im->name ? im->name : "";
    XFree(im);
    return name;
}

class Canvas : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n");
        std::vector<std::string> wcs = {
            "CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRVAL1  = 359.9999",  "CRVAL2  = -0.5",
            "CRPIX1  = 51.0",       "CRPIX2  = 41.0",       "CDELT1  = -0.0005",   "CDELT2  = 0.0005",
            "CROTA2  = 0.0"};
        for (const char* n : {"a", "b"})
            xh::write_fits(home.file(std::string(n) + ".fits"), W, H, [](int px, int py) { return 200 * py + px; },
                           wcs);
    }
    void start(const std::vector<std::string>& files)
    {
        std::vector<std::string> args;
        for (const std::string& f : files) args.push_back(home.file(f + ".fits"));
        p.start(args, {"VORNASKEL_TRACE=" + home.file("trace")});
        ASSERT_TRUE(p.wait_ready()) << p.err();
    }
    // Screen position of the centre of image pixel (px, py) on the canvas
    // while the region (xmin .. xmax, ymin .. ymax) is shown.
    std::pair<int, int> screen_of(double px, double py, int xmin = 1, int ymin = 1, int xmax = W - 2,
                                  int ymax = H - 2)
    {
        double wp = xmax - xmin + 2, hp = ymax - ymin + 2;
        double s = std::max(wp / (cw - 1), hp / (ch - 1));
        int iw = static_cast<int>(wp / s + 0.5), ih = static_cast<int>(hp / s + 0.5);
        int offx = (cw - iw) / 2 + cx, offy = (ch - ih) / 2 + cy;
        return {p.blinker.x + offx + static_cast<int>((px - xmin + 1) / s + 0.5),
                p.blinker.y + offy + static_cast<int>((py - ymin + 1) / s + 0.5)};
    }
    void point(std::pair<int, int> at)
    {
        p.xdo({"mousemove", std::to_string(at.first), std::to_string(at.second)});
        xh::pause_ms(150);
    }
    // The last read-out once the trace has more than `seen` of them.
    Readout next_readout(size_t seen)
    {
        std::vector<Readout> r;
        xh::wait_for([&] {
            r = readouts(xh::read_file(home.file("trace")));
            return r.size() > seen;
        }, 5000);
        xh::pause_ms(100);
        r = readouts(xh::read_file(home.file("trace")));
        return r.empty() ? Readout{} : r.back();
    }
    size_t count() { return readouts(xh::read_file(home.file("trace"))).size(); }
    Readout at_pixel(double px, double py, int xmin = 1, int ymin = 1, int xmax = W - 2, int ymax = H - 2)
    {
        size_t n = count();
        // Come from outside so that a motion is seen even at the same place.
        point({p.blinker.x + 500, p.blinker.y + 50});
        point(screen_of(px, py, xmin, ymin, xmax, ymax));
        return next_readout(n);
    }

    xh::Server x;
    xh::TempDir home;
    xh::Program p{x, home};
    int cx = CANVAS_X, cy = CANVAS_Y, cw = CANVAS_W, ch = CANVAS_H;  // the canvas the window has now
};

TEST_F(Canvas, ReadoutsShowPixelValueAndSkyPosition)
{
    start({"a"});
    Readout r = at_pixel(50, 40);
    EXPECT_EQ(r.x, "50");
    EXPECT_EQ(r.y, "40");
    EXPECT_EQ(r.v, std::to_string(200 * 40 + 50));
    EXPECT_EQ(r.ra, "23:59:59.976");
    EXPECT_EQ(r.dec, "- 0:30:00.00");
    // West of the reference pixel the right ascension passes 0 and stays
    // inside 0 .. 24 hours.
    r = at_pixel(10, 40);
    EXPECT_EQ(r.x, "10");
    EXPECT_EQ(r.v, std::to_string(200 * 40 + 10));
    EXPECT_EQ(r.ra.substr(0, 5), " 0:00") << r.ra;
    r = at_pixel(150, 90);
    EXPECT_EQ(r.x, "150");
    EXPECT_EQ(r.y, "90");
    EXPECT_EQ(r.v, std::to_string(200 * 90 + 150));
    EXPECT_EQ(r.ra.substr(0, 6), "23:59:") << r.ra;
}

// The five read-outs' boxes (x, y, w, h in the blink window).
struct Box {
    const char* name;
    int x, y, w, h;
};
constexpr Box READOUT_BOXES[] = {
    {"x=", 150, 10, 90, 25}, {"y=", 270, 10, 90, 25}, {"v=", 400, 10, 100, 25},
    {"ra=", 150, 75, 150, 25}, {"dec=", 350, 75, 150, 25}};

std::vector<unsigned long> box_pixels(const xh::Capture& c, const Box& b)
{
    std::vector<unsigned long> px;
    for (int y = b.y; y < b.y + b.h; y++)
        for (int x = b.x; x < b.x + b.w; x++) px.push_back(c.at(x, y));
    return px;
}

TEST_F(Canvas, ReadoutsShowOnlyTheirCurrentText)
{
    // Reached straight away in one run, after pixels of longer and shorter
    // texts in another: each box must look the same both times.
    auto final_boxes = [&](const std::vector<std::pair<int, int>>& path) {
        start({"a"});
        Readout r;
        for (const auto& px : path) r = at_pixel(px.first, px.second);
        EXPECT_EQ(r.x, "7");
        EXPECT_EQ(r.y, "8");
        xh::pause_ms(200);
        xh::Capture c = p.blinker_capture();
        std::vector<std::vector<unsigned long>> boxes;
        for (const Box& b : READOUT_BOXES) boxes.push_back(box_pixels(c, b));
        p.stop();
        return boxes;
    };
    auto fresh = final_boxes({{7, 8}});
    auto moved = final_boxes({{188, 95}, {150, 90}, {63, 44}, {7, 8}});
    for (size_t k = 0; k < fresh.size(); k++) {
        const std::vector<unsigned long>& f = fresh[k];
        EXPECT_NE(std::count(f.begin(), f.end(), f.front()), static_cast<long>(f.size()))
            << READOUT_BOXES[k].name << " shows no text";
        EXPECT_TRUE(f == moved[k]) << READOUT_BOXES[k].name << " still shows earlier text";
    }
}

TEST_F(Canvas, ArrowKeysMoveOnePixel)
{
    start({"a"});
    Readout r = at_pixel(60, 30);
    ASSERT_EQ(r.x, "60");
    struct Step {
        const char* key;
        const char* x;
        const char* y;
    } steps[] = {{"Right", "61", "30"}, {"Right", "62", "30"}, {"Down", "62", "31"},
                 {"Left", "61", "31"},  {"Up", "61", "30"},    {"a", "61", "30"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.key);
        size_t n = count();
        p.xdo({"key", s.key});
        r = next_readout(n);
        EXPECT_EQ(r.x, s.x);
        EXPECT_EQ(r.y, s.y);
        EXPECT_EQ(r.v, std::to_string(200 * std::stoi(s.y) + std::stoi(s.x)));
    }
}

// An 800 x 600 frame on the default canvas, between 0.5 and 1 image pixel
// per screen pixel: after every arrow key the pointer rests on the pixel
// that the read-outs name, and the first motion afterwards reads the
// pointer again.
TEST_F(Canvas, ArrowKeysPutThePointerOnTheNamedPixel)
{
    constexpr int BW = 800, BH = 600;
    xh::write_fits(home.file("big.fits"), BW, BH, [](int px, int py) { return (px + 7 * py) % 60000; });
    p.start({home.file("big.fits")}, {"VORNASKEL_TRACE=" + home.file("trace")});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    // The image pixel under the pointer, by the display mapping.
    const float s = std::max(static_cast<float>(BW - 1) / (CANVAS_W - 1), static_cast<float>(BH - 1) / (CANVAS_H - 1));
    const int iw = static_cast<int>((BW - 1) / s + 0.5f), ih = static_cast<int>((BH - 1) / s + 0.5f);
    const int offx = (CANVAS_W - iw) / 2 + CANVAS_X, offy = (CANVAS_H - ih) / 2 + CANVAS_Y;
    auto pointer_pixel = [&] {
        Window root, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned int mask;
        XQueryPointer(x.display(), DefaultRootWindow(x.display()), &root, &child, &rx, &ry, &wx, &wy, &mask);
        int mx = rx - p.blinker.x, my = ry - p.blinker.y;
        return std::make_pair(static_cast<int>(1 + (mx - offx) * s - 0.5f), static_cast<int>(1 + (my - offy) * s - 0.5f));
    };
    size_t n = count();
    point({p.blinker.x + offx + 300, p.blinker.y + offy + 200});
    Readout r = next_readout(n);
    std::pair<int, int> at = pointer_pixel();
    ASSERT_EQ(r.x, std::to_string(at.first));
    ASSERT_EQ(r.y, std::to_string(at.second));
    int xp = at.first, yp = at.second;
    const char* keys[] = {"Right", "Down", "Left", "Up"};
    for (int k = 0; k < 60; k++) {
        const char* key = keys[k < 40 ? (k % 2) : 2 + (k % 2)];
        SCOPED_TRACE(testing::Message() << "key " << k << " " << key);
        if (key[0] == 'R') xp++;
        if (key[0] == 'D') yp++;
        if (key[0] == 'L') xp--;
        if (key[0] == 'U') yp--;
        n = count();
        p.xdo({"key", key});
        r = next_readout(n);
        EXPECT_EQ(r.x, std::to_string(xp));
        EXPECT_EQ(r.y, std::to_string(yp));
        EXPECT_TRUE(pointer_pixel() == std::make_pair(xp, yp))
            << "pointer on " << pointer_pixel().first << ", " << pointer_pixel().second;
    }
    // The first motion after a key reads the pixel under the pointer.
    p.xdo({"key", "Right"});
    xh::pause_ms(200);
    n = count();
    p.xdo({"mousemove_relative", "--", "-25", "13"});
    r = next_readout(n);
    at = pointer_pixel();
    EXPECT_EQ(r.x, std::to_string(at.first));
    EXPECT_EQ(r.y, std::to_string(at.second));
    EXPECT_NE(r.x, std::to_string(xp + 1));
}

TEST_F(Canvas, ResizedWindowRebuildsTheCanvasAndKeysStillMoveOnePixel)
{
    start({"a"});
    p.xdo({"windowsize", std::to_string(p.blinker.id), "800", "600"});
    ASSERT_TRUE(xh::wait_for([&] {
        xh::WindowInfo w;
        return xh::find_window(x.display(), home.file("a.fits"), &w) && w.w == 800 && w.h == 600;
    }, 5000));
    xh::pause_ms(500);
    // The canvas takes its place in the window's layout for the new size.
    const ScreenRect canvas = blinker_layout(800, 600).canvas;
    cx = canvas.x;
    cy = canvas.y;
    cw = canvas.w;
    ch = canvas.h;
    EXPECT_EQ(cw, CANVAS_W - 200);
    Readout r = at_pixel(120, 70);
    EXPECT_EQ(r.x, "120");
    EXPECT_EQ(r.y, "70");
    EXPECT_EQ(r.v, std::to_string(200 * 70 + 120));
    size_t n = count();
    p.xdo({"key", "Left"});
    r = next_readout(n);
    EXPECT_EQ(r.x, "119");
    EXPECT_EQ(r.y, "70");
}

TEST_F(Canvas, RubberBandZoomsEveryFrameAndFullRestores)
{
    start({"a", "b"});
    auto from = screen_of(50, 20), to = screen_of(150, 80);
    // Dragged up and to the left: the corners are put in order.
    point(to);
    p.xdo({"mousedown", "2"});
    xh::pause_ms(100);
    point({(from.first + to.first) / 2, (from.second + to.second) / 2});
    point(from);
    p.xdo({"mouseup", "2"});
    xh::pause_ms(400);
    // The region is now columns 51 .. 149 and rows 21 .. 79.
    Readout r = at_pixel(100, 50, 51, 21, 149, 79);
    EXPECT_EQ(r.x, "100");
    EXPECT_EQ(r.y, "50");
    r = at_pixel(51, 21, 51, 21, 149, 79);
    EXPECT_EQ(r.x, "51");
    EXPECT_EQ(r.y, "21");
    // The other frame of the same size got the same region.
    p.click_panel(290, 22);
    r = at_pixel(149, 79, 51, 21, 149, 79);
    EXPECT_EQ(r.x, "149");
    EXPECT_EQ(r.y, "79");

    p.click_blinker(940, 57);  // Full
    xh::pause_ms(300);
    r = at_pixel(3, 3);
    EXPECT_EQ(r.x, "3");
    EXPECT_EQ(r.y, "3");
}

TEST_F(Canvas, TinyRubberBandKeepsAUsableRegion)
{
    start({"a"});
    auto at = screen_of(120, 60);
    point(at);
    p.xdo({"mousedown", "2"});
    xh::pause_ms(100);
    p.xdo({"mouseup", "2"});
    xh::pause_ms(400);
    EXPECT_TRUE(p.running());
    // Whatever the region became, it lies inside the image and the canvas
    // still reads pixels of it.
    size_t n = count();
    point({p.blinker.x + CANVAS_X + CANVAS_W / 2, p.blinker.y + CANVAS_Y + CANVAS_H / 2 + 3});
    Readout r = next_readout(n);
    int xr = std::stoi(r.x), yr = std::stoi(r.y);
    EXPECT_GE(xr, 0);
    EXPECT_LT(xr, W);
    EXPECT_GE(yr, 0);
    EXPECT_LT(yr, H);
}

TEST_F(Canvas, PanDragMovesTheRegionKeepingItsSize)
{
    start({"a"});
    // Zoom to columns 21 .. 79, rows 21 .. 59 first.
    point(screen_of(20, 20));
    p.xdo({"mousedown", "2"});
    point(screen_of(50, 40));
    point(screen_of(80, 60));
    p.xdo({"mouseup", "2"});
    xh::pause_ms(400);
    Readout before = at_pixel(21, 21, 21, 21, 79, 59);
    ASSERT_EQ(before.x, "21");
    ASSERT_EQ(before.y, "21");

    // The pan rectangle: 175 x 145 view at (665, 720), 2 pixels of border.
    int px = p.blinker.x + 665, py = p.blinker.y + 720;
    int rx = px + 2 + static_cast<int>(21.0 / W * 171), ry = py + 2 + static_cast<int>(21.0 / H * 141);
    // A press and release without motion changes nothing.
    point({rx + 3, ry + 3});
    p.xdo({"click", "1"});
    xh::pause_ms(300);
    Readout same = at_pixel(21, 21, 21, 21, 79, 59);
    EXPECT_EQ(same.x, "21");
    EXPECT_EQ(same.y, "21");

    // Dragged 43 pixels right (about 50 image columns) and 14 down.
    point({rx + 3, ry + 3});
    p.xdo({"mousedown", "1"});
    point({rx + 20, ry + 10});
    point({rx + 46, ry + 17});
    p.xdo({"mouseup", "1"});
    xh::pause_ms(400);
    int c0 = static_cast<int>(static_cast<float>(rx + 43 - px - 2) / 171 * W);
    int r0 = static_cast<int>(static_cast<float>(ry + 14 - py - 2) / 141 * H);
    int xmin = c0 + 1, ymin = r0 + 1;
    Readout moved = at_pixel(xmin, ymin, xmin, ymin, xmin + 58, ymin + 38);
    EXPECT_EQ(moved.x, std::to_string(xmin));
    EXPECT_EQ(moved.y, std::to_string(ymin));
    moved = at_pixel(xmin + 58, ymin + 38, xmin, ymin, xmin + 58, ymin + 38);
    EXPECT_EQ(moved.x, std::to_string(xmin + 58));
    EXPECT_EQ(moved.y, std::to_string(ymin + 38));
}

bool locked_shown(const xh::Capture& c)
{
    int red = 0;
    for (int y = 822; y < 852; y++)
        for (int x = 535; x < 655; x++)
            if (c.at(x, y) == 0xff0000) red++;
    return red > 1000;
}

TEST_F(Canvas, LockArrowsShiftTheSecondFrame)
{
    start({"a", "b"});
    EXPECT_FALSE(locked_shown(p.blinker_capture()));
    // Hidden lock arrows do nothing.
    p.click_blinker(920, 735);
    point(screen_of(100, 50));
    p.xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    xh::pause_ms(400);
    EXPECT_TRUE(locked_shown(p.blinker_capture()));
    for (int k = 0; k < 3; k++) p.click_blinker(920, 735);  // "@8>": side 1's dy + 1
    p.click_blinker(885, 770);                                // "@4>": side 1's dx + 1
    p.click_blinker(920, 770);                                // "@circle" ends the lock
    xh::pause_ms(300);
    EXPECT_FALSE(locked_shown(p.blinker_capture()));
    // Side 1 (frame a) now shows pixel (x + 1, y + 3) where it showed (x, y).
    p.click_panel(290, 22);
    Readout r = at_pixel(100, 50);
    EXPECT_EQ(r.x, "101");
    EXPECT_EQ(r.y, "53");
    EXPECT_EQ(r.v, std::to_string(200 * 53 + 101));
    // Side 0 (frame b) is unchanged.
    p.click_panel(100, 22);
    r = at_pixel(100, 50);
    EXPECT_EQ(r.x, "100");
    EXPECT_EQ(r.y, "50");
}

TEST_F(Canvas, OffsetInputsShiftTheFrame)
{
    start({"a"});
    struct Case {
        const char* typed;
        const char* x;
    } cases[] = {{"1.234", "101"}, {"-2", "98"}, {"", "100"}, {"junk", "100"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        p.click_panel(62, 397);  // side 0's dx
        p.xdo({"key", "ctrl+a"});
        p.xdo({"key", "ctrl+k"});
        if (*c.typed) p.xdo({"type", "--", c.typed});
        p.xdo({"key", "Return"});
        xh::pause_ms(300);
        Readout r = at_pixel(100, 50);
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, "50");
    }
}

TEST_F(Canvas, AstrometryClickNeedsADetectedObjectWithinFivePixels)
{
    // A matched image with one image star at (100, 50), from an image list.
    std::vector<std::string> cards = {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRVAL1  = 10.0",
                                      "CRVAL2  = 20.0",       "CRPIX1  = 101.0",      "CRPIX2  = 51.0",
                                      "CDELT1  = -0.0005",    "CDELT2  = 0.0005",     "MATCHED =                    T"};
    xh::write_fits(home.file("m.fits"), W, H, [](int px, int py) { return 200 * py + px; }, cards);
    xh::write_file(home.file("list"), home.file("m.fits") + " 0 0\n100 50 5 star\n");
    p.start({"-i", home.file("list")}, {"VORNASKEL_TRACE=" + home.file("trace")});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    auto alert_open = [&] {
        for (const xh::WindowInfo& w : xh::windows(x.display()))
            if (w.title == "Alert") return true;
        return false;
    };
    std::vector<bool> items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    ASSERT_TRUE(items[5]) << "Do astrometry needs the matched frame";

    // The canvas shows the dotted box, and the cross (XC_cross) in
    // astrometry mode.
    point(screen_of(103, 54));
    EXPECT_EQ(cursor_name(x.display()), "dotbox");

    // Exactly 5 pixels away: accepted, no alert; the clicked-object window
    // opens and Reject closes it.
    ASSERT_TRUE(p.astrometry(6));
    point(screen_of(103, 54));
    EXPECT_EQ(cursor_name(x.display()), "cross");
    p.xdo({"click", "1"});
    xh::WindowInfo w;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Clicked object", &w); }, 5000));
    EXPECT_FALSE(alert_open());
    xh::pause_ms(300);
    p.click_at(w.x + 315, w.y + w.h - 28);
    ASSERT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Clicked object"); }, 5000));
    // 6 pixels away: the alert, and astrometry mode stays on for the next click.
    point(screen_of(106, 50));
    p.xdo({"click", "1"});
    ASSERT_TRUE(xh::wait_for(alert_open, 5000));
    EXPECT_TRUE(p.running());
}

}  // namespace
