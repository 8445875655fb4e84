// Every window of the real program on small screens (1280 x 800 and
// 1024 x 768, no window manager, so a window lands where the program puts
// it): at start the control panel and the blink window side by side,
// neither covering the other, the blink window reduced to the room beside
// the panel; then every window opened in turn lies wholly on the screen:
// the dialogs of the menus and the panel, the Telescope control window,
// the WCS window and the report of Match stars, the clicked-object window
// opened with the pointer on a star in the bottom-right corner, its
// identification progress window and chooser, the alerts and file
// selector of its Auto astr., the progress window of Asteroids and the
// question of Quit. Without a window manager the toolkit opens a window
// of fixed size where the window before it was, so each window is opened
// right after the About window has opened at the pointer in the
// bottom-right corner: left there, every one of them would run off the
// screen. Settings -> Save keeps the settings' window size while the
// window has only been reduced to fit.
//
// The program runs in a child of the test (its whole start-up and main
// loop), so that the test can point it at a stand-in identification
// server's port before it starts.
#include "child_program.hpp"

#include <cmath>
#include <set>

#include "blinkcore.hpp"
#include "placement.hpp"
#include "support/scripted_server.hpp"
#include "support/synth_stars.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace {

struct ScreenCase {
    int w, h;
    bool aperture;   // frames measure by aperture photometry: the comet window
    int blink_w, blink_h;  // the blink window at start (1000 x 910 wanted)
};

void PrintTo(const ScreenCase& c, std::ostream* os)
{
    *os << c.w << "x" << c.h << (c.aperture ? " (comet window)" : " (star window)");
}

std::string name_of(const testing::TestParamInfo<ScreenCase>& info)
{
    return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
}

