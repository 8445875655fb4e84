// Image parameters: the RA, Dec and decimal-day texts, the edits of a frame
// with the Julian day kept in step, and the WCS a fill marks as present.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "blink.hpp"
#include "parameters.hpp"
#include "skywcs.hpp"
#include "time.hpp"

// ra_text divides by 15 to get hours, so 187.5 gives 12.5 h, which is 12h30m. dec_text prints the
// same degrees with a sign and never reduces them, so 187.5 shows as +187d30'. For 10.123456 the
// hours are 0.6748971, then 40.4938 min, then 29.63 s; as an angle, 0.123456 gives 7.40736' and
// then 24.44". 359.9999999 shows the split: RA wraps to 0h while Dec rounds up to +360d.
TEST(ParameterTexts, RightAscensionAndDeclination)
{
    struct {
        double deg;
        const char* ra;
        const char* dec;
    } cases[] = {
        {187.5, "12h30m00.00s", "+187d30'00.00\""},
        {0.0, "0h00m00.00s", "+0d00'00.00\""},
        {10.123456, "0h40m29.63s", "+10d07'24.44\""},
        // Rounding carries into the minutes and the degrees or hours.
        {29.9999988, "2h00m00.00s", "+30d00'00.00\""},
        {14.9999999, "1h00m00.00s", "+15d00'00.00\""},
        {359.9999999, "0h00m00.00s", "+360d00'00.00\""},
        {10.0166666, "0h40m04.00s", "+10d01'00.00\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deg);
        EXPECT_EQ(ra_text(c.deg), c.ra);
        EXPECT_EQ(dec_text(c.deg), c.dec);
    }
    // The sign is printed even when the whole degrees are 0, so -0.5 keeps its minus. Rounding
    // carries through the minutes on the negative side too: -45.9999999 becomes -46d.
    EXPECT_EQ(dec_text(-5.25), "-5d15'00.00\"");
    EXPECT_EQ(dec_text(-0.5), "-0d30'00.00\"");
    EXPECT_EQ(dec_text(-45.9999999), "-46d00'00.00\"");
    EXPECT_EQ(dec_text(-29.9999988), "-30d00'00.00\"");
}

TEST(ParameterTexts, DecimalDaySplit)
{
    struct {
        double v;
        int day, hour, minute;
        float second;
    } cases[] = {
        {15.5, 15, 12, 0, 0}, {32.5, 1, 12, 0, 0}, {0.25, 1, 18, 0, 0}, {3.0, 3, 0, 0, 0}, {1.75, 1, 18, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.v);
        int32_t d, h, m;
        float s;
        split_decimal_day(c.v, d, h, m, s);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(h, c.hour);
        EXPECT_EQ(m, c.minute);
        EXPECT_NEAR(s, c.second, 1e-3);
    }
}

// SetUp builds a frame for 2024-03-10 06:30:15 whose Julian day matches its fields, sized 800 by
// 600 at 1.92 per pixel. The date-check test calls it again for each case to start over.
class ParameterEdits : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        f = Frame();
        f.year = 2024;
        f.month = 3;
        f.day = 10;
        f.hour = 6;
        f.minute = 30;
        f.second = 15.0f;
        f.jd = julian_day(f.year, f.month, decimal_day(f));
        f.info.width = 800;
        f.info.height = 600;
        f.xscale = f.yscale = 1.92;
    }
    // Returns the text the field shows after the edit, so a refused edit returns the old value.
    // The fields to redraw and the messages are kept for the checks that follow.
    std::string edit(ParameterField p, const std::string& text, std::vector<ParameterField>* shown = nullptr)
    {
        ParameterEdit e = edit_parameter(f, p, text);
        if (shown) *shown = e.shown;
        messages = e.messages;
        return parameter_text(f, p);
    }
    Frame f;
    std::vector<CheckMessage> messages;  // of the last edit
};

