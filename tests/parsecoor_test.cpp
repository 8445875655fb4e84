// Sexagesimal readers and formatters of right ascension and declination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "parsecoor.hpp"

namespace {

// A text to read and the degrees it must give.
struct ReadCase {
    const char* text;
    double degrees;
};

// Reads with the given reader on a modifiable copy and returns the value.
template <typename Reader>
double read(Reader reader, const char* text, std::string* after = nullptr)
{
    // The readers lowercase the text in place, so each reads a writable copy. The copy is also
    // handed back when the caller asks for it.
    std::string t = text;
    double v = reader(&t[0]);
    if (after) *after = t.c_str();
    return v;
}

// These wrappers give each reader a plain char* signature so the template takes it; the readers
// have other overloads, which later tests use.
double call_parse_ra(char* t) { return parse_ra(t); }
double call_parse_ra_c(char* t) { return parse_ra_c(t); }
double call_parse_dec(char* t) { return parse_dec(t); }
double call_parse_dec_c(char* t) { return parse_dec_c(t); }

// A few units of single precision at the size of the value.
double float_tolerance(double v)
{
    // 1.2e-7 is about the float epsilon. Four of those, scaled by the value when it exceeds 1,
    // cover a sum kept in single precision.
    return 4.0 * 1.2e-7 * std::max(1.0, std::fabs(v));
}

}  // namespace

// strlwr changes the buffer in place and returns it. Digits, signs and quotes are left as they
// are.
TEST(Strlwr, LowercasesOnlyUpperCaseLetters)
{
    char t[] = "RA 12H30M, Dec -05D+\"Ok\"";
    EXPECT_STREQ(strlwr(t), "ra 12h30m, dec -05d+\"ok\"");
    char empty[] = "";
    EXPECT_STREQ(strlwr(empty), "");
}

// Each field is reduced: 12h75m gives 12*15 + 15 min * 0.25 = 183.75, and 00h59m60s drops the 60 s
// to leave 59 min, or 14.75.
TEST(ParseRa, HoursMinutesSeconds)
{
    const ReadCase cases[] = {
        {"12h30m00s", 187.5},
        {"12H30M00S", 187.5},           // lowercased before reading
        {"25h00m00s", 15.0},            // hours modulo 24
        {"24h00m00s", 0.0},
        {"12h75m00s", 183.75},          // minutes modulo 60
        {"00h59m60s", 14.75},           // seconds modulo 60
        {"06h00m30.5s", 90.12708333333333},
        {"23h59m59.5s", 359.99791666666667},
        {"RA = 01h00m00s", 15.0},       // leading text skipped to the first digit
        {"-01h00m00s", 15.0},           // the sign is not a digit and is skipped
        {"12h", 180.0},                 // missing fields count as 0
        {"12h30", 187.5},
        {"no digits here", 0.0},
        {"", 0.0},
    };
    // RA is read in double precision, so the tolerance is tight.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(read(call_parse_ra, c.text), c.degrees, 1e-9);
    }
}

// The reader's lowercasing is visible in the caller's buffer afterwards, for Dec as well as RA.
TEST(ParseRa, LeavesTheTextLowercased)
{
    std::string after;
    EXPECT_DOUBLE_EQ(read(call_parse_ra, "12H30M00S", &after), 187.5);
    EXPECT_EQ(after, "12h30m00s");
    EXPECT_DOUBLE_EQ(read(call_parse_dec, "+12D30'00\"", &after), 12.5);
    EXPECT_EQ(after, "+12d30'00\"");
}

// Reading stops at the first separator that is not a colon, so "12h30m00s" yields only its 12
// hours, or 180.
TEST(ParseRaC, ColonSeparated)
{
    const ReadCase cases[] = {
        {"12:30:00", 187.5},
        {"12:30:00.00", 187.5},
        {"24:00:00", 0.0},
        {"06:00:30.5", 90.12708333333333},
        {"  23:59:59", 359.99583333333333},
        {"12h30m00s", 180.0},           // only the hours match the colon form
        {"", 0.0},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(read(call_parse_ra_c, c.text), c.degrees, 1e-9);
    }
}

