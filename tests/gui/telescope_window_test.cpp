// The "Telescope control" window under a real X server, driven through its
// callbacks against the stand-in control program of tests/support/fake_tx.
#include <gtest/gtest.h>

#include <X11/Xutil.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "blink.hpp"
#include "clock.hpp"
#include "hooks.hpp"
#include "parsecoor.hpp"
#include "support/run_program.hpp"
#include "support/tempdir.hpp"
#include "support/toolkit.hpp"
#include "blinkgui.hpp"
#include "telescope_form.hpp"
#include "gui_state.hpp"

namespace {

using Argv = std::vector<std::string>;
using vktest::read_file;
using vktest::settle;
using vktest::write_file;

// One record per call of hooks.alert, keeping the title and both lines so a test can check each of
// them after the press that raised it.
struct Alert {
    std::string title, line1, line2;
};

// Each test starts from fresh globals and from hooks that record alerts and answer questions. It
// gets a temporary directory into which the tx program found on PATH writes its count, call.N and
// snapshot files, and the window open with its clock running.
class TelescopeWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Every test needs an X display, so the whole suite stops here with the reason when none
        // can be opened.
        ASSERT_TRUE(vktest::open_toolkit("telescope_window_test")) << vktest::no_display();
        const char* path = getenv("PATH");
        // The unchanged PATH is kept so that a test that replaces PATH can put the
        // tests/support/fake_tx directory back in front of it; with no PATH set, /usr/bin:/bin is
        // used.
        plain_path = path ? path : "/usr/bin:/bin";
        // With that directory first, the window's commands run the tx found there rather than any
        // installed one.
        setenv("PATH", (std::string(VK_SOURCE_DIR) + "/tests/support/fake_tx:" + plain_path).c_str(), 1);
    }

    void SetUp() override
    {
        // Globals are reset before any hook is set; the hooks are then nulled and only alert and
        // question are given recording versions.
        init_globals();
        install_null_hooks();
        alerts.clear();
        hooks.alert = [this](const char* t, const char* l1, const char* l2) { alerts.push_back({t, l1, l2}); };
        questions.clear();
        answer = 1;
        // The question hook returns answer, 1 unless a test sets 0, so a test decides whether a
        // question is answered Yes or No.
        hooks.question = [this](const char* text) {
            questions.push_back(text);
            return answer;
        };
        // A new directory per test leaves count and the call files absent, so calls() starts at 0.
        dir = std::make_unique<vktest::TempDir>("vk_tel_");
        // FAKE_TX_DIR names this directory to the control program, which is where the program
        // reads replies and status from and writes its call records.
        setenv("FAKE_TX_DIR", dir->path().c_str(), 1);
        // Settings a test made for the control program are removed, so they cannot reach the next
        // test's runs.
        unsetenv("FAKE_TX_WINDOW");
        unsetenv("FAKE_TX_DURING");
        unsetenv("FAKE_TX_SLEEP");
        // RA 83.633 degrees is 83.633 / 15 = 5.57553 h, shown as 05:34:31.92; DEC 22.014 is 22
        // degrees plus 0.014 * 3600 = 50.4 arc seconds, shown as +22:00:50.4.
        telescope.ra = 83.633;
        telescope.dec = 22.014;
        telescope.exposure = 30;
        telescope.temperature = -10;
        // The upper-case words RA, DEC, TIME, TEMP and FILE in these templates are the places the
        // window fills with its values; the tests compare the argument vectors that result.
        telescope.templates[TEL_START] = "start";
        telescope.templates[TEL_POINT] = "goto RA DEC";
        telescope.templates[TEL_PARK] = "park";
        telescope.templates[TEL_WHERE] = "where";
        telescope.templates[TEL_ZERO] = "zero RA DEC";
        telescope.templates[TEL_CENTER] = "center TIME";
        telescope.templates[CCD_GETTEMP] = "gettemp";
        telescope.templates[CCD_SETTEMP] = "settemp TEMP";
        telescope.templates[CCD_EXPOSE] = "expose FILE TIME";
        // The window record outlives init_globals, as the window outlives
        // every use of it in the program.
        gui.fd_Telescope = fd_kept;
        // Opening the window fills gui.fd_Telescope, starts its clock and shows the values set
        // above.
        show_telescope_control();
        // The pointer goes to fd for this test and to fd_kept for the next SetUp, because
        // init_globals clears gui.
        fd = fd_kept = gui.fd_Telescope;
        // The log is emptied so command_log() returns only this test's lines.
        fl_clear_command_log();
        settle();
    }

    void TearDown() override
    {
        // A test that stopped while a command was still running has that run ended first, before
        // the window it belongs to is closed.
        if (telescope_command_running()) {
            telescope_run().end();
            settle();
        }
        // Closing stops the clock, so no tick reaches a later test.
        close_telescope_control();
        fl_hide_command_log();
        reset_clock();
        settle();
        // The directory is removed last, after every run that could write into it has ended.
        dir.reset();
    }

    // The control program keeps the number of its runs in the count file; atoi gives 0 for empty
    // content.
    int calls() const { return atoi(read_file(dir->file("count")).c_str()); }

    // Rebuilds the argument vector of run n from call.n, in which every argument ends with a NUL
    // byte. For example "goto\0 05:34:31.92\0..." gives {"goto", "05:34:31.92", ...}. An argument
    // with spaces stays one word, which shows that nothing split it. Bytes after the last NUL are
    // not added.
    Argv call(int n) const
    {
        Argv argv;
        std::string raw = read_file(dir->file("call." + std::to_string(n))), word;
        for (char c : raw) {
            if (c == '\0') {
                argv.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
        return argv;
    }

    std::vector<std::string> command_log() const
    {
        std::vector<std::string> lines;
        FL_OBJECT* b = fl_get_command_log_fdstruct()->browser;
        // Browser lines are numbered from 1 up to maxline inclusive.
        for (int i = 1; i <= fl_get_browser_maxline(b); i++) lines.push_back(fl_get_browser_line(b, i));
        // Each line ends with a line feed, which opens an empty last line.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        return lines;
    }

    // Whether the window takes input: its form and its buttons and fields.
    bool takes_input() const
    {
        // A deactivated form takes no input even when each of its objects is still active, so the
        // form is checked first.
        if (fd->Telescope->deactivated) return false;
        for (FL_OBJECT* o : {fd->start, fd->park, fd->go, fd->expose, fd->ra, fd->file, fd->catalog, fd->close})
            if (!fl_object_is_active(o)) return false;
        return true;
    }

    // Lets the toolkit run, as the main loop does, in steps of 10 ms while
    // more is true, for at most steps steps.
    template <class More>
    static void run_toolkit(int steps, More more)
    {
        for (int i = 0; i < steps && more(); i++) {
            // For an event that belongs to no form, fl_check_forms returns FL_EVENT, and the event
            // must be taken off the queue with fl_XNextEvent or it comes back at every call.
            if (fl_check_forms() == FL_EVENT) {
                XEvent ev;
                fl_XNextEvent(&ev);
            }
            // The 10 ms pause makes steps a time limit: 3000 steps are at least 30 s.
            usleep(10000);
        }
    }

    // Lets the toolkit run until the window's command has ended (at most 30 s).
    static void wait_for_command()
    {
        // telescope_command_running itself is the condition, so the loop ends as soon as the run
        // has ended.
        run_toolkit(3000, telescope_command_running);
        ASSERT_FALSE(telescope_command_running()) << "the command did not end";
    }

    // Presses a command button through its callback and waits for the
    // command it starts.
    static void press(FL_CALLBACKPTR cb, FL_OBJECT* button)
    {
        // The callback is called as the toolkit calls it for a click. The command runs while the
        // toolkit goes on, so the press waits for it to end before the test checks results.
        cb(button, 0);
        wait_for_command();
    }

    void type(FL_OBJECT* input, const char* text, FL_CALLBACKPTR cb)
    {
        // The text is set first, because the callback reads the field and stores, or corrects,
        // what it finds.
        fl_set_input(input, text);
        cb(input, 0);
    }

    static std::string plain_path;
    // The form lives across tests, so its pointer is kept in a static that init_globals does not
    // clear.
    static FD_Telescope* fd_kept;
    FD_Telescope* fd = nullptr;
    std::unique_ptr<vktest::TempDir> dir;
    std::vector<Alert> alerts;
    std::vector<std::string> questions;
    int answer = 1;
};

std::string TelescopeWindow::plain_path;
FD_Telescope* TelescopeWindow::fd_kept = nullptr;

TEST_F(TelescopeWindow, LayoutAndOpening)
{
    ASSERT_NE(fd, nullptr);
    // The window is 765 x 590 pixels.
    EXPECT_EQ(fd->Telescope->w, 765);
    EXPECT_EQ(fd->Telescope->h, 590);
    EXPECT_EQ(vktest::window_title(fd->Telescope->window), "Telescope control");
    // Placed by the window manager, not resizable.
    XSizeHints hints = {};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(fl_get_display(), fd->Telescope->window, &hints, &supplied));
    // Equal minimum and maximum sizes in the normal hints keep the window manager from resizing
    // the window.
    EXPECT_TRUE((hints.flags & PMinSize) && (hints.flags & PMaxSize));
    EXPECT_EQ(hints.min_width, 765);
    EXPECT_EQ(hints.max_width, 765);
    EXPECT_EQ(hints.min_height, 590);
    EXPECT_EQ(hints.max_height, 590);
    // handles[k] and labels[k] belong together: each handle is checked against the label at the
    // same index; the catalog browser has an empty label.
    FL_OBJECT* handles[24] = {fd->dec,    fd->ra,      fd->azi,      fd->alt,    fd->catalog,  fd->utc,
                              fd->local,  fd->temp,    fd->readtemp, fd->settemp, fd->exposure, fd->file,
                              fd->dark,   fd->expose,  fd->close,    fd->start,  fd->park,     fd->readpos,
                              fd->go,     fd->choosecat, fd->julian, fd->sidereal, fd->zero,   fd->center};
    const char* labels[24] = {"DEC:",  "RA:",  "AZ:",    "ALT:",  "",      "UTC",           "Local",          "Temp",
                              "Read",  "Set",  "Exposure", "File", "Dark", "Expose",        "Close",          "Start",
                              "Park",  "Read position", "Go!", "Choose catalog", "Julian", "Sidereal", "Zero", "Center"};
    // Creation order: each handle comes after the one before it in the form.
    FL_OBJECT* o = fd->Telescope->first;
    int k = 0;
    // Walks the form's object list in creation order. Objects that are not the next expected
    // handle, such as frames and texts, are passed over, so k reaches 24 only if all handles
    // appear in this order.
    for (; o && k < 24; o = o->next)
        if (o == handles[k]) {
            EXPECT_STREQ(fl_get_object_label(o), labels[k]) << k;
            k++;
        }
    EXPECT_EQ(k, 24);
    // The azimuth, altitude, Julian date and sidereal time fields only show values.
    for (FL_OBJECT* ro : {fd->azi, fd->alt, fd->julian, fd->sidereal}) EXPECT_FALSE(fl_object_is_active(ro));
    EXPECT_STREQ(fl_get_input(fd->ra), "05:34:31.92");
    EXPECT_STREQ(fl_get_input(fd->dec), "+22:00:50.4");
    // The exposure field shows three decimals and the temperature field two.
    EXPECT_STREQ(fl_get_input(fd->exposure), "30.000");
    EXPECT_STREQ(fl_get_input(fd->temp), "-10.00");
}