// The scale is per pixel and cdelt is in degrees, so 1.8 / 3600 gives 0.0005. Setting RA or Dec
// also sets the header's reference value.
TEST_F(ParameterEdits, CentreScaleAndRotation)
{
    EXPECT_EQ(edit(PAR_RA, "12h30m0s"), "12h30m00.00s");
    EXPECT_DOUBLE_EQ(f.ra, 187.5);
    EXPECT_DOUBLE_EQ(f.header.crval1, 187.5);
    EXPECT_EQ(edit(PAR_DEC, "-5d15'00\""), "-5d15'00.00\"");
    EXPECT_DOUBLE_EQ(f.dec, -5.25);
    EXPECT_DOUBLE_EQ(f.header.crval2, -5.25);

    EXPECT_EQ(edit(PAR_XSCALE, "1.8"), "1.800");
    EXPECT_DOUBLE_EQ(f.xscale, 1.8);
    EXPECT_DOUBLE_EQ(f.header.cdelt1, 0.0005);
    EXPECT_EQ(edit(PAR_YSCALE, "2.25"), "2.250");
    EXPECT_DOUBLE_EQ(f.header.cdelt2, 2.25 / 3600);

    // A rotation above 360 is reduced by 360, so 400 becomes 40, while -30 stays negative rather
    // than moving into 0 to 360.
    EXPECT_EQ(edit(PAR_ROTATION, "400"), "40.000");
    EXPECT_DOUBLE_EQ(f.header.crota, 40.0);
    EXPECT_EQ(edit(PAR_ROTATION, "-30"), "-30.000");
    EXPECT_DOUBLE_EQ(f.rotation, -30.0);

    // Text without a number changes nothing and shows the value held.
    EXPECT_EQ(edit(PAR_XSCALE, ""), "1.800");
    EXPECT_EQ(edit(PAR_ROTATION, "abc"), "-30.000");
    EXPECT_EQ(edit(PAR_RA, "none"), "12h30m00.00s");
    EXPECT_DOUBLE_EQ(f.header.crval1, 187.5);
}

// Every date or time edit recomputes the Julian day from the new values.
TEST_F(ParameterEdits, TimeEditsKeepTheJulianDayInStep)
{
    // Recomputes the expected Julian day from the frame's current fields after each edit.
    auto expected_jd = [&] { return julian_day(f.year, f.month, decimal_day(f)); };
    std::vector<ParameterField> shown;

    // With hour 22 the decimal day is 10 + (22*3600 + 30*60 + 15)/86400 = 10 + 81015/86400 =
    // 10.9376736. That is why the decimal-day field is redrawn along with the hour.
    EXPECT_EQ(edit(PAR_HOUR, "22", &shown), "22");
    EXPECT_EQ(shown, (std::vector<ParameterField>{PAR_HOUR, PAR_DECDAY}));
    EXPECT_EQ(parameter_text(f, PAR_DECDAY), "10.9376736");
    EXPECT_DOUBLE_EQ(f.jd, expected_jd());

    // A decimal day sets day, hour, minute and second together, so all five fields are redrawn.
    // Here 15.5 gives 15 d 12 h 0 m 0 s.
    EXPECT_EQ(edit(PAR_DECDAY, "15.5", &shown), "15.5000000");
    EXPECT_EQ(shown, (std::vector<ParameterField>{PAR_DECDAY, PAR_DAY, PAR_HOUR, PAR_MINUTE, PAR_SECOND}));
    EXPECT_EQ(f.day, 15);
    EXPECT_EQ(f.hour, 12);
    EXPECT_EQ(parameter_text(f, PAR_SECOND), " 0.000");
    EXPECT_DOUBLE_EQ(f.jd, julian_day(2024, 3, 15.5));

    const double before_year = f.jd;
    // Going from 2023-03-15 to 2024-03-15 crosses 29 February 2024, so the Julian day drops by
    // 366. Only the year field is redrawn.
    EXPECT_EQ(edit(PAR_YEAR, "2023", &shown), "2023");
    EXPECT_EQ(shown, (std::vector<ParameterField>{PAR_YEAR}));
    EXPECT_DOUBLE_EQ(f.jd, before_year - 366);

    edit(PAR_MONTH, "4");
    edit(PAR_MINUTE, "45");
    // Seconds are shown with three decimals, so 12.3456 shows as 12.346.
    EXPECT_EQ(edit(PAR_SECOND, "12.3456"), "12.346");
    EXPECT_DOUBLE_EQ(f.jd, expected_jd());
    EXPECT_TRUE(messages.empty());
}

