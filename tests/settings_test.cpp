// Settings file: golden round trip, reader cases, writer rules, safe saving.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "blink.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "settings.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"

namespace {

using vktest::read_file;
using vktest::write_file;

// Counts alerts and keeps the title and both lines of the last one.
struct Alert {
    int count = 0;
    std::string title, l1, l2;
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        // A fresh directory per test keeps the settings file of one test from reaching another.
        char tmpl[] = "/tmp/vk_settings_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home = tmpl;
        const char* old = getenv("HOME");
        had_home = old != nullptr;
        if (had_home) old_home = old;
        // HOME decides where settings_path puts the file, so rc names the file in the test
        // directory.
        setenv("HOME", home.c_str(), 1);
        rc = home + "/.vornaskelrc";
        // Records each alert the settings code raises so tests can check its title and lines.
        hooks.alert = [this](const char* t, const char* a, const char* b) {
            alert.count++;
            alert.title = t;
            alert.l1 = a;
            alert.l2 = b;
        };
    }
    void TearDown() override
    {
        // Restores HOME as it was, or removes it if it was unset.
        if (had_home) setenv("HOME", old_home.c_str(), 1);
        else unsetenv("HOME");
        std::string cmd = "rm -rf '" + home + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        // The alert hook captures this, so it is dropped before the fixture object goes away.
        install_null_hooks();
    }
    std::string home, rc, old_home;
    bool had_home = false;
    Alert alert;
};

// Every key of the file gets a value different from its start-up value.
void set_every_key()
{
    // Sets every saved setting except the three display values, which save_settings takes from its
    // argument.
    catalog[CAT_USNO].path = "/cd/usno";
    catalog[CAT_ACT].path = "/cd/act";
    catalog[CAT_GSC_NORTH].path = "/cd/gsc/north";
    catalog[CAT_GSC_SOUTH].path = "/cd/gsc/south";
    observatory.code = 106;
    observatory.observer = "J. Smith";
    observatory.telescope = "0.6-m f/3.3 reflector";
    observatory.instrument = "CCD camera";
    observatory.longitude = -14.527778;
    observatory.latitude = 46.043889;
    state.logfile = "/tmp/vk.log";
    mail.to = "obs@example.org";
    mail.cc = "me@example.org";
    mail.title = "MPC report";
    mail.file = "/home/me/report.mail";
    state.autolevel_high = 0.025f;
    state.width = 1200;
    state.height = 800;
    telescope.templates[TEL_START] = "tx start";
    telescope.templates[TEL_POINT] = "tx point ra=RA dec=DEC";
    telescope.templates[TEL_PARK] = "tx park";
    telescope.templates[TEL_WHERE] = "tx where";
    telescope.templates[TEL_ZERO] = "tx zero ra=RA dec=DEC";
    telescope.templates[TEL_CENTER] = "tx center ra=RA dec=DEC";
    telescope.templates[CCD_SETTEMP] = "tx settemp TEMP";
    telescope.templates[CCD_GETTEMP] = "tx gettemp";
    telescope.templates[CCD_EXPOSE] = "tx expose time=TIME file=FILE";
    defvals.info.sigma = 4.25f;
    defvals.info.minbright = 75.5f;
    defvals.info.starsize = 3;
    defvals.info.gridsize = 40;
    defvals.info.edge = 5;
    defvals.info.satlevel = 60000;
    defvals.info.aperture = 0;
    defvals.info.inner = 2.5f;
    defvals.info.outer = 8.0f;
    defvals.match.min = 12.5f;
    defvals.match.mindist = 25.0f;
    defvals.match.firstbright = 30;
    defvals.match.nstar = 10;
    defvals.match.poserrmax = 2.5f;
    defvals.match.maxres = 1.5f;
    defvals.match.fitorder = 3;
    defvals.map.extarea = 0.5f;
    defvals.map.minmag = 0.5f;
    defvals.map.maxmag = 16.5f;
    state.asteroid_server = "127.0.0.1";
    state.asteroid_id = "vk";
    state.asteroid_maxmag = 21.75f;
    state.browser = "firefox";
    state.helpfile = "/usr/share/doc/vk/manual.html";
}

