// Option checks as one table (text, old value, bound -> accepted value,
// message boxes, text written back), the option edits of a frame and the
// log stream.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"
#include "options.hpp"
#include "settings.hpp"
#include "support/tempdir.hpp"

namespace {

// Widens a check result of any numeric type into one Checked<double>, so checks returning float,
// int or other types fit the single std::function type of the table; messages and text are copied
// unchanged.
template <class T>
Checked<double> as_double(const Checked<T>& c)
{
    Checked<double> d;
    d.value = static_cast<double>(c.value);
    d.messages = c.messages;
    d.text = c.text;
    return d;
}

// One table row: a trace label, a lambda that runs a single check, the expected accepted value,
// the expected messages in order, and the expected text written back to the input.
struct Case {
    const char* what;
    std::function<Checked<double>()> run;
    double value;
    std::vector<CheckMessage> messages;
    const char* text;
};

// These texts are compared whole with EXPECT_EQ, so each must match the checks' wording exactly;
// the third part is empty where a message needs only two.
const CheckMessage kPositive = {"Please type in a positive number!", "Typical good values are between 2 and 5.", ""};
const CheckMessage kLoseStars = {"Just to let you know that using high", "values of this parameter you may lose",
                                 "a lot of good stars."};
const CheckMessage kFalseDetections = {"You may get a lot of false detections", "if you use this value.", ""};
const CheckMessage kStarSize = {"You can experiment if you really want to,", "but the suggested values are 1 and 2",
                                ""};
const CheckMessage kGrid = {"Please set this value somewhere", "between 10 and 100.", ""};
const CheckMessage kNoDetections = {"With this value you will get", "0 detections.", ""};
const CheckMessage kStrange = {"This value is very strange", "but I will proceed anyway.", ""};
const CheckMessage kMagnitudes = {"The lowest magnitude should have lower", "value than the highest magnitude.",
                                  "Correct this, please!"};
const CheckMessage kExtArea = {"This value should be", "greater or equal to 0", ""};

// The range sentence goes in the third part, so each matching check supplies its own suggested
// interval.
CheckMessage senseless(const char* range)
{
    return {"You can enter this number if you really want to", "but the results will be rather senseless.", range};
}
// A value refused for its range; range is the sentence naming it.
CheckMessage ignored(const char* text, const char* range)
{
    return {std::string("Value ") + text + " out of range, ignored.", range, ""};
}
// Built with the same suggestion as too_big, so a case that fails both ways expects two messages
// that quote the same interval.
CheckMessage wrong_input(const char* suggestion)
{
    return {"Possible wrong input",
            "You can enter this number if you really want to\nbut the resul\nts will be rather senseless.",
            suggestion};
}
CheckMessage too_big(const char* suggestion)
{
    return {"You will never get any match with this value", "because it is too big.", suggestion};
}

// Only width and height are set; the border check reads these as its bound.
ImageInfo image_of(int w, int h)
{
    ImageInfo i;
    i.width = w;
    i.height = h;
    return i;
}

// The edge cases pass its address as the image, and SetUp gives frame 0 the same size, so the edit
// tests see the same edge limit of 200.
const ImageInfo kImage = image_of(1000, 401);

const char* const kSigmaRange = "The detection threshold must be above 0.";
// The upper bound printed is the largest single-precision float, because sigma is stored as a
// float and typed values above it cannot be kept.
const char* const kSigmaTopRange = "The detection threshold must be above 0 and at most 3.402823466e+38.";
const char* const kIntensityRange = "The minimal star intensity must be from -1000000000 to 1000000000.";
const char* const kStarSizeRange = "The minimal star size must be at least 0.";
const char* const kGridRange = "The background grid size must be from 2 to 65535.";
const char* const kEdgeRange = "The insensitive edge must be from 0 to 32767.";
const char* const kNstarRange = "The number of stars in a constellation must be from 3 to 1000.";
const char* const kFirstbrightRange = "The number of bright stars in initial matching must be at least 6.";
const char* const kExtareaRange = "The extended area must be from 0 to 10.";

// Suggestions quoted by the min checks with 12 and with 2 stars; they are compared as literal
// text.
const char* const kSuggest12 = "I suggest that you enter a number between 15.00 and 39.00.";
const char* const kSuggest2 = "I suggest that you enter a number between 15.00 and 1.50.";

}  // namespace

