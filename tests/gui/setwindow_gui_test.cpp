// The Settings window under a real X server. show_settings runs its own
// loop, so each test drives it from a toolkit timeout inside that loop:
// it reads and edits the pages (fl_set_input plus the callback), then
// presses Save or Close with fl_trigger_object.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "blink.hpp"
#include "hooks.hpp"
#include "mail_form.hpp"
#include "settings.hpp"
#include "setwindow_form.hpp"
#include "support/run_program.hpp"
#include "support/tempdir.hpp"
#include "support/toolkit.hpp"
#include "gui_state.hpp"

namespace {

using vktest::read_file;
using vktest::settle;
using vktest::window_title;
using vktest::write_file;

using vktest::input;
using vktest::enter;

void toggle(FL_OBJECT* button)
{
    fl_set_button(button, !fl_get_button(button));
    fl_call_object_callback(button);
}

// The script runs every 20 ms inside the window's loop until it returns
// false; one that never lets the window go is stopped after ten seconds.
std::function<bool()> script;
int ticks = 0;
bool timed_out = false;

void tick(int, void*)
{
    if (!script) return;
    if (++ticks > 500) {
        timed_out = true;
        script = nullptr;
        fl_trigger_object(gui.fd_Settings->close);
        return;
    }
    if (script()) fl_add_timeout(20, tick, nullptr);
}

// Opens the window and runs the script inside its loop; returns when the
// window is left.
void run_window(std::function<bool()> s)
{
    script = std::move(s);
    ticks = 0;
    timed_out = false;
    fl_add_timeout(20, tick, nullptr);
    show_settings(nullptr, 10);
    script = nullptr;
    EXPECT_FALSE(timed_out) << "the window was not left";
}

// Runs `once` at the first tick after the tab folder has been drawn (it
// picks its shown page only then, which a busy machine delays past the
// first tick), then presses `button`.
void run_then(FL_OBJECT* FD_Settings::*button, std::function<void()> once)
{
    run_window([button, once] {
        if (fl_get_active_folder_number(gui.fd_Settings->folder) == 0) return true;
        if (once) once();
        fl_trigger_object(gui.fd_Settings->*button);
        return false;
    });
}

bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class SettingsWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(vktest::open_toolkit("setwindow_gui_test")) << vktest::no_display();
    }

    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        install_settings_window();
        hooks.alert = [this](const char* t, const char*, const char*) { alerts.push_back(t); };
        const char* old = getenv("HOME");
        had_home = old != nullptr;
        if (had_home) old_home = old;
        setenv("HOME", home.path().c_str(), 1);
        rc = home.file(".vornaskelrc");
    }
    void TearDown() override
    {
        if (had_home) setenv("HOME", old_home.c_str(), 1);
        else unsetenv("HOME");
        install_null_hooks();
        settle();
    }

    vktest::TempDir home;
    std::string rc, old_home;
    bool had_home = false;
    std::vector<std::string> alerts;
};

}  // namespace

