// The identification-server client against a scripted server on the
// loopback: the request texts, the reply parsing, the frame's markers and
// stars, and every way an exchange can go wrong.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "blink.hpp"
#include "hooks.hpp"
#include "markers.hpp"
#include "support/scripted_server.hpp"

namespace {

using vktest::ScriptedServer;
using vktest::ServerScript;

// What the client showed through the hook table.
struct Shown {
    // alerts keeps each alert's title only; progress keeps the texts of open_message and
    // write_message in the order they came, so one exchange shows as its four steps.
    std::vector<std::string> alerts, progress, questions;
    int opened = 0, closed = 0, redraws = 0;
    // What the question hook answers: 1 lets the Asteroids button go on, 0 stops it.
    int answer = 1;
};
// One global, reset by SetUp and by tests that need a clean count, so the recording hooks need
// capture nothing.
Shown shown;

class Client : public testing::Test {
protected:
    void SetUp() override
    {
        // install_null_hooks comes first and record_shown then replaces some of its entries;
        // shows_progress returning true makes the client act as in interactive mode, opening the
        // progress window and polling for Cancel.
        init_globals();
        install_null_hooks();
        shown = Shown();
        record_shown();
        hooks.shows_progress = [] { return true; };
        // Counts the Stars events, the client's requests to show the frame again.
        hooks.frame_changed.push_back([](int, FrameChange what) {
            if (what == FrameChange::Stars) shown.redraws++;
        });
        // Each test gives the port of its own server; 400 is the wait in milliseconds that the
        // comments on timing refer to.
        set_asteroid_connection_for_tests(0, 400);
    }
    // Records the alerts, questions and progress texts in `shown`.
    static void record_shown()
    {
        // Alerts are kept by title alone, and the question hook answers with shown.answer.
        hooks.alert = [](const char* t, const char*, const char*) { shown.alerts.push_back(t); };
        hooks.question = [](const char* t) {
            shown.questions.push_back(t);
            return shown.answer;
        };
        hooks.open_message = [](const char* t) {
            shown.opened++;
            shown.progress.push_back(t);
        };
        hooks.write_message = [](const char* t) { shown.progress.push_back(t); };
        hooks.close_message = [] { shown.closed++; };
    }
    void TearDown() override
    {
        // The test settings and hooks are put back so that no hook keeps a reference to a local of
        // a finished test, such as the alert lists and poll counters some tests capture.
        set_asteroid_connection_for_tests(0, 0);
        set_asteroid_exchange_limit_for_tests(0);
        install_null_hooks();
    }

    // Frame 0 with a known WCS and two earlier markers with their stars.
    void make_frame()
    {
        // The header values reappear, formatted, in the field request checked below;
        // header.matched set to 1 keeps the Asteroids button from asking whether the WCS can be
        // trusted.
        state.nframes = 1;
        frame[0] = Frame();
        Frame& f = frame[0];
        f.jd = 2461297.12345678;
        f.header.crval1 = 101.7;
        f.header.crval2 = -22.5;
        f.header.crpix1 = 512.5;
        f.header.crpix2 = 256.0;
        f.header.cdelt1 = -4.1666667e-4;
        f.header.cdelt2 = 4.1666667e-4;
        f.header.crota = 1.25;
        f.header.naxes[0] = 1024;
        f.header.naxes[1] = 512;
        f.header.matched = 1;
        // Two stars beside the two markers, so a reply that replaces them changes both counts.
        f.imagelist.s.assign(2, Star());
        f.imagelist.n = 2;
        append_marker(frame, 0, 10, 20, 3, "old1", MARK_RED, MARK_CIRCLE);
        append_marker(frame, 0, 30, 40, 3, "old2", MARK_RED, MARK_CIRCLE);
    }

    int fits(ScriptedServer& s, float maxmag = 19.5f)
    {
        // The default maxmag of 19.5 is sent as 19.50.
        set_asteroid_connection_for_tests(s.port(), 400);
        return get_asteroids(frame, 0, "127.0.0.1", "observer7", maxmag);
    }
    int check(ScriptedServer& s, AsteroidRecord* r, const char* id = "observer7")
    {
        set_asteroid_connection_for_tests(s.port(), 400);
        // The position 150 and 30.25 degrees is sent as 10:00:00.00 and +30:15:00.0, since 150 /
        // 15 = 10 hours and 0.25 degree is 15 minutes of arc.
        return check_asteroid(r, 2461297.5, 150.0, 30.25, 5.0, "127.0.0.1", id, 21.0f);
    }
};

// Field-reply lines: number, designation in columns 7-24, RA, Dec, x, y, mag.
std::string fits_line(int number, const std::string& desig, double x, double y, double mag = 15.5)
{
    char b[200];
    // With %5d the number fills columns 0 to 4 and the designation 6 to 23, so the RA starts at 25
    // and the Dec at 37, each 11 characters, and x at 49: the offsets the tests replace.
    snprintf(b, sizeof b, "%5d %-18.18s 06:46:49.56 +22:59:09.2 %.2f %.2f %.1f\n", number, desig.c_str(), x, y, mag);
    return b;
}

ServerScript replying(const std::string& reply)
{
    ServerScript s;
    s.reply = reply;
    return s;
}

}  // namespace

