// Calendar dates, Julian days and sidereal angles.
#pragma once

#include <cstdint>

// Julian day of a calendar date; day is the day of the month with the time
// of day as its fraction (2000, 1, 1.5 is 2451545.0). Dates before
// 1582-10-15 are Julian calendar dates, later ones Gregorian. Returns -1.0
// for an invalid date: year below -4712, month outside 1..12, day below 0
// or not below the month bound (32, 30, 32, 31, 32, 31, 32, 32, 31, 32, 31,
// 32 for months 1..12; February lets 29.x through in every year), or one of
// the dropped days 1582-10-05 to 1582-10-14.
double julian_day(int32_t year, int32_t month, double day);

// Fractional day of month day + (hour + (minute + second/60)/60)/24, or
// -1.0 when day is outside 1..31, hour outside 0..23, minute outside 0..59
// or second outside [0, 60).
double make_a_day(int32_t day, int32_t hour, int32_t minute, double second);

// Sidereal angle in degrees at Julian day jd and longitude (degrees,
// positive west). The value is the floating remainder modulo 360 and is
// negative when the angle before reduction is; callers bring it into
// [0, 360).
double sidereal(double jd, double longitude);
