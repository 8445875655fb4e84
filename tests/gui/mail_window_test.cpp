// The Mail window under a real X server: opening it with the message file
// of the settings, the line editor driven by the pointer and the keyboard,
// Insert header and Delete through its buttons, and lines shown verbatim.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "blink.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "mail_form.hpp"
#include "support/toolkit.hpp"
#include "gui_state.hpp"
// After the toolkit: it leaves Xlib's None and Bool macros out of the way.
#include "xharness.hpp"

namespace {

using vktest::settle;
using vktest::window_title;
using Lines = std::vector<std::string>;

std::vector<std::string> alerts;
std::vector<std::string> choices;  // the text of each question asked
int choice_answer = 0;

class MailWindow : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(vktest::open_toolkit("mail_window_test")) << vktest::no_display();
        // A menu standing for the Astrometry menu, whose item 11 the window greys.
        menu_form = fl_bgn_form(FL_UP_BOX, 200, 60);
        menu = fl_add_menu(FL_PULLDOWN_MENU, 10, 10, 150, 30, "Astrometry");
        fl_end_form();
        fl_set_menu(menu, "1|2|3|4|5|6|7|8|9|10|Mail results|Show report");
    }

    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        alerts.clear();
        hooks.alert = [](const char* t, const char* a, const char* b) {
            alerts.push_back(std::string(t) + "|" + a + "|" + b);
        };
        choices.clear();
        choice_answer = 0;
        hooks.choice = [](const char* text, const char*, const char*, const char*) {
            choices.push_back(text);
            return choice_answer;
        };
        fl_set_menu_item_mode(menu, 11, FL_PUP_NONE);
    }

    void TearDown() override
    {
        if (gui.fd_Mail && fl_form_is_visible(gui.fd_Mail->Mail)) fl_hide_form(gui.fd_Mail->Mail);
        settle();
    }

    // The lines the message list shows.
    static Lines shown()
    {
        Lines out;
        FL_OBJECT* list = gui.fd_Mail->message;
        for (int i = 1; i <= fl_get_browser_maxline(list); i++) out.push_back(fl_get_browser_line(list, i));
        return out;
    }

    // Runs xdotool with args while the toolkit keeps handling events.
    static void drive(const std::vector<std::string>& args)
    {
        pid_t pid = vktest::spawn_xdotool(args);
        ASSERT_GT(pid, 0);
        int status = 0;
        for (int t = 0; t < 15000 && waitpid(pid, &status, WNOHANG) == 0; t += 5) {
            FL_OBJECT* o = fl_check_forms();
            if (o == FL_EVENT) {
                XEvent ev;
                fl_XNextEvent(&ev);
            }
            usleep(5000);
        }
        settle();
    }

    // Pointer position (window coordinates) of the middle of an object.
    static std::vector<std::string> at(FL_OBJECT* o)
    {
        return {"mousemove", "--window", std::to_string(gui.fd_Mail->Mail->window),
                std::to_string(o->x + o->w / 2), std::to_string(o->y + o->h / 2)};
    }
    static std::vector<std::string> click(FL_OBJECT* o)
    {
        std::vector<std::string> a = at(o);
        a.insert(a.end(), {"click", "1"});
        return a;
    }
    // Clicks into an input and types text (xdotool's type takes every
    // argument after it as text, so it runs on its own).
    static void type_into(FL_OBJECT* input, const std::string& text)
    {
        drive(click(input));
        drive({"type", "--delay", "20", text});
    }

    xh::TempDir dir;
    static FL_FORM* menu_form;
    static FL_OBJECT* menu;
};
FL_FORM* MailWindow::menu_form = nullptr;
FL_OBJECT* MailWindow::menu = nullptr;

}  // namespace

