// The Star catalogs, Image parameters and Image options windows under a real
// X server, driven through their callbacks: what they show, what their
// fields change in the records, and that opening an open window raises it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "blink.hpp"
#include "blinkcore.hpp"
#include "catalogs.hpp"
#include "catalogs_form.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "options.hpp"
#include "options_form.hpp"
#include "parameters.hpp"
#include "parameters_form.hpp"
#include "settings.hpp"
#include "support/tempdir.hpp"
#include "support/toolkit.hpp"
#include "synth/synth.hpp"
#include "time.hpp"
#include "gui_state.hpp"

namespace {

using vktest::settle;
using vktest::window_title;

using vktest::input;
using vktest::enter;

class Dialogs : public testing::Test {
protected:
    // The toolkit is opened once for the whole suite; without a display every test fails here with
    // the no_display message.
    static void SetUpTestSuite() { ASSERT_TRUE(vktest::open_toolkit("dialogs_test")) << vktest::no_display(); }

    void SetUp() override
    {
        // Each test starts from freshly initialised globals and null hooks, so a hook a test sets,
        // such as hooks.alert, is set again only by that test.
        init_globals();
        install_null_hooks();
        menu_form = fl_bgn_form(FL_UP_BOX, 200, 60);
        menu = fl_add_menu(FL_PULLDOWN_MENU, 10, 10, 100, 30, "Astrometry");
        // Items are numbered 1 to 12, so greyed(n) reads the same item the tests pass to the
        // edit_* calls: 1 for parameters, 8 for options, 9 for catalogs.
        fl_set_menu(menu, "1|2|3|4|5|6|7|8|9|10|11|12");
        fl_end_form();
    }
    void TearDown() override
    {
        // A dialog's structure in gui stays null until a test opens it, so only existing, visible
        // forms are hidden. They are not freed, and a later opening in the same test reuses the
        // same FD_ pointer, which several tests check.
        FL_FORM* forms[3] = {gui.fd_Catalog ? gui.fd_Catalog->Catalog : nullptr,
                             gui.fd_Parameters ? gui.fd_Parameters->Parameters : nullptr,
                             gui.fd_Options ? gui.fd_Options->Options : nullptr};
        for (FL_FORM* f : forms)
            if (f && fl_form_is_visible(f)) fl_hide_form(f);
        fl_free_form(menu_form);
        // Typing a log file name leaves state.log open on a file in this test's directory; it is
        // closed and logging goes back to stdout before the next test.
        if (state.log && state.log != stdout) fclose(state.log);
        state.log = stdout;
        settle();
    }

    // A generated 300 x 200 frame loaded as frame 0, shown on both sides.
    void load_field(bool wcs, double crpix = 0)
    {
        synth::FieldSpec spec;
        // The default crpix of 0 is passed through to the generator unchanged; with 1, the
        // reference pixel is the frame's first pixel.
        spec.crpix1 = spec.crpix2 = crpix;
        spec.width = 300;
        spec.height = 200;
        spec.stars = 40;
        // Without write_wcs the header has wcs_ok 0, so the parameters window fills in a WCS of
        // its own.
        spec.write_wcs = wcs;
        // A fixed date of 11 February 2003 at 21:10 gives the day, month and hour the date tests
        // read back, and the 28-day February they check.
        spec.date_obs = "2003-02-11";
        spec.ut = "21:10:00";
        synth::Generated g;
        std::string error;
        ASSERT_TRUE(synth::generate(spec, dir.path(), "field", g, &error)) << error;
        // Tests read frame[0], so the load must land in slot 0.
        ASSERT_EQ(load_new_frame(g.images[0]), 0);
    }

    // A dialog greys its menu item while its window is open; this tests the FL_PUP_GREY bit of
    // that item's mode.
    bool greyed(int item) { return fl_get_menu_item_mode(menu, item) & FL_PUP_GREY; }

    FL_FORM* menu_form = nullptr;
    FL_OBJECT* menu = nullptr;
    vktest::TempDir dir;
};

}  // namespace

