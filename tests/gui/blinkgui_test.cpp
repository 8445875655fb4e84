// The interactive program under a private X server: start-up, windows,
// menus and Quit.
#include "xharness.hpp"

namespace {

// Control-panel positions (window coordinates) of the buttons the tests press.
constexpr int QUIT_X = 242, QUIT_Y = 462;
// The Blink light button of the blink window (x, y, w, h).
constexpr int BLINK_X = 535, BLINK_Y = 720, BLINK_W = 120, BLINK_H = 30;

// True when the light of the Blink button is lit (yellow).
bool blink_lit(const xh::Capture& c)
{
    for (int y = BLINK_Y; y < BLINK_Y + BLINK_H; y++)
        for (int x = BLINK_X; x < BLINK_X + BLINK_W; x++) {
            unsigned long p = c.at(x, y);
            if (((p >> 16) & 255) > 200 && ((p >> 8) & 255) > 200 && (p & 255) < 80) return true;
        }
    return false;
}

class Gui : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n");
    }
    xh::Server x;
    xh::TempDir home;
};

TEST_F(Gui, StartsWithBothWindowsAndQuitsOnlyWhenAnsweredYes)
{
    xh::Program p(x, home);
    p.start({"-q"});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    EXPECT_EQ(p.blinker_title(), "(no image)");
    EXPECT_EQ(p.panel.w, 390);
    EXPECT_EQ(p.panel.h, 480);
    EXPECT_EQ(p.blinker.w, 1000);
    EXPECT_EQ(p.blinker.h, 910);
    EXPECT_NE(p.err().find("Unknown option -q ignored!\n"), std::string::npos) << p.err();

    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(false));
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Question"); }));
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(xh::find_window(x.display(), "Vornaskel"));

    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(p.wait_exit_status(), 0);
}

TEST_F(Gui, DisplaySizeAboveTheScreenIsTakenAndTheWindowFitToIt)
{
    // The private server's screen is 1600 x 1200: the window takes the room
    // beside the panel and below a title bar.
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nDISPLAY_WIDTH 2147483647\nDISPLAY_HEIGHT 1201\n");
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    EXPECT_EQ(p.blinker.w, 1600 - 390 - 3 * 12);
    EXPECT_EQ(p.blinker.h, 1200 - 32);
    EXPECT_EQ(p.err().find("DISPLAY_"), std::string::npos) << p.err();
    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(p.wait_exit_status(), 0);
}

TEST_F(Gui, AstrometryMenuStartsWithItemsOneToEightGreyed)
{
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    std::vector<bool> items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    for (int i = 0; i < 12; i++) EXPECT_EQ(items[i], i >= 8) << "item " << i + 1;
    // A greyed item does nothing when chosen.
    EXPECT_TRUE(p.astrometry(2));
    EXPECT_TRUE(p.running());
}

TEST_F(Gui, AboutWindowWaitsForOk)
{
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    ASSERT_TRUE(p.help(1));
    xh::WindowInfo about;
    auto find_about = [&] {
        for (const xh::WindowInfo& w : xh::windows(x.display()))
            if (w.w == 450 && w.h == 240) {
                about = w;
                return true;
            }
        return false;
    };
    ASSERT_TRUE(xh::wait_for(find_about));
    // While it is open the other windows take no input: Quit asks nothing.
    p.click_panel(QUIT_X, QUIT_Y);
    xh::pause_ms(300);
    EXPECT_FALSE(xh::find_window(x.display(), "Question"));
    p.click_at(about.x + 225, about.y + 205);
    EXPECT_TRUE(xh::wait_for([&] { return !find_about(); }));
    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(p.wait_exit_status(), 0);
}

TEST_F(Gui, ManualStartsTheBrowserSettingWithTheHelpFileAsOneArgument)
{
    std::string browser = home.file("browser"), record = home.file("args");
    xh::write_file(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                ".tmp'\nmv '" + record + ".tmp' '" + record + "'\nsleep 3\n");
    chmod(browser.c_str(), 0755);
    // A shell would run the touch commands in the program's directory, home.
    std::string helpfile = home.path() + "/the manual;touch ran $(touch ran).html";
    xh::write_file(helpfile, "<p>manual</p>\n");
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nBROWSER " + browser + " -new\nHELPFILE " + helpfile + "\n");
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    ASSERT_TRUE(p.help(2));
    ASSERT_TRUE(xh::wait_for([&] { return access(record.c_str(), F_OK) == 0; })) << p.err();
    EXPECT_EQ(xh::read_file(record), "-new\n" + helpfile + "\n");
    EXPECT_NE(access(home.file("ran").c_str(), F_OK), 0);
    // The program did not wait for the browser, which is still running.
    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(p.wait_exit_status(), 0);
}

