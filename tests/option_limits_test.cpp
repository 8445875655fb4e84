// The table of option limits as the three places that read it use it: the
// settings file (read, saved and read again), the Settings window's inputs
// and the batch options. A value at either end of a range is accepted by
// all three and survives Save; a value outside it is refused by all three.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "noninteractive.hpp"
#include "option_limits.hpp"
#include "settings.hpp"
#include "setwindow.hpp"
#include "support/tempdir.hpp"

namespace {

using vktest::read_file;
using vktest::write_file;

// Where one settings key lives in each of the three places.
struct Place {
    // The key as it is written in the settings file.
    const char* key;
    std::function<double()> record;  // the value in memory
    SettingsField window;            // its Settings window input; N_SETTINGS_FIELDS: none with text
    const char* detect;              // its pelunkar option, or nullptr
    const char* match;               // its catalog option, or nullptr
    std::function<double(const DetectRun&, const MatchRun&)> batch;  // the parsed batch value
};

const std::vector<Place>& places()
{
    // The table is built once. Each record lambda reads the globals at call time, so it sees the
    // values left by the latest init_globals or load. Entries with neither option have no batch
    // reader.
    static const std::vector<Place> p = {
        {"COUNT_SIGMA", [] { return defvals.info.sigma; }, SF_SIGMA, "-s", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.sigma; }},
        {"COUNT_MINBRIGHT", [] { return defvals.info.minbright; }, SF_MINBRIGHT, "-i", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.minbright; }},
        {"COUNT_STARSIZE", [] { return defvals.info.starsize; }, SF_STARSIZE, "-c", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.starsize; }},
        {"COUNT_GRIDSIZE", [] { return defvals.info.gridsize; }, SF_GRIDSIZE, "-m", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.gridsize; }},
        {"COUNT_EDGE", [] { return defvals.info.edge; }, SF_EDGE, "-b", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.edge; }},
        {"COUNT_SATLEVEL", [] { return defvals.info.satlevel; }, SF_SATLEVEL, "-t", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.satlevel; }},
        {"COUNT_APERTURE", [] { return defvals.info.aperture; }, N_SETTINGS_FIELDS, nullptr, nullptr, nullptr},
        {"COUNT_INNER", [] { return defvals.info.inner; }, SF_INNER, "-n", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.inner; }},
        {"COUNT_OUTER", [] { return defvals.info.outer; }, SF_OUTER, "-o", nullptr,
         [](const DetectRun& d, const MatchRun&) { return d.count.outer; }},
        {"MATCH_MIN", [] { return defvals.match.min; }, SF_MIN, nullptr, "-m",
         [](const DetectRun&, const MatchRun& m) { return m.match.min; }},
        {"MATCH_MINDIST", [] { return defvals.match.mindist; }, SF_MINDIST, nullptr, "-D",
         [](const DetectRun&, const MatchRun& m) { return m.match.mindist; }},
        {"MATCH_FIRSTBRIGHT", [] { return defvals.match.firstbright; }, SF_FIRSTBRIGHT, nullptr, "-b",
         [](const DetectRun&, const MatchRun& m) { return m.match.firstbright; }},
        {"MATCH_NSTAR", [] { return defvals.match.nstar; }, SF_NSTAR, nullptr, "-n",
         [](const DetectRun&, const MatchRun& m) { return m.match.nstar; }},
        {"MATCH_POSERRMAX", [] { return defvals.match.poserrmax; }, SF_POSERRMAX, nullptr, "-e",
         [](const DetectRun&, const MatchRun& m) { return m.match.poserrmax; }},
        {"MATCH_MAXRES", [] { return defvals.match.maxres; }, SF_MAXRES, nullptr, "-r",
         [](const DetectRun&, const MatchRun& m) { return m.match.maxres; }},
        {"MATCH_FITORDER", [] { return defvals.match.fitorder; }, N_SETTINGS_FIELDS, nullptr, "-o",
         [](const DetectRun&, const MatchRun& m) { return m.match.fitorder; }},
        {"MAP_WIDTH", [] { return defvals.map.extarea; }, SF_EXTAREA, nullptr, "-E",
         [](const DetectRun&, const MatchRun& m) { return m.extarea; }},
        {"MAP_MINMAG", [] { return defvals.map.minmag; }, SF_MINMAG, nullptr, "-N",
         [](const DetectRun&, const MatchRun& m) { return m.minmag; }},
        {"MAP_MAXMAG", [] { return defvals.map.maxmag; }, SF_MAXMAG, nullptr, "-X",
         [](const DetectRun&, const MatchRun& m) { return m.maxmag; }},
        {"OBSERVATORY", [] { return observatory.code; }, SF_OBSERVATORY, nullptr, nullptr, nullptr},
        {"LONGITUDE", [] { return observatory.longitude; }, SF_LONGITUDE, nullptr, nullptr, nullptr},
        {"LATITUDE", [] { return observatory.latitude; }, SF_LATITUDE, nullptr, nullptr, nullptr},
        {"DISPLAY_DELAY", [] { return state.delay; }, N_SETTINGS_FIELDS, nullptr, nullptr, nullptr},
        {"DISPLAY_AUTOLEVEL_HIGH", [] { return state.autolevel_high; }, SF_AUTOLEVEL, nullptr, nullptr, nullptr},
        {"DISPLAY_WIDTH", [] { return state.width; }, N_SETTINGS_FIELDS, nullptr, nullptr, nullptr},
        {"DISPLAY_HEIGHT", [] { return state.height; }, N_SETTINGS_FIELDS, nullptr, nullptr, nullptr},
        {"ASTEROID_MAXMAG", [] { return state.asteroid_maxmag; }, SF_ASTEROID_MAXMAG, nullptr, nullptr, nullptr},
    };
    return p;
}

