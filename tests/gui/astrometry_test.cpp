// The star-list items of the Astrometry menu in the real program: Detect
// stars, Save star list and Load star list on a generated field, with the
// menu greying that follows the stars-detected and matched flags.
#include "xharness.hpp"

#include "synth/synth.hpp"

namespace {

class Astrometry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n");
        synth::FieldSpec spec;
        spec.width = 512;
        spec.height = 512;
        spec.stars = 100;
        synth::Generated g;
        std::string error;
        ASSERT_TRUE(synth::generate(spec, home.path(), "field", g, &error)) << error;
        image = g.images[0];
    }

    // Presses Ready in the open file selector, which proposes the file.
    bool accept_file_selector(xh::Program& p)
    {
        xh::WindowInfo fs;
        if (!xh::wait_for([&] { return xh::find_window(x.display(), "FileSelector", &fs); })) return false;
        xh::pause_ms(300);
        p.click_at(fs.x + 270, fs.y + 267);
        return xh::wait_for([&] { return !xh::find_window(x.display(), "FileSelector"); });
    }

    // The menu items, asked until they show what is expected (a choice is
    // handled by the program after the menu closes).
    std::vector<bool> items_when(xh::Program& p, const std::vector<bool>& expected)
    {
        std::vector<bool> items;
        for (int i = 0; i < 10; i++) {
            items = p.astrometry_items();
            if (items == expected) break;
            xh::pause_ms(300);
        }
        return items;
    }

    xh::Server x;
    xh::TempDir home;
    std::string image;
};

// Which of the twelve Astrometry items are active: Edit parameters, Detect
// stars, Load star list and Options with a frame; Match stars and Save star
// list with stars; Do astrometry when matched; the last four always.
std::vector<bool> expected_items(bool stars, bool matched)
{
    return {true, true, stars, stars, true, matched, false, true, true, true, true, true};
}

}  // namespace

TEST_F(Astrometry, DetectSaveAndLoadFollowTheMenuGreying)
{
    xh::Program p(x, home);
    p.start({image});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    EXPECT_EQ(items_when(p, expected_items(false, false)), expected_items(false, false));

    // Detect stars: red circles on the canvas, Match and Save enabled.
    ASSERT_TRUE(p.astrometry(2));
    EXPECT_EQ(items_when(p, expected_items(true, false)), expected_items(true, false));
    xh::Capture c = p.blinker_capture();
    int red = 0;
    for (int yy = 0; yy < c.h; yy++)
        for (int xx = 0; xx < c.w; xx++) {
            unsigned long v = c.at(xx, yy);
            if (((v >> 16) & 255) > 200 && ((v >> 8) & 255) < 60 && (v & 255) < 60) red++;
        }
    EXPECT_GT(red, 500);

    // Save star list: the selector proposes field.dat beside the image.
    ASSERT_TRUE(p.astrometry(4));
    ASSERT_TRUE(accept_file_selector(p));
    std::string list = home.file("field.dat");
    ASSERT_TRUE(xh::wait_for([&] { return xh::read_file(list).find("\n    ") != std::string::npos; }));
    std::string text = xh::read_file(list);
    EXPECT_EQ(text.rfind("Input file name: " + image + " time:", 0), 0u) << text.substr(0, 100);
    EXPECT_NE(text.find(" magfac: 0.000000e+00\n"), std::string::npos);

    // Load star list: a list of a matched frame enables Do astrometry.
    xh::write_file(list, "Input file name: " + image + " time:2451545.0 magfac: 9.500000e+00\n"
                         "    0  100.00  100.00     5000.00 150.01 30.01\n"
                         "    1  200.00  300.00     3000.00 150.02 30.02\n");
    ASSERT_TRUE(p.astrometry(5));
    ASSERT_TRUE(accept_file_selector(p));
    EXPECT_EQ(items_when(p, expected_items(true, true)), expected_items(true, true));
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.err(), "");
}

// An image named plate.dat proposes itself as its star list: accepting the
// proposal gives an alert and leaves the image as it was.
TEST_F(Astrometry, SaveStarListNeverWritesOverTheImage)
{
    const std::string plate = home.file("plate.dat");
    const std::string bytes = xh::read_file(image);
    xh::write_file(plate, bytes);
    xh::Program p(x, home);
    p.start({plate});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    ASSERT_TRUE(p.astrometry(2));
    EXPECT_EQ(items_when(p, expected_items(true, false)), expected_items(true, false));

    ASSERT_TRUE(p.astrometry(4));
    ASSERT_TRUE(accept_file_selector(p));
    xh::WindowInfo alert;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Alert", &alert); }, 5000)) << p.err();
    EXPECT_EQ(xh::read_file(plate), bytes);
    xh::pause_ms(200);
    p.click_at(alert.x + alert.w / 2, alert.y + alert.h - 25);
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Alert"); }, 5000));
    EXPECT_EQ(xh::read_file(plate), bytes);
    EXPECT_TRUE(p.running());
}
