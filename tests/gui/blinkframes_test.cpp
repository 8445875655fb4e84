// The interactive program with frames loaded: panel sides and File
// choices, blinking with its order and Delay, erasing, the menu greying,
// the FITS header window, and the canvas pixels under Auto, Invert and the
// two display tables.
#include "xharness.hpp"

namespace {

// Window positions of the controls the tests use.
struct Pos {
    int x, y;
};
constexpr Pos IMAGE1{100, 22}, IMAGE2{290, 22};
constexpr Pos FILE1{115, 57};
constexpr Pos ERASE1{147, 430}, ERASE2{337, 430};
constexpr Pos FITS1{167, 102}, AUTO1{167, 137}, INVERT1{167, 172}, INVERT2{357, 172};
constexpr Pos QUIT{242, 462};
constexpr Pos BLINK{595, 735}, GREY{605, 22}, COLOR{705, 22};
constexpr int BLINK_X = 535, BLINK_Y = 720, BLINK_W = 120, BLINK_H = 30;
// The image canvas inside the blink window.
constexpr int CANVAS_X = 10, CANVAS_Y = 105, CANVAS_W = 980, CANVAS_H = 605;

bool blink_lit(const xh::Capture& c)
{
    for (int y = BLINK_Y; y < BLINK_Y + BLINK_H; y++)
        for (int x = BLINK_X; x < BLINK_X + BLINK_W; x++) {
            unsigned long p = c.at(x, y);
            if (((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) < 80) return true;
        }
    return false;
}

// Frames shown by the blink steps recorded in the trace, as file names.
std::vector<std::string> blinked(const std::string& trace, std::vector<int>* hundredths = nullptr)
{
    std::vector<std::string> names;
    std::istringstream in(trace);
    std::string word, name;
    int index, t;
    while (in >> word >> index >> t >> name) {
        names.push_back(name);
        if (hundredths) hundredths->push_back(t);
    }
    return names;
}

class Frames : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        settings("DISPLAY_DELAY 0.0\n");
        for (const char* n : {"a", "b", "c"})
            xh::write_fits(home.file(std::string(n) + ".fits"), 64, 48, [n](int px, int py) {
                return 1000 + 100 * (n[0] - 'a') + (px * 7 + py * 13) % 50;
            });
    }
    void settings(const std::string& text) { xh::write_file(home.file(".vornaskelrc"), text); }
    std::string path(const char* n) { return home.file(std::string(n) + ".fits"); }
    std::string trace() { return xh::read_file(home.file("trace")); }

    void start(xh::Program& p, const std::vector<std::string>& args)
    {
        p.start(args, {"VORNASKEL_TRACE=" + home.file("trace")});
        ASSERT_TRUE(p.wait_ready()) << p.err();
    }
    void click(xh::Program& p, Pos where, bool panel) {
        if (panel) p.click_panel(where.x, where.y);
        else p.click_blinker(where.x, where.y);
    }
    // The Error window: untitled, 440 x 470.
    bool error_window(xh::WindowInfo* w)
    {
        for (const xh::WindowInfo& i : xh::windows(x.display()))
            if (i.title.empty() && i.w == 440 && i.h == 470) {
                *w = i;
                return true;
            }
        return false;
    }
    bool title_becomes(xh::Program& p, const std::string& title)
    {
        return xh::wait_for([&] { return p.blinker_title() == title; }, 5000);
    }

    xh::Server x;
    xh::TempDir home;
};

TEST_F(Frames, SidesAfterStartWithOneTwoAndThreeFiles)
{
    struct Case {
        std::vector<const char*> files;
        const char* side0;
        const char* side1;
    } cases[] = {
        {{"a"}, "a", "a"},
        {{"a", "b"}, "b", "a"},
        {{"a", "b", "c"}, "b", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.files.size());
        std::vector<std::string> args;
        for (const char* f : c.files) args.push_back(path(f));
        xh::Program p(x, home);
        start(p, args);
        EXPECT_TRUE(title_becomes(p, path(c.side0))) << p.blinker_title();
        click(p, IMAGE2, true);
        EXPECT_TRUE(title_becomes(p, path(c.side1))) << p.blinker_title();
        click(p, IMAGE1, true);
        EXPECT_TRUE(title_becomes(p, path(c.side0))) << p.blinker_title();
        // Entry k of the File choice names frame k-1, in load order.
        for (size_t k = c.files.size(); k >= 1; k--) {
            ASSERT_TRUE(p.choose(p.panel.x + FILE1.x, p.panel.y + FILE1.y, static_cast<int>(k),
                                 static_cast<int>(c.files.size()), "File"));
            EXPECT_TRUE(title_becomes(p, path(c.files[k - 1]))) << "entry " << k << ": " << p.blinker_title();
        }
        p.stop();
    }
}

