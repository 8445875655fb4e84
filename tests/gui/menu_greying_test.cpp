// The Astrometry menu of the blink window under a real X server, following
// the frame events: a load opens the frame's items, stars found or loaded on
// the frame on the canvas open Match stars and Save star list, a match opens
// Do astrometry.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "blink.hpp"
#include "blinkgui_forms.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "menu_greying.hpp"
#include "pelunkar/utilities.hpp"
#include "settings.hpp"
#include "support/small_fits.hpp"
#include "support/synth_stars.hpp"
#include "support/tempdir.hpp"
#include "support/toolkit.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"
#include "gui_state.hpp"
#include "window_links.hpp"

namespace {

class MenuGreying : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vktest::open_toolkit("menu_greying_test")) << vktest::no_display(); }

    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        if (!gui.fd_blinker) gui.fd_blinker = create_form_blinker();
        // The menu as the start-up leaves it: the frame items greyed.
        fl_set_menu(gui.fd_blinker->astrometry, ASTROMETRY_MENU);
        for (int item = ITEM_EDIT_PARAMETERS; item <= ITEM_OPTIONS; item++) set_astrometry_item(item, false);
        install_menu_greying();
    }
    void TearDown() override
    {
        install_null_hooks();
        if (state.log && state.log != stdout) fclose(state.log);
        state.log = stdout;
    }

    // The items that can be chosen.
    static std::set<int> open_items()
    {
        std::set<int> open;
        for (int item = 1; item <= ASTROMETRY_ITEMS; item++)
            if (!(fl_get_menu_item_mode(gui.fd_blinker->astrometry, item) & FL_PUP_GREY)) open.insert(item);
        return open;
    }

    // A generated 600 x 500 field with its USNO catalog; returns the image.
    std::string field()
    {
        synth::FieldSpec spec;
        spec.width = 600;
        spec.height = 500;
        spec.stars = 200;
        spec.mag_min = 11;
        spec.mag_max = 16.5;
        synth::Generated g;
        std::string error;
        EXPECT_TRUE(synth::generate(spec, dir.path(), "field", g, &error)) << error;
        EXPECT_TRUE(synth::write_usno_catalog(dir / "usno", vktest::usno_stars(synth::make_stars(spec))));
        catalog[CAT_USNO].use = 1;
        catalog[CAT_USNO].path = dir / "usno";
        return g.images[0];
    }

    vktest::TempDir dir{"vk_menu_"};
};

const std::set<int> kAlways = {ITEM_CATALOGS, ITEM_SETTINGS, ITEM_MAIL_RESULTS, ITEM_SHOW_REPORT};

std::set<int> with(std::set<int> items, std::initializer_list<int> more)
{
    items.insert(more);
    return items;
}

}  // namespace

TEST_F(MenuGreying, ItemsOpenAsTheShownFrameAllowsThem)
{
    const std::string image = field();
    EXPECT_EQ(open_items(), kAlways);

    // A file that does not load opens nothing.
    EXPECT_EQ(load_new_frame(dir / "missing.fits"), -1);
    EXPECT_EQ(open_items(), kAlways);

    ASSERT_EQ(load_new_frame(image), 0);
    const std::set<int> loaded =
        with(kAlways, {ITEM_EDIT_PARAMETERS, ITEM_LOAD_STAR_LIST, ITEM_DETECT_STARS, ITEM_OPTIONS});
    EXPECT_EQ(open_items(), loaded);

    // Stars on an unmatched frame: Match stars and Save star list.
    ASSERT_GT(detect_and_mark_stars(frame, 0), 80);
    EXPECT_EQ(open_items(), with(loaded, {ITEM_MATCH_STARS, ITEM_SAVE_STAR_LIST}));

    // The plain detection of the batch programs marks nothing and opens nothing.
    for (int item : {ITEM_MATCH_STARS, ITEM_SAVE_STAR_LIST}) set_astrometry_item(item, false);
    ASSERT_GT(detect_stars(frame, 0), 80);
    EXPECT_EQ(open_items(), loaded);

    ASSERT_GT(detect_and_mark_stars(frame, 0), 80);
    ASSERT_EQ(match_and_report_stars(frame, 0), VK_OK);
    EXPECT_EQ(open_items(), with(loaded, {ITEM_MATCH_STARS, ITEM_SAVE_STAR_LIST, ITEM_DO_ASTROMETRY}));
}

TEST_F(MenuGreying, OnlyTheFrameOnTheCanvasOpensItems)
{
    const std::string image = field();
    ASSERT_EQ(load_new_frame(image), 0);
    ASSERT_EQ(load_new_frame(image), 1);
    const std::set<int> loaded = open_items();

    // Frame 0 is shown: stars found on frame 1 leave the menu as it is.
    state.slot[0] = state.slot[1] = 0;
    ASSERT_GT(detect_and_mark_stars(frame, 1), 80);
    EXPECT_EQ(open_items(), loaded);

    // A loaded list whose header has a magnitude zero point is matched.
    vktest::write_file(make_output_filename(image, "dat"),
                       "Input file name: field.fits time:2451545.0 magfac: 2.000000e+00\n1 10 20 300\n");
    ASSERT_EQ(load_star_list(frame, 0, StarListPath::Suggested), VK_OK);
    EXPECT_EQ(open_items(), with(loaded, {ITEM_MATCH_STARS, ITEM_SAVE_STAR_LIST, ITEM_DO_ASTROMETRY}));
}