TEST_F(Client, RequestTextsForAKnownFrameAndPosition)
{
    make_frame();
    // One server, with an empty reply, answers both requests.
    ScriptedServer server(replying(""));
    EXPECT_EQ(fits(server), 0);
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    EXPECT_EQ(check(server, r), 0);
    std::vector<vktest::ServerExchange> ex = server.exchanges(2);
    ASSERT_EQ(ex.size(), 2u);
    EXPECT_EQ(ex[0].identifier, "observer7");
    // Julian date to eight decimals, the reference values and pixels to six, the scales and
    // rotation in exponent form, the axes, then maxmag to two.
    EXPECT_EQ(ex[0].request,
              "fits 2461297.12345678 101.700000 -22.500000 512.500000 256.000000 -4.166667e-04 4.166667e-04 "
              "1.250000e+00 1024 512 19.50\n");
    EXPECT_EQ(ex[1].identifier, "observer7");
    // The check request prefixes the date with jd and writes the position in sexagesimal.
    EXPECT_EQ(ex[1].request, "check jd2461297.50000000 10:00:00.00 +30:15:00.0 5.000000 21.00\n");
    // Interactive mode shows the progress window through the exchange.
    EXPECT_EQ(shown.progress, (std::vector<std::string>{"Establishing connection", "Waiting for server response",
                                                        "Sending command", "Waiting for response",
                                                        "Establishing connection", "Waiting for server response",
                                                        "Sending command", "Waiting for response"}));
    EXPECT_EQ(shown.opened, 2);
    EXPECT_EQ(shown.closed, 2);
    EXPECT_TRUE(shown.alerts.empty());
}

TEST_F(Client, FieldReplyReplacesMarkersAndStars)
{
    make_frame();
    // Only the Eros line and the number-0 line are objects: the heading, the WARNING line, the
    // short line, the line missing its tokens, the ERROR line and the line whose x reads x.yz are
    // not.
    std::string reply = "Objects in the field\n" + fits_line(433, "Eros", 100.25, 200.5) +
                        "WARNING 12345 no orbit update for this object lately 1 2 3\n" +
                        fits_line(0, "  2019 AB12", 7.5, 8.25) + "    1 short line\n" +
                        "    2 Missing tokens       06:46:49.56 +22:59:09.2 1.0 2.0\n" +
                        "ERROR   77  designation      06:46:49.56 +22:59:09.2 1.0 2.0 3.0\n" +
                        fits_line(12, "Bad x", 0, 0).replace(49, 4, "x.yz");
    ScriptedServer server(replying(reply));
    ASSERT_EQ(fits(server), 2);
    const Frame& f = frame[0];
    ASSERT_EQ(f.nobj, 2);
    ASSERT_EQ(f.imagelist.n, 2);
    EXPECT_EQ(f.imagelist.s.size(), 2u);
    EXPECT_EQ(f.obj[0].label, "433");
    // A number of 0 makes the designation the label, its 18 columns kept with their spaces.
    EXPECT_EQ(f.obj[1].label, "  2019 AB12       ");  // 18 columns as they stand
    const double xs[2] = {100.25, 7.5}, ys[2] = {200.5, 8.25};
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        const Marker& m = f.obj[i];
        EXPECT_FLOAT_EQ(m.x, float(xs[i]));
        EXPECT_FLOAT_EQ(m.y, float(ys[i]));
        EXPECT_FLOAT_EQ(m.size, 5.0f);
        EXPECT_EQ(m.color, MARK_YELLOW);
        EXPECT_EQ(m.shape, MARK_BOX);
        const Star& s = f.imagelist.s[i];
        EXPECT_EQ(s.index, i);
        EXPECT_DOUBLE_EQ(s.x, xs[i]);
        EXPECT_DOUBLE_EQ(s.y, ys[i]);
        // 06:46:49.56 is 6.78043 hours, times 15 for degrees, about 101.7065.
        EXPECT_NEAR(s.ra, (6 + 46 / 60.0 + 49.56 / 3600) * 15, 2e-6);
        EXPECT_NEAR(s.dec, 22 + 59 / 60.0 + 9.2 / 3600, 2e-6);
        EXPECT_EQ(s.catalog, '0');
        EXPECT_EQ(s.number, 0);
        EXPECT_EQ(s.match, -1);
        EXPECT_EQ(s.flux, 0);
        EXPECT_EQ(s.mag1, 0);
    }
    EXPECT_EQ(shown.redraws, 1);
}

TEST_F(Client, NothingFoundLeavesTheFrameAndRedrawsIt)
{
    make_frame();
    // Neither line is an object, so the old markers and stars stay, yet the frame still gets its
    // one redraw.
    ScriptedServer server(replying("No objects\nERROR 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15\n"));
    EXPECT_EQ(fits(server), 0);
    EXPECT_EQ(frame[0].nobj, 2);
    EXPECT_EQ(frame[0].obj[0].label, "old1");
    EXPECT_EQ(frame[0].imagelist.n, 2);
    EXPECT_EQ(shown.redraws, 1);
    EXPECT_TRUE(shown.alerts.empty());
}