void expect_every_key()
{
    EXPECT_EQ(catalog[CAT_USNO].path, "/cd/usno");
    EXPECT_EQ(catalog[CAT_ACT].path, "/cd/act");
    EXPECT_EQ(catalog[CAT_GSC_NORTH].path, "/cd/gsc/north");
    EXPECT_EQ(catalog[CAT_GSC_SOUTH].path, "/cd/gsc/south");
    EXPECT_EQ(observatory.code, 106);
    EXPECT_EQ(observatory.observer, "J. Smith");
    EXPECT_EQ(observatory.telescope, "0.6-m f/3.3 reflector");
    EXPECT_EQ(observatory.instrument, "CCD camera");
    EXPECT_DOUBLE_EQ(observatory.longitude, -14.527778);
    EXPECT_DOUBLE_EQ(observatory.latitude, 46.043889);
    EXPECT_EQ(state.logfile, "/tmp/vk.log");
    EXPECT_EQ(mail.to, "obs@example.org");
    EXPECT_EQ(mail.cc, "me@example.org");
    EXPECT_EQ(mail.title, "MPC report");
    EXPECT_EQ(mail.file, "/home/me/report.mail");
    // The golden test passes color 7 yet 1 reads back; inverse and delay come back as passed.
    EXPECT_EQ(state.color, 1);
    EXPECT_EQ(state.inverse, 1);
    EXPECT_FLOAT_EQ(state.delay, 1.5f);
    EXPECT_FLOAT_EQ(state.autolevel_high, 0.025f);
    EXPECT_EQ(state.width, 1200);
    EXPECT_EQ(state.height, 800);
    EXPECT_EQ(telescope.templates[TEL_START], "tx start");
    EXPECT_EQ(telescope.templates[TEL_POINT], "tx point ra=RA dec=DEC");
    EXPECT_EQ(telescope.templates[TEL_PARK], "tx park");
    EXPECT_EQ(telescope.templates[TEL_WHERE], "tx where");
    EXPECT_EQ(telescope.templates[TEL_ZERO], "tx zero ra=RA dec=DEC");
    EXPECT_EQ(telescope.templates[TEL_CENTER], "tx center ra=RA dec=DEC");
    EXPECT_EQ(telescope.templates[CCD_SETTEMP], "tx settemp TEMP");
    EXPECT_EQ(telescope.templates[CCD_GETTEMP], "tx gettemp");
    EXPECT_EQ(telescope.templates[CCD_EXPOSE], "tx expose time=TIME file=FILE");
    EXPECT_FLOAT_EQ(defvals.info.sigma, 4.25f);
    EXPECT_FLOAT_EQ(defvals.info.minbright, 75.5f);
    EXPECT_EQ(defvals.info.starsize, 3);
    EXPECT_EQ(defvals.info.gridsize, 40);
    EXPECT_EQ(defvals.info.edge, 5);
    EXPECT_EQ(defvals.info.satlevel, 60000);
    EXPECT_EQ(defvals.info.aperture, 0);
    EXPECT_FLOAT_EQ(defvals.info.inner, 2.5f);
    EXPECT_FLOAT_EQ(defvals.info.outer, 8.0f);
    EXPECT_FLOAT_EQ(defvals.match.min, 12.5f);
    EXPECT_FLOAT_EQ(defvals.match.mindist, 25.0f);
    EXPECT_EQ(defvals.match.firstbright, 30);
    EXPECT_EQ(defvals.match.nstar, 10);
    EXPECT_FLOAT_EQ(defvals.match.poserrmax, 2.5f);
    EXPECT_FLOAT_EQ(defvals.match.maxres, 1.5f);
    EXPECT_EQ(defvals.match.fitorder, 3);
    EXPECT_FLOAT_EQ(defvals.map.extarea, 0.5f);
    EXPECT_FLOAT_EQ(defvals.map.minmag, 0.5f);
    EXPECT_FLOAT_EQ(defvals.map.maxmag, 16.5f);
    EXPECT_EQ(state.asteroid_server, "127.0.0.1");
    EXPECT_EQ(state.asteroid_id, "vk");
    EXPECT_FLOAT_EQ(state.asteroid_maxmag, 21.75f);
    EXPECT_EQ(state.browser, "firefox");
    EXPECT_EQ(state.helpfile, "/usr/share/doc/vk/manual.html");
}

}  // namespace

TEST_F(SettingsTest, EveryKeyMatchesTheGoldenFileAndReadsBack)
{
    set_every_key();
    // The display values come from the caller (the Settings window), not
    // from state.
    DisplayValues shown;
    shown.color = 7;
    shown.inverse = 1;
    shown.delay = 1.5f;
    ASSERT_EQ(save_settings(shown), VK_OK);
    EXPECT_EQ(alert.count, 0);
    // The file must equal the golden one byte for byte, so any change in key order, format or
    // rounding shows here.
    EXPECT_EQ(read_file(rc), read_file(VK_SOURCE_DIR "/tests/golden/settings_all_keys.rc"));

    // Resetting the globals first proves that load_settings, not leftover state, restores each
    // value.
    init_globals();
    ASSERT_EQ(load_settings(), VK_OK);
    expect_every_key();
}