// Each date and time field refuses a value outside its range, or a day its
// month does not have, as the option checks do: a message, and the frame
// (Julian day included) and the field keep the old value.
TEST_F(ParameterEdits, ImpossibleDatesAndTimesAreRefused)
{
    // The same text is expected for a decimal day with no number, and it still names the day's
    // range.
    const CheckMessage no_number = {"No number typed, ignored.", "The day must be from 1 to 31.", ""};
    const struct Case {
        const char* what;
        int month;  // of the frame before the edit (day 31 with month 1)
        ParameterField p;
        const char* text;
        CheckMessage message;  // empty: accepted
        const char* shown;     // the field afterwards
    } cases[] = {
        {"day 45", 3, PAR_DAY, "45", {"Value 45 out of range, ignored.", "The day must be from 1 to 31.", ""}, "10"},
        {"day 0", 3, PAR_DAY, "0", {"Value 0 out of range, ignored.", "The day must be from 1 to 31.", ""}, "10"},
        {"day 30 of February 2024", 2, PAR_DAY, "30",
         {"Value 30 out of range, ignored.", "The day must be from 1 to 29 in February 2024.", ""}, "10"},
        {"day 29 of February 2024", 2, PAR_DAY, "29", {}, "29"},
        {"day 31 of April", 4, PAR_DAY, "31",
         {"Value 31 out of range, ignored.", "The day must be from 1 to 30 in April 2024.", ""}, "10"},
        {"day without a number", 3, PAR_DAY, "", no_number, "10"},
        {"month 13", 3, PAR_MONTH, "13", {"Value 13 out of range, ignored.", "The month must be from 1 to 12.", ""},
         "3"},
        {"month 0", 3, PAR_MONTH, "0", {"Value 0 out of range, ignored.", "The month must be from 1 to 12.", ""},
         "3"},
        {"month 12", 3, PAR_MONTH, "12", {}, "12"},
        {"hours 25", 3, PAR_HOUR, "25", {"Value 25 out of range, ignored.", "The hour must be from 0 to 23.", ""},
         "6"},
        {"hours 24", 3, PAR_HOUR, "24", {"Value 24 out of range, ignored.", "The hour must be from 0 to 23.", ""},
         "6"},
        {"hours -1", 3, PAR_HOUR, "-1", {"Value -1 out of range, ignored.", "The hour must be from 0 to 23.", ""},
         "6"},
        {"hours 23", 3, PAR_HOUR, "23", {}, "23"},
        {"minutes 60", 3, PAR_MINUTE, "60",
         {"Value 60 out of range, ignored.", "The minute must be from 0 to 59.", ""}, "30"},
        {"minutes 59", 3, PAR_MINUTE, "59", {}, "59"},
        {"seconds 60", 3, PAR_SECOND, "60",
         {"Value 60 out of range, ignored.", "The second must be from 0 to below 60.", ""}, "15.000"},
        {"seconds 59.9999999 (60 in single precision)", 3, PAR_SECOND, "59.9999999",
         {"Value 59.9999999 out of range, ignored.", "The second must be from 0 to below 60.", ""}, "15.000"},
        {"seconds -0.5", 3, PAR_SECOND, "-0.5",
         {"Value -0.5 out of range, ignored.", "The second must be from 0 to below 60.", ""}, "15.000"},
        {"seconds 59.999", 3, PAR_SECOND, "59.999", {}, "59.999"},
        {"year 20024", 3, PAR_YEAR, "20024",
         {"Value 20024 out of range, ignored.", "The year must be from 1800 to 2200.", ""}, "2024"},
        {"year 1799", 3, PAR_YEAR, "1799",
         {"Value 1799 out of range, ignored.", "The year must be from 1800 to 2200.", ""}, "2024"},
        {"year 1890 (an old plate)", 3, PAR_YEAR, "1890", {}, "1890"},
        // A month or year that would leave the day without its month.
        {"month 4 on day 31", 1, PAR_MONTH, "4",
         {"Value 4 does not fit the day, ignored.", "April 2024 has no day 31: change the day first.", ""}, "1"},
        {"month 5 on day 31", 1, PAR_MONTH, "5", {}, "5"},
        {"decimal day 31.5 in April", 4, PAR_DECDAY, "31.5",
         {"Value 31.5 out of range, ignored.", "The day must be from 1 to 30 in April 2024.", ""}, "10.2710069"},
        {"decimal day 30.5 in April", 4, PAR_DECDAY, "30.5", {}, "30.5000000"},
        {"decimal day without a number", 4, PAR_DECDAY, "", no_number, "10.2710069"},
    };
    // Each case resets the frame through SetUp. It then sets the month, and day 31 when the month
    // is 1. Next it recomputes the Julian day so it matches the fields, and keeps a copy to
    // compare against a refused edit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        f.month = c.month;
        if (c.month == 1) f.day = 31;
        f.jd = julian_day(f.year, f.month, decimal_day(f));
        const Frame before = f;
        EXPECT_EQ(edit(c.p, c.text), c.shown);
        // An empty first message text marks a case that must be accepted without any message.
        if (c.message[0].empty()) {
            EXPECT_TRUE(messages.empty());
            continue;
        }
        // A refused edit gives exactly one message. Every date and time field and the Julian day
        // must be equal to the copy, the Julian day compared exactly.
        EXPECT_EQ(messages, std::vector<CheckMessage>{c.message});
        EXPECT_EQ(f.year, before.year);
        EXPECT_EQ(f.month, before.month);
        EXPECT_EQ(f.day, before.day);
        EXPECT_EQ(f.hour, before.hour);
        EXPECT_EQ(f.minute, before.minute);
        EXPECT_EQ(f.second, before.second);
        EXPECT_EQ(f.jd, before.jd);
    }

    // A year that takes February 29 away.
    SetUp();
    // February 29 of 2024 is valid, but 2023 is not a leap year, so the year edit is refused and
    // the field still shows 2024.
    f.month = 2;
    f.day = 29;
    EXPECT_EQ(edit(PAR_YEAR, "2023"), "2024");
    EXPECT_EQ(messages, (std::vector<CheckMessage>{{"Value 2023 does not fit the day, ignored.",
                                                     "February 2023 has no day 29: change the day first.", ""}}));
    // A frame without a date (0-0-0) takes its date field by field.
    f.year = f.month = f.day = 0;
    // With year and month at 0 any day up to 31 is taken. Once the year is 2024, month 6 is
    // refused against day 31 and the field shows 0. After day 30 the same month is accepted. Only
    // the last edit's messages are checked.
    EXPECT_EQ(edit(PAR_DAY, "31"), "31");
    EXPECT_EQ(edit(PAR_YEAR, "2024"), "2024");
    EXPECT_EQ(edit(PAR_MONTH, "6"), "0");
    EXPECT_EQ(edit(PAR_DAY, "30"), "30");
    EXPECT_EQ(edit(PAR_MONTH, "6"), "6");
    EXPECT_TRUE(messages.empty());
}

