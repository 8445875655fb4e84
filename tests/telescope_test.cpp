// Telescope control without the toolkit: template expansion into the
// command text and its argument vector, the command runner, the replies,
// catalog list lines, field checks and the horizontal coordinates.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "blink.hpp"
#include "clock.hpp"
#include "support/run_program.hpp"
#include "telescope.hpp"

namespace {

using Argv = std::vector<std::string>;

// Fixture for the expansion tests: every test starts with RA 83.633 and Dec 22.014 degrees, a
// one-second exposure and -10 degrees, and the expected texts below rest on these values. RA
// 83.633 / 15 = 5.57553 h gives 5 h, 0.57553 × 60 = 34.532 min gives 34, and 0.532 × 60 = 31.92 s,
// hence 05:34:31.92. Dec 0.014 × 3600 = 50.4 s, hence +22:00:50.4.
class Templates : public testing::Test {
protected:
    void SetUp() override
    {
        // Runs before the setup is built, so each test begins from the same global state whatever
        // ran earlier.
        init_globals();
        t = TelescopeSetup();
        t.ra = 83.633;
        t.dec = 22.014;
        t.exposure = 1.0;
        t.temperature = -10.0;
    }
    TelescopeSetup t;
};

TEST_F(Templates, ExpandsIntoTextAndArgumentVector)
{
    // One expansion: the template slot to fill, its text, the file name and dark flag to insert,
    // and the expected command text and argument vector. Every expected result starts with tx,
    // both in the text and as the first argument.
    struct Case {
        TelescopeTemplate which;
        const char* tmpl;
        const char* file;
        int dark;
        const char* text;
        Argv argv;
    } cases[] = {
        {TEL_POINT, "goto RA DEC", "", 0, "tx goto 05:34:31.92 +22:00:50.4", {"tx", "goto", "05:34:31.92", "+22:00:50.4"}},
        {TEL_ZERO, "zero RA DEC", "", 0, "tx zero 05:34:31.92 +22:00:50.4", {"tx", "zero", "05:34:31.92", "+22:00:50.4"}},
        // The first occurrence counts, also inside a longer word.
        {TEL_POINT, "TRACK RA DEC", "", 0, "tx T05:34:31.92CK RA +22:00:50.4",
         {"tx", "T05:34:31.92CK", "RA", "+22:00:50.4"}},
        // Text between and after the placeholders is kept; tabs split words too.
        {TEL_POINT, "\tslew ra=RA,dec=DEC  now", "", 0, "tx \tslew ra=05:34:31.92,dec=+22:00:50.4  now",
         {"tx", "slew", "ra=05:34:31.92,dec=+22:00:50.4", "now"}},
        {TEL_CENTER, "center TIME", "", 0, "tx center 1.000", {"tx", "center", "1.000"}},
        {CCD_SETTEMP, "settemp TEMP", "", 0, "tx settemp -10.00", {"tx", "settemp", "-10.00"}},
        // Inserted values are never searched for placeholders.
        {CCD_EXPOSE, "expose FILE TIME", "TIMEtest.fits", 0, "tx expose TIMEtest.fits 1.000  ",
         {"tx", "expose", "TIMEtest.fits", "1.000"}},
        {CCD_EXPOSE, "expose FILE TIME", "TIMEtest.fits", 1, "tx expose TIMEtest.fits 1.000 dark ",
         {"tx", "expose", "TIMEtest.fits", "1.000", "dark"}},
        // A file name is one argument whatever it holds.
        {CCD_EXPOSE, "expose file=FILE TIME", "my frame; rm -rf ~ $(x) `y` 'q'.fits", 0,
         "tx expose file=my frame; rm -rf ~ $(x) `y` 'q'.fits 1.000  ",
         {"tx", "expose", "file=my frame; rm -rf ~ $(x) `y` 'q'.fits", "1.000"}},
        {CCD_EXPOSE, "expose FILE TIME", "  lead\ttab ", 0, "tx expose   lead\ttab  1.000  ",
         {"tx", "expose", "  lead\ttab ", "1.000"}},
        {TEL_WHERE, "where RA DEC", "", 0, "tx where RA DEC", {"tx", "where", "RA", "DEC"}},
        {CCD_GETTEMP, "gettemp", "", 0, "tx gettemp", {"tx", "gettemp"}},
    };
    // Each case overwrites the template slot, file and dark flag on the shared fixture, while RA,
    // Dec, exposure and temperature keep their set-up values. For CCD_EXPOSE the text ends in two
    // blanks when dark is 0 and in " dark " when it is 1, and the vector gains a separate "dark"
    // word only when it is 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        t.templates[c.which] = c.tmpl;
        t.file = c.file;
        // The setup keeps the dark flag as a 16-bit integer, hence the cast.
        t.dark = static_cast<int16_t>(c.dark);
        TelCommand cmd = expand_command(c.which, t);
        // Stops at the first refused case and prints why, since the comparisons below mean nothing
        // for a refused command.
        ASSERT_TRUE(cmd.ok) << cmd.message;
        EXPECT_EQ(cmd.text, c.text);
        EXPECT_EQ(cmd.argv, c.argv);
    }
}

