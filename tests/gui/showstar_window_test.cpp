// The clicked-object windows under a real X server: their layouts, the
// modal loops ended by Return, the Object input and the buttons, the
// read-outs, the zoomed view read back from the screen, the aperture
// counters with their re-measurement, the search radius, automatic
// astrometry into a recorded mail message and the identification chooser.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "astrometry.hpp"
#include "blink.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "mail.hpp"
#include "match_stars.hpp"
#include "message_form.hpp"
#include "showstar.hpp"
#include "showstar_form.hpp"
#include "support/memory_image.hpp"
#include "support/scripted_server.hpp"
#include "support/tempdir.hpp"
#include "support/toolkit.hpp"
#include "window_links.hpp"
#include "xf_context.hpp"
#include "gui_state.hpp"

namespace {

using vktest::settle;
using vktest::window_title;

// Drives the star and comet windows through the program's own entry points. Before each opening a
// timer is armed; it inspects the waiting window and ends it, either by triggering a button or
// through a background xdotool process that sends real pointer and key events. Before every test
// the fixture builds one synthetic frame with a known star, a grey colormap and a second window,
// so tests can check read-outs, screen pixels and whether other windows were deactivated. Alerts
// and appended observation lines are caught by hooks into file-level vectors, which the tests
// compare after the window returns.
constexpr double STAR_X = 100.3, STAR_Y = 70.6;

// What the window showed while it waited.
struct Seen {
    bool visible = false;
    std::string title;
    int w = 0, h = 0;
    // Label texts as shown, for example "x = 100.30"; object and dist are the contents of the two
    // inputs, not labels.
    std::string x, y, v, ra, dec, m, object, dist;
    // Whether the m= read-out is visible at all, kept apart from its text: an unmatched frame
    // hides it.
    bool m_shown = false;
    // Visibility of each button, which tells the mode: as the tests assert, mode 0 shows Accept
    // and Reject and mode 1 shows OK and Auto astr.
    bool accept = false, reject = false, ok = false, autoastr = false;
    // The defaults are the opposite of the state expected inside the window, so a look() that
    // never ran fails those checks.
    bool other_active = true, window_active = false;
};

// Each alert as "title|line1|line2", filled by the hook set in SetUp and cleared before each test.
std::vector<std::string> alerts;
// Lines appended to the mail message, in order, copied by the observation_appended hook.
std::vector<std::string> mail_lines;
// The second window shown in SetUp; its deactivated count tells whether the clicked-object window
// blocks other windows.
FL_FORM* other_form = nullptr;
// Run once the window is up and waiting; ends the window itself.
std::function<void()> while_open;
// Pid of a background xdotool process; open() waits for it after the window returns, so its keys
// cannot reach a later window; -1 when there is none.
pid_t helper = -1;

// Reads one form's widgets into a Seen. look_star and look_comet pass the matching members because
// the two form structs name their widgets alike but are different types.
Seen look(FL_FORM* form, FL_OBJECT* x, FL_OBJECT* y, FL_OBJECT* v, FL_OBJECT* ra, FL_OBJECT* dec, FL_OBJECT* m,
          FL_OBJECT* object, FL_OBJECT* dist, FL_OBJECT* accept, FL_OBJECT* reject, FL_OBJECT* ok,
          FL_OBJECT* autoastr)
{
    Seen s;
    s.visible = fl_form_is_visible(form);
    s.title = window_title(form->window);
    s.w = form->w;
    s.h = form->h;
    s.x = fl_get_object_label(x);
    s.y = fl_get_object_label(y);
    s.v = fl_get_object_label(v);
    s.ra = fl_get_object_label(ra);
    s.dec = fl_get_object_label(dec);
    s.m = fl_get_object_label(m);
    s.m_shown = fl_object_is_visible(m);
    s.object = fl_get_input(object);
    s.dist = fl_get_input(dist);
    s.accept = fl_object_is_visible(accept);
    s.reject = fl_object_is_visible(reject);
    s.ok = fl_object_is_visible(ok);
    s.autoastr = fl_object_is_visible(autoastr);
    // deactivated is a count; zero means the form takes input.
    s.other_active = other_form->deactivated == 0;
    s.window_active = form->deactivated == 0;
    return s;
}

Seen look_star()
{
    // gui.fd_Star is dereferenced without a check, so this is only called while the star window is
    // open.
    FD_Star* f = gui.fd_Star;
    return look(f->Star, f->x, f->y, f->v, f->ra, f->dec, f->m, f->object, f->dist, f->accept, f->reject, f->ok,
                f->autoastr);
}

Seen look_comet()
{
    FD_Comet* f = gui.fd_Comet;
    return look(f->Comet, f->x, f->y, f->v, f->ra, f->dec, f->m, f->object, f->dist, f->accept, f->reject, f->ok,
                f->autoastr);
}

// Presses Return with the pointer over the form (keys go to the window
// under the pointer), without waiting: the key arrives in the modal loop.
void press_return(FL_FORM* form)
{
    // A single xdotool process moves the pointer to (60,20) inside the window, waits 0.1 s so
    // keyboard focus follows the pointer, then sends Return; the pid goes to helper for open() to
    // wait on.
    helper = vktest::spawn_xdotool(
        {"mousemove", "--window", std::to_string(form->window), "60", "20", "sleep", "0.1", "key", "Return"});
}

// Runs the xdotool commands one after another in the background, %w
// standing for the form's window, without waiting for them.
pid_t run_xdotool(FL_FORM* form, const std::vector<std::string>& commands)
{
    // The script starts with a pause so the window's loop is already waiting, and pauses after
    // each command so each is handled before the next. Example: {"type 433", "key Tab"} gives
    // "sleep 0.1; xdotool type 433; sleep 0.1; xdotool key Tab; sleep 0.1".
    std::string script = "sleep 0.1";
    // Taken by value so the %w substitution leaves the caller's strings alone; only the first %w
    // of each command is replaced.
    for (std::string c : commands) {
        size_t p = c.find("%w");
        if (p != std::string::npos) c.replace(p, 2, std::to_string(form->window));
        script += "; xdotool " + c + "; sleep 0.1";
    }
    pid_t pid = -1;
    std::string sh = "sh", flag = "-c";
    // posix_spawnp wants non-const char pointers, hence the writable std::string buffers; the
    // array ends with nullptr.
    char* argv[] = {&sh[0], &flag[0], &script[0], nullptr};
    // A failed spawn returns -1, which open() treats as no helper to wait for.
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// 0xRRGGBB of a pixel of a window.
unsigned long pixel_rgb(Window w, int x, int y)
{
    Display* d = fl_get_display();
    // Flushes pending drawing so the pixel read back is what is already on the screen.
    XSync(d, False);
    XWindowAttributes at;
    XGetWindowAttributes(d, w, &at);
    XImage* im = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    // On failure 0xffffffff is returned, which no 24-bit colour can equal.
    if (!im) return 0xffffffff;
    unsigned long p = XGetPixel(im, 0, 0);
    XDestroyImage(im);
    XColor c;
    c.pixel = p;
    // Maps the pixel value back through the window's colormap to 16-bit channels; each is shifted
    // down 8 bits, so full red reads 0xff0000.
    XQueryColor(d, at.colormap, &c);
    return ((c.red >> 8) << 16) | ((c.green >> 8) << 8) | (c.blue >> 8);
}

// Fixture shared by every test. The toolkit is opened once per suite; globals, hooks, frame 0 and
// the other window are rebuilt before each test, and the other window is freed after it.
class ClickedObject : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without an X display the suite stops here, with the toolkit's explanation.
        ASSERT_TRUE(vktest::open_toolkit("showstar_window_test")) << vktest::no_display();
        ASSERT_TRUE(xf_context_from_toolkit());
    }
    void SetUp() override
    {
        init_globals();
        // Null hooks are installed first; the capturing hooks below are set after them.
        install_null_hooks();
        alerts.clear();
        mail_lines.clear();
        hooks.alert = [](const char* t, const char* a, const char* b) {
            // Title and both message lines are joined with |, so an empty second line leaves a
            // trailing "|", as in "Nothing found!||".
            alerts.push_back(std::string(t) + "|" + a + "|" + b);
        };
        astrometry_actions = AstrometryActions();
        // The lines go to the mail message, read first from an empty file.
        vktest::write_file(dir.file("night.mail"), "");
        mail.file = dir.file("night.mail");
        // Clears the loaded message so the first appended line reads night.mail afresh instead of
        // reusing an earlier test's lines.
        message_lines.clear();
        message_loaded = false;
        hooks.observation_appended.push_back([](const std::string& l) { mail_lines.push_back(l); });
        // Display levels 0 .. 127 as greys.
        state.top_level = 127;
        // Level l gets grey l*2*257 in each 16-bit channel: 127 gives 254*257 = 0xfefe, read back
        // as 0xfefefe, so no image grey equals the white 0xffffff of the aperture circle.
        for (int l = 0; l <= 127; l++) {
            XColor c;
            c.red = c.green = c.blue = static_cast<unsigned short>(l * 2 * 257);
            c.flags = DoRed | DoGreen | DoBlue;
            XAllocColor(fl_get_display(), xf_context.colormap, &c);
            // state.pixel maps each display level to the colour allocated for it.
            state.pixel[l] = static_cast<uint32_t>(c.pixel);
        }
        make_frame();
        // An ordinary second window at (10,10); through its deactivated count the tests see that
        // the clicked-object window blocks other windows while it is open.
        other_form = fl_bgn_form(FL_UP_BOX, 200, 100);
        fl_add_button(FL_NORMAL_BUTTON, 10, 10, 100, 30, "Other");
        fl_end_form();
        fl_set_form_position(other_form, 10, 10);
        fl_show_form(other_form, FL_PLACE_POSITION, FL_FULLBORDER, "Other window");
        settle();
    }
    void TearDown() override
    {
        fl_hide_form(other_form);
        fl_free_form(other_form);
        settle();
    }