// Looks the key up linearly. An unknown key records a failure and returns the first entry, so the
// caller goes on without a dangling reference.
const Place& place(const std::string& key)
{
    for (const Place& p : places())
        if (key == p.key) return p;
    ADD_FAILURE() << "no place for " << key;
    return places()[0];
}

// A parse of the words by one batch parser, its messages kept.
struct BatchParse {
    int status = VK_OK;
    std::string messages;
    DetectRun detect;
    MatchRun match;
};

BatchParse parse(bool match, std::vector<std::string> words)
{
    BatchParse b;
    // The parser sees the program name as argv[0], as main would pass it.
    words.insert(words.begin(), match ? "catalog" : "pelunkar");
    std::vector<char*> argv;
    // The pointers refer to the strings in words, which live until parse returns. The null entry
    // ends argv as it does for main.
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // The parser's messages go to a temporary file, which is read back from the start once parsing
    // ends.
    FILE* err = tmpfile();
    const int argc = static_cast<int>(words.size());
    b.status = match ? parse_match_options(argc, argv.data(), b.match, err)
                     : parse_detect_options(argc, argv.data(), b.detect, err);
    rewind(err);
    int c;
    while ((c = fgetc(err)) != EOF) b.messages.push_back(static_cast<char>(c));
    fclose(err);
    return b;
}

class OptionLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        // HOME points at a fresh directory, so every load and save in the test uses its own
        // .vornaskelrc.
        setenv("HOME", home.path().c_str(), 1);
        rc = home.file(".vornaskelrc");
    }
    void TearDown() override { install_null_hooks(); }

    // Reads text as the settings file; its standard error is returned.
    std::string load(const std::string& text)
    {
        write_file(rc, text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_settings(), VK_OK);
        return testing::internal::GetCapturedStderr();
    }

    vktest::TempDir home;
    std::string rc;
};

// The same single-precision or double value, as the field holds it.
void expect_same(double got, double want, bool single)
{
    if (single)
        EXPECT_EQ(static_cast<float>(got), static_cast<float>(want));
    else
        EXPECT_DOUBLE_EQ(got, want);
}

// Only the two coordinates are stored as doubles. Every other key is compared at float precision.
bool is_single(const std::string& key)
{
    return key != "LONGITUDE" && key != "LATITUDE";
}

}  // namespace

TEST(OptionLimitTable, EveryEntryInItsPlaceWithAKeyTheFileWrites)
{
    init_globals();
    install_null_hooks();
    vktest::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    // The saved defaults must contain every key in the table, each at the start of a line and
    // followed by a space.
    ASSERT_EQ(save_settings(), VK_OK);
    const std::string text = read_file(home.file(".vornaskelrc"));
    std::set<std::string> keys;
    for (int k = 0; k < N_LIMITS; k++) {
        const OptionLimit& l = option_limit(static_cast<LimitId>(k));
        SCOPED_TRACE(l.name);
        // Each entry's id must equal its position, so option_limit(k) is a direct index.
        EXPECT_EQ(l.id, k);
        EXPECT_LE(l.lo, l.hi);
        if (l.key[0] == '\0') continue;  // the magnitude error has no key
        // insert reports false for a key already seen, which catches two limits sharing one key.
        EXPECT_TRUE(keys.insert(l.key).second);
        EXPECT_NE(text.find("\n" + std::string(l.key) + " "), std::string::npos);
    }
}