TEST_F(TelescopeWindow, ClockTicksOnceAndCloseStopsIt)
{
    // Closing first lets the next show start the clock anew, with vk_now already replaced.
    close_telescope_control();
    observatory.longitude = -14.5;
    observatory.latitude = 46.05;
    struct tm u = {};
    // tm_year counts from 1900, tm_mon counts from 0, and timegm reads the fields as UTC.
    u.tm_year = 126, u.tm_mon = 11, u.tm_mday = 16, u.tm_hour = 20;
    time_t when = timegm(&u);
    // when is captured by reference, so changing when later moves the window's time.
    vk_now = [&when] { return when; };
    show_telescope_control();
    EXPECT_TRUE(telescope_clock_running());
    // tel_timeout holds the clock's timeout; a tick registers a new one, which the check further
    // down relies on.
    int first = state.tel_timeout;
    // Pressing the opening button again starts no second clock.
    show_telescope_control();
    EXPECT_EQ(state.tel_timeout, first);
    // Up to 150 settles pass while waiting for the first tick to fill the Julian date.
    for (int i = 0; i < 150 && std::string(fl_get_input(fd->julian)).empty(); i++) settle();
    TelescopeSetup expect = telescope;
    // The expected read-outs come from the same conversion, run on a copy for the same observatory
    // and time.
    equtoaltaz_at(expect, observatory, when);
    char jd[32];
    snprintf(jd, sizeof jd, "%.5f", expect.jd);
    EXPECT_STREQ(fl_get_input(fd->julian), jd);
    EXPECT_STREQ(fl_get_input(fd->sidereal), format_ra(expect.lst + 1e-9));
    EXPECT_STREQ(fl_get_input(fd->alt), format_dec(expect.alt + 1e-9));
    EXPECT_STREQ(fl_get_input(fd->azi), format_az(expect.az + 1e-9));
    EXPECT_NE(state.tel_timeout, first);

    // A later time reaches the read-outs at the next tick ...
    when += 3600;
    // One hour later the Julian date read-out must change at a following tick.
    for (int i = 0; i < 150 && std::string(fl_get_input(fd->julian)) == jd; i++) settle();
    EXPECT_STRNE(fl_get_input(fd->julian), jd);
    // ... until Close stops the clock.
    close_telescope_control();
    EXPECT_FALSE(telescope_clock_running());
    EXPECT_FALSE(fl_form_is_visible(fd->Telescope));
    std::string stopped = fl_get_input(fd->julian);
    // After Close, moving the time another hour must leave the read-out as it was through ten
    // settles.
    when += 3600;
    for (int i = 0; i < 10; i++) settle();
    EXPECT_EQ(fl_get_input(fd->julian), stopped);
}