TEST_F(Client, PositionReplyLines)
{
    // In a position reply a line holding ERROR is an object when it has all
    // the tokens; numbers that are not numbers count as 0.
    std::string reply = "Objects near the position\n"
                        "  433 Eros               10:00:01.00 +30:15:10.0 12.3 0.45\n"
                        "ERROR 2019 AB12          10:00:02.00 -00:15:10.0 19.9 4.5\n"
                        "  X12 Name               10:00:03.00 +30:00:00.0 18.0 2.0\n"
                        "   15 no distance        10:00:03.00 +30:00:00.0 18.0\n"
                        "   16 bad distance       10:00:03.00 +30:00:00.0 18.0 near";
    ScriptedServer server(replying(reply));
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    ASSERT_EQ(check(server, r), 3);
    EXPECT_EQ(r[0].number, 433);
    EXPECT_STREQ(r[0].designation, "Eros              ");
    // One second of time is 15 seconds of arc, hence 150 + 15/3600 degrees for 10:00:01.00.
    EXPECT_NEAR(r[0].ra, 150.0 + 15.0 / 3600, 2e-6);
    EXPECT_NEAR(r[0].dec, 30.25 + 10.0 / 3600, 2e-6);
    EXPECT_FLOAT_EQ(r[0].mag, 12.3f);
    EXPECT_FLOAT_EQ(r[0].distance, 0.45f);
    EXPECT_EQ(r[1].number, 0);
    EXPECT_STREQ(r[1].designation, "2019 AB12         ");
    // The minus sign holds with 0 degrees: -00:15:10.0 gives -0.25278.
    EXPECT_NEAR(r[1].dec, -(15 / 60.0 + 10 / 3600.0), 2e-6);
    // X12 is not a number, so the record's number is 0; the lines lacking the distance or holding
    // near in its place give no record.
    EXPECT_EQ(r[2].number, 0);
}