// Each row runs its check alone and compares value, messages and text, so adding a case needs only
// a new row.
TEST(OptionChecks, Table)
{
    // Each lambda passes the typed text, the old value and then any bound (companion value, star
    // count or image). The expected text shows each option's own format: sigma and radii with one
    // decimal, counts as integers, extarea with two decimals. For example, "5.125" is exact in a
    // float, so it is stored as is but written back as "5.1". "12abc" is accepted by the grid
    // check as 12, while "abc" is refused by sigma.
    const std::vector<Case> cases = {
        // Sigma: kept in single precision, shown with one decimal; not positive restores.
        {"sigma 5.125", [] { return as_double(proc_sg_num("5.125", 5)); }, 5.125, {}, "5.1"},
        {"sigma 0", [] { return as_double(proc_sg_num("0", 4.5f)); }, 4.5, {kPositive}, "4.5"},
        {"sigma letters", [] { return as_double(proc_sg_num("abc", 4)); }, 4, {ignored("abc", kSigmaRange)}, "4.0"},
        // Beyond single precision, nothing typed (a decimal input drops
        // letters and "nan"), not a number: the text as typed and the range
        // the value must really lie in.
        {"sigma too big for a float", [] { return as_double(proc_sg_num("1e40", 4)); },
         4, {ignored("1e40", kSigmaTopRange)}, "4.0"},
        {"sigma 1e39", [] { return as_double(proc_sg_num("1e39", 4)); }, 4, {ignored("1e39", kSigmaTopRange)}, "4.0"},
        {"sigma inf", [] { return as_double(proc_sg_num("inf", 4)); }, 4, {ignored("inf", kSigmaTopRange)}, "4.0"},
        {"sigma -1e39", [] { return as_double(proc_sg_num("-1e39", 4)); }, 4, {ignored("-1e39", kSigmaRange)}, "4.0"},
        {"sigma nothing typed", [] { return as_double(proc_sg_num("", 4)); },
         4, {{"No number typed, ignored.", kSigmaRange, ""}}, "4.0"},
        {"sigma nan", [] { return as_double(proc_sg_num("nan", 4)); }, 4, {ignored("nan", kSigmaRange)}, "4.0"},
        {"maximal magnitude 1e39", [] { return as_double(proc_maxmag("1e39", 18, -2)); }, 18,
         {ignored("1e39", "The maximal magnitude must be at most 3.402823466e+38.")}, "18.0"},
        {"maximal magnitude -1e39", [] { return as_double(proc_maxmag("-1e39", 18, -2)); }, 18,
         {ignored("-1e39", "The maximal magnitude must be at least -3.402823466e+38.")}, "18.0"},
        // Intensity: warnings keep the value.
        {"intensity 50", [] { return as_double(proc_minbright("50", 10)); }, 50, {}, "50"},
        {"intensity 49", [] { return as_double(proc_minbright("49", 10)); }, 49, {kFalseDetections}, "49"},
        {"intensity 201", [] { return as_double(proc_minbright("201", 10)); }, 201, {kLoseStars}, "201"},
        {"intensity empty", [] { return as_double(proc_minbright("", 60)); }, 60,
         {{"No number typed, ignored.", kIntensityRange, ""}}, "60"},
        // Star size: 0 is only odd, a negative size is refused.
        {"star size 2", [] { return as_double(proc_minstar("2", 1)); }, 2, {}, "2"},
        {"star size 0", [] { return as_double(proc_minstar("0", 1)); }, 0, {kStarSize}, "0"},
        {"star size -1", [] { return as_double(proc_minstar("-1", 2)); }, 2, {ignored("-1", kStarSizeRange)}, "2"},
        // Grid size: below 2 the background model cannot be built.
        {"grid 30", [] { return as_double(proc_gridsize("30", 20)); }, 30, {}, "30"},
        {"grid 5", [] { return as_double(proc_gridsize("5", 20)); }, 5, {kGrid}, "5"},
        {"grid 1", [] { return as_double(proc_gridsize("1", 30)); }, 30, {ignored("1", kGridRange)}, "30"},
        {"grid 12abc", [] { return as_double(proc_gridsize("12abc", 30)); }, 12, {}, "12"},
        // Edge on a 1000 x 401 image: half the height truncates to 200.
        {"edge 200", [] { return as_double(proc_border("200", 0, &kImage)); }, 200, {}, "200"},
        {"edge 201", [] { return as_double(proc_border("201", 7, &kImage)); }, 7, {kNoDetections}, "7"},
        {"edge -3", [] { return as_double(proc_border("-3", 7, &kImage)); }, 7, {ignored("-3", kEdgeRange)}, "7"},
        {"edge without frame", [] { return as_double(proc_border("5000", 0, nullptr)); }, 5000, {}, "5000"},
        {"edge without frame -1", [] { return as_double(proc_border("-1", 4, nullptr)); },
         4, {ignored("-1", kEdgeRange)}, "4"},
        {"edge beyond 16 bits", [] { return as_double(proc_border("40000", 4, nullptr)); },
         4, {ignored("40000", kEdgeRange)},
         "4"},
        // Saturation.
        {"saturation 10000", [] { return as_double(proc_satlevel("10000", 1)); }, 10000, {}, "10000"},
        {"saturation 9999", [] { return as_double(proc_satlevel("9999", 1)); }, 9999, {kStrange}, "9999"},
        // Aperture radii: equal to the companion is refused both ways.
        {"inner = outer", [] { return as_double(proc_inner("10", 3, 10)); }, 3,
         {{"Size of the inner circle radius should be", "between 0.1 and 10.0", ""}}, "3.0"},
        {"inner 0", [] { return as_double(proc_inner("0", 3, 10)); }, 3,
         {{"Size of the inner circle radius should be", "between 0.1 and 10.0", ""}}, "3.0"},
        {"inner 2.5", [] { return as_double(proc_inner("2.5", 3, 10)); }, 2.5, {}, "2.5"},
        {"outer = inner", [] { return as_double(proc_outer("3", 10, 3)); }, 10,
         {{"Size of the outer circle radius should be", "between 3.0 and 50.0", ""}}, "10.0"},
        {"outer 50", [] { return as_double(proc_outer("50", 10, 3)); }, 50, {}, "50.0"},
        {"outer 50.5", [] { return as_double(proc_outer("50.5", 10, 3)); }, 10,
         {{"Size of the outer circle radius should be", "between 3.0 and 50.0", ""}}, "10.0"},
        {"outer 0 with inner 0", [] { return as_double(proc_outer("0", 10, -1)); }, 10,
         {{"Size of the outer circle radius should be", "between -1.0 and 50.0", ""}}, "10.0"},
        // Constellation value with 12 stars: 78 is the first value refused.
        {"min 78", [] { return as_double(proc_min("78", 15, 12)); }, 15, {too_big(kSuggest12)}, "15.0"},
        {"min 77.9", [] { return as_double(proc_min("77.9", 15, 12)); }, 77.9f, {}, "77.9"},
        {"min 4", [] { return as_double(proc_min("4", 15, 12)); }, 4, {wrong_input(kSuggest12)}, "4.0"},
        {"min 4 with 2 stars", [] { return as_double(proc_min("4", 1, 2)); }, 1,
         {wrong_input(kSuggest2), too_big(kSuggest2)}, "1.0"},
        // Star counts of matching.
        {"nstar 12", [] { return as_double(proc_nstar("12", 10)); }, 12, {}, "12"},
        {"nstar 20", [] { return as_double(proc_nstar("20", 10)); }, 20,
         {senseless("Please use numbers between 6 and 15")}, "20"},
        {"nstar 2", [] { return as_double(proc_nstar("2", 10)); }, 10, {ignored("2", kNstarRange)}, "10"},
        {"nstar 1001", [] { return as_double(proc_nstar("1001", 10)); }, 10, {ignored("1001", kNstarRange)}, "10"},
        {"firstbright 8", [] { return as_double(proc_firstbright("8", 40)); }, 8,
         {senseless("Please use numbers between 10 and 100")}, "8"},
        {"firstbright 5", [] { return as_double(proc_firstbright("5", 40)); },
         40, {ignored("5", kFirstbrightRange)}, "40"},
        {"poserr 0.5", [] { return as_double(proc_poserrmax("0.5", 6)); }, 0.5,
         {senseless("Please use numbers between 1 and 10")}, "0.5"},
        {"maxres 0.4", [] { return as_double(proc_maxres("0.4", 1)); }, 0.4f,
         {senseless("Please use numbers between 0.5 and 3")}, "0.4"},
        {"maxres 3", [] { return as_double(proc_maxres("3", 1)); }, 3, {}, "3.0"},
        // Minimum distance: silent restore.
        {"mindist -1", [] { return as_double(proc_mindist("-1", 20)); }, 20, {}, "20.0"},
        {"mindist 200", [] { return as_double(proc_mindist("200", 20)); }, 20, {}, "20.0"},
        {"mindist 199.9", [] { return as_double(proc_mindist("199.9", 20)); }, 199.9f, {}, "199.9"},
        // Magnitudes: equal to the companion is refused.
        {"minmag = faintest", [] { return as_double(proc_minmag("18", -2, 18)); }, -2, {kMagnitudes}, "-2.0"},
        {"maxmag = brightest", [] { return as_double(proc_maxmag("-2", 18, -2)); }, 18, {kMagnitudes}, "18.0"},
        {"maxmag 16", [] { return as_double(proc_maxmag("16", 18, -2)); }, 16, {}, "16.0"},
        // Extended area.
        {"extarea -0.5", [] { return as_double(proc_extarea("-0.5", 0.3f)); }, 0, {kExtArea}, "0.00"},
        {"extarea 0", [] { return as_double(proc_extarea("0", 0.3f)); }, 0, {}, "0.00"},
        {"extarea letters", [] { return as_double(proc_extarea("x", 0.3f)); },
         0.3f, {ignored("x", kExtareaRange)}, "0.30"},
    };
    // SCOPED_TRACE labels any failure with the row's name; EXPECT rather than ASSERT lets every
    // later row still run after one fails.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Checked<double> r = c.run();
        // The float results are widened, not rounded to the decimal typed, so rows such as 77.9f
        // and 0.4f give the expected value as a float literal; 77.9 as a double would differ from
        // the widened float by more than the allowed ULPs.
        EXPECT_DOUBLE_EQ(r.value, c.value);
        // Whole vectors are compared, so both count and order matter, e.g. wrong_input must come
        // before too_big in the row with 2 stars.
        EXPECT_EQ(r.messages, c.messages);
        EXPECT_EQ(r.text, c.text);
    }
}

