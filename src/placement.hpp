// Where windows open on the screen, at what size, and how the blink window
// lays out its objects at a given size. Plain rectangle arithmetic in
// pixels; the front end reads the screen and the windows, calls these and
// applies the results. Nothing here knows the toolkit.
#pragma once

// A rectangle of pixels: its top-left corner and its size. On the screen
// the corner counts from the screen's top-left pixel; inside a window from
// the window's.
struct ScreenRect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool operator==(const ScreenRect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
};

// Room a window manager's frame needs beside a window (and between two
// windows side by side), and above plus below one (title bar and bottom
// edge). The start-up layout keeps it free so that the framed windows
// still fit; without a window manager it is a margin.
constexpr int FRAME_SIDE = 12;
constexpr int FRAME_TITLE = 32;

// r moved by the least distance that puts it wholly inside a screen of
// sw x sh pixels, its size unchanged. Along a direction in which r is
// larger than the screen it starts at 0, so that its top-left part (title,
// first fields) stays in view.
ScreenRect moved_inside(ScreenRect r, int sw, int sh);

// Where a question window of w x h pixels opens for the pointer at screen
// pixel (px, py) on a screen of sw x sh: wholly on the screen, with the
// pointer over its text, whose middle row is text_y, where the screen
// allows, and never over its row of buttons (window rows from buttons_y
// down), so that the second click of the press that asked (a double
// click) answers nothing. When keeping the window on the screen would
// bring the buttons under the pointer, the window goes above the pointer,
// else beside it.
ScreenRect question_place(int px, int py, int w, int h, int text_y, int buttons_y, int sw, int sh);

// A window size (w, h) reduced to at most (max_w, max_h) and then raised
// to at least (min_w, min_h): the minimum wins when the two disagree.
struct WindowSize {
    int w = 0, h = 0;
    bool operator==(const WindowSize& o) const { return w == o.w && h == o.h; }
};
WindowSize size_within(int w, int h, int max_w, int max_h, int min_w, int min_h);

// Where the control panel (pw x ph, fixed) and the blink window open on a
// screen of sw x sh pixels, and the blink window's size. The blink window
// wants want_w x want_h (the settings' DISPLAY_WIDTH x DISPLAY_HEIGHT) and
// is reduced to the room beside the panel and below a title bar, never
// below min_w x min_h. With room for both side by side the pair is centred
// across the screen with their tops level and the frame room of FRAME_SIDE
// between and around them; without, the panel sits at the screen's left
// edge and the blink window at its right edge, covering the panel as
// little as the screen allows.
struct StartPlaces {
    ScreenRect panel, blinker;
    bool side_by_side = false;
};
StartPlaces start_places(int sw, int sh, int pw, int ph, int want_w, int want_h, int min_w, int min_h);

// The objects of the blink window at a window size of w x h pixels, in
// window coordinates. At the built size (1000 x 910) and wider or taller
// every object keeps its built place: the objects at the top left and the
// bottom left keep their distance to those corners, "Telescope control",
// "Asteroids", "Full" and the lock arrows keep theirs to the right edge,
// and the canvas takes the rest. Narrower than that the two zoom boxes
// give up width first (down to 900 pixels); below 900 the buttons and
// read-outs of the top stand in four rows with the lock arrows at their
// right, so that every object stays inside the window and clear of the
// others down to the window's minimum of 500 x 455.
struct BlinkerLayout {
    ScreenRect menu, x, y, v, ra, dec;               // Astrometry menu and the read-outs
    ScreenRect grey, color, markers;                 // display table and "Mark."
    ScreenRect asteroids, full, telescope;           // the buttons of the top right
    ScreenRect canvas;                               // the image canvas
    ScreenRect zoom1, zoom2, blink, delay, locked;   // zoom boxes, "Blink", "Delay", "LOCKED !"
    ScreenRect pan, hint;                            // pan view and hint line
    ScreenRect left, up, right, down, circle;        // the lock arrows
};
constexpr int BLINKER_W = 1000, BLINKER_H = 910;  // the built size
constexpr int BLINKER_NARROW_W = 900;
BlinkerLayout blinker_layout(int w, int h);