TEST_F(Client, LineParsersCheckEveryColumnAgainstTheLength)
{
    AsteroidRecord r[1];
    struct Case {
        const char* line;
        int fits, check;
    } cases[] = {
        {"", 1, 1},
        {"  433", 1, 1},
        {"  433 Eros              ", 1, 1},           // 24 characters: no object
        {"  433 Eros               ", 1, 1},          // designation, no tokens
        {"  433 Eros               1:0:0 +1:0:0 1 2 3", 0, 0},
        {"  433 Eros               1:0:0 +1:0:0 1", 1, 1},
        // Every token there, but one that cannot be read: unreadable.
        {"  433 Eros               1:0:0 +1:0:0 nan 2 3", 2, 2},
        {"  433 Eros               1:0:0 +1:0:0 1e999 2 3", 2, 2},
        {"  433 Eros               25:00:00 +1:0:0 1 2 3", 2, 2},
        {"  433 Eros               -0:30:00 +1:0:0 1 2 3", 2, 2},
        {"  433 Eros               0:-5:00 +1:0:0 1 2 3", 2, 2},
        {"  433 Eros               1:0:0 91 1 2 3", 2, 2},
        {"  433 Eros               1:0:0 +89:61 1 2 3", 2, 2},
        {"  433 Eros               1:0:0 +90:00:01 1 2 3", 2, 2},
        {"  433 Eros               1:0:0 +1:0:0 1 2", 1, 0},
        {"  433 WARNING            1:0:0 +1:0:0 1 2 3", 1, 0},
        {"  433 WARNING            25:0:0 +1:0:0 1 2 3", 1, 2},
        // A number no object has: negative, or past the largest there can be.
        {"   -7 Eros               1:0:0 +1:0:0 1 2 3", 2, 2},
        {"15396336 Eros            1:0:0 +1:0:0 1 2 3", 2, 2},
        {"99999999999 Eros         1:0:0 +1:0:0 1 2 3", 2, 2},
        {"15396335 Eros            1:0:0 +1:0:0 1 2 3", 0, 0},
        {"   -7 WARNING            1:0:0 +1:0:0 1 2 3", 1, 2},
        // A negative distance from the asked position.
        {"  433 Eros               1:0:0 +1:0:0 1 -2", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Both parsers return 0 for an object, 1 for a line that is no object and 2 for an object
        // line with a value that cannot be read: the field parser needs three numbers after the
        // Dec, the position parser two and takes more, and a WARNING designation ends only a field
        // line.
        EXPECT_EQ(read_fitsline(c.line, r, 0), c.fits);
        EXPECT_EQ(read_checkline(c.line, r, 0), c.check);
    }
    // A null line counts as no object.
    EXPECT_EQ(read_fitsline(nullptr, r, 0), 1);
}

// Records whose angles are out of range or not written as angles are
// skipped, never wrapped onto another place on the sky, and counted for
// the user: the Asteroids button says how many.
TEST_F(Client, UnreadableRecordsAreSkippedAndCounted)
{
    make_frame();
    std::string damaged = fits_line(7, "Wrapped RA", 1, 1);
    // Columns 25 and 37 hold the RA and Dec (see fits_line), so these three records carry an RA of
    // 25 hours, a negative minute and a Dec past the pole.
    damaged.replace(25, 11, "25:00:00.00");
    std::string negative = fits_line(8, "Negative RA", 2, 2);
    negative.replace(25, 11, "00:-5:00.00");
    std::string pole = fits_line(9, "Beyond the pole", 3, 3);
    pole.replace(37, 11, "+91:00:00.0");
    std::string reply = "Objects in the field\n" + fits_line(433, "Eros", 100.25, 200.5) + damaged + negative + pole;
    ScriptedServer server(replying(reply));
    int unreadable = -1;
    set_asteroid_connection_for_tests(server.port(), 400);
    // The unreadable count comes back through the last argument; the records themselves raise no
    // alert.
    ASSERT_EQ(get_asteroids(frame, 0, "127.0.0.1", "observer7", 19.5f, &unreadable), 1);
    EXPECT_EQ(unreadable, 3);
    EXPECT_EQ(frame[0].obj[0].label, "433");
    EXPECT_TRUE(shown.alerts.empty());

    std::string position = "  433 Eros               25:00:00.00 +30:15:10.0 12.3 0.45\n"
                           "    1 Ceres              10:00:01.00 +89:61:00.0 9.1 1.5\n";
    ScriptedServer near(replying(position));
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    set_asteroid_connection_for_tests(near.port(), 400);
    // Both records of the position reply, an RA of 25 hours and a Dec with 61 minutes, are
    // unreadable: no record, two counted.
    EXPECT_EQ(check_asteroid(r, 2461297.5, 150.0, 30.25, 5.0, "127.0.0.1", "me", 21.0f, &unreadable), 0);
    EXPECT_EQ(unreadable, 2);

    // The button: the objects marked and the records skipped, in one alert;
    // with nothing readable, "Nothing found!" and the count.
    state.asteroid_server = "127.0.0.1";
    state.asteroid_id = "me";
    struct Case {
        const char* name;
        std::string reply;
        int result;
        std::vector<std::string> alerts;
    } cases[] = {
        {"some readable", reply, 1, {"Objects marked: 1|3 unreadable records of the server's reply were skipped"}},
        {"none readable", damaged, 0, {"Nothing found!|1 unreadable record of the server's reply was skipped"}},
        {"all readable", fits_line(1, "One", 1, 1), 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_frame();
        ScriptedServer s(replying(c.reply));
        set_asteroid_connection_for_tests(s.port(), 400);
        std::vector<std::string> alerts;
        // Joins the title and the following line with | so that the count line is checked too;
        // record_shown puts back the recording hook before this lambda's vector goes out of scope.
        hooks.alert = [&](const char* t, const char* l2, const char*) { alerts.push_back(std::string(t) + "|" + l2); };
        EXPECT_EQ(asteroidsC(frame, 0), c.result);
        EXPECT_EQ(alerts, c.alerts);
        record_shown();
    }
    // No skipped records, no text.
    EXPECT_EQ(unreadable_records_text(0), "");
}

TEST_F(Client, AtMostTwoHundredRecordsInReplyOrder)
{
    std::string reply;
    // 250 objects in one reply; only the first 200 are kept, in the order they came.
    for (int i = 1; i <= 250; i++) reply += fits_line(i, "Object", i, i);
    make_frame();
    ScriptedServer server(replying(reply));
    ASSERT_EQ(fits(server), ASTEROID_MAX_RECORDS);
    EXPECT_EQ(frame[0].nobj, ASTEROID_MAX_RECORDS);
    EXPECT_EQ(frame[0].obj[0].label, "1");
    EXPECT_EQ(frame[0].obj[199].label, "200");
}

// How a whole reply arrives; each must end with its objects.
TEST_F(Client, ReplyDeliveries)
{
    const std::string two = fits_line(1, "One", 1, 1) + fits_line(2, "Two", 2, 2);
    struct Case {
        const char* name;
        ServerScript script;
        int expected;
    };
    std::vector<Case> cases;
    {
        // piece and delay_ms send the reply one byte at a time, 1 ms apart.
        ServerScript s = replying(two);
        s.piece = 1;
        s.delay_ms = 1;
        cases.push_back({"drip-fed one byte at a time", s, 2});
    }
    {
        // The NUL inside a piece ends the reply; what follows it is never read.
        ServerScript s = replying(two + std::string(1, '\0') + fits_line(3, "After the end", 3, 3));
        // nul false keeps the server from ending the reply on its own, so only the NUL inside the
        // text ends it.
        s.piece = 7;
        s.nul = false;
        cases.push_back({"NUL in the middle of a piece", s, 2});
    }
    {
        std::string last = fits_line(3, "No line end", 3, 3);
        // pop_back drops the line end of the last line, which still counts as an object.
        last.pop_back();
        cases.push_back({"last line without a line end", replying(two + last), 3});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_frame();
        ScriptedServer server(c.script);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(fits(server), c.expected);
        // Never a wait for data after the NUL (the limit here is 400 ms).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
        EXPECT_TRUE(shown.alerts.empty());
        // Every progress window opened was closed.
        EXPECT_EQ(shown.opened, shown.closed);
    }
}

TEST_F(Client, OversizedReplyIsCutAtItsLimit)
{
    // Two MiB without an end: the client stops at one MiB and keeps the
    // complete lines instead of waiting or collecting without bound.
    std::string line = fits_line(9, "Flood", 5, 5);
    // Each 64-byte line is an object, so the first MiB alone holds 16384 of them, far more than
    // the 200 kept.
    std::string reply;
    while (reply.size() < 2 * ASTEROID_MAX_REPLY) reply += line;
    ServerScript s = replying(reply);
    s.nul = false;
    make_frame();
    ScriptedServer server(s);
    EXPECT_EQ(fits(server), ASTEROID_MAX_RECORDS);
    // A reply cut at the limit is no failure: no alert.
    EXPECT_TRUE(shown.alerts.empty());
}

TEST_F(Client, FailuresAlertAndLeaveTheFrame)
{
    struct Case {
        const char* name;
        ServerScript::Greeting greeting;
        ServerScript::Reply reply;
    } cases[] = {
        {"no greeting", ServerScript::Greeting::Silent, ServerScript::Reply::Send},
        {"closed after the identifier", ServerScript::Greeting::CloseAfterIdentifier, ServerScript::Reply::Send},
        {"greeting, then silence", ServerScript::Greeting::Send, ServerScript::Reply::Silent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown = Shown();
        make_frame();
        // The same script serves the check that follows, which must fail the same way.
        ServerScript s = replying(fits_line(1, "One", 1, 1));
        s.greeting_mode = c.greeting;
        s.reply_mode = c.reply;
        ScriptedServer server(s);
        EXPECT_EQ(fits(server), -1);
        // Whatever the failure, one alert with the same title, one progress window opened and
        // closed, the old markers kept and no redraw.
        EXPECT_EQ(shown.alerts, std::vector<std::string>{"Server timeout or error"});
        EXPECT_EQ(shown.opened, 1);
        EXPECT_EQ(shown.closed, 1);
        EXPECT_EQ(frame[0].nobj, 2);
        EXPECT_EQ(frame[0].obj[1].label, "old2");
        EXPECT_EQ(shown.redraws, 0);
        AsteroidRecord r[ASTEROID_MAX_RECORDS];
        EXPECT_EQ(check(server, r), -1);
    }
}

TEST_F(Client, ConnectionFailures)
{
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    // A port no one listens on gives a refused connection; an unresolvable name and a malformed
    // address are both invalid addresses.
    set_asteroid_connection_for_tests(vktest::unused_port(), 400);
    EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "127.0.0.1", "me", 20), -1);
    EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "nosuchhost.invalid", "me", 20), -1);
    EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "300.1.2.3 x", "me", 20), -1);
    EXPECT_EQ(shown.alerts, (std::vector<std::string>{"make_connection:  Connect failed!\n",
                                                      "make_connection:  Invalid network address!\n",
                                                      "make_connection:  Invalid network address!\n"}));
    EXPECT_EQ(shown.opened, 3);
    EXPECT_EQ(shown.closed, 3);
    // make_connection returns -1 and puts the same text into error.
    std::string error;
    EXPECT_EQ(make_connection("nosuchhost.invalid", error), -1);
    EXPECT_EQ(error, "make_connection:  Invalid network address!\n");
    EXPECT_FALSE(atoaddr("").has_value());
    ASSERT_TRUE(atoaddr("127.0.0.1").has_value());
    ASSERT_TRUE(atoaddr("localhost").has_value());
    EXPECT_EQ(atoaddr("localhost")->s_addr, atoaddr("127.0.0.1")->s_addr);
}