// Gives each test a freshly initialised global frame 0 with match defaults and a 1000 x 401 size,
// and hands the log stream back as stdout afterwards so one test's open file never reaches the
// next.
class OptionEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before frame 0 is filled in, so the defaults and size written next sit on top of
        // freshly initialised globals.
        init_globals();
        set_match_defaults(frame, 0);
        // Same size as kImage, so the edge bound is 200 here as in the table.
        frame[0].info.width = 1000;
        frame[0].info.height = 401;
    }
    void TearDown() override
    {
        // The guard skips fclose for a null stream and for stdout, which must stay open.
        if (state.log && state.log != stdout) fclose(state.log);
        // Later tests start from stdout as the current log stream.
        state.log = stdout;
    }
};

// Each field stores into its own record field, with its companion as bound.
TEST_F(OptionEdits, StoreIntoTheFrame)
{
    // A reference, so every edit below lands in the global frame 0 and is read back from its
    // record fields.
    Frame& f = frame[0];
    // 201 draws the kLoseStars warning but is still kept, so one message and the new value are
    // both expected.
    Checked<double> r = edit_option(f, OPT_MINBRIGHT, "201", &f.info);
    EXPECT_EQ(r.messages.size(), 1u);
    EXPECT_FLOAT_EQ(f.info.minbright, 201.0f);

    edit_option(f, OPT_EDGE, "200", &f.info);
    EXPECT_EQ(f.info.edge, 200);
    // 201 is refused against the 401-pixel height taken from f.info; the stored 200 stays and is
    // also the text written back.
    r = edit_option(f, OPT_EDGE, "201", &f.info);
    EXPECT_EQ(f.info.edge, 200);
    EXPECT_EQ(r.text, "200");

    // The constellation value is bounded by the frame's own star count.
    edit_option(f, OPT_NSTAR, "6", &f.info);
    // With 6 stars, 21 is too big and gives one message, and min keeps 15, the value
    // set_match_defaults left.
    r = edit_option(f, OPT_MIN, "21", &f.info);
    EXPECT_FLOAT_EQ(f.match.min, 15.0f);
    EXPECT_EQ(r.messages.size(), 1u);

    // Outer goes to 20 first because inner is bounded by the stored outer radius; in the other
    // order 15 could be refused.
    edit_option(f, OPT_OUTER, "20", &f.info);
    edit_option(f, OPT_INNER, "15", &f.info);
    EXPECT_FLOAT_EQ(f.info.inner, 15.0f);
    // Maxmag becomes 14 first, so the following minmag of 14 equals its companion and is refused,
    // leaving the -2 already stored.
    edit_option(f, OPT_MAXMAG, "14", &f.info);
    edit_option(f, OPT_MINMAG, "14", &f.info);
    EXPECT_FLOAT_EQ(f.map.minmag, -2.0f);
    EXPECT_FLOAT_EQ(f.map.maxmag, 14.0f);

    // Every field from 0 up to N_OPTION_FIELDS must yield some text, so a field added without
    // formatting fails here.
    for (int k = 0; k < N_OPTION_FIELDS; k++) EXPECT_FALSE(option_text(f, static_cast<OptionField>(k)).empty());
    EXPECT_EQ(option_text(f, OPT_MINBRIGHT), "201");
    // Extarea was never edited, so this is its stored value in two-decimal form.
    EXPECT_EQ(option_text(f, OPT_EXTAREA), "0.30");
}

