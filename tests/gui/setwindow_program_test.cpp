// The Settings window in the real program: Astrometry -> Settings opens it,
// choosing the item again while it is open keeps one window, and Save
// rewrites the settings file with what was read at start-up.
#include "xharness.hpp"

namespace {

class SettingsProgram : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "no private X server"; }

    bool wait_window(const std::string& title, xh::WindowInfo* w = nullptr)
    {
        return xh::wait_for([&] { return xh::find_window(x.display(), title, w); });
    }

    int count_windows(const std::string& title)
    {
        int n = 0;
        for (const xh::WindowInfo& w : xh::windows(x.display())) n += w.title == title;
        return n;
    }

    xh::Server x;
    xh::TempDir home;
};

}  // namespace

TEST_F(SettingsProgram, MenuItemOpensTheWindowOnceAndSaveRewritesTheFile)
{
    const std::string rc = home.file(".vornaskelrc");
    xh::write_file(rc, "DISPLAY_DELAY 0.7\nDELAY_UNKNOWN 1\nOBSERVATORY 106\nCOLOR 1\n");
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();

    ASSERT_TRUE(p.astrometry(10));
    xh::WindowInfo w;
    ASSERT_TRUE(wait_window("Settings", &w)) << p.err();
    xh::pause_ms(300);
    // The item again while the window's own loop runs: still one window.
    ASSERT_TRUE(p.astrometry(10));
    xh::pause_ms(500);
    EXPECT_EQ(count_windows("Settings"), 1);
    EXPECT_TRUE(p.running());

    p.click_at(w.x + 25 + 52, w.y + 390 + 22);  // "Save"
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Settings"); })) << p.err();
    std::string text = xh::read_file(rc);
    EXPECT_NE(text.find("OBSERVATORY 106\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPLAY_COLOR 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DISPLAY_DELAY 0.7\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("DELAY_UNKNOWN"), std::string::npos) << text;
    EXPECT_TRUE(p.running());
}

// A typo in the file's observatory code is reported and never becomes
// another observatory: the window shows the code before it and Save keeps
// that one.
TEST_F(SettingsProgram, ObservatoryCodeTypoInTheFileIsNotSaved)
{
    const std::string rc = home.file(".vornaskelrc");
    xh::write_file(rc, "DISPLAY_DELAY 0.0\nOBSERVATORY 568\nOBSERVATORY 1O6\n");
    xh::Program p(x, home);
    p.start({});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    EXPECT_NE(p.err().find("Value 1O6 of OBSERVATORY out of range, ignored: the observatory code must be three "
                           "digits (such as 020) or a letter and two digits (such as K88).\n"),
              std::string::npos)
        << p.err();

    ASSERT_TRUE(p.astrometry(10));
    xh::WindowInfo w;
    ASSERT_TRUE(wait_window("Settings", &w)) << p.err();
    xh::pause_ms(300);
    p.click_at(w.x + 25 + 52, w.y + 390 + 22);  // "Save"
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Settings"); })) << p.err();
    const std::string text = xh::read_file(rc);
    EXPECT_NE(text.find("\nOBSERVATORY 568\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("OBSERVATORY 1\n"), std::string::npos) << text;
    EXPECT_TRUE(p.running());
}