TEST_F(Client, ConnectingIsBoundedByTheWaitLimit)
{
    // A listener whose queue is full, so a connection attempt is left hanging; the 300 ms wait
    // limit must end it with Connect failed.
    vktest::FullListener full;
    ASSERT_GT(full.port(), 0);
    set_asteroid_connection_for_tests(full.port(), 300);
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "127.0.0.1", "me", 20), -1);
    // The bound only shows the wait was not left open; it is no measurement.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(shown.alerts, std::vector<std::string>{"make_connection:  Connect failed!\n"});
}

TEST_F(Client, UnsetServerOrIdentifierAsksNobody)
{
    ScriptedServer server(replying(fits_line(1, "One", 1, 1)));
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    // An empty or null identifier or an empty server fails at once: no connection, no alert, no
    // progress window.
    EXPECT_EQ(check(server, r, ""), -1);
    EXPECT_EQ(check(server, r, nullptr), -1);
    EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "", "me", 20), -1);
    EXPECT_TRUE(server.exchanges(1, 200).empty());
    EXPECT_TRUE(shown.alerts.empty());
    EXPECT_EQ(shown.opened, 0);
}

TEST_F(Client, BatchModeShowsNothingAndGetsTheSameResults)
{
    // The batch interface (no progress window, no frame subscriber), its
    // alerts and progress texts recorded.
    install_batch_hooks();
    // install_batch_hooks drops SetUp's recorders and frame subscriber, so the recorders are
    // installed again; the batch client then neither alerts, writes progress, writes to stderr nor
    // asks for a redraw.
    record_shown();
    make_frame();
    testing::internal::CaptureStderr();
    ScriptedServer good(replying(fits_line(5, "Five", 5, 5)));
    EXPECT_EQ(fits(good), 1);
    ServerScript silent;
    silent.greeting_mode = ServerScript::Greeting::Silent;
    ScriptedServer bad(silent);
    EXPECT_EQ(fits(bad), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(shown.alerts.empty());
    EXPECT_TRUE(shown.progress.empty());
    EXPECT_EQ(shown.redraws, 0);
}

TEST_F(Client, WritingToAClosedPeerReturnsInsteadOfKilling)
{
    // Without MSG_NOSIGNAL the second write would raise SIGPIPE and end the
    // test program.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    close(sv[1]);
    // A peer that is gone gives a negative return each time, not a signal.
    EXPECT_LT(sock_write(sv[0], "identifier", 10), 0);
    EXPECT_LT(sock_write(sv[0], "identifier", 10), 0);
    close(sv[0]);

    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // sock_write sends the terminating NUL too: 3 characters give 4 bytes, read back as abc and
    // the NUL.
    EXPECT_EQ(sock_write(sv[0], "abc", 3), 4);
    char buf[10];
    // wait_for_data gives 1 with data waiting and 0 when none comes within the wait; once the
    // writer is closed, read_from_server returns -1.
    EXPECT_EQ(wait_for_data(sv[1], 100), 1);
    EXPECT_EQ(read_from_server(sv[1], buf, 9), 4);
    EXPECT_EQ(std::string(buf, 4), std::string("abc\0", 4));
    EXPECT_EQ(wait_for_data(sv[1], 50), 0);
    close(sv[0]);
    EXPECT_EQ(read_from_server(sv[1], buf, 9), -1);
    close(sv[1]);
}

TEST_F(Client, AsteroidsButton)
{
    ScriptedServer server(replying(fits_line(5, "Five", 5, 5)));
    set_asteroid_connection_for_tests(server.port(), 400);
    state.asteroid_server = "127.0.0.1";
    state.asteroid_id = "me";

    // A negative frame number means no image.
    EXPECT_EQ(asteroidsC(frame, -1), -1);
    EXPECT_EQ(shown.alerts, std::vector<std::string>{"No image loaded!"});

    // Not matched: the question comes first; No stops before any request.
    make_frame();
    // Only the header's flag is cleared; answering 1 then lets one request go out.
    frame[0].header.matched = 0;
    shown = Shown();
    shown.answer = 0;
    EXPECT_EQ(asteroidsC(frame, 0), -1);
    ASSERT_EQ(shown.questions.size(), 1u);
    EXPECT_EQ(shown.questions[0],
              "There is no indication that the WCS values can be trusted.\n\nWould you like to continue anyway?");
    EXPECT_TRUE(server.exchanges(1, 200).empty());
    shown.answer = 1;
    EXPECT_EQ(asteroidsC(frame, 0), 1);
    EXPECT_EQ(server.exchanges(1).size(), 1u);

    // Matched by the program (not the header): no question.
    frame[0].matched = 1;
    shown = Shown();
    EXPECT_EQ(asteroidsC(frame, 0), 1);
    EXPECT_TRUE(shown.questions.empty());

    // An empty identifier draws the same alert as a missing server, and the server's count stays
    // at the two earlier exchanges.
    state.asteroid_id.clear();
    EXPECT_EQ(asteroidsC(frame, 0), -1);
    EXPECT_EQ(shown.alerts, std::vector<std::string>{"Server address not specified!"});
    EXPECT_EQ(server.exchanges(2).size(), 2u);
}

// A server that drips its reply, each byte well within the wait for a
// piece, is cut off at the limit of the whole exchange.
TEST_F(Client, DrippingServerEndsAtTheExchangeLimit)
{
    // Each fits_line here is 64 bytes, so two lines at 40 ms a byte take about 5.1 s, far past the
    // 800 ms limit of the exchange.
    set_asteroid_exchange_limit_for_tests(800);
    ServerScript s = replying(fits_line(1, "One", 1, 1) + fits_line(2, "Two", 2, 2));
    s.piece = 1;
    s.delay_ms = 40;
    ScriptedServer server(s);
    make_frame();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fits(server), -1);
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    EXPECT_EQ(check(server, r), -1);
    // Both exchanges, field and position, end at the limit: well under 3 s together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
    EXPECT_EQ(shown.alerts, (std::vector<std::string>{"Server timeout or error", "Server timeout or error"}));
    EXPECT_EQ(frame[0].nobj, 2);
    EXPECT_EQ(shown.redraws, 0);
}

