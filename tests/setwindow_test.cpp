// The values behind the Settings window's inputs: what each edit stores,
// the text written back and the messages, without the toolkit.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "blink.hpp"
#include "setwindow.hpp"

namespace {

// One row of the table test: the text typed into one settings input, an optional hook that puts an
// earlier value in place, and what the records, message count and written-back text must be
// afterwards.
struct EditCase {
    const char* name;
    SettingsField field;
    std::string text;
    std::function<void()> before;  // runs after init_globals
    std::function<void()> check;   // the records after the edit
    int messages;                  // message boxes expected
    const char* shown;             // text written back; nullptr: input not rewritten
};

// The settings inputs write into shared global records (catalog, observatory, state, defvals,
// mail, telescope), so each test starts from the values init_globals puts there.
class SetWindow : public testing::Test {
protected:
    // SetUp runs once per TEST_F, not once per table row, so the loop below resets the globals
    // again for every case.
    void SetUp() override { init_globals(); }
};

}  // namespace

TEST_F(SetWindow, EditsStoreInTheirRecordWithTheirChecks)
{
    // The edge cases below rest on this image: with a height of 401 an edge of 200 is accepted and
    // 201 is refused and reset to 0.
    ImageInfo image;
    image.width = 1000;
    image.height = 401;
    // Longer than the limits the cases expect: the observer keeps its first 80 characters and a
    // telescope template its first 255.
    const std::string long90(90, 'n');
    const std::string long300(300, 't');
    // Refused edits return the old value as text to write back, while accepted numbers come back
    // in the field's own format. A letter code is stored as the capital letter's character value
    // times 100 plus its two digits and shown capitalised. Autolevel 0.05 and 0.001 are kept with
    // one message, but 1 and 0 bring back 0.01.
    const EditCase cases[] = {
        {"usno path", SF_USNO_PATH, std::string(300, 'p'), nullptr,
         [] {
             // A catalog path is kept whole even at 300 characters, with no cut like the one on
             // observer or template texts.
             EXPECT_EQ(catalog[CAT_USNO].path, std::string(300, 'p'));
             // The recorded size must count at least the 300 characters plus one.
             EXPECT_GE(catalog[CAT_USNO].size, 301);
         },
         0, nullptr},
        {"gsc south path", SF_GSC_SOUTH_PATH, "/cd/south", nullptr,
         [] { EXPECT_EQ(catalog[CAT_GSC_SOUTH].path, "/cd/south"); }, 0, nullptr},
        {"observer keeps 80", SF_OBSERVER, long90, nullptr,
         [] { EXPECT_EQ(observatory.observer, std::string(80, 'n')); }, 0, nullptr},
        {"instrument", SF_INSTRUMENT, "CCD", nullptr, [] { EXPECT_EQ(observatory.instrument, "CCD"); }, 0,
         nullptr},
        {"code read in base 10", SF_OBSERVATORY, "058", nullptr, [] { EXPECT_EQ(observatory.code, 58); }, 0,
         "58"},
        {"code of four digits with a leading zero refused", SF_OBSERVATORY, "0588", [] { observatory.code = 106; },
         [] { EXPECT_EQ(observatory.code, 106); }, 1, "106"},
        {"code with a letter O refused", SF_OBSERVATORY, "1O6", [] { observatory.code = 568; },
         [] { EXPECT_EQ(observatory.code, 568); }, 1, "568"},
        {"code without a number refused", SF_OBSERVATORY, "abc", [] { observatory.code = 106; },
         [] { EXPECT_EQ(observatory.code, 106); }, 1, "106"},
        {"code of a fraction refused", SF_OBSERVATORY, "12.7", [] { observatory.code = 106; },
         [] { EXPECT_EQ(observatory.code, 106); }, 1, "106"},
        {"letter code", SF_OBSERVATORY, "K88", nullptr, [] { EXPECT_EQ(observatory.code, 'K' * 100 + 88); }, 0,
         "K88"},
        {"letter code in small letters", SF_OBSERVATORY, "g96", nullptr,
         [] { EXPECT_EQ(observatory.code, 'G' * 100 + 96); }, 0, "G96"},
        {"letter code with three digits refused", SF_OBSERVATORY, "K888", [] { observatory.code = 'K' * 100 + 88; },
         [] { EXPECT_EQ(observatory.code, 'K' * 100 + 88); }, 1, "K88"},
        {"code beyond three digits refused", SF_OBSERVATORY, "1000", [] { observatory.code = 106; },
         [] { EXPECT_EQ(observatory.code, 106); }, 1, "106"},
        {"code overflowing refused", SF_OBSERVATORY, "99999999999999999999", [] { observatory.code = 106; },
         [] { EXPECT_EQ(observatory.code, 106); }, 1, "106"},
        {"negative code refused", SF_OBSERVATORY, "-5", [] { observatory.code = 106; },
         [] { EXPECT_EQ(observatory.code, 106); }, 1, "106"},
        {"longitude", SF_LONGITUDE, "15.5", nullptr, [] { EXPECT_DOUBLE_EQ(observatory.longitude, 15.5); }, 0,
         "15.500000"},
        {"longitude at the limit", SF_LONGITUDE, "-360", nullptr,
         [] { EXPECT_DOUBLE_EQ(observatory.longitude, -360); }, 0, "-360.000000"},
        {"longitude beyond 360 refused", SF_LONGITUDE, "360.5", [] { observatory.longitude = -14.5; },
         [] { EXPECT_DOUBLE_EQ(observatory.longitude, -14.5); }, 1, "-14.500000"},
        {"longitude of no number refused", SF_LONGITUDE, "east", [] { observatory.longitude = 2; },
         [] { EXPECT_DOUBLE_EQ(observatory.longitude, 2); }, 1, "2.000000"},
        {"latitude", SF_LATITUDE, "-33.25", nullptr, [] { EXPECT_DOUBLE_EQ(observatory.latitude, -33.25); }, 0,
         "-33.250000"},
        {"latitude below -90 refused", SF_LATITUDE, "-90.5", [] { observatory.latitude = 46; },
         [] { EXPECT_DOUBLE_EQ(observatory.latitude, 46); }, 1, "46.000000"},
        {"latitude of nan refused", SF_LATITUDE, "nan", [] { observatory.latitude = 46; },
         [] { EXPECT_DOUBLE_EQ(observatory.latitude, 46); }, 1, "46.000000"},
        {"autolevel 0.05 stored after the message", SF_AUTOLEVEL, "0.05", nullptr,
         [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.05f); }, 1, nullptr},
        {"autolevel 0.001 stored after the message", SF_AUTOLEVEL, "0.001", nullptr,
         [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.001f); }, 1, nullptr},
        {"autolevel 0.003 silent", SF_AUTOLEVEL, "0.003", nullptr,
         [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.003f); }, 0, nullptr},
        {"autolevel 0.02 silent in single precision", SF_AUTOLEVEL, "0.02", nullptr,
         [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.02f); }, 0, nullptr},
        {"autolevel 1 refused", SF_AUTOLEVEL, "1", nullptr, [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.01f); },
         1, "0.010"},
        {"autolevel 0 refused", SF_AUTOLEVEL, "0", nullptr, [] { EXPECT_FLOAT_EQ(state.autolevel_high, 0.01f); },
         1, "0.010"},
        {"width is read-only", SF_WIDTH, "50", nullptr, [] { EXPECT_EQ(state.width, 1000); }, 0, nullptr},
        {"mail file", SF_MAIL_FILE, "/home/me/mpc.txt", nullptr, [] { EXPECT_EQ(mail.file, "/home/me/mpc.txt"); },
         0, nullptr},
        {"mail cc emptied", SF_MAIL_CC, "", [] { mail.cc = "x@y"; }, [] { EXPECT_EQ(mail.cc, ""); }, 0, nullptr},
        {"template keeps 255", SF_TEL_ZERO, long300, nullptr,
         [] { EXPECT_EQ(telescope.templates[TEL_ZERO], std::string(255, 't')); }, 0, nullptr},
        {"camera template", SF_CCD_SETTEMP, "tx settemp TEMP", nullptr,
         [] { EXPECT_EQ(telescope.templates[CCD_SETTEMP], "tx settemp TEMP"); }, 0, nullptr},
        {"threshold", SF_SIGMA, "5.125", nullptr, [] { EXPECT_FLOAT_EQ(defvals.info.sigma, 5.125f); }, 0, "5.1"},
        {"threshold 0 restored", SF_SIGMA, "0", nullptr, [] { EXPECT_FLOAT_EQ(defvals.info.sigma, 5.0f); }, 1,
         "5.0"},
        {"edge against the current image", SF_EDGE, "201", nullptr, [] { EXPECT_EQ(defvals.info.edge, 0); }, 1,
         "0"},
        {"edge accepted", SF_EDGE, "200", nullptr, [] { EXPECT_EQ(defvals.info.edge, 200); }, 0, "200"},
        {"inner below the outer radius", SF_INNER, "10", nullptr, [] { EXPECT_FLOAT_EQ(defvals.info.inner, 3.0f); },
         1, "3.0"},
        {"grid size too small refused", SF_GRIDSIZE, "1", nullptr, [] { EXPECT_EQ(defvals.info.gridsize, 30); }, 1,
         "30"},
        {"intensity", SF_MINBRIGHT, "201", nullptr, [] { EXPECT_FLOAT_EQ(defvals.info.minbright, 201.0f); }, 1,
         "201"},
        {"constellation score too big", SF_MIN, "78", nullptr, [] { EXPECT_FLOAT_EQ(defvals.match.min, 15.0f); }, 1,
         "15.0"},
        {"max residual", SF_MAXRES, "2.5", nullptr, [] { EXPECT_FLOAT_EQ(defvals.match.maxres, 2.5f); }, 0, "2.5"},
        {"minimal magnitude not above the maximal", SF_MINMAG, "18", nullptr,
         [] { EXPECT_FLOAT_EQ(defvals.map.minmag, -2.0f); }, 1, "-2.0"},
        {"extended area negative becomes 0", SF_EXTAREA, "-0.5", nullptr,
         [] { EXPECT_FLOAT_EQ(defvals.map.extarea, 0.0f); }, 1, "0.00"},
        {"stars in constellation too few refused", SF_NSTAR, "2", nullptr,
         [] { EXPECT_EQ(defvals.match.nstar, 12); }, 1, "12"},
        {"browser", SF_BROWSER, "firefox --new-window", nullptr,
         [] { EXPECT_EQ(state.browser, "firefox --new-window"); }, 0, nullptr},
        {"asteroid server", SF_ASTEROID_SERVER, "127.0.0.1", nullptr,
         [] { EXPECT_EQ(state.asteroid_server, "127.0.0.1"); }, 0, nullptr},
        {"asteroid user", SF_ASTEROID_ID, "vk", nullptr, [] { EXPECT_EQ(state.asteroid_id, "vk"); }, 0, nullptr},
        {"asteroid magnitude 99 unchecked", SF_ASTEROID_MAXMAG, "99", nullptr,
         [] { EXPECT_FLOAT_EQ(state.asteroid_maxmag, 99.0f); }, 0, nullptr},
        {"asteroid magnitude inf refused", SF_ASTEROID_MAXMAG, "inf", nullptr,
         [] { EXPECT_FLOAT_EQ(state.asteroid_maxmag, 30.0f); }, 1, "30.0"},
    };
    // Each row is independent and may run in any order, since the globals are reset before every
    // case.
    for (const EditCase& c : cases) {
        // Names the failing row in gtest output, as all rows share one test.
        SCOPED_TRACE(c.name);
        // Without this reset, a value stored by the previous row would become the starting value
        // of the next.
        init_globals();
        // A refusal must be seen to keep the old value, so the hook sets one unlike the default.
        // For example, code 106 stays after "abc", and "106" is the text written back.
        if (c.before) c.before();
        // The image is passed so that limits tied to the current image, such as the edge, are
        // checked against its size.
        SettingsEdit e = store_settings_field(c.field, c.text, &image);
        c.check();
        // Counts message boxes, including those for values that are still stored, such as
        // autolevel 0.05 or intensity 201.
        EXPECT_EQ(static_cast<int>(e.messages.size()), c.messages);
        // The rewrite flag must be false exactly when the row expects the input left as typed, as
        // for paths and free texts.
        EXPECT_EQ(e.rewrite, c.shown != nullptr);
        // Only a rewritten input has text worth comparing.
        if (c.shown) {
            EXPECT_EQ(e.text, c.shown);
        }
    }
}

