// Where windows open on the screen and at what size, and the blink
// window's layout at every size it can have.
#include "placement.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

std::string str(const ScreenRect& r)
{
    std::ostringstream s;
    s << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
    return s.str();
}

bool within(const ScreenRect& r, int w, int h)
{
    return r.x >= 0 && r.y >= 0 && r.right() <= w && r.bottom() <= h;
}

bool overlap(const ScreenRect& a, const ScreenRect& b)
{
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

TEST(Placement, WindowsAreMovedInsideTheScreen)
{
    struct Case {
        ScreenRect r, want;
    } cases[] = {
        {{100, 100, 400, 300}, {100, 100, 400, 300}},   // already inside
        {{600, 529, 855, 745}, {600, 455, 855, 745}},   // Mail below a 1600 x 1200 screen
        {{635, 421, 1020, 650}, {580, 421, 1020, 650}}, // the report past the right edge
        {{1270, 790, 390, 515}, {1210, 685, 390, 515}}, // at the bottom-right corner
        {{-50, -20, 400, 300}, {0, 0, 400, 300}},       // above and left of the screen
        {{300, 200, 1700, 1300}, {0, 0, 1700, 1300}},   // larger than the screen: from its corner
        {{0, 0, 1600, 1200}, {0, 0, 1600, 1200}},       // exactly the screen
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(str(c.r));
        EXPECT_EQ(str(moved_inside(c.r, 1600, 1200)), str(c.want));
    }
}

// A question of 440 x 135 pixels (text middle at row 45, buttons from row
// 90) opens wholly on the screen with the pointer over its text where it
// can, and never with the pointer over its buttons: a double click on the
// button that asked cannot answer it.
TEST(Placement, QuestionsOpenWithThePointerOffTheirButtons)
{
    const int w = 440, h = 135, text_y = 45, buttons_y = 90;
    struct Case {
        const char* what;
        int px, py, sw, sh;
        ScreenRect want;
    } cases[] = {
        {"mid-screen: the text under the pointer", 800, 600, 1600, 1200, {580, 555, 440, 135}},
        {"the panel's Quit at the top left", 242, 462, 1600, 1200, {22, 417, 440, 135}},
        {"at the left edge", 5, 300, 1600, 1200, {0, 255, 440, 135}},
        {"at the top edge: moved down, the pointer above the text", 700, 10, 1600, 1200, {480, 0, 440, 135}},
        {"near the bottom edge: kept inside, the pointer still on the text", 800, 1150, 1600, 1200, {580, 1065, 440, 135}},
        {"at the bottom edge: above the pointer", 800, 1190, 1600, 1200, {580, 1055, 440, 135}},
        {"at the bottom edge of a 1024 x 768 screen", 500, 767, 1024, 768, {280, 632, 440, 135}},
        {"a screen too short to go above: beside the pointer", 300, 100, 1024, 140, {301, 5, 440, 135}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScreenRect r = question_place(c.px, c.py, w, h, text_y, buttons_y, c.sw, c.sh);
        EXPECT_EQ(str(r), str(c.want));
        EXPECT_TRUE(within(r, c.sw, c.sh));
        ScreenRect buttons{r.x, r.y + buttons_y, w, h - buttons_y};
        EXPECT_FALSE(c.px >= buttons.x && c.px < buttons.right() && c.py >= buttons.y && c.py < buttons.bottom());
    }
}

TEST(Placement, SizeWithinLimitsKeepsTheMinimum)
{
    EXPECT_EQ(size_within(1000, 910, 1174, 1168, 500, 455), (WindowSize{1000, 910}));
    EXPECT_EQ(size_within(1000, 910, 854, 768, 500, 455), (WindowSize{854, 768}));
    EXPECT_EQ(size_within(1000, 910, 374, 400, 500, 455), (WindowSize{500, 455}));
    EXPECT_EQ(size_within(600, 500, 854, 768, 500, 455), (WindowSize{600, 500}));
}

// The control panel (390 x 480) and the blink window at start on common
// screens: the blink window as large as the settings ask where there is
// room beside the panel, smaller where there is not, never below its
// minimum; side by side without overlap whenever the minimum fits.
TEST(Placement, StartPlacesOnCommonScreens)
{
    struct Case {
        int sw, sh, want_w, want_h;
        int bw, bh;
        bool side_by_side;
    } cases[] = {
        {1600, 1200, 1000, 910, 1000, 910, true},
        {1600, 1200, 1300, 910, 1174, 910, true},
        {1600, 1200, 600, 500, 600, 500, true},
        {1920, 1080, 1000, 910, 1000, 910, true},
        {1366, 768, 1000, 910, 940, 736, true},
        {1280, 800, 1000, 910, 854, 768, true},
        {1024, 768, 1000, 910, 598, 736, true},
        {926, 600, 1000, 910, 500, 568, true},
        {800, 600, 1000, 910, 500, 568, false},
        {640, 480, 1000, 910, 500, 455, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " wanting " + std::to_string(c.want_w) +
                     "x" + std::to_string(c.want_h));
        StartPlaces s = start_places(c.sw, c.sh, 390, 480, c.want_w, c.want_h, 500, 455);
        EXPECT_EQ(s.blinker.w, c.bw);
        EXPECT_EQ(s.blinker.h, c.bh);
        EXPECT_EQ(s.side_by_side, c.side_by_side);
        EXPECT_EQ(s.panel.w, 390);
        EXPECT_EQ(s.panel.h, 480);
        EXPECT_GE(s.panel.x, 0);
        EXPECT_GE(s.panel.y, 0);
        EXPECT_GE(s.blinker.y, 0);
        if (c.side_by_side) {
            // Framed by a window manager both still fit, side by side.
            EXPECT_GE(s.panel.x, FRAME_SIDE);
            EXPECT_GE(s.blinker.x, s.panel.right() + FRAME_SIDE);
            EXPECT_LE(s.blinker.right() + FRAME_SIDE, c.sw);
            EXPECT_LE(s.blinker.bottom() + FRAME_TITLE, c.sh);
            EXPECT_EQ(s.panel.y, s.blinker.y);
        } else {
            // The panel at the left edge, the blink window at the right one.
            EXPECT_EQ(s.panel.x, 0);
            EXPECT_EQ(s.blinker.right(), std::max(c.sw, s.blinker.w));
        }
    }
}

// The built layout of the blink window, object by object.
TEST(BlinkerLayout, BuiltSizeKeepsEveryBuiltPlace)
{
    BlinkerLayout l = blinker_layout(BLINKER_W, BLINKER_H);
    struct Case {
        const char* name;
        ScreenRect got, want;
    } cases[] = {
        {"Astrometry", l.menu, {10, 10, 100, 25}},   {"x=", l.x, {150, 10, 90, 25}},
        {"y=", l.y, {270, 10, 90, 25}},              {"v=", l.v, {400, 10, 100, 25}},
        {"ra=", l.ra, {150, 75, 150, 25}},           {"dec=", l.dec, {350, 75, 150, 25}},
        {"Grey", l.grey, {560, 10, 90, 25}},         {"Color", l.color, {660, 10, 90, 25}},
        {"Mark.", l.markers, {560, 45, 90, 25}},     {"Asteroids", l.asteroids, {780, 45, 100, 25}},
        {"Full", l.full, {890, 45, 100, 25}},        {"Telescope control", l.telescope, {860, 10, 130, 25}},
        {"canvas", l.canvas, {10, 105, 980, 605}},   {"zoom box 1", l.zoom1, {10, 716, 251, 141}},
        {"zoom box 2", l.zoom2, {271, 716, 251, 141}}, {"Blink", l.blink, {535, 720, 120, 30}},
        {"Delay", l.delay, {535, 765, 120, 25}},     {"LOCKED !", l.locked, {535, 822, 120, 30}},
        {"pan", l.pan, {665, 720, 175, 145}},        {"hint", l.hint, {530, 865, 460, 35}},
        {"@4>", l.left, {870, 755, 30, 30}},         {"@8>", l.up, {905, 720, 30, 30}},
        {"@6>", l.right, {940, 755, 30, 30}},        {"@2>", l.down, {905, 790, 30, 30}},
        {"@circle", l.circle, {905, 755, 30, 30}},
    };
    for (const Case& c : cases) EXPECT_EQ(str(c.got), str(c.want)) << c.name;
}

// Larger than built: the objects keep their distance to their corners and
// the canvas takes the room.
TEST(BlinkerLayout, LargerWindowsKeepTheCorners)
{
    BlinkerLayout b = blinker_layout(BLINKER_W, BLINKER_H), l = blinker_layout(1200, 1000);
    const int dx = 200, dy = 90;
    auto moved = [](ScreenRect r, int mx, int my) { return ScreenRect{r.x + mx, r.y + my, r.w, r.h}; };
    EXPECT_EQ(str(l.menu), str(b.menu));
    EXPECT_EQ(str(l.dec), str(b.dec));
    EXPECT_EQ(str(l.markers), str(b.markers));
    EXPECT_EQ(str(l.telescope), str(moved(b.telescope, dx, 0)));
    EXPECT_EQ(str(l.full), str(moved(b.full, dx, 0)));
    EXPECT_EQ(str(l.zoom2), str(moved(b.zoom2, 0, dy)));
    EXPECT_EQ(str(l.pan), str(moved(b.pan, 0, dy)));
    EXPECT_EQ(str(l.hint), str(moved(b.hint, 0, dy)));
    EXPECT_EQ(str(l.circle), str(moved(b.circle, dx, dy)));
    EXPECT_EQ(str(l.canvas), str(ScreenRect{10, 105, 980 + dx, 605 + dy}));
}

// From the window's minimum up: every object inside the window and clear
// of every other; the canvas 5 pixels below the sky read-outs and 6 above
// the zoom boxes, as wide as the window less 10 at either side.
TEST(BlinkerLayout, EverySizeFromTheMinimumUpKeepsObjectsApart)
{
    const int widths[] = {500, 560, 598, 640, 700, 800, 854, 899, 900, 940, 975, 999, 1000, 1174, 1600};
    const int heights[] = {455, 568, 736, 768, 910, 1168};
    for (int w : widths)
        for (int h : heights) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            BlinkerLayout l = blinker_layout(w, h);
            const std::vector<std::pair<const char*, ScreenRect>> objs = {
                {"Astrometry", l.menu}, {"x=", l.x},         {"y=", l.y},           {"v=", l.v},
                {"ra=", l.ra},          {"dec=", l.dec},     {"Grey", l.grey},      {"Color", l.color},
                {"Mark.", l.markers},   {"Asteroids", l.asteroids}, {"Full", l.full}, {"Telescope", l.telescope},
                {"canvas", l.canvas},   {"zoom 1", l.zoom1}, {"zoom 2", l.zoom2},   {"Blink", l.blink},
                {"Delay", l.delay},     {"LOCKED", l.locked}, {"pan", l.pan},       {"hint", l.hint},
                {"@4>", l.left},        {"@8>", l.up},       {"@6>", l.right},      {"@2>", l.down},
                {"@circle", l.circle},
            };
            for (size_t i = 0; i < objs.size(); i++) {
                EXPECT_TRUE(within(objs[i].second, w, h)) << objs[i].first << " " << str(objs[i].second);
                for (size_t j = i + 1; j < objs.size(); j++)
                    EXPECT_FALSE(overlap(objs[i].second, objs[j].second))
                        << objs[i].first << " " << str(objs[i].second) << " and " << objs[j].first << " "
                        << str(objs[j].second);
            }
            EXPECT_EQ(l.canvas.x, 10);
            EXPECT_EQ(l.canvas.w, w - 20);
            EXPECT_EQ(l.canvas.y, l.ra.bottom() + 5);
            EXPECT_EQ(l.canvas.bottom(), l.zoom1.y - 6);
            EXPECT_GE(l.canvas.h, 100);
            EXPECT_GE(l.zoom1.w, 75);
            EXPECT_EQ(l.zoom1.w, l.zoom2.w);
        }
}

}  // namespace
