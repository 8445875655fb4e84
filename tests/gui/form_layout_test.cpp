// Every window built by its own builder under a real X server, measured with
// the toolkit's string widths at the fonts each object uses: each label and
// button text fits its box, a label drawn beside its object stays inside the
// window and clear of its neighbours, and no two objects cover each other.
// Also: the lists that show 80-column lines, the progress texts, the tabs of
// the Settings window, the blink window at a narrower size, and where the two
// main windows open at start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/toolkit.hpp"
#include "gui_state.hpp"
// After the toolkit: the harness drops Xlib macros the toolkit's headers use.
#include "gui/xharness.hpp"

#include "asteroids/asteroids.hpp"
#include "blink.hpp"
#include "blinkgui_canvas.hpp"
#include "blinkgui_forms.hpp"
#include "catalogs_form.hpp"
#include "error_form.hpp"
#include "hooks.hpp"
#include "mail_form.hpp"
#include "message_form.hpp"
#include "newwcs.hpp"
#include "newwcs_form.hpp"
#include "options_form.hpp"
#include "parameters_form.hpp"
#include "report_form.hpp"
#include "setwindow_form.hpp"
#include "showstar.hpp"
#include "showstar_form.hpp"
#include "telescope_form.hpp"

namespace {

using vktest::settle;

// The toolkit draws a label this far from the edge of the box it is drawn
// in, and a label beside an object this far from the object.
constexpr int kMargin = 5;
// A label beside an object keeps clearly more than that distance from any
// other object, so that it is read as belonging to its own.
constexpr int kClear = kMargin + 3;

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int right() const { return x + w; }
    int bottom() const { return y + h; }
    bool empty() const { return w <= 0 || h <= 0; }
    bool intersects(const Rect& o) const
    {
        return !empty() && !o.empty() && x < o.right() && o.x < right() && y < o.bottom() && o.y < bottom();
    }
    bool contains(const Rect& o) const
    {
        return o.x >= x && o.y >= y && o.right() <= right() && o.bottom() <= bottom();
    }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    Rect widened(int dx) const { return {x - dx, y, w + 2 * dx, h}; }
};

std::string str(const Rect& r)
{
    std::ostringstream s;
    s << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
    return s.str();
}

Rect box_of(const FL_OBJECT* o)
{
    return {o->x, o->y, o->w, o->h};
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string l;
    while (std::getline(s, l)) out.push_back(l);
    return out;
}

// Width and height of a text, line by line, at a style and size.
int text_width(int style, int size, const std::string& text)
{
    int w = 0;
    for (const std::string& l : lines_of(text))
        w = std::max(w, fl_get_string_width(style, size, l.c_str(), static_cast<int>(l.size())));
    return w;
}

int text_height(int style, int size, const std::string& text)
{
    int asc = 0, desc = 0;
    int line = fl_get_char_height(style, size, &asc, &desc);
    return line * static_cast<int>(std::max<size_t>(1, lines_of(text).size()));
}

std::string label_of(const FL_OBJECT* o)
{
    return o->label ? o->label : "";
}

// Labels that are drawn: not empty, not one of the toolkit's symbols.
bool has_text(const FL_OBJECT* o)
{
    std::string l = label_of(o);
    return !l.empty() && l[0] != '@';
}

// Buttons that draw a light or a check mark left of an inside label.
bool has_indicator(const FL_OBJECT* o)
{
    return o->objclass == FL_LIGHTBUTTON || o->objclass == FL_CHECKBUTTON || o->objclass == FL_ROUNDBUTTON ||
           o->objclass == FL_ROUND3DBUTTON;
}

// The width the light or check mark takes at the left of such a button:
// three quarters of its height, as the toolkit draws them.
int indicator_width(const FL_OBJECT* o)
{
    return has_indicator(o) ? 3 * o->h / 4 : 0;
}

// Objects that may stand around others: backgrounds, frames, tab folders.
bool is_container(const FL_OBJECT* o)
{
    return o->objclass == FL_BOX || o->objclass == FL_FRAME || o->objclass == FL_LABELFRAME ||
           o->objclass == FL_TABFOLDER;
}

bool label_inside(const FL_OBJECT* o)
{
    return (o->align & FL_ALIGN_INSIDE) || (o->align & ~FL_ALIGN_INSIDE) == FL_ALIGN_CENTER;
}