// Depth of every window of the tree under w that can be drawn on, and
// whether one of them was mapped; InputOnly windows have no depth.
void window_depths(Display* d, Window w, std::vector<int>& depths)
{
    Window root, parent, *kids = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return;
    for (unsigned int i = 0; i < n; i++) {
        XWindowAttributes at;
        if (XGetWindowAttributes(d, kids[i], &at) && at.c_class == InputOutput) depths.push_back(at.depth);
        window_depths(d, kids[i], depths);
    }
    if (kids) XFree(kids);
}

// On a server that offers a 32-bit visual besides the 24-bit default (the
// private Xvfb does), every window the program makes, the pop-up menu and
// the dialogs included, has the screen's default depth, unless the command
// line names a visual and depth.
TEST_F(Gui, WindowsHaveTheScreensDefaultDepth)
{
    Display* d = x.display();
    const int root_depth = DefaultDepth(d, DefaultScreen(d));
    bool deep = false;
    XVisualInfo tmpl;
    tmpl.screen = DefaultScreen(d);
    int nv = 0;
    XVisualInfo* vis = XGetVisualInfo(d, VisualScreenMask, &tmpl, &nv);
    for (int i = 0; i < nv; i++) deep = deep || vis[i].depth > root_depth;
    if (vis) XFree(vis);
    ASSERT_TRUE(deep) << "the server offers no visual deeper than its default";

    struct Case {
        std::vector<std::string> args;
        int depth;
    } cases[] = {{{}, root_depth}, {{"-visual", "TrueColor", "-depth", "32"}, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no toolkit options" : "-visual TrueColor -depth 32");
        xh::Program p(x, home);
        p.start(c.args);
        ASSERT_TRUE(p.wait_ready()) << p.err();
        auto expect_depths = [&](const char* when, size_t mapped) {
            SCOPED_TRACE(when);
            ASSERT_TRUE(xh::wait_for([&] { return xh::windows(d).size() >= mapped; }));
            xh::pause_ms(200);
            std::vector<int> depths;
            window_depths(d, DefaultRootWindow(d), depths);
            ASSERT_FALSE(depths.empty());
            for (int depth : depths) EXPECT_EQ(depth, c.depth);
        };
        // The Astrometry menu held open, then the About window.
        p.xdo({"mousemove", std::to_string(p.blinker.x + 60), std::to_string(p.blinker.y + 22)});
        xh::pause_ms(50);
        p.xdo({"mousedown", "1"});
        expect_depths("Astrometry menu open", 3);
        p.xdo({"mousemove", std::to_string(p.blinker.x + 600), std::to_string(p.blinker.y + 500)});
        xh::pause_ms(50);
        p.xdo({"mouseup", "1"});
        xh::pause_ms(200);
        ASSERT_TRUE(p.help(1));
        expect_depths("About window open", 3);
        p.stop();
        xh::pause_ms(200);
    }
}

// The close box of the control panel and of the blink window asks the Quit
// question; the toolkit alone would end the program at once with status 1.
TEST_F(Gui, CloseBoxOfAMainWindowAsksTheQuitQuestion)
{
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    xh::send_close(x.display(), p.panel.id);
    ASSERT_TRUE(p.answer_question(false)) << p.err();
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Question"); }));
    xh::pause_ms(200);
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(xh::find_window(x.display(), "Vornaskel"));
    xh::send_close(x.display(), p.blinker.id);
    ASSERT_TRUE(p.answer_question(true)) << p.err();
    EXPECT_EQ(p.wait_exit_status(), 0);
}

// With the settings' defaults, Manual opens the README rendered at build
// time with xdg-open (here a stand-in first on PATH that records its
// arguments): the program in the build tree finds the manual of the build,
// and the one put in a prefix by cmake --install finds the one installed
// beside it.
TEST_F(Gui, ManualOpensTheRenderedReadmeWithXdgOpen)
{
    mkdir(home.file("bin").c_str(), 0755);
    xh::write_file(home.file("bin/xdg-open"), "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                  home.file("args") + ".tmp'\nmv '" + home.file("args") + ".tmp' '" +
                                                  home.file("args") + "'\n");
    chmod(home.file("bin/xdg-open").c_str(), 0755);
    setenv("PATH", (home.file("bin") + ":" + std::string(getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")).c_str(), 1);

    xh::TempDir prefix;
    vktest::RunOptions quiet;
    quiet.env = std::vector<std::string>{"PATH=" + std::string(getenv("PATH"))};
    quiet.limit_s = 60;
    const vktest::RunResult install =
        vktest::run_program({"cmake", "--install", std::string(VK_BIN_DIR) + "/..", "--prefix", prefix.path()}, quiet);
    ASSERT_EQ(install.status, 0) << install.err;
    char* built = realpath((std::string(VK_BIN_DIR) + "/../share/doc/vornaskel/vornaskel.html").c_str(), nullptr);
    ASSERT_NE(built, nullptr) << "the build has no manual";
    const std::string build_manual = built;
    free(built);
    struct Case {
        const char* what;
        std::string program, manual;
    } cases[] = {
        {"build tree", std::string(VK_BIN_DIR) + "/vornaskel", build_manual},
        {"installed", prefix.file("bin/vornaskel"), prefix.file("share/doc/vornaskel/vornaskel.html")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(home.file("args").c_str());
        xh::Program p(x, home);
        p.program = c.program;
        p.start({});
        ASSERT_TRUE(p.wait_ready()) << p.err();
        ASSERT_TRUE(p.help(2));
        ASSERT_TRUE(xh::wait_for([&] { return access(home.file("args").c_str(), F_OK) == 0; })) << p.err();
        EXPECT_EQ(xh::read_file(home.file("args")), c.manual + "\n");
        std::string html = xh::read_file(c.manual);
        EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(html.find("<h1>vornaskel</h1>"), std::string::npos);
        EXPECT_NE(html.find("<h2>Two commands</h2>"), std::string::npos);
        EXPECT_FALSE(xh::find_window(x.display(), "Alert"));
        EXPECT_TRUE(p.running());
        p.stop();
    }
    struct stat st;
    EXPECT_EQ(lstat(prefix.file("bin/pelunkar").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A browser that cannot be started, or a manual that cannot be read, is
// said in an alert; the program goes on.
TEST_F(Gui, ManualThatCannotBeShownGivesAnAlert)
{
    xh::write_file(home.file("manual.html"), "<p>manual</p>\n");
    struct Case {
        const char* what;
        std::string settings;
    } cases[] = {
        {"no such browser", "BROWSER " + home.file("no-such-browser") + "\nHELPFILE " + home.file("manual.html") + "\n"},
        {"browser not on PATH", "BROWSER no-such-browser-anywhere\nHELPFILE " + home.file("manual.html") + "\n"},
        {"no such manual", "BROWSER true\nHELPFILE " + home.file("gone.html") + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n" + c.settings);
        xh::Program p(x, home);
        p.start({});
        ASSERT_TRUE(p.wait_ready()) << p.err();
        ASSERT_TRUE(p.help(2));
        xh::WindowInfo alert;
        ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Alert", &alert); }, 5000)) << p.err();
        xh::pause_ms(200);
        // Its one button, in the middle at the bottom.
        p.click_at(alert.x + alert.w / 2, alert.y + alert.h - 25);
        EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Alert"); }, 5000));
        EXPECT_TRUE(p.running());
        p.stop();
    }
}

// The close box of a dialog does what its Close or OK does: the window
// goes, the program stays, and a menu item greyed while the window was open
// is selectable again.
TEST_F(Gui, CloseBoxOfADialogDoesWhatItsButtonDoes)
{
    struct Case {
        int item;           // Astrometry item that opens it
        const char* title;  // its window title
    } cases[] = {{9, "Star catalogs"}, {10, "Settings"}, {11, "Mail results"}, {12, "Astrometry report"}};
    xh::write_file(home.file("obs.mail"), "COD 020\n");
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nFILE_TO_MAIL " + home.file("obs.mail") + "\n");
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_TRUE(p.astrometry(c.item));
        xh::WindowInfo w;
        ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), c.title, &w); })) << p.err();
        xh::pause_ms(300);
        xh::send_close(x.display(), w.id);
        EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), c.title); }));
        xh::pause_ms(200);
        ASSERT_TRUE(p.running());
        EXPECT_FALSE(xh::find_window(x.display(), "Question"));
        std::vector<bool> items = p.astrometry_items();
        ASSERT_EQ(items.size(), 12u);
        EXPECT_TRUE(items[static_cast<size_t>(c.item - 1)]) << "item " << c.item << " still greyed";
    }
    // The About window, which waits for its OK in a loop of its own.
    ASSERT_TRUE(p.help(1));
    xh::WindowInfo about;
    auto find_about = [&] {
        for (const xh::WindowInfo& w : xh::windows(x.display()))
            if (w.w == 450 && w.h == 240) {
                about = w;
                return true;
            }
        return false;
    };
    ASSERT_TRUE(xh::wait_for(find_about));
    xh::pause_ms(200);
    xh::send_close(x.display(), about.id);
    EXPECT_TRUE(xh::wait_for([&] { return !find_about(); }));
    // The other windows take input again: Quit asks.
    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(true));
    EXPECT_EQ(p.wait_exit_status(), 0);
}

TEST_F(Gui, BlinkWithoutFramesGoesBackOff)
{
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    EXPECT_FALSE(blink_lit(p.blinker_capture()));
    p.click_blinker(BLINK_X + 60, BLINK_Y + 15);
    xh::pause_ms(200);
    EXPECT_FALSE(blink_lit(p.blinker_capture()));
    EXPECT_TRUE(p.running());
}

}  // namespace