// Long texts are cut: object to 71 characters, observer and instrument to 70. Short texts are
// stored unchanged in the header.
TEST_F(ParameterEdits, HeaderTextsAreCutToTheirCapacity)
{
    std::string long_text(100, 'o');
    EXPECT_EQ(edit(PAR_OBJECT, long_text).size(), 71u);
    EXPECT_EQ(edit(PAR_OBSERVER, long_text).size(), 70u);
    EXPECT_EQ(edit(PAR_TELESCOPE, "0.4 m reflector"), "0.4 m reflector");
    EXPECT_EQ(f.header.telescope, "0.4 m reflector");
    EXPECT_EQ(edit(PAR_INSTRUMENT, long_text).size(), 70u);
}

// With no header WCS, the reference pixel is the image centre (800/2 and 600/2). cdelt is the
// scale divided by 3600, and the reference value and rotation come from the frame's RA, Dec and
// rotation.
TEST_F(ParameterEdits, FillingMarksTheWcsThatIsShown)
{
    // A frame whose file had no WCS: the shown values become its TAN WCS.
    f.ra = 150.0;
    f.dec = 30.0;
    f.rotation = 2.0;
    mark_parameters_wcs(f);
    EXPECT_EQ(f.header.wcs_ok, 1);
    EXPECT_EQ(f.header.proj, "-TAN");
    EXPECT_DOUBLE_EQ(f.header.crpix1, 400.0);
    EXPECT_DOUBLE_EQ(f.header.crpix2, 300.0);
    EXPECT_DOUBLE_EQ(f.header.cdelt1, 1.92 / 3600);
    EXPECT_DOUBLE_EQ(f.header.cdelt2, 1.92 / 3600);
    EXPECT_DOUBLE_EQ(f.header.crval1, 150.0);
    EXPECT_DOUBLE_EQ(f.header.crota, 2.0);

    // A header WCS is left as loaded.
    Frame g;
    // A frame whose header WCS is present keeps its reference pixel, cdelt and reference value;
    // crval1 stays 0 although g.ra is 10. Only the projection is set to -TAN.
    g.header.wcs_ok = 1;
    g.header.proj = "-SIN";
    g.header.crpix1 = 12;
    g.header.cdelt1 = -0.001;
    g.ra = 10;
    mark_parameters_wcs(g);
    EXPECT_EQ(g.header.proj, "-TAN");
    EXPECT_DOUBLE_EQ(g.header.crpix1, 12);
    EXPECT_DOUBLE_EQ(g.header.cdelt1, -0.001);
    EXPECT_DOUBLE_EQ(g.header.crval1, 0);
}