TEST_F(Frames, ImageListFramesComeBeforeTheCommandLineFiles)
{
    xh::write_file(home.file("list"), path("c") + " 0 0\n");
    xh::Program p(x, home);
    start(p, {"-i", home.file("list"), path("a"), path("b")});
    EXPECT_TRUE(title_becomes(p, path("a"))) << p.blinker_title();
    click(p, IMAGE2, true);
    EXPECT_TRUE(title_becomes(p, path("c"))) << p.blinker_title();
    click(p, BLINK, false);
    ASSERT_TRUE(xh::wait_for([&] { return blinked(trace()).size() >= 4; }));
    click(p, BLINK, false);
    std::vector<std::string> shown = blinked(trace());
    ASSERT_GE(shown.size(), 4u);
    EXPECT_EQ(shown[0], path("c"));
    EXPECT_EQ(shown[1], path("a"));
    EXPECT_EQ(shown[2], path("b"));
    EXPECT_EQ(shown[3], path("c"));
}

TEST_F(Frames, BlinkShowsEveryFrameInLoadOrderWhateverTheSidesShow)
{
    xh::Program p(x, home);
    start(p, {path("a"), path("b"), path("c")});
    // Side 0 on the third frame, side 1 on the first.
    ASSERT_TRUE(p.choose(p.panel.x + FILE1.x, p.panel.y + FILE1.y, 3, 3, "File"));
    ASSERT_TRUE(title_becomes(p, path("c")));
    click(p, BLINK, false);
    ASSERT_TRUE(xh::wait_for([&] { return blinked(trace()).size() >= 7; }));
    EXPECT_TRUE(blink_lit(p.blinker_capture()));
    click(p, BLINK, false);
    xh::pause_ms(300);
    EXPECT_FALSE(blink_lit(p.blinker_capture()));
    std::vector<std::string> shown = blinked(trace());
    const char* order[] = {"a", "b", "c", "a", "b", "c", "a"};
    for (int k = 0; k < 7; k++) EXPECT_EQ(shown[k], path(order[k])) << "step " << k;
    // Blinking off: the current frame is back on the canvas.
    EXPECT_TRUE(title_becomes(p, path("c")));
}