// A reply, or a greeting, that begins with ERROR is shown whole in one
// alert, and the frame stays as it was.
TEST_F(Client, ErrorRepliesAreShownInOneAlert)
{
    struct Case {
        const char* name;
        ServerScript script;
        const char* alert;
        bool request_sent;
    } cases[] = {
        {"reply", replying("ERROR field request out of range\nERROR try again later\n"),
         "ERROR field request out of range\nERROR try again later", true},
        {"greeting", ServerScript(), "ERROR busy", false},
    };
    // The greeting case sends ERROR busy before any request is made, so the server gets no request
    // text.
    cases[1].script.greeting = "ERROR busy";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown = Shown();
        make_frame();
        ScriptedServer server(c.script);
        EXPECT_EQ(fits(server), -1);
        // The reply's two ERROR lines come as one alert, its last line end dropped.
        EXPECT_EQ(shown.alerts, std::vector<std::string>{c.alert});
        EXPECT_EQ(frame[0].nobj, 2);
        EXPECT_EQ(frame[0].obj[1].label, "old2");
        EXPECT_EQ(shown.redraws, 0);
        std::vector<vktest::ServerExchange> ex = server.exchanges(1);
        ASSERT_EQ(ex.size(), 1u);
        EXPECT_EQ(!ex[0].request.empty(), c.request_sent);
    }
}