// A frame whose reference pixel is its first pixel: the centre the window
// shows, typed again, leaves every read-out where it was.
TEST_F(Dialogs, ImageParametersCentreRetypedKeepsTheSky)
{
    // The read-outs at the image centre (150, 100) and at a corner (10, 190) are taken first, so
    // they can be compared after the centre is typed again.
    load_field(true, 1);
    Frame& f = frame[0];
    ASSERT_EQ(f.header.crpix1, 1);
    double ra0, dec0, ra_corner, dec_corner;
    ASSERT_TRUE(readout_sky(f.header, 150, 100, ra0, dec0));
    ASSERT_TRUE(readout_sky(f.header, 10, 190, ra_corner, dec_corner));
    edit_parameters(menu, 1);
    FD_Parameters* fd = gui.fd_Parameters;
    ASSERT_NE(fd, nullptr);
    settle();
    const std::string ra_shown = input(fd->rainput), dec_shown = input(fd->decinput);
    EXPECT_EQ(ra_shown, ra_text(f.ra));
    enter(fd->rainput, ra_shown);
    enter(fd->decinput, dec_shown);
    EXPECT_EQ(input(fd->rainput), ra_shown);
    EXPECT_EQ(input(fd->decinput), dec_shown);
    // separation_deg is in degrees and the limit is in arcseconds, so it is scaled by 3600; for
    // example, 0.00002 degrees is 0.072", which is under 0.1.
    auto moved = [](double ra1, double dec1, double ra2, double dec2) {
        return synth::separation_deg(ra1, dec1, ra2, dec2) * 3600;
    };
    double ra, dec;
    ASSERT_TRUE(readout_sky(f.header, 150, 100, ra, dec));
    EXPECT_LT(moved(ra, dec, ra0, dec0), 0.1);
    ASSERT_TRUE(readout_sky(f.header, 10, 190, ra, dec));
    EXPECT_LT(moved(ra, dec, ra_corner, dec_corner), 0.1);
    // The reference pixel also stays put: retyping the centre does not re-centre the WCS.
    EXPECT_EQ(f.header.crpix1, 1);
}

TEST_F(Dialogs, CatalogsShowTheProbedFlagsAndStoreWhatIsEntered)
{
    // Only zone1200.cat exists, and it is empty. After check_catalogs, USNO is on and ACT is off,
    // though both have this path.
    std::filesystem::create_directories(dir.file("usno"));
    vktest::write_file(dir.file("usno/zone1200.cat"), "");
    catalog[CAT_USNO].path = dir.file("usno");
    catalog[CAT_ACT].path = dir.file("usno");
    check_catalogs();

    edit_catalogs(menu, 9);
    FD_Catalog* fd = gui.fd_Catalog;
    ASSERT_NE(fd, nullptr);
    settle();
    EXPECT_TRUE(fl_form_is_visible(fd->Catalog));
    EXPECT_EQ(window_title(fd->Catalog->window), "Star catalogs");
    EXPECT_TRUE(greyed(9));
    EXPECT_EQ(fl_get_button(fd->usno), 1);
    EXPECT_EQ(fl_get_button(fd->act), 0);
    EXPECT_EQ(fl_get_button(fd->guide_north), 0);
    EXPECT_EQ(input(fd->usnodir), dir.file("usno"));
    EXPECT_EQ(input(fd->actdir), dir.file("usno"));
    EXPECT_EQ(input(fd->guidedir), "");

    // Switching a catalog on is taken as it is; the path is not probed again.
    fl_set_button(fd->guide_south, 1);
    // fl_set_button does not run the callback; calling it by hand acts like a click, which stores
    // the flag.
    fl_call_object_callback(fd->guide_south);
    EXPECT_EQ(catalog[CAT_GSC_SOUTH].use, 1);
    fl_set_button(fd->usno, 0);
    fl_call_object_callback(fd->usno);
    EXPECT_EQ(catalog[CAT_USNO].use, 0);

    // This path has 300 characters, so the stored size must be at least 301, one more than the
    // length.
    const std::string long_path = "/" + std::string(299, 'g');
    enter(fd->guidedir, long_path);
    EXPECT_EQ(catalog[CAT_GSC_NORTH].path, long_path);
    EXPECT_GE(catalog[CAT_GSC_NORTH].size, 301);
    enter(fd->actdir, "/act");
    EXPECT_EQ(catalog[CAT_ACT].path, "/act");

    // Opening it again raises the same window and shows the flags as set.
    edit_catalogs(menu, 9);
    settle();
    EXPECT_EQ(gui.fd_Catalog, fd);
    EXPECT_TRUE(fl_form_is_visible(fd->Catalog));
    EXPECT_EQ(fl_get_button(fd->usno), 0);
    EXPECT_EQ(fl_get_button(fd->guide_south), 1);
    // catalogs_ok_button gives the window's own OK button.
    EXPECT_EQ(catalogs_ok_button(), fd->ok);
    close_catalogs();
    EXPECT_FALSE(fl_form_is_visible(fd->Catalog));
}