TEST(OptionLimitTable, RangesAreNamedInWords)
{
    const struct { LimitId id; const char* text; } cases[] = {
        {LIM_OUTER, "The outer aperture radius must be from 0.1 to 50."},
        {LIM_SIGMA, "The detection threshold must be above 0."},
        {LIM_GRIDSIZE, "The background grid size must be from 2 to 65535."},
        {LIM_MINDIST, "The minimal distance between stars must be from 0 to below 200."},
        {LIM_AUTOLEVEL, "The autolevel parameter must be above 0 and below 1."},
        {LIM_SATLEVEL, "The saturation level must be a whole number from -2147483648 to 2147483647."},
        {LIM_MIN, "The minimal constellation score must be a finite number."},
        {LIM_NSTAR, "The number of stars in a constellation must be from 3 to 1000."},
        {LIM_LATITUDE, "The latitude must be from -90 to 90."},
        {LIM_OBSERVATORY,
         "The observatory code must be three digits (such as 020) or a letter and two digits (such as K88)."},
        {LIM_XSCALE, "The x pixel size must be from -3600 to 3600 but not 0."},
        {LIM_IMAGE_WIDTH, "The image width must be at least 1."},
    };
    for (const auto& c : cases) EXPECT_EQ(limit_message(c.id), c.text);
    // The pair requirement starts in lower case and has no final period, since it is placed inside
    // longer messages.
    EXPECT_EQ(pair_requirement(LIMIT_PAIRS[0]), "the inner aperture radius must be below the outer aperture radius");
}

TEST(OptionLimitTable, NotANumberAndInfinitiesLieOutsideEveryRange)
{
    for (int k = 0; k < N_LIMITS; k++) {
        SCOPED_TRACE(option_limit(static_cast<LimitId>(k)).name);
        // NaN and both infinities must fail every range, including the ones stated only as "a
        // finite number".
        EXPECT_FALSE(within_limit(static_cast<LimitId>(k), std::nan("")));
        EXPECT_FALSE(within_limit(static_cast<LimitId>(k), INFINITY));
        EXPECT_FALSE(within_limit(static_cast<LimitId>(k), -INFINITY));
    }
}

// An observatory code is the whole text: three digits (written without
// their leading zeros, 20 for 020) or a letter and two digits. The file and
// the Settings window take the same texts and refuse the same others with
// the message that names both forms; a refused text changes nothing, and
// Save writes the code that was kept.
TEST_F(OptionLimits, ObservatoryCodesAreTheWholeTextInTheFileAndTheWindow)
{
    const struct { const char* text; int32_t code; } accepted[] = {
        {"106", 106}, {"020", 20}, {"20", 20}, {"0", 0}, {"999", 999}, {"K88", 'K' * 100 + 88},
        {"g96", 'G' * 100 + 96}, {" 568 ", 568},
    };
    for (const auto& a : accepted) {
        SCOPED_TRACE(a.text);
        init_globals();
        EXPECT_EQ(load(std::string("OBSERVATORY ") + a.text + "\n"), "");
        EXPECT_EQ(observatory.code, a.code);
        init_globals();
        EXPECT_TRUE(store_settings_field(SF_OBSERVATORY, a.text, nullptr).messages.empty());
        EXPECT_EQ(observatory.code, a.code);
    }
    const std::string both = "the observatory code must be three digits (such as 020) or a letter and two "
                             "digits (such as K88)";
    for (const char* bad : {"1O6", "106 x", "106x", "0588", "1000", "-5", "+12", "12.7", "abc", "K888", "K8",
                            "1 06", "99999999999999999999"}) {
        SCOPED_TRACE(bad);
        init_globals();
        // Loading 106 first gives a known value that each refused text must leave in place.
        load("OBSERVATORY 106\n");
        EXPECT_EQ(load(std::string("OBSERVATORY ") + bad + "\n"),
                  std::string("Value ") + bad + " of OBSERVATORY out of range, ignored: " + both + ".\n");
        EXPECT_EQ(observatory.code, 106);
        // Save must write the code that was kept, not the refused text.
        ASSERT_EQ(save_settings(), VK_OK);
        EXPECT_NE(read_file(rc).find("\nOBSERVATORY 106\n"), std::string::npos);

        SettingsEdit e = store_settings_field(SF_OBSERVATORY, bad, nullptr);
        EXPECT_EQ(observatory.code, 106);
        // The window reports one message as a pair: a summary, then the requirement with its first
        // letter capitalised.
        ASSERT_EQ(e.messages.size(), 1u);
        EXPECT_EQ(e.messages[0][0], std::string("Value ") + bad + " out of range, ignored.");
        // substr(5) drops "the o", so "The o" plus the rest gives the capitalised sentence.
        EXPECT_EQ(e.messages[0][1], "The o" + both.substr(5) + ".");
        // rewrite asks for the input to be reset, and text gives the kept code to show.
        EXPECT_TRUE(e.rewrite);
        EXPECT_EQ(e.text, "106");
    }
}