class SmallScreen : public ::testing::TestWithParam<ScreenCase> {
protected:
    SmallScreen()
        : x(std::to_string(GetParam().w) + "x" + std::to_string(GetParam().h) + "x24"), sw(GetParam().w),
          sh(GetParam().h)
    {
    }

    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        ASSERT_EQ(DisplayWidth(x.display(), DefaultScreen(x.display())), sw);
        synth::FieldSpec spec;
        spec.width = 600;
        spec.height = 500;
        spec.stars = 150;
        spec.mag_min = 11;
        spec.mag_max = 16.5;
        spec.extra_cards = {"MATCHED = T"};
        std::string error;
        ASSERT_TRUE(synth::generate(spec, home.path(), "field", g, &error)) << error;
        ASSERT_TRUE(synth::write_usno_catalog(home.file("usno"), vktest::usno_stars(g.info.stars)));
        xh::write_file(home.file("night.mail"), "COD 020\n");
        // Not a FITS file: loading it opens the Error window.
        xh::write_file(home.file("bad.fits"), "not an image\n");
        std::string settings = "DISPLAY_DELAY 0.0\nUSNO_PATH " + home.file("usno") + "\nFILE_TO_MAIL " +
                               home.file("night.mail") + "\nASTEROID_SERVER 127.0.0.1\nASTEROID_ID tester\n";
        if (!GetParam().aperture) settings += "COUNT_APERTURE 0\n";
        xh::write_file(home.file(".vornaskelrc"), settings);
    }

    void TearDown() override { xh::stop_child(child); }

    // The program on a file that is no image and then on the field.
    void start(int port)
    {
        p.xdo({"mousemove", std::to_string(sw - 1), std::to_string(sh - 1)});
        child = xh::start_program_in_child(x, home, {home.file("bad.fits"), g.images[0]}, port);
        ASSERT_GE(child, 0);
    }

    std::set<Window> shown()
    {
        std::set<Window> ids;
        for (const xh::WindowInfo& w : xh::windows(x.display())) ids.insert(w.id);
        return ids;
    }

    // A window mapped after `before` whose title is `title` (any title for
    // nullptr) and that is larger than a pop-up menu.
    bool wait_new(const std::set<Window>& before, xh::WindowInfo* found, const char* title = nullptr,
                  int limit_ms = 15000)
    {
        return xh::wait_for([&] {
            for (const xh::WindowInfo& w : xh::windows(x.display()))
                if (!before.count(w.id) && (title == nullptr || w.title == title) && w.w > 160 && w.h > 100) {
                    *found = w;
                    return true;
                }
            return false;
        }, limit_ms);
    }

    bool wait_gone(Window id)
    {
        return xh::wait_for([&] {
            for (const xh::WindowInfo& w : xh::windows(x.display()))
                if (w.id == id) return false;
            return true;
        });
    }

    void expect_on_screen(const xh::WindowInfo& w, const std::string& what)
    {
        SCOPED_TRACE(what + " " + std::to_string(w.w) + "x" + std::to_string(w.h) + "+" + std::to_string(w.x) +
                     "+" + std::to_string(w.y));
        EXPECT_GE(w.x, 0);
        EXPECT_GE(w.y, 0);
        EXPECT_LE(w.x + w.w, sw);
        EXPECT_LE(w.y + w.h, sh);
    }

    // The window lies wholly on the screen; it is then closed through its
    // close box, as a window manager would ask, or by `close`.
    void expect_on_screen_and_close(const xh::WindowInfo& w, const std::string& what,
                                    const std::function<void(const xh::WindowInfo&)>& close = nullptr)
    {
        expect_on_screen(w, what);
        xh::pause_ms(200);
        if (close)
            close(w);
        else
            xh::send_close(x.display(), w.id);
        EXPECT_TRUE(wait_gone(w.id)) << what << " did not close";
        xh::pause_ms(200);
    }

    // Opens a window by `open` and checks it.
    void check(const std::string& what, const std::function<void()>& open, const char* title = nullptr,
               const std::function<void(const xh::WindowInfo&)>& close = nullptr)
    {
        std::set<Window> before = shown();
        open();
        xh::WindowInfo w;
        ASSERT_TRUE(wait_new(before, &w, title)) << what << " did not open; " << p.err();
        expect_on_screen_and_close(w, what, close);
    }

    bool astrometry_item_active(int item)
    {
        for (int i = 0; i < 40; i++) {
            std::vector<bool> items = p.astrometry_items();
            if (items.size() == 12 && items[static_cast<size_t>(item - 1)]) return true;
            xh::pause_ms(300);
        }
        return false;
    }

    void refresh_main_windows()
    {
        xh::find_window(x.display(), "Vornaskel", &p.panel);
        for (const xh::WindowInfo& w : xh::windows(x.display()))
            if (w.title == g.images[0] || w.title == "(no image)") p.blinker = w;
    }

    // Moves one of the two main windows (the panel or the blink window) to
    // (wx, wy) and raises it.
    void move_main(bool panel, int wx, int wy)
    {
        Window id = panel ? p.panel.id : p.blinker.id;
        p.xdo({"windowmove", std::to_string(id), std::to_string(wx), std::to_string(wy)});
        p.xdo({"windowraise", std::to_string(id)});
        xh::wait_for([&] {
            refresh_main_windows();
            const xh::WindowInfo& w = panel ? p.panel : p.blinker;
            return w.x == wx && w.y == wy;
        });
        xh::pause_ms(200);
    }
    void move_panel(int px, int py) { move_main(true, px, py); }
    void panel_to_corner() { move_panel(sw - p.panel.w, sh - p.panel.h); }
    void panel_home() { move_panel(home_panel.x, home_panel.y); }

    // The About window opened at the pointer in the bottom-right corner
    // (Help of the panel moved into that corner), checked and closed: the
    // toolkit opens the next window of fixed size where About was.
    void about_in_the_corner()
    {
        panel_to_corner();
        check("About", [&] { p.help(1); });
        panel_home();
    }

    // Presses the single button of an alert box.
    void dismiss_alert(const xh::WindowInfo& a) { p.click_at(a.x + a.w / 2, a.y + a.h - 25); }
    // Presses Cancel in the toolkit's file selector.
    void cancel_selector(const xh::WindowInfo& fs) { p.click_at(fs.x + 272, fs.y + 235); }

    // Screen position of a generated star on the blink window's canvas.
    std::pair<int, int> screen_of(const synth::Star& s)
    {
        BlinkerLayout l = blinker_layout(p.blinker.w, p.blinker.h);
        Frame f;
        f.info.width = 600;
        f.info.height = 500;
        f.info.xmin = 1;
        f.info.ymin = 1;
        f.info.xmax = 598;
        f.info.ymax = 498;
        CanvasMap m = canvas_map(f, l.canvas.w, l.canvas.h, l.canvas.x, l.canvas.y);
        int px = static_cast<int>(s.x + 0.5), py = static_cast<int>(s.y + 0.5);
        return {p.blinker.x + pixel_to_pointer(m, 1, 0, px, true),
                p.blinker.y + pixel_to_pointer(m, 1, 0, py, false)};
    }

    // The brightest generated star well inside the image with no other
    // star within 12 pixels.
    synth::Star lone_bright_star()
    {
        synth::Star best;
        best.mag_red = 99;
        for (const synth::Star& s : g.info.stars) {
            if (!s.in_image || s.saturated || s.x < 40 || s.y < 40 || s.x > 560 || s.y > 460) continue;
            bool alone = true;
            for (const synth::Star& o : g.info.stars)
                if (o.index != s.index && std::hypot(o.x - s.x, o.y - s.y) < 12) alone = false;
            if (alone && s.mag_red < best.mag_red) best = s;
        }
        return best;
    }

    xh::Server x;
    const int sw, sh;
    xh::TempDir home;
    xh::Program p{x, home};
    synth::Generated g;
    pid_t child = -1;
    xh::WindowInfo home_panel;  // the panel where the program put it at start
};

}  // namespace