TEST_F(Dialogs, ImageParametersShowTheFrameAndATimeEditMovesTheJulianDay)
{
    load_field(false);
    Frame& f = frame[0];
    ASSERT_EQ(f.header.wcs_ok, 0);
    const double jd0 = f.jd;

    edit_parameters(menu, 1);
    FD_Parameters* fd = gui.fd_Parameters;
    ASSERT_NE(fd, nullptr);
    settle();
    EXPECT_EQ(window_title(fd->Parameters->window), "Image parameters");
    EXPECT_TRUE(greyed(1));
    // With no WCS in the header, the centre shows zero right ascension and declination.
    EXPECT_EQ(input(fd->rainput), "0h00m00.00s");
    EXPECT_EQ(input(fd->decinput), "+0d00'00.00\"");
    EXPECT_EQ(input(fd->xpixel), "1.920");
    EXPECT_EQ(input(fd->year), "2003");
    EXPECT_EQ(input(fd->month), "2");
    EXPECT_EQ(input(fd->day), "11");
    EXPECT_EQ(input(fd->decday), parameter_text(f, PAR_DECDAY));
    // The frame now has the TAN WCS the window shows, centred on the image.
    EXPECT_EQ(f.header.wcs_ok, 1);
    EXPECT_EQ(f.header.proj, "-TAN");
    // The window's WCS is centred on the 300 x 200 frame: 150 and 100. A scale of 1.92" per pixel
    // is 1.92 / 3600, about 0.000533 degrees.
    EXPECT_DOUBLE_EQ(f.header.crpix1, 150.0);
    EXPECT_DOUBLE_EQ(f.header.crpix2, 100.0);
    EXPECT_DOUBLE_EQ(f.header.cdelt1, 1.92 / 3600);

    enter(fd->rainput, "10h00m00s");
    // 10 hours at 15 degrees per hour is 150 degrees.
    EXPECT_DOUBLE_EQ(f.header.crval1, 150.0);
    EXPECT_EQ(input(fd->rainput), "10h00m00.00s");

    enter(fd->hour, "3");
    EXPECT_EQ(f.hour, 3);
    EXPECT_DOUBLE_EQ(f.jd, julian_day(2003, 2, decimal_day(f)));
    // Going from 21:10 to 3:10 on the same day moves the time back 18 hours, 0.75 day, so the new
    // Julian day is more than 0.7 below the old one.
    EXPECT_LT(f.jd, jd0 - 0.7);
    EXPECT_EQ(input(fd->decday), parameter_text(f, PAR_DECDAY));

    enter(fd->decday, "20.25");
    EXPECT_EQ(input(fd->day), "20");
    // Decimal day 20.25 is day 20, and 0.25 × 24 gives hour 6.
    EXPECT_EQ(input(fd->hour), "6");
    EXPECT_DOUBLE_EQ(f.jd, julian_day(2003, 2, 20.25));

    enter(fd->observer, std::string(90, 'x'));
    // The observer name is cut to 70 characters.
    EXPECT_EQ(f.header.observer.size(), 70u);

    // The control panel's refresh follows the frame; opening again refreshes.
    f.ra = 187.5;
    refresh_parameters_window(0);
    // 187.5 degrees / 15 is 12.5 hours, shown as 12h30m.
    EXPECT_EQ(input(fd->rainput), "12h30m00.00s");
    f.xscale = 2.5;
    edit_parameters(menu, 1);
    EXPECT_EQ(gui.fd_Parameters, fd);
    EXPECT_EQ(input(fd->xpixel), "2.500");
    close_parameters();
    EXPECT_FALSE(fl_form_is_visible(fd->Parameters));
    // Once the window is closed, a refresh leaves its fields as they were.
    f.ra = 10;
    refresh_parameters_window(0);
    EXPECT_EQ(input(fd->rainput), "12h30m00.00s");
}

// Day 45, Hours 25 and Month 13 typed into the window are refused when
// the field is left: the alert the option checks show, and the field and
// the frame keep their values.
TEST_F(Dialogs, ImageParametersRefuseAnImpossibleDate)
{
    load_field(false);
    Frame& f = frame[0];
    edit_parameters(menu, 1);
    FD_Parameters* fd = gui.fd_Parameters;
    ASSERT_NE(fd, nullptr);
    settle();
    std::vector<std::string> alerts;
    hooks.alert = [&](const char* title, const char* l1, const char*) {
        alerts.push_back(std::string(title) + " / " + l1);
    };
    const double jd = f.jd;
    // Each bad value is refused when the field is left, with one alert each, in the order typed.
    enter(fd->day, "45");
    enter(fd->hour, "25");
    enter(fd->month, "13");
    EXPECT_EQ(alerts, (std::vector<std::string>{
                          "Value 45 out of range, ignored. / The day must be from 1 to 31.",
                          "Value 25 out of range, ignored. / The hour must be from 0 to 23.",
                          "Value 13 out of range, ignored. / The month must be from 1 to 12.",
                      }));
    EXPECT_EQ(input(fd->day), "11");
    EXPECT_EQ(input(fd->month), "2");
    EXPECT_EQ(input(fd->hour), std::to_string(f.hour));
    EXPECT_EQ(f.day, 11);
    EXPECT_EQ(f.month, 2);
    EXPECT_DOUBLE_EQ(f.jd, jd);
    EXPECT_EQ(input(fd->decday), parameter_text(f, PAR_DECDAY));
    // February 2003 has 28 days.
    alerts.clear();
    // 2003 is not a leap year, so day 29 is refused, while day 28 is stored.
    enter(fd->day, "29");
    EXPECT_EQ(alerts, std::vector<std::string>{
                          "Value 29 out of range, ignored. / The day must be from 1 to 28 in February 2003."});
    EXPECT_EQ(input(fd->day), "11");
    alerts.clear();
    enter(fd->day, "28");
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(f.day, 28);
    close_parameters();
}