TEST_F(SettingsTest, StartUpValuesWriteOptionalKeysOnlyWhenSetAndEmptyTextsAsKeyAndBlank)
{
    // The default display values are saved along with every other start-up value.
    ASSERT_EQ(save_settings(), VK_OK);
    std::string text = read_file(rc);
    // Optional keys are written only when set, and these three are unset at start-up.
    for (const char* absent : {"LOGFILE", "ASTEROID_SERVER", "ASTEROID_ID"}) {
        SCOPED_TRACE(absent);
        EXPECT_EQ(text.find(absent), std::string::npos);
    }
    // Empty texts are written as the key and one blank; numbers use their fixed formats.
    for (const char* line : {"USNO_PATH \n", "OBSERVER \n", "TO_ADDRESS \n", "TEL_START \n",
                             "BROWSER xdg-open\n", "DISPLAY_DELAY 0.0\n", "OBSERVATORY 0\n",
                             "DISPLAY_AUTOLEVEL_HIGH 0.010\n", "COUNT_SATLEVEL 65536\n",
                             "LONGITUDE 0.000000\n"}) {
        SCOPED_TRACE(line);
        EXPECT_NE(text.find(line), std::string::npos);
    }
    int lines = 0;
    for (char c : text) lines += c == '\n';
    // With the three optional keys left out, the file holds 51 lines.
    EXPECT_EQ(lines, 51);

    // Reading it back leaves every value as it was, the empty paths empty.
    init_globals();
    // The old ACT path shows that an empty path line clears the value rather than keeping it.
    catalog[CAT_ACT].path = "/old";
    ASSERT_EQ(load_settings(), VK_OK);
    EXPECT_EQ(catalog[CAT_ACT].path, "");
    EXPECT_EQ(catalog[CAT_USNO].path, "");
    EXPECT_EQ(observatory.observer, "");
    EXPECT_EQ(state.browser, "xdg-open");
    EXPECT_EQ(defvals.match.fitorder, 1);
}

TEST_F(SettingsTest, DecimalsAreWrittenRoundedToTheirFormat)
{
    // Each value lies between two written forms, so the rounding is visible.
    defvals.info.sigma = 0.1234f;
    defvals.match.min = 15.06f;
    observatory.latitude = 1.23456789;
    ASSERT_EQ(save_settings(), VK_OK);
    std::string text = read_file(rc);
    // Sigma takes two decimals (0.1234 gives 0.12), MATCH_MIN one (15.06 gives 15.1), and latitude
    // six.
    EXPECT_NE(text.find("COUNT_SIGMA 0.12\n"), std::string::npos);
    EXPECT_NE(text.find("MATCH_MIN 15.1\n"), std::string::npos);
    EXPECT_NE(text.find("LATITUDE 1.234568\n"), std::string::npos);
}

TEST_F(SettingsTest, ObservatoryCodesRoundTripInBothForms)
{
    // A letter code is kept as the letter's character value times 100 plus the digits: 'K' is 75,
    // so K88 is 7588.
    const std::pair<int32_t, const char*> codes[] = {{20, "OBSERVATORY 20\n"}, {0, "OBSERVATORY 0\n"},
                                                     {999, "OBSERVATORY 999\n"}, {'K' * 100 + 88, "OBSERVATORY K88\n"}};
    for (const auto& c : codes) {
        SCOPED_TRACE(c.second);
        observatory.code = c.first;
        ASSERT_EQ(save_settings(), VK_OK);
        EXPECT_NE(read_file(rc).find(c.second), std::string::npos);
        // A different value before loading proves that the load sets the code.
        observatory.code = 555;
        ASSERT_EQ(load_settings(), VK_OK);
        EXPECT_EQ(observatory.code, c.first);
    }
}