TEST_F(SettingsWindow, EveryPageShowsTheGoldenFileAndSaveWritesItBackUnchanged)
{
    const std::string golden = read_file(VK_SOURCE_DIR "/tests/golden/settings_all_keys.rc");
    write_file(rc, golden);
    ASSERT_EQ(load_settings(), VK_OK);
    write_file(rc, "");

    run_then(&FD_Settings::save, [] {
        FD_Settings* w = gui.fd_Settings;
        EXPECT_EQ(window_title(w->Settings->window), "Settings");
        EXPECT_EQ(fl_get_active_folder_name(w->folder), std::string("Catalogs"));
        const FD_Set_catalogs* c = gui.fd_Set_catalogs;
        EXPECT_EQ(input(c->usno), "/cd/usno");
        EXPECT_EQ(input(c->act), "/cd/act");
        EXPECT_EQ(input(c->gsc_north), "/cd/gsc/north");
        EXPECT_EQ(input(c->gsc_south), "/cd/gsc/south");
        const FD_Set_observatory* o = gui.fd_Set_observatory;
        EXPECT_EQ(input(o->observatory), "106");
        EXPECT_EQ(input(o->observer), "J. Smith");
        EXPECT_EQ(input(o->telescope), "0.6-m f/3.3 reflector");
        EXPECT_EQ(input(o->instrument), "CCD camera");
        EXPECT_EQ(input(o->longitude), "-14.527778");
        EXPECT_EQ(input(o->latitude), "46.043889");
        const FD_Set_display* d = gui.fd_Set_display;
        EXPECT_EQ(fl_get_button(d->color), 1);
        EXPECT_EQ(fl_get_button(d->inverse), 1);
        EXPECT_DOUBLE_EQ(fl_get_counter_value(d->delay), 1.5);
        EXPECT_EQ(input(d->autolevel), "0.025");
        EXPECT_EQ(input(d->width), "1200");
        EXPECT_EQ(input(d->height), "800");
        EXPECT_FALSE(fl_object_is_active(d->width));
        EXPECT_FALSE(fl_object_is_active(d->height));
        const FD_Set_mail* m = gui.fd_Set_mail;
        EXPECT_EQ(input(m->to), "obs@example.org");
        EXPECT_EQ(input(m->cc), "me@example.org");
        EXPECT_EQ(input(m->subject), "MPC report");
        EXPECT_EQ(input(m->file), "/home/me/report.mail");
        const FD_Commands* t = gui.fd_Commands;
        EXPECT_EQ(input(t->start), "tx start");
        EXPECT_EQ(input(t->point), "tx point ra=RA dec=DEC");
        EXPECT_EQ(input(t->park), "tx park");
        EXPECT_EQ(input(t->where), "tx where");
        EXPECT_EQ(input(t->zero), "tx zero ra=RA dec=DEC");
        EXPECT_EQ(input(t->center), "tx center ra=RA dec=DEC");
        const FD_Set_ccd* ccd = gui.fd_Set_ccd;
        EXPECT_EQ(input(ccd->gettemp), "tx gettemp");
        EXPECT_EQ(input(ccd->settemp), "tx settemp TEMP");
        EXPECT_EQ(input(ccd->expose), "tx expose time=TIME file=FILE");
        const FD_Set_count* n = gui.fd_Set_count;
        EXPECT_EQ(input(n->sigma), "4.2");  // 4.25 in single precision lies below
        EXPECT_EQ(input(n->minbright), "76");
        EXPECT_EQ(input(n->minstar), "3");
        EXPECT_EQ(input(n->gridsize), "40");
        EXPECT_EQ(input(n->border), "5");
        EXPECT_EQ(input(n->satlevel), "60000");
        EXPECT_EQ(fl_get_button(n->aperture), 0);
        EXPECT_EQ(input(n->inner), "2.5");
        EXPECT_EQ(input(n->outer), "8.0");
        const FD_Set_match* mt = gui.fd_Set_match;
        EXPECT_EQ(input(mt->minconst), "12.5");
        EXPECT_EQ(input(mt->mindist), "25.0");
        EXPECT_EQ(input(mt->starerror), "2.5");
        EXPECT_EQ(input(mt->maxres), "1.5");
        EXPECT_EQ(input(mt->initconst), "30");
        EXPECT_EQ(input(mt->starconst), "10");
        EXPECT_EQ(input(mt->minmag), "0.5");
        EXPECT_EQ(input(mt->maxmag), "16.5");
        EXPECT_EQ(input(mt->extarea), "0.50");
        FL_OBJECT* fits[5] = {mt->fit1, mt->fit2, mt->fit3, mt->fit4, mt->fit5};
        for (int k = 0; k < 5; k++) EXPECT_EQ(fl_get_button(fits[k]), k == 2 ? 1 : 0) << "order " << k + 1;
        EXPECT_EQ(input(gui.fd_Set_help->browser), "firefox");
        EXPECT_EQ(input(gui.fd_Set_help->helpfile), "/usr/share/doc/vk/manual.html");
        EXPECT_EQ(input(gui.fd_Set_asteroid->address), "127.0.0.1");
        EXPECT_EQ(input(gui.fd_Set_asteroid->id), "vk");
        EXPECT_EQ(input(gui.fd_Set_asteroid->maxmag), "21.8");
    });
    EXPECT_FALSE(fl_form_is_visible(gui.fd_Settings->Settings));
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(read_file(rc), golden);
}

