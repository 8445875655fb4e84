// The Error window and the progress window under a real X server, driven
// through the core entry points with the toolkit hooks installed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blink.hpp"
#include "error.hpp"
#include "error_form.hpp"
#include "hooks.hpp"
#include "message.hpp"
#include "message_form.hpp"
#include "support/toolkit.hpp"
#include "gui_state.hpp"

namespace {

using vktest::click;
using vktest::settle;
using vktest::wait_exit;
using vktest::window_title;

class Windows : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(vktest::open_toolkit("message_test")) << vktest::no_display();
    }

    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        install_message_hooks();
        // A window standing for the rest of the interface.
        main_form = fl_bgn_form(FL_UP_BOX, 200, 100);
        main_button = fl_add_button(FL_NORMAL_BUTTON, 10, 10, 100, 30, "Other");
        fl_end_form();
        fl_set_form_position(main_form, 1200, 900);
        fl_show_form(main_form, FL_PLACE_POSITION, FL_FULLBORDER, "Other window");
        settle();
    }

    void TearDown() override
    {
        fl_hide_form(main_form);
        fl_free_form(main_form);
        settle();
    }

    FL_FORM* main_form = nullptr;
    FL_OBJECT* main_button = nullptr;
};

TEST_F(Windows, ProgressWindowBeforeFirstOpen)
{
    write_message("nothing to show");
    EXPECT_EQ(gui.fd_Message, nullptr);
    EXPECT_FALSE(message_cancelled());
    // close_message re-activates everything even when never shown.
    fl_deactivate_all_forms();
    EXPECT_NE(main_form->deactivated, 0);
    close_message();
    EXPECT_EQ(main_form->deactivated, 0);
}

TEST_F(Windows, ProgressWindowShowsTextAndReportsCancel)
{
    // Computations report their progress only where the window is shown.
    EXPECT_TRUE(progress_shown());
    open_message("Star counting");
    FD_Message* fd = gui.fd_Message;
    ASSERT_NE(fd, nullptr);
    settle();
    ASSERT_TRUE(fl_form_is_visible(fd->Message));
    EXPECT_EQ(window_title(fd->Message->window), "Star counting");
    EXPECT_EQ(fd->Message->w, 440);
    EXPECT_EQ(fd->Message->h, 140);
    EXPECT_STREQ(fl_get_object_label(fd->cancel), "Cancel");
    // Only the progress window reacts while it is open.
    EXPECT_NE(main_form->deactivated, 0);
    EXPECT_EQ(fd->Message->deactivated, 0);

    write_message("Line 50 of 1000");
    EXPECT_STREQ(fl_get_object_label(fd->text), "Line 50 of 1000");
    write_message("Line 100 of 1000");
    EXPECT_STREQ(fl_get_object_label(fd->text), "Line 100 of 1000");

    for (int i = 0; i < 5; i++) EXPECT_FALSE(message_cancelled());

    // A click on the other window does nothing; a click on Cancel is seen
    // by the poll.
    ASSERT_EQ(wait_exit(click(main_form->window, 60, 25)), 0);
    ASSERT_EQ(wait_exit(click(fd->Message->window, 135 + 57, 90 + 20)), 0);
    bool cancelled = false;
    for (int i = 0; i < 500 && !cancelled; i++) {
        cancelled = message_cancelled();
        if (!cancelled) usleep(10000);
    }
    EXPECT_TRUE(cancelled);

    close_message();
    settle();
    EXPECT_FALSE(fl_form_is_visible(fd->Message));
    EXPECT_EQ(main_form->deactivated, 0);
}

