// Julian day, fractional day of month and sidereal angle.
#include "time.hpp"

#include <cmath>

namespace {
// Exclusive upper bounds of the fractional day of month, months 1..12.
const double month_bound[12] = {32, 30, 32, 31, 32, 31, 32, 32, 31, 32, 31, 32};
}  // namespace

double julian_day(int32_t year, int32_t month, double day)
{
    if (year < -4712 || month < 1 || month > 12 || !(day >= 0 && day < month_bound[month - 1]))
        return -1.0;
    // The days the Gregorian reform dropped.
    if (year == 1582 && month == 10 && day >= 5 && day < 15) return -1.0;
    int32_t y = year, m = month;
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    int32_t a = y / 100;
    int32_t b = 0;
    if (y > 1582 || (y == 1582 && m > 10) || (y == 1582 && m == 10 && day >= 15))
        b = 2 - a + a / 4;
    // In double precision: any int32 year stays defined.
    return std::floor(365.25 * (static_cast<double>(y) + 4716)) + std::floor(30.6001 * (m + 1)) + day + b - 1524.5;
}

double make_a_day(int32_t day, int32_t hour, int32_t minute, double second)
{
    if (day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        !(second >= 0 && second < 60))
        return -1.0;
    return day + (hour + (minute + second / 60.0) / 60.0) / 24.0;
}

double sidereal(double jd, double longitude)
{
    double d = jd - 2451545.0;
    double t = d / 36525.0;
    double theta = 280.46061837 + 360.98564736629 * d + t * t * (0.000387933 - t / 38710000.0);
    return std::fmod(theta - longitude, 360.0);
}