TEST_F(SettingsWindow, AnEditOnEachPageIsStoredAtOnceAndCloseWritesNothing)
{
    run_then(&FD_Settings::close, [] {
        enter(gui.fd_Set_catalogs->act, "/cd/act");
        enter(gui.fd_Set_observatory->observatory, "058");
        enter(gui.fd_Set_observatory->longitude, "15.5");
        enter(gui.fd_Set_display->autolevel, "0.015");
        enter(gui.fd_Set_mail->file, "/home/me/mpc.txt");
        enter(gui.fd_Commands->park, "tx park now");
        enter(gui.fd_Set_ccd->expose, "tx expose TIME");
        enter(gui.fd_Set_count->gridsize, "50");
        toggle(gui.fd_Set_count->aperture);
        enter(gui.fd_Set_match->maxres, "2.5");
        fl_set_button(gui.fd_Set_match->fit4, 1);
        fl_call_object_callback(gui.fd_Set_match->fit4);
        enter(gui.fd_Set_help->helpfile, "/doc/manual.html");
        enter(gui.fd_Set_asteroid->maxmag, "99");
        EXPECT_EQ(input(gui.fd_Set_observatory->observatory), "58");
        EXPECT_EQ(input(gui.fd_Set_observatory->longitude), "15.500000");
        EXPECT_EQ(input(gui.fd_Set_asteroid->maxmag), "99");
    });
    EXPECT_EQ(catalog[CAT_ACT].path, "/cd/act");
    EXPECT_EQ(observatory.code, 58);
    EXPECT_DOUBLE_EQ(observatory.longitude, 15.5);
    EXPECT_FLOAT_EQ(state.autolevel_high, 0.015f);
    EXPECT_EQ(mail.file, "/home/me/mpc.txt");
    EXPECT_EQ(mail.file, "/home/me/mpc.txt");
    EXPECT_EQ(telescope.templates[TEL_PARK], "tx park now");
    EXPECT_EQ(telescope.templates[CCD_EXPOSE], "tx expose TIME");
    EXPECT_EQ(defvals.info.gridsize, 50);
    EXPECT_EQ(defvals.info.aperture, 0);
    EXPECT_FLOAT_EQ(defvals.match.maxres, 2.5f);
    EXPECT_EQ(defvals.match.fitorder, 4);
    EXPECT_EQ(state.helpfile, "/doc/manual.html");
    EXPECT_FLOAT_EQ(state.asteroid_maxmag, 99.0f);
    EXPECT_TRUE(alerts.empty());
    EXPECT_FALSE(file_exists(rc));

    // The next opening shows the values now in memory.
    run_then(&FD_Settings::close, [] {
        EXPECT_EQ(input(gui.fd_Set_match->maxres), "2.5");
        EXPECT_EQ(fl_get_button(gui.fd_Set_match->fit4), 1);
        EXPECT_EQ(fl_get_button(gui.fd_Set_count->aperture), 0);
    });
    EXPECT_FALSE(file_exists(rc));
}

// Set while an edit runs; the alert's timer notes whether it came then.
bool editing = false, alert_during_edit = false;

void close_alert(int, void*)
{
    alert_during_edit = editing;
    fl_hide_alert();
}

TEST_F(SettingsWindow, LetterObservatoryCodesAreTakenAndSaved)
{
    observatory.code = 568;
    run_then(&FD_Settings::close, nullptr);
    // A typo (letter O for a zero) is refused in an alert, which the timer
    // closes; the input shows the code kept. (The edits run outside the
    // window's loop: its script timer would fire again inside the alert.)
    for (const char* typo : {"1O6", "106 x", "0588"}) {
        SCOPED_TRACE(typo);
        alert_during_edit = false;
        fl_add_timeout(300, close_alert, nullptr);
        editing = true;
        enter(gui.fd_Set_observatory->observatory, typo);
        editing = false;
        EXPECT_TRUE(alert_during_edit);
        EXPECT_EQ(input(gui.fd_Set_observatory->observatory), "568");
        EXPECT_EQ(observatory.code, 568);
    }
    run_then(&FD_Settings::save, [] {
        // The input takes letters: codes such as K88 are typed into it.
        EXPECT_EQ(gui.fd_Set_observatory->observatory->type, FL_NORMAL_INPUT);
        enter(gui.fd_Set_observatory->observatory, "k88");
        EXPECT_EQ(input(gui.fd_Set_observatory->observatory), "K88");
    });
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(observatory.code, 'K' * 100 + 88);
    EXPECT_NE(read_file(rc).find("\nOBSERVATORY K88\n"), std::string::npos);
}