// One row per option at each end of its range: the file reads it without a
// word, Save writes it whole and the saved file reads back to the same value
// and the same text; the Settings window and the batch option accept it.
TEST_F(OptionLimits, BothEndsOfEveryRangeAreAcceptedEverywhereAndSurviveSave)
{
    struct End {
        const char* key;
        const char* text;    // the value as typed
        double value;        // what it reads as
        const char* before;  // settings lines read first (a companion value), or ""
        // Only COUNT_GRIDSIZE 2 uses this field, because batch detection raises 9 and below to 10.
        double batch;        // the batch option's value where it clamps (NAN: value)
    };
    const End ends[] = {
        {"COUNT_SIGMA", "0.01", 0.01, "", NAN},
        {"COUNT_SIGMA", "3.4e38", 3.4e38, "", NAN},
        {"COUNT_MINBRIGHT", "-1000000000", -1e9, "", NAN},
        {"COUNT_MINBRIGHT", "1000000000", 1e9, "", NAN},
        {"COUNT_STARSIZE", "0", 0, "", NAN},
        {"COUNT_STARSIZE", "2147483647", 2147483647, "", NAN},
        {"COUNT_GRIDSIZE", "2", 2, "", 10},  // batch detection turns 9 and less into 10
        {"COUNT_GRIDSIZE", "65535", 65535, "", NAN},
        {"COUNT_EDGE", "0", 0, "", NAN},
        {"COUNT_EDGE", "32767", 32767, "", NAN},
        {"COUNT_SATLEVEL", "-2147483648", -2147483648.0, "", NAN},
        {"COUNT_SATLEVEL", "2147483647", 2147483647, "", NAN},
        {"COUNT_APERTURE", "0", 0, "", NAN},
        {"COUNT_APERTURE", "1", 1, "", NAN},
        {"COUNT_INNER", "0.1", 0.1, "", NAN},
        {"COUNT_INNER", "49.99", 49.99, "COUNT_OUTER 50\n", NAN},
        {"COUNT_OUTER", "0.11", 0.11, "COUNT_INNER 0.1\n", NAN},
        {"COUNT_OUTER", "50", 50, "", NAN},
        {"MATCH_MIN", "-3.4e38", -3.4e38, "", NAN},
        // The window keeps the score below n(n+1)/2 of the stars in a constellation.
        {"MATCH_MIN", "500000", 500000, "MATCH_NSTAR 1000\n", NAN},
        {"MATCH_MINDIST", "0", 0, "", NAN},
        {"MATCH_MINDIST", "199.9", 199.9, "", NAN},
        {"MATCH_FIRSTBRIGHT", "6", 6, "", NAN},
        {"MATCH_FIRSTBRIGHT", "2147483647", 2147483647, "", NAN},
        {"MATCH_NSTAR", "3", 3, "", NAN},
        {"MATCH_NSTAR", "1000", 1000, "", NAN},
        {"MATCH_POSERRMAX", "0.1", 0.1, "", NAN},
        {"MATCH_POSERRMAX", "3.4e38", 3.4e38, "", NAN},
        {"MATCH_MAXRES", "0.1", 0.1, "", NAN},
        {"MATCH_MAXRES", "3.4e38", 3.4e38, "", NAN},
        {"MATCH_FITORDER", "1", 1, "", NAN},
        {"MATCH_FITORDER", "5", 5, "", NAN},
        {"MAP_WIDTH", "0", 0, "", NAN},
        {"MAP_WIDTH", "10", 10, "", NAN},
        {"MAP_MINMAG", "-3.4e38", -3.4e38, "", NAN},
        {"MAP_MINMAG", "3.3e38", 3.3e38, "MAP_MAXMAG 3.4e38\n", NAN},
        {"MAP_MAXMAG", "-3.3e38", -3.3e38, "MAP_MINMAG -3.4e38\n", NAN},
        {"MAP_MAXMAG", "3.4e38", 3.4e38, "", NAN},
        {"OBSERVATORY", "0", 0, "OBSERVATORY 106\n", NAN},
        {"OBSERVATORY", "999", 999, "", NAN},
        {"LONGITUDE", "-360", -360, "", NAN},
        {"LONGITUDE", "360", 360, "", NAN},
        {"LATITUDE", "-90", -90, "", NAN},
        {"LATITUDE", "90", 90, "", NAN},
        {"DISPLAY_DELAY", "0", 0, "DISPLAY_DELAY 2\n", NAN},
        {"DISPLAY_DELAY", "5", 5, "", NAN},
        {"DISPLAY_AUTOLEVEL_HIGH", "0.001", 0.001, "", NAN},
        {"DISPLAY_AUTOLEVEL_HIGH", "0.999", 0.999, "", NAN},
        {"DISPLAY_WIDTH", "500", 500, "", NAN},
        {"DISPLAY_WIDTH", "2147483647", 2147483647, "", NAN},
        {"DISPLAY_HEIGHT", "455", 455, "", NAN},
        {"DISPLAY_HEIGHT", "2147483647", 2147483647, "", NAN},
        {"ASTEROID_MAXMAG", "-3.4e38", -3.4e38, "", NAN},
        {"ASTEROID_MAXMAG", "3.4e38", 3.4e38, "", NAN},
    };
    // The display values are written from the values in memory
    // (save_settings() passes the session's own).
    std::set<std::string> covered;
    // Each row is checked in the file, then in the window, then in the batch parser. Globals are
    // reset before each part.
    for (const End& e : ends) {
        SCOPED_TRACE(std::string(e.key) + " " + e.text);
        const Place& p = place(e.key);
        covered.insert(e.key);
        const bool single = is_single(e.key);

        // The file.
        init_globals();
        EXPECT_EQ(load(std::string(e.before) + e.key + " " + e.text + "\n"), "");
        expect_same(p.record(), e.value, single);
        // Saving, loading the saved text and saving again must give identical bytes. This proves
        // the value is written whole and reads back as itself.
        ASSERT_EQ(save_settings(), VK_OK);
        const std::string saved = read_file(rc);
        init_globals();
        EXPECT_EQ(load(saved), "");
        expect_same(p.record(), e.value, single);
        ASSERT_EQ(save_settings(), VK_OK);
        EXPECT_EQ(read_file(rc), saved);

        // The Settings window, on the companion values of the file.
        if (p.window != N_SETTINGS_FIELDS) {
            init_globals();
            load(e.before);
            store_settings_field(p.window, e.text, nullptr);
            expect_same(p.record(), e.value, single);
        }
        // The fitting order has no text input in the window and is stored through its own call
        // instead.
        if (std::string(e.key) == "MATCH_FITORDER") {
            init_globals();
            EXPECT_TRUE(store_settings_fitorder(static_cast<long>(e.value)));
            EXPECT_EQ(p.record(), e.value);
        }

        // The batch option, with the option of the companion value first.
        if (p.detect || p.match) {
            std::vector<std::string> words;
            const std::string before = e.before;
            if (!before.empty()) {
                // The companion line "KEY value\n" is split at the first space. The value leaves
                // out the space and the newline: for "COUNT_OUTER 50\n", 15−11−2 = 2 characters
                // give "50".
                const std::string ckey = before.substr(0, before.find(' '));
                const std::string cval = before.substr(ckey.size() + 1, before.size() - ckey.size() - 2);
                const Place& c = place(ckey);
                // The companion option comes from the same parser as the tested key. Only then
                // does one run hold both values.
                words = {p.match ? c.match : c.detect, cval};
            }
            words.push_back(p.match ? p.match : p.detect);
            words.push_back(e.text);
            BatchParse b = parse(p.match != nullptr, words);
            EXPECT_EQ(b.status, VK_OK);
            EXPECT_EQ(b.messages, "");
            // Batch values are always compared at float precision. NaN in the row means the batch
            // must give the file's value.
            expect_same(p.batch(b.detect, b.match), std::isnan(e.batch) ? e.value : e.batch, true);
        }
    }
    // Every option with a range has its rows.
    for (int k = 0; k < N_LIMITS; k++) {
        const OptionLimit& l = option_limit(static_cast<LimitId>(k));
        if (l.key[0] != '\0') {
            EXPECT_EQ(covered.count(l.key), 1u) << l.key;
        }
    }
}

