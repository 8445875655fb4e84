// The FITS header window under a real X server: the panel's FITS button
// lists the header cards of the side's frame, or the reasons it cannot be
// read; Close empties it and gives the button back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blink.hpp"
#include "blinkgui_forms.hpp"
#include "blinkgui_panel.hpp"
#include "fitsopen.hpp"
#include "hooks.hpp"
#include "support/header_value.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"
#include "support/toolkit.hpp"
#include "gui_state.hpp"

namespace {

using Lines = std::vector<std::string>;

class HeaderWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(vktest::open_toolkit("header_window_test")) << vktest::no_display();
        gui.fd_setting = create_form_setting();
    }
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        state.nframes = 1;
        state.slot[1] = 0;
    }
    void TearDown() override
    {
        close_header(1);
        vktest::settle();
    }

    // The lines the right side's header window lists.
    static Lines listed()
    {
        Lines out;
        FL_OBJECT* list = gui.fd_Edit[1]->browser;
        for (int i = 1; i <= fl_get_browser_maxline(list); i++) out.push_back(fl_get_browser_line(list, i));
        return out;
    }

    vktest::TempDir dir;
};

}  // namespace

TEST_F(HeaderWindow, ListsTheCardsOrWhyTheyCannotBeRead)
{
    const std::string plain = dir.file("night.fits");
    ASSERT_TRUE(vktest::write_image(plain, 6, 4, [](int x, int) { return long(x); },
                                    [](fitsfile* f, int* status) { ffpkys(f, "OBJECT", "K00QC3W", "target", status); }));
    ASSERT_TRUE(vktest::write_gzip(dir.file("night.fits.gz"), vktest::read_file(plain)));
    Lines cards = vktest::cards(plain);
    cards.push_back("END");
    struct Case {
        const char* name;
        bool readable;
    } cases[] = {{"night.fits", true}, {"night.fits.gz", true}, {"gone.fits", false}};
    FL_OBJECT* button = gui.fd_setting->fits2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frame[0].filename = dir.file(c.name);
        // The reasons the core gives for this file, read before the window
        // takes its own.
        const HeaderCards core = read_header_cards(frame[0].filename);
        fitsC(button, 1);
        vktest::settle();
        ASSERT_NE(gui.fd_Edit[1], nullptr);
        EXPECT_TRUE(fl_form_is_visible(gui.fd_Edit[1]->Edit));
        EXPECT_EQ(vktest::window_title(gui.fd_Edit[1]->Edit->window), frame[0].filename);
        EXPECT_FALSE(fl_object_is_active(button));
        EXPECT_EQ(state.header_open[1], 1);
        if (c.readable) {
            EXPECT_EQ(listed(), cards);
        } else {
            // Each reason on its line, then a blank line.
            ASSERT_FALSE(core.messages.empty());
            Lines reasons = core.messages;
            reasons.push_back("");
            EXPECT_EQ(listed(), reasons);
        }
        close_header(1);
        vktest::settle();
        EXPECT_FALSE(fl_form_is_visible(gui.fd_Edit[1]->Edit));
        EXPECT_TRUE(fl_object_is_active(button));
        EXPECT_EQ(state.header_open[1], 0);
        EXPECT_EQ(fl_get_browser_maxline(gui.fd_Edit[1]->browser), 0);
    }
}