// Where a label is drawn: inside its box, aligned as asked, kMargin from
// the edges; beside the box, kMargin from it on the side asked.
Rect label_rect(const FL_OBJECT* o)
{
    std::string label = label_of(o);
    int tw = text_width(o->lstyle, o->lsize, label), th = text_height(o->lstyle, o->lsize, label);
    int a = o->align & ~FL_ALIGN_INSIDE;
    bool top = a & FL_ALIGN_TOP, bottom = a & FL_ALIGN_BOTTOM, left = a & FL_ALIGN_LEFT, right = a & FL_ALIGN_RIGHT;
    int x0 = o->x, inner = o->w;
    if (label_inside(o)) {
        x0 += indicator_width(o);
        inner -= indicator_width(o);
    }
    Rect r{x0 + (inner - tw) / 2, o->y + (o->h - th) / 2, tw, th};
    if (o->objclass == FL_LABELFRAME) {
        // Drawn across the frame's top line, near its left end.
        return {o->x + 2 * kMargin, o->y - th / 2, tw, th};
    }
    if (label_inside(o)) {
        if (left) r.x = x0 + kMargin;
        if (right) r.x = x0 + inner - kMargin - tw;
        if (top) r.y = o->y + 1;
        if (bottom) r.y = o->y + o->h - 1 - th;
        return r;
    }
    if (top || bottom) {
        if (left) r.x = o->x + kMargin;
        if (right) r.x = o->x + o->w - kMargin - tw;
        r.y = top ? o->y - th - 1 : o->y + o->h + 1;
    } else if (left) {
        r.x = o->x - kMargin - tw;
    } else if (right) {
        r.x = o->x + o->w + kMargin;
    }
    return r;
}

// The box the window is drawn in.
bool is_background(const FL_OBJECT* o)
{
    return o->x == 0 && o->y == 0 && o->w == o->form->w && o->h == o->form->h;
}

// Objects of the form itself, not the parts of composite objects.
std::vector<FL_OBJECT*> objects_of(FL_FORM* form)
{
    std::vector<FL_OBJECT*> out;
    for (FL_OBJECT* o = form->first; o; o = o->next)
        if (o->parent == nullptr && o->objclass != FL_BEGIN_GROUP && o->objclass != FL_END_GROUP) out.push_back(o);
    return out;
}

std::string who(const FL_OBJECT* o)
{
    std::string l = label_of(o);
    return "\"" + l + "\" " + str(box_of(o));
}

// Everything wrong with the layout of one form, one line each.
// Objects in `leave_out` are not measured.
std::vector<std::string> layout_problems(FL_FORM* form, const std::vector<FL_OBJECT*>& leave_out = {})
{
    std::vector<std::string> out;
    const Rect window{0, 0, form->w, form->h};
    std::vector<FL_OBJECT*> objs;
    for (FL_OBJECT* o : objects_of(form))
        if (std::find(leave_out.begin(), leave_out.end(), o) == leave_out.end()) objs.push_back(o);
    for (size_t i = 0; i < objs.size(); i++) {
        FL_OBJECT* o = objs[i];
        const Rect box = box_of(o);
        if (o->objclass != FL_TEXT && !window.contains(box)) out.push_back(who(o) + " reaches out of the window");
        if (!has_text(o)) continue;
        const Rect text = label_rect(o);
        if (o->objclass == FL_LABELFRAME) {
            if (text.w + 4 * kMargin > box.w) out.push_back(who(o) + " is too narrow for its title");
            if (!window.contains(text)) out.push_back(who(o) + ": title reaches out of the window");
            continue;
        }
        if (label_inside(o)) {
            Rect room{box.x + indicator_width(o), box.y, box.w - indicator_width(o), box.h};
            // A text aligned to a side keeps the toolkit's margin there; a
            // centred one keeps off the bevel of a button, and a text object
            // may use its whole width.
            Rect need{text.x, text.y, text.w, text.h};
            if (o->align & FL_ALIGN_LEFT) {
                need = {text.x - kMargin, text.y, text.w + kMargin, text.h};
            } else if (o->align & FL_ALIGN_RIGHT) {
                need = {text.x, text.y, text.w + kMargin, text.h};
            } else if (o->objclass != FL_TEXT) {
                int m = std::abs(o->bw) + 2;
                need = {text.x - m, text.y, text.w + 2 * m, text.h};
            }
            if (need.w > room.w || text.h > room.h || !room.contains(need))
                out.push_back(who(o) + " does not hold its text, " + std::to_string(text.w) + " wide");
            if (!window.contains(text)) out.push_back(who(o) + ": text reaches out of the window");
            continue;
        }
        if (!window.contains(text)) out.push_back(who(o) + ": label " + str(text) + " is cut by the window's edge");
        for (size_t j = 0; j < objs.size(); j++) {
            FL_OBJECT* p = objs[j];
            if (j == i) continue;
            const Rect pb = box_of(p);
            if (pb.empty() || pb == box) continue;
            if (is_container(p) && pb.contains(box)) {
                // A frame around the object holds the label too, off its lines.
                bool beside = text.y < pb.bottom() && pb.y < text.bottom();
                if (!is_background(p) && beside && (text.x < pb.x + kMargin || text.right() > pb.right() - kMargin))
                    out.push_back(who(o) + ": label " + str(text) + " against the edge of " + who(p));
                continue;
            }
            if (text.widened(kClear).intersects(pb) && !pb.contains(text))
                out.push_back(who(o) + ": label " + str(text) + " against " + who(p));
            if (has_text(p) && !label_inside(p) && j < i && text.intersects(label_rect(p)))
                out.push_back(who(o) + ": label covers the label of " + who(p));
        }
    }
    for (size_t i = 0; i < objs.size(); i++)
        for (size_t j = i + 1; j < objs.size(); j++) {
            Rect a = box_of(objs[i]), b = box_of(objs[j]);
            // Backgrounds, frames around objects, alternatives in one place.
            if (a == b || is_background(objs[i]) || is_background(objs[j])) continue;
            if ((is_container(objs[i]) && a.contains(b)) || (is_container(objs[j]) && b.contains(a))) continue;
            if (a.intersects(b)) out.push_back(who(objs[i]) + " overlaps " + who(objs[j]));
        }
    return out;
}

