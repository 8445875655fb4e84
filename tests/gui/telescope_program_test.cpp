// The Telescope control window in the real program: opened by the blink
// window's button, running the settings file's templates through the
// stand-in tx first on PATH, and closed by its Close button.
#include "xharness.hpp"

namespace {

// Places in the windows the tests use.
constexpr int TELESCOPE_BUTTON_X = 885, TELESCOPE_BUTTON_Y = 22;  // blink window
constexpr int BLINK_X = 595, BLINK_Y = 735;                         // blink window
constexpr int QUIT_X = 242, QUIT_Y = 462;                           // control panel
constexpr int START_X = 60, PARK_X = 150, START_Y = 195;            // Telescope control
// The UTC clock and the Sidereal read-out of Telescope control.
constexpr int UTC_X = 490, UTC_Y = 90, UTC_W = 130, UTC_H = 30;
constexpr int SIDEREAL_X = 490, SIDEREAL_Y = 210, SIDEREAL_W = 150, SIDEREAL_H = 30;

std::vector<unsigned long> pixels(const xh::Capture& c, int x0, int y0, int w, int h)
{
    std::vector<unsigned long> px;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++) px.push_back(c.at(x, y));
    return px;
}

int blink_steps(const std::string& trace)
{
    int n = 0;
    for (size_t at = trace.find("blink "); at != std::string::npos; at = trace.find("blink ", at + 1))
        if (at == 0 || trace[at - 1] == '\n') n++;
    return n;
}

// Opens Telescope control with its button; w is the window once it is
// mapped and drawn.
bool open_telescope(const xh::Server& x, xh::Program& p, xh::WindowInfo& w)
{
    p.click_blinker(TELESCOPE_BUTTON_X, TELESCOPE_BUTTON_Y);
    if (!xh::wait_for([&] { return xh::find_window(x.display(), "Telescope control", &w); })) return false;
    xh::pause_ms(700);
    return xh::find_window(x.display(), "Telescope control", &w);
}

std::string fake_tx_path()
{
    return std::string(VK_SOURCE_DIR) + "/tests/support/fake_tx:" + (getenv("PATH") ? getenv("PATH") : "");
}

TEST(TelescopeProgram, OpensRunsTheSettingsTemplatesAndCloses)
{
    xh::Server x;
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"),
                   "DISPLAY_DELAY 0.0\nTEL_POINT goto RA DEC\nTEL_PARK park\n");
    setenv("PATH", fake_tx_path().c_str(), 1);
    xh::Program p(x, home);
    p.start({}, {"FAKE_TX_DIR=" + home.path()});
    ASSERT_TRUE(p.wait_ready()) << p.err();

    // The "Telescope control" button, top right of the blink window.
    p.click_blinker(885, 22);
    xh::WindowInfo w;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Telescope control", &w); })) << p.err();
    EXPECT_EQ(w.w, 765);
    EXPECT_EQ(w.h, 590);
    xh::pause_ms(300);
    xh::find_window(x.display(), "Telescope control", &w);

    // Go! with the start-up target 0, 0, which may stand below the
    // horizon at this hour: then Yes to the question.
    p.click_at(w.x + 75, w.y + 240);
    if (xh::wait_for([&] { return xh::find_window(x.display(), "Question"); }, 1500)) {
        ASSERT_TRUE(p.answer_question(true));
    }
    ASSERT_TRUE(xh::wait_for([&] { return !xh::read_file(home.file("call.1")).empty(); })) << p.err();
    EXPECT_EQ(xh::read_file(home.file("call.1")), std::string("goto\0" "00:00:00.00\0" "+00:00:00.0\0", 29));

    // A second press of the opening button, then Close.
    p.click_blinker(885, 22);
    xh::pause_ms(300);
    p.click_at(w.x + 60, w.y + 565);
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Telescope control"); }));
    EXPECT_TRUE(p.running());
}

// The close box does what Close does: the window goes, the program and its
// other windows stay, and the button opens the window again.
TEST(TelescopeProgram, CloseBoxClosesTheWindowOnly)
{
    xh::Server x;
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n");
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first opening" : "opened again");
        p.click_blinker(885, 22);
        xh::WindowInfo w;
        ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Telescope control", &w); })) << p.err();
        xh::pause_ms(300);
        xh::send_close(x.display(), w.id);
        EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Telescope control"); }));
        xh::pause_ms(300);
        EXPECT_TRUE(p.running());
        EXPECT_FALSE(xh::find_window(x.display(), "Question"));
        EXPECT_TRUE(xh::find_window(x.display(), "Vornaskel"));
    }
}