// Values outside their range: the file reader names the range on standard
// error and keeps the value it had, the Settings window keeps the old value
// (with a message, silently for the minimal distance), and the batch option
// refuses it (the run ends, or for text that holds no number the option is
// skipped with its message).
TEST_F(OptionLimits, ValuesOutsideTheirRangeAreRefusedEverywhere)
{
    struct Bad {
        const char* key;
        const char* text;
        const char* before;  // companion settings line, or ""
        const char* reader;  // the reader's message
        bool batch_fatal;    // the batch run ends (else: skipped as no number)
    };
    const Bad bad[] = {
        {"COUNT_SIGMA", "nan", "",
         "Value nan of COUNT_SIGMA out of range, ignored: the detection threshold must be above 0.\n", false},
        {"COUNT_SIGMA", "0", "",
         "Value 0 of COUNT_SIGMA out of range, ignored: the detection threshold must be above 0.\n", true},
        {"COUNT_SIGMA", "-1", "",
         "Value -1 of COUNT_SIGMA out of range, ignored: the detection threshold must be above 0.\n", true},
        {"COUNT_GRIDSIZE", "1", "",
         "Value 1 of COUNT_GRIDSIZE out of range, ignored: the background grid size must be from 2 to 65535.\n", true},
        // Star detection takes no larger cells.
        {"COUNT_GRIDSIZE", "65536", "",
         "Value 65536 of COUNT_GRIDSIZE out of range, ignored: the background grid size must be from 2 to 65535.\n",
         true},
        // Beyond the 16 bits that hold the edge.
        {"COUNT_EDGE", "70000", "",
         "Value 70000 of COUNT_EDGE out of range, ignored: the insensitive edge must be from 0 to 32767.\n", true},
        {"MATCH_FITORDER", "0", "",
         "Value 0 of MATCH_FITORDER out of range, ignored: the plate fitting order must be from 1 to 5.\n", true},
        {"MATCH_FITORDER", "7", "",
         "Value 7 of MATCH_FITORDER out of range, ignored: the plate fitting order must be from 1 to 5.\n", true},
        {"MATCH_FIRSTBRIGHT", "5", "",
         "Value 5 of MATCH_FIRSTBRIGHT out of range, ignored: the number of bright stars in initial matching "
         "must be at least 6.\n",
         true},
        {"MAP_MINMAG", "inf", "",
         "Value inf of MAP_MINMAG out of range, ignored: the minimal magnitude must be a finite number.\n", true},
        {"MAP_MAXMAG", "-inf", "",
         "Value -inf of MAP_MAXMAG out of range, ignored: the maximal magnitude must be a finite number.\n", true},
        {"MATCH_MINDIST", "nan", "",
         "Value nan of MATCH_MINDIST out of range, ignored: the minimal distance between stars must be from 0 to "
         "below 200.\n",
         false},
        {"MATCH_MINDIST", "200", "",
         "Value 200 of MATCH_MINDIST out of range, ignored: the minimal distance between stars must be from 0 to "
         "below 200.\n",
         true},
        {"COUNT_OUTER", "2000", "",
         "Value 2000 of COUNT_OUTER out of range, ignored: the outer aperture radius must be from 0.1 to 50.\n",
         true},
        {"COUNT_INNER", "0", "",
         "Value 0 of COUNT_INNER out of range, ignored: the inner aperture radius must be from 0.1 to 50.\n", true},
        {"COUNT_STARSIZE", "-1", "",
         "Value -1 of COUNT_STARSIZE out of range, ignored: the minimal star size must be at least 0.\n", true},
        {"COUNT_EDGE", "-1", "",
         "Value -1 of COUNT_EDGE out of range, ignored: the insensitive edge must be from 0 to 32767.\n", true},
        {"LATITUDE", "95", "", "Value 95 of LATITUDE out of range, ignored: the latitude must be from -90 to 90.\n",
         false},
        {"LONGITUDE", "inf", "",
         "Value inf of LONGITUDE out of range, ignored: the longitude must be from -360 to 360.\n", false},
        {"OBSERVATORY", "1234", "OBSERVATORY 106\n",
         "Value 1234 of OBSERVATORY out of range, ignored: the observatory code must be three digits (such as "
         "020) or a letter and two digits (such as K88).\n",
         false},
        {"MATCH_NSTAR", "1001", "",
         "Value 1001 of MATCH_NSTAR out of range, ignored: the number of stars in a constellation must be from 3 "
         "to 1000.\n",
         true},
        {"MATCH_NSTAR", "2", "",
         "Value 2 of MATCH_NSTAR out of range, ignored: the number of stars in a constellation must be from 3 to "
         "1000.\n",
         true},
        {"MATCH_POSERRMAX", "0", "",
         "Value 0 of MATCH_POSERRMAX out of range, ignored: the maximal position error must be above 0.\n", true},
        {"MATCH_MAXRES", "-1", "",
         "Value -1 of MATCH_MAXRES out of range, ignored: the maximal residual must be above 0.\n", true},
        {"MAP_WIDTH", "10.5", "",
         "Value 10.5 of MAP_WIDTH out of range, ignored: the extended area must be from 0 to 10.\n", true},
        {"DISPLAY_AUTOLEVEL_HIGH", "1", "",
         "Value 1 of DISPLAY_AUTOLEVEL_HIGH out of range, ignored: the autolevel parameter must be above 0 and "
         "below 1.\n",
         false},
        {"ASTEROID_MAXMAG", "nan", "",
         "Value nan of ASTEROID_MAXMAG out of range, ignored: the faintest asteroid magnitude must be a finite "
         "number.\n",
         false},
        {"COUNT_MINBRIGHT", "3000000000", "",
         "Value 3000000000 of COUNT_MINBRIGHT out of range, ignored: the minimal star intensity must be from "
         "-1000000000 to 1000000000.\n",
         true},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(std::string(b.key) + " " + b.text);
        const Place& p = place(b.key);

        init_globals();
        load(b.before);
        // The value kept in memory after the companion line is the one a refused value must leave
        // unchanged.
        const double kept = p.record();
        EXPECT_EQ(load(std::string(b.key) + " " + b.text + "\n"), b.reader);
        expect_same(p.record(), kept, is_single(b.key));

        if (p.window != N_SETTINGS_FIELDS) {
            init_globals();
            load(b.before);
            SettingsEdit edit = store_settings_field(p.window, b.text, nullptr);
            expect_same(p.record(), kept, is_single(b.key));
            // The minimal distance is refused without a message, but its input is still reset like
            // every other.
            if (p.window != SF_MINDIST) {
                EXPECT_FALSE(edit.messages.empty());
            }
            EXPECT_TRUE(edit.rewrite);
        }

        if (p.detect || p.match) {
            // A parse with no options gives the defaults. A text skipped as holding no number must
            // leave those defaults unchanged.
            BatchParse none = parse(p.match != nullptr, {});
            BatchParse r = parse(p.match != nullptr, {p.match ? p.match : p.detect, b.text});
            EXPECT_EQ(r.status, b.batch_fatal ? VK_FAIL : VK_OK);
            // The parser prints a message whether the refusal is fatal or the option is skipped.
            EXPECT_FALSE(r.messages.empty());
            if (!b.batch_fatal) {
                const double unchanged = p.batch(none.detect, none.match);
                expect_same(p.batch(r.detect, r.match), unchanged, true);
            }
        }
    }
}

