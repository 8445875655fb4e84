// The astrometry report window under a real X server: a star match on a
// generated field fills it through the report hook, it keeps its rows while
// hidden, saves them, and shows lines verbatim.
#include <gtest/gtest.h>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "report.hpp"
#include "report_form.hpp"
#include "support/synth_stars.hpp"
#include "support/toolkit.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"
#include "gui_state.hpp"
// After the toolkit: it leaves Xlib's None and Bool macros out of the way.
#include "xharness.hpp"

namespace {

using vktest::settle;
using vktest::window_title;
using Lines = std::vector<std::string>;

std::string chosen_file;

class ReportWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(vktest::open_toolkit("report_window_test")) << vktest::no_display();
    }
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        hooks.fill_report = fill_report_window;
        hooks.select_file = [](int, const char*, std::string&, std::string&, std::string&) { return chosen_file; };
    }

    static Lines shown()
    {
        Lines out;
        FL_OBJECT* list = gui.fd_Report->report;
        for (int i = 1; i <= fl_get_browser_maxline(list); i++) out.push_back(fl_get_browser_line(list, i));
        return out;
    }

    // Pixels of the report list that are clearly red.
    static int red_pixels()
    {
        settle();
        FD_Report* fd = gui.fd_Report;
        xh::Capture c = xh::capture(fl_get_display(), fd->Report->window);
        int red = 0;
        FL_OBJECT* l = fd->report;
        for (int y = l->y; y < l->y + l->h; y++)
            for (int x = l->x; x < l->x + l->w; x++) {
                unsigned long v = c.at(x, y);
                if (((v >> 16) & 255) > 180 && ((v >> 8) & 255) < 80 && (v & 255) < 80) red++;
            }
        return red;
    }

    xh::TempDir dir;
};

}  // namespace

TEST_F(ReportWindow, MatchStarsFillsItAndShowReportShowsItAgain)
{
    synth::FieldSpec spec;
    spec.width = 600;
    spec.height = 500;
    spec.stars = 200;
    spec.mag_min = 11;
    spec.mag_max = 16.5;
    spec.rotation = 5;
    spec.err_ra_arcsec = 12;
    synth::Generated g;
    std::string error;
    ASSERT_TRUE(synth::generate(spec, dir.path(), "field", g, &error)) << error;
    ASSERT_TRUE(synth::write_usno_catalog(dir.file("usno"), vktest::usno_stars(synth::make_stars(spec))));

    ASSERT_EQ(load_new_frame(g.images[0]), 0);
    ASSERT_GT(detect_and_mark_stars(frame, 0), 80);
    catalog[CAT_USNO].use = 1;
    catalog[CAT_USNO].path = dir.file("usno");
    ASSERT_EQ(gui.fd_Report, nullptr);
    ASSERT_EQ(match_and_report_stars(frame, 0), VK_OK);
    settle();

    FD_Report* fd = gui.fd_Report;
    ASSERT_NE(fd, nullptr);
    EXPECT_TRUE(fl_form_is_visible(fd->Report));
    EXPECT_EQ(window_title(fd->Report->window), "Astrometry report");
    EXPECT_EQ(fd->Report->w, 1020);
    EXPECT_EQ(fd->Report->h, 650);
    Lines rows = shown();
    ASSERT_GT(rows.size(), 20u);
    EXPECT_EQ(rows, report_lines);
    EXPECT_EQ(rows[0], "Image no.     RA       DEC          Cat. no.       RA        DEC        err");
    EXPECT_EQ(rows[rows.size() - 3], std::string(77, '-'));
    EXPECT_EQ(rows[rows.size() - 2], "Number of reference stars: " + std::to_string(rows.size() - 4));
    EXPECT_EQ(rows.back().rfind("Average residual: ", 0), 0u);

    // Close hides it; Show report brings it back with the same rows.
    hide_report();
    settle();
    EXPECT_FALSE(fl_form_is_visible(fd->Report));
    show_report();
    settle();
    EXPECT_TRUE(fl_form_is_visible(fd->Report));
    EXPECT_EQ(shown(), rows);

    // Save writes the rows; a cancelled selector writes nothing.
    chosen_file = dir.file("night.rep");
    savereportC(fd->save, 0);
    std::string expected;
    for (const std::string& r : rows) expected += r + "\n";
    EXPECT_EQ(xh::read_file(chosen_file), expected);
    chosen_file.clear();
    EXPECT_EQ(save_report(), 1);

    // A second match replaces the rows.
    fill_report_window({"only"});
    EXPECT_EQ(shown(), Lines{"only"});
}

TEST_F(ReportWindow, LinesAreShownVerbatim)
{
    const Lines lines = {"@C1XXXXXXXXXXXXXXXXXXXXXXXX", "@C1@b@l no format codes"};
    fill_report_window(lines);
    EXPECT_EQ(shown(), lines);
    EXPECT_EQ(red_pixels(), 0);
    // The same lines with the list's format codes on would be drawn in red.
    fl_set_browser_specialkey(gui.fd_Report->report, '@');
    fill_report_window(lines);
    EXPECT_GT(red_pixels(), 0);
    hide_report();
}