TEST_F(Frames, DelayHoldsEachFrameForItsHundredths)
{
    struct Case {
        const char* setting;
        int hundredths;
    } cases[] = {{"0.5", 50}, {"0.7", 69}, {"0.0", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        settings(std::string("DISPLAY_DELAY ") + c.setting + "\n");
        unlink(home.file("trace").c_str());
        xh::Program p(x, home);
        start(p, {path("a"), path("b")});
        click(p, BLINK, false);
        ASSERT_TRUE(xh::wait_for([&] { return blinked(trace()).size() >= 3; }));
        std::vector<int> t;
        blinked(trace(), &t);
        for (int h : t) EXPECT_EQ(h, c.hundredths);
        p.stop();
    }
}

TEST_F(Frames, BlinkNeedsTwoFrames)
{
    xh::Program p(x, home);
    start(p, {path("a")});
    click(p, BLINK, false);
    xh::pause_ms(300);
    EXPECT_FALSE(blink_lit(p.blinker_capture()));
    EXPECT_TRUE(blinked(trace()).empty());
    EXPECT_EQ(p.blinker_title(), path("a"));
}

TEST_F(Frames, EraseWhileBlinkingKeepsBlinkingUntilOneFrameIsLeft)
{
    xh::Program p(x, home);
    start(p, {path("a"), path("b"), path("c")});
    click(p, BLINK, false);
    ASSERT_TRUE(xh::wait_for([&] { return blinked(trace()).size() >= 3; }));
    // Side 0 shows b: erase it while blinking.
    click(p, ERASE1, true);
    size_t before = blinked(trace()).size();
    ASSERT_TRUE(xh::wait_for([&] { return blinked(trace()).size() >= before + 6; }));
    std::vector<std::string> shown = blinked(trace());
    for (size_t k = before + 1; k < shown.size(); k++) EXPECT_NE(shown[k], path("b")) << "step " << k;
    EXPECT_TRUE(blink_lit(p.blinker_capture()));
    click(p, ERASE1, true);
    xh::pause_ms(400);
    EXPECT_FALSE(blink_lit(p.blinker_capture()));
    size_t stopped = blinked(trace()).size();
    xh::pause_ms(400);
    EXPECT_EQ(blinked(trace()).size(), stopped);
    EXPECT_TRUE(p.running());
}

TEST_F(Frames, MenuGreyingFollowsLoadingAndErasing)
{
    xh::Program p(x, home);
    start(p, {path("a")});
    std::vector<bool> items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    // Loaded, no stars detected, not matched.
    const bool loaded[12] = {true, true, false, false, true, false, false, true, true, true, true, true};
    for (int i = 0; i < 12; i++) EXPECT_EQ(items[i], loaded[i]) << "item " << i + 1;

    click(p, ERASE1, true);
    EXPECT_TRUE(title_becomes(p, "(no image)"));
    items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    for (int i = 0; i < 12; i++) EXPECT_EQ(items[i], i >= 8) << "item " << i + 1;
    // Erasing with nothing loaded changes nothing.
    click(p, ERASE1, true);
    EXPECT_EQ(p.blinker_title(), "(no image)");
    EXPECT_TRUE(p.running());
}

TEST_F(Frames, FailedLoadLeavesTheTitleOfTheFrameOnTheCanvas)
{
    xh::write_file(home.file("list"), path("nosuch") + " 0 0\n");
    struct Case {
        std::vector<std::string> args;
        std::string title;
    } cases[] = {{{path("nosuch")}, "(no image)"},
                 {{"-i", home.file("list")}, "(no image)"},
                 {{path("a"), path("nosuch")}, path("a")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        xh::Program p(x, home);
        start(p, c.args);
        // The loader's messages wait in the Error window.
        xh::WindowInfo e;
        ASSERT_TRUE(xh::wait_for([&] { return error_window(&e); }, 5000));
        xh::pause_ms(200);
        p.click_at(e.x + 55, e.y + 440);
        ASSERT_TRUE(xh::wait_for([&] { return !error_window(&e); }, 5000));
        EXPECT_TRUE(title_becomes(p, c.title)) << p.blinker_title();
        // Without a frame the canvas is blank: the window's own grey, not
        // the black of an empty frame.
        xh::pause_ms(200);
        xh::Capture cap = p.blinker_capture();
        if (c.title == "(no image)") {
            EXPECT_EQ(cap.at(CANVAS_X + CANVAS_W / 2, CANVAS_Y + CANVAS_H / 2), cap.at(5, 500));
        }
        EXPECT_TRUE(p.running());
        p.stop();
    }
}

TEST_F(Frames, ImageListOfAnotherFormOpensOneErrorList)
{
    // Names without offsets: nothing loads, and the skipped lines are
    // listed in one Error window.
    xh::write_file(home.file("names"), path("a") + "\n" + path("b") + "\n");
    xh::Program p(x, home);
    start(p, {"-i", home.file("names")});
    xh::WindowInfo e;
    ASSERT_TRUE(xh::wait_for([&] { return error_window(&e); }, 5000));
    xh::pause_ms(200);
    p.click_at(e.x + 55, e.y + 440);
    ASSERT_TRUE(xh::wait_for([&] { return !error_window(&e); }, 5000));
    xh::pause_ms(500);
    EXPECT_FALSE(error_window(&e));
    EXPECT_EQ(p.blinker_title(), "(no image)");
    EXPECT_TRUE(p.running());
}

// An image or a directory given to -i ends the start-up with status 1 and
// one line on standard error; no image is tried and no Error window opens.
TEST_F(Frames, ImageOrDirectoryGivenAsTheListEndsTheProgram)
{
    struct Case {
        std::string list, err;
    } cases[] = {
        {path("a"), "File " + path("a") + " is not an image list (a binary file or a FITS image)\n"},
        {home.path(), "Can not open file " + home.path() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        xh::Program p(x, home);
        p.start({"-i", c.list});
        EXPECT_EQ(p.wait_exit_status(20000), 1);
        EXPECT_EQ(p.err(), c.err);
        xh::WindowInfo e;
        EXPECT_FALSE(error_window(&e));
    }
}

TEST_F(Frames, DetectionEnablesMatchAndSaveForTheRefreshedSideOnly)
{
    // A field with stars, and a flat frame of the same size.
    std::string tools = VK_TOOLS_DIR;
    vktest::RunOptions how;
    how.env = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    how.limit_s = 60;
    ASSERT_EQ(vktest::run_program({tools + "/synthfield", "--out", home.path(), "--name", "field", "--width", "256",
                                   "--height", "256", "--stars", "40"},
                                  how)
                  .status,
              0);
    xh::write_fits(home.file("flat.fits"), 256, 256, [](int, int) { return 500; });
    xh::Program p(x, home);
    // Side 0 shows field.fits (the second file), side 1 flat.fits.
    start(p, {home.file("flat.fits"), home.file("field.fits")});
    ASSERT_TRUE(title_becomes(p, home.file("field.fits")));
    ASSERT_TRUE(p.astrometry(2));
    std::vector<bool> items;
    ASSERT_TRUE(xh::wait_for([&] {
        items = p.astrometry_items();
        return items.size() == 12 && items[2];
    }, 30000)) << p.err();
    EXPECT_TRUE(items[3]);   // Save star list
    EXPECT_FALSE(items[5]);  // Do astrometry: not matched
    // Showing the other side does not change the items...
    click(p, IMAGE2, true);
    ASSERT_TRUE(title_becomes(p, home.file("flat.fits")));
    items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    EXPECT_TRUE(items[2]);
    EXPECT_TRUE(items[3]);
    // ...refreshing a side for a frame without stars does.
    click(p, INVERT2, true);
    xh::pause_ms(300);
    items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    EXPECT_FALSE(items[2]);
    EXPECT_FALSE(items[3]);
}

TEST_F(Frames, FitsHeaderWindowOpensTitledWithTheFileAndCloses)
{
    xh::Program p(x, home);
    start(p, {path("a")});
    // The header window: titled with the file name, 500 x 470.
    xh::WindowInfo header;
    auto open_headers = [&] {
        int n = 0;
        for (const xh::WindowInfo& w : xh::windows(x.display()))
            if (w.title == path("a") && w.w == 500 && w.h == 470) {
                header = w;
                n++;
            }
        return n;
    };
    click(p, FITS1, true);
    ASSERT_TRUE(xh::wait_for([&] { return open_headers() == 1; }));
    // While it is open its FITS button does nothing.
    click(p, FITS1, true);
    xh::pause_ms(300);
    EXPECT_EQ(open_headers(), 1);
    // Its Close button is handled by the main loop; FITS then opens it again.
    p.click_at(header.x + 250, header.y + 445);
    EXPECT_TRUE(xh::wait_for([&] { return open_headers() == 0; }));
    click(p, FITS1, true);
    EXPECT_TRUE(xh::wait_for([&] { return open_headers() == 1; }));
}

// An image whose display levels are known from the automatic grey curve:
// a dark quarter (1000, the 3 % quantile and the smallest value), a bright
// quarter (20000, the 99 % quantile and the largest) and five plateaus
// between them whose levels are 16, 32, 48, 64 and 80 of 127.
class Levels : public Frames {
protected:
    void SetUp() override
    {
        Frames::SetUp();
        xh::write_fits(home.file("levels.fits"), 200, 100, [](int px, int) {
            if (px < 50) return 1000;
            if (px >= 150) return 20000;
            const int plateau[5] = {3400, 5800, 8200, 10600, 13000};
            return plateau[(px - 50) / 20];
        });
    }
    // Canvas colours at the middle row of the image, at the centres of the
    // dark quarter, the five plateaus and the bright quarter.
    std::vector<unsigned long> samples(xh::Program& p)
    {
        xh::Capture c = p.blinker_capture();
        // 200 x 100 pixels fill the canvas width: about 4.9 screen pixels each.
        float s = 199.0f / (CANVAS_W - 1);
        std::vector<unsigned long> out;
        for (int px : {25, 60, 80, 100, 120, 140, 175})
            out.push_back(c.at(CANVAS_X + static_cast<int>(px / s), CANVAS_Y + CANVAS_H / 2));
        return out;
    }
};

unsigned long grey(int g)
{
    return (static_cast<unsigned long>(g) << 16) | (g << 8) | g;
}

unsigned long rgb(int r, int g, int b)
{
    return (static_cast<unsigned long>(r) << 16) | (g << 8) | b;
}

TEST_F(Levels, GreyTableInvertAndAuto)
{
    xh::Program p(x, home);
    start(p, {home.file("levels.fits")});
    const int levels[7] = {0, 16, 32, 48, 64, 80, 127};
    std::vector<unsigned long> got = samples(p);
    for (int k = 0; k < 7; k++) EXPECT_EQ(got[k], grey(2 * levels[k])) << "sample " << k;

    // Inverted, the curve falls from 127 to 0 between 1000 and 20000: the
    // plateaus lie just below whole levels, at 127 - 16.04 and so on.
    click(p, INVERT1, true);
    xh::pause_ms(300);
    got = samples(p);
    const int inverted[7] = {127, 110, 94, 78, 62, 46, 0};
    for (int k = 0; k < 7; k++) EXPECT_EQ(got[k], grey(2 * inverted[k])) << "inverted sample " << k;

    click(p, AUTO1, true);
    xh::pause_ms(300);
    got = samples(p);
    for (int k = 0; k < 7; k++) EXPECT_EQ(got[k], grey(2 * levels[k])) << "after Auto, sample " << k;
}

TEST_F(Levels, ColourTableUsesEverySecondRampEntry)
{
    xh::Program p(x, home);
    start(p, {home.file("levels.fits")});
    click(p, COLOR, false);
    xh::pause_ms(300);
    // Levels 0, 16, 32, ... show ramp entries 0, 32, 64, ..., level 127 entry 254.
    const unsigned long expected[7] = {rgb(0, 8, 16),      rgb(12, 76, 92),    rgb(40, 128, 116), rgb(84, 156, 112),
                                       rgb(148, 180, 120), rgb(200, 200, 152), rgb(236, 252, 240)};
    std::vector<unsigned long> got = samples(p);
    for (int k = 0; k < 7; k++) EXPECT_EQ(got[k], expected[k]) << std::hex << "sample " << k << " " << got[k];

    click(p, INVERT1, true);
    xh::pause_ms(300);
    got = samples(p);
    EXPECT_EQ(got[0], expected[6]);
    EXPECT_EQ(got[6], expected[0]);

    click(p, GREY, false);
    xh::pause_ms(300);
    got = samples(p);
    EXPECT_EQ(got[0], grey(254));
    EXPECT_EQ(got[6], grey(0));
}

// The canvas pixels, row by row.
std::vector<unsigned long> canvas(xh::Program& p)
{
    xh::Capture c = p.blinker_capture();
    std::vector<unsigned long> px;
    for (int y = CANVAS_Y; y < CANVAS_Y + CANVAS_H; y++)
        for (int x = CANVAS_X; x < CANVAS_X + CANVAS_W; x++) px.push_back(c.at(x, y));
    return px;
}

TEST_F(Levels, PressingTheTableAlreadyOnChangesNothing)
{
    // The table already on pressed again, then the other one three times and
    // the first one twice: only a change of table changes the canvas.
    for (bool start_grey : {true, false}) {
        SCOPED_TRACE(start_grey ? "starting with Grey" : "starting with Color");
        settings(start_grey ? "DISPLAY_DELAY 0.0\n" : "DISPLAY_DELAY 0.0\nDISPLAY_COLOR 1\n");
        xh::Program p(x, home);
        start(p, {home.file("levels.fits")});
        const Pos again = start_grey ? GREY : COLOR, other = start_grey ? COLOR : GREY;
        // The canvas under each table, as first shown.
        std::vector<unsigned long> shown[2] = {canvas(p), {}};
        for (Pos press : {again, other, other, other, again, again}) {
            click(p, press, false);
            xh::pause_ms(300);
            const int table = press.x == again.x ? 0 : 1;
            const std::vector<unsigned long> now = canvas(p);
            if (shown[table].empty()) {
                shown[table] = now;
                EXPECT_FALSE(now == shown[0]) << "the other table shows the same canvas";
            }
            EXPECT_TRUE(now == shown[table]) << "after pressing " << (press.x == COLOR.x ? "Color" : "Grey");
        }
        std::vector<unsigned long> got = samples(p);
        EXPECT_EQ(got[0], start_grey ? grey(0) : rgb(0, 8, 16));
        EXPECT_EQ(got[6], start_grey ? grey(254) : rgb(236, 252, 240));
        p.stop();
    }
}

TEST_F(Levels, ColourSettingStartsWithTheColourTable)
{
    settings("DISPLAY_DELAY 0.0\nDISPLAY_COLOR 1\n");
    xh::Program p(x, home);
    start(p, {home.file("levels.fits")});
    std::vector<unsigned long> got = samples(p);
    EXPECT_EQ(got[0], rgb(0, 8, 16));
    EXPECT_EQ(got[6], rgb(236, 252, 240));
}

TEST_F(Frames, QuitLeavesWithStatusZeroWithFramesLoaded)
{
    xh::Program p(x, home);
    start(p, {path("a"), path("b")});
    click(p, QUIT, true);
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(p.wait_exit_status(), 0);
}

}  // namespace