// Whole degrees wrap modulo 90, so 95 gives 5. Exactly 90 stays, and 90d30' is clamped to 90.
// Whole seconds wrap modulo 60 but the fraction is kept: 75.5" gives 15.5", so 12 + 0.5 +
// 15.5/3600 = 12.5043056.
TEST(ParseDec, SignedAndUnsigned)
{
    const ReadCase cases[] = {
        {"-00d30'00\"", -0.5},          // a minus before 00 degrees still counts
        {"+00d30'00\"", 0.5},
        {"00d30'00\"", 0.5},
        {"+12d30'00\"", 12.5},
        {"12D30'00\"", 12.5},
        {"-12d30'36\"", -12.51},
        {"+95d00'00\"", 5.0},           // degrees modulo 90
        {"90d00'00\"", 90.0},           // but exactly 90 stays
        {"-90d00'00\"", -90.0},
        {"90d30'00\"", 90.0},           // beyond 90 after the minutes: clamped
        {"-90d30'00\"", -90.0},
        {"12d75'00\"", 12.25},          // minutes modulo 60
        {"12d30'75\"", 12.504166666666666},  // whole seconds modulo 60
        {"12d30'75.5\"", 12.504305555555556},
        {"dec -05d00'00\"", -5.0},      // leading text skipped to the sign
        {"dec 05d00'00\"", 5.0},
        {"12", 12.0},
        {"no value", 0.0},
        {"", 0.0},
    };
    // Dec is summed in single precision, so the tolerance grows with the value.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(read(call_parse_dec, c.text), c.degrees, float_tolerance(c.degrees));
    }
}

// In the colon form +91 also wraps to 1, and 90:00:01 is clamped to 90.
TEST(ParseDecC, SignedAndUnsigned)
{
    const ReadCase cases[] = {
        {"-12:30:00", -12.5},
        {"12:30:00", 12.5},
        {"+12:30:00", 12.5},
        {"-00:00:36", -0.01},
        {"-00:30:00.0", -0.5},
        {"+91:00:00", 1.0},
        {"90:00:00", 90.0},
        {"90:00:01", 90.0},
        {"-89:59:59.9", -89.99997222222222},
        {"dec: -12:30:00", -12.5},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NEAR(read(call_parse_dec_c, c.text), c.degrees, float_tolerance(c.degrees));
    }
}

TEST(ParseDec, ResultIsSinglePrecision)
{
    // The value is summed in single precision and returned widened.
    double v = read(call_parse_dec_c, "12:34:56.7");
    // A float widened to double survives a round trip through float unchanged. Any extra double
    // digits would fail this check.
    EXPECT_EQ(v, static_cast<double>(static_cast<float>(v)));
}

namespace {
struct FormatCase {
    double degrees;
    const char* text;
};
}  // namespace

// Seconds are rounded to two decimals before the carry. 15.249983 deg is 1h00m59.996s, which
// rounds to 60.00 and carries to 01:01. 14.99995 is 0h59m59.988s, which stays 59.99.
TEST(FormatRa, HoursMinutesSeconds)
{
    const FormatCase cases[] = {
        {187.5, "12:30:00.00"},
        {0.0, "00:00:00.00"},
        {15.0, "01:00:00.00"},
        {188.73658333333333, "12:34:56.78"},
        {15.249983333333333, "01:01:00.00"},    // 59.996 s carries
        {29.999983333333333, "02:00:00.00"},    // carry through the minutes
        {359.99999, "00:00:00.00"},             // carry through 24 h
        {360.0, "00:00:00.00"},                 // 24 h wraps to 00
        {359.99791666666667, "23:59:59.50"},
        {14.99995, "00:59:59.99"},              // just below the carry
        {29.9999988, "02:00:00.00"},            // 1h59m59.9997s rounds up
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_STREQ(format_ra(c.degrees), c.text);
    }
}

// The MPC form uses spaces, and the _g form takes the separator as an argument.
TEST(FormatRa, SeparatorForms)
{
    EXPECT_STREQ(format_ra_mpc(187.5), "12 30 00.00");
    EXPECT_STREQ(format_ra_g(187.5, '_'), "12_30_00.00");
    EXPECT_STREQ(format_ra_mpc(29.999983333333333), "02 00 00.00");
}

// Seconds of arc take one decimal and the sign is always printed. -45.99999 is 45d59'59.964",
// which rounds up through the minutes into 46. 10.016638889 is 10d00'59.90" and does not carry.
TEST(FormatDec, SignDegreesMinutesSeconds)
{
    const FormatCase cases[] = {
        {-0.5, "-00:30:00.0"},
        {0.5, "+00:30:00.0"},
        {0.0, "+00:00:00.0"},
        {12.5, "+12:30:00.0"},
        {-12.51, "-12:30:36.0"},
        {90.0, "+90:00:00.0"},
        {-90.0, "-90:00:00.0"},
        {10.016655555555556, "+10:01:00.0"},    // 59.96 s carries into the minutes
        {-45.99999, "-46:00:00.0"},             // and the minutes into the degrees
        {10.016638888888889, "+10:00:59.9"},    // just below the carry
        {29.9999988, "+30:00:00.0"},            // 29d59'59.996" rounds up
        {-29.9999988, "-30:00:00.0"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_STREQ(format_dec(c.degrees), c.text);
    }
}

TEST(FormatDec, SeparatorForms)
{
    EXPECT_STREQ(format_dec_mpc(-0.5), "-00 30 00.0");
    EXPECT_STREQ(format_dec_g(12.5, '/'), "+12/30/00.0");
}

// Degrees are right-aligned in three places and signed only when negative. So -0.5 shows as " -0",
// and values of 100 or more push the width out.
TEST(FormatAz, DegreesRightAlignedWithSignForNegatives)
{
    const FormatCase cases[] = {
        {45.5, " 45:30:00.0"},
        {180.25, "180:15:00.0"},
        {0.0, "  0:00:00.0"},
        {5.999999, "  6:00:00.0"},      // carry
        {29.9999988, " 30:00:00.0"},
        {-12.5, "-12:30:00.0"},
        {-0.5, " -0:30:00.0"},
        {-120.25, "-120:15:00.0"},
        {-5.999999, " -6:00:00.0"},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.degrees);
        EXPECT_STREQ(format_az(c.degrees), c.text);
    }
}