std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& l : v) s += "  " + l + "\n";
    return s;
}

void expect_laid_out(FL_FORM* form, const std::string& name)
{
    std::vector<std::string> problems = layout_problems(form);
    EXPECT_TRUE(problems.empty()) << name << ":\n" << joined(problems);
}

// A full MPC observation line, column by column: 80 columns.
const std::string kMpcLine = std::string("     ") + "K03C12A" + "  C" + "2003 02 11.88194 " + "10 20 30.12 " +
                             "+20 30 40.1 " + "         " + "18.3 R" + "      " + "000";

class FormLayout : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(vktest::open_toolkit("form_layout_test")) << vktest::no_display(); }

    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        menu_form = fl_bgn_form(FL_UP_BOX, 200, 60);
        menu = fl_add_menu(FL_PULLDOWN_MENU, 10, 10, 100, 30, "Astrometry");
        fl_set_menu(menu, "1|2|3|4|5|6|7|8|9|10|11|12");
        fl_end_form();
    }
    void TearDown() override
    {
        fl_free_form(menu_form);
        settle();
    }

    // The list, filled with the line until it scrolls, shows the line
    // whole: it cannot be scrolled sideways. `why` says by how much not.
    static bool shows_whole(FL_OBJECT* list, const std::string& line, std::string* why)
    {
        for (int k = 0; k < 40; k++) fl_add_browser_line(list, line.c_str());
        settle();
        fl_set_browser_xoffset(list, 1000);
        settle();
        FL_Coord x, y, w, h;
        fl_get_browser_dimension(list, &x, &y, &w, &h);
        *why = "the text area is " + std::to_string(w) + " wide and scrolls by " +
               std::to_string(fl_get_browser_xoffset(list));
        bool whole = fl_get_browser_xoffset(list) == 0;
        fl_clear_browser(list);
        return whole;
    }

    FL_FORM* menu_form = nullptr;
    FL_OBJECT* menu = nullptr;
};

}  // namespace

TEST_F(FormLayout, ControlPanelAboutReadmeAndHeaderWindows)
{
    expect_laid_out(create_form_setting()->setting, "control panel");
    FD_info* info = create_form_info();
    fl_set_object_label(info->title, "Vornaskel 9.99.99");
    expect_laid_out(info->info, "About");
    expect_laid_out(create_form_help()->help, "README");
    expect_laid_out(create_form_Edit()->Edit, "FITS header");
}

// At the built size, at DISPLAY_WIDTH 900 and at the sizes the window opens
// with beside the panel on 1280 x 800 and 1024 x 768 screens, down to its
// minimum (the window is sized before it is shown, as at start-up); the
// hint line holds the longest hint, and the lock arrows, shown only while
// locked, are measured too.
TEST_F(FormLayout, BlinkWindowAtItsBuiltSizeAndSmaller)
{
    const struct {
        int w, h;
    } sizes[] = {{BLINKER_W, BLINKER_H}, {900, BLINKER_H}, {854, 768}, {598, 736}, {500, 455}};
    for (const auto& size : sizes) {
        FD_blinker* b = create_form_blinker();
        fl_set_object_label(b->hint, "Use arrow keys to move pixel by pixel");
        fl_set_form_size(b->blinker, size.w, size.h);
        layout_blinker(b);
        ASSERT_EQ(b->blinker->w, size.w);
        std::vector<std::string> problems = layout_problems(b->blinker);
        EXPECT_TRUE(problems.empty()) << "blink window " << size.w << " x " << size.h << ":\n" << joined(problems);
        fl_free_form(b->blinker);
    }
}

