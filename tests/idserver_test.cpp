// The identification server program, run on a loopback port over small
// MPCORB files: positions against JPL Horizons, the client against it end
// to end on a generated frame, bad orbit lines and bad requests.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "asteroids/asteroid_client.hpp"
#include "asteroids/asteroids.hpp"
#include "asteroids/idserver/ephemeris.hpp"
#include "asteroids/idserver/mpcorb.hpp"
#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"
#include "support/mpcorb_fixture.hpp"
#include "support/run_program.hpp"
#include "support/tempdir.hpp"
#include "synth/synth.hpp"
#include "time.hpp"

#include <libnova/elliptic_motion.h>

namespace {

using vktest::MpcorbElements;

// The line of (1) Ceres as the MPC's file has it, typed by hand.
const char* CERES_LINE =
    "00001    3.34  0.15 K2669 274.41935   73.29420   80.24863   10.58803  0.0796923  0.21430445   2.7655526  0 "
    "E2024-V47  7339 125 1801-2024 0.80 M-v 30k MPCLINUX   0000      (1) Ceres              20241101";

double arcsec_between(double ra1, double dec1, double ra2, double dec2)
{
    return synth::separation_deg(ra1, dec1, ra2, dec2) * 3600;
}

class IdServerTest : public testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
    }
    void TearDown() override { set_asteroid_connection_for_tests(0, 0); }

    // Starts idserver over the lines (a header first, as the MPC writes it).
    void start(const std::vector<std::string>& lines)
    {
        std::string text = "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\n\nDes'n     H     G   Epoch     M\n" +
                           std::string(202, '-') + "\n";
        for (const std::string& l : lines) text += l + "\n";
        vktest::write_file(dir.file("MPCORB.DAT"), text);
        server.reset(new vktest::IdServer(VK_BIN_DIR, dir.file("MPCORB.DAT"), dir.file("stderr")));
        ASSERT_GT(server->port(), 0) << vktest::read_file(dir.file("stderr"));
        set_asteroid_connection_for_tests(server->port(), 20000);
    }
    std::vector<std::string> ask(const std::string& request)
    {
        std::vector<std::string> lines;
        EXPECT_TRUE(asteroid_exchange("127.0.0.1", "tester", request, lines)) << request;
        return lines;
    }

    vktest::TempDir dir;
    std::unique_ptr<vktest::IdServer> server;
};

// A clone of Ceres under another number, fainter by `fainter` magnitudes.
std::string faint_clone(int number, double fainter)
{
    MpcorbElements o = vktest::ceres();
    char packed[8];
    snprintf(packed, sizeof packed, "%05d", number);
    o.packed = packed;
    o.h += fainter;
    o.readable = "(" + std::to_string(number) + ") Clone";
    return mpcorb_line(o);
}

}  // namespace

TEST_F(IdServerTest, CeresAsJplHorizonsGivesIt)
{
    MpcorbElements far = vktest::ceres();
    far.packed = "K19A01B";
    far.m += 40;
    far.readable = "2019 AB1";
    start({CERES_LINE, mpcorb_line(far)});
    EXPECT_NE(server->banner().find("2 orbits"), std::string::npos) << server->banner();

    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    // Ask 1.5 arcminutes away from Horizons' position, within 2 arcminutes.
    int n = check_asteroid(r, vktest::CERES_JD, vktest::CERES_RA + 0.025, vktest::CERES_DEC, 2.0, "127.0.0.1",
                           "tester", 30.0f);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(r[0].number, 1);
    EXPECT_EQ(std::string(r[0].designation).substr(0, 6), " Ceres");
    EXPECT_LT(arcsec_between(r[0].ra, r[0].dec, vktest::CERES_RA, vktest::CERES_DEC), 10.0)
        << r[0].ra << " " << r[0].dec;
    EXPECT_NEAR(r[0].mag, vktest::CERES_V, 0.2);
    EXPECT_NEAR(r[0].distance, 0.025 * std::cos(vktest::CERES_DEC * M_PI / 180) * 60, 0.2);

    // Neither too small a radius nor too bright a limit finds it.
    EXPECT_EQ(check_asteroid(r, vktest::CERES_JD, vktest::CERES_RA + 0.025, vktest::CERES_DEC, 1.0, "127.0.0.1",
                             "tester", 30.0f),
              0);
    EXPECT_EQ(check_asteroid(r, vktest::CERES_JD, vktest::CERES_RA, vktest::CERES_DEC, 2.0, "127.0.0.1", "tester",
                             8.5f),
              0);
}