// The three RA formatters return one buffer, and each call overwrites it. The Dec formatters share
// a second buffer, and format_az has its own.
TEST(Formatters, EachGroupSharesOneBuffer)
{
    const char* ra = format_ra(187.5);
    EXPECT_EQ(format_ra_mpc(15.0), ra);
    EXPECT_STREQ(ra, "01 00 00.00");
    EXPECT_EQ(format_ra_g(30.0, ':'), ra);

    const char* dec = format_dec(-0.5);
    EXPECT_EQ(format_dec_mpc(1.0), dec);
    EXPECT_EQ(format_dec_g(1.0, ':'), dec);
    const char* az = format_az(10.0);

    // An RA text and a Dec text can be used together.
    format_ra(187.5);
    format_dec(-0.5);
    format_az(45.5);
    EXPECT_STREQ(ra, "12:30:00.00");
    EXPECT_STREQ(dec, "-00:30:00.0");
    EXPECT_STREQ(az, " 45:30:00.0");
}

// RA runs from 0 to about 360 deg in steps of 0.017999. Each text must be 11 characters, with
// minutes and seconds under 60 once the carry is done. It must read back within half a printed
// unit: 0.005 s * 15 / 3600 deg.
TEST(Formatters, RoundTripThroughTheColonReaders)
{
    // Half a unit of the last printed digit: 0.005 s of time, 0.05".
    for (int i = 0; i <= 20000; i++) {
        double ra = i * 0.017999;
        std::string t = format_ra(ra);
        SCOPED_TRACE(t);
        ASSERT_EQ(t.size(), 11u);
        ASSERT_LT(std::stoi(t.substr(3, 2)), 60);
        ASSERT_LT(std::stod(t.substr(6)), 60.0);
        double back = parse_ra_c(t);
        double diff = std::fabs(std::remainder(back - ra, 360.0));
        ASSERT_LE(diff, 0.005 * 15 / 3600 + 1e-9);
    }
    // Dec covers about -90 to 90. The extra 2e-5 allows for the single-precision sum in
    // parse_dec_c.
    for (int i = -9000; i <= 9000; i++) {
        double dec = i * 0.0099999;
        std::string t = format_dec(dec);
        SCOPED_TRACE(t);
        ASSERT_EQ(t.size(), 11u);
        ASSERT_LT(std::stoi(t.substr(4, 2)), 60);
        ASSERT_LT(std::stod(t.substr(7)), 60.0);
        double back = parse_dec_c(t);
        ASSERT_NEAR(back, dec, 0.05 / 3600 + 2e-5);
    }
}

TEST(Formatters, AnglesNoTextCanShowPrintThePlaceholder)
{
    // NaN, infinities and magnitudes above a million degrees print the placeholder, using each
    // form's own separator.
    for (double v : {double(NAN), double(INFINITY), -double(INFINITY), 1e300, -1e30, 1.0000001e6}) {
        SCOPED_TRACE(v);
        EXPECT_STREQ(format_ra(v), "--:--:--");
        EXPECT_STREQ(format_ra_mpc(v), "-- -- --");
        EXPECT_STREQ(format_dec(v), "--:--:--");
        EXPECT_STREQ(format_dec_g(v, '/'), "--/--/--");
        EXPECT_STREQ(format_az(v), "--:--:--");
    }
    // A million degrees is still an angle.
    EXPECT_STREQ(format_az(-1e6), "-1000000:00:00.0");
    EXPECT_STREQ(format_ra(1e6), "18:40:00.00");
}