// With no image left the canvas is blanked, and so are the read-outs of
// the last pixel the pointer was on.
TEST_F(FormLayout, BlankCanvasEmptiesTheReadouts)
{
    FD_blinker* b = create_form_blinker();
    FD_blinker* before = gui.fd_blinker;
    gui.fd_blinker = b;
    fl_show_form(b->blinker, FL_PLACE_FREE, FL_FULLBORDER, "");
    vktest::settle();
    FL_OBJECT* readouts[5] = {b->x, b->y, b->v, b->ra, b->dec};
    for (FL_OBJECT* r : readouts) fl_set_input(r, "12");
    blank_canvas();
    for (FL_OBJECT* r : readouts) EXPECT_STREQ(fl_get_input(r), "");
    fl_hide_form(b->blinker);
    fl_free_form(b->blinker);
    gui.fd_blinker = before;
}

TEST_F(FormLayout, DialogWindows)
{
    expect_laid_out(create_form_Options()->Options, "Image options");
    expect_laid_out(create_form_Catalog()->Catalog, "Star catalogs");
    expect_laid_out(create_form_Parameters()->Parameters, "Image parameters");
    expect_laid_out(create_form_Error()->Error, "Error");
    expect_laid_out(create_form_Wcs()->Wcs, "WCS");
    expect_laid_out(create_form_Star()->Star, "clicked star");
    expect_laid_out(create_form_Comet()->Comet, "clicked comet");
    expect_laid_out(create_form_Matched_objects()->Matched_objects, "Nearby objects");
    expect_laid_out(create_form_Mail()->Mail, "Mail");
    expect_laid_out(create_form_Report()->Report, "Astrometry report");
    expect_laid_out(create_form_Telescope()->Telescope, "Telescope control");
}

// Every text the progress window is given, at its longest.
TEST_F(FormLayout, ProgressWindowHoldsEachText)
{
    FD_Message* fd = create_form_Message();
    for (const char* text : {"Establishing connection", "Waiting for server response", "Sending command",
                             "Waiting for response", "Matching star 1000 of 1000", "Line 10000 of 10000",
                             "Background 1000 of 1000"}) {
        fl_set_object_label(fd->text, text);
        expect_laid_out(fd->Message, std::string("progress window with \"") + text + "\"");
    }
}

// The Mail and report lists show an 80-column line whole, and the chooser
// shows the magnitude and distance columns of its widest row.
TEST_F(FormLayout, ListsShowWholeLines)
{
    ASSERT_EQ(kMpcLine.size(), 80u);
    edit_mail(menu, 11);
    ASSERT_NE(gui.fd_Mail, nullptr);
    std::string why;
    EXPECT_TRUE(shows_whole(gui.fd_Mail->message, kMpcLine, &why)) << "Mail list: " << why;
    fl_hide_form(gui.fd_Mail->Mail);

    show_report();
    ASSERT_NE(gui.fd_Report, nullptr);
    EXPECT_TRUE(shows_whole(gui.fd_Report->report, kMpcLine, &why)) << "report list: " << why;
    fl_hide_form(gui.fd_Report->Report);

    AsteroidRecord r{};
    r.ra = 359.999;
    r.dec = -89.999;
    r.mag = 21.55f;
    r.number = 99999;
    snprintf(r.designation, sizeof r.designation, "%-18s", "2003 AB123");
    r.distance = 99999.99f;
    std::string row = nearby_row(r);
    show_nearby();
    ASSERT_NE(gui.fd_Matched_objects, nullptr);
    EXPECT_TRUE(shows_whole(gui.fd_Matched_objects->list, row, &why)) << "chooser row \"" << row << "\": " << why;
    hide_nearby();
}