TEST_F(Templates, HugeValuesArePrintedWhole)
{
    // An exposure typed as 1e300 or a temperature read back as one is sent
    // with every digit, and the dark flag after it is kept.
    t.exposure = 1e300;
    t.temperature = -1e300;
    t.file = "a.fits";
    t.dark = 1;
    // 1e300 has 301 digits before the decimal point, so an argument longer than 300 characters
    // shows it is printed in full rather than in exponent form. strtod must also give back exactly
    // the double that was set.
    t.templates[TEL_CENTER] = "center TIME";
    t.templates[CCD_SETTEMP] = "settemp TEMP";
    t.templates[CCD_EXPOSE] = "expose FILE TIME";
    struct Case {
        TelescopeTemplate which;
        double value;
        // at is the index of the printed value in the vector and args its expected length. tx, the
        // command word and the value give 3 for center and settemp. tx, expose, the file, the time
        // and dark give 5.
        size_t at, args;
    } cases[] = {{TEL_CENTER, 1e300, 2, 3}, {CCD_SETTEMP, -1e300, 2, 3}, {CCD_EXPOSE, 1e300, 3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        TelCommand cmd = expand_command(c.which, t);
        ASSERT_TRUE(cmd.ok);
        ASSERT_EQ(cmd.argv.size(), c.args);
        EXPECT_GT(cmd.argv[c.at].size(), 300u);
        EXPECT_EQ(strtod(cmd.argv[c.at].c_str(), nullptr), c.value);
        // The same digits must also appear in the command text, so text and vector cannot disagree
        // on a long value.
        EXPECT_NE(cmd.text.find(cmd.argv[c.at]), std::string::npos);
    }
    // The dark word still comes last after the very long time value.
    EXPECT_EQ(expand_command(CCD_EXPOSE, t).argv.back(), "dark");
}

TEST_F(Templates, MissingPlaceholdersAndFileNameAreRefused)
{
    // Each placeholder must be found after the one before it. In "goto DEC RA" RA is found but no
    // DEC follows it, so DEC is reported missing, and "expose TIME FILE" reports TIME for the same
    // reason. Lowercase ra and dec do not match, so placeholders are case-sensitive.
    struct Case {
        TelescopeTemplate which;
        const char* tmpl;
        const char* file;
        const char* message;
    } cases[] = {
        {TEL_POINT, "goto DEC RA", "", "Missing DEC template in the point command!"},
        {TEL_POINT, "goto ra dec", "", "Missing RA template in the point command!"},
        {TEL_ZERO, "sync DEC", "", "Missing RA template in the zero command!"},
        {TEL_ZERO, "sync RA", "", "Missing DEC template in the zero command!"},
        {TEL_CENTER, "center", "", "Missing TIME template in the center command!"},
        {CCD_SETTEMP, "settemp", "", "Missing TEMP template in the set temperature  command!"},
        {CCD_EXPOSE, "expose TIME", "a.fits", "Missing FILE template in the expose command!"},
        {CCD_EXPOSE, "expose TIME FILE", "a.fits", "Missing TIME template in the expose command!"},
        // The file name is checked after FILE is found, before TIME is looked for.
        {CCD_EXPOSE, "expose FILE", "", "Please enter file name!"},
        {CCD_EXPOSE, "expose TIME", "", "Missing FILE template in the expose command!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        t.templates[c.which] = c.tmpl;
        t.file = c.file;
        // Messages are compared in full, and a refused command never carries arguments.
        TelCommand cmd = expand_command(c.which, t);
        EXPECT_FALSE(cmd.ok);
        EXPECT_EQ(cmd.message, c.message);
        EXPECT_TRUE(cmd.argv.empty());
    }
}

// An empty template (or one of blanks) runs nothing: the command log is
// told which setting is empty, instead of tx being run with no arguments.
TEST_F(Templates, EmptyTemplatesNameTheirSetting)
{
    // Blank-only templates count as empty just like "", and to_log marks the message for the
    // command log.
    struct Case {
        TelescopeTemplate which;
        const char* tmpl;
        const char* key;
    } cases[] = {
        {TEL_START, "", "TEL_START"},   {TEL_PARK, " \t ", "TEL_PARK"},  {TEL_POINT, "", "TEL_POINT"},
        {CCD_EXPOSE, "", "CCD_EXPOSE"}, {CCD_GETTEMP, "  ", "CCD_GETTEMP"},
    };
    // With a file name set, CCD_EXPOSE can only be refused for its empty template, not for a
    // missing name.
    t.file = "a.fits";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        t.templates[c.which] = c.tmpl;
        TelCommand cmd = expand_command(c.which, t);
        EXPECT_FALSE(cmd.ok);
        EXPECT_TRUE(cmd.to_log);
        // rfind from position 0 only finds the key at the start, so this checks that the message
        // begins with "<key> is empty".
        EXPECT_EQ(cmd.message.rfind(std::string(c.key) + " is empty", 0), 0u) << cmd.message;
        EXPECT_TRUE(cmd.argv.empty());
    }
}

// Lines on stdout and stderr both reach the callback, one call per line without its newline, and a
// last line with no newline ("six") still counts. tail holds the last four lines, and reply_line
// gives the first of them, the fourth line from the end: here "three".
TEST(RunCommand, CapturesEveryLineAndKeepsTheLastFour)
{
    std::vector<std::string> log;
    RunResult r = run_command({"/bin/sh", "-c", "echo one; echo two >&2; printf 'three\\nfour\\nfive\\nsix'"},
                              [&](const std::string& l) { log.push_back(l); });
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"one", "two", "three", "four", "five", "six"}));
    EXPECT_EQ(r.tail, (std::vector<std::string>{"three", "four", "five", "six"}));
    ASSERT_NE(reply_line(r), nullptr);
    EXPECT_EQ(*reply_line(r), "three");
}