TEST_F(SettingsTest, ControlCharactersNeverLeaveTheirLine)
{
    // Newline, tab, carriage return and escape are each written as a blank, so the embedded key
    // stays inside the OBSERVER value.
    observatory.observer = "Evil\nUSNO_PATH /stolen";
    observatory.telescope = "tab\there\r";
    mail.title = std::string("nul") + '\x1b' + "[0m";
    ASSERT_EQ(save_settings(), VK_OK);
    std::string text = read_file(rc);
    EXPECT_NE(text.find("OBSERVER Evil USNO_PATH /stolen\n"), std::string::npos);
    EXPECT_NE(text.find("TELESCOPE tab here \n"), std::string::npos);
    EXPECT_NE(text.find("MAIL_TITLE nul [0m\n"), std::string::npos);
    init_globals();
    ASSERT_EQ(load_settings(), VK_OK);
    // The injected USNO_PATH stays part of the observer text and sets no path.
    EXPECT_EQ(catalog[CAT_USNO].path, "");
    EXPECT_EQ(observatory.observer, "Evil USNO_PATH /stolen");
}

// One reader case: a settings file's text, the checks on the globals afterwards, and the exact
// standard error text.
struct ReaderCase {
    const char* name;
    std::string text;                 // file contents
    std::function<void()> check;      // runs after load_settings
    std::string stderr_text;          // expected standard error, exactly
};