TEST_F(IdServerTest, AsteroidsOnAGeneratedFrameMarksTheObjectAtItsPixel)
{
    start({CERES_LINE, faint_clone(2, 11.0), faint_clone(3, 17.0)});

    // A frame whose field holds Ceres off its centre, exposed around the
    // Horizons epoch (mid-exposure 2026-09-14 00:00:00 UTC).
    synth::FieldSpec spec;
    spec.width = 400;
    spec.height = 300;
    spec.ra = vktest::CERES_RA + 0.03;
    spec.dec = vktest::CERES_DEC - 0.02;
    spec.scale = 2.5;
    spec.rotation = 12.0;
    spec.stars = 30;
    spec.date_obs = "2026-09-13";
    spec.ut = "23:59:30";
    spec.exposure = 60;
    synth::Generated g;
    std::string error;
    ASSERT_TRUE(synth::generate(spec, dir.path(), "ceres", g, &error)) << error;
    int n = load_new_frame(g.images[0]);
    ASSERT_GE(n, 0);
    EXPECT_NEAR(frame[n].jd, vktest::CERES_JD, 1e-6);

    // Ceres (8.8) and the clone two (19.8) are brighter than 20; three
    // (25.8) is not. The brighter comes first.
    ASSERT_EQ(get_asteroids(frame, n, "127.0.0.1", "tester", 20.0f), 2);
    const Frame& f = frame[n];
    ASSERT_EQ(f.nobj, 2);
    EXPECT_EQ(f.obj[0].label, "1");
    EXPECT_EQ(f.obj[1].label, "2");
    double x, y;
    ASSERT_TRUE(synth::sky_to_pixel(synth::true_wcs(spec), vktest::CERES_RA, vktest::CERES_DEC, x, y));
    ASSERT_GT(x, 20);
    ASSERT_LT(x, 380);
    EXPECT_NEAR(f.obj[0].x, x, 1.0);
    EXPECT_NEAR(f.obj[0].y, y, 1.0);
    EXPECT_NEAR(f.imagelist.s[0].ra, vktest::CERES_RA, 10.0 / 3600);
    // The pixel position is the reply's own sky position projected.
    double sx, sy;
    ASSERT_TRUE(synth::sky_to_pixel(synth::true_wcs(spec), f.imagelist.s[0].ra, f.imagelist.s[0].dec, sx, sy));
    EXPECT_NEAR(f.obj[0].x, sx, 0.05);
    EXPECT_NEAR(f.obj[0].y, sy, 0.05);

    // Another time: Ceres has moved out of the field.
    frame[n].jd += 5;
    EXPECT_EQ(get_asteroids(frame, n, "127.0.0.1", "tester", 30.0f), 0);
}

// Ceres's line with columns first..last (from 1) replaced by text.
std::string ceres_with(size_t first, size_t last, const std::string& text)
{
    std::string l = CERES_LINE;
    EXPECT_EQ(text.size(), last - first + 1);
    return l.replace(first - 1, last - first + 1, text);
}