// The first opening loads the message file of the settings; changing the
// File: input replaces the message; Close un-greys the menu item.
TEST_F(MailWindow, OpensWithTheMessageFileOfTheSettings)
{
    xh::write_file(dir.file("first.mail"), "COD 020\n@C1 red?\n     K26X01A  C2026 12 16.41668");
    xh::write_file(dir.file("second.mail"), "other\n");
    mail.to = "mpc@example.org";
    mail.cc = "me@example.org";
    mail.title = "Astrometry";
    mail.file = dir.file("first.mail");
    message_lines.clear();
    ASSERT_EQ(gui.fd_Mail, nullptr);

    edit_mail(menu, 11);
    settle();
    FD_Mail* fd = gui.fd_Mail;
    ASSERT_NE(fd, nullptr);
    EXPECT_TRUE(fl_form_is_visible(fd->Mail));
    EXPECT_EQ(window_title(fd->Mail->window), "Mail results");
    EXPECT_EQ(fd->Mail->w, 855);
    EXPECT_EQ(fd->Mail->h, 745);
    EXPECT_TRUE(fl_get_menu_item_mode(menu, 11) & FL_PUP_GREY);
    EXPECT_STREQ(fl_get_input(fd->to), "mpc@example.org");
    EXPECT_STREQ(fl_get_input(fd->cc), "me@example.org");
    EXPECT_STREQ(fl_get_input(fd->title), "Astrometry");
    EXPECT_EQ(fl_get_input(fd->file), dir.file("first.mail"));
    const Lines first = {"COD 020", "@C1 red?", "     K26X01A  C2026 12 16.41668"};
    EXPECT_EQ(message_lines, first);
    EXPECT_EQ(shown(), first);
    EXPECT_TRUE(alerts.empty());

    // The line beginning with "@C1" is drawn as it is, in black, not red.
    xh::Capture c = xh::capture(fl_get_display(), fd->Mail->window);
    int red = 0;
    FL_OBJECT* l = fd->message;
    for (int y = l->y; y < l->y + l->h; y++)
        for (int x = l->x; x < l->x + l->w; x++) {
            unsigned long v = c.at(x, y);
            if (((v >> 16) & 255) > 180 && ((v >> 8) & 255) < 80 && (v & 255) < 80) red++;
        }
    EXPECT_EQ(red, 0);

    // A second opening keeps the message (even with edits) and the window.
    message_lines.push_back("appended");
    show_message(-1);
    edit_mail(menu, 11);
    EXPECT_EQ(shown().back(), "appended");

    // A changed File: input loads that file (the appended line given up
    // when asked); one that cannot be read keeps the lines after its alert,
    // and so does one not made yet, without.
    choice_answer = 2;
    fl_set_input(fd->file, dir.file("second.mail").c_str());
    mailfileC(fd->file, 0);
    EXPECT_EQ(choices.size(), 1u);
    EXPECT_EQ(mail.file, dir.file("second.mail"));
    EXPECT_EQ(shown(), Lines{"other"});
    fl_set_input(fd->file, dir.file("missing/x.mail").c_str());
    mailfileC(fd->file, 0);
    EXPECT_EQ(alerts, std::vector<std::string>{"Can't open file to mail|" + dir.file("missing/x.mail") +
                                               "|No such file or directory"});
    EXPECT_EQ(shown(), Lines{"other"});
    fl_set_input(fd->file, dir.file("missing.mail").c_str());
    mailfileC(fd->file, 0);
    EXPECT_EQ(alerts.size(), 1u);
    EXPECT_EQ(shown(), Lines{"other"});

    // The field callbacks store what another window's input holds and keep
    // the Mail window's own input in step.
    FL_FORM* other = fl_bgn_form(FL_UP_BOX, 100, 40);
    FL_OBJECT* in = fl_add_input(FL_NORMAL_INPUT, 40, 5, 50, 30, "To");
    fl_end_form();
    fl_set_input(in, "obs@example.org");
    toaddressC(in, 0);
    EXPECT_EQ(mail.to, "obs@example.org");
    EXPECT_STREQ(fl_get_input(fd->to), "obs@example.org");
    fl_free_form(other);

    // Close (returned to the main loop) hides the window.
    close_mail();
    EXPECT_FALSE(fl_form_is_visible(fd->Mail));
    edit_mail(menu, 11);
    EXPECT_EQ(shown(), Lines{"other"});
    EXPECT_EQ(fl_get_browser(fd->message), 0);
}

