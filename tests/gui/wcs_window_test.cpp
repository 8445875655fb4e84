// The WCS window under a real X server: its layout and the modal loop that
// each of its buttons ends, pressed by the toolkit and by a pointer click.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "newwcs_form.hpp"
#include "support/toolkit.hpp"
#include "gui_state.hpp"

namespace {

using vktest::settle;
using vktest::window_title;

// What the window showed while it waited, and the button to press then.
struct Seen {
    // Whether the WCS window was showing when the timeout fired.
    bool visible = false;
    std::string title;
    std::vector<std::string> inputs;
    // Whether the other window still took input during the modal loop; it must not.
    bool other_active = true;
    bool wcs_active = false;
};
// Kept in globals, since the timeout callback that fills them takes no captures.
Seen seen;
FL_OBJECT* to_press = nullptr;
FL_FORM* other_form = nullptr;
bool by_click = false;
// Process id of the clicking child, or -1 when there is none; run waits for it to end.
pid_t clicker = -1;

// Runs inside the modal loop of show_wcs. It records what the window shows, then ends the loop by
// pressing to_press: through the toolkit with fl_trigger_object, or by a real pointer click at the
// button's centre.
void look_and_press(int, void*)
{
    FD_Wcs* fd = gui.fd_Wcs;
    seen.visible = fl_form_is_visible(fd->Wcs);
    seen.title = window_title(fd->Wcs->window);
    // Old and new inputs alternate, so index 2k is an old value and 2k + 1 the matching new one.
    FL_OBJECT* in[14] = {fd->crval1_old, fd->crval1_new, fd->crval2_old, fd->crval2_new, fd->crpix1_old,
                         fd->crpix1_new, fd->crpix2_old, fd->crpix2_new, fd->cdelt1_old, fd->cdelt1_new,
                         fd->cdelt2_old, fd->cdelt2_new, fd->crota2_old, fd->crota2_new};
    seen.inputs.clear();
    for (FL_OBJECT* o : in) seen.inputs.push_back(fl_get_input(o));
    seen.other_active = other_form->deactivated == 0;
    seen.wcs_active = fd->Wcs->deactivated == 0;
    if (by_click) {
        clicker = vktest::click(fd->Wcs->window, to_press->x + to_press->w / 2, to_press->y + to_press->h / 2);
    } else {
        fl_trigger_object(to_press);
    }
}

class WcsWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(vktest::open_toolkit("wcs_window_test")) << vktest::no_display();
    }
    void SetUp() override {
        init_globals();
        install_null_hooks();
        install_wcs_hooks();
        // A second window, so the test can see the WCS window deactivate every other form while it
        // waits.
        other_form = fl_bgn_form(FL_UP_BOX, 200, 100);
        fl_add_button(FL_NORMAL_BUTTON, 10, 10, 100, 30, "Other");
        fl_end_form();
        // Without a window manager the WCS window opens where this one does:
        // near the corner, so that its buttons are on the screen.
        fl_set_form_position(other_form, 10, 10);
        fl_show_form(other_form, FL_PLACE_POSITION, FL_FULLBORDER, "Other window");
        settle();
    }
    void TearDown() override {
        fl_hide_form(other_form);
        fl_free_form(other_form);
        settle();
    }

    // Shows the WCS window with seven old and seven new values and returns what show_wcs returns,
    // once a timeout has pressed the chosen button.
    int run(FL_OBJECT* (*button)(FD_Wcs*), bool click = false) {
        by_click = click;
        seen = Seen{};
        // Pressed once the window is up and waiting.
        fl_add_timeout(click ? 300 : 100, [](int t, void* p) {
            auto f = reinterpret_cast<FL_OBJECT* (*)(FD_Wcs*)>(p);
            to_press = f(gui.fd_Wcs);
            look_and_press(t, nullptr);
        }, reinterpret_cast<void*>(button));
        // Index 11 of the inputs is the new CDELT2, " -2.000", and index 13 the new CROTA2, "
        // 0.25".
        std::vector<std::string> o = {"01:00:00.00", "+30:00:00.0", "  20.00", "  15.00", "  2.100", "  2.200", "   1.50"};
        std::vector<std::string> n = {"01:00:00.46", "+30:00:00.1", "  20.00", "  15.00", "  2.000", " -2.000", "   0.25"};
        // Returns only when one of the window's buttons has ended its loop.
        int r = hooks.show_wcs(o, n);
        // The clicking child is waited for, so it does not outlive the case.
        if (clicker > 0) {
            vktest::wait_exit(clicker);
            clicker = -1;
        }
        return r;
    }
};

}  // namespace