TEST(RunCommand, FailuresAreLoggedWithTheirExitStatus)
{
    // For each run: whether the program started, the expected status and the final log line. A
    // signal gives 128 plus its number, so 15 gives 143 as the shell does. A program that cannot
    // be started gives 127 with the system's error text.
    struct Case {
        Argv argv;
        bool started;
        int status;
        const char* last_log;
    } cases[] = {
        {{"/bin/sh", "-c", "echo moving; exit 3"}, true, 3, "/bin/sh failed with exit status 3"},
        {{"/bin/sh", "-c", "kill -TERM $$"}, true, 128 + 15, "/bin/sh was ended by signal 15 (exit status 143)"},
        {{"vk-no-such-program-xyz", "goto"}, false, 127,
         "vk-no-such-program-xyz could not be started: No such file or directory (exit status 127)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        std::vector<std::string> log;
        RunResult r = run_command(c.argv, [&](const std::string& l) { log.push_back(l); });
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.status, c.status);
        // The runner adds its failure line after any output, so it must be the last line logged.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.last_log);
        // The failure line is no reply.
        EXPECT_EQ(reply_line(r), nullptr);
    }
}

TEST(RunCommand, EndsWithTheProgramNotWithWhatItLeftRunning)
{
    // The background sleep keeps the output pipe open after the shell ends.
    std::vector<std::string> log;
    // The shell prints the background pid first, so the test can check afterwards whether the
    // sleep outlived the run.
    RunResult r = run_command({"/bin/sh", "-c", "sleep 60 & echo $!; echo last"},
                              [&](const std::string& l) { log.push_back(l); });
    EXPECT_EQ(r.status, 0);
    // Only the shell's two lines arrive, and run_command returns once the shell has exited rather
    // than waiting 60 s for the pipe to close.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "last");
    pid_t left = static_cast<pid_t>(atoi(log[0].c_str()));
    ASSERT_GT(left, 0);
    // kill with signal 0 only tests that the process exists; the sleep is killed right after so it
    // does not linger.
    EXPECT_EQ(kill(left, 0), 0) << "the runner waited for the background process";
    kill(left, SIGKILL);
}

