// Mid-exposure date and time from the header's date and time keywords.
#include <gtest/gtest.h>

#include <erfa.h>

#include <cmath>
#include <string>
#include <vector>

#include "astrometry.hpp"
#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "midexposure.hpp"
#include "support/small_fits.hpp"

namespace {

// Inputs for header_of: a null pointer marks a keyword as absent, and so does a negative exposure.
struct Keys {
    const char* date_obs = nullptr;
    float exposure = -1;  // negative: absent
    const char* ut = nullptr;
    const char* ut_cent = nullptr;
    const char* ut_end = nullptr;
    const char* time_beg = nullptr;
    const char* time_end = nullptr;
};

// Copies each present value into its FitsHeaderInfo field and sets the matching has_ flag to 1.
// Absent keys leave the default-constructed header untouched. An exposure of exactly 0 counts as
// present.
FitsHeaderInfo header_of(const Keys& k)
{
    FitsHeaderInfo h;
    auto set = [](const char* v, std::string& field, int16_t& flag) {
        if (v == nullptr) return;
        field = v;
        flag = 1;
    };
    set(k.date_obs, h.date_obs, h.has_date_obs);
    set(k.ut, h.ut, h.has_ut);
    set(k.ut_cent, h.ut_cent, h.has_ut_cent);
    set(k.ut_end, h.ut_end, h.has_ut_end);
    set(k.time_beg, h.time_beg, h.has_time_beg);
    set(k.time_end, h.time_end, h.has_time_end);
    if (k.exposure >= 0) {
        h.exposure = k.exposure;
        h.has_exposure = 1;
    }
    return h;
}

// One keyword set with the calendar date and time expected back from calculate_midexposure.
struct Case {
    const char* name;
    Keys keys;
    int year, month, day, hour, minute;
    float second;
};

}  // namespace