// The window manager's close box presses Close: the toolkit hands Close to
// the loop, as for a click, and the loop's Close stops the clock. Without
// the handler the toolkit would end this test program.
TEST_F(TelescopeWindow, CloseBoxPressesCloseAndTheClockStops)
{
    // The close-box handler is set for this test only; the last line sets it back to nullptr.
    install_close_boxes();
    time_t when = time(nullptr);
    vk_now = [&when] { return when; };
    for (int i = 0; i < 150 && std::string(fl_get_input(fd->julian)).empty(); i++) settle();
    ASSERT_TRUE(telescope_clock_running());

    Display* d = fl_get_display();
    XEvent e = {};
    // A WM_PROTOCOLS client message carrying WM_DELETE_WINDOW is what a window manager sends when
    // the close box is clicked.
    e.xclient.type = ClientMessage;
    e.xclient.window = fd->Telescope->window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    XSendEvent(d, fd->Telescope->window, False, NoEventMask, &e);
    // XSync sends the event to the server before the toolkit is asked for events.
    XSync(d, False);
    FL_OBJECT* returned = nullptr;
    // Up to 200 rounds of 5 ms. Events that belong to no form are taken off the queue, and the
    // first object the toolkit returns ends the loop.
    for (int i = 0; i < 200 && returned == nullptr; i++) {
        FL_OBJECT* o = fl_check_forms();
        if (o == FL_EVENT) {
            XEvent raw;
            fl_XNextEvent(&raw);
        } else if (o) {
            returned = o;
        }
        usleep(5000);
    }
    ASSERT_EQ(returned, fd->close);
    // What the main loop does with Close.
    close_telescope_control();
    EXPECT_FALSE(telescope_clock_running());
    EXPECT_FALSE(fl_form_is_visible(fd->Telescope));
    std::string stopped = fl_get_input(fd->julian);
    when += 3600;
    for (int i = 0; i < 10; i++) settle();
    EXPECT_EQ(fl_get_input(fd->julian), stopped);
    fl_set_atclose(nullptr, nullptr);
}