TEST(RunCommand, OverlongLinesAreSplitAndShortOutputHasNoReply)
{
    std::vector<std::string> log;
    // 9000 characters with no newline are cut into pieces of RUN_LINE_MAX. The three sizes below
    // hold only while 3000 <= RUN_LINE_MAX < 4500, so changing that limit means changing this
    // test.
    RunResult r = run_command({"/bin/sh", "-c", "head -c 9000 /dev/zero | tr '\\0' x"},
                              [&](const std::string& l) { log.push_back(l); });
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].size(), RUN_LINE_MAX);
    EXPECT_EQ(log[1].size(), RUN_LINE_MAX);
    EXPECT_EQ(log[2].size(), 9000 - 2 * RUN_LINE_MAX);
    // Three lines are fewer than four, so there is no reply; a run with no output and a null
    // callback has none either.
    EXPECT_EQ(reply_line(r), nullptr);
    EXPECT_EQ(reply_line(run_command({"/bin/true"}, nullptr)), nullptr);
}

// A run goes on while its caller works; end() ends the program and what it
// started, asking politely first and forcing after the grace time.
TEST(RunCommand, EndEndsTheProgramAndWhatItStarted)
{
    // In the first case the shell dies from SIGTERM within the 2 s grace, giving status 143. In
    // the second the shell ignores TERM, so after 300 ms end() must force SIGKILL, giving status
    // 137.
    struct Case {
        const char* script;
        int grace_ms;
        int status;
    } cases[] = {
        {"sleep 30 & echo $!; echo ready; wait", 2000, 128 + SIGTERM},
        {"trap '' TERM; sleep 30 & echo $!; echo ready; wait", 300, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        std::vector<std::string> log;
        CommandRun run;
        ASSERT_TRUE(run.start({"/bin/sh", "-c", c.script}, [&](const std::string& l) { log.push_back(l); }));
        // A CommandRun holds one program at a time, so start fails while the first is still
        // running.
        EXPECT_FALSE(run.start({"/bin/true"}, nullptr)) << "one run at a time";
        // Waits for the pid and "ready" lines through at most 200 polls of 50 ms, about 10 s.
        // Every poll must report the run unfinished, since the script waits 30 s on its sleep.
        for (int i = 0; i < 200 && log.size() < 2; i++) ASSERT_FALSE(run.poll(50));
        ASSERT_EQ(log.size(), 2u);
        EXPECT_TRUE(run.running());
        pid_t started = static_cast<pid_t>(atoi(log[0].c_str()));
        ASSERT_GT(started, 0);
        // end() returns only once the program is gone. running() is false straight after, poll()
        // then reports the run over, and the signal line is already in the log.
        run.end(c.grace_ms);
        EXPECT_FALSE(run.running());
        EXPECT_TRUE(run.poll());
        EXPECT_EQ(run.result().status, c.status);
        EXPECT_EQ(log.back(), "/bin/sh was ended by signal " + std::to_string(c.status - 128) + " (exit status " +
                                  std::to_string(c.status) + ")");
        // The background sleep went with it: gone, or a zombie not yet reaped.
        bool gone = vktest::process_ended(started);
        for (int i = 0; i < 100 && !gone; i++) {
            usleep(20000);
            gone = vktest::process_ended(started);
        }
        EXPECT_TRUE(gone) << "the program's own child outlived the run";
    }
}

TEST(Replies, WhereAndTemperatureLines)
{
    // RA comes in hours and is turned into degrees by 15: 05:34:32.0 is 5 + 34/60 + 32/3600 =
    // 5.575556 h, about 83.6333 degrees. A minus sign on Dec applies to the whole angle, so
    // -05:30:00 is -5.5.
    double ra = -1, dec = -1;
    EXPECT_TRUE(parse_where_reply("where done ra=05:34:32.0 dec=+22:00:52", ra, dec));
    EXPECT_NEAR(ra, (5 + 34 / 60.0 + 32.0 / 3600) * 15, 1e-6);
    EXPECT_NEAR(dec, 22 + 52 / 3600.0, 1e-5);
    EXPECT_TRUE(parse_where_reply("where done ra=23:59:59.9 dec=-05:30:00", ra, dec));
    EXPECT_NEAR(dec, -5.5, 1e-6);
    // Lines without both fields, with another reply word, or with a 200-digit field are refused. A
    // refused line leaves ra and dec exactly as they were.
    const std::string bad_where[] = {"", "where done", "where done ra=05:34:32.0", "here done ra=1:2:3 dec=+1:2:3",
                                     "ccd done temp=1.0", "where done ra=" + std::string(200, '1') + " dec=+1:2:3"};
    for (const std::string& line : bad_where) {
        SCOPED_TRACE(line);
        ra = dec = -1;
        EXPECT_FALSE(parse_where_reply(line, ra, dec));
        EXPECT_EQ(ra, -1);
        EXPECT_EQ(dec, -1);
    }
    // Angles the control program got wrong are refused, not wrapped onto
    // another place (25 h would be 1 h, Dec 91 would be 1 degree).
    const char* wrong[] = {"where done ra=25:00:00 dec=+10:00:00", "where done ra=-0:30:00 dec=+10:00:00",
                           "where done ra=05:34:32.0 dec=+91:00:00", "where done ra=05:34:32.0 dec=+89:61:00",
                           "where done ra=05:34:32.0 dec=91", "where done ra=5h34m dec=+22:00:52",
                           "where done ra=05:34:32.0 dec=+22:00:52xyz"};
    for (const char* line : wrong) {
        SCOPED_TRACE(line);
        ra = dec = -1;
        EXPECT_FALSE(parse_where_reply(line, ra, dec));
        EXPECT_EQ(ra, -1);
        EXPECT_EQ(dec, -1);
    }
    // The temperature reply is read from its temp= field. An empty field, a missing one or a where
    // line is refused, and temp keeps its earlier 99.
    double temp = 99;
    EXPECT_TRUE(parse_temp_reply("ccd done temp=-12.25", temp));
    EXPECT_EQ(temp, -12.25);
    temp = 99;
    EXPECT_FALSE(parse_temp_reply("ccd done temp=", temp));
    EXPECT_FALSE(parse_temp_reply("ccd done", temp));
    EXPECT_FALSE(parse_temp_reply("where done ra=1:2:3 dec=+1:2:3", temp));
    EXPECT_EQ(temp, 99);
}

// A Read position run gives the target, or says in the log why not.
TEST(Replies, WherePositionFromARun)
{
    // Builds a result as if the program had started and exited with the given status, with tail as
    // its last output lines.
    auto run = [](std::vector<std::string> tail, int status = 0) {
        RunResult r;
        r.started = true;
        r.status = status;
        r.tail = std::move(tail);
        return r;
    };
    double ra = -1, dec = -1;
    std::string complaint = "old";
    // The where line is taken from the first of the four tail lines, and success clears the
    // earlier complaint to "".
    EXPECT_TRUE(where_from_run(run({"where done ra=05:34:32.0 dec=+22:00:52", "a", "b", "c"}), ra, dec, complaint));
    EXPECT_NEAR(ra, (5 + 34 / 60.0 + 32.0 / 3600) * 15, 1e-6);
    EXPECT_EQ(complaint, "");
    struct Case {
        const char* name;
        RunResult r;
        const char* complaint;
    } cases[] = {
        {"wrapped angle", run({"where done ra=25:00:00 dec=+10:00:00", "a", "b", "c"}),
         "The reply of TEL_WHERE cannot be read, the target is unchanged: where done ra=25:00:00 dec=+10:00:00"},
        {"no where line", run({"slewing", "a", "b", "c"}),
         "The reply of TEL_WHERE cannot be read, the target is unchanged: slewing"},
        {"too few lines", run({"a", "b", "c"}),
         "TEL_WHERE wrote no reply (fewer than four lines), the target is unchanged"},
        // A failed run has said so already.
        {"failed run", run({"where done ra=25:00:00 dec=+10:00:00", "a", "b", "c"}, 3), ""},
    };
    // Each failure leaves ra and dec untouched and sets complaint. A failed run with exit status 3
    // sets it to "", because the runner has already logged that failure, even though its where
    // line is also unreadable.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ra = dec = -1;
        EXPECT_FALSE(where_from_run(c.r, ra, dec, complaint));
        EXPECT_EQ(complaint, c.complaint);
        EXPECT_EQ(ra, -1);
        EXPECT_EQ(dec, -1);
    }
}