TEST(Midexposure, KeywordCombinations)
{
    // Worked case: 23:50:00 plus half of 1800 s is 00:05:00 on the next day. With UT-CENT 00:05
    // and a 1200 s exposure, the start at 23:55 lies on DATE-OBS, so the centre falls on the
    // following date. TIME-BEG 01:00:00 to TIME-END 02:00:30 has its midpoint at 01:30:15.
    // Unparseable dates yield all zeros.
    const Case cases[] = {
        {"no keywords", {}, 2000, 1, 1, 0, 0, 0},
        {"date and time with exposure across midnight", {"'2000-01-01T23:50:00'", 1800}, 2000, 1, 2, 0, 5, 0},
        {"date and time without exposure", {"'2001-05-06T12:34:56'"}, 2001, 5, 6, 12, 34, 56},
        {"UT with exposure", {"'2000-01-01'", 1800, "'23:50:00'"}, 2000, 1, 2, 0, 5, 0},
        {"UT with UT-END past midnight", {"'2000-01-01'", -1, "'23:50:00'", nullptr, "'00:20:00'"}, 2000, 1, 2, 0, 5, 0},
        {"UT with UT-END same day", {"'2000-01-01'", -1, "'10:00:00'", nullptr, "'11:00:00'"}, 2000, 1, 1, 10, 30, 0},
        {"UT-CENT after a start the day before", {"'2000-01-01'", -1, "'23:50:00'", "'00:05:00'"}, 2000, 1, 2, 0, 5, 0},
        {"UT-CENT with exposure", {"'2000-01-01'", 600, nullptr, "'12:00:00'"}, 2000, 1, 1, 12, 0, 0},
        {"UT-CENT with exposure started the day before", {"'2000-01-01'", 1200, nullptr, "'00:05:00'"}, 2000, 1, 2, 0, 5, 0},
        {"TIME-BEG with TIME-END", {"'2000-03-01'", -1, nullptr, nullptr, nullptr, "'01:00:00'", "'02:00:30'"}, 2000, 3, 1, 1, 30, 15},
        {"UT alone is the mid-exposure time", {"'2000-01-01'", -1, "'05:00:00'"}, 2000, 1, 1, 5, 0, 0},
        {"TIME-BEG alone is the mid-exposure time", {"'2026-12-16'", -1, nullptr, nullptr, nullptr, "'23:59:30'"},
         2026, 12, 16, 23, 59, 30},
        {"exactly 24 hours advances the date", {"'1999-12-31T23:00:00'", 7200}, 2000, 1, 1, 0, 0, 0},
        {"leap day", {"'2000-02-28T23:30:00'", 3600}, 2000, 2, 29, 0, 0, 0},
        {"no leap day in 1900", {"'1900-02-28T23:30:00'", 3600}, 1900, 3, 1, 0, 0, 0},
        {"old style day-month-year", {"'12-03-1999'"}, 1999, 3, 12, 0, 0, 0},
        {"library date", {"'1999-03-12'"}, 1999, 3, 12, 0, 0, 0},
        {"old style with slashes", {"'12/03/99'"}, 1999, 3, 12, 0, 0, 0},
        {"one-character value", {"'"}, 0, 0, 0, 0, 0, 0},
        {"empty value", {""}, 0, 0, 0, 0, 0, 0},
        {"date without separators: no time either", {"'20000101'", 60, "'01:00:00'"}, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outputs start at -1, so any field the function leaves unwritten fails its
        // comparison.
        int32_t y = -1, mo = -1, d = -1, h = -1, mi = -1;
        float s = -1;
        calculate_midexposure(header_of(c.keys), y, mo, d, h, mi, s);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(mo, c.month);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(mi, c.minute);
        EXPECT_NEAR(s, c.second, 1e-3);
    }
}

TEST(Midexposure, DatesAndTimesOutOfRangeAreAMissingDate)
{
    // Each of these inputs must make calculate_midexposure return false, print the single
    // out-of-range line and zero every output.
    const struct {
        const char* name;
        Keys keys;
    } cases[] = {
        {"huge exposure", {"'2000-01-01T22:00:00'", 1e38f}},
        {"infinite exposure", {"'2000-01-01T22:00:00'", INFINITY}},
        {"exposure of two days", {"'2000-01-01T22:00:00'", 172800}},
        {"huge seconds of UT", {"'2000-01-01'", 60, "'22:00:1E99'"}},
        {"huge hours of UT", {"'2000-01-01'", 60, "'99999999999:00:00'"}},
        {"huge seconds of UT-CENT", {"'2000-01-01'", -1, nullptr, "'22:00:1E99'"}},
        {"huge end time", {"'2000-01-01'", -1, "'22:00:00'", nullptr, "'22:00:1E30'"}},
        {"negative start", {"'2000-01-01'", -1, nullptr, nullptr, nullptr, "'-5:00:00'", "'01:00:00'"}},
        {"largest day", {"'2147483647/12/99'", 60, "'22:00:00'"}},
        {"largest year", {"'31-12-2147483647'", 60, "'22:00:00'"}},
        {"year 10000", {"'10000-01-01'", 60, "'22:00:00'"}},
        {"month 13", {"'2000-13-01'", 60, "'22:00:00'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t y = -1, mo = -1, d = -1, h = -1, mi = -1;
        float s = -1;
        // Standard error is captured so the exact one-line message can be compared.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(calculate_midexposure(header_of(c.keys), y, mo, d, h, mi, s));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Date or time of the exposure out of range: no mid-exposure time.\n");
        EXPECT_EQ(y, 0);
        EXPECT_EQ(mo, 0);
        EXPECT_EQ(d, 0);
        EXPECT_EQ(h, 0);
        EXPECT_EQ(mi, 0);
        EXPECT_EQ(s, 0.0f);
    }
    // The ends of the ranges are still computed.
    int32_t y, mo, d, h, mi;
    float s;
    testing::internal::CaptureStderr();
    // 9999-12-31 12:00 plus half of 86400 s reaches 10000-01-01 00:00 and is accepted, even though
    // a DATE-OBS year of 10000 as input is rejected above.
    EXPECT_TRUE(calculate_midexposure(header_of({"'9999-12-31T12:00:00'", 86400}), y, mo, d, h, mi, s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(y, 10000);
    EXPECT_EQ(h, 0);
}

TEST(Midexposure, OldStyleDates)
{
    // Two-digit years pivot between 49 and 50: 49 maps to 2049 and 50 maps to 1950. Eight digits
    // with no separators give zeros.
    struct D {
        const char* text;
        int y, m, d;
    } cases[] = {
        {"'1999-03-12'", 1999, 3, 12}, {"'12-03-1999'", 1999, 3, 12}, {"'12/03/49'", 2049, 3, 12},
        {"'12/03/50'", 1950, 3, 12},   {"12/03/2001", 2001, 3, 12},   {"'19990312'", 0, 0, 0},
    };
    for (const D& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t y, m, d;
        parse_date(c.text, y, m, d);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
    }
}

TEST(Midexposure, TimeTextsAndSplits)
{
    struct T {
        const char* text;
        int h, m;
        float s;
    } cases[] = {{"'23:50:12.5'", 23, 50, 12.5f}, {"07:05", 7, 5, 0}, {"'11'", 11, 0, 0}, {"", 0, 0, 0}};
    for (const T& c : cases) {
        SCOPED_TRACE(c.text);
        int32_t h, m;
        float s;
        parse_time(c.text, h, m, s);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_FLOAT_EQ(s, c.s);
    }
    int32_t h, m;
    float s;
    // 0.5125 h is 30.75 min, which splits into 30 min and 45 s. The tolerance absorbs float
    // rounding.
    dechour_to_hms(12.5125f, h, m, s);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 30);
    EXPECT_NEAR(s, 45.0f, 0.05f);

    int32_t y = 1999, mo = 12, d = 31;
    // Rollover at the end of a year and at the end of a 30-day month, each checked as a packed
    // yyyymmdd number.
    incr_date(y, mo, d);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20000101);
    y = 2000, mo = 4, d = 30;
    incr_date(y, mo, d);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20000501);
}

namespace {

// The exact message the loader prints when it cannot form an observation time.
const char* const untimed_text = "Date or time of the exposure out of range: no mid-exposure time.\n";

// The Julian day of a UTC calendar date and time, by ERFA.
double erfa_jd(int y, int mo, int d, int h, int mi, double s)
{
    double d1 = 0, d2 = 0;
    EXPECT_EQ(eraDtf2d("UTC", y, mo, d, h, mi, s, &d1, &d2), 0);
    return d1 + d2;
}

// The cards of a 4 x 4 16-bit image followed by more.
std::vector<std::string> image_with(const std::vector<std::string>& more)
{
    // The minimal header cards for a two-axis 4 x 4 image with 16-bit pixels, to which each case
    // appends its own date and time cards.
    std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                      "NAXIS   =                    2", "NAXIS1  =                    4",
                                      "NAXIS2  =                    4"};
    cards.insert(cards.end(), more.begin(), more.end());
    return cards;
}

}  // namespace

// The observation time a file's own cards give, through the loader: the
// mid-exposure Julian day, or no time and the one line that says so.
TEST(MidexposureFromFiles, DateObsFormsGiveTheirTimeOrNone)
{
    struct Case {
        std::vector<std::string> cards;
        // Each case gives the expected UTC mid-exposure. A year of 0 means loading must report no
        // time.
        int y, mo, d, h, mi;  // expected mid-exposure (UTC); y 0: no observation time
        double s;
    };
    // Worked offsets: 23:00+01:00, 17:00-0500, 01:00+03 on 03-02 and 23:00-23:00 on 2024-02-29 all
    // convert to 2024-03-01 22:00 UTC. Half of 60 s then gives 22:00:30. UT 23:59:30 plus 30 s
    // rolls over to 03-02 00:00:00.
    const Case cases[] = {
        // 2024-03-01 22:00:00 UTC, 60 s: mid-exposure at 22:00:30.
        {{"DATE-OBS= '2024-03-01T22:00:00Z'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01 22:00:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01T22:00:00+00:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01T22:00:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01T22:00:00.000z  '", "EXPOSURE=                 60.0"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01T23:00:00+01:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01T17:00:00-0500'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-02T01:00:00+03'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-02-29T23:00:00-23:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01T22:00:00'"}, 2024, 3, 1, 22, 0, 0},
        // A date with the time in its own keyword.
        {{"DATE-OBS= '2024-03-01'", "TIME-OBS= '22:00:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-03-01'", "UT      = '22:00:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '01-03-2024'", "UT-START= '22:00:00'", "EXPTIME =                   60"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '2024-3-1'", "UT      = '22:00:00'", "UT-END  = '22:01:00'"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '1/3/2024'", "TIME-BEG= '22:00:00'", "TIME-END= '22:01:00'"}, 2024, 3, 1, 22, 0, 30},
        {{"DATE-OBS= '12/03/99'", "UT-CENT = '01:02:03'"}, 1999, 3, 12, 1, 2, 3},
        {{"DATE-OBS= '2024-03-01'", "UT      = '23:59:30'", "EXPTIME =                   60"}, 2024, 3, 2, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01'"}, 2024, 3, 1, 0, 0, 0},
        // Whatever cannot be read whole gives no time.
        {{"DATE-OBS= '2024-02-30T25:61:61'", "EXPTIME =                   60"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '0000-00-00'", "UT      = '22:00:00'"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-02-30'", "UT      = '22:00:00'"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01T22:00:00'", "EXPTIME =                  NAN"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01'", "UT      = '22:00:00'", "EXPTIME = 'sixty'"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01T22:00'", "EXPTIME =                   60"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01T22:00:00 UTC'", "EXPTIME =                   60"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01T22:00:00+25:00'", "EXPTIME =                   60"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '2024-03-01 at night'", "UT      = '22:00:00'"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= '20240301'", "UT      = '22:00:00'"}, 0, 0, 0, 0, 0, 0},
        {{"DATE-OBS= 'yesterday'"}, 0, 0, 0, 0, 0, 0},
    };
    // One path serves every case, and each case overwrites the file before loading it.
    const std::string path = vktest::temp_dir("midexposure") + "/timed.fits";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cards[0] + (c.cards.size() > 1 ? " " + c.cards[1] : std::string()));
        init_globals();
        install_null_hooks();
        vktest::write_raw(path, image_with(c.cards), 32);
        frame[0].filename = path;
        testing::internal::CaptureStderr();
        // An unreadable time does not make load_frame fail. It shows instead as has_time 0, a
        // negative jd and the message checked below.
        ASSERT_EQ(load_frame(frame, 0), VK_OK);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.y == 0) {
            EXPECT_EQ(said, untimed_text);
            EXPECT_EQ(frame[0].has_time, 0);
            EXPECT_LT(frame[0].jd, 0);
        } else {
            EXPECT_EQ(said, "");
            EXPECT_EQ(frame[0].has_time, 1);
            // A tolerance of 1e-7 day is about 8.6 ms.
            EXPECT_NEAR(frame[0].jd, erfa_jd(c.y, c.mo, c.d, c.h, c.mi, c.s), 1e-7);
        }
    }
    // The observation line carries the mid-exposure time of the first form.
    init_globals();
    install_null_hooks();
    vktest::write_raw(path, image_with({"DATE-OBS= '2024-03-01T22:00:00Z'", "EXPTIME =                   60"}), 32);
    frame[0].filename = path;
    ASSERT_EQ(load_frame(frame, 0), VK_OK);
    // 22:00:30 is 79230 s of 86400, a day fraction of 0.917014, which the line prints to five
    // places as 01.91701.
    const std::string line = format_mpc_line("K24A00A", frame[0], 500, 150.0, 30.0, 1000.0f);
    ASSERT_EQ(line.size(), 80u);
    // The date and day fraction take 16 characters starting at offset 15.
    EXPECT_EQ(line.substr(15, 16), "2024 03 01.91701");
}