TEST_F(TelescopeWindow, UtcClockShowsUtc)
{
    close_telescope_control();
    const char* old_tz = getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    // In a POSIX TZ string a negative offset lies east of UTC, so local time here is UTC plus 5:30
    // and the two dials differ by five and a half hours.
    setenv("TZ", "XYZ-5:30", 1);
    // tzset makes the C library take the new TZ before the window, with its clocks, is shown
    // again.
    tzset();
    show_telescope_control();
    settle();
    int h, m, s, lh, lm, ls;
    fl_get_clock(fd->utc, &h, &m, &s);
    fl_get_clock(fd->local, &lh, &lm, &ls);
    time_t now = time(nullptr);
    struct tm u, l;
    gmtime_r(&now, &u);
    localtime_r(&now, &l);
    // Minutes apart on the dial, allowing for a minute turning meanwhile.
    auto apart = [](int a, int b) { return std::min((a - b + 1440) % 1440, (b - a + 1440) % 1440); };
    EXPECT_LE(apart(h * 60 + m, u.tm_hour * 60 + u.tm_min), 1) << h << ":" << m;
    EXPECT_LE(apart(lh * 60 + lm, l.tm_hour * 60 + l.tm_min), 1) << lh << ":" << lm;
    // TZ is set back to what it was, or removed if it was unset, so later tests see the usual
    // local time.
    if (old_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST_F(TelescopeWindow, ButtonsRunTheirCommandsAsArgumentVectors)
{
    // The file name holds spaces, a slash, $(...), backticks and quotes. It must reach the program
    // as one argument, and no shell may run the touch in it; the last check looks for the file x.
    type(fd->file, "night 1/M1 $(touch x); `y` 'q'.fits", telfileC);
    // With Dark on, the expose command gets a last "dark" argument.
    fl_set_button(fd->dark, 1);
    teldarkC(fd->dark, 0);
    struct Case {
        FL_CALLBACKPTR cb;
        FL_OBJECT* button;
        Argv argv;
    } cases[] = {
        {telstartC, fd->start, {"start"}},
        {telgoC, fd->go, {"goto", "05:34:31.92", "+22:00:50.4"}},
        {telzeroC, fd->zero, {"zero", "05:34:31.92", "+22:00:50.4"}},
        {telparkC, fd->park, {"park"}},
        {telcenterC, fd->center, {"center", "30.000"}},
        {telsettempC, fd->settemp, {"settemp", "-10.00"}},
        {telstartexposureC, fd->expose, {"expose", "night 1/M1 $(touch x); `y` 'q'.fits", "30.000", "dark"}},
    };
    // n is the number of runs expected so far; each press must add exactly one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        // Each template word is replaced by a value: "goto RA DEC" becomes goto, the RA text and
        // the DEC text; "center TIME" takes the exposure, 30.000.
        press(c.cb, c.button);
        ASSERT_EQ(calls(), ++n);
        EXPECT_EQ(call(n), c.argv);
        EXPECT_TRUE(takes_input());
        // After the run the button is back to its normal colour FL_COL1.
        EXPECT_EQ(c.button->col1, FL_COL1);
    }
    EXPECT_TRUE(alerts.empty());
    EXPECT_NE(access((dir->path() + "/x").c_str(), F_OK), 0);
}

TEST_F(TelescopeWindow, MissingPlaceholdersAlertAndRunNothing)
{
    // Each of these templates makes its button's press end in the alert named in the table below.
    telescope.templates[TEL_POINT] = "goto DEC RA";
    telescope.templates[TEL_ZERO] = "zero RA";
    telescope.templates[TEL_CENTER] = "center";
    telescope.templates[CCD_SETTEMP] = "settemp";
    telescope.templates[CCD_EXPOSE] = "expose FILE";
    // The empty file name makes Expose alert before it runs anything.
    type(fd->file, "", telfileC);
    struct Case {
        FL_CALLBACKPTR cb;
        FL_OBJECT* button;
        const char* message;
    } cases[] = {
        {telgoC, fd->go, "Missing DEC template in the point command!"},
        {telzeroC, fd->zero, "Missing DEC template in the zero command!"},
        {telcenterC, fd->center, "Missing TIME template in the center command!"},
        {telsettempC, fd->settemp, "Missing TEMP template in the set temperature  command!"},
        {telstartexposureC, fd->expose, "Please enter file name!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        alerts.clear();
        press(c.cb, c.button);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].title, c.message);
        EXPECT_EQ(alerts[0].line1, "");
        EXPECT_EQ(alerts[0].line2, "");
        EXPECT_TRUE(takes_input());
    }
    // No press ran the control program at all.
    EXPECT_EQ(calls(), 0);
}