    // Frame 0: a 200 x 150 image of sky 1000 with a Gaussian star of 50000
    // counts at (STAR_X, STAR_Y), a header WCS, matched with zero point 25,
    // one image star with its marker, and aperture radii 3 and 8.
    void make_frame()
    {
        state.nframes = 1;
        Frame& f = frame[0];
        // filename and info.name both hold the path; flat_image then replaces info, so the name is
        // set again below.
        f.filename = f.info.name = dir.file("night.fits");
        f.info = vktest::flat_image(200, 150, 1000);
        f.info.name = f.filename;
        for (int y = 0; y < 150; y++)
            for (int x = 0; x < 200; x++) {
                double r2 = (x - STAR_X) * (x - STAR_X) + (y - STAR_Y) * (y - STAR_Y);
                // Amplitude 50000/(2π·2.25) ≈ 3537 over the sky with σ² = 2.25 (σ = 1.5 px), so
                // the star sums to 50000 counts; the +0.5 rounds. The brightest pixel, (100,71),
                // has r² = 0.25 and a value of about 1000 + 3346 = 4346.
                f.info.pi[y][x] = static_cast<uint16_t>(1000 + 50000 / (2 * M_PI * 2.25) * exp(-r2 / 4.5) + 0.5);
            }
        f.info.sigma = 3.0f;
        // The inner and outer radii, 3 and 8, are the values the comet window's counters start
        // from.
        f.info.inner = 3.0f;
        f.info.outer = 8.0f;
        f.ngam = 2;
        f.vmin = 1000;
        f.vmax = 3000;
        set_lin(frame, 0);
        f.header.crval1 = 150;
        f.header.crval2 = 30;
        // crpix is one-based, so (101.3, 71.6) is the star's zero-based pixel (100.3, 70.6). The
        // header therefore puts RA 150, Dec 30 exactly on the star, which reads as 10:00:00.00 and
        // +30:00:00.0.
        f.header.crpix1 = 101.3;
        f.header.crpix2 = 71.6;
        // 1.5 arcsec per pixel; the negative sign makes RA grow toward lower x.
        f.header.cdelt1 = -1.5 / 3600;
        f.header.cdelt2 = 1.5 / 3600;
        f.header.proj = "-TAN";
        f.header.wcs_ok = 1;
        // Matched with a zero point, so the star's own ra/dec (187.5, -0.5) is shown instead of
        // the header's, and m is shown.
        f.matched = 1;
        f.match.magfac = 25.0f;
        f.year = 2026;
        f.month = 12;
        f.day = 16;
        // 03:25:12 UT is 12312/86400 = 0.14250 of a day, the 16.14250 of the mail line.
        f.hour = 3;
        f.minute = 25;
        f.second = 12.0f;
        f.has_time = 1;
        Star s;
        s.x = STAR_X;
        s.y = STAR_Y;
        // The star's position differs from the header's so the tests can tell which one was shown:
        // 187.5/15 = 12.5 h reads 12:30:00.00.
        s.ra = 187.5;
        s.dec = -0.5;
        // The flux the star window's v= read-out shows as 50000.
        s.flux = 50000;
        f.imagelist.s = {s};
        f.imagelist.n = 1;
        Marker m;
        m.x = static_cast<float>(STAR_X);
        m.y = static_cast<float>(STAR_Y);
        f.obj = {m};
        // A single marker at the star, with nobj and objmax set to match.
        f.nobj = f.objmax = 1;
    }

