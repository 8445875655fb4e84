// The star-list file: exact lines, column counts, header parsing and the
// safe replacement of an existing file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"

namespace {

std::string make_temp_dir()
{
    char tmpl[] = "/tmp/vk_starlist_XXXXXX";
    const char* d = mkdtemp(tmpl);
    return d ? std::string(d) : std::string();
}

using vktest::read_file;
using vktest::write_file;

Star image_star(int index, double x, double y, float flux)
{
    Star s = blank_image_star();
    s.index = index;
    s.x = x;
    s.y = y;
    s.flux = flux;
    return s;
}

int columns(const std::string& line)
{
    std::istringstream in(line);
    std::string w;
    int k = 0;
    while (in >> w) k++;
    return k;
}

}  // namespace

// The header carries the name as given, the time with eight decimals and magfac in exponent form;
// for example 2451544.5 + 1/3 is 2451544.8333333… and prints rounded to 2451544.83333333.
TEST(StarListFormat, HeaderLine)
{
    struct Case {
        const char* name;
        double jd;
        float magfac;
        const char* expected;
    } cases[] = {
        {"img.fits", 2451545.0, 0.0f, "Input file name: img.fits time:2451545.00000000 magfac: 0.000000e+00\n"},
        {"/data/n1.fit", 2451544.5 + 1.0 / 3.0, 9.75f,
         "Input file name: /data/n1.fit time:2451544.83333333 magfac: 9.750000e+00\n"},
        {"a", -1.0, -0.125f, "Input file name: a time:-1.00000000 magfac: -1.250000e-01\n"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels any failure inside the loop with the case's name, so a failing row
        // can be found in the table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(star_list_header(c.name, c.jd, c.magfac), c.expected);
    }
}

// RA and Dec follow only when matched is true; the catalog letter, number, residual and partner
// magnitude follow only when there is also a partner. A partner without the matched flag prints
// the same four columns as a plain star.
TEST(StarListFormat, StarLinesHaveFourSixOrTenColumns)
{
    Star s = image_star(7, 12.345, 1000.5, 12345.678f);
    s.ra = 150.1234567;
    s.dec = -30.5;
    s.catalog = 'u';
    s.number = 123456789.0;
    s.residual = 0.256f;
    // Only the partner's flux is read; it becomes the last column as -2.5·log10(flux), so 1e-4
    // prints as 10.00.
    Star partner;
    partner.flux = 1e-4f;  // magnitude 10
    // A negative flux prints as it is, and a five-digit index fills the whole %5d field with no
    // leading blank.
    Star saturated = image_star(12345, 0, 0, -500.0f);

    struct Case {
        const char* what;
        const Star* star;
        bool matched;
        const Star* partner;
        const char* expected;
    } cases[] = {
        {"plain", &s, false, nullptr, "    7   12.35 1000.50    12345.68\n"},
        {"partner without matched flag", &s, false, &partner, "    7   12.35 1000.50    12345.68\n"},
        {"matched", &s, true, nullptr, "    7   12.35 1000.50    12345.68 150.123457 -30.500000\n"},
        {"with partner", &s, true, &partner,
         "    7   12.35 1000.50    12345.68 150.123457 -30.500000 u    123456789   0.26  10.00\n"},
        {"saturated", &saturated, false, nullptr, "12345    0.00    0.00     -500.00\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case passes the star by pointer so that one star can be shared across rows with and
        // without a partner.
        std::string line = star_list_line(*c.star, c.matched, c.partner);
        EXPECT_EQ(line, c.expected);
    }
}

TEST(StarListFormat, ValuesWiderThanTheirColumnsPrintWhole)
{
    // Each of these prints far wider than its column; the line holds every
    // digit and reads back to the same values.
    Star s = image_star(99, 1e300, -5, 100.0f);
    s.ra = 1e300;
    s.dec = -1e300;
    s.catalog = 'a';
    s.number = 1e200;
    s.residual = 3e38f;
    Star partner;
    partner.flux = 1e-30f;
    const std::string line = star_list_line(s, true, &partner);
    // The expected line is built with the same printf format, so each width acts only as a
    // minimum; 75.0 is -2.5·log10(1e-30) for the partner, and 3e38f is widened to double as printf
    // would receive it.
    char expected[2048];
    snprintf(expected, sizeof expected, "%5d %7.2f %7.2f %11.2f %9.6f %9.6f %c %12.0f %6.2f %6.2f\n", 99, 1e300, -5.0,
             100.0, 1e300, -1e300, 'a', 1e200, static_cast<double>(3e38f), 75.0);
    EXPECT_EQ(line, expected);
    Star back = blank_image_star();
    // Ten fields are written, but the parse reports 9: the partner magnitude in the tenth field is
    // not counted.
    ASSERT_EQ(parse_star_list_line(line, back), 9);
    EXPECT_DOUBLE_EQ(back.x, 1e300);
    EXPECT_DOUBLE_EQ(back.ra, 1e300);
    EXPECT_DOUBLE_EQ(back.dec, -1e300);
    EXPECT_DOUBLE_EQ(back.number, 1e200);
}

// Blanks, a trailing blank, and text that looks like the " time:" and " magfac:" keys all survive
// inside the name; only newline and carriage return become spaces, so the header stays one line.
TEST(StarListFormat, HeaderNameReadsBackWhole)
{
    struct Case {
        const char* name;
        const char* read_back;
    } cases[] = {
        {"/media/obs/night 1/m 31.fits", "/media/obs/night 1/m 31.fits"},
        {"two\nlines\r.fits", "two lines .fits"},
        {"x time:1 magfac: 5 .fits", "x time:1 magfac: 5 .fits"},
        {"trailing blank ", "trailing blank "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = star_list_header(c.name, 2451545.0, 2.5f);
        // Exactly one newline means a name containing "\n" cannot split the header into two lines.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        StarListHeader h = parse_star_list_header(line);
        // The third case reads back whole with magfac 2.5, so the name does not end at the first
        // "time:" found in the line.
        EXPECT_EQ(h.name, c.read_back);
        EXPECT_TRUE(h.has_magfac);
        EXPECT_FLOAT_EQ(h.magfac, 2.5f);
    }
    // A header without the time key gives the rest of the line as the name.
    EXPECT_EQ(parse_star_list_header("Input file name: my image.fits\r\n").name, "my image.fits");
}

// A line is valid only if it begins with "Input file name:", and magfac is looked for whether or
// not the line is valid: "Some other header magfac: 3.5" is invalid yet gives has_magfac with 3.5.
// With no magfac key the value stays 0, and the trailing newline is optional.
TEST(StarListFormat, HeaderParsing)
{
    struct Case {
        const char* line;
        bool valid;
        const char* name;
        bool has_magfac;
        float magfac;
    } cases[] = {
        {"Input file name: img.fits time:2451545.00000000 magfac: 9.750000e+00\n", true, "img.fits", true, 9.75f},
        {"Input file name: /d/x.fit time:2451545.0 magfac: 0.000000e+00", true, "/d/x.fit", true, 0.0f},
        {"Input file name: img.fits time:2451545.0\n", true, "img.fits", false, 0.0f},
        {"Input file name: \n", true, "", false, 0.0f},
        {"Input file name:", true, "", false, 0.0f},
        {"Some other header magfac: 3.5", false, "", true, 3.5f},
        {"    0   10.00   20.00     1000.00\n", false, "", false, 0.0f},
        {"", false, "", false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        StarListHeader h = parse_star_list_header(c.line);
        EXPECT_EQ(h.valid, c.valid);
        EXPECT_EQ(h.name, c.name);
        EXPECT_EQ(h.has_magfac, c.has_magfac);
        EXPECT_FLOAT_EQ(h.magfac, c.magfac);
    }
}

// The return value is how many leading numeric columns were stored, capped at 9, so a ten-field
// line gives 9. A line whose first word is not a number gives 0 and leaves the blank star as it
// was. A three-column line sets only index, x and y, and flux keeps its blank value 0.
TEST(StarListFormat, LineParsingCountsColumns)
{
    struct Case {
        const char* line;
        int columns;
        int index;
        double x, y;
        float flux;
        double ra, dec;
        char letter;
        double number;
        float residual;
    } cases[] = {
        {"    7   12.35 1000.50    12345.68\n", 4, 7, 12.35, 1000.5, 12345.68f, 0, 0, '0', 0, 0},
        {"3 1.5 2.5 -40 150.123457 -30.5\n", 6, 3, 1.5, 2.5, -40.0f, 150.123457, -30.5, '0', 0, 0},
        {"3 1.5 2.5 40 150.1 -30.5 a 12345 0.26 10.00", 9, 3, 1.5, 2.5, 40.0f, 150.1, -30.5, 'a', 12345,
         0.26f},
        {"1 2 3\n", 3, 1, 2, 3, 0, 0, 0, '0', 0, 0},
        {"\n", 0, 0, 0, 0, 0, 0, 0, '0', 0, 0},
        {"", 0, 0, 0, 0, 0, 0, 0, '0', 0, 0},
        {"x 1 2 3\n", 0, 0, 0, 0, 0, 0, 0, '0', 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Star s = blank_image_star();
        EXPECT_EQ(parse_star_list_line(c.line, s), c.columns);
        EXPECT_EQ(s.index, c.index);
        EXPECT_DOUBLE_EQ(s.x, c.x);
        EXPECT_DOUBLE_EQ(s.y, c.y);
        EXPECT_FLOAT_EQ(s.flux, c.flux);
        EXPECT_DOUBLE_EQ(s.ra, c.ra);
        EXPECT_DOUBLE_EQ(s.dec, c.dec);
        EXPECT_EQ(s.catalog, c.letter);
        EXPECT_DOUBLE_EQ(s.number, c.number);
        EXPECT_FLOAT_EQ(s.residual, c.residual);
        // The parse never touches the partner field, which keeps blank_image_star's value.
        EXPECT_EQ(s.match, -1);
    }
}

// A row is impossible when a stored column holds a value that is not
// finite or does not fit its field; the first such column is named with
// the text as written. Columns a reader does not store are not judged.
TEST(StarListFormat, ImpossibleValuesAreNamed)
{
    const std::string pixel = " must be a pixel position from -2147483648 to 2147483647";
    // Boundaries are inclusive: int limits for index, x and y, RA 0 and 360, Dec -90 and 90,
    // catalog number 999999999999 and residual 0 are all accepted. Flux -3.4e38 still fits a
    // float, but 1e39 does not and counts as not finite.
    struct Case {
        const char* line;
        // How many columns the parse stores and therefore checks; with 4, NaN RA and Dec are
        // ignored, but the star number is judged even at 4.
        int max_columns;
        std::string problem;  // empty: a possible row
    } cases[] = {
        {"99999999999 1 2 3\n", 9,
         "the star number (99999999999) must be a whole number from -2147483648 to 2147483647"},
        {"-2147483649 1 2 3\n", 9,
         "the star number (-2147483649) must be a whole number from -2147483648 to 2147483647"},
        {"99999999999999999999999 1 2 3\n", 4,
         "the star number (99999999999999999999999) must be a whole number from -2147483648 to 2147483647"},
        {"2147483647 -2147483648 2147483647 -3.4e38\n", 9, ""},
        {"1 1e308 2 3\n", 9, "the x (1e308)" + pixel},
        {"1 nan nan 3\n", 9, "the x (nan)" + pixel},
        {"1 2 -inf 3\n", 4, "the y (-inf)" + pixel},
        {"1 2 3 1e39\n", 9, "the flux (1e39) must be a finite number"},
        {"1 2 3 nan\n", 9, "the flux (nan) must be a finite number"},
        {"1 2 3 -5e6\n", 9, ""},
        {"1 2 3 4 360.5 10\n", 9, "the RA (360.5) must be from 0 to 360 degrees"},
        {"1 2 3 4 -0.5 10\n", 9, "the RA (-0.5) must be from 0 to 360 degrees"},
        {"1 2 3 4 -nan -nan\n", 9, "the RA (-nan) must be from 0 to 360 degrees"},
        {"1 2 3 4 0 -90\n", 9, ""},
        {"1 2 3 4 360 90.5\n", 9, "the Dec (90.5) must be from -90 to 90 degrees"},
        {"1 2 3 4 10 20 u 1e13 0.5 12.0\n", 9, "the catalog number (1e13) must be from 0 to 999999999999"},
        {"1 2 3 4 10 20 u 999999999999 0 12.0\n", 9, ""},
        {"1 2 3 4 10 20 u 12 -0.5\n", 9, "the residual (-0.5) must be a finite number of at least 0 arcseconds"},
        {"1 2 3 4 10 20 u 12 inf\n", 9, "the residual (inf) must be a finite number of at least 0 arcseconds"},
        // The batch matcher stores four columns: the rest is not its concern.
        {"1 2 3 4 nan nan u -1 -1\n", 4, ""},
        {"1 nan 3 4\n", 4, "the x (nan)" + pixel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Star s = blank_image_star();
        // The problem string starts non-empty so that the rows expecting "" prove that the parse
        // clears it for a possible row.
        std::string problem = "left over";
        // Every line has at least four columns, so the count exceeds 3 even for an impossible row;
        // the count and the problem are reported separately.
        EXPECT_GT(parse_star_list_line(c.line, s, c.max_columns, &problem), 3);
        EXPECT_EQ(problem, c.problem);
    }
}

// What each reader of star-list files gets from one file: the loader and
// the batch matcher take lines of four columns or more (the matcher only
// their first four), the object look-up lines of three or more, on top of
// the star it was given, and it stops at the star it wants.
TEST(StarListFile, ReadingTakesTheLinesEachReaderAsksFor)
{
    // The lines have 4, 2, 3, 0 (garbage), 0 (blank), 6 and 10 columns. The last line has no
    // trailing newline, so a final unterminated line must still be read.
    const std::string text =
        "Input file name: night 1.fits time:2461390.64250000 magfac: 2.250000e+01\n"
        "    0   10.00   20.00     1000.00\n"
        "    1   11.00\n"
        "    2   12.00   22.00\n"
        "garbage\n"
        "\n"
        "    3   13.00   23.00     3000.00 150.123456  30.654321\n"
        "    4   14.00   24.00     4000.00 151.000000  31.000000 u    123456789   0.25  14.20";
    vktest::TempDir dir("vk_starlist_");
    const std::string path = dir.file("x.dat");
    write_file(path, text);

    // These residual and catalog values come from no parsed line, so a leftover field can be told
    // apart from a blank default.
    Star shown = blank_image_star();
    shown.residual = 7.5f;
    shown.catalog = '\0';
    struct Case {
        const char* name;
        int min_columns, max_columns;
        bool from_shown;
        std::vector<int> indices;  // of the stars taken
        double ra3;                // RA of star 3 as taken
        char letter4;
        float residual4;
    } cases[] = {
        {"loader", 4, 9, false, {0, 3, 4}, 150.123456, 'u', 0.25f},
        {"batch matcher", 4, 4, false, {0, 3, 4}, 0.0, '0', 0.0f},
        {"object look-up", 3, 9, true, {0, 2, 3, 4}, 150.123456, 'u', 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StarListReading how;
        how.min_columns = c.min_columns;
        how.max_columns = c.max_columns;
        // how.blank is the star each line is parsed over; without it, blank_image_star() is used,
        // as the expectations below compare against.
        if (c.from_shown) how.blank = shown;
        StarListFile file;
        FilePtr in = open_file(path, "r");
        ASSERT_TRUE(in);
        ASSERT_EQ(read_star_list(in.get(), file, how), VK_OK);
        EXPECT_TRUE(file.has_header);
        EXPECT_EQ(file.header.name, "night 1.fits");
        EXPECT_FLOAT_EQ(file.header.magfac, 22.5f);
        std::vector<int> indices;
        for (const Star& st : file.stars) indices.push_back(st.index);
        EXPECT_EQ(indices, c.indices);
        // In every case stars 3 and 4 are the last two taken, so they are found from the end of
        // the list.
        const Star& three = file.stars[file.stars.size() - 2];
        const Star& four = file.stars.back();
        EXPECT_DOUBLE_EQ(three.x, 13.0);
        EXPECT_FLOAT_EQ(three.flux, 3000.0f);
        EXPECT_DOUBLE_EQ(three.ra, c.ra3);
        EXPECT_EQ(four.catalog, c.letter4);
        EXPECT_FLOAT_EQ(four.residual, c.residual4);
        // Columns a line lacks keep the fields of the star it was read on.
        EXPECT_FLOAT_EQ(three.residual, c.from_shown ? 7.5f : blank_image_star().residual);
        EXPECT_EQ(three.catalog, c.from_shown ? '\0' : '0');
    }

    // Handed over one by one, with the column count, until the reader has
    // what it wants.
    StarListReading lookup;
    std::vector<std::pair<int, int>> seen;
    // The callback receives each star along with its column count, and returning false stops the
    // reading; it returns false at index 3.
    lookup.take = [&](const Star& st, int columns) {
        seen.emplace_back(st.index, columns);
        return st.index != 3;
    };
    StarListFile file;
    FilePtr in = open_file(path, "r");
    ASSERT_EQ(read_star_list(in.get(), file, lookup), VK_OK);
    // Stars 1 and 2 have fewer than four columns and are never offered, since the default minimum
    // of four applies; star 3 has six columns.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 4}, {3, 6}}));
    // With take set, no star is kept in file.stars, not even star 0, for which take returned true.
    EXPECT_TRUE(file.stars.empty());

    // Rows with impossible values are not taken; each is named by its line.
    write_file(path, "Input file name: a.fits time:1.0 magfac: 0\n"
                     "    0   10.00   20.00     1000.00\n"
                     "99999999999   11.00   21.00     1100.00\n"
                     "    2 1e308   22.00     1200.00\n"
                     "    3   nan   nan     1300.00\n"
                     "    4   14.00   24.00     1400.00 nan nan\n"
                     "    5   15.00   25.00     1500.00\n");
    for (int max_columns : {9, 4}) {
        SCOPED_TRACE(max_columns);
        StarListReading how;
        how.max_columns = max_columns;
        how.name = "a.dat";
        StarListFile f;
        FilePtr again = open_file(path, "r");
        ASSERT_EQ(read_star_list(again.get(), f, how), VK_OK);
        std::vector<int> taken;
        for (const Star& st : f.stars) taken.push_back(st.index);
        const std::string pixel = " must be a pixel position from -2147483648 to 2147483647.";
        std::vector<std::string> skipped = {
            "Line 3 of a.dat skipped: the star number (99999999999) must be a whole number from -2147483648 to "
            "2147483647.",
            "Line 4 of a.dat skipped: the x (1e308)" + pixel, "Line 5 of a.dat skipped: the x (nan)" + pixel};
        // Only with nine columns is star 4's NaN RA stored and judged, so only then is that line
        // skipped; with four columns star 4 is taken.
        if (max_columns == 9) {
            skipped.push_back("Line 6 of a.dat skipped: the RA (nan) must be from 0 to 360 degrees.");
            EXPECT_EQ(taken, (std::vector<int>{0, 5}));
        } else {
            EXPECT_EQ(taken, (std::vector<int>{0, 4, 5}));
        }
        EXPECT_EQ(f.skipped, skipped);
    }

    // An empty file has no header and no stars; a header alone no stars.
    for (const std::string& t : {std::string(), std::string("Input file name: a time:1.0 magfac: 0\n")}) {
        write_file(path, t);
        StarListFile f;
        FilePtr again = open_file(path, "r");
        ASSERT_EQ(read_star_list(again.get(), f), VK_OK);
        // has_header is set by a header line alone, and an empty file leaves it false.
        EXPECT_EQ(f.has_header, !t.empty());
        EXPECT_TRUE(f.stars.empty());
    }
}

TEST(StarListFile, WritesHeaderAndOneLinePerStarInListOrder)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    Frame f;
    f.info.name = dir + "/field.fits";
    f.match.magfac = 9.5f;
    f.matched = 1;
    // The list holds five slots but n is 3, so only the first three are written, in list order
    // (indices 2, 0, 1) rather than sorted by index.
    f.imagelist.s.assign(5, Star());
    f.imagelist.s[0] = image_star(2, 10, 20, 900);
    f.imagelist.s[1] = image_star(0, 30, 40, 500);
    f.imagelist.s[2] = image_star(1, 50, 60, 100);
    f.imagelist.n = 3;
    for (int i = 0; i < 3; i++) {
        f.imagelist.s[i].ra = 150 + i * 0.01;
        f.imagelist.s[i].dec = 30;
    }
    // Star 1 has a catalog partner: catalog star 1 of magnitude 12.5.
    f.star.s.assign(CATALOG_STARS_MAX, Star());
    f.star.n = 2;
    // A flux of 10^(-0.4·12.5) turns back into magnitude 12.50 in the partner column.
    f.star.s[1].flux = static_cast<float>(pow(10.0, -0.4 * 12.5));
    f.imagelist.s[1].match = 1;
    f.imagelist.s[1].catalog = 'g';
    f.imagelist.s[1].number = 40010042;
    f.imagelist.s[1].residual = 0.31f;
    // A partner index beyond the catalog count is no partner.
    f.imagelist.s[2].match = 5;

    std::string path = dir + "/field.dat";
    // The matched frame gives six columns to stars without a partner and ten to star 1; the time
    // 2451545.25 prints as "time:2451545.25000000".
    ASSERT_EQ(write_star_list(path, f, 2451545.25), VK_OK);
    std::string text = read_file(path);
    EXPECT_EQ(text,
              "Input file name: " + dir + "/field.fits time:2451545.25000000 magfac: 9.500000e+00\n"
              "    2   10.00   20.00      900.00 150.000000 30.000000\n"
              "    0   30.00   40.00      500.00 150.010000 30.000000 g     40010042   0.31  12.50\n"
              "    1   50.00   60.00      100.00 150.020000 30.000000\n");

    // Unmatched frames write four columns whatever the stars hold.
    f.matched = 0;
    ASSERT_EQ(write_star_list(path, f, 2451545.25), VK_OK);
    std::istringstream lines(read_file(path));
    std::string line;
    // The first getline consumes the header, so only star lines are counted.
    std::getline(lines, line);
    int n = 0;
    while (std::getline(lines, line)) {
        EXPECT_EQ(columns(line), 4) << line;
        n++;
    }
    // Three lines, not five: the count n limits the output, not the size of s.
    EXPECT_EQ(n, 3);

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // umask can only be read by setting it, so it is set to 0 and then restored right away; the
    // file must carry the ordinary 0666-minus-umask mode.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    // The directory comes from mkdtemp rather than TempDir, so it is removed here with its
    // contents.
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(StarListFile, FailedWriteKeepsTheOldFile)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string path = dir + "/old.dat";
    write_file(path, "old contents\n");

    Frame f;
    f.info.name = "big.fits";
    // Twenty thousand star lines far exceed the 4096-byte limit set below.
    f.imagelist.s.assign(20000, image_star(1, 1, 1, 1));
    f.imagelist.n = 20000;

    // A file-size limit makes the writes fail part way.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // With SIGXFSZ ignored, going past the size limit makes the write fail with an error instead
    // of ending the test process.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = write_star_list(path, f, 0);
    // The limit and the handler are restored before any assertion can return early from the test.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, STARLIST_CANNOT_WRITE);
    EXPECT_EQ(read_file(path), "old contents\n");
    // No temporary file is left behind.
    std::string cmd = "test $(ls -A " + dir + " | wc -l) -eq 1";
    EXPECT_EQ(system(cmd.c_str()), 0);

    // A missing directory fails at open time and gives a different code from a write failure.
    EXPECT_EQ(write_star_list(dir + "/no/such/dir/x.dat", f, 0), STARLIST_CANNOT_OPEN);
    cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(StarListFile, WrittenLinesReadBack)
{
    std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    Frame f;
    f.info.name = "x.fits";
    f.matched = 1;
    f.match.magfac = 1.5f;
    f.imagelist.s.assign(3, Star());
    f.imagelist.n = 3;
    f.star.s.assign(3, Star());
    f.star.n = 3;
    for (int i = 0; i < 3; i++) {
        Star& s = f.imagelist.s[i];
        // x, y and flux are written with two decimals, hence the 0.005 tolerance below; RA and Dec
        // have six, hence 1e-6. An RA of 359.999999 and a Dec of -89.5 sit near the edges of their
        // ranges.
        s = image_star(100 + i, 1.25 * i, 2000.75 - i, 1000.0f * (i + 1));
        s.ra = 359.999999 - i;
        s.dec = -89.5 + i;
        // Every catalog star has flux 1, so a partner's magnitude column reads 0.00.
        f.star.s[i].flux = 1.0f;
    }
    // Only star 2 has a partner, giving ten written fields, which parse as 9; stars 0 and 1 give
    // 6.
    f.imagelist.s[2].match = 0;
    f.imagelist.s[2].catalog = 'a';
    f.imagelist.s[2].number = 4321;
    f.imagelist.s[2].residual = 0.5f;
    std::string path = dir + "/x.dat";
    ASSERT_EQ(write_star_list(path, f, 2451545), VK_OK);

    std::ifstream in(path);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    StarListHeader h = parse_star_list_header(line);
    EXPECT_EQ(h.name, "x.fits");
    EXPECT_TRUE(h.has_magfac);
    EXPECT_FLOAT_EQ(h.magfac, 1.5f);
    int expected_columns[3] = {6, 6, 9};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(std::getline(in, line));
        Star s = blank_image_star();
        EXPECT_EQ(parse_star_list_line(line, s), expected_columns[i]);
        const Star& w = f.imagelist.s[i];
        EXPECT_EQ(s.index, w.index);
        EXPECT_NEAR(s.x, w.x, 0.005);
        EXPECT_NEAR(s.y, w.y, 0.005);
        EXPECT_NEAR(s.flux, w.flux, 0.005);
        EXPECT_NEAR(s.ra, w.ra, 1e-6);
        EXPECT_NEAR(s.dec, w.dec, 1e-6);
    }
    std::string cmd = "rm -rf " + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// The star-list command on each kind of target: written through a link
// with the mode kept, or refused with "Can not open file", the path, "for
// writing!" and the old list left as it was.
TEST(StarListFile, SavedOnEveryKindOfTarget)
{
    // Globals and hooks are reset here and again at the end, so the hooks capturing locals do not
    // outlive this test.
    init_globals();
    install_null_hooks();
    std::vector<Frame> frames(1);
    frames[0].info.name = "field.fits";
    frames[0].imagelist.s.assign(2, image_star(1, 10.5, 20.25, 300));
    frames[0].imagelist.s[1] = image_star(2, 30, 40, 150);
    frames[0].imagelist.n = 2;
    std::string chosen;
    std::vector<std::string> alerts;
    // The file dialog hook returns whatever path is in chosen, so star_list with
    // StarListPath::Chosen writes there.
    hooks.select_file = [&](int, const char*, std::string&, std::string&, std::string&) { return chosen; };
    // Alerts are recorded as "title|first|second" to compare against the expected refusal message.
    hooks.alert = [&](const char* t, const char* a, const char* b) {
        alerts.push_back(std::string(t) + "|" + a + "|" + b);
    };
    vktest::TempDir scratch;
    chosen = scratch / "reference.dat";
    // A write to a plain scratch path produces the reference text that every writable target must
    // match.
    ASSERT_EQ(star_list(frames, 0, StarListPath::Chosen), VK_OK);
    const std::string text = read_file(chosen);
    // rfind with position 0 only matches at the start, so this checks that the text begins with
    // the header.
    ASSERT_EQ(text.rfind("Input file name: field.fits", 0), 0u);

    for (const vktest::TargetCase& c : vktest::target_cases()) {
        if (vktest::skip_case(c)) continue;
        vktest::TargetSetup t(c, {"field.dat"});
        t.lock();
        chosen = t.path("field.dat");
        alerts.clear();
        // Writable targets must give VK_OK with no alert; all others must give VK_FAIL and exactly
        // one "Can not open file" alert.
        EXPECT_EQ(star_list(frames, 0, StarListPath::Chosen), c.written ? VK_OK : VK_FAIL) << c.what;
        if (c.written)
            EXPECT_TRUE(alerts.empty()) << c.what;
        else
            EXPECT_EQ(alerts, std::vector<std::string>{"Can not open file|" + chosen + "|for writing! (Permission denied)"}) << c.what;
        t.check({{"field.dat", text}}, USERFILE_PUBLIC);
    }
    install_null_hooks();
    init_globals();
}