TEST(CatalogLine, FourthAndFifthFieldsSetTheTarget)
{
    double ra = -1, dec = -1;
    // Fields are split on blanks and tabs. The fourth is RA in hours and the fifth Dec in degrees;
    // the first three and anything after the fifth are not read.
    EXPECT_TRUE(parse_catalog_line("M1 Crab 8.4 05:34:31.9 +22:00:52", ra, dec));
    EXPECT_NEAR(ra, (5 + 34 / 60.0 + 31.9 / 3600) * 15, 1e-6);
    EXPECT_NEAR(dec, 22 + 52 / 3600.0, 1e-5);
    EXPECT_TRUE(parse_catalog_line("\tM42 \t Orion\t4.0   05:35:17.3\t-05:23:28 extra words", ra, dec));
    EXPECT_NEAR(dec, -(5 + 23 / 60.0 + 28 / 3600.0), 1e-5);
    // A 250-character first field gets the line refused even though its fourth and fifth fields
    // are valid.
    std::string beyond = std::string(250, 'x') + " a b 05:00:00 +10:00:00";
    const std::string bad[] = {"M1 Crab 8.4 05:34:31.9", "", "   \t ", beyond};
    for (const std::string& line : bad) {
        SCOPED_TRACE(line);
        ra = dec = -1;
        EXPECT_FALSE(parse_catalog_line(line, ra, dec));
        EXPECT_EQ(ra, -1);
        EXPECT_EQ(dec, -1);
    }
}