    // Opens the window with the action to run once it waits.
    int open(bool comet, int mode, std::string* name, std::function<void()> action)
    {
        // Arms a one-shot 300 ms timer, then calls showstar or showcomet, which block in their
        // modal loop. The timer runs the stored action, which must end the window or the call
        // never returns. The timer lambda has no captures and can only reach the action because it
        // lives in the global while_open.
        while_open = std::move(action);
        fl_add_timeout(300, [](int, void*) { while_open(); }, nullptr);
        // Always the first image star of frame 0, so a test changes that star to change the
        // clicked object.
        Star& s = frame[0].imagelist.s[0];
        int r = comet ? showcomet(frame, 0, s, mode, name) : showstar(frame, 0, s, mode, name);
        // Waits for the xdotool helper after the window has closed, so its keys or clicks cannot
        // land in the next window.
        if (helper > 0) {
            vktest::wait_exit(helper);
            helper = -1;
        }
        settle();
        return r;
    }

    // The star window in measuring mode with the canvas's check of the
    // Object text.
    int showstar_with_check(std::string* name, std::function<void()> action)
    {
        // Same timer scheme as open(), but passes object_text_accepted so that Accept first checks
        // the Object text; no helper is waited for here.
        while_open = std::move(action);
        fl_add_timeout(300, [](int, void*) { while_open(); }, nullptr);
        int r = showstar(frame, 0, frame[0].imagelist.s[0], SHOWSTAR_MEASURE, name, object_text_accepted);
        settle();
        return r;
    }

    // A fresh temporary directory for each test, holding the image path, the star lists and the
    // mail file.
    vktest::TempDir dir;
};

}  // namespace

// Builds each form without showing it and checks its size, labels and object classes, and the
// geometry and box of the free drawing area.
TEST_F(ClickedObject, Layouts)
{
    struct Obj {
        FL_OBJECT* o;
        const char* label;
        int objclass;
    };
    FD_Star* s = create_form_Star();
    EXPECT_EQ(s->Star->w, 390);
    EXPECT_EQ(s->Star->h, 515);
    const Obj star[] = {
        {s->accept, "Accept", FL_BUTTON}, {s->reject, "Reject", FL_BUTTON},   {s->x, "x=", FL_TEXT},
        {s->y, "y=", FL_TEXT},            {s->ra, "RA=", FL_TEXT},            {s->dec, "DEC=", FL_TEXT},
        {s->ok, "OK", FL_BUTTON},         {s->object, "Object", FL_INPUT},    {s->v, "v=", FL_TEXT},
        {s->windstarW, "", FL_FREE},      {s->identify, "Identify", FL_BUTTON}, {s->dist, "dist=", FL_INPUT},
        {s->autoastr, "Auto astr.", FL_BUTTON}, {s->m, "m=", FL_TEXT},
    };
    for (const Obj& o : star) {
        SCOPED_TRACE(o.label);
        EXPECT_STREQ(fl_get_object_label(o.o), o.label);
        EXPECT_EQ(o.o->objclass, o.objclass);
    }
    // dist accepts only floating-point text.
    EXPECT_EQ(s->dist->type, FL_FLOAT_INPUT);
    FL_Coord x, y, w, h;
    fl_get_object_geometry(s->windstarW, &x, &y, &w, &h);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(w, 370);
    EXPECT_EQ(h, 325);
    EXPECT_EQ(s->windstarW->boxtype, FL_FRAME_BOX);

    FD_Comet* c = create_form_Comet();
    EXPECT_EQ(c->Comet->w, 390);
    EXPECT_EQ(c->Comet->h, 575);
    const Obj comet[] = {
        {c->x, "x=", FL_TEXT},           {c->y, "y=", FL_TEXT},           {c->ra, "RA=", FL_TEXT},
        {c->dec, "DEC=", FL_TEXT},       {c->object, "Object", FL_INPUT}, {c->accept, "Accept", FL_BUTTON},
        {c->ok, "OK", FL_BUTTON},        {c->reject, "Reject", FL_BUTTON}, {c->inner, "Inner circle", FL_COUNTER},
        {c->outer, "Outer circle", FL_COUNTER}, {c->v, "v=", FL_TEXT}, {c->windcometW, "", FL_FREE},
        {c->identify, "Identify", FL_BUTTON}, {c->dist, "dist=", FL_INPUT}, {c->autoastr, "Auto astr.", FL_BUTTON},
        {c->m, "m=", FL_TEXT},
    };
    for (const Obj& o : comet) {
        SCOPED_TRACE(o.label);
        EXPECT_STREQ(fl_get_object_label(o.o), o.label);
        EXPECT_EQ(o.o->objclass, o.objclass);
    }
    // The inside flag is masked off, so only the placement above the counter is compared.
    EXPECT_EQ(c->inner->align & ~FL_ALIGN_INSIDE, FL_ALIGN_TOP);
    fl_get_object_geometry(c->windcometW, &x, &y, &w, &h);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 10);
    EXPECT_EQ(w, 375);
    EXPECT_EQ(h, 325);
    EXPECT_EQ(c->windcometW->boxtype, FL_EMBOSSED_BOX);

    FD_Matched_objects* m = create_form_Matched_objects();
    EXPECT_EQ(m->Matched_objects->w, 765);
    EXPECT_EQ(m->Matched_objects->h, 535);
    EXPECT_EQ(m->list->objclass, FL_BROWSER);
    EXPECT_EQ(m->list->type, FL_HOLD_BROWSER);
    EXPECT_STREQ(fl_get_object_label(m->accept), "Accept");
    EXPECT_STREQ(fl_get_object_label(m->cancel), "Cancel");
    // The forms are freed first, then the structs returned by create_form_* are deleted.
    fl_free_form(s->Star);
    fl_free_form(c->Comet);
    fl_free_form(m->Matched_objects);
    delete s;
    delete c;
    delete m;
}