TEST_F(SettingsWindow, ColorInverseAndDelayReachOnlyTheFileAndOnlyOnSave)
{
    state.delay = 0.5f;
    run_then(&FD_Settings::close, [] {
        toggle(gui.fd_Set_display->color);
        fl_set_counter_value(gui.fd_Set_display->delay, 2.0);
    });
    EXPECT_EQ(state.color, 0);
    EXPECT_FLOAT_EQ(state.delay, 0.5f);
    EXPECT_FALSE(file_exists(rc));

    run_then(&FD_Settings::save, [] {
        // Shown from state again at the next opening.
        EXPECT_EQ(fl_get_button(gui.fd_Set_display->color), 0);
        EXPECT_DOUBLE_EQ(fl_get_counter_value(gui.fd_Set_display->delay), 0.5);
        toggle(gui.fd_Set_display->color);
        toggle(gui.fd_Set_display->inverse);
        fl_set_counter_value(gui.fd_Set_display->delay, 2.0);
    });
    std::string text = read_file(rc);
    EXPECT_NE(text.find("DISPLAY_COLOR 1\n"), std::string::npos);
    EXPECT_NE(text.find("DISPLAY_INVERSE 1\n"), std::string::npos);
    EXPECT_NE(text.find("DISPLAY_DELAY 2.0\n"), std::string::npos);
    EXPECT_EQ(state.color, 0);
    EXPECT_EQ(state.inverse, 0);
    EXPECT_FLOAT_EQ(state.delay, 0.5f);
}

TEST_F(SettingsWindow, AFailedSaveKeepsTheWindowOpenWithItsDisplayButtons)
{
    // Save cannot create its file in a directory that does not exist.
    const std::string missing = home.file("gone");
    setenv("HOME", missing.c_str(), 1);
    int phase = 0;
    run_window([&] {
        FD_Settings* w = gui.fd_Settings;
        if (phase == 0) {
            toggle(gui.fd_Set_display->color);
            fl_trigger_object(w->save);
        } else if (phase == 1) {
            // Still open, the toggled button still set.
            EXPECT_TRUE(settings_open());
            EXPECT_TRUE(fl_form_is_visible(w->Settings));
            EXPECT_EQ(fl_get_button(gui.fd_Set_display->color), 1);
            setenv("HOME", home.path().c_str(), 1);
            fl_trigger_object(w->save);
            return false;
        }
        phase++;
        return true;
    });
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "Can't open parameter file");
    EXPECT_NE(read_file(rc).find("DISPLAY_COLOR 1\n"), std::string::npos);
    EXPECT_FALSE(settings_open());
}

TEST_F(SettingsWindow, OpeningItWhileOpenRaisesItWithoutASecondLoop)
{
    bool returned = false;
    run_window([&] {
        enter(gui.fd_Set_mail->to, "typed@example.org");
        fl_set_input(gui.fd_Set_mail->cc, "not yet entered");
        toggle(gui.fd_Set_display->inverse);
        // The menu item again: returns at once, the window stays as it is.
        show_settings(nullptr, 10);
        returned = true;
        EXPECT_TRUE(settings_open());
        EXPECT_TRUE(fl_form_is_visible(gui.fd_Settings->Settings));
        EXPECT_EQ(input(gui.fd_Set_mail->cc), "not yet entered");
        EXPECT_EQ(fl_get_button(gui.fd_Set_display->inverse), 1);
        fl_trigger_object(gui.fd_Settings->close);
        return false;
    });
    EXPECT_TRUE(returned);
    EXPECT_EQ(mail.to, "typed@example.org");
    EXPECT_FALSE(settings_open());
    EXPECT_FALSE(fl_form_is_visible(gui.fd_Settings->Settings));
}

