// Window placement on the screen and the blink window's layout.
#include "placement.hpp"

#include <algorithm>

namespace {

// Start of a span of `size` pixels moved inside 0 .. screen.
int inside(int pos, int size, int screen)
{
    if (size >= screen) return 0;
    return std::clamp(pos, 0, screen - size);
}

ScreenRect rect(int x, int y, int w, int h)
{
    return ScreenRect{x, y, w, h};
}

}  // namespace

ScreenRect moved_inside(ScreenRect r, int sw, int sh)
{
    r.x = inside(r.x, r.w, sw);
    r.y = inside(r.y, r.h, sh);
    return r;
}

ScreenRect question_place(int px, int py, int w, int h, int text_y, int buttons_y, int sw, int sh)
{
    auto on_buttons = [&](const ScreenRect& r) {
        return px >= r.x && px < r.right() && py >= r.y + buttons_y && py < r.bottom();
    };
    const ScreenRect tries[] = {
        rect(px - w / 2, py - text_y, w, h),  // the text under the pointer
        rect(px - w / 2, py - h, w, h),       // above the pointer
        rect(px - w, py - text_y, w, h),      // left of it
        rect(px + 1, py - text_y, w, h),      // right of it
    };
    for (const ScreenRect& t : tries) {
        ScreenRect r = moved_inside(t, sw, sh);
        if (!on_buttons(r)) return r;
    }
    return moved_inside(tries[0], sw, sh);
}

WindowSize size_within(int w, int h, int max_w, int max_h, int min_w, int min_h)
{
    return WindowSize{std::max(std::min(w, max_w), min_w), std::max(std::min(h, max_h), min_h)};
}

StartPlaces start_places(int sw, int sh, int pw, int ph, int want_w, int want_h, int min_w, int min_h)
{
    // Frame room left of the panel, between the two and right of the blink
    // window; a title bar's worth below the screen's top edge.
    const int room_w = sw - pw - 3 * FRAME_SIDE;
    const int room_h = sh - FRAME_TITLE;
    const WindowSize b = size_within(want_w, want_h, room_w, room_h, min_w, min_h);
    StartPlaces s;
    s.panel = rect(0, 0, pw, ph);
    s.blinker = rect(0, 0, b.w, b.h);
    s.blinker.y = std::max(0, (sh - b.h - FRAME_TITLE) / 2);
    s.panel.y = std::max(0, std::min(s.blinker.y, sh - ph - FRAME_TITLE));
    s.side_by_side = b.w <= room_w;
    if (s.side_by_side) {
        s.panel.x = (sw - (pw + FRAME_SIDE + b.w)) / 2;
        s.blinker.x = s.panel.x + pw + FRAME_SIDE;
    } else {
        s.blinker.x = std::max(0, sw - b.w);
    }
    return s;
}

BlinkerLayout blinker_layout(int w, int h)
{
    BlinkerLayout l;
    const int dx = w - BLINKER_W;
    // The bottom strip (zoom boxes, blink controls, pan view, hint line)
    // keeps its distance to the bottom edge: it starts 194 pixels above it.
    const int y0 = h - 194;
    const bool narrow = w < BLINKER_NARROW_W;
    if (!narrow) {
        l.menu = rect(10, 10, 100, 25);
        l.x = rect(150, 10, 90, 25);
        l.y = rect(270, 10, 90, 25);
        l.v = rect(400, 10, 100, 25);
        l.ra = rect(150, 75, 150, 25);
        l.dec = rect(350, 75, 150, 25);
        l.grey = rect(560, 10, 90, 25);
        l.color = rect(660, 10, 90, 25);
        l.markers = rect(560, 45, 90, 25);
        l.telescope = rect(860 + dx, 10, 130, 25);
        l.asteroids = rect(780 + dx, 45, 100, 25);
        l.full = rect(890 + dx, 45, 100, 25);
        l.left = rect(870 + dx, y0 + 39, 30, 30);
        l.up = rect(905 + dx, y0 + 4, 30, 30);
        l.right = rect(940 + dx, y0 + 39, 30, 30);
        l.down = rect(905 + dx, y0 + 74, 30, 30);
        l.circle = rect(905 + dx, y0 + 39, 30, 30);
    } else {
        // Four rows: the menu and the display buttons, the other buttons,
        // the pixel read-outs, the sky read-outs; the lock arrows (shown
        // only while locked) at the right of the first three.
        l.menu = rect(10, 10, 100, 25);
        l.grey = rect(120, 10, 90, 25);
        l.color = rect(220, 10, 90, 25);
        l.markers = rect(320, 10, 90, 25);
        l.asteroids = rect(10, 45, 100, 25);
        l.full = rect(120, 45, 100, 25);
        l.telescope = rect(230, 45, 130, 25);
        l.x = rect(35, 80, 80, 25);
        l.y = rect(145, 80, 80, 25);
        l.v = rect(255, 80, 100, 25);
        l.ra = rect(40, 110, 140, 25);
        l.dec = rect(225, 110, 140, 25);
        l.up = rect(w - 80, 10, 30, 30);
        l.left = rect(w - 115, 45, 30, 30);
        l.circle = rect(w - 80, 45, 30, 30);
        l.right = rect(w - 45, 45, 30, 30);
        l.down = rect(w - 80, 80, 30, 30);
    }
    // The canvas starts 5 pixels below the sky read-outs and ends 6 above
    // the zoom boxes, across the window less 10 pixels at either side.
    const int top = l.ra.bottom() + 5;
    l.canvas = rect(10, top, std::max(1, w - 20), std::max(1, y0 - 6 - top));
    // What the bottom strip needs besides the two zoom boxes: the margins,
    // the blink column and the pan view, and in the wide layout the lock
    // arrows and the room around them.
    const int rest = narrow ? 348 : 498;
    const int zw = std::max(1, std::min(251, (w - rest) / 2));
    l.zoom1 = rect(10, y0, zw, 141);
    l.zoom2 = rect(20 + zw, y0, zw, 141);
    const int col = 33 + 2 * zw;
    l.blink = rect(col, y0 + 4, 120, 30);
    l.delay = rect(col, y0 + 49, 120, 25);
    l.locked = rect(col, y0 + 106, 120, 30);
    l.pan = rect(col + 130, y0 + 4, 175, 145);
    l.hint = rect(col - 5, y0 + 149, std::max(1, std::min(460, w - 10 - (col - 5))), 35);
    return l;
}