TEST_F(ClickedObject, WithoutZeroPointTheMagnitudeIsADash)
{
    // Matched through the header alone: a sky position, but no photometric
    // zero point.
    frame[0].match.magfac = 0.0f;
    // Mode 1, so the timer ends each window through its OK button.
    for (bool comet : {false, true}) {
        SCOPED_TRACE(comet ? "comet window" : "star window");
        Seen seen;
        open(comet, 1, nullptr, [&] {
            seen = comet ? look_comet() : look_star();
            fl_trigger_object(comet ? gui.fd_Comet->ok : gui.fd_Star->ok);
        });
        EXPECT_TRUE(seen.m_shown);
        EXPECT_EQ(seen.m, "m = -");
        EXPECT_EQ(seen.ra, "RA = 12:30:00.00");
    }
}

TEST_F(ClickedObject, StarWindowAcceptsWithReturnAndShowsTheReadouts)
{
    // The name proposed in the Object input; in mode 0, Accept writes the input back into it.
    std::string name = "1998 AB12";
    Seen seen;
    int r = open(false, 0, &name, [&] {
        seen = look_star();
        // The typed text replaces the proposed one, cut to 30 characters on
        // Accept.
        fl_set_input(gui.fd_Star->object, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
        press_return(gui.fd_Star->Star);
    });
    EXPECT_EQ(r, SHOWSTAR_ACCEPT);
    // The 36 typed characters are cut to their first 30.
    EXPECT_EQ(name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.title, "Clicked object");
    EXPECT_EQ(seen.w, 390);
    EXPECT_EQ(seen.h, 515);
    EXPECT_EQ(seen.x, "x = 100.30");
    EXPECT_EQ(seen.y, "y = 70.60");
    EXPECT_EQ(seen.v, "v = 50000");
    EXPECT_EQ(seen.ra, "RA = 12:30:00.00");
    EXPECT_EQ(seen.dec, "DEC = -00:30:00.0");
    EXPECT_TRUE(seen.m_shown);
    EXPECT_EQ(seen.m, "m = 50.75");
    EXPECT_EQ(seen.object, "1998 AB12");
    // The search radius read-out with two decimals, 1.00 before any test changes it.
    EXPECT_EQ(seen.dist, "1.00");
    EXPECT_TRUE(seen.accept);
    EXPECT_TRUE(seen.reject);
    EXPECT_FALSE(seen.ok);
    EXPECT_FALSE(seen.autoastr);
    // While the window waits, the other window is deactivated and this one is not; after the
    // return the other window's count is back to zero.
    EXPECT_FALSE(seen.other_active);
    EXPECT_TRUE(seen.window_active);
    // gui.cstar still points at the clicked star after the window has closed.
    EXPECT_EQ(gui.cstar, &frame[0].imagelist.s[0]);
    EXPECT_FALSE(fl_form_is_visible(gui.fd_Star->Star));
    EXPECT_EQ(other_form->deactivated, 0);

    // Mode 1: OK and "Auto astr.", and Return is OK; the name is not written.
    name = "433";
    r = open(false, 1, &name, [&] {
        seen = look_star();
        fl_set_input(gui.fd_Star->object, "changed");
        press_return(gui.fd_Star->Star);
    });
    EXPECT_EQ(r, SHOWSTAR_OK);
    EXPECT_EQ(name, "433");
    EXPECT_FALSE(seen.accept);
    EXPECT_FALSE(seen.reject);
    EXPECT_TRUE(seen.ok);
    EXPECT_TRUE(seen.autoastr);

    // Reject; a null name leaves the input as it was.
    r = open(false, 0, nullptr, [&] {
        seen = look_star();
        fl_trigger_object(gui.fd_Star->reject);
    });
    EXPECT_EQ(r, SHOWSTAR_REJECT);
    // A null name leaves the "changed" typed in the previous opening in the input.
    EXPECT_EQ(seen.object, "changed");
}

TEST_F(ClickedObject, EndingAnObjectEditActsAsTheShownButton)
{
    // Typing a designation and ending the edit with Tab: Accept in mode 0
    // (the input has the focus), OK in mode 1 (after a click into it).
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        std::string name;
        // open(mode == 1, ...) uses the comet window for mode 1, so the Object inputs of both
        // windows are driven.
        int r = open(mode == 1, mode, &name, [&] {
            FL_FORM* form = mode == 1 ? gui.fd_Comet->Comet : gui.fd_Star->Star;
            FL_OBJECT* in = mode == 1 ? gui.fd_Comet->object : gui.fd_Star->object;
            // The pointer goes 20 px into the input, halfway down. Mode 0 only moves it there,
            // since the input already has the focus; mode 1 also clicks into it.
            helper = run_xdotool(form, {"mousemove --window %w " + std::to_string(in->x + 20) + " " +
                                            std::to_string(in->y + in->h / 2) + (mode == 1 ? " click 1" : ""),
                                        "type K00QC3W", "key Tab"});
        });
        EXPECT_EQ(r, mode == 0 ? SHOWSTAR_ACCEPT : SHOWSTAR_OK);
        // In mode 1 the name is not written back, so it stays empty.
        EXPECT_EQ(name, mode == 0 ? "K00QC3W" : "");
    }
    // A click on Reject after typing rejects: the edit that ends with the
    // click does not accept the object.
    std::string name;
    int r = open(false, 0, &name, [&] {
        FD_Star* s = gui.fd_Star;
        helper = run_xdotool(s->Star, {"mousemove --window %w " + std::to_string(s->object->x + 20) + " " +
                                           std::to_string(s->object->y + 10),
                                       "type 433",
                                       "mousemove --window %w " + std::to_string(s->reject->x + 20) + " " +
                                           std::to_string(s->reject->y + 10) + " click 1"});
    });
    EXPECT_EQ(r, SHOWSTAR_REJECT);
    EXPECT_EQ(name, "");
}

