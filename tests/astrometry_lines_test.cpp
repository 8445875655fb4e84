// MPC observation lines, packed designations, the object look-up in
// star-list files and automatic astrometry over generated frames.
#include "astrometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "markers.hpp"
#include "match_stars.hpp"
#include "pelunkar/utilities.hpp"
#include "support/tempdir.hpp"
#include "synth/synth.hpp"

namespace {

// Records what the installed hooks are handed, so each test can compare the alerts, questions and
// file selections against expected text. It is one global object, which lets the capture-less hook
// lambdas reach it. install_recording_hooks replaces it with a fresh value.
struct Seen {
    std::vector<std::string> alerts;
    // One call of the file selector, holding the values the selector was given, before any answer
    // is returned.
    struct Selection {
        int selector;
        std::string prompt, directory, pattern, name;
    };
    // Every call of the file selector, in the order the code under test made them.
    std::vector<Selection> selections;
    std::vector<std::string> answers;  // what the selector returns, in turn
    // The text of every question, in the order asked. All of them get the same reply, taken from
    // answer.
    std::vector<std::string> questions;
    int answer = 0;  // the answer to every question
} seen;

// Starts from the null hooks, then empties the recorder and routes alert, question and file
// selection into it. Call it after init_globals and before the code under test, or the recorder
// keeps the previous case's calls.
void install_recording_hooks()
{
    // The null hooks come first, so any hook not replaced below stays silent. Resetting seen
    // afterwards clears queued answers and the question reply.
    install_null_hooks();
    seen = Seen();
    // The three alert parts are joined with '|', so an empty last part leaves a trailing '|'. The
    // expected strings in the tests rely on this.
    hooks.alert = [](const char* t, const char* a, const char* b) {
        seen.alerts.push_back(std::string(t) + "|" + a + "|" + b);
    };
    // Returns the one preset reply for every question. The default of 0 is what the tests treat as
    // declining.
    hooks.question = [](const char* text) {
        seen.questions.push_back(text);
        return seen.answer;
    };
    // Hands out the queued answers first-in first-out. When the queue is empty it returns an empty
    // string, which the look-up treats as a cancelled selector.
    hooks.select_file = [](int selector, const char* prompt, std::string& directory, std::string& pattern,
                           std::string& name) {
        seen.selections.push_back({selector, prompt, directory, pattern, name});
        if (seen.answers.empty()) return std::string();
        std::string chosen = seen.answers.front();
        seen.answers.erase(seen.answers.begin());
        return chosen;
    };
}

// Frame 0 at 2026-12-16 03:25:12 UT (day 16.14250) with zero point 20.
void setup_frame()
{
    // Resets all global state, then installs the recording hooks, so no frame, message or hook
    // survives from an earlier case.
    init_globals();
    install_recording_hooks();
    state.nframes = 1;
    Frame& f = frame[0];
    f.year = 2026;
    f.month = 12;
    f.day = 16;
    f.hour = 3;
    f.minute = 25;
    f.second = 12.0f;
    // With zero point 20 and flux 1000, the tests expect magnitude 42.5, which equals 2.5 × (20 −
    // log10 1000).
    f.match.magfac = 20.0f;
    // Without this flag, make_mpc_line refuses the line with NoTime.
    f.has_time = 1;
    // Code 20 is written in columns 78-80 as "020".
    observatory.code = 20;
}

}  // namespace

