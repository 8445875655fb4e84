// The interactive program under a private X server: start-up, windows,
// menus and Quit.
#include "xharness.hpp"

namespace {

// Control-panel positions (window coordinates) of the buttons the tests press.
constexpr int QUIT_X = 242, QUIT_Y = 462;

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

}  // namespace