TEST_F(OptionLimits, OrderedPairsBrokenByTheFileKeepTheirValues)
{
    // The defaults 3, 10, −2 and 18 appear in the messages as the kept values. The pairs are
    // checked after the whole file is read, so the order of lines does not matter. Equal values
    // are refused, and one bad line refuses both values of its pair.
    struct Case {
        const char* text;
        float inner, outer, minmag, maxmag;
        const char* message;
    } cases[] = {
        {"COUNT_INNER 20\nCOUNT_OUTER 5\n", 3, 10, -2, 18,
         "Values 20 of COUNT_INNER and 5 of COUNT_OUTER ignored: the inner aperture radius must be below the outer "
         "aperture radius; kept 3 and 10.\n"},
        {"COUNT_OUTER 2.5\n", 3, 10, -2, 18,
         "Values 3 of COUNT_INNER and 2.5 of COUNT_OUTER ignored: the inner aperture radius must be below the outer "
         "aperture radius; kept 3 and 10.\n"},
        {"COUNT_INNER 4\nCOUNT_OUTER 4\n", 3, 10, -2, 18,
         "Values 4 of COUNT_INNER and 4 of COUNT_OUTER ignored: the inner aperture radius must be below the outer "
         "aperture radius; kept 3 and 10.\n"},
        {"COUNT_OUTER 20\nCOUNT_INNER 15\n", 15, 20, -2, 18, ""},
        {"MAP_MINMAG 19\n", 3, 10, -2, 18,
         "Values 19 of MAP_MINMAG and 18 of MAP_MAXMAG ignored: the minimal magnitude must be below the maximal "
         "magnitude; kept -2 and 18.\n"},
        {"MAP_MAXMAG 25\nMAP_MINMAG 19\n", 3, 10, 19, 25, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        init_globals();
        EXPECT_EQ(load(c.text), c.message);
        EXPECT_EQ(defvals.info.inner, c.inner);
        EXPECT_EQ(defvals.info.outer, c.outer);
        EXPECT_EQ(defvals.map.minmag, c.minmag);
        EXPECT_EQ(defvals.map.maxmag, c.maxmag);
    }

    // The window refuses the same pair, and so does batch detection with
    // the factory radius it would use.
    init_globals();
    // The outer radius 5 is accepted alone because the default inner radius 3 is below it. The
    // window then refuses an inner radius of 20.
    load("COUNT_OUTER 5\n");
    store_settings_field(SF_INNER, "20", nullptr);
    EXPECT_EQ(defvals.info.inner, 3.0f);
    BatchParse b = parse(false, {"-o", "5", "-n", "20"});
    EXPECT_EQ(b.status, VK_FAIL);
    EXPECT_EQ(b.messages, "The inner aperture radius (20) must be below the outer aperture radius (5)!\n");
    // Alone, "-o 2.5" fails against the default inner radius of 3, and "-N 19" fails against the
    // default maximal magnitude of 18.
    b = parse(false, {"-o", "2.5"});
    EXPECT_EQ(b.status, VK_FAIL);
    EXPECT_EQ(b.messages, "The inner aperture radius (3) must be below the outer aperture radius (2.5)!\n");
    b = parse(true, {"-N", "19"});
    EXPECT_EQ(b.status, VK_FAIL);
    EXPECT_EQ(b.messages, "The minimal magnitude (19) must be below the maximal magnitude (18)!\n");
}

// A value the window accepted above the reader's old limit, the Extended
// area 10, is kept through Save and the next start.
TEST_F(OptionLimits, ExtendedAreaFromTheWindowSurvivesTheNextStart)
{
    SettingsEdit e = store_settings_field(SF_EXTAREA, "10", nullptr);
    EXPECT_TRUE(e.messages.empty());
    EXPECT_EQ(defvals.map.extarea, 10.0f);
    // A refused 50 resets the input to the kept value with two decimals.
    e = store_settings_field(SF_EXTAREA, "50", nullptr);
    EXPECT_FALSE(e.messages.empty());
    EXPECT_EQ(e.text, "10.00");
    ASSERT_EQ(save_settings(), VK_OK);
    init_globals();
    // The saved 10 must read back on the next start without a message.
    EXPECT_EQ(load(read_file(rc)), "");
    EXPECT_EQ(defvals.map.extarea, 10.0f);
}

// Save prints every value whole, however many digits it takes.
TEST_F(OptionLimits, SavedValuesAreNeverCut)
{
    // Both values are near the float limit, where an exponent-free printout runs to about 39
    // digits.
    defvals.match.min = -3.4e38f;
    state.asteroid_maxmag = 3.4e38f;
    ASSERT_EQ(save_settings(), VK_OK);
    const std::string text = read_file(rc);
    char min[128], mag[128];
    // The float is widened to double, so the expected text holds exactly the digits of the stored
    // float. MATCH_MIN takes one decimal and ASTEROID_MAXMAG two.
    snprintf(min, sizeof min, "\nMATCH_MIN %.1f\n", static_cast<double>(-3.4e38f));
    snprintf(mag, sizeof mag, "\nASTEROID_MAXMAG %.2f\n", static_cast<double>(3.4e38f));
    EXPECT_NE(text.find(min), std::string::npos);
    EXPECT_NE(text.find(mag), std::string::npos);
    // A line over 40 characters shows that the number was written out in full, neither shortened
    // nor put in exponent form.
    EXPECT_GT(std::string(min).size(), 40u);
}