// A frame without a sky position sends nothing and says why, from the
// request and from the Asteroids button alike (no trust question first).
TEST_F(Client, FrameWithoutSkyPositionSendsNothing)
{
    ScriptedServer server(replying(fits_line(1, "One", 1, 1)));
    state.asteroid_server = "127.0.0.1";
    state.asteroid_id = "me";
    make_frame();
    // Zero scales and reference values give no sky position; clearing header.matched shows that
    // this check comes before the trust question.
    frame[0].header.cdelt1 = frame[0].header.cdelt2 = 0;
    frame[0].header.crval1 = frame[0].header.crval2 = 0;
    EXPECT_EQ(fits(server), -1);
    frame[0].header.matched = 0;
    EXPECT_EQ(asteroidsC(frame, 0), -1);
    EXPECT_EQ(shown.alerts, (std::vector<std::string>{"The frame has no astrometric solution!",
                                                      "The frame has no astrometric solution!"}));
    EXPECT_TRUE(shown.questions.empty());
    EXPECT_EQ(shown.opened, 0);
    // No progress window opened and nothing reached the server.
    EXPECT_TRUE(server.exchanges(1, 300).empty());
    EXPECT_EQ(frame[0].nobj, 2);
}

// A connection that ends before the reply's NUL (closed or reset after the
// request, a reply cut short or fallen silent) is a failed request, never
// an empty sky or a short list: the frame keeps its markers, the alert says
// "Server timeout or error" and names what came as partial.
TEST_F(Client, ConnectionEndingBeforeTheReplysEndIsAFailure)
{
    const std::string two = fits_line(1, "One", 1, 1) + fits_line(2, "Two", 2, 2);
    const std::string reply = "Objects in the field\n" + two + fits_line(3, "Three", 3, 3);
    const std::string after_two = "The reply broke off after 2 objects; the partial list was not used";
    struct Case {
        const char* name;
        ServerScript script;
        std::string line;  // the alert's line after its title
    };
    std::vector<Case> cases;
    // Each ending is tried both as an orderly close and as a reset.
    for (bool reset : {false, true}) {
        ServerScript s = replying(reply);
        s.reply_mode = ServerScript::Reply::CloseAfterRequest;
        s.reset = reset;
        cases.push_back({reset ? "reset after the request" : "closed after the request", s, ""});
        s = replying(reply);
        // 21 bytes of heading and 128 of two objects, plus 30: the connection ends inside the
        // third 64-byte line.
        s.close_after = std::string("Objects in the field\n").size() + two.size() + 30;
        s.reset = reset;
        cases.push_back({reset ? "reset inside the third object" : "closed inside the third object", s, after_two});
    }
    {
        ServerScript s = replying(reply);
        // 10 bytes in, before the heading's line end.
        s.close_after = 10;
        cases.push_back({"closed inside its first line", s, "The reply broke off before its first object"});
    }
    {
        // Two objects, then silence without an end (the wait here is 400 ms).
        ServerScript s = replying("Objects in the field\n" + two);
        s.nul = false;
        cases.push_back({"silent after two objects", s, after_two});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_frame();
        std::vector<std::string> alerts;
        hooks.alert = [&](const char* t, const char* l1, const char*) { alerts.push_back(std::string(t) + "|" + l1); };
        ScriptedServer server(c.script);
        set_asteroid_connection_for_tests(server.port(), 400);
        AsteroidOutcome outcome = AsteroidOutcome::Answered;
        // The outcome argument tells a failure from an answered empty sky; it must read Failed.
        EXPECT_EQ(get_asteroids(frame, 0, "127.0.0.1", "observer7", 19.5f, nullptr, &outcome), -1);
        EXPECT_EQ(outcome, AsteroidOutcome::Failed);
        EXPECT_EQ(frame[0].nobj, 2);
        EXPECT_EQ(frame[0].obj[1].label, "old2");
        AsteroidRecord r[ASTEROID_MAX_RECORDS];
        EXPECT_EQ(check(server, r), -1);
        // The Asteroids button says so instead of leaving the frame silently.
        state.asteroid_server = "127.0.0.1";
        state.asteroid_id = "me";
        EXPECT_EQ(asteroidsC(frame, 0), -1);
        EXPECT_EQ(frame[0].nobj, 2);
        const std::string alert = "Server timeout or error|" + c.line;
        // The field request, the check and the button each raise the same alert.
        EXPECT_EQ(alerts, std::vector<std::string>(3, alert));
        EXPECT_EQ(shown.opened, shown.closed);
        EXPECT_EQ(shown.redraws, 0);
    }
}