TEST_F(SettingsWindow, UnsetTextsAndAnOrderOutsideTheRangeLeaveTheInputsAsTheyWere)
{
    // With no asteroid server set the input is empty and Save writes no line.
    run_then(&FD_Settings::save, [] {
        EXPECT_EQ(input(gui.fd_Set_asteroid->address), "");
        set_set_fitorder(2);
    });
    EXPECT_EQ(read_file(rc).find("ASTEROID_SERVER"), std::string::npos);

    // A hand-edited order of 7 leaves the buttons as they were.
    defvals.match.fitorder = 7;
    run_then(&FD_Settings::close, [] {
        EXPECT_EQ(fl_get_button(gui.fd_Set_match->fit2), 1);
        EXPECT_EQ(fl_get_button(gui.fd_Set_match->fit1), 0);
    });
    EXPECT_EQ(defvals.match.fitorder, 7);
}

TEST_F(SettingsWindow, TypingIntoAnInputAndPressingTabStoresIt)
{
    // The keys go to the window under the pointer, so typing starts only once
    // the window is on the screen; a try whose keys went astray (the machine
    // busy while the window came up) is repeated on a cleared input.
    pid_t typer = -1;
    int tries = 0, waited = 0;
    run_window([&] {
        FL_OBJECT* usno = gui.fd_Set_catalogs->usno;
        if (typer < 0) {
            XWindowAttributes a;
            Window w = usno->form->window;
            if (!w || !XGetWindowAttributes(fl_get_display(), w, &a) || a.map_state != IsViewable) return true;
            fl_set_input(usno, "");
            tries++;
            waited = 0;
            typer = vktest::spawn_xdotool({"mousemove", "--window", std::to_string(w), std::to_string(usno->x + 20),
                                           std::to_string(usno->y + 15), "sleep", "0.2", "click", "1", "type",
                                           "--delay", "20", "/data/usno"});
            EXPECT_GT(typer, 0);
            return typer > 0;
        }
        int status = 0;
        if (typer > 0 && waitpid(typer, &status, WNOHANG) == typer) {
            typer = 0;
            vktest::run_program({"xdotool", "key", "Tab"});
        }
        if (typer == 0 && catalog[CAT_USNO].path == "/data/usno") {
            fl_trigger_object(gui.fd_Settings->close);
            return false;
        }
        if (typer == 0 && ++waited > 50 && tries < 3) typer = -1;
        return true;
    });
    EXPECT_EQ(catalog[CAT_USNO].path, "/data/usno");
}

TEST_F(SettingsWindow, TypedLineEndsNeverBreakTheFile)
{
    run_then(&FD_Settings::save, [] {
        enter(gui.fd_Set_observatory->observer, "Evil\nUSNO_PATH /stolen");
        enter(gui.fd_Commands->start, "tx start\rDISPLAY_WIDTH 1");
    });
    init_globals();
    ASSERT_EQ(load_settings(), VK_OK);
    EXPECT_EQ(catalog[CAT_USNO].path, "");
    EXPECT_EQ(state.width, 1000);
    // The input drops the control characters or the file turns them into
    // blanks: either way each value stays on its own line.
    EXPECT_NE(observatory.observer.find("USNO_PATH /stolen"), std::string::npos);
    EXPECT_NE(telescope.templates[TEL_START].find("DISPLAY_WIDTH 1"), std::string::npos);
}

TEST_F(SettingsWindow, TheMailPagesFileReloadsAnOpenMailWindowAndItsFields)
{
    const std::string first = home.file("first.txt"), second = home.file("second.txt");
    write_file(first, "one\n");
    write_file(second, "two\nthree\n");
    mail.file = first;
    edit_mail(nullptr, 11);
    ASSERT_NE(gui.fd_Mail, nullptr);
    ASSERT_EQ(fl_get_browser_maxline(gui.fd_Mail->message), 1);
    run_then(&FD_Settings::close, [&] {
        enter(gui.fd_Set_mail->to, "obs@example.org");
        enter(gui.fd_Set_mail->file, second);
    });
    EXPECT_EQ(input(gui.fd_Mail->to), "obs@example.org");
    EXPECT_EQ(input(gui.fd_Mail->file), second);
    ASSERT_EQ(fl_get_browser_maxline(gui.fd_Mail->message), 2);
    EXPECT_STREQ(fl_get_browser_line(gui.fd_Mail->message, 1), "two");
    EXPECT_STREQ(fl_get_browser_line(gui.fd_Mail->message, 2), "three");
    close_mail();
}