TEST(Fields, TemperatureAndExposureChecks)
{
    // Both checks return the accepted value, or 0 when the text is refused, so 0 also stands for
    // refusal. Temperature accepts -270 to 270 inclusive, while exposure refuses negatives but
    // takes 270.5. A leading number is read and trailing text ignored ("12.345abc"); empty text,
    // words, nan and inf give 0.
    struct Case {
        const char* text;
        double temperature, exposure;
    } cases[] = {
        {"270", 270, 270}, {"-270", -270, 0}, {"-271", 0, 0}, {"270.5", 0, 270.5}, {"-1", -1, 0},
        {"12.345abc", 12.345, 12.345}, {"abc", 0, 0}, {"", 0, 0}, {"nan", 0, 0}, {"inf", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(check_temperature(c.text), c.temperature);
        EXPECT_EQ(check_exposure(c.text), c.exposure);
    }
}

// Altitude and azimuth by rotating the unit vector of the hour angle and
// declination into the horizon frame, with the local mean sidereal time of
// the IAU 1982 expression: a computation that shares nothing with the code.
void horizon_by_rotation(double ra, double dec, double lat, double lon_west, time_t when, double& alt, double& az)
{
    // Reference for equtoaltaz_at. Unix seconds become a Julian date via 2440587.5, the Julian
    // date of the Unix epoch, and d counts days from J2000.0. gmst is in degrees and is not
    // reduced into 0 to 360, since only its sine and cosine are used.
    const double rad = M_PI / 180.0;
    double jd = when / 86400.0 + 2440587.5;
    double d = jd - 2451545.0, T = d / 36525.0;
    double gmst = 280.46061837 + 360.98564736629 * d + 0.000387933 * T * T - T * T * T / 38710000.0;
    // Hour angle in radians. Longitude is counted positive westward and subtracted, so a western
    // place has a smaller local sidereal time.
    double h = (gmst - lon_west - ra) * rad;
    // Unit vector of the target in the hour-angle frame: x towards the meridian on the equator, y
    // along increasing hour angle, z towards the pole.
    double x = cos(dec * rad) * cos(h), y = cos(dec * rad) * sin(h), z = sin(dec * rad);
    // Rotate about the east-west axis by the colatitude: x towards south.
    double xs = x * sin(lat * rad) - z * cos(lat * rad);
    double zs = x * cos(lat * rad) + z * sin(lat * rad);
    alt = asin(zs) / rad;
    // atan2 measures azimuth from south, and adding 180 turns it to north. The extra 360 keeps the
    // fmod argument positive, so the result lies in [0, 360). Example: a target on the meridian
    // has y = 0 and xs > 0, so atan2 gives 0 and az is 180.
    az = fmod(atan2(y, xs) / rad + 180.0 + 360.0, 360.0);
}

TEST(Equtoaltaz, PublishedExampleAndIndependentComputation)
{
    // Venus from the US Naval Observatory, 1987 April 10 19:21:00 UT: hour
    // angle 64.352 degrees, altitude 15.1249, azimuth 68.0337 from south
    // (248.0337 from north), computed with the apparent sidereal time, which
    // differs from the mean one by 0.24 s here.
    struct tm u = {};
    // struct tm counts years from 1900 and months from 0. timegm reads the fields as UT, so the
    // machine's time zone does not matter.
    u.tm_year = 87;
    u.tm_mon = 3;
    u.tm_mday = 10;
    u.tm_hour = 19;
    u.tm_min = 21;
    time_t when = timegm(&u);
    TelescopeSetup t;
    ObservatorySetup obs;
    t.ra = 347.3193375;
    t.dec = -6.719892;
    // Longitude is passed as a positive west longitude, as the subtraction in the sidereal-time
    // check below shows.
    obs.longitude = 77 + 3 / 60.0 + 56 / 3600.0;
    obs.latitude = 38 + 55 / 60.0 + 17 / 3600.0;
    equtoaltaz_at(t, obs, when);
    // The Julian date must match to 1e-6 day, about 0.09 s. The 0.24 s between apparent and mean
    // sidereal time is 0.24 × 15 = 3.6 arcseconds, or 0.001 degree. That is well inside the 0.01
    // tolerance used for lst, altitude and azimuth.
    EXPECT_NEAR(t.jd, 2446896.30625, 1e-6);
    EXPECT_NEAR(t.lst, 128.7378734 - obs.longitude, 0.01);
    EXPECT_NEAR(t.alt, 15.1249, 0.01);
    EXPECT_NEAR(t.az, 248.0337, 0.01);

    // The current time comes from vk_now.
    vk_now = [when] { return when; };
    TelescopeSetup now = t;
    // Zeroing the outputs first shows that equtoaltaz recomputes them rather than leaving the
    // copied values of t.
    now.alt = now.az = now.jd = now.lst = 0;
    equtoaltaz(now, obs);
    EXPECT_EQ(now.alt, t.alt);
    EXPECT_EQ(now.az, t.az);
    reset_clock();

    // Five places, five targets and three times give 75 comparisons. Negative longitudes lie east
    // under the west-positive convention, and the target at Dec 85 exercises positions near the
    // pole.
    struct Place {
        double lat, lon;
    } places[] = {{46.05, -14.5}, {-33.9, -18.4}, {0.0, 0.0}, {64.1, 21.9}, {-70.0, 120.0}};
    double targets[][2] = {{0.0, 0.0}, {83.633, 22.014}, {201.3, -43.0}, {279.2, 38.8}, {120.0, 85.0}};
    time_t dates[] = {946728000, 1234567890, 1797415387};
    for (const Place& p : places)
        for (auto& tg : targets)
            for (time_t d : dates) {
                SCOPED_TRACE(testing::Message() << p.lat << " " << p.lon << " " << tg[0] << " " << tg[1] << " " << d);
                TelescopeSetup s;
                s.ra = tg[0];
                s.dec = tg[1];
                ObservatorySetup o;
                o.latitude = p.lat;
                o.longitude = p.lon;
                equtoaltaz_at(s, o, d);
                double alt, az;
                horizon_by_rotation(s.ra, s.dec, p.lat, p.lon, d, alt, az);
                EXPECT_NEAR(s.alt, alt, 1e-6);
                // Wraps the azimuth difference into [-180, 180) before taking its size, so
                // 359.9999 against 0.0001 gives 0.0002, not 359.9998.
                double daz = std::fabs(fmod(s.az - az + 540.0, 360.0) - 180.0);
                // Near the zenith a tiny shift in position moves the azimuth a lot, so the
                // tolerance grows as 1 / cos(alt). The floor on the cosine caps it at 1e-3 degree.
                EXPECT_LT(daz, 1e-6 / std::max(1e-3, cos(alt * M_PI / 180.0)));
                // equtoaltaz_at must give an azimuth in (0, 360] and a local sidereal time in [0,
                // 360).
                EXPECT_GT(s.az, 0.0);
                EXPECT_LE(s.az, 360.0);
                EXPECT_GE(s.lst, 0.0);
                EXPECT_LT(s.lst, 360.0);
            }
}

}  // namespace