// Checks the text each input shows for its stored value, with a fixed number of decimals per
// field.
TEST_F(SetWindow, EveryInputShowsItsValueInItsFormat)
{
    // Values that differ from the defaults, so their formatting is visible. Fields not set here
    // show what init_globals leaves, such as latitude 0 and sigma 5.
    observatory.code = 588;
    observatory.longitude = 15.5;
    // Intensity is shown with no decimals, so 75.5 appears as "76".
    defvals.info.minbright = 75.5f;
    defvals.map.extarea = 0.5f;
    // Autolevel keeps three decimals, so 0.025 shows in full.
    state.autolevel_high = 0.025f;
    telescope.templates[CCD_GETTEMP] = "tx gettemp";
    const struct { SettingsField f; const char* text; } shown[] = {
        {SF_OBSERVATORY, "588"},   {SF_LONGITUDE, "15.500000"}, {SF_LATITUDE, "0.000000"},
        {SF_MINBRIGHT, "76"},      {SF_SIGMA, "5.0"},           {SF_SATLEVEL, "65536"},
        {SF_EXTAREA, "0.50"},      {SF_MINMAG, "-2.0"},         {SF_FIRSTBRIGHT, "40"},
        {SF_AUTOLEVEL, "0.025"},   {SF_WIDTH, "1000"},          {SF_HEIGHT, "910"},
        {SF_ASTEROID_MAXMAG, "30.0"}, {SF_CCD_GETTEMP, "tx gettemp"}, {SF_BROWSER, "xdg-open"},
    };
    for (const auto& s : shown) {
        SCOPED_TRACE(s.text);
        // Starts from other text, so a call that returned true without writing would fail the next
        // check.
        std::string text = "old";
        // True means the input is given a new text.
        EXPECT_TRUE(settings_field_text(s.f, text));
        EXPECT_EQ(text, s.text);
    }
    // Texts not set leave the input as it was.
    std::string text = "as before";
    // The asteroid server has no text to show here, so false is returned and the input's current
    // text must stay as it is.
    EXPECT_FALSE(settings_field_text(SF_ASTEROID_SERVER, text));
    EXPECT_EQ(text, "as before");
}

// The fit order comes from a choice rather than a text, so it has its own store call that returns
// whether the value was taken.
TEST_F(SetWindow, FitOrderOnlyFromOneToFive)
{
    EXPECT_TRUE(store_settings_fitorder(4));
    EXPECT_EQ(defvals.match.fitorder, 4);
    // Zero and six are just outside the accepted range of one to five.
    EXPECT_FALSE(store_settings_fitorder(0));
    EXPECT_FALSE(store_settings_fitorder(6));
    // A refused order leaves the previously stored 4 in place.
    EXPECT_EQ(defvals.match.fitorder, 4);
}