// Checks each column of the 80-column line for numbered and designated objects. Each case is laid
// over a freshly reset frame 0. The day is filled in to five decimals, and rounding can carry it
// into the next day, month or year.
TEST(ObservationLine, EveryColumnOfBothForms)
{
    struct Case {
        const char* name;
        std::string text;
        double ra, dec;
        float flux, magfac;
        int year, month, day, hour, minute;
        float second;
        int code;
        std::string line;
    };
    // Columns:   1-5 | 6-13 | 15 C | 16-19 year | 21-22 month | 24-31 day |
    // 33-43 RA | 45-55 Dec | 66-69 magnitude | 78-80 code.
    const std::string rest = " C2026 12 16.14250 12 30 00.00 -00 30 00.0          42.5        020";
    // Worked magnitudes from these cases: flux 1e5 with zero point 1.04 gives 2.5 × (1.04 − 5) =
    // −9.9, which fits in four columns. Numbers from 100000 on use a letter for their leading
    // digits. From 620000 on they use '~' and four base-62 digits, for example 620063 = 620000 +
    // 1·62 + 1, written "~0011". A negative flux gives the same 42.5 as 1000.
    const Case cases[] = {
        {"designation", "K00QC3W", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "     K00QC3W " + rest},
        {"number", "433", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "00433        " + rest},
        {"number with text behind it", "433 Eros", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "00433        " + rest},
        {"number in parentheses", "(433)", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "00433        " + rest},
        {"eight characters fill column 13", "K00QC3W*", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "     K00QC3W*" + rest},
        {"unpacked provisional designation", "1998 AB12", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "     J98A12B " + rest},
        {"unpacked with surrounding blanks", " 2000 QW123 ", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "     K00QC3W " + rest},
        {"unpacked designation in small letters", "1998 ab12", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "     J98A12B " + rest},
        {"unpacked survey designation in small letters", "2040 p-l", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12,
         20, "     PLS2040 " + rest},
        {"packed designation keeps its small letter", "K08Aa0A", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "     K08Aa0A " + rest},
        {"unpacked survey designation", "2040 P-L", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20,
         "     PLS2040 " + rest},
        {"saturated flux", "433", 187.5, -0.5, -1000, 20, 2026, 12, 16, 3, 25, 12, 20, "00433        " + rest},
        {"number 99999", "99999", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "99999        " + rest},
        {"number 100000", "100000", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "A0000        " + rest},
        {"number 619999", "619999", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "z9999        " + rest},
        {"number 620000", "620000", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "~0000        " + rest},
        {"number 620063", "620063", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 20, "~0011        " + rest},
        // No zero point, no magnitude: the line keeps its 80 columns.
        {"magfac 0", "433", 187.5, -0.5, 1000, 0, 2026, 12, 16, 3, 25, 12, 20,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0                      020"},
        {"magnitude -10 without zero point stays blank", "433", 187.5, -0.5, 1e5f, 0, 2026, 12, 16, 3, 25, 12, 20,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0                      020"},
        {"magnitude -9.9 fits", "433", 187.5, -0.5, 1e5f, 1.04f, 2026, 12, 16, 3, 25, 12, 20,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0          -9.9        020"},
        {"letter observatory code", "433", 187.5, -0.5, 1000, 20, 2026, 12, 16, 3, 25, 12, 'K' * 100 + 88,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0          42.5        K88"},
        {"flux 0 leaves the magnitude blank", "433", 187.5, -0.5, 0, 20, 2026, 12, 16, 3, 25, 12, 20,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0                      020"},
        {"flux not a number", "433", 187.5, -0.5, NAN, 20, 2026, 12, 16, 3, 25, 12, 20,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0                      020"},
        {"infinite flux", "433", 187.5, -0.5, INFINITY, 20, 2026, 12, 16, 3, 25, 12, 20,
         "00433         C2026 12 16.14250 12 30 00.00 -00 30 00.0                      020"},
        {"northern position, code 0", "K00QC3W", 0.0, 45.25, 1000, 20, 2026, 3, 5, 0, 0, 0, 0,
         "     K00QC3W  C2026 03 05.00000 00 00 00.00 +45 15 00.0          42.5        000"},
        {"last second of the year carries", "K00QC3W", 187.5, -0.5, 1000, 20, 2026, 12, 31, 23, 59, 59.9f, 20,
         "     K00QC3W  C2027 01 01.00000 12 30 00.00 -00 30 00.0          42.5        020"},
        {"end of February, common year", "K00QC3W", 187.5, -0.5, 1000, 20, 2027, 2, 28, 23, 59, 59.9f, 20,
         "     K00QC3W  C2027 03 01.00000 12 30 00.00 -00 30 00.0          42.5        020"},
        {"end of February, leap year", "K00QC3W", 187.5, -0.5, 1000, 20, 2028, 2, 28, 23, 59, 59.9f, 20,
         "     K00QC3W  C2028 02 29.00000 12 30 00.00 -00 30 00.0          42.5        020"},
        {"end of a 30-day month", "K00QC3W", 187.5, -0.5, 1000, 20, 2026, 4, 30, 23, 59, 59.9f, 20,
         "     K00QC3W  C2026 05 01.00000 12 30 00.00 -00 30 00.0          42.5        020"},
        {"one second before midnight stays", "K00QC3W", 187.5, -0.5, 1000, 20, 2026, 12, 31, 23, 59, 59.0f, 20,
         "     K00QC3W  C2026 12 31.99999 12 30 00.00 -00 30 00.0          42.5        020"},
    };
    // Sets every time field and the observatory code per case, so the day carry across month and
    // year ends can be checked. 23:59:59.9 is 86399.9 / 86400 = 0.9999988 of a day, which rounds
    // to 1.00000 and becomes day 1 of the next month. 59.0 gives 0.999988 and stays .99999.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // setup_frame runs again for each case, so no case's frame, code or alerts carry into the
        // next.
        setup_frame();
        Frame& f = frame[0];
        f.year = c.year;
        f.month = c.month;
        f.day = c.day;
        f.hour = c.hour;
        f.minute = c.minute;
        f.second = c.second;
        f.match.magfac = c.magfac;
        observatory.code = c.code;
        // The second argument is the frame index. The time and zero point come from frame[0], and
        // the observatory code comes from the global.
        std::string line = format_mpc_line(c.text, 0, c.ra, c.dec, c.flux);
        EXPECT_EQ(line, c.line);
        // An accepted line always has exactly 80 characters, even with a blank magnitude.
        EXPECT_EQ(line.size(), 80u);
    }
}

// Each refusal leaves the line empty and gives a status, a title and a detail. The same title and
// detail then appear as the one alert raised by mpc_line_accepted.
TEST(ObservationLine, RefusedLinesSayWhy)
{
    struct Case {
        const char* name;
        std::string text;
        float flux, magfac;
        int year, code, has_time;
        MpcLineStatus status;
        std::string title, detail;
    };
    const std::string enter = "Please enter object designation!";
    const std::string wide = "Observation line not written!";
    // Magnitudes that need five characters are refused. For example, 2.5 × (20 − 25) = −12.5 and
    // 2.5 × (20 + 35) = 137.5. A name longer than eight characters is refused rather than cut, and
    // so is a number above 15396335, which has no packed form.
    const Case cases[] = {
        {"empty", "", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter, ""},
        {"only blanks", "    ", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter, ""},
        {"negative number", "-5", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"-5\" is neither a designation nor a number above 0."},
        {"zero", "0", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"0\" is neither a designation nor a number above 0."},
        {"plus sign", "+5", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"+5\" is neither a designation nor a number above 0."},
        {"star before a packed designation", "*K24E12A", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"*K24E12A\" is neither a designation nor a number above 0."},
        {"empty parentheses", "()", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"()\" is neither a designation nor a number above 0."},
        {"negative number in parentheses", "(-433)", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"(-433)\" is neither a designation nor a number above 0."},
        {"a designation with too long a cycle count", "2021 XY999", 1000, 20, 2026, 20, 1,
         MpcLineStatus::NoObject, enter, "\"2021 XY999\" is neither a designation nor a number above 0."},
        {"number without packed form", "15396336", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"15396336\" is neither a designation nor a number above 0."},
        // Columns 6-13 hold eight characters: a longer name is not cut into another.
        {"nine characters", "ABCDEFGHI", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"ABCDEFGHI\" is longer than the 8 characters of a designation."},
        {"comet designation", "C/2023 A3", 1000, 20, 2026, 20, 1, MpcLineStatus::NoObject, enter,
         "\"C/2023 A3\" is longer than the 8 characters of a designation."},
        {"no observation time", "433", 1000, 20, 2026, 20, 0, MpcLineStatus::NoTime, "No observation time!",
         "Image night.fits has no observation time; Image parameters can enter one."},
        {"magnitude -10", "433", 1e25f, 20, 2026, 20, 1, MpcLineStatus::TooWide, wide,
         "The magnitude -12.5 does not fit its four columns."},
        {"magnitude 100", "433", 1e-35f, 20, 2026, 20, 1, MpcLineStatus::TooWide, wide,
         "The magnitude 137.5 does not fit its four columns."},
        {"code of four digits", "433", 1000, 20, 2026, 1234, 1, MpcLineStatus::TooWide, wide,
         "The observatory code 1234 is neither three digits nor a letter and two digits."},
        {"negative code", "433", 1000, 20, 2026, -5, 1, MpcLineStatus::TooWide, wide,
         "The observatory code -05 is neither three digits nor a letter and two digits."},
        {"year of five digits", "433", 1000, 20, 10000, 20, 1, MpcLineStatus::TooWide, wide,
         "The year does not fit its columns of the 80-column line."},
        {"infinite second", "433", 1000, 20, 2026, 20, 2, MpcLineStatus::TooWide, wide,
         "The day does not fit its columns of the 80-column line."},
        {"month 13", "433", 1000, 20, 2026, 20, 3, MpcLineStatus::TooWide, wide,
         "The month does not fit its columns of the 80-column line."},
        {"no sky position", "433", 1000, 20, 2026, 20, 4, MpcLineStatus::NoPosition, wide,
         "The object has no valid sky position."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup_frame();
        Frame& f = frame[0];
        f.info.name = "night.fits";
        f.year = c.year;
        f.match.magfac = c.magfac;
        // has_time 2, 3, 4 stand for a frame with time whose second is
        // infinite, whose month is 13, and an object at RA NaN.
        f.has_time = static_cast<int16_t>(c.has_time != 0);
        if (c.has_time == 2) f.second = INFINITY;
        if (c.has_time == 3) f.month = 13;
        // Unlike format_mpc_line, this call takes the frame and the observatory code directly, so
        // a bad code can be tested without changing the global.
        MpcLine l = make_mpc_line(c.text, f, c.code, c.has_time == 4 ? NAN : 187.5, -0.5, c.flux);
        EXPECT_EQ(l.status, c.status);
        // No refused status comes with partial text.
        EXPECT_EQ(l.line, "");
        EXPECT_EQ(l.title, c.title);
        EXPECT_EQ(l.detail, c.detail);
        // The alert carries the same two lines.
        EXPECT_FALSE(mpc_line_accepted(l));
        ASSERT_EQ(seen.alerts.size(), 1u);
        EXPECT_EQ(seen.alerts[0], c.title + "|" + c.detail + "|");
    }
}

// An accepted clicked object: its line goes to the end of the mail message
// and is announced; a refused one is reported and leaves the message alone.
TEST(ObservationLine, AcceptedObjectGoesToTheEndOfTheMessage)
{
    // The mail message file lives in this temporary directory and is rewritten for each case.
    vktest::TempDir dir;
    struct Case {
        const char* name;
        std::string text;
        int has_time;
        bool appended;
        std::string alert;
    } cases[] = {
        {"designation", "K00QC3W", 1, true, ""},
        {"no designation", "  ", 1, false, "Please enter object designation!||"},
        {"no observation time", "433", 0, false,
         "No observation time!|Image night.fits has no observation time; Image parameters can enter one.|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup_frame();
        frame[0].info.name = "night.fits";
        frame[0].has_time = static_cast<int16_t>(c.has_time);
        // The message file starts with one line, so the test can tell that it is read before the
        // observation line is appended.
        vktest::write_file(dir.file("m.mail"), "COD 020\n");
        mail.file = dir.file("m.mail");
        // Clearing the lines and the loaded flag makes the next append read the file again.
        message_lines.clear();
        message_loaded = false;
        std::vector<std::vector<std::string>> announced;
        // When the hook fires, the line must already be the last message line. The whole message
        // at that moment is kept to check the order.
        hooks.observation_appended.push_back([&](const std::string& l) {
            announced.push_back(message_lines);
            EXPECT_EQ(message_lines.back(), l);
        });
        Star s;
        s.ra = 187.5;
        s.dec = -0.5;
        s.flux = 1000;
        // Returns whether the line was appended. The clicked star supplies the position and the
        // flux, and frame 0 supplies the time.
        EXPECT_EQ(mail_observation(c.text, 0, s), c.appended);
        if (c.appended) {
            // The message file is read before the first line, never after it.
            const std::vector<std::string> message = {"COD 020", format_mpc_line(c.text, 0, 187.5, -0.5, 1000)};
            EXPECT_EQ(message_lines, message);
            EXPECT_EQ(announced, std::vector<std::vector<std::string>>{message});
            EXPECT_TRUE(seen.alerts.empty());
            // Rewriting the file after the load must not change the message, because
            // load_message_once reads it only while nothing is loaded.
            vktest::write_file(dir.file("m.mail"), "other\n");
            load_message_once();
            EXPECT_EQ(message_lines, message);
        } else {
            // A refused object neither loads the message file nor announces anything.
            EXPECT_TRUE(message_lines.empty());
            EXPECT_TRUE(announced.empty());
            EXPECT_EQ(seen.alerts, std::vector<std::string>{c.alert});
        }
    }
}

TEST(ObservatoryCode, BothFormsOfTheMpc)
{
    // Letter codes are stored as the letter's character code times 100 plus the two digits. 'A'
    // gives 6500, 'Z' with 99 gives 9099, and small letters map to capitals. Three-digit codes are
    // kept as their number.
    const std::pair<const char*, int32_t> read[] = {
        {"020", 20}, {"20", 20}, {"0", 0}, {"999", 999}, {"058", 58}, {"K88", 'K' * 100 + 88},
        {"k88", 'K' * 100 + 88}, {" G96 ", 'G' * 100 + 96}, {"A00", 6500}, {"Z99", 9099},
    };
    for (const auto& r : read) {
        SCOPED_TRACE(r.first);
        int32_t code = -1;
        EXPECT_TRUE(parse_observatory_code(r.first, code));
        EXPECT_EQ(code, r.second);
        EXPECT_TRUE(observatory_code_valid(code));
    }
    // Refused forms include an extra digit, a letter O in place of 0, trailing text, signs,
    // decimals, two letters, and a blank inside the code.
    for (const char* bad : {"", "1000", "0588", "1O6", "106 x", "-5", "12.7", "abc", "K8", "K888", "KK8", "8K8",
                            "*88", "K 88"}) {
        SCOPED_TRACE(bad);
        // The preset 106 must survive each refused parse, so a failed parse leaves the output
        // alone.
        int32_t code = 106;
        EXPECT_FALSE(parse_observatory_code(bad, code));
        EXPECT_EQ(code, 106);
    }
    // For the line, plain codes are padded to three digits.
    EXPECT_EQ(observatory_code_text(20), "020");
    EXPECT_EQ(observatory_code_text('C' * 100 + 51), "C51");
    // For settings, plain codes are written without padding.
    EXPECT_EQ(observatory_code_setting_text(20), "20");
    EXPECT_EQ(observatory_code_setting_text('K' * 100 + 88), "K88");
    // These values lie just outside 0-999 and 6500-9099, the two ranges the accepted cases span.
    for (int32_t v : {-1, 1000, 6499, 9100}) EXPECT_FALSE(observatory_code_valid(v)) << v;
}

TEST(ObservationLine, AbsurdTimesAreRefusedNotShifted)
{
    // A time so far before or after the frame's day that its day number
    // needs more than eight columns gives no line at all.
    const float seconds[] = {-1e30f, 1e30f, -3e38f};
    // With minute −5 and a second near ±1e30, the day number would need far more than the eight
    // day columns.
    for (float s : seconds) {
        SCOPED_TRACE(s);
        setup_frame();
        frame[0].second = s;
        frame[0].minute = -5;
        MpcLine l = make_mpc_line("433", frame[0], 20, 187.5, -0.5, 1000);
        EXPECT_EQ(l.status, MpcLineStatus::TooWide);
        EXPECT_EQ(l.detail, "The day does not fit its columns of the 80-column line.");
        // Through format_mpc_line, a refused time gives an empty string rather than a shifted
        // line.
        EXPECT_EQ(format_mpc_line("433", 0, 187.5, -0.5, 1000), "");
    }
}

TEST(PackedDesignation, PublishedExamplesAndRefusals)
{
    // Pairs of an unpacked designation and its expected packed form. A cycle count of up to three
    // digits becomes two characters, as 108 becomes "A8" and 619 becomes "z9". Leading zeros,
    // blanks around the text and small letters are all accepted.
    const std::pair<const char*, const char*> packs[] = {
        {"1998 QS55", "J98Q55S"},  {"1993 SX7", "J93S07X"},    {"1995 XA", "J95X00A"},   {"1995 XL1", "J95X01L"},
        {"1998 SQ108", "J98SA8Q"}, {"2099 AZ193", "K99AJ3Z"},  {"2000 QW123", "K00QC3W"}, {"2008 AA360", "K08Aa0A"},
        {"2007 TA619", "K07Tz9A"}, {"1901 AB", "J01A00B"},     {"1998 AB12", "J98A12B"},  {"1998 AB012", "J98A12B"},
        {"2040 P-L", "PLS2040"},   {"3138 T-1", "T1S3138"},    {"1010 T-2", "T2S1010"},   {"4835 T-3", "T3S4835"},
        {" 1998 AB12 ", "J98A12B"}, {"1998 ab12", "J98A12B"}, {"1998 Ab12", "J98A12B"}, {"2040 p-l", "PLS2040"},
        {"3138 t-1", "T1S3138"},   {"2000 qw123", "K00QC3W"},
    };
    for (const auto& p : packs) {
        SCOPED_TRACE(p.first);
        // Each pack must overwrite this placeholder completely.
        std::string packed = "untouched";
        EXPECT_TRUE(designation_to_packed(p.first, packed));
        EXPECT_EQ(packed, p.second);
    }
    // Among the refusals are years outside the two accepted centuries, cycle counts of 620 and
    // above, doubled blanks, a missing half-month letter, survey names with a wrong form, text
    // that is already packed, plain numbers, and trailing words.
    const char* refused[] = {
        "",           "1900 AA",     "2100 AA",    "1998 a12",    "1998 A12",   "1998  AB12", "1998 AB12X",
        "1998 A",     "98 AB12",     "1998AB12",   "2008 AA620",  "2008 AA1000", "1998 AB-1", "K00QC3W",
        "123 P-L",    "2040 P-L2",   "2040  P-L",  "P-L 2040",    "2040 T-4",   "433",        "Eros",
        "1998 AB12 extra", "1998 AB 12", "0000000000000000000000000000000000000",
    };
    for (const char* d : refused) {
        SCOPED_TRACE(d);
        std::string packed = "untouched";
        EXPECT_FALSE(designation_to_packed(d, packed));
        EXPECT_EQ(packed, "untouched");
    }
}

TEST(PackedNumber, RangesOfTheForms)
{
    // Up to 99999 a number is padded to five digits. Beyond that, letters and then '~' with
    // base-62 digits take over, up to 15396335. Anything larger comes back as plain decimal text,
    // which make_mpc_line refuses as a designation.
    const std::pair<long, const char*> cases[] = {
        {0, "00000"},       {433, "00433"},          {99999, "99999"},         {100000, "A0000"},
        {359999, "Z9999"},  {360000, "a0000"},       {619999, "z9999"},        {620000, "~0000"},
        {620061, "~000z"},  {15396335, "~zzzz"},     {15396336, "15396336"},   {-5, "-0005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(packed_number(c.first), c.second);
    }
}

// ---- The object look-up --------------------------------------------------------

namespace {

// Each test runs on frame 0 named after an image in a temporary directory. The star list is looked
// for beside the image under the same name with the extension .dat.
class ObjectLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        setup_frame();
        // The image file is never written. Only the star list is read.
        image = dir.file("night.fits");
        frame[0].filename = frame[0].info.name = image;
    }
    vktest::TempDir dir;
    std::string image;
};

}  // namespace

TEST_F(ObjectLookup, FirstRowWithinOnePixelDecides)
{
    // The header's magfac value sets frame 0's zero point, here 22.5, and marks the frame matched.
    const std::string header = "Input file name: " + image + " time:2461390.64250000 magfac: 2.250000e+01\n";
    struct Case {
        const char* name;
        std::string rows;
        double x, y;
        int result;
        std::vector<std::string> alerts;
    };
    // Only the first row closer than one pixel counts. In the first case, (100.4, 200.6) is
    // sqrt(0.16 + 0.36) ≈ 0.72 pixels from the click, while a row exactly 1.0 away is passed over.
    // If the first close row has no sky position, the result is 0 even when a later row has one.
    const Case cases[] = {
        {"row with sky position",
         "    0   10.00   10.00     1000.00  10.000000  20.000000\n"
         "    1  100.40  200.60     5000.00 150.123456  30.654321 u    123456789   0.25  14.20\n",
         100.0, 200.0, 1, {}},
        {"the first close row lacks a sky position",
         "    0  100.30  200.10     5000.00\n"
         "    1  100.40  200.60     5000.00 150.123456  30.654321\n",
         100.0, 200.0, 0, {"No astrometry||Object was found, but no astrometry was done.|"}},
        {"exactly one pixel away is too far",
         "    0  101.00  200.00     5000.00 150.123456  30.654321\n", 100.0, 200.0, 0, {}},
        {"short rows are skipped",
         "    0  100.00\n"
         "garbage\n"
         "    1  100.00  200.00     -800.00 150.123456  30.654321\n",
         100.0, 200.0, 1, {}},
        {"last row without a line end", "    1  100.00  200.00     5000.00 150.123456  30.654321", 100.0, 200.0,
         1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seen = Seen();
        vktest::write_file(dir.file("night.dat"), header + c.rows);
        Star s;
        s.index = 77;
        // Returns 1 when a close row with a sky position is found, and 0 otherwise. The header is
        // applied in every case.
        EXPECT_EQ(find_object_from_file(image, 0, c.x, c.y, s), c.result);
        EXPECT_EQ(seen.alerts, c.alerts);
        EXPECT_TRUE(seen.selections.empty());
        // Every case's header sets the zero point, even when no row is taken.
        EXPECT_FLOAT_EQ(frame[0].match.magfac, 22.5f);
        EXPECT_EQ(frame[0].matched, 1);
        if (c.result == 1) {
            EXPECT_NEAR(s.ra, 150.123456, 1e-9);
            EXPECT_NEAR(s.dec, 30.654321, 1e-9);
            EXPECT_NEAR(s.x, 100.0, 0.5);
            // The row fills in the position and the sky coordinates, but the star's own index
            // stays as set before the call.
            EXPECT_EQ(s.index, 77) << "the star number is not kept";
        }
    }
    // The row with catalog columns fills them in.
    vktest::write_file(dir.file("night.dat"), header + cases[0].rows);
    Star s;
    ASSERT_EQ(find_object_from_file(image, 0, 100.0, 200.0, s), 1);
    EXPECT_EQ(s.catalog, 'u');
    EXPECT_DOUBLE_EQ(s.number, 123456789.0);
    EXPECT_FLOAT_EQ(s.residual, 0.25f);
    EXPECT_FLOAT_EQ(s.flux, 5000.0f);
}

TEST_F(ObjectLookup, HeaderSetsTheZeroPointAndMatchedFlag)
{
    // This row lacks a sky position and lies far from the point asked below, so the look-up
    // returns 0 and only the header takes effect.
    const std::string row = "    1  100.00  200.00     5000.00\n";
    struct Case {
        const char* header;
        float magfac_before;
        int matched_before;
        float magfac;
        int matched;
    };
    const Case cases[] = {
        {"Input file name: x time:1.0 magfac: 2.100000e+01\n", 0.0f, 0, 21.0f, 1},
        {"Input file name: x time:1.0 magfac: 0.000000e+00\n", 20.0f, 1, 0.0f, 0},
        // Without the key the flag stays, unless the zero point is 0.
        {"Input file name: x time:1.0\n", 19.0f, 1, 19.0f, 1},
        {"Input file name: x time:1.0\n", 0.0f, 1, 0.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        frame[0].match.magfac = c.magfac_before;
        frame[0].matched = static_cast<int16_t>(c.matched_before);
        vktest::write_file(dir.file("night.dat"), std::string(c.header) + row);
        Star s;
        // A point 50 pixels from the only row is used, so the result is 0 and only the header's
        // effect is checked.
        EXPECT_EQ(find_object_from_file(image, 0, 50, 50, s), 0);
        EXPECT_FLOAT_EQ(frame[0].match.magfac, c.magfac);
        EXPECT_EQ(frame[0].matched, c.matched);
    }
}

TEST_F(ObjectLookup, MissingFileOffersTheSelectorUntilOneOpens)
{
    std::string other = dir.file("other.dat");
    vktest::write_file(other, "Input file name: x time:1.0 magfac: 2.000000e+01\n"
                              "    1  100.00  200.00     5000.00 150.0 30.0\n");
    // The first answer names a file that does not exist, so the selector is offered again. The
    // second answer opens.
    seen.answers = {dir.file("missing.dat"), other};
    Star s;
    EXPECT_EQ(find_object_from_file(image, 0, 100, 200, s), 1);
    ASSERT_EQ(seen.alerts.size(), 2u);
    // Only the alert for the list expected beside the image names the command that writes it. The
    // alert for a file chosen in the selector does not.
    EXPECT_EQ(seen.alerts[0],
              "Can not open file|" + dir.file("night.dat") + "|for reading! Astrometry > Save star list writes it.");
    EXPECT_EQ(seen.alerts[1], "Can not open file|" + dir.file("missing.dat") + "|for reading!");
    ASSERT_EQ(seen.selections.size(), 2u);
    // The first selector opens in the working directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const Seen::Selection& sel : seen.selections) {
        EXPECT_EQ(sel.selector, SELECTOR_OBJECT_FILE);
        EXPECT_EQ(sel.prompt, "Choose input file");
        EXPECT_EQ(sel.pattern, "*.dat");
        EXPECT_EQ(sel.name, "night.dat");
    }
    // Only the first selection's directory is checked. The later ones are not.
    EXPECT_EQ(seen.selections[0].directory, cwd);

    // Cancel ends the look-up with 0.
    seen = Seen();
    EXPECT_EQ(find_object_from_file(image, 0, 100, 200, s), 0);
    EXPECT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.selections.size(), 1u);
}

// ---- Automatic astrometry over generated frames -------------------------------

namespace {

// Two generated 400 x 300 frames with a mover, loaded, detected, with
// marker 0 on the mover in each frame (the other markers follow), and
// their star lists written beside the images.
class AutoAstrometry : public ::testing::Test {
protected:
    // Builds two 400 × 300 frames with a moving object, loads and detects them, and marks the
    // mover as marker 0 in each. No star list is written here, so each test decides which lists
    // exist and whether they carry sky positions.
    void SetUp() override
    {
        init_globals();
        install_recording_hooks();
        // The lines go to the mail message, read first from an empty file.
        vktest::write_file(dir.file("night.mail"), "");
        mail.file = dir.file("night.mail");
        message_lines.clear();
        message_loaded = false;
        // Every announced line is kept in lines, in the order announced.
        hooks.observation_appended.push_back([this](const std::string& l) { lines.push_back(l); });
        spec.width = 400;
        spec.height = 300;
        spec.stars = 40;
        spec.frames = 2;
        spec.mover = true;
        spec.mover_x = 150;
        spec.mover_y = 120;
        // 2.2 pixels in the 300 s between the frames: well within what
        // automatic astrometry takes for the object's own motion.
        spec.mover_dx = 2;
        spec.mover_dy = 1;
        spec.extra_cards = {"MATCHED = T"};
        std::string error;
        // generate writes the images into the temporary directory and returns their paths and the
        // mover's true positions in g.
        ASSERT_TRUE(synth::generate(spec, dir.path(), "field", g, &error)) << error;
        for (const std::string& img : g.images) ASSERT_GE(load_new_frame(img), 0) << img;
        for (int i = 0; i < state.nframes; i++) {
            // Detection must find at least one star per frame, or there is no mover to mark.
            ASSERT_GT(detect_and_mark_stars(frame, i), 0);
            Frame& f = frame[i];
            const synth::MoverPos& m = g.info.mover[static_cast<size_t>(i)];
            int k = -1;
            // The search works on squared distances, so 4.0 means only a star within 2 pixels of
            // the mover's true position can be chosen.
            double best = 4.0;
            for (int j = 0; j < f.imagelist.n; j++) {
                const Star& s = f.imagelist.s[static_cast<size_t>(j)];
                double d2 = (s.x - m.x) * (s.x - m.x) + (s.y - m.y) * (s.y - m.y);
                if (d2 < best) {
                    best = d2;
                    k = j;
                }
            }
            ASSERT_GE(k, 0) << "mover not detected in frame " << i;
            mover_star.push_back(k);
            // Marker 0 marks the mover in every frame.
            std::swap(f.obj[0], f.obj[static_cast<size_t>(k)]);
        }
    }
    // Writes frame i's star list, with sky positions when matched.
    void write_list(int i, bool matched)
    {
        // The frame's match flag and zero point are set only while the list is written, then
        // cleared. autoastr must then read them back from the file.
        Frame& f = frame[i];
        f.matched = matched;
        f.match.magfac = matched ? 24.5f : 0.0f;
        ASSERT_EQ(write_star_list(make_output_filename(f.info.name, "dat"), f, f.jd), VK_OK);
        f.match.magfac = 0;
        f.matched = 0;
    }
    // Returns the detected star chosen as the mover in frame i.
    const Star& mover(int i) { return frame[i].imagelist.s[static_cast<size_t>(mover_star[static_cast<size_t>(i)])]; }

    vktest::TempDir dir;
    synth::FieldSpec spec;
    synth::Generated g;
    std::vector<int> mover_star;
    // The lines as they were announced to the Mail window.
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(AutoAstrometry, OneLinePerMatchedFrame)
{
    write_list(0, true);
    write_list(1, true);
    observatory.code = 20;
    // The trailing blanks and the newline around the designation are dropped, and the result
    // counts the lines written, one per frame.
    EXPECT_EQ(autoastr("K00QC3W  \n", mover(0), 0), 2);
    // The message after << is built only if the check fails, so seen.alerts[0] is read only when
    // the vector is not empty.
    EXPECT_TRUE(seen.alerts.empty()) << seen.alerts[0];
    EXPECT_TRUE(seen.questions.empty()) << seen.questions[0];
    ASSERT_EQ(lines.size(), 2u);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Star& s = mover(i);
        // The line carries the position and zero point read from the file.
        EXPECT_EQ(frame[i].matched, 1);
        EXPECT_FLOAT_EQ(frame[i].match.magfac, 24.5f);
        // The line matches one built from the detected star's sky position and flux, so nothing
        // else moves the position.
        EXPECT_EQ(lines[static_cast<size_t>(i)], format_mpc_line("K00QC3W", i, s.ra, s.dec, s.flux));
        EXPECT_EQ(lines[static_cast<size_t>(i)].substr(0, 15), "     K00QC3W  C");
        const synth::MoverPos& m = g.info.mover[static_cast<size_t>(i)];
        // The sky position read from the list lies within 2 arcseconds of where the mover was
        // generated.
        EXPECT_NEAR(s.ra, m.ra, 2.0 / 3600);
        EXPECT_NEAR(s.dec, m.dec, 2.0 / 3600);
    }
    // Frames 300 s apart: the two lines differ in the day's fraction.
    EXPECT_NE(lines[0].substr(23, 8), lines[1].substr(23, 8));
    // Both are in the message, in frame order.
    EXPECT_EQ(message_lines, lines);
}

TEST_F(AutoAstrometry, ListsWrittenBeforeMatchingHaveNoAstrometry)
{
    write_list(0, false);
    write_list(1, true);
    // Frame 0's list has no sky positions, so that frame yields "No astrometry" and then "Object
    // not found!". Only frame 1 gives a line.
    EXPECT_EQ(autoastr("433", mover(0), 0), 1);
    ASSERT_EQ(seen.alerts.size(), 2u);
    EXPECT_EQ(seen.alerts[0], "No astrometry||Object was found, but no astrometry was done.|");
    char pos[128];
    snprintf(pos, sizeof pos, "Object with coordinates x=%.2f, y=%.2f is not found in image",
             static_cast<double>(frame[0].obj[0].x), static_cast<double>(frame[0].obj[0].y));
    EXPECT_EQ(seen.alerts[1], "Object not found!|" + std::string(pos) + "|" + g.images[0]);
    // A list written unmatched leaves the frame unmatched after it is read.
    EXPECT_EQ(frame[0].matched, 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 15), "00433         C");
}

// No frame's star list saved: every frame gives the alert, the file
// selector (cancelled here) and "Object not found!", and the first alert
// of every frame says which command writes the file it looked for.
TEST_F(AutoAstrometry, WithoutSavedListsEachFrameNamesSaveStarList)
{
    // No list exists and no answers are queued, so each frame's selector is cancelled and no line
    // is written.
    EXPECT_EQ(autoastr("433", mover(0), 0), 0);
    std::vector<std::string> want;
    for (int i = 0; i < 2; i++) {
        const Marker& m = frame[i].obj[0];
        char pos[128];
        snprintf(pos, sizeof pos, "Object with coordinates x=%.2f, y=%.2f is not found in image",
                 static_cast<double>(m.x), static_cast<double>(m.y));
        want.push_back("Can not open file|" + make_output_filename(g.images[static_cast<size_t>(i)], "dat") +
                       "|for reading! Astrometry > Save star list writes it.");
        want.push_back("Object not found!|" + std::string(pos) + "|" + g.images[static_cast<size_t>(i)]);
    }
    EXPECT_EQ(seen.alerts, want);
    // One selector is offered per frame, since a cancel ends only that frame's look-up.
    ASSERT_EQ(seen.selections.size(), 2u);
    for (int i = 0; i < 2; i++) {
        const std::string list = make_output_filename(g.images[static_cast<size_t>(i)], "dat");
        // The selector is offered only the list's file name, without its directory.
        EXPECT_EQ(seen.selections[static_cast<size_t>(i)].name, list.substr(list.rfind('/') + 1));
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(AutoAstrometry, RefusalsAndSkippedFrames)
{
    write_list(0, true);
    write_list(1, true);
    // No designation.
    EXPECT_EQ(autoastr("   ", mover(0), 0), 0);
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"Please enter object designation!||"});
    // Neither a designation nor a positive number.
    for (const char* bad : {"-5", "*K24E12A", "(0)"}) {
        SCOPED_TRACE(bad);
        seen.alerts.clear();
        EXPECT_EQ(autoastr(bad, mover(0), 0), 0);
        EXPECT_EQ(seen.alerts, std::vector<std::string>{"Please enter object designation!|\"" + std::string(bad) +
                                                        "\" is neither a designation nor a number above 0.|"});
    }
    // A frame without observation time gets no line, and says so.
    seen.alerts.clear();
    // Only frame 1 lacks a time, so frame 0 still gives its line, and the count is 1.
    frame[1].has_time = 0;
    EXPECT_EQ(autoastr("433", mover(0), 0), 1);
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"No observation time!|Image " + g.images[1] +
                                                    " has no observation time; Image parameters can enter one.|"});
    ASSERT_EQ(lines.size(), 1u);
    lines.clear();
    frame[1].has_time = 1;
    // An object that has moved off its marker.
    seen.alerts.clear();
    // Even 0.02 pixels off the marker makes the shown star match no marker, so autoastr stops with
    // no line.
    Star moved = mover(0);
    moved.x += 0.02;
    EXPECT_EQ(autoastr("433", moved, 0), 0);
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"Marker not found!|This should never happen|"});
    EXPECT_TRUE(lines.empty());
    // A frame without the marker number is skipped.
    seen.alerts.clear();
    // The shown star is put on frame 1's last marker. Frame 0's markers are then removed, so frame
    // 0 lacks that marker number and is skipped with an alert, while frame 1 gives one line.
    Star last = mover(1);
    int k = frame[1].nobj - 1;
    last.x = frame[1].obj[static_cast<size_t>(k)].x;
    last.y = frame[1].obj[static_cast<size_t>(k)].y;
    remove_all_markers(frame, 0);
    EXPECT_EQ(autoastr("433", last, 1), 1);
    ASSERT_EQ(seen.alerts.size(), 1u);
    EXPECT_EQ(seen.alerts[0], "Image " + g.images[0] + " does not have marker no. " + std::to_string(k) + "!||");
}

// In frame 1, marker 0 is moved onto a star more than 50 pixels from the mover. Its row is then
// far from the shown object, and autoastr asks before writing it.
TEST_F(AutoAstrometry, AnotherStarUnderTheMarkerIsOnlyWrittenWhenAccepted)
{
    // Frame 1 numbers its stars as detection found them: its marker 0 is a
    // star far from the mover.
    Frame& f1 = frame[1];
    // Finds the first marker more than 50 pixels from frame 1's marker 0.
    size_t other = 0;
    for (size_t j = 1; j < static_cast<size_t>(f1.nobj); j++) {
        double dx = f1.obj[j].x - f1.obj[0].x, dy = f1.obj[j].y - f1.obj[0].y;
        if (dx * dx + dy * dy > 50 * 50) {
            other = j;
            break;
        }
    }
    ASSERT_GT(other, 0u);
    // Frame 1's marker 0 now sits on a star away from the mover.
    std::swap(f1.obj[0], f1.obj[other]);
    write_list(0, true);
    write_list(1, true);
    struct Case {
        const char* name;
        int cur, answer;
        size_t lines;
    };
    // Shown in either frame, the other frame's row is the one questioned.
    const Case cases[] = {{"declined", 0, 0, 1}, {"accepted", 0, 1, 2}, {"declined from frame 1", 1, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines.clear();
        seen.alerts.clear();
        seen.questions.clear();
        seen.answer = c.answer;
        // The shown star is placed exactly on the current frame's marker 0, so the marker is found
        // in that frame.
        Star shown = frame[c.cur].imagelist.s[0];
        shown.x = frame[c.cur].obj[0].x;
        shown.y = frame[c.cur].obj[0].y;
        EXPECT_EQ(autoastr("K00QC3W", shown, c.cur), static_cast<int>(c.lines));
        EXPECT_TRUE(seen.alerts.empty());
        ASSERT_EQ(seen.questions.size(), 1u);
        // The question names the other frame's image and marker number, and states the distance in
        // arcseconds and in pixels.
        const int asked = 1 - c.cur;
        const std::string& q = seen.questions[0];
        EXPECT_NE(q.find("Marker no. 0 of image " + g.images[static_cast<size_t>(asked)]), std::string::npos) << q;
        EXPECT_NE(q.find("\" ("), std::string::npos) << q;
        EXPECT_NE(q.find("pixels) from the object"), std::string::npos) << q;
        ASSERT_EQ(lines.size(), c.lines);
        // The line of the frame shown always comes; the other only on yes.
        Star s;
        // Reads the shown frame's row again to rebuild its expected line, which must be among
        // those written.
        ASSERT_EQ(find_object_from_file(frame[c.cur].info.name, c.cur, frame[c.cur].obj[0].x,
                                        frame[c.cur].obj[0].y, s), 1);
        EXPECT_NE(std::find(lines.begin(), lines.end(), format_mpc_line("K00QC3W", c.cur, s.ra, s.dec, s.flux)),
                  lines.end());
    }
}

// Checks the separation against a limit in arcseconds, and returns it in sep.
TEST(SeparationCheck, LimitAndSeparation)
{
    double sep = 0;
    // 5 arcseconds along declination sits exactly at the limit and passes, while 5.1 fails.
    EXPECT_TRUE(separation_check(10.0, 20.0, 10.0, 20.0 + 5.0 / 3600, 5.0, sep));
    EXPECT_NEAR(sep, 5.0, 1e-6);
    EXPECT_FALSE(separation_check(10.0, 20.0, 10.0, 20.0 + 5.1 / 3600, 5.0, sep));
    // Across RA 0 and near the pole the separation is on the sphere.
    EXPECT_TRUE(separation_check(359.999, 0.0, 0.001, 0.0, 7.3, sep));
    EXPECT_NEAR(sep, 7.2, 1e-6);
    // At declination 89.999, right ascensions 0 and 180 lie on opposite sides of the pole, 2 ×
    // 0.001° = 7.2 arcseconds apart. The comma expression runs the check with a huge limit and
    // then tests sep.
    EXPECT_NEAR((separation_check(0.0, 89.999, 180.0, 89.999, 1e9, sep), sep), 7.2, 1e-4);
    // The motion limit is 5 pixels for 0 and 20 pixels for −1.5.
    EXPECT_DOUBLE_EQ(autoastr_motion_limit_px(0.0), 5.0);
    EXPECT_DOUBLE_EQ(autoastr_motion_limit_px(-1.5), 20.0);
}