// Edit, Insert, Delete and Insert header pressed with the pointer; the
// Edit: input ended with Return replaces the selected line, while a click
// on Insert after typing inserts only.
TEST_F(MailWindow, LineEditorThroughTheWindow)
{
    mail.file = "";
    message_lines.clear();
    edit_mail(menu, 11);
    settle();
    EXPECT_EQ(alerts, std::vector<std::string>{"Can't open file to mail|FILE_TO_MAIL is not set:|set it in the "
                                               "settings file or on the Mail page of Settings."});
    FD_Mail* fd = gui.fd_Mail;
    message_lines = {"one", "two", "three"};
    show_message(-1);

    // Edit with nothing selected does nothing; with "two" selected copies it.
    fl_set_input(fd->editor, "");
    drive(click(fd->edit));
    EXPECT_STREQ(fl_get_input(fd->editor), "");
    fl_select_browser_line(fd->message, 2);
    drive(click(fd->edit));
    EXPECT_STREQ(fl_get_input(fd->editor), "two");

    // Typed text ended with Return replaces the selected line.
    fl_set_input(fd->editor, "");
    type_into(fd->editor, "TWO");
    drive({"key", "Return"});
    EXPECT_EQ(message_lines, (Lines{"one", "TWO", "three"}));
    EXPECT_EQ(shown(), message_lines);

    // Typed text followed by a click on Insert: inserted before the
    // selected line, which is left as it was.
    fl_set_input(fd->editor, "");
    type_into(fd->editor, "new");
    drive(click(fd->insert));
    EXPECT_EQ(message_lines, (Lines{"one", "new", "TWO", "three"}));
    EXPECT_EQ(shown(), message_lines);
    EXPECT_EQ(fl_get_browser(fd->message), 3);

    // Delete removes the selected line; again with nothing selected, nothing.
    drive(click(fd->remove));
    EXPECT_EQ(message_lines, (Lines{"one", "new", "three"}));
    drive(click(fd->remove));
    EXPECT_EQ(message_lines, (Lines{"one", "new", "three"}));

    // Return with nothing selected appends the text as the last line.
    fl_set_input(fd->editor, "");
    type_into(fd->editor, "end");
    drive({"key", "Return"});
    EXPECT_EQ(message_lines.back(), "end");

    // Insert header: COD, OBS, TEL, NET and ACK above the message.
    observatory.code = 20;
    observatory.observer = "A. Observer";
    observatory.telescope = "0.4-m reflector";
    catalog[CAT_USNO].use = 1;
    drive(click(fd->header));
    ASSERT_GE(message_lines.size(), 5u);
    EXPECT_EQ(Lines(message_lines.begin(), message_lines.begin() + 4),
              (Lines{"COD 020", "OBS A. Observer", "TEL 0.4-m reflector", "NET USNO A2.0"}));
    EXPECT_EQ(message_lines[4].rfind("ACK Vornaskel 3.13 report generated on ", 0), 0u) << message_lines[4];
    EXPECT_EQ(message_lines[5], "one");
    EXPECT_EQ(shown(), message_lines);

    // Pressed again: the message holds its header, and gets no second one.
    const Lines with_header = message_lines;
    alerts.clear();
    drive(click(fd->header));
    EXPECT_EQ(message_lines, with_header);
    EXPECT_EQ(shown(), message_lines);
    EXPECT_EQ(alerts, std::vector<std::string>{"The message already holds header lines.|Delete its COD, OBS, TEL, "
                                               "NET and ACK lines|to insert a new set."});
}