// The overloads taking a double& return false and leave the value untouched. The string overloads
// return 0 for the same texts.
TEST(ParseRaDecC, TextsWithoutAnAngleAreRefused)
{
    const char* texts[] = {"12:30:nan", "12:30:inf", "12:30:1e99", "99999999999:00:00", "12:-99999999999:00",
                           "-12:30:nan", "+99999999999:00:00", "12:30:-inf"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        double ra = 7, dec = 8;
        EXPECT_FALSE(parse_ra_c(t, ra));
        EXPECT_FALSE(parse_dec_c(t, dec));
        EXPECT_EQ(ra, 7);
        EXPECT_EQ(dec, 8);
        EXPECT_EQ(parse_ra_c(std::string(t)), 0.0);
        EXPECT_EQ(parse_dec_c(std::string(t)), 0.0);
    }
    double ra = 0, dec = 0;
    EXPECT_TRUE(parse_ra_c("12:30:00", ra));
    EXPECT_DOUBLE_EQ(ra, 187.5);
    EXPECT_TRUE(parse_dec_c("-12:30:00", dec));
    EXPECT_DOUBLE_EQ(dec, -12.5);
    // Large but whole fields are reduced as before.
    EXPECT_TRUE(parse_ra_c("2147483647:00:00", ra));
    EXPECT_DOUBLE_EQ(ra, (2147483647 % 24) * 15.0);
}

// Texts another program wrote are angles in range or refused: nothing is
// skipped, wrapped or clamped.
TEST(ParseStrict, RefusesWhatTheLenientReadersWouldWrap)
{
    // Each text must fail and leave the output at 7. The cases include out-of-range fields, signs
    // on RA, missing or extra fields, stray spaces and suffixes, bare decimal points, and
    // exponents.
    const char* refused_ra[] = {
        "25:00:00",     "24:00:00",    "-0:30:00",   "+1:00:00",    "12:60:00",   "12:30:60",
        "12:30:59.99999999",  // seconds that read as 60
        "0:-5:00",      "12:30",       "12:30:00:00", "12:30:00 ",  " 12:30:00",  "12:30:00x",
        "12h30m00s",    "12:30:",      "12::00",      ":30:00",     "12:30:.5",   "12:30:5.",
        "12:30:nan",    "12:30:1e1",   "",            "1:2:3\n",    "999999999999999999999:00:00"};
    for (const char* t : refused_ra) {
        SCOPED_TRACE(t);
        double ra = 7;
        EXPECT_FALSE(parse_ra_strict(t, ra));
        EXPECT_EQ(ra, 7);
    }
    const char* refused_dec[] = {"91", "91:00:00", "+91:00:00", "+89:61:00", "-90:00:01", "+90:00:00.1",
                                 "+90:01:00", "--1:00:00", "+-1:00:00", "- 1:00:00", "1:00", "+12:30:00s",
                                 "12d30'00\"", "+12:30:60", ""};
    for (const char* t : refused_dec) {
        SCOPED_TRACE(t);
        double dec = 8;
        EXPECT_FALSE(parse_dec_strict(t, dec));
        EXPECT_EQ(dec, 8);
    }
    double ra = 0;
    // The string holds 13 characters with a NUL inside. Its full length is checked, so the text
    // after the NUL makes it fail.
    EXPECT_FALSE(parse_ra_strict(std::string("12:30:00\0junk", 13), ra));
}

// An accepted text gives what the lenient reader gives, to the bit.
TEST(ParseStrict, AcceptedTextsReadAsTheLenientReaders)
{
    // Leading zeros are accepted, as in "0012:030:00.000". 5:3:1.5 gives 75 + 0.75 + 1.5/240 =
    // 75.75625. The result must match the colon reader exactly.
    const ReadCase ras[] = {{"00:00:00", 0.0},     {"12:30:00", 187.5},      {"23:59:59.99", 359.99995833333},
                            {"5:3:1.5", 75.75625}, {"06:46:49.56", 101.7065}, {"0012:030:00.000", 187.5}};
    for (const ReadCase& c : ras) {
        SCOPED_TRACE(c.text);
        double ra = -1;
        ASSERT_TRUE(parse_ra_strict(c.text, ra));
        EXPECT_NEAR(ra, c.degrees, 1e-6);
        EXPECT_EQ(ra, parse_ra_c(std::string(c.text)));
    }
    // The expected Dec values are rounded to five decimals, so 1e-5 is added to the float
    // tolerance. The exact match with parse_dec_c still holds.
    const ReadCase decs[] = {{"+90:00:00", 90.0},  {"-90:00:00.0", -90.0},    {"90:00:00", 90.0},
                             {"-00:30:00", -0.5},  {"+22:59:09.2", 22.98589}, {"12:30:00", 12.5},
                             {"-89:59:59.9", -89.99997}};
    for (const ReadCase& c : decs) {
        SCOPED_TRACE(c.text);
        double dec = -1;
        ASSERT_TRUE(parse_dec_strict(c.text, dec));
        EXPECT_NEAR(dec, c.degrees, float_tolerance(c.degrees) + 1e-5);
        EXPECT_EQ(dec, parse_dec_c(std::string(c.text)));
    }
}