TEST_F(TelescopeWindow, ButtonIsRedWhileTheCommandRuns)
{
    // FAKE_TX_WINDOW gives the control program the window's X id; the program saves a picture of
    // the window, snap.1.xwd, while it runs.
    setenv("FAKE_TX_WINDOW", std::to_string(fd->Telescope->window).c_str(), 1);
    press(telparkC, fd->park);
    unsetenv("FAKE_TX_WINDOW");
    ASSERT_EQ(calls(), 1);
    // The park button is at (110, 180), 80 x 30; look inside its border.
    std::string png = dir->file("park.txt");
    // ImageMagick's convert crops one pixel at (115, 184) from that picture and writes it as text,
    // with its colour in hex.
    ASSERT_EQ(vktest::run_program({"convert", "xwd:" + dir->file("snap.1.xwd"), "-crop", "1x1+115+184", "-depth", "8",
                                   "txt:" + png})
                  .status,
              0);
    EXPECT_NE(read_file(png).find("#FF0000"), std::string::npos) << read_file(png);
    // After the run the colour is back to normal.
    EXPECT_EQ(fd->park->col1, FL_COL1);
}

TEST_F(TelescopeWindow, ReadPositionTakesOnlyTheReplyOfTheCommandJustRun)
{
    // reply.1 is what run 1 prints. The line "where done ..." is fourth from the end of these five
    // lines, and its RA and DEC are taken.
    write_file(dir->file("reply.1"), "moving\nwhere done ra=05:34:32.0 dec=+22:00:52\nra 5.58\ndec 22.01\nok\n");
    press(telreadposC, fd->readpos);
    // 05:34:32.0 is (5 + 34/60 + 32/3600) * 15 = 83.633333 degrees, and +22:00:52 is 22 + 52/3600
    // = 22.014444.
    EXPECT_NEAR(telescope.ra, 83.633333, 1e-5);
    EXPECT_NEAR(telescope.dec, 22.014444, 1e-5);
    EXPECT_STREQ(fl_get_input(fd->ra), "05:34:32.00");
    EXPECT_STREQ(fl_get_input(fd->dec), "+22:00:52.0");

    // A new target typed in is not replaced by the old reply still standing
    // fourth from the end of the command log: the next reads print nothing,
    // print too little, or fail.
    type(fd->ra, "12:00:00", telraC);
    type(fd->dec, "-30:00:00", teldecC);
    // Run 2 has no reply file. Run 3's reply has only three lines. Run 4's has four, with the
    // where line fourth from the end.
    write_file(dir->file("reply.3"), "where done ra=01:00:00 dec=+01:00:00\nx\ny\n");
    write_file(dir->file("reply.4"), "where done ra=01:00:00 dec=+01:00:00\nx\ny\nz\n");
    write_file(dir->file("status"), "0");
    press(telreadposC, fd->readpos);
    press(telreadposC, fd->readpos);
    // Neither run 2 nor run 3 changed the target typed in.
    EXPECT_EQ(telescope.ra, 180.0);
    EXPECT_EQ(telescope.dec, -30.0);
    // Status 2 makes run 4 fail. Its own four-line reply is still read, and 01:00:00 gives 15
    // degrees.
    write_file(dir->file("status"), "2");
    press(telreadposC, fd->readpos);
    EXPECT_EQ(calls(), 4);
    EXPECT_NEAR(telescope.ra, 15.0, 1e-9) << "the reply of a failing run is still its own";
    std::vector<std::string> log = command_log();
    ASSERT_FALSE(log.empty());
    // The last log line names the failure and its exit status.
    EXPECT_EQ(log.back(), "tx failed with exit status 2");
}