// A header WCS whose reference pixel is a corner: retyping the centre the
// window shows leaves the image centre where it was on the sky, and a new
// centre lands on the image centre, not on the reference pixel.
TEST_F(ParameterEdits, CentreIsStoredThroughTheHeaderWcs)
{
    // The reference pixel is the corner (1, 1), so the sky position at the image centre (400, 300)
    // differs from crval. That centre position is what the frame shows as its RA and Dec.
    FitsHeaderInfo& h = f.header;
    h.wcs_ok = 1;
    h.proj = "-TAN";
    h.crval1 = 150;
    h.crval2 = 30;
    h.crpix1 = h.crpix2 = 1;
    h.cdelt1 = -1.5 / 3600;
    h.cdelt2 = 1.5 / 3600;
    h.crota = 12;
    double ra0, dec0;
    ASSERT_TRUE(pixel_to_sky_deg(h, 400, 300, ra0, dec0));
    f.ra = ra0;
    f.dec = dec0;
    // Gives the distance in arcseconds between the sky at pixel (400, 300) and the given position.
    // The RA difference is wrapped into ±180 and scaled by the cosine of Dec.
    auto centre_moved_arcsec = [&](double ra, double dec) {
        double r, d;
        EXPECT_TRUE(pixel_to_sky_deg(f.header, 400, 300, r, d));
        double dra = std::remainder(r - ra, 360.0) * std::cos(dec * M_PI / 180);
        return std::hypot(dra, d - dec) * 3600;
    };
    // Retyping the shown text rounds it to the printed digits, yet the centre may move by less
    // than 0.1". The reference pixel and rotation must be left as they were.
    edit(PAR_RA, ra_text(f.ra));
    EXPECT_LT(centre_moved_arcsec(ra0, dec0), 0.1);
    edit(PAR_DEC, dec_text(f.dec));
    EXPECT_LT(centre_moved_arcsec(ra0, dec0), 0.1);
    EXPECT_EQ(h.crpix1, 1);
    EXPECT_EQ(h.crota, 12);

    // 10h00m30s is 10.008333 h times 15, giving 150.125. Dec is compared with a tolerance because
    // the text is read in single precision.
    edit(PAR_RA, "10h00m30s");
    edit(PAR_DEC, "+30d10'00\"");
    EXPECT_DOUBLE_EQ(f.ra, 150.125);
    EXPECT_NEAR(f.dec, 30 + 10.0 / 60, 1e-5);  // read in single precision
    EXPECT_LT(centre_moved_arcsec(f.ra, f.dec), 1e-6);
}