TEST_F(SettingsTest, ReaderCases)
{
    // Every refused OBSERVATORY value ends its message with this text.
    const std::string code_range =
        "the observatory code must be three digits (such as 020) or a letter and two digits (such as K88)";
    // 300 characters: TEL_START keeps the first 255, while MAIL_TITLE keeps them all.
    const std::string long_template(300, 'x');
    // 100 characters: the observer keeps 80, and when a blank falls at the cut, only the 79 before
    // it.
    const std::string long_name(100, 'n');
    const ReaderCase cases[] = {
        {"decimal", "MATCH_POSERRMAX 2.5\n", [] { EXPECT_FLOAT_EQ(defvals.match.poserrmax, 2.5f); }, ""},
        {"extended area reaches later frames", "MAP_WIDTH 0.5\n",
         [] {
             // Frame 2 gets its defaults after the load and takes the loaded margin, while frame
             // 0, not set, keeps 0.
             set_match_defaults(frame, 2);
             EXPECT_FLOAT_EQ(frame[2].map.extarea, 0.5f);
             EXPECT_FLOAT_EQ(frame[0].map.extarea, 0.0f);
         },
         ""},
        {"path is the whole line", "USNO_PATH /media/obs/USNO A2  \n",
         [] { EXPECT_EQ(catalog[CAT_USNO].path, "/media/obs/USNO A2"); }, ""},
        {"path after blanks and tabs", "ACT_PATH \t  /act\t\n", [] { EXPECT_EQ(catalog[CAT_ACT].path, "/act"); }, ""},
        {"integer from letters is 0", "COUNT_EDGE abc\n", [] { EXPECT_EQ(defvals.info.edge, 0); }, ""},
        {"code from letters is unchanged", "OBSERVATORY 106\nOBSERVATORY abc\n", [] { EXPECT_EQ(observatory.code, 106); },
         "Value abc of OBSERVATORY out of range, ignored: " + code_range + ".\n"},
        {"letter code", "OBSERVATORY K88\n", [] { EXPECT_EQ(observatory.code, 'K' * 100 + 88); }, ""},
        {"numeric code with leading zero", "OBSERVATORY 020\n", [] { EXPECT_EQ(observatory.code, 20); }, ""},
        {"code of four digits", "OBSERVATORY 106\nOBSERVATORY 1000\n", [] { EXPECT_EQ(observatory.code, 106); },
         "Value 1000 of OBSERVATORY out of range, ignored: " + code_range + ".\n"},
        {"negative code", "OBSERVATORY 106\nOBSERVATORY -5\n", [] { EXPECT_EQ(observatory.code, 106); },
         "Value -5 of OBSERVATORY out of range, ignored: " + code_range + ".\n"},
        {"letter code of three digits after the letter", "OBSERVATORY 106\nOBSERVATORY K888\n",
         [] { EXPECT_EQ(observatory.code, 106); }, "Value K888 of OBSERVATORY out of range, ignored: " + code_range + ".\n"},
        {"code with a letter O for a zero", "OBSERVATORY 106\nOBSERVATORY 1O6\n", [] { EXPECT_EQ(observatory.code, 106); },
         "Value 1O6 of OBSERVATORY out of range, ignored: " + code_range + ".\n"},
        {"code with a word after it", "OBSERVATORY 568\nOBSERVATORY 106 x\n", [] { EXPECT_EQ(observatory.code, 568); },
         "Value 106 x of OBSERVATORY out of range, ignored: " + code_range + ".\n"},
        {"lower-case key", "usno_path /x\n", [] { EXPECT_EQ(catalog[CAT_USNO].path, ""); },
         "Unknown parameter usno_path ignored.\n"},
        {"comment line", "# a comment\n", [] {}, "Unknown parameter # ignored.\n"},
        {"older names", "COLOR 1\nINVERSE 1\nDELAY 2.5\n",
         [] {
             // The older key names set the display fields; a refused DELAY is reported under the
             // name DISPLAY_DELAY.
             EXPECT_EQ(state.color, 1);
             EXPECT_EQ(state.inverse, 1);
             EXPECT_FLOAT_EQ(state.delay, 2.5f);
         },
         ""},
        {"later occurrence wins", "MATCH_NSTAR 5\nMATCH_NSTAR 8\n", [] { EXPECT_EQ(defvals.match.nstar, 8); }, ""},
        {"key alone keeps the value", "MATCH_NSTAR\nMATCH_NSTAR \n", [] { EXPECT_EQ(defvals.match.nstar, 12); }, ""},
        {"empty line text keeps the value", "TO_ADDRESS a@b\nTO_ADDRESS \n", [] { EXPECT_EQ(mail.to, "a@b"); }, ""},
        {"empty path reads back empty", "USNO_PATH /x\nUSNO_PATH \n", [] { EXPECT_EQ(catalog[CAT_USNO].path, ""); }, ""},
        {"observer keeps 80 characters", "OBSERVER " + long_name + "\n",
         [&] { EXPECT_EQ(observatory.observer, long_name.substr(0, 80)); }, ""},
        {"second blank belongs to the value", "OBSERVER  Name  \n", [] { EXPECT_EQ(observatory.observer, " Name"); }, ""},
        {"carriage return leaves a text", "OBSERVER Name\r\nTO_ADDRESS a@b\r\n",
         [] {
             // A CR before the line end is dropped from text values.
             EXPECT_EQ(observatory.observer, "Name");
             EXPECT_EQ(mail.to, "a@b");
         },
         ""},
        {"carriage return leaves a path", "USNO_PATH /p q\r\nGUIDE_NORTH_PATH /n\r", [] {
             // A path keeps its inner blank, and a lone CR ending the last line, with no newline,
             // is also dropped.
             EXPECT_EQ(catalog[CAT_USNO].path, "/p q");
             EXPECT_EQ(catalog[CAT_GSC_NORTH].path, "/n");
         }, ""},
        {"carriage return alone keeps the value", "MATCH_NSTAR 5\r\nMATCH_NSTAR\r\n",
         [] { EXPECT_EQ(defvals.match.nstar, 5); }, ""},
        {"observer cut at a blank", "OBSERVER " + long_name.substr(0, 79) + " tail\n",
         [&] { EXPECT_EQ(observatory.observer, long_name.substr(0, 79)); }, ""},
        {"carriage return does not affect numbers", "COUNT_STARSIZE 4\r\n", [] { EXPECT_EQ(defvals.info.starsize, 4); }, ""},
        {"long line is one value", "TEL_START " + long_template + "\n",
         [&] { EXPECT_EQ(telescope.templates[TEL_START], long_template.substr(0, 255)); }, ""},
        {"long mail title is kept whole", "MAIL_TITLE " + long_template + "\n",
         [&] { EXPECT_EQ(mail.title, long_template); }, ""},
        {"16-bit values beyond their range are refused",
         "COUNT_EDGE 5\nCOUNT_EDGE 70000\nCOUNT_APERTURE 0\nCOUNT_APERTURE 65537\n",
         [] {
             // Values above 16 bits are refused, and the settings keep their earlier 5 and 0.
             EXPECT_EQ(defvals.info.edge, 5);
             EXPECT_EQ(defvals.info.aperture, 0);
         },
         "Value 70000 of COUNT_EDGE out of range, ignored: the insensitive edge must be from 0 to 32767.\n"
         "Value 65537 of COUNT_APERTURE out of range, ignored: the aperture photometry switch must be from 0 to "
         "1.\n"},
        {"display flags keep the low bits", "DISPLAY_COLOR 65537\nDISPLAY_INVERSE 65536\n",
         [] {
             // 65537 becomes 1 and 65536 becomes 0 with no message.
             EXPECT_EQ(state.color, 1);
             EXPECT_EQ(state.inverse, 0);
         },
         ""},
        {"number stops at the first non-digit", "LONGITUDE 12.5xyz\nCOUNT_GRIDSIZE 45.9\n",
         [] {
             // Parsing stops at the first character that cannot continue the number: 12.5xyz gives
             // 12.5, and an integer key reads 45.9 as 45.
             EXPECT_DOUBLE_EQ(observatory.longitude, 12.5);
             EXPECT_EQ(defvals.info.gridsize, 45);
         },
         ""},
        {"blank lines and leading tabs", "\n   \n\t  MATCH_NSTAR\t9\n", [] { EXPECT_EQ(defvals.match.nstar, 9); }, ""},
        {"last line without line end", "MATCH_NSTAR 9", [] { EXPECT_EQ(defvals.match.nstar, 9); }, ""},
        {"boundaries are accepted",
         "MATCH_FITORDER 5\nCOUNT_GRIDSIZE 2\nMATCH_NSTAR 3\nMATCH_FIRSTBRIGHT 6\nDISPLAY_WIDTH 500\n"
         "DISPLAY_HEIGHT 455\nDISPLAY_DELAY 5\nCOUNT_INNER 0.1\nCOUNT_OUTER 50\n",
         [] {
             // Each value sits on the edge of its range and is still accepted.
             EXPECT_EQ(defvals.match.fitorder, 5);
             EXPECT_EQ(defvals.info.gridsize, 2);
             EXPECT_EQ(defvals.match.nstar, 3);
             EXPECT_EQ(defvals.match.firstbright, 6);
             EXPECT_EQ(state.width, 500);
             EXPECT_EQ(state.height, 455);
             EXPECT_FLOAT_EQ(state.delay, 5.0f);
             EXPECT_FLOAT_EQ(defvals.info.inner, 0.1f);
             EXPECT_FLOAT_EQ(defvals.info.outer, 50.0f);
         },
         ""},
        {"fit order 6", "MATCH_FITORDER 6\n", [] { EXPECT_EQ(defvals.match.fitorder, 1); },
         "Value 6 of MATCH_FITORDER out of range, ignored: the plate fitting order must be from 1 to 5.\n"},
        {"fit order 0", "MATCH_FITORDER 0\n", [] { EXPECT_EQ(defvals.match.fitorder, 1); },
         "Value 0 of MATCH_FITORDER out of range, ignored: the plate fitting order must be from 1 to 5.\n"},
        {"grid size 1", "COUNT_GRIDSIZE 1\n", [] { EXPECT_EQ(defvals.info.gridsize, 30); },
         "Value 1 of COUNT_GRIDSIZE out of range, ignored: the background grid size must be from 2 to 65535.\n"},
        {"constellation of 2", "MATCH_NSTAR 2\n", [] { EXPECT_EQ(defvals.match.nstar, 12); },
         "Value 2 of MATCH_NSTAR out of range, ignored: "
         "the number of stars in a constellation must be from 3 to 1000.\n"},
        {"5 bright stars", "MATCH_FIRSTBRIGHT 5\n", [] { EXPECT_EQ(defvals.match.firstbright, 40); },
         "Value 5 of MATCH_FIRSTBRIGHT out of range, ignored: "
         "the number of bright stars in initial matching must be at least 6.\n"},
        {"narrow window", "DISPLAY_WIDTH 499\nDISPLAY_HEIGHT 454\n",
         [] {
             // Refused sizes leave the start-up 1000 by 910.
             EXPECT_EQ(state.width, 1000);
             EXPECT_EQ(state.height, 910);
         },
         "Value 499 of DISPLAY_WIDTH out of range, ignored: the blink window width must be at least 500.\n"
         "Value 454 of DISPLAY_HEIGHT out of range, ignored: the blink window height must be at least 455.\n"},
        {"delay too long and negative", "DISPLAY_DELAY 5.1\nDELAY -1\n", [] { EXPECT_FLOAT_EQ(state.delay, 0.0f); },
         "Value 5.1 of DISPLAY_DELAY out of range, ignored: the blink delay must be from 0 to 5.\n"
         "Value -1 of DISPLAY_DELAY out of range, ignored: the blink delay must be from 0 to 5.\n"},
        {"autolevel fraction 0 and 1", "DISPLAY_AUTOLEVEL_HIGH 0\nDISPLAY_AUTOLEVEL_HIGH 1\n",
         [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.01f); },
         "Value 0 of DISPLAY_AUTOLEVEL_HIGH out of range, ignored: "
         "the autolevel parameter must be above 0 and below 1.\n"
         "Value 1 of DISPLAY_AUTOLEVEL_HIGH out of range, ignored: "
         "the autolevel parameter must be above 0 and below 1.\n"},
        {"negative radii", "COUNT_INNER -1\nCOUNT_OUTER -0.5\n",
         [] {
             // Refused radii leave the start-up 3 and 10.
             EXPECT_FLOAT_EQ(defvals.info.inner, 3.0f);
             EXPECT_FLOAT_EQ(defvals.info.outer, 10.0f);
         },
         "Value -1 of COUNT_INNER out of range, ignored: the inner aperture radius must be from 0.1 to 50.\n"
         "Value -0.5 of COUNT_OUTER out of range, ignored: the outer aperture radius must be from 0.1 to 50.\n"},
        {"decimal beyond single precision", "COUNT_SIGMA 3\nCOUNT_SIGMA 1e39\n",
         [] { EXPECT_FLOAT_EQ(defvals.info.sigma, 3.0f); }, "Value 1e39 of COUNT_SIGMA out of range, ignored: "
         "the detection threshold must be above 0.\n"},
        {"catalog margin beyond 0..10", "MAP_WIDTH 1e300\nMAP_WIDTH -0.5\nMAP_WIDTH 10\n",
         [] { EXPECT_FLOAT_EQ(defvals.map.extarea, 10.0f); },
         "Value 1e300 of MAP_WIDTH out of range, ignored: the extended area must be from 0 to 10.\n"
         "Value -0.5 of MAP_WIDTH out of range, ignored: the extended area must be from 0 to 10.\n"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from start-up values, so one case's settings cannot satisfy another's
        // checks.
        init_globals();
        write_file(rc, c.text);
        testing::internal::CaptureStderr();
        int r = load_settings();
        std::string err = testing::internal::GetCapturedStderr();
        // Unknown keys and refused values only print messages; loading still returns VK_OK.
        EXPECT_EQ(r, VK_OK);
        EXPECT_EQ(err, c.stderr_text);
        c.check();
    }
}