// A designation longer than the eight columns of the line is not cut into
// another name: Accept (as Return in the Object input) says so and the
// window stays for the correction.
TEST_F(ClickedObject, ObjectLongerThanADesignationIsRefused)
{
    // Two timers are needed: the first presses Accept with an overlong text, and the second
    // inspects the refusal and corrects the text.
    std::string name;
    std::vector<std::string> after_refusal;
    // The window's loop handles each Accept after the timer that pressed it.
    static std::function<void()> then;
    then = [&] {
        after_refusal = alerts;
        // Records whether the window survived the refusal, next to the alert texts.
        after_refusal.push_back(std::string("still open: ") + (fl_form_is_visible(gui.fd_Star->Star) ? "yes" : "no"));
        fl_set_input(gui.fd_Star->object, "K23A03C");
        fl_trigger_object(gui.fd_Star->accept);
    };
    const int r = showstar_with_check(&name, [&] {
        fl_set_input(gui.fd_Star->object, "C/2023 A3");
        fl_trigger_object(gui.fd_Star->accept);
        // Registered now, because Accept is handled only after this timer returns; the refusal
        // keeps the window looping, so the correction runs 300 ms later.
        fl_add_timeout(300, [](int, void*) { then(); }, nullptr);
    });
    EXPECT_EQ(r, SHOWSTAR_ACCEPT);
    EXPECT_EQ(after_refusal, (std::vector<std::string>{"Please enter object designation!|\"C/2023 A3\" is longer "
                                                       "than the 8 characters of a designation.|",
                                                       "still open: yes"}));
    // The corrected designation is what the second Accept writes.
    EXPECT_EQ(name, "K23A03C");
}

TEST_F(ClickedObject, SkyPositionFromTheHeaderOrBlank)
{
    Frame& f = frame[0];
    // Unmatched: there is no catalogue position or zero point, so the header WCS gives the
    // position and m is hidden.
    f.matched = 0;
    Seen seen;
    open(false, 0, nullptr, [&] {
        seen = look_star();
        fl_trigger_object(gui.fd_Star->reject);
    });
    // The header puts RA 150, Dec 30 on the star's pixel, and the star keeps it.
    EXPECT_EQ(seen.ra, "RA = 10:00:00.00");
    EXPECT_EQ(seen.dec, "DEC = +30:00:00.0");
    EXPECT_FALSE(seen.m_shown);
    EXPECT_NEAR(f.imagelist.s[0].ra, 150.0, 1e-9);
    EXPECT_NEAR(f.imagelist.s[0].dec, 30.0, 1e-9);

    // Without a header WCS there is no position at all; the star's ra is set to 1.0 to show that
    // it is left as it was.
    f.header.wcs_ok = 0;
    f.imagelist.s[0].ra = 1.0;
    open(false, 0, nullptr, [&] {
        seen = look_star();
        fl_trigger_object(gui.fd_Star->reject);
    });
    EXPECT_EQ(seen.ra, " ");
    EXPECT_EQ(seen.dec, " ");
    EXPECT_FALSE(seen.m_shown);
    EXPECT_EQ(f.imagelist.s[0].ra, 1.0);

    // Identify has no sky position to ask about.
    open(false, 1, nullptr, [&] {
        fl_trigger_object(gui.fd_Star->identify);
        fl_trigger_object(gui.fd_Star->ok);
    });
    EXPECT_EQ(alerts, std::vector<std::string>{"Nothing found!||"});
}