TEST_F(IdServerTest, BadOrbitLinesAreSkippedWithTheirLineNumbers)
{
    MpcorbElements hyperbolic = vktest::ceres();
    hyperbolic.e = 1.2;
    const std::string ceres = CERES_LINE;
    struct Bad {
        const char* what;
        std::string line;
    } bad[] = {
        // The last line of an interrupted download: cut inside the
        // semimajor axis it would give 2 AU, or 2.74 AU.
        {"cut after column 95", ceres.substr(0, 95)},
        {"cut after column 98", ceres.substr(0, 98)},
        {"cut before the axis's last digit", ceres.substr(0, 102)},
        {"cut after column 90", ceres.substr(0, 90)},
        {"blank eccentricity", ceres_with(71, 79, "         ")},
        {"partial mean anomaly", ceres_with(27, 35, "274.4    ")},
        {"letter in the mean anomaly", ceres_with(27, 35, "  2x4.419")},
        {"mean anomaly beyond 360", ceres_with(27, 35, "400.00000")},
        {"negative node", ceres_with(49, 57, "-80.24863")},
        {"G of 5", ceres_with(15, 19, " 5.00")},
        {"H of 60", ceres_with(9, 13, "60.00")},
        {"partial H", ceres_with(9, 13, "3.3  ")},
        {"February 30", ceres_with(21, 25, "K262U")},
        {"a month letter that is no month", ceres_with(21, 25, "K26Z9")},
        {"hyperbolic", mpcorb_line(hyperbolic)},
    };
    // A line whose readable designation is cut keeps its packed one; blank
    // H and G are an object without a magnitude, with the usual slope (a
    // designation of its own, so as not to replace Ceres).
    MpcorbElements cut_name = vktest::ceres();
    cut_name.packed = "K19A01B";
    cut_name.readable = "2019 AB1";
    cut_name.m += 0.00002;
    std::string no_magnitude = ceres_with(9, 19, "           ");
    no_magnitude.replace(0, 7, "00004  ");
    std::vector<std::string> lines = {CERES_LINE, mpcorb_line(cut_name).substr(0, 170), no_magnitude};
    // Lines 7 on, after the four header lines and the three good ones.
    for (const Bad& b : bad) lines.push_back(b.line);
    lines.push_back("");
    lines.push_back(faint_clone(2, 1.0));
    start(lines);
    EXPECT_NE(server->banner().find("4 orbits"), std::string::npos) << server->banner();
    // The first ten are named by their numbers, the rest counted (the count
    // of orbits shows that every one of them was refused).
    std::string err = vktest::read_file(dir.file("stderr"));
    for (size_t k = 0; k < MPCORB_BAD_LINES_NAMED; k++) {
        SCOPED_TRACE(bad[k].what);
        EXPECT_NE(err.find("line " + std::to_string(8 + k) + " "), std::string::npos) << err;
    }
    EXPECT_NE(err.find("idserver: " + std::to_string(std::size(bad) - MPCORB_BAD_LINES_NAMED) +
                       " more bad orbit lines of " + dir.file("MPCORB.DAT") + " skipped\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), static_cast<long>(MPCORB_BAD_LINES_NAMED + 1)) << err;

    // Ceres, the cut name under its packed designation and the clone are
    // found; the Ceres without a magnitude never counts as bright.
    std::vector<std::string> found = ask("check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const std::string& l) { return l.find(" K19A01B ") == 6; }),
              1);
}

// The packed forms of numbers and epochs.
TEST(IdServerOrbits, PackedNumbersAndEpochs)
{
    for (int32_t n : {1, 433, 99999, 100000, 100345, 359999, 360000, 619999, 620000, 999999, 1000000, 15396335}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(unpack_number(pack_number(n)), n);
    }
    EXPECT_EQ(pack_number(100345), "A0345");
    EXPECT_EQ(pack_number(620000), "~0000");
    EXPECT_EQ(pack_number(15396335), "~zzzz");
    EXPECT_EQ(pack_number(0), "");
    EXPECT_EQ(pack_number(15396336), "");

    struct Epoch {
        const char* packed;
        bool valid;
    } epochs[] = {{"K2669", true}, {"K242T", true},  {"K002T", true},  {"J002T", false}, {"K252T", false},
                  {"I002T", false}, {"K264V", false}, {"K262U", false}, {"K2600", false}};
    for (const Epoch& e : epochs) {
        SCOPED_TRACE(e.packed);
        double jd = 0;
        EXPECT_EQ(unpack_epoch(e.packed, jd), e.valid);
    }
}

TEST_F(IdServerTest, RequestsThatDoNotParseGetAnErrorLine)
{
    start({CERES_LINE});
    const char* bad[] = {
        "fits\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400 300 20 extra\n",
        "fits 2461297.5 101.7 95.0 200.5 150.5 -1e-3 1e-3 0.0 400 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 0 1e-3 0.0 400 300 20\n",
        "fits nan 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1 1 0.0 400 300 20\n",
        "check jd2461297.5 06:46:49.56 +22:59:09.2\n",
        "check jd2461297.5 06:46:49.56 +22:59:09.2 -1 20\n",
        "check 2461297.5 06:46:49.56 +22:59:09.2 5 20\n",
        // Positions that do not read as numbers in range.
        "check jd2461297.5 : +22:59:09.2 5 20\n",
        "check jd2461297.5 06:46:49.56 : 5 20\n",
        "check jd2461297.5 1e308:1e308:1e308 1e308:1e308:1e308 5 20\n",
        "check jd2461297.5 24:00:00 +22:59:09.2 5 20\n",
        "check jd2461297.5 06:46:49.56 +90:00:01 5 20\n",
        "check jd2461297.5 06:61:00 +22:59:09.2 5 20\n",
        "check jd2461297.5 06:46:inf +22:59:09.2 5 20\n",
        "check jd2461297.5 -06:46:49.56 +22:59:09.2 5 20\n",
        "check jd2461297.5 06:46 +22:59:09.2 5 20\n",
        // Numbers read in part or beyond their range: a width past int, a
        // hexadecimal day, an angle of 1e300, a fractional width, numbers
        // beyond a double.
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 4294967396 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400.0 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400 -300 20\n",
        "fits 0x1.2c5p21 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 1e300 400 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 inf 400 300 20\n",
        "fits 2461297.5 101.7 22.98 1e400 150.5 -1e-3 1e-3 0.0 400 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400 300 1e9\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-300 1e-3 0.0 400 300 20\n",
        "fits 2461297.5 101.7 22.98 200.5 150.5 -1e-3 1e-3 0.0 400 300 2O\n",
        "fits 2461297.5 101.7 +-22.98 200.5 150.5 -1e-3 1e-3 0.0 400 300 20\n",
        "check jd0x258f81p0 06:46:49.56 +22:59:09.2 5 20\n",
        "check jd2461297.5e0x 06:46:49.56 +22:59:09.2 5 20\n",
        "check jd 2461297.5 06:46:49.56 +22:59:09.2 5 20\n",
        "check jd2461297.5 06:46:49.56 +22:59:09.2 0x5 20\n",
        "check jd2461297.5 06:46:49.56 +22:59:09.2 5 nan\n",
        "hello\n",
        "",
    };
    for (const char* request : bad) {
        SCOPED_TRACE(request);
        std::vector<std::string> lines = ask(request);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("ERROR ", 0), 0u) << lines[0];
    }
    std::vector<std::string> lines = ask(std::string(5000, 'x'));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ERROR request too long");
    // Still serving; numbers as the client writes them, and with a sign or
    // an exponent, are read.
    EXPECT_EQ(ask("check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n").size(), 1u);
    EXPECT_EQ(ask("check jd+2.4612975e6 06:46:49.56 +22:59:09.2 +5E0 3.0e1\n").size(), 1u);
}

TEST_F(IdServerTest, NumbersAndDesignationsKeepTheirReplyColumns)
{
    struct Object {
        const char* packed;
        const char* readable;
        int number;
        const char* designation;  // columns 7-24 of the reply line
    } objects[] = {
        {"C3456", "(123456) Averyveryverylongname", 123456, " Averyveryverylong"},
        {"~0001", "(620001) Tilde", 620001, " Tilde            "},
        {"K26R00A", "2026 RA", 0, " 2026 RA          "},
        {"K26R01B", "", 0, " K26R01B          "},
        // Numbers too long for the number's six columns come in their
        // packed form, which the client reads as no number.
        {"~AZaz", "(3140113) Sevendigits", 0, " Sevendigits      "},
        {"~zzzz", "(15396335) Z", 0, " Z                "},
    };
    std::vector<std::string> lines;
    double step = 0;
    for (const Object& o : objects) {
        MpcorbElements e = vktest::ceres();
        e.packed = o.packed;
        e.readable = o.readable;
        e.m += step;  // a few arcseconds apart, in this order from Ceres
        step += 0.00002;
        lines.push_back(mpcorb_line(e));
    }
    start(lines);
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    const int count = static_cast<int>(std::size(objects));
    ASSERT_EQ(check_asteroid(r, vktest::CERES_JD, vktest::CERES_RA, vktest::CERES_DEC, 1.0, "127.0.0.1", "tester",
                             30.0f),
              count);
    std::vector<std::pair<int, std::string>> got, want;
    for (int i = 0; i < count; i++) {
        got.push_back({r[i].number, r[i].designation});
        want.push_back({objects[i].number, objects[i].designation});
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
    std::vector<std::string> replied =
        ask("check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n");
    EXPECT_EQ(std::count_if(replied.begin(), replied.end(),
                            [](const std::string& l) { return l.compare(0, 7, " ~AZaz ") == 0; }),
              1);
}

// TT - UTC from the leap-second table: 32.184 s plus TAI - UTC.
TEST(IdServerEphemeris, TerrestrialTimeFollowsTheLeapSeconds)
{
    struct Case {
        int year, month, day;
        double tt_minus_utc;
    } cases[] = {{2026, 12, 16, 69.184}, {2017, 1, 1, 69.184}, {2016, 12, 30, 68.184}, {1999, 6, 1, 64.184}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
        double jd = julian_day(c.year, c.month, c.day + 0.5);
        EXPECT_NEAR((tt_from_utc(jd) - jd) * 86400.0, c.tt_minus_utc, 1e-3);
    }
}

TEST(IdServerProgram, CommandLineMistakesEndWithAMessage)
{
    vktest::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;  // on standard error, or on standard output with status 0
    } cases[] = {
        {{}, 2, "no orbit file given"},
        {{"--help"}, 0, "usage: idserver --orbits FILE"},
        {{"--orbits", dir.file("missing.dat")}, 1, "cannot read"},
        {{"--orbits", dir.path()}, 1, "is a directory"},
        {{"--orbits", dir.file("x")}, 1, "no valid orbit in"},
        {{"--orbits", dir.file("bad")}, 1, "no valid orbit in"},
        {{"--orbits", dir.file("log")}, 1, " is not an orbit file: no valid orbit in its first 1000 lines"},
        {{"--orbits", dir.file("x"), "--port", "99999"}, 2, "bad port"},
        {{"--orbits", dir.file("ceres"), "--address", "localhost"}, 1, "not an IPv4 address"},
        {{"--orbits", dir.file("ceres"), "--request-seconds", "0"}, 2, "bad value 0"},
        {{"--orbits", dir.file("ceres"), "--max-connections", "1e3"}, 2, "bad value 1e3"},
        {{"--colour"}, 2, "missing value"},
    };
    vktest::write_file(dir.file("x"), "");
    vktest::write_file(dir.file("bad"), std::string(CERES_LINE).substr(0, 95) + "\n");
    vktest::write_file(dir.file("ceres"), std::string(CERES_LINE) + "\n");
    std::string log;
    for (int k = 0; k < 1000; k++) log += "a log line, no orbit\n";
    vktest::write_file(dir.file("log"), log + CERES_LINE + "\n");
    for (const Case& c : cases) {
        std::vector<std::string> argv = {std::string(VK_BIN_DIR) + "/idserver"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string shown;
        for (const std::string& a : argv) shown += a + " ";
        SCOPED_TRACE(shown);
        const vktest::RunResult r = vktest::run_program(argv);
        ASSERT_EQ(r.signal, 0);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.message), std::string::npos) << r.out << r.err;
    }
}