// Cancel in the progress window ends a wait at once: while connecting, for
// the greeting and for the reply. The test's poll presses it on its third
// look; the server would keep the client waiting for 20 s.
TEST_F(Client, CancelEndsTheWaitAtOnce)
{
    vktest::FullListener full;
    ASSERT_GT(full.port(), 0);
    ServerScript no_greeting;
    no_greeting.greeting_mode = ServerScript::Greeting::Silent;
    ScriptedServer silent_greeting(no_greeting);
    ServerScript no_reply;
    no_reply.reply_mode = ServerScript::Reply::Silent;
    ScriptedServer silent_reply(no_reply);
    struct Case {
        const char* name;
        int port;
    } cases[] = {
        {"connecting to a full queue", full.port()},
        {"waiting for the greeting", silent_greeting.port()},
        {"waiting for the reply", silent_reply.port()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        shown = Shown();
        int polls = 0;
        hooks.poll_cancel = [&] { return ++polls == 3; };
        set_asteroid_connection_for_tests(c.port, 20000);
        AsteroidRecord r[ASTEROID_MAX_RECORDS];
        AsteroidOutcome outcome = AsteroidOutcome::Answered;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "127.0.0.1", "me", 20, nullptr, &outcome), -1);
        // A deadline far below the server's 20 s, not a measurement.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(outcome, AsteroidOutcome::Cancelled);
        EXPECT_EQ(polls, 3);
        EXPECT_TRUE(shown.alerts.empty());
        // Cancelling shows no alert, and the progress window is still closed.
        EXPECT_EQ(shown.opened, 1);
        EXPECT_EQ(shown.closed, 1);
    }

    // Where no progress window is shown, nothing polls.
    shown = Shown();
    int polls = 0;
    // This poll would cancel at once, but with shows_progress false it is never called and the 300
    // ms wait ends the exchange as a failure.
    hooks.poll_cancel = [&] { return ++polls > 0; };
    hooks.shows_progress = [] { return false; };
    set_asteroid_connection_for_tests(silent_reply.port(), 300);
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    AsteroidOutcome outcome = AsteroidOutcome::Answered;
    EXPECT_EQ(check_asteroid(r, 2461297.5, 10, 10, 5, "127.0.0.1", "me", 20, nullptr, &outcome), -1);
    EXPECT_EQ(outcome, AsteroidOutcome::Failed);
    EXPECT_EQ(polls, 0);
}

// Records whose number or place no object can have are skipped and counted
// like the other unreadable ones: a field position more than the frame's
// size (1024 x 512 here) off the frame, a negative number.
TEST_F(Client, ImpossibleNumbersAndPlacesAreUnreadable)
{
    make_frame();
    std::string minus_seven = fits_line(7, "Minus seven", 5, 5);
    minus_seven.replace(0, 5, "   -7");
    // The frame is 1024 x 512: x of -1e9, y of 1536 and x of 2048.5 are more than a frame's size
    // beyond its edges, while x of -1024 and y of 1024 lie exactly one frame's size off and are
    // kept.
    const std::string reply = fits_line(1, "On the frame", 100, 200) + minus_seven +
                              fits_line(2, "Far left", -1e9, 10) + fits_line(3, "Far below", 10, 3 * 512) +
                              fits_line(4, "Just beyond right", 2048.5, 10) +
                              fits_line(5, "A frame left", -1024, 10) + fits_line(6, "A frame up", 10, 1024);
    ScriptedServer server(replying(reply));
    set_asteroid_connection_for_tests(server.port(), 400);
    int unreadable = 0;
    AsteroidOutcome outcome = AsteroidOutcome::Failed;
    ASSERT_EQ(get_asteroids(frame, 0, "127.0.0.1", "observer7", 19.5f, &unreadable, &outcome), 3);
    // Four unreadable: the number -7 and the three far places.
    EXPECT_EQ(unreadable, 4);
    EXPECT_EQ(outcome, AsteroidOutcome::Answered);
    EXPECT_EQ(frame[0].obj[0].label, "1");
    EXPECT_EQ(frame[0].obj[1].label, "5");
    EXPECT_EQ(frame[0].obj[2].label, "6");

    ScriptedServer near(replying("   -7 Minus seven        10:00:01.00 +30:15:10.0 12.3 0.45\n"
                                 "    8 Eight              10:00:01.00 +30:15:10.0 12.3 -0.45\n"
                                 "    9 Nine               10:00:01.00 +30:15:10.0 12.3 0.45\n"));
    AsteroidRecord r[ASTEROID_MAX_RECORDS];
    set_asteroid_connection_for_tests(near.port(), 400);
    // A negative number and a negative distance are unreadable; only record 9 is returned, and the
    // count replaces the field request's 4.
    EXPECT_EQ(check_asteroid(r, 2461297.5, 150.0, 30.25, 5.0, "127.0.0.1", "me", 21.0f, &unreadable), 1);
    EXPECT_EQ(unreadable, 2);
    EXPECT_EQ(r[0].number, 9);
}