TEST_F(Dialogs, ImageOptionsResetOnFirstOpeningAndDefaultsRestoreDefvals)
{
    load_field(true);
    // The defaults differ from the frame's sigma of 9. The first opening copies defvals into frame
    // 0, which is why sigma reads 3.5 and fit order 3 lights fit3.
    defvals.info.sigma = 3.5f;
    defvals.match.mindist = 33.0f;
    defvals.info.aperture = 0;
    defvals.match.fitorder = 3;
    frame[0].info.sigma = 9.0f;

    edit_options(menu, 8);
    FD_Options* fd = gui.fd_Options;
    ASSERT_NE(fd, nullptr);
    settle();
    EXPECT_EQ(window_title(fd->Options->window), "Image options");
    EXPECT_TRUE(greyed(8));
    EXPECT_FLOAT_EQ(frame[0].info.sigma, 3.5f);
    EXPECT_EQ(input(fd->countsigma), "3.5");
    EXPECT_EQ(fl_get_button(fd->fit3), 1);
    EXPECT_EQ(fl_get_button(fd->fit1), 0);

    // Edits go to the frame; a later opening shows them unchanged.
    enter(fd->countsigma, "4.5");
    enter(fd->mindist, "12");
    enter(fd->staredge, "100");
    // Buttons need their callbacks run by hand for the frame to take the change.
    fl_set_button(fd->aperture, 1);
    fl_call_object_callback(fd->aperture);
    fl_set_button(fd->fit5, 1);
    fl_call_object_callback(fd->fit5);
    EXPECT_FLOAT_EQ(frame[0].info.sigma, 4.5f);
    EXPECT_FLOAT_EQ(frame[0].match.mindist, 12.0f);
    EXPECT_EQ(frame[0].info.edge, 100);
    EXPECT_EQ(frame[0].info.aperture, 1);
    EXPECT_EQ(frame[0].match.fitorder, 5);
    close_options();
    edit_options(menu, 8);
    EXPECT_EQ(gui.fd_Options, fd);
    EXPECT_EQ(input(fd->countsigma), "4.5");
    EXPECT_EQ(input(fd->staredge), "100");

    // Defaults restores every option field of the frame from defvals. The comparison uses
    // option_text, field by field, so each field is checked as it would be shown.
    fl_call_object_callback(fd->defaults);
    for (int k = 0; k < N_OPTION_FIELDS; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(option_text(frame[0], static_cast<OptionField>(k)), option_text(defvals, static_cast<OptionField>(k)));
    }
    EXPECT_EQ(input(fd->countsigma), "3.5");
    // Min distance is shown with one decimal: 33.0.
    EXPECT_EQ(input(fd->mindist), "33.0");
    EXPECT_EQ(input(fd->staredge), "0");
    EXPECT_EQ(fl_get_button(fd->aperture), 0);
    EXPECT_EQ(fl_get_button(fd->fit3), 1);
    EXPECT_EQ(fl_get_button(fd->fit5), 0);
}

TEST_F(Dialogs, TheLogFileFieldSendsTheDetectionLogToTheFile)
{
    load_field(true);
    edit_options(menu, 8);
    FD_Options* fd = gui.fd_Options;
    const std::string log = dir.file("detect.log");
    // Entering a name opens that file and points state.log at it.
    enter(fd->logfile, log);
    EXPECT_EQ(state.logfile, log);
    ASSERT_NE(state.log, stdout);
    detect_stars(frame, 0);
    // The log is buffered, so it is flushed before the file is read back.
    fflush(state.log);
    std::string text = vktest::read_file(log);
    EXPECT_NE(text.find("    Image file name:" + frame[0].filename), std::string::npos) << text;
    EXPECT_NE(text.find("      subimage size: 30 pixels"), std::string::npos) << text;

    // A second opening shows the name; another name closes the first file.
    edit_options(menu, 8);
    EXPECT_EQ(input(fd->logfile), log);
    // Another name closes the first file: it keeps exactly the text read above, and the second
    // detection goes only to second.log.
    enter(fd->logfile, dir.file("second.log"));
    detect_stars(frame, 0);
    fflush(state.log);
    EXPECT_EQ(vktest::read_file(log), text);
    EXPECT_NE(vktest::read_file(dir.file("second.log")).find("subimage size"), std::string::npos);
}