// While tx takes its time (5 s here) the program goes on: blinking steps,
// the clock read-outs of Telescope control change, and presses of the
// window's buttons meanwhile start no second command.
TEST(TelescopeProgram, TheProgramGoesOnWhileACommandRuns)
{
    xh::Server x;
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.2\nTEL_START start\nTEL_PARK park\n");
    for (const char* n : {"a", "b"})
        xh::write_fits(home.file(std::string(n) + ".fits"), 64, 48,
                       [n](int px, int py) { return 1000 + 300 * (n[0] - 'a') + (px * 7 + py * 13) % 50; });
    setenv("PATH", fake_tx_path().c_str(), 1);
    xh::Program p(x, home);
    p.start({home.file("a.fits"), home.file("b.fits")},
            {"FAKE_TX_DIR=" + home.path(), "FAKE_TX_SLEEP=5", "VORNASKEL_TRACE=" + home.file("trace")});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    p.click_blinker(BLINK_X, BLINK_Y);
    ASSERT_TRUE(xh::wait_for([&] { return blink_steps(xh::read_file(home.file("trace"))) >= 2; })) << p.err();
    xh::WindowInfo w;
    ASSERT_TRUE(open_telescope(x, p, w)) << p.err();

    p.click_at(w.x + START_X, w.y + START_Y);
    ASSERT_TRUE(xh::wait_for([&] { return !xh::read_file(home.file("pid.1")).empty(); })) << p.err();
    xh::pause_ms(300);
    int steps = blink_steps(xh::read_file(home.file("trace")));
    xh::Capture before = xh::capture(x.display(), w.id);
    p.click_at(w.x + START_X, w.y + START_Y);
    p.click_at(w.x + PARK_X, w.y + START_Y);
    xh::pause_ms(2000);
    ASSERT_TRUE(xh::read_file(home.file("end.1")).empty()) << "the stand-in ended early";
    xh::Capture during = xh::capture(x.display(), w.id);
    EXPECT_GE(blink_steps(xh::read_file(home.file("trace"))), steps + 4) << "blinking stopped";
    EXPECT_NE(pixels(before, UTC_X, UTC_Y, UTC_W, UTC_H), pixels(during, UTC_X, UTC_Y, UTC_W, UTC_H))
        << "the UTC clock stood still";
    EXPECT_NE(pixels(before, SIDEREAL_X, SIDEREAL_Y, SIDEREAL_W, SIDEREAL_H),
              pixels(during, SIDEREAL_X, SIDEREAL_Y, SIDEREAL_W, SIDEREAL_H))
        << "the Sidereal read-out stood still";
    // The close box is the window's input too.
    xh::send_close(x.display(), w.id);
    xh::pause_ms(300);
    EXPECT_TRUE(xh::find_window(x.display(), "Telescope control")) << "closed during the command";

    ASSERT_TRUE(xh::wait_for([&] { return !xh::read_file(home.file("end.1")).empty(); }, 10000))
        << p.err() << " count " << xh::read_file(home.file("count"));
    xh::pause_ms(1000);
    EXPECT_EQ(xh::read_file(home.file("count")), "1\n") << "a press during the command ran a second one";
    // Afterwards the window takes its buttons again.
    p.click_at(w.x + PARK_X, w.y + START_Y);
    ASSERT_TRUE(xh::wait_for([&] { return !xh::read_file(home.file("end.2")).empty(); })) << p.err();
    EXPECT_EQ(xh::read_file(home.file("call.2")), std::string("park\0", 5));
    EXPECT_TRUE(p.running());
}

// Quit while tx runs asks first: No leaves program and command running,
// Yes ends the command and then the program.
TEST(TelescopeProgram, QuitDuringACommandAsksAndEndsIt)
{
    xh::Server x;
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nTEL_START start\n");
    setenv("PATH", fake_tx_path().c_str(), 1);
    xh::Program p(x, home);
    p.start({}, {"FAKE_TX_DIR=" + home.path(), "FAKE_TX_SLEEP=60"});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    xh::WindowInfo w;
    ASSERT_TRUE(open_telescope(x, p, w)) << p.err();
    p.click_at(w.x + START_X, w.y + START_Y);
    ASSERT_TRUE(xh::wait_for([&] { return !xh::read_file(home.file("pid.1")).empty(); })) << p.err();
    const pid_t tx = static_cast<pid_t>(atoi(xh::read_file(home.file("pid.1")).c_str()));
    ASSERT_GT(tx, 0);

    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(false)) << "Quit asked nothing";
    xh::pause_ms(500);
    EXPECT_TRUE(p.running());
    EXPECT_FALSE(vktest::process_ended(tx)) << "No ended the command";

    p.click_panel(QUIT_X, QUIT_Y);
    ASSERT_TRUE(p.answer_question(true)) << "Quit asked nothing";
    EXPECT_EQ(p.wait_exit_status(10000), 0) << p.err();
    EXPECT_TRUE(xh::wait_for([&] { return vktest::process_ended(tx); }, 5000)) << "the command outlived the program";
    EXPECT_TRUE(xh::read_file(home.file("end.1")).empty()) << "the command ran to its end";
}

}  // namespace