TEST_F(OptionEdits, LogFileOpensForAppendingOrFallsBackToStandardOutput)
{
    // A per-test directory keeps these files apart from other runs.
    vktest::TempDir dir;
    std::string path = dir.file("detect.log");
    // Existing content proves below that the log is opened for appending, not truncated.
    vktest::write_file(path, "old\n");
    // An empty result means success; the trailing blanks are absent from state.logfile, so the
    // name is trimmed before use.
    EXPECT_TRUE(set_log_file(path + "  ").empty());
    EXPECT_EQ(state.logfile, path);
    // ASSERT stops here so nothing is written to stdout if the file did not open.
    ASSERT_NE(state.log, stdout);
    fputs("new\n", state.log);
    // Without the flush the buffered line would not yet be in the file when it is read back.
    fflush(state.log);
    EXPECT_EQ(vktest::read_file(path), "old\nnew\n");

    // A missing directory makes the open fail.
    std::string bad = dir.file("no/such/dir.log");
    std::vector<CheckMessage> m = set_log_file(bad);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0], (CheckMessage{"Can't open file '" + bad + "!", "Output is redirected to stdout again.", ""}));
    EXPECT_EQ(state.log, stdout);
    // The failed name is kept in state.logfile even though output has gone back to stdout.
    EXPECT_EQ(state.logfile, bad);
    // An empty name also returns a message and leaves output on stdout.
    EXPECT_FALSE(set_log_file("").empty());
    EXPECT_EQ(state.log, stdout);
}