// Re-measures through the comet window's counters, then checks the counter bounds, the new
// centroid and flux, the sky position, the zoomed view's pixels, and what a radius pair without an
// annulus shows.
TEST_F(ClickedObject, CometCountersRemeasureTheObject)
{
    Frame& f = frame[0];
    f.info.aperture = 1;
    Star& s = f.imagelist.s[0];
    s.x = 99.0;  // off the centroid: the re-measurement moves it back
    s.y = 72.0;
    // bounds[0] and [1] are the inner and outer limits as opened; [2] is outer's after inner
    // becomes 4; [3] is inner's after outer becomes 10.
    double bounds[4][2];
    Seen before, after, failed;
    unsigned long cross = 0, ring = 0, image = 0;
    int r = open(true, 0, nullptr, [&] {
        FD_Comet* c = gui.fd_Comet;
        before = look_comet();
        fl_get_counter_bounds(c->inner, &bounds[0][0], &bounds[0][1]);
        fl_get_counter_bounds(c->outer, &bounds[1][0], &bounds[1][1]);
        // The inner radius: the frame's radius changes, the outer counter
        // may now go up to 50, and the star is measured again.
        fl_set_counter_value(c->inner, 4.0);
        // The handler is called directly, with argument 0, as a click would call it.
        innercircleC(c->inner, 0);
        fl_get_counter_bounds(c->outer, &bounds[2][0], &bounds[2][1]);
        fl_set_counter_value(c->outer, 10.0);
        outercircleC(c->outer, 0);
        fl_get_counter_bounds(c->inner, &bounds[3][0], &bounds[3][1]);
        after = look_comet();
        // The view: red cross-hair through the star, the inner circle
        // white, the image grey.
        ZoomView v = zoom_view(375, 325, 5, s.x, s.y);
        // The free area sits at (5,10) in the form, so the cross-hair's view coordinates are
        // shifted by that.
        int X = 5 + v.cross_x, Y = 10 + v.cross_y;
        // Row 20 lies on the cross-hair's vertical line above the star, so this pixel is the
        // cross's red.
        cross = pixel_rgb(c->Comet->window, X, 20);
        // One circle radius right of the cross centre lies on the inner circle of radius 4.
        ring = pixel_rgb(c->Comet->window, X + zoom_circle_radius(5, 4.0f), Y);
        // (20,20) is inside the free area, far from the cross and the circles, on image grey.
        image = pixel_rgb(c->Comet->window, 20, 20);
        // Radii that leave no annulus: nothing measured, the star stays.
        f.info.outer = f.info.inner;
        innercircleC(c->inner, 0);
        failed = look_comet();
        fl_trigger_object(c->reject);
    });
    EXPECT_EQ(r, SHOWSTAR_REJECT);
    EXPECT_EQ(before.title, "Clicked object");
    EXPECT_EQ(before.h, 575);
    // The limits keep each radius one away from the other: at first inner goes up to 8-1 = 7 and
    // outer starts at 3+1 = 4; inner 4 moves outer to 5..50, and outer 10 moves inner's top to 9.
    EXPECT_DOUBLE_EQ(bounds[0][0], 0.1);
    EXPECT_DOUBLE_EQ(bounds[0][1], 7.0);
    EXPECT_DOUBLE_EQ(bounds[1][0], 4.0);
    EXPECT_DOUBLE_EQ(bounds[1][1], 30.0);
    EXPECT_DOUBLE_EQ(bounds[2][0], 5.0);
    EXPECT_DOUBLE_EQ(bounds[2][1], 50.0);
    EXPECT_DOUBLE_EQ(bounds[3][0], 0.1);
    EXPECT_DOUBLE_EQ(bounds[3][1], 9.0);
    EXPECT_EQ(before.x, "x = 99.00");
    EXPECT_FLOAT_EQ(f.info.inner, 4.0f);
    // From (99, 72), the centroid comes back within 0.2 px of the true (100.3, 70.6).
    EXPECT_NEAR(s.x, STAR_X, 0.2);
    EXPECT_NEAR(s.y, STAR_Y, 0.2);
    // Flux within 5 % of 50000.
    EXPECT_NEAR(s.flux, 50000, 2500);
    char text[64];
    snprintf(text, sizeof text, "x = %.2f", s.x);
    EXPECT_EQ(after.x, text);
    EXPECT_EQ(after.v.rfind("v = ", 0), 0u);
    EXPECT_NE(after.v, "v = -");
    // The header WCS gives the new centroid's sky position.
    EXPECT_NEAR(s.ra, 150.0, 0.3 / 3600);
    EXPECT_NEAR(s.dec, 30.0, 0.3 / 3600);
    EXPECT_EQ(after.ra, "RA = 10:00:00.00");
    EXPECT_TRUE(after.m_shown);
    EXPECT_EQ(cross, 0xff0000u);
    EXPECT_EQ(ring, 0xffffffu);
    // Equal red and blue bytes mean a grey; white is excluded separately, since the greys top out
    // at 0xfefefe.
    EXPECT_EQ((image >> 16) & 255, image & 255) << std::hex << image;
    EXPECT_NE(image, 0xffffffu);
    EXPECT_EQ(failed.v, "v = -");
    EXPECT_EQ(failed.m, "m = -");
    // x is unchanged after the failure, so the star kept its last good centroid.
    EXPECT_EQ(failed.x, after.x);
}

TEST_F(ClickedObject, SearchRadiusIsKeptInRangeAndStays)
{
    std::vector<std::string> texts;
    open(false, 1, nullptr, [&] {
        FL_OBJECT* d = gui.fd_Star->dist;
        for (const char* t : {"0", "500", "2.5"}) {
            fl_set_input(d, t);
            // The handler is called directly; it clamps the value into 0.01..300 and rewrites the
            // input with two decimals.
            distanceC(d, 1);
            texts.push_back(fl_get_input(d));
        }
        fl_trigger_object(gui.fd_Star->ok);
    });
    EXPECT_EQ(texts, (std::vector<std::string>{"0.01", "300.00", "2.50"}));
    Seen seen;
    // A second opening shows the last value set, so the radius persists between openings.
    open(false, 1, nullptr, [&] {
        seen = look_star();
        fl_trigger_object(gui.fd_Star->ok);
    });
    EXPECT_EQ(seen.dist, "2.50");
}

TEST_F(ClickedObject, AutoAstrometryAppendsOneLinePerFrame)
{
    // Two frames of the same night, each with a star list holding the star.
    state.nframes = 2;
    // A copy of frame 0, with its own file and ten minutes later.
    frame[1] = frame[0];
    frame[1].filename = frame[1].info.name = dir.file("night2.fits");
    frame[1].minute = 35;
    for (int i = 0; i < 2; i++) {
        Frame& f = frame[i];
        // Each frame gets its star list beside its image, written with the same Julian date.
        ASSERT_EQ(write_star_list(dir.file(i == 0 ? "night.dat" : "night2.dat"), f, 2461390.6), VK_OK);
    }
    observatory.code = 20;
    open(false, 1, nullptr, [&] {
        fl_set_input(gui.fd_Star->object, "");
        // An empty Object is refused with an alert and nothing is written.
        autoastrC(gui.fd_Star->autoastr, STAR_WINDOW);
        fl_set_input(gui.fd_Star->object, "K00QC3W");
        // A valid designation writes one line per frame that has a time, two here.
        autoastrC(gui.fd_Star->autoastr, STAR_WINDOW);
        fl_trigger_object(gui.fd_Star->ok);
    });
    EXPECT_EQ(alerts, std::vector<std::string>{"Please enter object designation!||"});
    ASSERT_EQ(mail_lines.size(), 2u);
    const Star& s = frame[0].imagelist.s[0];
    // The first line is exactly what format_mpc_line makes from the catalogue position and the
    // flux.
    EXPECT_EQ(mail_lines[0], format_mpc_line("K00QC3W", 0, 187.5, -0.5, s.flux));
    EXPECT_EQ(mail_lines[0].substr(0, 32), "     K00QC3W  C2026 12 16.14250 ");
    // Frame 1 is ten minutes later: (12312 + 600)/86400 = 0.14944.
    EXPECT_EQ(mail_lines[1].substr(0, 32), "     K00QC3W  C2026 12 16.14944 ");
    // Typed texts that are neither designation nor positive number, and a
    // frame without observation time, write nothing.
    alerts.clear();
    mail_lines.clear();
    // Frame 1 loses its time, so only frame 0's line can be written.
    frame[1].has_time = 0;
    open(false, 1, nullptr, [&] {
        fl_set_input(gui.fd_Star->object, "-5");
        autoastrC(gui.fd_Star->autoastr, STAR_WINDOW);
        fl_set_input(gui.fd_Star->object, "(433)");
        // A number in parentheses is taken as asteroid number 433.
        autoastrC(gui.fd_Star->autoastr, STAR_WINDOW);
        fl_trigger_object(gui.fd_Star->ok);
    });
    EXPECT_EQ(alerts, (std::vector<std::string>{
                          "Please enter object designation!|\"-5\" is neither a designation nor a number above 0.|",
                          "No observation time!|Image " + dir.file("night2.fits") +
                              " has no observation time; Image parameters can enter one.|"}));
    ASSERT_EQ(mail_lines.size(), 1u);
    // The number is written zero-padded to five columns, with the designation columns left blank.
    EXPECT_EQ(mail_lines[0].substr(0, 14), "00433         ");
}