// Orbit k of a random sample: a from 0.5 to 40.5 AU (most of them near
// the Sun), the eccentricity that `eccentricity` draws, every seventh one
// retrograde, the other angles anywhere.
template <class Eccentricity>
Orbit random_orbit(std::mt19937_64& rng, int k, Eccentricity eccentricity)
{
    std::uniform_real_distribution<double> u(0, 1);
    MpcorbElements e = vktest::ceres();
    e.a = 0.5 + 40 * u(rng) * u(rng);
    e.e = eccentricity();
    e.incl = k % 7 == 0 ? 180 * u(rng) : 40 * u(rng);
    e.m = 360 * u(rng);
    e.peri = 360 * u(rng);
    e.node = 360 * u(rng);
    e.n = 0.9856076686 / (e.a * std::sqrt(e.a));
    Orbit o;
    EXPECT_TRUE(parse_mpcorb_line(mpcorb_line(e), o)) << mpcorb_line(e);
    return o;
}

// The angle in degrees between two vectors.
double angle_deg(const double a[3], const double b[3])
{
    const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
    const double c = (a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / M_PI;
}

TEST(IdServerEphemeris, QuickPositionsStayWithinTheirBoundOfLibnova)
{
    // The quick solution only rules objects out: it must stay well inside
    // its arcminute of libnova's geometric position for every kind of orbit,
    // near-parabolic and retrograde ones included.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(0, 1);
    Epoch ep = epoch_at(vktest::CERES_JD);
    double worst_arcsec = 0;
    for (int k = 0; k < 20000; k++) {
        Orbit o = random_orbit(rng, k, [&] { return k % 10 == 0 ? 0.9 + 0.099 * u(rng) : 0.6 * u(rng); });
        double quick[3];
        quick_helio(o, ep.jde, quick);
        ln_rect_posn h;
        ln_get_ell_helio_rect_posn(&o.elements, ep.jde, &h);
        double g1[3] = {quick[0] + ep.sun[0], quick[1] + ep.sun[1], quick[2] + ep.sun[2]};
        double g2[3] = {h.X + ep.sun[0], h.Y + ep.sun[1], h.Z + ep.sun[2]};
        worst_arcsec = std::max(worst_arcsec, angle_deg(g1, g2) * 3600);
    }
    EXPECT_LT(worst_arcsec, 6.0);
}

// Kepler's equation E - e sin E = M solved by bisection on [M - 1, M + 1],
// where its root lies (|E - M| <= e < 1), to 1e-13 rad.
double kepler_by_bisection(double e, double m)
{
    double lo = m - 1, hi = m + 1;
    while (hi - lo > 1e-13) {
        const double mid = 0.5 * (lo + hi);
        (mid - e * std::sin(mid) - m > 0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}

// The solver of the quick positions, and libnova's of the exact ones,
// against the bisection for every eccentricity up to 0.999 and mean
// anomalies over two turns each way, the ends and near-zero ones included.
TEST(IdServerEphemeris, KeplersEquationIsSolvedForEveryEccentricity)
{
    std::vector<double> anomalies = {0, 1e-300, 1e-12, -1e-12, 1e-6, -1e-6, M_PI, -M_PI, 2 * M_PI, -2 * M_PI};
    for (int k = 0; k <= 4000; k++) anomalies.push_back(-2 * M_PI + 4 * M_PI * k / 4000 + 1e-7);
    for (double e : {0.0, 0.1, 0.3, 0.5, 0.7, 0.8, 0.9, 0.919, 0.95, 0.97, 0.99, 0.995, 0.999}) {
        double ours = 0, libnova = 0;
        for (double m : anomalies) {
            const double want = kepler_by_bisection(e, m);
            ours = std::max(ours, std::fabs(std::remainder(eccentric_anomaly(e, m) - want, 2 * M_PI)));
            const double theirs = ln_solve_kepler(e, m * 180 / M_PI) * M_PI / 180;
            libnova = std::max(libnova, std::fabs(std::remainder(theirs - want, 2 * M_PI)));
        }
        SCOPED_TRACE("e = " + std::to_string(e));
        EXPECT_LT(ours, 1e-12);
        EXPECT_LT(libnova, 1e-12);
    }
}

// The bound that the quick position rules objects out with holds against
// the exact position (light time included) for every kind of orbit, at
// times before and after its perihelion, over several turns: the quick
// solution alone is within a few arcseconds of libnova's geometric one (by
// less than 1e-9 of the distance from the Sun, as the bound assumes), and
// the exact position is within the bound of the quick one.
TEST(IdServerEphemeris, TheQuickPositionsBoundHoldsBeforeAndAfterPerihelion)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    double worst_geometric_arcsec = 0, worst_relative = 0, worst_share = 0;
    for (int k = 0; k < 6000; k++) {
        Orbit o = random_orbit(rng, k, [&] {
            return k % 3 == 0 ? 0.9 + 0.099 * u(rng) : k % 3 == 1 ? 0.7 + 0.2 * u(rng) : 0.3 * u(rng);
        });
        // Up to three turns before or after the perihelion the line gives.
        const double period = 360 / o.elements.n;
        const Epoch ep = epoch_at(o.elements.JD + (6 * u(rng) - 3) * period);
        double quick[3];
        quick_helio(o, ep.jde, quick);
        ln_rect_posn h;
        ln_get_ell_helio_rect_posn(&o.elements, ep.jde, &h);
        const double g1[3] = {quick[0] + ep.sun[0], quick[1] + ep.sun[1], quick[2] + ep.sun[2]};
        const double g2[3] = {h.X + ep.sun[0], h.Y + ep.sun[1], h.Z + ep.sun[2]};
        worst_geometric_arcsec = std::max(worst_geometric_arcsec, angle_deg(g1, g2) * 3600);
        const double r = std::sqrt(h.X * h.X + h.Y * h.Y + h.Z * h.Z);
        const double d[3] = {quick[0] - h.X, quick[1] - h.Y, quick[2] - h.Z};
        worst_relative = std::max(worst_relative, std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / r);

        const Rough rough = rough_position(o, ep);
        const SkyPosition exact = locate(o, ep);
        double v[3];
        unit_vector(exact.ra, exact.dec, v);
        worst_share = std::max(worst_share, angle_deg(rough.u, v) / rough.shift_deg);
    }
    EXPECT_LT(worst_geometric_arcsec, 6.0);
    EXPECT_LT(worst_relative, 1e-9);
    EXPECT_LE(worst_share, 1.0);
}

// A near-Earth object of high eccentricity (a = 1.69 AU, e = 0.919), asked
// for by a position request of 5' and by a 2048-pixel field, each centred
// where the server's exact positions put it: at times from 202 days before
// its perihelion to 30 days after it, it is found every time.
TEST_F(IdServerTest, AHighEccentricityObjectIsFoundBeforeAndAfterPerihelion)
{
    MpcorbElements neo = vktest::ceres();
    neo.packed = "K19A02C";
    neo.readable = "2019 AC2";
    neo.h = 18.0;
    neo.a = 1.69;
    neo.e = 0.919;
    neo.n = 0.9856076686 / (neo.a * std::sqrt(neo.a));
    neo.m = 100.0;
    neo.peri = 150.0;
    neo.node = 200.0;
    neo.incl = 20.0;
    start({CERES_LINE, mpcorb_line(neo)});
    Orbit o;
    ASSERT_TRUE(parse_mpcorb_line(mpcorb_line(neo), o));
    const double perihelion = o.elements.JD;
    for (double days : {-202.41, -80.888, -56.97, -5.0, 0.3, 30.0}) {
        const double jd = perihelion + days;
        SCOPED_TRACE("JD " + std::to_string(jd));
        const SkyPosition p = locate(o, epoch_at(jd));

        AsteroidRecord r[ASTEROID_MAX_RECORDS];
        ASSERT_EQ(check_asteroid(r, jd, p.ra, p.dec, 5.0, "127.0.0.1", "tester", 30.0f), 1);
        EXPECT_EQ(std::string(r[0].designation).substr(0, 9), " 2019 AC2");

        char field[300];
        snprintf(field, sizeof field,
                 "fits %.8f %.6f %.6f 1024.500000 1024.500000 -4.166667e-04 4.166667e-04 0.000000e+00 2048 2048 "
                 "30.00\n",
                 jd, p.ra, p.dec);
        std::vector<std::string> lines = ask(field);
        ASSERT_EQ(lines.size(), 1u) << field;
        EXPECT_EQ(lines[0].find(" 2019 AC2 "), 6u) << lines[0];
    }
}

// Under a process limit that leaves the server fewer computing threads than
// it wants, or none, it serves on: with none every request gets "ERROR
// request failed", with two every request its reply. The limit counts the
// processes of a user: the server runs as a user of its own, which must be
// able to read the orbit file. The test command also runs this test built
// with ThreadSanitizer.
TEST(IdServerProgram, AThreadLimitLeavesTheServerServing)
{
    if (getuid() != 0) GTEST_SKIP() << "needs root to run the server as another user under a process limit";
    vktest::TempDir dir;
    namespace fs = std::filesystem;
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::string text = std::string(CERES_LINE) + "\n";
    for (const std::string& l : vktest::main_belt_lines(20000, 7)) text += l + "\n";
    vktest::write_file(dir.file("MPCORB.DAT"), text);
    fs::permissions(dir.file("MPCORB.DAT"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                               fs::perms::others_read);
    const std::string user = std::to_string(60000 + getpid() % 5000);
    const std::string request = "check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n";
    struct Case {
        int processes;      // the limit: the server's main thread and its computing threads
        const char* reply;  // its beginning
        const char* message;
    } cases[] = {
        {1, "ERROR request failed\n", "no computing thread could be started"},
        {3, "     1 Ceres ", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("at most " + std::to_string(c.processes) + " processes");
        vktest::IdServer server(VK_BIN_DIR, dir.file("MPCORB.DAT"), dir.file("stderr"), {},
                                {"prlimit", "--nproc=" + std::to_string(c.processes), "setpriv", "--reuid=" + user,
                                 "--regid=" + user, "--clear-groups", "--"});
        ASSERT_GT(server.port(), 0) << vktest::read_file(dir.file("stderr"));
        for (int k = 0; k < 3; k++) {
            std::string greeting, reply;
            ASSERT_TRUE(vktest::exchange(server.port(), request, greeting, reply, 20000))
                << vktest::read_file(dir.file("stderr"));
            EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << reply;
        }
        const std::string err = vktest::read_file(dir.file("stderr"));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(err.find("terminate"), std::string::npos) << err;
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    }
}
