// The two main windows of the real program at start on a 1280 x 800 screen,
// with the README's sample size DISPLAY_WIDTH 1000 x DISPLAY_HEIGHT 910:
// the size is taken (and the window fit to the screen), the blink window,
// not the control panel, carries the minimum size, a blink window made
// smaller than that minimum saves a size the next start takes, and under a
// window manager (twm, on a server of its own) the two windows do not
// overlap.
#include "xharness.hpp"

namespace {

const char* const kSettings = "DISPLAY_WIDTH 1000\nDISPLAY_HEIGHT 910\nDISPLAY_DELAY 0.0\n";

// The window titled `title` anywhere below w: a window manager puts each
// window inside a frame of its own.
Window client_window(Display* d, Window w, const std::string& title)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool same = title == name;
        XFree(name);
        XWindowAttributes at;
        if (same && XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable) return w;
    }
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &kids, &n))
        for (unsigned int i = 0; i < n && !found; i++) found = client_window(d, kids[i], title);
    if (kids) XFree(kids);
    return found;
}

Window client_window(Display* d, const std::string& title)
{
    XSync(d, False);
    return client_window(d, DefaultRootWindow(d), title);
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

bool overlap(const Rect& a, const Rect& b)
{
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// The window on the screen with the window manager's frame around it:
// the window's ancestor that is a child of the root window; false while
// the manager has not framed it (the window itself is the root's child).
bool framed_rect(Display* d, Window w, Rect& r)
{
    const Window root_window = DefaultRootWindow(d);
    Window top = w;
    for (;;) {
        Window root, parent, *kids = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(d, top, &root, &parent, &kids, &n)) return false;
        if (kids) XFree(kids);
        if (parent == root_window) break;
        top = parent;
    }
    XWindowAttributes at;
    if (top == w || !XGetWindowAttributes(d, top, &at)) return false;
    r = Rect{at.x, at.y, at.width + 2 * at.border_width, at.height + 2 * at.border_width};
    return true;
}

// What xprop says of the window's size hints.
std::string size_hints(const xh::Server& x, Window w)
{
    vktest::RunOptions how;
    how.env = std::vector<std::string>{"DISPLAY=" + x.name(), "PATH=" + std::string(getenv("PATH"))};
    how.limit_s = 10;
    return vktest::run_program({"xprop", "-id", std::to_string(w), "WM_NORMAL_HINTS"}, how).out;
}

// Waits for the control panel and the blink window (no image loaded yet).
bool wait_main_windows(const xh::Server& x, xh::Program& p)
{
    return xh::wait_for([&] {
        return xh::find_window(x.display(), "Vornaskel", &p.panel) &&
               xh::find_window(x.display(), "(no image)", &p.blinker);
    });
}

}  // namespace

TEST(StartWindows, TheBlinkWindowHasTheMinimumAndSavesASizeTheNextStartTakes)
{
    xh::Server x("1280x800x24");
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"), kSettings);
    {
        xh::Program p(x, home);
        p.start({});
        ASSERT_TRUE(wait_main_windows(x, p)) << p.err();
        // 910 is taken: the window is as tall as the screen leaves it.
        EXPECT_EQ(p.err().find("DISPLAY_HEIGHT"), std::string::npos) << p.err();
        EXPECT_EQ(p.blinker.h, 800 - 32);
        const std::string panel = size_hints(x, p.panel.id), blinker = size_hints(x, p.blinker.id);
        EXPECT_EQ(panel.find("minimum size"), std::string::npos) << panel;
        EXPECT_NE(blinker.find("program specified minimum size: 500 by 455"), std::string::npos) << blinker;

        // Without a window manager nothing holds the window to its minimum:
        // made 640 x 400, it saves 640 x 455.
        p.xdo({"windowsize", std::to_string(p.blinker.id), "640", "400"});
        ASSERT_TRUE(xh::wait_for([&] {
            xh::find_window(x.display(), "(no image)", &p.blinker);
            return p.blinker.w == 640 && p.blinker.h == 400;
        }));
        xh::pause_ms(300);
        ASSERT_TRUE(p.astrometry(10));
        xh::WindowInfo st;
        ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Settings", &st); })) << p.err();
        xh::pause_ms(200);
        p.click_at(st.x + 25 + 52, st.y + 390 + 22);
        ASSERT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Settings"); }));
        const std::string rc = xh::read_file(home.file(".vornaskelrc"));
        EXPECT_NE(rc.find("DISPLAY_WIDTH 640\nDISPLAY_HEIGHT 455\n"), std::string::npos) << rc;
    }
    // The next start takes the saved size without a word.
    xh::Program q(x, home);
    q.start({});
    ASSERT_TRUE(wait_main_windows(x, q)) << q.err();
    EXPECT_EQ(q.err().find("DISPLAY_"), std::string::npos) << q.err();
    EXPECT_EQ(q.blinker.w, 640);
    EXPECT_EQ(q.blinker.h, 455);
}

TEST(StartWindows, UnderAWindowManagerThePanelAndTheBlinkWindowDoNotOverlap)
{
    xh::Server x("1280x800x24");
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"), kSettings);
    std::vector<std::string> env = {"HOME=" + home.path(), "DISPLAY=" + x.name(),
                                    "PATH=" + std::string(getenv("PATH"))};
    // twm without a .twmrc of the user's: its own defaults.
    const pid_t wm = xh::spawn({"twm"}, env, "", home.file("twm.err"));
    ASSERT_GT(wm, 0);
    // The manager is running once it holds the root window's redirection,
    // which a second client then cannot take.
    Display* d = x.display();
    const bool managing = xh::wait_for([&] {
        XWindowAttributes at;
        XGetWindowAttributes(d, DefaultRootWindow(d), &at);
        return (at.all_event_masks & SubstructureRedirectMask) != 0;
    });
    {
        xh::Program p(x, home);
        if (managing) {
            p.start({});
            Rect panel, blinker;
            ASSERT_TRUE(xh::wait_for([&] {
                Window pw = client_window(d, "Vornaskel"), bw = client_window(d, "(no image)");
                return pw && bw && framed_rect(d, pw, panel) && framed_rect(d, bw, blinker);
            })) << p.err();
            // Placed once both are framed; looked at again after a moment.
            xh::pause_ms(500);
            ASSERT_TRUE(framed_rect(d, client_window(d, "Vornaskel"), panel));
            ASSERT_TRUE(framed_rect(d, client_window(d, "(no image)"), blinker));
            SCOPED_TRACE("panel " + std::to_string(panel.w) + "x" + std::to_string(panel.h) + "+" +
                         std::to_string(panel.x) + "+" + std::to_string(panel.y) + ", blink window " +
                         std::to_string(blinker.w) + "x" + std::to_string(blinker.h) + "+" +
                         std::to_string(blinker.x) + "+" + std::to_string(blinker.y));
            EXPECT_FALSE(overlap(panel, blinker));
            for (const Rect& r : {panel, blinker}) {
                EXPECT_GE(r.x, 0);
                EXPECT_GE(r.y, 0);
                EXPECT_LE(r.x + r.w, 1280);
                EXPECT_LE(r.y + r.h, 800);
            }
        }
    }
    kill(wm, SIGTERM);
    xh::wait_exit(wm, 5000);
    ASSERT_TRUE(managing) << "twm did not start: " << xh::read_file(home.file("twm.err"));
}