TEST_F(ClickedObject, ChooserShowsAndHides)
{
    show_nearby();
    settle();
    FD_Matched_objects* m = gui.fd_Matched_objects;
    // gui.fd_Matched_objects exists once show_nearby has run.
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(fl_form_is_visible(m->Matched_objects));
    EXPECT_EQ(window_title(m->Matched_objects->window), "Astrometry report");
    hide_nearby();
    settle();
    EXPECT_FALSE(fl_form_is_visible(m->Matched_objects));
}

namespace {

// Formats one record of a server reply: number in 5 columns, designation padded or cut to 18, then
// RA, Dec, magnitude with one decimal and distance with two. Example: (433, "Eros", ...) gives "
// 433 Eros", 14 spaces, then " 12:30:01.00 -00:30:02.0 11.2 0.50".
std::string check_line(int number, const char* desig, const char* ra, const char* dec, double mag, double dist)
{
    char b[160];
    snprintf(b, sizeof b, "%5d %-18.18s %s %s %.1f %.2f\n", number, desig, ra, dec, mag, dist);
    return b;
}

// What the chooser showed, and the clicked-object window around it.
struct ChooserSeen {
    bool visible = false;
    std::string title;
    std::vector<std::string> rows;
    // The selected browser line, counted from 1; 0 if no line is selected.
    int selected = 0;
    bool star_window_active = true, other_active = true;
    std::string object_after;
    bool star_window_active_after = false, other_active_after = true;
};
// Global because the timer callbacks are plain functions and cannot capture.
ChooserSeen chooser;
// Done with the open chooser: a row to select first (0: keep), then Accept
// or Cancel.
int select_row = 0;
bool press_accept = true;

// Runs after the chooser's Accept or Cancel has been handled: records the Object input and which
// windows take input, then presses OK to end the star window.
void after_chooser(int, void*)
{
    chooser.object_after = fl_get_input(gui.fd_Star->object);
    chooser.star_window_active_after = gui.fd_Star->Star->deactivated == 0;
    chooser.other_active_after = other_form->deactivated == 0;
    fl_trigger_object(gui.fd_Star->ok);
}

// Runs while the chooser waits: copies its rows, the preselected line and whether the other two
// windows take input, optionally selects a row, then presses Accept or Cancel and arms
// after_chooser.
void in_chooser(int, void*)
{
    FD_Matched_objects* m = gui.fd_Matched_objects;
    chooser.visible = fl_form_is_visible(m->Matched_objects);
    chooser.title = window_title(m->Matched_objects->window);
    // Browser lines are numbered from 1 to maxline.
    for (int i = 1; i <= fl_get_browser_maxline(m->list); i++) chooser.rows.push_back(fl_get_browser_line(m->list, i));
    chooser.selected = fl_get_browser(m->list);
    chooser.star_window_active = gui.fd_Star->Star->deactivated == 0;
    chooser.other_active = other_form->deactivated == 0;
    // 0 keeps the preselection.
    if (select_row > 0) fl_select_browser_line(m->list, select_row);
    fl_trigger_object(press_accept ? m->accept : m->cancel);
    fl_add_timeout(300, after_chooser, nullptr);
}

}  // namespace

TEST_F(ClickedObject, IdentifyOffersTheNearbyObjects)
{
    vktest::ServerScript script;
    // Four records: three good ones and one at Dec -91. 1998 AB12 and 2026 RX1 tie as nearest at
    // 0.20.
    script.reply = "Objects near the position\n" + check_line(433, "Eros", "12:30:01.00", "-00:30:02.0", 11.2, 0.50) +
                   check_line(0, "1998 AB12", "12:30:00.10", "-00:30:00.5", 17.5, 0.20) +
                   check_line(0, "2026 RX1", "12:29:59.90", "-00:29:59.0", 18.1, 0.20) +
                   // Beyond the pole: skipped, and the user is told so before choosing.
                   check_line(0, "2026 RX2", "12:30:00.00", "-91:00:00.0", 18.3, 0.10);
    vktest::ScriptedServer server(script);
    // Sends the lookups to the scripted server's port; this is reset to (0, 0) at the end.
    set_asteroid_connection_for_tests(server.port(), 5000);
    state.asteroid_server = "127.0.0.1";
    state.asteroid_id = "tester";
    // Every magnitude in the reply is brighter than this limit.
    state.asteroid_maxmag = 19.5f;
    // JD 2461390.5 is 2026-12-16 0h UT; adding 0.14250 gives the frame's 03:25:12.
    frame[0].jd = 2461390.64250;
    struct Case {
        const char* name;
        int row;
        bool accept;
        std::string object;
    };
    // Row 0 keeps the preselected 1998 AB12, whose packed form is J98A12B; row 1 is Eros, numbered
    // 433; Cancel leaves the input at the proposed "typed".
    const Case cases[] = {
        {"nearest preselected, unnumbered: packed designation", 0, true, "J98A12B"},
        {"numbered object: its number", 1, true, "433"},
        {"Cancel changes nothing", 1, false, "typed"},
    };
    // One server serves all the cases, so its exchange count rises by one per case.
    size_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chooser = ChooserSeen();
        select_row = c.row;
        press_accept = c.accept;
        std::string name = "typed";
        open(false, 1, &name, [&] {
            // Radius 2.50, later looked for in the first request.
            fl_set_input(gui.fd_Star->dist, "2.50");
            fl_trigger_object(gui.fd_Star->identify);
            // Added after the Identify press, which the loop handles once this timer returns; 800
            // ms leaves the request and the chooser time to appear.
            fl_add_timeout(800, in_chooser, nullptr);
        });
        std::vector<vktest::ServerExchange> ex = server.exchanges(++requests);
        ASSERT_EQ(ex.size(), requests);
        EXPECT_EQ(ex.back().identifier, "tester");
        // rfind from position 0 checks that the request begins with "check ".
        EXPECT_EQ(ex.back().request.rfind("check ", 0), 0u) << ex.back().request;
        EXPECT_TRUE(chooser.visible);
        EXPECT_EQ(chooser.title, "Astrometry report");
        ASSERT_EQ(chooser.rows.size(), 3u);
        // The designation keeps the 18 columns of the reply, in 19.
        EXPECT_EQ(chooser.rows[0], "  433  Eros" + std::string(14, ' ') + " 12:30:01.00 -00:30:02.0 11.20     0.50");
        EXPECT_EQ(chooser.selected, 2) << "the first of the two nearest";
        // While the chooser is open nothing else takes input; afterwards
        // the clicked-object window does again, the others stay inactive.
        EXPECT_FALSE(chooser.star_window_active);
        EXPECT_FALSE(chooser.other_active);
        EXPECT_TRUE(chooser.star_window_active_after);
        EXPECT_FALSE(chooser.other_active_after);
        EXPECT_EQ(chooser.object_after, c.object);
        EXPECT_FALSE(fl_form_is_visible(gui.fd_Matched_objects->Matched_objects));
        // The skipped -91 record is reported in the found-objects alert of each case.
        EXPECT_EQ(alerts, std::vector<std::string>{
                              "Objects found: 3|1 unreadable record of the server's reply was skipped|"});
        alerts.clear();
    }
    // The radius and the position went into the request.
    std::vector<vktest::ServerExchange> ex = server.exchanges(requests);
    // find("2.5") checks only that the radius text appears in the first request.
    EXPECT_NE(ex[0].request.find("2.5"), std::string::npos) << ex[0].request;
    set_asteroid_connection_for_tests(0, 0);
}