// A reply the control program got wrong changes nothing and is named in
// the command log, which opens.
TEST_F(TelescopeWindow, ReadPositionReportsAnUnreadableReply)
{
    struct Case {
        const char* reply;
        const char* log;
    } cases[] = {
        {"where done ra=25:00:00 dec=+10:00:00\n1\n2\n3\n",
         "The reply of TEL_WHERE cannot be read, the target is unchanged: where done ra=25:00:00 dec=+10:00:00"},
        {"where done ra=05:34:32.0 dec=+89:61:00\n1\n2\n3\n",
         "The reply of TEL_WHERE cannot be read, the target is unchanged: where done ra=05:34:32.0 dec=+89:61:00"},
        {"done\n", "TEL_WHERE wrote no reply (fewer than four lines), the target is unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // The log is hidden before each case, so the check that it is visible shows that this case
        // opened it.
        fl_hide_command_log();
        write_file(dir->file("reply"), c.reply);
        press(telreadposC, fd->readpos);
        // SetUp's values remain.
        EXPECT_EQ(telescope.ra, 83.633);
        EXPECT_EQ(telescope.dec, 22.014);
        std::vector<std::string> log = command_log();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back(), c.log);
        EXPECT_TRUE(fl_form_is_visible(fl_get_command_log_fdstruct()->form));
    }
}

TEST_F(TelescopeWindow, ReadTemperature)
{
    // Run 1 reports -12.5. Run 2 reports a value that is not a number.
    write_file(dir->file("reply.1"), "ccd done temp=-12.5\n1\n2\n3\n");
    write_file(dir->file("reply.2"), "ccd done temp=warm\n1\n2\n3\n");
    press(telreadtempC, fd->readtemp);
    EXPECT_EQ(telescope.temperature, -12.5);
    EXPECT_STREQ(fl_get_input(fd->temp), "-12.50");
    // The field is set without its callback, so 5 is not stored; the unreadable reply of run 2
    // puts -12.50 back into the field.
    fl_set_input(fd->temp, "5");
    press(telreadtempC, fd->readtemp);
    EXPECT_EQ(telescope.temperature, -12.5);
    EXPECT_STREQ(fl_get_input(fd->temp), "-12.50");
}

TEST_F(TelescopeWindow, MissingControlProgramIsReportedInTheCommandLog)
{
    // With no directory on PATH the control program cannot be found.
    setenv("PATH", "/nonexistent", 1);
    press(telstartC, fd->start);
    // PATH is set back before the checks, so a failing check cannot leave the later tests without
    // the control program.
    setenv("PATH", (std::string(VK_SOURCE_DIR) + "/tests/support/fake_tx:" + plain_path).c_str(), 1);
    std::vector<std::string> log = command_log();
    ASSERT_FALSE(log.empty());
    // Exit status 127 is the one reported when the program could not be started.
    EXPECT_EQ(log.back(), "tx could not be started: No such file or directory (exit status 127)");
    EXPECT_TRUE(fl_form_is_visible(fl_get_command_log_fdstruct()->form));
    EXPECT_TRUE(takes_input());
    EXPECT_EQ(fd->start->col1, FL_COL1);
}

