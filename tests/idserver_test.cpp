// The identification server program, run on a loopback port over small
// MPCORB files: positions against JPL Horizons, the client against it end
// to end on a generated frame, bad orbit lines and bad requests.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cmath>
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
        state.interactive = 0;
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

TEST_F(IdServerTest, BadOrbitLinesAreSkippedWithTheirLineNumbers)
{
    MpcorbElements hyperbolic = vktest::ceres();
    hyperbolic.e = 1.2;
    std::string short_line = std::string(CERES_LINE).substr(0, 90);
    std::string bad_epoch = CERES_LINE;
    bad_epoch.replace(20, 5, "K26Z9");
    std::string bad_number = CERES_LINE;
    bad_number.replace(27, 5, "2x4.4");
    // Lines 5 .. 10 after the four header lines.
    start({CERES_LINE, short_line, mpcorb_line(hyperbolic), "", bad_epoch, bad_number, faint_clone(2, 1.0)});
    EXPECT_NE(server->banner().find("2 orbits"), std::string::npos) << server->banner();
    std::string err = vktest::read_file(dir.file("stderr"));
    for (int line : {6, 7, 9, 10}) {
        SCOPED_TRACE(line);
        EXPECT_NE(err.find("line " + std::to_string(line) + " "), std::string::npos) << err;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << err;
    std::vector<std::string> lines =
        ask("check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n");
    ASSERT_EQ(lines.size(), 2u);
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
    // Still serving.
    EXPECT_EQ(ask("check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n").size(), 1u);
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
    ASSERT_EQ(check_asteroid(r, vktest::CERES_JD, vktest::CERES_RA, vktest::CERES_DEC, 1.0, "127.0.0.1", "tester",
                             30.0f),
              4);
    std::vector<std::pair<int, std::string>> got, want;
    for (int i = 0; i < 4; i++) {
        got.push_back({r[i].number, r[i].designation});
        want.push_back({objects[i].number, objects[i].designation});
    }
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

namespace {

// A client socket on the loopback port, non-blocking reads with a limit.
int connect_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One message up to its NUL, waited for at most limit_ms in all; false
// when it did not come whole in time.
bool read_to_nul(int fd, std::string& text, int limit_ms)
{
    text.clear();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        char c;
        if (recv(fd, &c, 1, 0) != 1) return false;
        if (c == '\0') return true;
        text += c;
    }
}

bool send_with_nul(int fd, const std::string& text)
{
    std::string m = text + '\0';
    return send(fd, m.data(), m.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(m.size());
}

}  // namespace

// Four clients that never finish their identifier hold every slot; a fifth
// is told at once that the server is busy, in place of the greeting and the
// reply, and the server serves again once they are gone.
TEST_F(IdServerTest, StalledClientsDoNotLockOthersOut)
{
    start({CERES_LINE});
    std::vector<int> stalled;
    for (int k = 0; k < 4; k++) {
        int fd = connect_loopback(server->port());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, "t", 1, MSG_NOSIGNAL), 1);
        stalled.push_back(fd);
    }
    // The four are taken before the fifth.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto began = std::chrono::steady_clock::now();
    int fd = connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    std::string greeting, reply;
    ASSERT_TRUE(send_with_nul(fd, "tester"));
    ASSERT_TRUE(read_to_nul(fd, greeting, 5000));
    ASSERT_TRUE(send_with_nul(fd, "check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n"));
    ASSERT_TRUE(read_to_nul(fd, reply, 5000));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    EXPECT_LT(took, 5.0);
    EXPECT_EQ(greeting, "ERROR busy");
    EXPECT_EQ(reply, "ERROR busy\n");
    close(fd);

    for (int s : stalled) close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ask("check jd2461297.50000000 06:46:49.56 +22:59:09.2 5.0 30.00\n").size(), 1u);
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
        const char* message;
    } cases[] = {
        {{}, 2, "no orbit file given"},
        {{"--orbits", dir.file("missing.dat")}, 1, "cannot read"},
        {{"--orbits", dir.file("x"), "--port", "99999"}, 2, "bad port"},
        {{"--orbits", dir.file("x"), "--address", "localhost"}, 1, "not an IPv4 address"},
        {{"--colour"}, 2, "missing value"},
    };
    vktest::write_file(dir.file("x"), "");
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
        EXPECT_NE(r.err.find(c.message), std::string::npos);
    }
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
        MpcorbElements e = vktest::ceres();
        e.a = 0.5 + 40 * u(rng) * u(rng);
        e.e = k % 10 == 0 ? 0.9 + 0.099 * u(rng) : 0.6 * u(rng);
        e.incl = k % 7 == 0 ? 180 * u(rng) : 40 * u(rng);
        e.m = 360 * u(rng);
        e.peri = 360 * u(rng);
        e.node = 360 * u(rng);
        e.n = 0.9856076686 / (e.a * std::sqrt(e.a));
        Orbit o;
        ASSERT_TRUE(parse_mpcorb_line(mpcorb_line(e), o));
        double quick[3];
        quick_helio(o, ep.jde, quick);
        ln_rect_posn h;
        ln_get_ell_helio_rect_posn(&o.elements, ep.jde, &h);
        double g1[3] = {quick[0] + ep.sun[0], quick[1] + ep.sun[1], quick[2] + ep.sun[2]};
        double g2[3] = {h.X + ep.sun[0], h.Y + ep.sun[1], h.Z + ep.sun[2]};
        double d1 = std::sqrt(g1[0] * g1[0] + g1[1] * g1[1] + g1[2] * g1[2]);
        double d2 = std::sqrt(g2[0] * g2[0] + g2[1] * g2[1] + g2[2] * g2[2]);
        double c = (g1[0] * g2[0] + g1[1] * g2[1] + g1[2] * g2[2]) / (d1 * d2);
        worst_arcsec = std::max(worst_arcsec, std::acos(std::min(1.0, c)) * 180 / M_PI * 3600);
    }
    EXPECT_LT(worst_arcsec, 6.0);
}
