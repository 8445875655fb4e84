// The Telescope control window in the real program: opened by the blink
// window's button, running the settings file's templates through the
// stand-in tx first on PATH, and closed by its Close button.
#include "xharness.hpp"

namespace {

TEST(TelescopeProgram, OpensRunsTheSettingsTemplatesAndCloses)
{
    xh::Server x;
    ASSERT_TRUE(x.ok()) << "no private X server";
    xh::TempDir home;
    xh::write_file(home.file(".vornaskelrc"),
                   "DISPLAY_DELAY 0.0\nTEL_POINT goto RA DEC\nTEL_PARK park\n");
    std::string path = std::string(VK_SOURCE_DIR) + "/tests/support/fake_tx:" + (getenv("PATH") ? getenv("PATH") : "");
    xh::Program p(x, home);
    setenv("PATH", path.c_str(), 1);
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

}  // namespace
