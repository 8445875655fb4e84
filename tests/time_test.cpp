// Julian days of calendar dates, fractional days and sidereal angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "time.hpp"

namespace {
struct DateCase {
    int year, month;
    double day;
    double jd;
};
}  // namespace

TEST(JulianDay, KnownDates)
{
    const DateCase cases[] = {
        {2000, 1, 1.5, 2451545.0},
        {1987, 4, 10.0, 2446895.5},
        {1957, 10, 4.81, 2436116.31},
        {1999, 1, 1.0, 2451179.5},
        {1600, 12, 31.0, 2305812.5},
        {837, 4, 10.3, 2026871.8},      // Julian calendar
        {333, 1, 27.5, 1842713.0},
        {-1000, 7, 12.5, 1356001.0},
        {-4712, 1, 1.5, 0.0},           // the epoch
        {1582, 10, 4.0, 2299159.5},     // last Julian day ...
        {1582, 10, 15.0, 2299160.5},    // ... and the next, first Gregorian
        {2000, 1, 0.0, 2451543.5},      // day 0 is the last day of the month before
        {1999, 2, 29.5, 2451239.0},     // February lets 29.x through: 1 March noon
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_NEAR(julian_day(c.year, c.month, c.day), c.jd, 1e-6);
    }
}

TEST(JulianDay, InvalidDatesGiveMinusOne)
{
    const DateCase cases[] = {
        {1582, 10, 5.0, -1}, {1582, 10, 10.0, -1}, {1582, 10, 14.99, -1},
        {2000, 4, 31.0, -1}, {2000, 2, 30.0, -1},  {2000, 1, 32.0, -1},
        {2000, 0, 1.0, -1},  {2000, 13, 1.0, -1},  {2000, 1, -0.5, -1},
        {-4713, 12, 31.0, -1}, {2000, 1, NAN, -1},     {2000, 1, INFINITY, -1},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(julian_day(c.year, c.month, c.day), -1.0);
    }
    EXPECT_NE(julian_day(2000, 4, 30.99), -1.0);
    EXPECT_NE(julian_day(2000, 12, 31.99), -1.0);
    // The largest years still give a day count growing with the year.
    EXPECT_GT(julian_day(INT32_MAX, 12, 31.0), 365.0 * INT32_MAX);
}

TEST(JulianDay, LeapYearsOfBothCalendars)
{
    struct Leap {
        int year;
        double feb28_to_mar1;
    } cases[] = {
        {2000, 2.0},  // Gregorian, divisible by 400
        {1900, 1.0},  // Gregorian, century
        {2023, 1.0},
        {2024, 2.0},
        {1500, 2.0},  // Julian: every fourth year
        {1583, 1.0},
    };
    for (const Leap& c : cases) {
        SCOPED_TRACE(c.year);
        EXPECT_DOUBLE_EQ(julian_day(c.year, 3, 1.0) - julian_day(c.year, 2, 28.0), c.feb28_to_mar1);
    }
    // Consecutive days across month and year ends.
    EXPECT_DOUBLE_EQ(julian_day(2001, 1, 1.0) - julian_day(2000, 12, 31.0), 1.0);
    EXPECT_DOUBLE_EQ(julian_day(2000, 5, 1.0) - julian_day(2000, 4, 30.0), 1.0);
}

TEST(MakeADay, FractionAndRanges)
{
    struct Case {
        int day, hour, minute;
        double second, result;
    } cases[] = {
        {1, 0, 0, 0.0, 1.0},
        {15, 12, 0, 0.0, 15.5},
        {1, 6, 30, 0.0, 1.0 + 6.5 / 24},
        {10, 19, 21, 0.0, 10.80625},
        {31, 23, 59, 59.999, 31.0 + (23 + (59 + 59.999 / 60) / 60) / 24},
        {0, 0, 0, 0.0, -1.0},
        {32, 0, 0, 0.0, -1.0},
        {1, 24, 0, 0.0, -1.0},
        {1, -1, 0, 0.0, -1.0},
        {1, 0, 60, 0.0, -1.0},
        {1, 0, -1, 0.0, -1.0},
        {1, 0, 0, 60.0, -1.0},
        {1, 0, 0, -0.1, -1.0},
        {1, 0, 0, NAN, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.day << " " << c.hour << ":" << c.minute << ":" << c.second);
        EXPECT_NEAR(make_a_day(c.day, c.hour, c.minute, c.second), c.result, 1e-12);
    }
}

TEST(Sidereal, MeanSiderealAngle)
{
    EXPECT_DOUBLE_EQ(sidereal(2451545.0, 0.0), 280.46061837);
    // 1987-04-10 0h UT: 13h10m46.3668s; 19h21m UT: 8h34m57.0896s. Before
    // J2000 the remainder is negative.
    EXPECT_NEAR(sidereal(2446895.5, 0.0) + 360.0, 197.693195, 1e-6);
    EXPECT_NEAR(sidereal(2446896.30625, 0.0) + 360.0, 128.7378734, 1e-6);
    // Longitude is positive west.
    EXPECT_NEAR(sidereal(2451545.0, 15.0), 265.46061837, 1e-9);
    EXPECT_NEAR(sidereal(2451545.0, -60.0), 340.46061837, 1e-9);
    // The floating remainder keeps the sign of the unreduced angle.
    EXPECT_NEAR(sidereal(2451545.0, 300.0), -19.53938163, 1e-9);
    EXPECT_NEAR(sidereal(2451545.0, -100.0), 20.46061837, 1e-9);
}