TEST_F(Windows, ProgressWindowReopenedWhileOpenNeedsOneClose)
{
    open_message("Star matching");
    open_message("Star matching");
    settle();
    FD_Message* fd = gui.fd_Message;
    ASSERT_NE(fd, nullptr);
    EXPECT_TRUE(fl_form_is_visible(fd->Message));
    close_message();
    settle();
    EXPECT_FALSE(fl_form_is_visible(fd->Message));
    EXPECT_EQ(main_form->deactivated, 0);

    // Built once, reused on the next run with the new title and without
    // the text the run before left in it.
    write_message("Matching star 305 of 305");
    close_message();
    open_message("Establishing connection");
    settle();
    EXPECT_EQ(gui.fd_Message, fd);
    EXPECT_EQ(window_title(fd->Message->window), "Establishing connection");
    EXPECT_STREQ(fl_get_object_label(fd->text), "");
    close_message();
}

// What the Error window looked like while it waited for Close.
struct ErrorSeen {
    bool called = false;
    bool visible = false;
    std::string title;
    std::vector<std::string> lines;
    int other_deactivated = 0;
    int error_deactivated = 0;
    pid_t clicker = -1;
    bool use_click = true;
    FL_FORM* other = nullptr;
};

void inspect_and_close(int, void* data)
{
    ErrorSeen* seen = static_cast<ErrorSeen*>(data);
    FD_Error* fd = gui.fd_Error;
    seen->called = true;
    seen->visible = fl_form_is_visible(fd->Error);
    seen->title = window_title(fd->Error->window);
    for (int i = 1; i <= fl_get_browser_maxline(fd->browser); i++)
        seen->lines.push_back(fl_get_browser_line(fd->browser, i));
    seen->other_deactivated = seen->other->deactivated;
    seen->error_deactivated = fd->Error->deactivated;
    if (seen->use_click)
        seen->clicker = click(fd->Error->window, 15 + 40, 420 + 20);
    else
        fl_trigger_object(fd->close);
}

// Keeps a broken run from hanging: presses Close after a long wait.
void watchdog(int, void* data)
{
    *static_cast<bool*>(data) = true;
    if (gui.fd_Error) fl_trigger_object(gui.fd_Error->close);
}

TEST_F(Windows, ErrorWindowListsTextsUntilClosed)
{
    ErrorSeen seen;
    seen.other = main_form;
    bool watchdog_fired = false;
    fl_add_timeout(300, inspect_and_close, &seen);
    int dog = fl_add_timeout(60000, watchdog, &watchdog_fired);
    show_errors({"Can not open file: a.fits\n", "FITSIO status = 104: could not open the named file",
                 "third line"});
    fl_remove_timeout(dog);
    EXPECT_FALSE(watchdog_fired);
    EXPECT_EQ(wait_exit(seen.clicker), 0);
    ASSERT_TRUE(seen.called);
    EXPECT_TRUE(seen.visible);
    EXPECT_EQ(seen.title, "");
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"Can not open file: a.fits",
                                                    "FITSIO status = 104: could not open the named file",
                                                    "third line"}));
    EXPECT_NE(seen.other_deactivated, 0);
    EXPECT_EQ(seen.error_deactivated, 0);

    FD_Error* fd = gui.fd_Error;
    ASSERT_NE(fd, nullptr);
    settle();
    EXPECT_FALSE(fl_form_is_visible(fd->Error));
    EXPECT_EQ(fl_get_browser_maxline(fd->browser), 0);
    EXPECT_EQ(main_form->deactivated, 0);

    // The second use shows only its own texts in the same window.
    ErrorSeen again;
    again.other = main_form;
    again.use_click = false;
    fl_add_timeout(100, inspect_and_close, &again);
    dog = fl_add_timeout(60000, watchdog, &watchdog_fired);
    const char* texts[] = {"only this"};
    show_errors(1, texts);
    fl_remove_timeout(dog);
    EXPECT_FALSE(watchdog_fired);
    EXPECT_EQ(gui.fd_Error, fd);
    EXPECT_EQ(again.lines, std::vector<std::string>{"only this"});
    EXPECT_EQ(main_form->deactivated, 0);
}

}  // namespace