// A cleared name says so plainly; the file of a loaded frame, under any of
// its names, is refused and never grows a log; the old log is closed.
TEST_F(OptionEdits, LogFileNeverGoesIntoALoadedImage)
{
    vktest::TempDir dir;
    const std::string image = dir.file("f1.fits"), log = dir.file("detect.log");
    vktest::write_file(image, "the image\n");
    // A relative link inside the same directory, so it resolves to the image file.
    ASSERT_EQ(symlink("f1.fits", dir.file("link.fits").c_str()), 0);
    // Frame 0 is given the image's name and the frame count set to 1, so this file counts as a
    // loaded image.
    init_globals();
    frame[0].filename = image;
    state.nframes = 1;
    // A real log is opened first, so the next call has an old log to close.
    ASSERT_TRUE(set_log_file(log).empty());
    const CheckMessage cleared{"No log file is named.", "Output is redirected to stdout again.", ""};
    // A name of blanks alone is treated as cleared: one message, output back on stdout and an
    // empty logfile.
    EXPECT_EQ(set_log_file("   "), std::vector<CheckMessage>{cleared});
    EXPECT_EQ(state.log, stdout);
    EXPECT_EQ(state.logfile, "");
    // The direct path, a path through "./" and the symlink all name the same image file, and each
    // must be refused.
    for (const std::string& name : {image, dir.file("./f1.fits"), dir.file("link.fits")}) {
        SCOPED_TRACE(name);
        // Reopening the log before each name shows that each refusal closes it and returns output
        // to stdout.
        ASSERT_TRUE(set_log_file(log).empty());
        // The message quotes the name as typed and the image as stored in the frame.
        const CheckMessage refused{"Can not write log " + name + ": it is the image " + image + "!",
                                   "Output is redirected to stdout again.", ""};
        EXPECT_EQ(set_log_file(name), std::vector<CheckMessage>{refused});
        EXPECT_EQ(state.log, stdout);
        EXPECT_EQ(state.logfile, "");
    }
    // Unchanged content shows that no log text was appended to the image.
    EXPECT_EQ(vktest::read_file(image), "the image\n");
    // The fixture's TearDown resets only the log, so the loaded frame is cleared here to keep it
    // out of other tests.
    state.nframes = 0;
    frame[0] = Frame();
}
