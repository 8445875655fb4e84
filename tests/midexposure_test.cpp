// Mid-exposure date and time from the header's date and time keywords.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "blink.hpp"
#include "midexposure.hpp"

namespace {

struct Keys {
    const char* date_obs = nullptr;
    float exposure = -1;  // negative: absent
    const char* ut = nullptr;
    const char* ut_cent = nullptr;
    const char* ut_end = nullptr;
    const char* time_beg = nullptr;
    const char* time_end = nullptr;
};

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

struct Case {
    const char* name;
    Keys keys;
    int year, month, day, hour, minute;
    float second;
};

}  // namespace

TEST(Midexposure, KeywordCombinations)
{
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
        {"date without separators", {"'20000101'", 60, "'01:00:00'"}, 0, 0, 0, 1, 0, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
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
    EXPECT_TRUE(calculate_midexposure(header_of({"'9999-12-31T12:00:00'", 86400}), y, mo, d, h, mi, s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(y, 10000);
    EXPECT_EQ(h, 0);
}

TEST(Midexposure, OldStyleDates)
{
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
    dechour_to_hms(12.5125f, h, m, s);
    EXPECT_EQ(h, 12);
    EXPECT_EQ(m, 30);
    EXPECT_NEAR(s, 45.0f, 0.05f);

    int32_t y = 1999, mo = 12, d = 31;
    incr_date(y, mo, d);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20000101);
    y = 2000, mo = 4, d = 30;
    incr_date(y, mo, d);
    EXPECT_EQ(y * 10000 + mo * 100 + d, 20000501);
}