// A NUL or a carriage return inside a value (a CRLF line end aside) is
// refused with the out-of-range message, whatever the key; the setting
// keeps its value.
TEST_F(SettingsTest, NulAndCarriageReturnInsideValuesAreRefused)
{
    // A line holding a NUL or CR inside its value, and the exact refusal message, in which these
    // characters are printed as \0 and \r.
    struct Case {
        std::string line;
        std::string message;
    } cases[] = {
        {std::string("TEL_START start\0 now\n", 20), "Value start\\0 now of TEL_START out of range, ignored.\n"},
        {"TEL_POINT goto\rRA DEC\n", "Value goto\\rRA DEC of TEL_POINT out of range, ignored.\n"},
        {"TEL_PARK park\r \n", "Value park\\r of TEL_PARK out of range, ignored.\n"},
        {std::string("OBSERVER A\0B\n", 13), "Value A\\0B of OBSERVER out of range, ignored.\n"},
        {"USNO_PATH /cd\r/usno\n", "Value /cd\\r/usno of USNO_PATH out of range, ignored.\n"},
        {"MATCH_NSTAR 9\r5\n", "Value 9\\r5 of MATCH_NSTAR out of range, ignored.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        init_globals();
        // Non-empty templates show that a refused line leaves the old value in place.
        telescope.templates[TEL_START] = telescope.templates[TEL_POINT] = telescope.templates[TEL_PARK] = "kept";
        write_file(rc, c.line);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_settings(), VK_OK);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(telescope.templates[TEL_START], "kept");
        EXPECT_EQ(telescope.templates[TEL_POINT], "kept");
        EXPECT_EQ(telescope.templates[TEL_PARK], "kept");
        EXPECT_EQ(observatory.observer, "");
        EXPECT_EQ(catalog[0].path, "");
        // 12 is the start-up value of MATCH_NSTAR, kept when 9\r5 is refused.
        EXPECT_EQ(defvals.match.nstar, 12);
    }
    // A CRLF line end is still only a line end.
    init_globals();
    write_file(rc, "TEL_START start\r\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_settings(), VK_OK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(telescope.templates[TEL_START], "start");
}

TEST_F(SettingsTest, PathsWithBlanksReadBackWhole)
{
    catalog[CAT_USNO].path = "/media/obs/USNO A2";
    catalog[CAT_ACT].path = "/act dir/";
    ASSERT_EQ(save_settings(), VK_OK);
    init_globals();
    // Blanks inside a path and a trailing slash must survive a save and a reload.
    ASSERT_EQ(load_settings(), VK_OK);
    EXPECT_EQ(catalog[CAT_USNO].path, "/media/obs/USNO A2");
    EXPECT_EQ(catalog[CAT_ACT].path, "/act dir/");
}

TEST_F(SettingsTest, MissingFileAlertsAndChangesNothing)
{
    state.width = 640;
    // With no file, loading fails with one alert naming the path, with an empty second line, and
    // leaves the settings untouched.
    EXPECT_EQ(load_settings(), VK_FAIL);
    EXPECT_EQ(alert.count, 1);
    EXPECT_EQ(alert.title, "Can't open parameter file");
    EXPECT_EQ(alert.l1, rc);
    EXPECT_EQ(alert.l2, "");
    EXPECT_EQ(state.width, 640);
}

TEST_F(SettingsTest, HomeWithTrailingSlashAndWithoutHome)
{
    // A HOME with a trailing slash still finds the file.
    setenv("HOME", (home + "/").c_str(), 1);
    write_file(rc, "MATCH_NSTAR 7\n");
    ASSERT_EQ(load_settings(), VK_OK);
    EXPECT_EQ(defvals.match.nstar, 7);

    unsetenv("HOME");
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    // Without HOME, the file is placed in the password entry's home directory.
    EXPECT_EQ(settings_path(), std::string(pw->pw_dir) + "/.vornaskelrc");
}

TEST_F(SettingsTest, UnopenableDirectoryFailsWithTheOpenAlert)
{
    setenv("HOME", (home + "/missing/dir").c_str(), 1);
    // A HOME in a directory that does not exist fails at opening, and the alert's second line
    // carries the system error text.
    EXPECT_EQ(save_settings(), VK_FAIL);
    EXPECT_EQ(alert.title, "Can't open parameter file");
    EXPECT_EQ(alert.l1, home + "/missing/dir/.vornaskelrc");
    EXPECT_EQ(alert.l2, strerror(ENOENT));
}

TEST_F(SettingsTest, FailingWriteKeepsTheOldFile)
{
    const std::string old_text = "MATCH_NSTAR 7\nOBSERVER Old Name\n";
    write_file(rc, old_text);
    set_every_key();
    // A file-size limit makes the writes fail part way (even for root).
    rlimit saved{};
    // The current limit is saved so it can be restored right after the save.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 100;
    // SIGXFSZ would end the process by default; ignored, it makes the over-limit write fail with
    // EFBIG instead.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = save_settings();
    // Limit and handler are restored before any check, so TearDown's removal and later tests run
    // without them.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(r, VK_FAIL);
    // The failure surfaces when the file is closed, with EFBIG as the reason.
    EXPECT_EQ(alert.title, "Error in closing parameter file");
    EXPECT_EQ(alert.l1, rc);
    EXPECT_EQ(alert.l2, strerror(EFBIG));
    // The earlier file is still whole, so the failed save never touched it.
    EXPECT_EQ(read_file(rc), old_text);
    // No temporary file is left beside it.
    std::string cmd = "test $(ls -A '" + home + "' | wc -l) -eq 1";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// Save on each kind of target: a link is followed, the mode kept, a new
// file private; what may not be written gets the open alert, result 1, and
// stays as it was.
TEST_F(SettingsTest, SaveOnEveryKindOfTarget)
{
    set_every_key();
    // A first save to the test home gives the text every writable target must end up holding.
    ASSERT_EQ(save_settings(), VK_OK);
    const std::string text = read_file(rc);
    for (const vktest::TargetCase& c : vktest::target_cases()) {
        if (vktest::skip_case(c)) continue;
        vktest::TargetSetup t(c, {".vornaskelrc"});
        t.lock();
        setenv("HOME", t.dir().c_str(), 1);
        // The alert record is reset so each target's count starts from 0.
        alert = Alert();
        EXPECT_EQ(save_settings(), c.written ? VK_OK : VK_FAIL) << c.what;
        EXPECT_EQ(alert.count, c.written ? 0 : 1) << c.what;
        if (!c.written) {
            EXPECT_EQ(alert.title, "Can't open parameter file");
            EXPECT_EQ(alert.l1, t.path(".vornaskelrc"));
        }
        // t.check gets the text a save writes and the mode for a new file; the case table decides
        // which applies to each target.
        t.check({{".vornaskelrc", text}}, USERFILE_PRIVATE);
    }
}