// Another file over changes that are not in the message's file: File:,
// Find and the Settings window's Mail page ask first. Keeping the message
// loads nothing and File: shows the message's file again; saving writes
// the changes to that file and loads the other.
TEST_F(MailWindow, LoadingAnotherFileAsksFirst)
{
    xh::write_file(dir.file("first.mail"), "COD 020\n");
    xh::write_file(dir.file("second.mail"), "other\n");
    xh::write_file(dir.file("third.mail"), "third\n");
    mail.file = dir.file("first.mail");
    message_lines.clear();
    forget_message();
    hooks.observation_appended.push_back([](const std::string&) { show_appended_lines(); });
    edit_mail(menu, 11);
    load_message_once();
    show_message(-1);
    settle();
    FD_Mail* fd = gui.fd_Mail;
    ASSERT_NE(fd, nullptr);

    // An accepted observation line, then File: with another file: kept.
    const std::string obs = "     K26X01A  C2026 12 16.41668 12 30 00.00 -00 30 00.0          15.2        020";
    append_observation(obs);
    const Lines accepted = {"COD 020", obs};
    choice_answer = 3;
    fl_set_input(fd->file, dir.file("second.mail").c_str());
    mailfileC(fd->file, 0);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_NE(choices[0].find("Save them before loading\n" + dir.file("second.mail") + "?"), std::string::npos)
        << choices[0];
    EXPECT_EQ(fl_get_input(fd->file), dir.file("first.mail"));
    EXPECT_EQ(mail.file, dir.file("first.mail"));
    EXPECT_EQ(shown(), accepted);
    EXPECT_EQ(xh::read_file(dir.file("first.mail")), "COD 020\n");

    // Saved first, then loaded.
    choice_answer = 1;
    fl_set_input(fd->file, dir.file("second.mail").c_str());
    mailfileC(fd->file, 0);
    EXPECT_EQ(xh::read_file(dir.file("first.mail")), "COD 020\n" + obs + "\n");
    EXPECT_EQ(fl_get_input(fd->file), dir.file("second.mail"));
    EXPECT_EQ(shown(), Lines{"other"});

    // An edited line, then the Settings window's Mail page: kept, and its
    // input shows the message's file again.
    fl_select_browser_line(fd->message, 1);
    editor_line(message_lines, 0, "edited");
    show_message(0);
    choice_answer = 0;
    FL_FORM* other = fl_bgn_form(FL_UP_BOX, 200, 40);
    FL_OBJECT* in = fl_add_input(FL_NORMAL_INPUT, 40, 5, 150, 30, "File");
    fl_end_form();
    fl_set_input(in, dir.file("third.mail").c_str());
    std::string previous = mail.file;
    mail.file = fl_get_input(in);
    EXPECT_FALSE(message_file_changed(in, previous));
    EXPECT_EQ(fl_get_input(in), dir.file("second.mail"));
    EXPECT_EQ(fl_get_input(fd->file), dir.file("second.mail"));
    EXPECT_EQ(mail.file, dir.file("second.mail"));
    EXPECT_EQ(shown(), Lines{"edited"});
    fl_free_form(other);

    // Find, loading without saving: the other file is shown, neither is written.
    hooks.select_file = [this](int, const char*, std::string&, std::string&, std::string&) {
        return dir.file("third.mail");
    };
    choice_answer = 2;
    choices.clear();
    findfileC(fd->find, 0);
    EXPECT_EQ(choices.size(), 1u);
    EXPECT_EQ(fl_get_input(fd->file), dir.file("third.mail"));
    EXPECT_EQ(shown(), Lines{"third"});
    EXPECT_EQ(xh::read_file(dir.file("second.mail")), "other\n");
    EXPECT_TRUE(alerts.empty());
    forget_message();
}

// A line of 300,000 characters is drawn cut, stays whole in the message
// and is not offered to the Edit: input (which would draw it whole).
TEST_F(MailWindow, VeryLongLinesAreDrawnCut)
{
    const std::string huge(300000, 'x');
    mail.file = "";
    edit_mail(menu, 11);
    FD_Mail* fd = gui.fd_Mail;
    message_lines = {"COD 020", huge, "last"};
    show_message(-1);
    settle();
    EXPECT_EQ(shown(), (Lines{"COD 020", shown_line(huge), "last"}));
    EXPECT_EQ(message_lines[1], huge);

    alerts.clear();
    fl_set_input(fd->editor, "");
    fl_select_browser_line(fd->message, 2);
    drive(click(fd->edit));
    EXPECT_STREQ(fl_get_input(fd->editor), "");
    EXPECT_EQ(alerts, std::vector<std::string>{"This line is too long for the Edit: input.|It holds 300000 "
                                               "characters; the input takes at most 3000.|Delete it or change it "
                                               "in its file."});
    EXPECT_EQ(message_lines[1], huge);
    // Scrolled to its far end, the cut line still draws.
    fl_set_browser_xoffset(fd->message, 1 << 20);
    settle();
    EXPECT_EQ(shown()[1], shown_line(huge));
}

// Observation lines go to the end, the window opening first with the
// message file; a later line is added once and leaves the selection.
TEST_F(MailWindow, AppendedLinesGoToTheEnd)
{
    xh::write_file(dir.file("m.mail"), "first\n");
    mail.file = dir.file("m.mail");
    ASSERT_EQ(gui.fd_Mail, nullptr);
    hooks.observation_appended.push_back([](const std::string&) { show_appended_lines(); });
    append_observation("@observation");
    settle();
    ASSERT_NE(gui.fd_Mail, nullptr);
    EXPECT_TRUE(fl_form_is_visible(gui.fd_Mail->Mail));
    EXPECT_EQ(message_lines, (Lines{"first", "@observation"}));
    EXPECT_EQ(shown(), message_lines);

    fl_select_browser_line(gui.fd_Mail->message, 1);
    append_observation("second");
    settle();
    EXPECT_EQ(message_lines, (Lines{"first", "@observation", "second"}));
    EXPECT_EQ(shown(), message_lines);
    EXPECT_EQ(fl_get_browser(gui.fd_Mail->message), 1);
    EXPECT_TRUE(alerts.empty());
}