// The Settings window as it opens: all ten tabs whole, a click on the last
// one keeps the first in view, and every page laid out.
TEST_F(FormLayout, SettingsTabsAndPages)
{
    static std::function<bool()> script;
    static int ticks;
    ticks = 0;
    std::vector<std::string> problems;
    pid_t clicker = -1;
    int stage = 0;
    script = [&]() -> bool {
        FD_Settings* fd = gui.fd_Settings;
        FL_OBJECT* folder = fd->folder;
        if (fl_get_active_folder_number(folder) == 0) return true;
        std::vector<FL_OBJECT*> tabs;
        for (FL_OBJECT* o = fd->Settings->first; o; o = o->next)
            if (o->parent == folder && has_text(o)) tabs.push_back(o);
        if (stage == 0) {
            EXPECT_EQ(tabs.size(), 10u);
            for (FL_OBJECT* t : tabs) {
                if (!t->visible || !box_of(folder).contains(box_of(t)))
                    problems.push_back("tab " + who(t) + " is not shown whole");
                else if (text_width(t->lstyle, t->lsize, label_of(t)) + 2 * kMargin > t->w)
                    problems.push_back("tab " + who(t) + " cuts its text");
            }
            FL_FORM* pages[10] = {gui.fd_Set_catalogs->Set_catalogs, gui.fd_Set_observatory->Set_observatory,
                                  gui.fd_Set_display->Set_display, gui.fd_Set_mail->Set_mail,
                                  gui.fd_Commands->Commands,      gui.fd_Set_ccd->Set_ccd,
                                  gui.fd_Set_count->Set_count,    gui.fd_Set_match->Set_match,
                                  gui.fd_Set_help->Set_help,      gui.fd_Set_asteroid->Set_asteroid};
            for (int k = 0; k < 10; k++)
                for (const std::string& p : layout_problems(pages[k]))
                    problems.push_back("page " + std::to_string(k + 1) + ": " + p);
            for (const std::string& p : layout_problems(fd->Settings)) problems.push_back("window: " + p);
            if (tabs.size() == 10 && tabs[9]->visible)
                clicker = vktest::click(fd->Settings->window, tabs[9]->x + tabs[9]->w / 2, tabs[9]->y + tabs[9]->h / 2);
            stage = 1;
            return ++ticks < 300;
        }
        if (fl_get_active_folder_number(folder) != 10 && ++ticks < 300) return true;
        EXPECT_EQ(fl_get_active_folder_number(folder), 10) << "the click on the last tab did not open its page";
        EXPECT_EQ(fl_get_tabfolder_offset(folder), 0) << "the tabs scrolled";
        if (!tabs.empty()) {
            EXPECT_TRUE(tabs[0]->visible) << "\"Catalogs\" was scrolled away";
        }
        return false;
    };
    struct Tick {
        static void run(int, void*)
        {
            if (!script) return;
            if (script()) {
                fl_add_timeout(20, run, nullptr);
            } else {
                fl_trigger_object(gui.fd_Settings->close);
            }
        }
    };
    fl_add_timeout(20, Tick::run, nullptr);
    show_settings(nullptr, 10);
    script = nullptr;
    vktest::wait_exit(clicker);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The real program at start: the control panel and the blink window side
// by side, neither covering the other; a blink window wider than the room
// beside the panel opens reduced to that room.
TEST(StartPlacement, PanelBesideTheBlinkWindow)
{
    struct Case {
        const char* settings;
        int width;
    } cases[] = {{"DISPLAY_DELAY 0.0\n", 1000}, {"DISPLAY_DELAY 0.0\nDISPLAY_WIDTH 1300\n", 1174}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        xh::Server x;
        ASSERT_TRUE(x.ok()) << "no X server";
        xh::TempDir home;
        xh::write_file(home.file(".vornaskelrc"), c.settings);
        xh::Program p(x, home);
        p.start({});
        xh::WindowInfo panel, blinker;
        ASSERT_TRUE(xh::wait_for([&] {
            return xh::find_window(x.display(), "Vornaskel", &panel) && p.blinker_window(&blinker);
        })) << p.err();
        xh::pause_ms(300);
        xh::find_window(x.display(), "Vornaskel", &panel);
        p.blinker_window(&blinker);
        int screen_w = DisplayWidth(x.display(), DefaultScreen(x.display()));
        int screen_h = DisplayHeight(x.display(), DefaultScreen(x.display()));
        EXPECT_GE(panel.x, 0);
        EXPECT_GE(panel.y, 0);
        EXPECT_LE(panel.y + panel.h, screen_h);
        EXPECT_LE(panel.x + panel.w, blinker.x) << "panel at " << panel.x << ", blink window at " << blinker.x;
        EXPECT_LE(blinker.x + blinker.w, screen_w);
        EXPECT_EQ(panel.y, blinker.y);
        EXPECT_EQ(blinker.w, c.width);
        EXPECT_EQ(blinker.h, 910);
        p.stop();
    }
}