TEST_F(WcsWindow, Layout)
{
    // The form is only created, not shown, so its geometry is checked as built.
    FD_Wcs* fd = create_form_Wcs();
    EXPECT_EQ(fd->Wcs->w, 430);
    EXPECT_EQ(fd->Wcs->h, 475);
    struct Obj {
        FL_OBJECT* o;
        const char* label;
        int x, y, w, h;
    };
    const Obj objs[] = {
        {fd->crval1_old, "CRVAL1", 118, 105, 105, 30}, {fd->crval1_new, "", 238, 105, 105, 30},
        {fd->crval2_old, "CRVAL2", 118, 145, 105, 30}, {fd->crval2_new, "", 238, 145, 105, 30},
        {fd->crpix1_old, "CRPIX1", 118, 185, 105, 30}, {fd->crpix1_new, "", 238, 185, 105, 30},
        {fd->crpix2_old, "CRPIX2", 118, 225, 105, 30}, {fd->crpix2_new, "", 238, 225, 105, 30},
        {fd->cdelt1_old, "CDELT1", 118, 265, 105, 30}, {fd->cdelt1_new, "", 238, 265, 105, 30},
        {fd->cdelt2_old, "CDELT2", 118, 305, 105, 30}, {fd->cdelt2_new, "", 238, 305, 105, 30},
        {fd->crota2_old, "CROTA2", 118, 345, 105, 30}, {fd->crota2_new, "", 238, 345, 105, 30},
        {fd->yes, "Yes", 30, 405, 110, 45},           {fd->no, "No", 290, 405, 110, 45},
        {fd->write, "Write to file", 160, 405, 110, 45},
    };
    for (const Obj& o : objs) {
        SCOPED_TRACE(o.label);
        EXPECT_STREQ(fl_get_object_label(o.o), o.label);
        FL_Coord x, y, w, h;
        fl_get_object_geometry(o.o, &x, &y, &w, &h);
        EXPECT_EQ(x, o.x);
        EXPECT_EQ(y, o.y);
        EXPECT_EQ(w, o.w);
        EXPECT_EQ(h, o.h);
    }
    EXPECT_EQ(fd->yes->objclass, FL_BUTTON);
    EXPECT_EQ(fd->crval1_old->objclass, FL_INPUT);
    // The form is freed with the toolkit, and then the structure that held its objects.
    fl_free_form(fd->Wcs);
    delete fd;
}

TEST_F(WcsWindow, ButtonsEndTheModalLoop)
{
    struct Case {
        const char* name;
        FL_OBJECT* (*button)(FD_Wcs*);
        int result;
        bool click;
    };
    const Case cases[] = {
        {"Yes", [](FD_Wcs* f) { return f->yes; }, WCS_YES, false},
        {"No", [](FD_Wcs* f) { return f->no; }, WCS_NO, false},
        {"Write to file", [](FD_Wcs* f) { return f->write; }, WCS_WRITE, false},
        {"Write to file, clicked", [](FD_Wcs* f) { return f->write; }, WCS_WRITE, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.button, c.click), c.result);
        EXPECT_TRUE(seen.visible);
        EXPECT_EQ(seen.title, "WCS values");
        EXPECT_FALSE(seen.other_active);
        EXPECT_TRUE(seen.wcs_active);
        ASSERT_EQ(seen.inputs.size(), 14u);
        EXPECT_EQ(seen.inputs[0], "01:00:00.00");
        EXPECT_EQ(seen.inputs[1], "01:00:00.46");
        EXPECT_EQ(seen.inputs[11], " -2.000");
        EXPECT_EQ(seen.inputs[13], "   0.25");
        // After a settle the window must be hidden and the other window active again.
        settle();
        EXPECT_FALSE(fl_form_is_visible(gui.fd_Wcs->Wcs));
        EXPECT_EQ(other_form->deactivated, 0);
        // The inputs only show the values.
        EXPECT_FALSE(fl_object_is_active(gui.fd_Wcs->crval1_new));
    }
}