// Replies with no usable record give "Nothing found!", with a skip count on the second line when
// records were dropped.
TEST_F(ClickedObject, IdentifyWithoutAnswerSaysNothingFound)
{
    struct Case {
        const char* name;
        std::string reply;
        const char* alert;
    } cases[] = {
        {"no object", "Objects near the position\n", "Nothing found!||"},
        {"only unreadable records",
         check_line(433, "Eros", "25:00:00.00", "-00:30:02.0", 11.2, 0.50) +
             check_line(0, "1998 AB12", "12:30:00.10", "+89:61:00.0", 17.5, 0.20),
         "Nothing found!|2 unreadable records of the server's reply were skipped|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        vktest::ServerScript script;
        script.reply = c.reply;
        vktest::ScriptedServer server(script);
        set_asteroid_connection_for_tests(server.port(), 5000);
        state.asteroid_server = "127.0.0.1";
        state.asteroid_id = "tester";
        open(false, 1, nullptr, [&] {
            fl_trigger_object(gui.fd_Star->identify);
            // No chooser opens here, so the 800 ms timer ends the window with OK.
            fl_add_timeout(800, [](int, void*) { fl_trigger_object(gui.fd_Star->ok); }, nullptr);
        });
        EXPECT_EQ(server.exchanges(1).size(), 1u);
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
    }
    set_asteroid_connection_for_tests(0, 0);
}

// A server that ends the connection before its reply's end failed: the
// identification says so ("Server timeout or error", naming a partial
// reply) and not "Nothing found!"; with no identifier set nothing is asked
// and nothing is found. The progress window is the toolkit's own.
TEST_F(ClickedObject, IdentifyTellsAFailedServerFromAnEmptySky)
{
    // Message hooks that show real windows, so the progress window is the toolkit's; the last
    // check in the loop asserts it is gone afterwards.
    install_message_hooks();
    const std::string two = check_line(433, "Eros", "12:30:01.00", "-00:30:02.0", 11.2, 0.50) +
                            check_line(0, "1998 AB12", "12:30:00.10", "-00:30:00.5", 17.5, 0.20);
    struct Case {
        const char* name;
        vktest::ServerScript script;
        const char* identifier;
        const char* alert;
    };
    std::vector<Case> cases;
    {
        vktest::ServerScript s;
        // The server closes after reading the request and sends nothing.
        s.reply_mode = vktest::ServerScript::Reply::CloseAfterRequest;
        cases.push_back({"closed after the request", s, "tester", "Server timeout or error||"});
        // The same script with reset set, copied into a second case.
        s.reset = true;
        cases.push_back({"reset after the request", s, "tester", "Server timeout or error||"});
    }
    {
        vktest::ServerScript s;
        s.reply = "Objects near the position\n" + two;
        // Stops 5 bytes before the end, inside the second record's tail "0.20\n", so only one
        // whole record arrives.
        s.close_after = s.reply.size() - 5;
        cases.push_back({"cut inside the second object", s, "tester",
                         "Server timeout or error|The reply broke off after 1 object; the partial list was not used|"});
        // The same cut script, but with an empty identifier no request is made.
        cases.push_back({"no identifier set", s, "", "Nothing found!||"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        vktest::ScriptedServer server(c.script);
        set_asteroid_connection_for_tests(server.port(), 5000);
        state.asteroid_server = "127.0.0.1";
        state.asteroid_id = c.identifier;
        open(false, 1, nullptr, [&] {
            fl_trigger_object(gui.fd_Star->identify);
            fl_add_timeout(800, [](int, void*) { fl_trigger_object(gui.fd_Star->ok); }, nullptr);
        });
        // *c.identifier is 0 only for the empty identifier; that case expects no exchange and
        // passes 300 instead of 5000.
        EXPECT_EQ(server.exchanges(1, *c.identifier ? 5000 : 300).size(), *c.identifier ? 1u : 0u);
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
        // Short-circuits when no message form was ever built.
        EXPECT_FALSE(gui.fd_Message && fl_form_is_visible(gui.fd_Message->Message));
    }
    set_asteroid_connection_for_tests(0, 0);
}