TEST_P(SmallScreen, EveryWindowOpensWhollyOnTheScreen)
{
    // The server answers after a while, so that its progress window is seen.
    vktest::ServerScript script;
    // One object line, read as a field reply and as a position reply alike.
    script.reply = "Objects\n  433 Eros               10:00:00.00 +30:00:00.0 100.00 80.00 15.0\n";
    script.delay_ms = 1500;
    vktest::ScriptedServer server(script);
    start(server.port());

    // At start: both main windows on the screen, side by side, the blink
    // window reduced to the room beside the panel; then the Error window of
    // the file that is no image.
    xh::WindowInfo error;
    ASSERT_TRUE(xh::wait_for([&] {
        for (const xh::WindowInfo& w : xh::windows(x.display()))
            if (w.title.empty() && w.w == 440 && w.h == 470) error = w;
        return error.id != 0 && xh::find_window(x.display(), "Vornaskel", &p.panel);
    })) << p.err();
    refresh_main_windows();
    ASSERT_NE(p.blinker.id, 0u);
    expect_on_screen(p.panel, "control panel");
    expect_on_screen(p.blinker, "blink window");
    EXPECT_LE(p.panel.x + p.panel.w, p.blinker.x) << "the blink window covers the panel";
    EXPECT_EQ(p.blinker.w, GetParam().blink_w);
    EXPECT_EQ(p.blinker.h, GetParam().blink_h);
    expect_on_screen_and_close(error, "Error window");
    ASSERT_TRUE(xh::wait_for([&] {
        refresh_main_windows();
        return p.blinker.title == g.images[0];
    })) << p.err();
    home_panel = p.panel;
    const xh::WindowInfo home_blinker = p.blinker;
    const BlinkerLayout l = blinker_layout(p.blinker.w, p.blinker.h);

    // The windows that need nothing done before them, each opened right
    // after About in the corner. Those of the panel open with the panel
    // (and so the pointer) in the bottom-right corner too.
    const struct Opening {
        const char* what;
        const char* title;  // nullptr: any (the header window bears the file's name)
        bool from_panel;
        std::function<void()> open;
        std::function<void(const xh::WindowInfo&)> close;  // nullptr: its close box
    } openings[] = {
        {"file selector of Load", "FileSelector", true, [&] { p.click_panel(10 + 42, 418 + 12); },
         [&](const xh::WindowInfo& fs) { cancel_selector(fs); }},
        {"FITS header window", nullptr, true, [&] { p.click_panel(145 + 22, 90 + 12); }, nullptr},
        {"Image parameters", "Image parameters", false, [&] { p.astrometry(1); }, nullptr},
        {"Image options", "Image options", false, [&] { p.astrometry(8); }, nullptr},
        {"Star catalogs", "Star catalogs", false, [&] { p.astrometry(9); }, nullptr},
        {"Settings", "Settings", false, [&] { p.astrometry(10); }, nullptr},
        {"Mail results", "Mail results", false, [&] { p.astrometry(11); }, nullptr},
        {"Astrometry report", "Astrometry report", false, [&] { p.astrometry(12); }, nullptr},
        {"Telescope control", "Telescope control", false,
         [&] { p.click_blinker(l.telescope.x + 40, l.telescope.y + 12); }, nullptr},
    };
    for (const Opening& o : openings) {
        SCOPED_TRACE(o.what);
        about_in_the_corner();
        if (o.from_panel) panel_to_corner();
        check(o.what, o.open, o.title, o.close);
        if (o.from_panel) panel_home();
    }

    // Detect stars, then Match stars: the WCS window, then the report.
    ASSERT_TRUE(astrometry_item_active(2));
    p.astrometry(2);
    ASSERT_TRUE(astrometry_item_active(3)) << p.err();
    about_in_the_corner();
    std::set<Window> before = shown();
    p.astrometry(3);
    xh::WindowInfo w;
    ASSERT_TRUE(wait_new(before, &w, "WCS values", 60000)) << p.err();
    expect_on_screen_and_close(w, "WCS values");
    ASSERT_TRUE(wait_new(before, &w, "Astrometry report")) << p.err();
    expect_on_screen_and_close(w, "Astrometry report after Match stars");

    // A right click on a detected star with the pointer in the bottom-right
    // corner (the blink window moved so that the star lies under it): the
    // clicked-object window. Its Identify asks the server (progress
    // window), then offers the chooser, whose Accept puts "433" into the
    // Object input.
    about_in_the_corner();
    const synth::Star star = lone_bright_star();
    std::pair<int, int> at = screen_of(star);
    move_main(false, p.blinker.x + sw - 1 - at.first, p.blinker.y + sh - 1 - at.second);
    ASSERT_EQ(screen_of(star), std::make_pair(sw - 1, sh - 1));
    before = shown();
    p.click_at(sw - 1, sh - 1, 3);
    xh::WindowInfo clicked;
    ASSERT_TRUE(wait_new(before, &clicked, "Clicked object")) << p.err();
    expect_on_screen(clicked, "Clicked object");
    // The comet window's buttons sit 60 pixels lower than the star window's.
    EXPECT_EQ(clicked.h, GetParam().aperture ? 575 : 515);
    const int below = GetParam().aperture ? 60 : 0;
    before = shown();
    p.click_at(clicked.x + 248, clicked.y + 449 + below);
    ASSERT_TRUE(wait_new(before, &w, "Establishing connection")) << p.err();
    expect_on_screen(w, "progress window of Identify");
    ASSERT_TRUE(wait_new(before, &w, "Astrometry report")) << p.err();
    EXPECT_EQ(w.w, 765) << "the chooser";
    expect_on_screen_and_close(w, "identification chooser",
                               [&](const xh::WindowInfo& c) { p.click_at(c.x + 190, c.y + 507); });

    // Auto astr. finds no star list of the frame: an alert, the file
    // selector (cancelled) and "Object not found!".
    p.click_at(clicked.x + 315, clicked.y + 487 + below);
    std::vector<std::string> dialogs;
    for (int i = 0; i < 3; i++) {
        xh::WindowInfo d;
        if (!xh::wait_for([&] {
                return xh::find_window(x.display(), "Alert", &d) || xh::find_window(x.display(), "FileSelector", &d);
            }, 5000))
            break;
        dialogs.push_back(d.title);
        expect_on_screen_and_close(d, "dialog " + std::to_string(i + 1) + " of Auto astr.",
                                   [&](const xh::WindowInfo& dw) {
                                       if (dw.title == "Alert") dismiss_alert(dw);
                                       else cancel_selector(dw);
                                   });
    }
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Alert", "FileSelector", "Alert"}));
    expect_on_screen_and_close(clicked, "Clicked object");
    move_main(false, home_blinker.x, home_blinker.y);

    // The Asteroids button: the server's progress window again.
    about_in_the_corner();
    before = shown();
    p.click_blinker(l.asteroids.x + 50, l.asteroids.y + 12);
    ASSERT_TRUE(wait_new(before, &w, "Establishing connection")) << p.err();
    expect_on_screen(w, "progress window of Asteroids");
    EXPECT_TRUE(wait_gone(w.id));
    xh::pause_ms(300);

    // Settings -> Save keeps the size the settings asked for while the
    // window has only been reduced to fit; after the user resizes the
    // window it saves the new size.
    auto save_settings_and_read = [&] {
        std::set<Window> seen = shown();
        p.astrometry(10);
        xh::WindowInfo st;
        EXPECT_TRUE(wait_new(seen, &st, "Settings"));
        xh::pause_ms(200);
        p.click_at(st.x + 25 + 52, st.y + 390 + 22);
        EXPECT_TRUE(wait_gone(st.id));
        return xh::read_file(home.file(".vornaskelrc"));
    };
    std::string rc = save_settings_and_read();
    EXPECT_NE(rc.find("DISPLAY_WIDTH 1000\nDISPLAY_HEIGHT 910\n"), std::string::npos) << rc;
    p.xdo({"windowsize", std::to_string(p.blinker.id), "700", "600"});
    ASSERT_TRUE(xh::wait_for([&] {
        refresh_main_windows();
        return p.blinker.w == 700 && p.blinker.h == 600;
    }));
    xh::pause_ms(500);
    rc = save_settings_and_read();
    EXPECT_NE(rc.find("DISPLAY_WIDTH 700\nDISPLAY_HEIGHT 600\n"), std::string::npos) << rc;

    // Quit from the bottom-right corner: its question at the pointer.
    panel_to_corner();
    p.click_panel(200 + 42, 450 + 12);
    xh::WindowInfo q;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Question", &q); }));
    expect_on_screen(q, "question of Quit");
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(xh::wait_exit(child, 10000), 0);
    child = -1;
}

INSTANTIATE_TEST_SUITE_P(Screens, SmallScreen,
                         testing::Values(ScreenCase{1280, 800, true, 854, 768}, ScreenCase{1024, 768, false, 598, 736}),
                         name_of);