TEST_F(TelescopeWindow, FieldsAreCheckedAndStored)
{
    struct Case {
        FL_OBJECT* input;
        FL_CALLBACKPTR cb;
        const char* typed;
        const char* shown;
        double* field;
        // Each row gives the text typed, the text the field must then show and the value stored.
        // 270 is kept; -271 and an exposure of -1 both become 0.
        double value;
    } cases[] = {
        {fd->temp, teltempC, "270", "270.00", &telescope.temperature, 270},
        {fd->temp, teltempC, "-271", "0.00", &telescope.temperature, 0},
        {fd->exposure, telexposureC, "-1", "0.00", &telescope.exposure, 0},
        {fd->exposure, telexposureC, "12.345", "12.35", &telescope.exposure, 12.345},
        {fd->ra, telraC, "5:34:31.9", "05:34:31.90", &telescope.ra, (5 + 34 / 60.0 + 31.9 / 3600) * 15},
        {fd->dec, teldecC, "-5:23:28", "-05:23:28.0", &telescope.dec, -(5 + 23 / 60.0 + 28 / 3600.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type(c.input, c.typed, c.cb);
        EXPECT_STREQ(fl_get_input(c.input), c.shown);
        EXPECT_NEAR(*c.field, c.value, 1e-5);
    }
    // A name with a space is stored whole.
    type(fd->file, "a b.fits", telfileC);
    EXPECT_EQ(telescope.file, "a b.fits");
    fl_set_button(fd->dark, 1);
    teldarkC(fd->dark, 0);
    EXPECT_EQ(telescope.dark, 1);
    fl_set_button(fd->dark, 0);
    teldarkC(fd->dark, 0);
    EXPECT_EQ(telescope.dark, 0);
}

TEST_F(TelescopeWindow, CatalogListSetsTheTarget)
{
    std::string list = dir->file("targets.lst");
    // Three targets: fields split by spaces in the first line and by tabs in the second; the third
    // line has only four fields.
    write_file(list, "M1 Crab 8.4 05:34:31.9 +22:00:52\nM42\tOrion\t4.0\t05:35:17.3\t-05:23:28\nM45 Pleiades 1.6 03:47:24\n");
    std::vector<std::string> seen;
    // The selector hook records what it was given and fills in directory, pattern and name as a
    // file selector would, then returns the list's path.
    hooks.select_file = [&](int selector, const char* prompt, std::string& d, std::string& p, std::string& n) {
        seen.push_back(std::to_string(selector) + "|" + prompt + "|" + d + "|" + p + "|" + n);
        d = dir->path() + "/";
        p = "*.lst";
        n = "targets.lst";
        return list;
    };
    telchoosecatC(fd->choosecat, 0);
    telchoosecatC(fd->choosecat, 0);
    ASSERT_EQ(seen.size(), 2u);
    // The first call gets an empty directory and name. The second gets those left by the first, so
    // the window keeps them from one choice to the next.
    EXPECT_EQ(seen[0], "0|Choose a catalog||*.lst|");
    EXPECT_EQ(seen[1], "0|Choose a catalog|" + dir->path() + "/|*.lst|targets.lst");
    // Each of the three lines is loaded, including the short one.
    ASSERT_EQ(fl_get_browser_maxline(fd->catalog), 3);

    fl_select_browser_line(fd->catalog, 2);
    telbrowsecatC(fd->catalog, 0);
    EXPECT_STREQ(fl_get_input(fd->ra), "05:35:17.30");
    EXPECT_STREQ(fl_get_input(fd->dec), "-05:23:28.0");
    double ra = telescope.ra, dec = telescope.dec;
    // Four fields, or no line selected: nothing changes.
    fl_select_browser_line(fd->catalog, 3);
    telbrowsecatC(fd->catalog, 0);
    fl_deselect_browser(fd->catalog);
    telbrowsecatC(fd->catalog, 0);
    EXPECT_EQ(telescope.ra, ra);
    EXPECT_EQ(telescope.dec, dec);
    // The space-separated first line sets RA and DEC as the tab-separated one does.
    fl_select_browser_line(fd->catalog, 1);
    telbrowsecatC(fd->catalog, 0);
    EXPECT_STREQ(fl_get_input(fd->ra), "05:34:31.90");
    EXPECT_STREQ(fl_get_input(fd->dec), "+22:00:52.0");
}

}  // namespace

namespace {

// Clicks and keys made while a command runs are dropped, not carried out
// afterwards: Start, Start, Park and a key press during a 2 s run give
// exactly the one run of Start.
TEST_F(TelescopeWindow, InputDuringACommandIsDiscarded)
{
    // xdotool takes the window id in decimal.
    std::string win = std::to_string(fd->Telescope->window);
    // Start is at (20, 180), Park at (110, 180), both 80 x 30.
    setenv("FAKE_TX_DURING",
           ("xdotool mousemove --window " + win + " 60 195 click 1 sleep 0.2 click 1 sleep 0.2 mousemove --window " +
            win + " 150 195 click 1 key Return")
               .c_str(),
           1);
    // FAKE_TX_SLEEP keeps the control program running while the events are made.
    setenv("FAKE_TX_SLEEP", "1", 1);
    press(telstartC, fd->start);
    EXPECT_EQ(calls(), 1);
    // Fifty settles after the run give any saved input time to start a command; the count must
    // stay 1.
    for (int i = 0; i < 50; i++) settle();
    EXPECT_EQ(calls(), 1);
    EXPECT_TRUE(takes_input());
    // The window still takes clicks made afterwards.
    unsetenv("FAKE_TX_DURING");
    unsetenv("FAKE_TX_SLEEP");
    // A click made after the run must start Park, which shows the window takes input again.
    ASSERT_EQ(vktest::run_program({"xdotool", "mousemove", "--window", win, "150", "195", "click", "1"}).status, 0);
    for (int i = 0; i < 50 && calls() < 2; i++) settle();
    ASSERT_EQ(calls(), 2);
    EXPECT_EQ(call(2), Argv{"park"});
}

// While a command runs the rest goes on: the clock ticks on, the window
// stays inactive with the button red, and nothing pressed meanwhile starts
// a second command. Afterwards the window takes commands again.
TEST_F(TelescopeWindow, TheClockGoesOnWhileACommandRuns)
{
    setenv("FAKE_TX_SLEEP", "2", 1);
    // The callback is called without waiting, so the test can look at the window while the command
    // runs.
    telstartC(fd->start, 0);
    // The running program already has this setting, so removing it now affects only later runs.
    unsetenv("FAKE_TX_SLEEP");
    ASSERT_TRUE(telescope_command_running());
    // Every listed button and field is inactive while the command runs.
    for (FL_OBJECT* o : {fd->start, fd->park, fd->go, fd->ra, fd->file, fd->catalog, fd->close})
        EXPECT_FALSE(fl_object_is_active(o));
    EXPECT_EQ(fd->start->col1, FL_RED);
    settle();
    std::string sidereal = fl_get_input(fd->sidereal);
    // These presses come while Start still runs and must start nothing.
    telparkC(fd->park, 0);
    telstartC(fd->start, 0);
    // About 1.2 s of toolkit time, with real time passing, is enough for the clock to tick at
    // least once and change the sidereal time.
    run_toolkit(120, [] { return true; });
    EXPECT_TRUE(telescope_command_running());
    EXPECT_NE(fl_get_input(fd->sidereal), sidereal) << "the clock stood still";
    wait_for_command();
    // Only Start ran.
    EXPECT_EQ(calls(), 1);
    for (FL_OBJECT* o : {fd->start, fd->park, fd->go, fd->ra, fd->file, fd->catalog, fd->close})
        EXPECT_TRUE(fl_object_is_active(o));
    // The read-outs take no input, before a command and after it.
    for (FL_OBJECT* o : {fd->azi, fd->alt, fd->julian, fd->sidereal}) EXPECT_FALSE(fl_object_is_active(o));
    EXPECT_EQ(fd->start->col1, FL_COL1);
    EXPECT_EQ(fd->park->col1, FL_COL1);
    press(telparkC, fd->park);
    ASSERT_EQ(calls(), 2);
    EXPECT_EQ(call(2), Argv{"park"});
}

// A long output leaves the command log scrolled to its newest line, also
// when it opens on a failure.
TEST_F(TelescopeWindow, CommandLogShowsItsNewestLine)
{
    std::string reply;
    // A 200-line reply with exit status 1: the failure opens the log.
    for (int i = 1; i <= 200; i++) reply += "line " + std::to_string(i) + "\n";
    write_file(dir->file("reply"), reply);
    write_file(dir->file("status"), "1");
    press(telparkC, fd->park);
    settle();
    FD_CMDLOG* log = fl_get_command_log_fdstruct();
    ASSERT_TRUE(fl_form_is_visible(log->form));
    FL_OBJECT* b = log->browser;
    int last = fl_get_browser_maxline(b);
    // The log holds the 200 reply lines and the failure line, and the last line stays empty after
    // the final line feed.
    ASSERT_GT(last, 200);
    // The last visible line is topline + screenlines - 1, and it must reach the failure line at
    // last - 1.
    EXPECT_GE(fl_get_browser_topline(b) + fl_get_browser_screenlines(b) - 1, last - 1)
        << "top " << fl_get_browser_topline(b) << " of " << last;
    EXPECT_EQ(std::string(fl_get_browser_line(b, last - 1)), "tx failed with exit status 1");
}

// Go! to a target below the horizon asks first, naming the altitude; No
// runs nothing, Yes slews. Above the horizon nothing is asked.
TEST_F(TelescopeWindow, GoBelowTheHorizonAsksFirst)
{
    observatory.longitude = -14.5;
    observatory.latitude = 46.05;
    struct tm u = {};
    u.tm_year = 126, u.tm_mon = 11, u.tm_mday = 16, u.tm_hour = 20;
    time_t when = timegm(&u);
    vk_now = [&when] { return when; };
    // At hour angle 12 h the altitude is latitude + dec - 90, so dec
    // -6.05 puts the target 50 degrees below the northern horizon.
    TelescopeSetup probe = telescope;
    equtoaltaz_at(probe, observatory, when);
    // RA = sidereal time + 180 degrees puts the target at hour angle 12 h.
    telescope.ra = fmod(probe.lst + 180.0, 360.0);
    // dec = -50 + 90 - 46.05 = -6.05 gives an altitude of 46.05 - 6.05 - 90 = -50 degrees.
    telescope.dec = -50 + 90 - 46.05;
    TelescopeSetup expect = telescope;
    equtoaltaz_at(expect, observatory, when);
    ASSERT_NEAR(expect.alt, -50.0, 1e-6);

    // Answering No: one question, and no run.
    answer = 0;
    press(telgoC, fd->go);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_NE(questions[0].find("below the horizon"), std::string::npos) << questions[0];
    // The question names the altitude as formatted, -50:00:00.0.
    EXPECT_NE(questions[0].find("-50:00:00.0"), std::string::npos) << questions[0];
    EXPECT_EQ(calls(), 0);
    answer = 1;
    // Answering Yes asks again and then slews.
    press(telgoC, fd->go);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(calls(), 1);
    // Straight overhead: no question.
    telescope.dec = 46.05;
    press(telgoC, fd->go);
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(calls(), 2);
}

// An empty template runs nothing and says in the command log which
// setting is empty.
TEST_F(TelescopeWindow, EmptyTemplateIsNamedInTheLog)
{
    telescope.templates[TEL_START] = "";
    press(telstartC, fd->start);
    EXPECT_EQ(calls(), 0);
    EXPECT_TRUE(alerts.empty());
    std::vector<std::string> log = command_log();
    ASSERT_FALSE(log.empty());
    // rfind from position 0 finds only a match at the start, so this checks that the line begins
    // with the text.
    EXPECT_EQ(log.back().rfind("TEL_START is empty", 0), 0u) << log.back();
    EXPECT_TRUE(fl_form_is_visible(fl_get_command_log_fdstruct()->form));
    // The window takes input again after the refused press.
    EXPECT_TRUE(takes_input());
}

}  // namespace
