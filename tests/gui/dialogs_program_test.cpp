// The frame dialogs in the real program: a catalog switched on and its path
// typed in the Star catalogs window makes Match stars solve a generated
// field; a catalog path from the settings file is found at start-up without
// any window; erasing the last frame closes Image parameters and Image
// options; "Write to file" that cannot write the image says so in an alert.
#include "xharness.hpp"

#include <filesystem>

#include "support/small_fits.hpp"
#include "support/synth_stars.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace {

class DialogsProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        synth::FieldSpec spec;
        spec.width = 600;
        spec.height = 500;
        spec.stars = 200;
        spec.mag_min = 11;
        spec.mag_max = 16.5;
        spec.rotation = 5.0;
        // The header's pointing is 20" and 0.3 degrees off.
        spec.err_ra_arcsec = 15;
        spec.err_dec_arcsec = -12;
        spec.err_rot_deg = 0.3;
        synth::Generated g;
        std::string error;
        ASSERT_TRUE(synth::generate(spec, home.path(), "field", g, &error)) << error;
        image = g.images[0];
        usno = home.file("usno");
        ASSERT_TRUE(synth::write_usno_catalog(usno, vktest::usno_stars(g.info.stars)));
    }

    // Chooses an Astrometry item once the menu shows it selectable (the
    // program handles an earlier choice after the menu has closed).
    bool choose_when_active(xh::Program& p, int item)
    {
        for (int i = 0; i < 20; i++) {
            std::vector<bool> items = p.astrometry_items();
            if (static_cast<int>(items.size()) == 12 && items[static_cast<size_t>(item - 1)])
                return p.astrometry(item);
            xh::pause_ms(300);
        }
        return false;
    }

    bool wait_window(const std::string& title, xh::WindowInfo* w = nullptr, int limit_ms = 15000)
    {
        return xh::wait_for([&] { return xh::find_window(x.display(), title, w); }, limit_ms);
    }

    bool wait_gone(const std::string& title)
    {
        return xh::wait_for([&] { return !xh::find_window(x.display(), title); });
    }

    xh::Server x;
    xh::TempDir home;
    std::string image, usno;
};

}  // namespace

TEST_F(DialogsProgram, CatalogSwitchedOnInTheWindowLetsMatchStarsSolveTheField)
{
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n");
    xh::Program p(x, home);
    p.start({image});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    ASSERT_TRUE(choose_when_active(p, 2));  // Detect stars

    ASSERT_TRUE(p.astrometry(9));
    xh::WindowInfo cat;
    ASSERT_TRUE(wait_window("Star catalogs", &cat));
    xh::pause_ms(300);
    p.click_at(cat.x + 45, cat.y + 72);      // "USNO SA 1.0"
    p.click_at(cat.x + 430, cat.y + 72);     // its "Path:" field
    p.xdo({"type", "--delay", "5", usno});
    p.xdo({"key", "Return"});
    xh::pause_ms(200);
    p.click_at(cat.x + 312, cat.y + 295);    // "OK"
    ASSERT_TRUE(wait_gone("Star catalogs"));

    ASSERT_TRUE(choose_when_active(p, 3));  // Match stars
    EXPECT_TRUE(wait_window("WCS values", nullptr, 60000)) << p.err();
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.err().find("Please, select"), std::string::npos);
}

TEST_F(DialogsProgram, CatalogPathFromTheSettingsFileIsFoundAtStartUp)
{
    // The catalog lacks its first zone file; the probe still finds it.
    std::filesystem::remove(usno + "/zone0000.cat");
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nUSNO_PATH " + usno + "\n");
    xh::Program p(x, home);
    p.start({image});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    ASSERT_TRUE(choose_when_active(p, 2));
    ASSERT_TRUE(choose_when_active(p, 3));
    EXPECT_TRUE(wait_window("WCS values", nullptr, 60000)) << p.err();
    EXPECT_TRUE(p.running());
}

TEST_F(DialogsProgram, ErasingTheLastFrameClosesTheFrameDialogs)
{
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\n");
    xh::Program p(x, home);
    p.start({image});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    // Without a window manager the dialogs open over the control panel:
    // each is moved aside.
    xh::WindowInfo w;
    ASSERT_TRUE(choose_when_active(p, 1));
    ASSERT_TRUE(wait_window("Image parameters", &w));
    p.xdo({"windowmove", std::to_string(w.id), "450", "100"});
    ASSERT_TRUE(choose_when_active(p, 8));
    ASSERT_TRUE(wait_window("Image options", &w));
    p.xdo({"windowmove", std::to_string(w.id), "450", "600"});
    xh::pause_ms(300);
    // Both items stay greyed while their windows are open.
    std::vector<bool> items = p.astrometry_items();
    ASSERT_EQ(items.size(), 12u);
    EXPECT_FALSE(items[0]);
    EXPECT_FALSE(items[7]);

    p.click_panel(105 + 42, 418 + 12);       // "Erase" of side 0
    EXPECT_TRUE(wait_gone("Image options"));
    EXPECT_TRUE(wait_gone("Image parameters"));
    EXPECT_TRUE(p.running());
}

// "Write to file" in the WCS window on a gzip image: the solution cannot go
// into it, an alert says so, and the image is as it was.
TEST_F(DialogsProgram, WriteToFileThatCannotWriteTheImageSaysSo)
{
    const std::string gz = image + ".gz";
    ASSERT_TRUE(vktest::write_gzip(gz, xh::read_file(image)));
    const std::string bytes = xh::read_file(gz);
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nUSNO_PATH " + usno + "\n");
    xh::Program p(x, home);
    p.start({gz});
    ASSERT_TRUE(p.wait_ready()) << p.err();
    ASSERT_TRUE(choose_when_active(p, 2));
    ASSERT_TRUE(choose_when_active(p, 3));
    xh::WindowInfo w;
    ASSERT_TRUE(wait_window("WCS values", &w, 60000)) << p.err();
    xh::pause_ms(300);
    p.click_at(w.x + 160 + 55, w.y + 405 + 22);  // "Write to file"
    xh::WindowInfo alert;
    ASSERT_TRUE(wait_window("Alert", &alert)) << p.err();
    EXPECT_TRUE(wait_gone("WCS values"));
    EXPECT_EQ(xh::read_file(gz), bytes);
    xh::pause_ms(200);
    p.click_at(alert.x + alert.w / 2, alert.y + alert.h - 25);
    EXPECT_TRUE(wait_gone("Alert"));
    EXPECT_TRUE(p.running());
    EXPECT_EQ(xh::read_file(gz), bytes);
}
