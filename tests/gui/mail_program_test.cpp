// Mail results and Show report in the real program: the Mail window opens
// with the message file of the settings and greys its menu item, Send hands
// the message to a stand-in mail command first on PATH (Yes) or sends
// nothing (No), and both windows' Close buttons hide them; Quit offers to
// save lines deleted or edited in the window.
#include "xharness.hpp"

#include <filesystem>

namespace {

class MailProgram : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok()) << "no private X server";
        std::filesystem::create_directory(home.file("rec"));
        std::filesystem::create_directory(home.file("tmp"));
        xh::write_file(home.file("obs.mail"), "COD 020\n@C1 observation\nlast line");
        xh::write_file(home.file(".vornaskelrc"),
                       "DISPLAY_DELAY 0.0\n"
                       "TO_ADDRESS mpc@example.org\n"
                       "MAIL_TITLE Astrometry; echo \"$HOME\" 'x' | cat\n"
                       "FILE_TO_MAIL " + home.file("obs.mail") + "\n");
    }

    void TearDown() override { setenv("PATH", old_path.c_str(), 1); }

    // The program finds the stand-in mail first on the PATH it inherits.
    void start(xh::Program& p, const std::vector<std::string>& env = {}, bool fake_mail = true)
    {
        old_path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        // Without the stand-in the program's PATH holds no mail at all.
        setenv("PATH", fake_mail ? (std::string(VK_SOURCE_DIR) + "/tests/support/bin:" + old_path).c_str()
                                 : (std::string(VK_SOURCE_DIR) + "/tests/support/fake_tx").c_str(), 1);
        std::vector<std::string> all = {"FAKE_MAIL_DIR=" + home.file("rec"), "TMPDIR=" + home.file("tmp")};
        all.insert(all.end(), env.begin(), env.end());
        p.start({}, all);
        // The harness itself needs its tools (xdotool) on PATH.
        if (!fake_mail) setenv("PATH", old_path.c_str(), 1);
        ASSERT_TRUE(p.wait_ready()) << p.err();
    }

    // Opens Mail results and returns its window.
    xh::WindowInfo open_mail(xh::Program& p)
    {
        xh::WindowInfo w;
        EXPECT_TRUE(p.astrometry(11));
        EXPECT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Mail results", &w); })) << p.err();
        xh::pause_ms(300);
        return w;
    }

    std::vector<std::string> recorded_args()
    {
        std::string raw = xh::read_file(home.file("rec/args"));
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); i++)
            if (raw[i] == '\0') {
                out.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }

    bool tmp_empty() { return std::filesystem::is_empty(home.file("tmp")); }

    // Save in the Mail window w, then the file selector's Ready (the
    // proposed file); false when the selector did not open.
    bool save_with_ready(xh::Program& p, const xh::WindowInfo& w)
    {
        p.click_at(w.x + 550, w.y + 105);
        xh::WindowInfo fs;
        if (!xh::wait_for([&] { return xh::find_window(x.display(), "FileSelector", &fs); })) return false;
        xh::pause_ms(300);
        p.click_at(fs.x + 270, fs.y + 267);
        return true;
    }

    // Waits until the program's trace holds `line`.
    bool traced(const std::string& line)
    {
        return xh::wait_for([&] { return xh::read_file(home.file("trace")).find(line) != std::string::npos; });
    }

    // The Astrometry items, asked until item `item` shows `active`.
    bool item_becomes(xh::Program& p, int item, bool active)
    {
        for (int i = 0; i < 10; i++) {
            std::vector<bool> items = p.astrometry_items();
            if (items.size() == 12 && items[item - 1] == active) return true;
            xh::pause_ms(300);
        }
        return false;
    }

    xh::Server x;
    xh::TempDir home;
    std::string old_path;
};

}  // namespace

TEST_F(MailProgram, MailResultsSendAndClose)
{
    xh::Program p(x, home);
    start(p);
    ASSERT_TRUE(p.astrometry(11));
    xh::WindowInfo w;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Mail results", &w); })) << p.err();
    EXPECT_EQ(w.w, 855);
    EXPECT_EQ(w.h, 745);
    EXPECT_TRUE(item_becomes(p, 11, false));
    xh::pause_ms(300);

    // Send, then No: nothing is sent and no temporary file stays.
    p.click_at(w.x + 550, w.y + 70);
    ASSERT_TRUE(p.answer_question(false));
    xh::pause_ms(500);
    EXPECT_FALSE(std::filesystem::exists(home.file("rec/calls")));
    EXPECT_TRUE(tmp_empty());

    // Send, then Yes: the message file's lines, the subject as one argument.
    p.click_at(w.x + 550, w.y + 70);
    ASSERT_TRUE(p.answer_question(true));
    ASSERT_TRUE(xh::wait_for([&] { return std::filesystem::exists(home.file("rec/calls")); })) << p.err();
    ASSERT_TRUE(xh::wait_for([&] { return tmp_empty(); }));
    EXPECT_EQ(recorded_args(),
              (std::vector<std::string>{"-s", "Astrometry; echo \"$HOME\" 'x' | cat", "mpc@example.org"}));
    EXPECT_EQ(xh::read_file(home.file("rec/stdin")), "COD 020\n@C1 observation\nlast line\n");
    EXPECT_EQ(xh::read_file(home.file("rec/calls")), "called\n");

    // Close hides the window and makes Mail results selectable again.
    p.click_at(w.x + 575, w.y + 717);
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Mail results"); }));
    EXPECT_TRUE(item_becomes(p, 11, true));
    EXPECT_TRUE(p.running());
}

TEST_F(MailProgram, ShowReportAndClose)
{
    xh::Program p(x, home);
    start(p);
    ASSERT_TRUE(p.astrometry(12));
    xh::WindowInfo w;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Astrometry report", &w); })) << p.err();
    EXPECT_EQ(w.w, 1020);
    EXPECT_EQ(w.h, 650);
    xh::pause_ms(300);
    p.click_at(w.x + 825, w.y + 617);
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Astrometry report"); }));
    // Shown again on the next Show report.
    ASSERT_TRUE(p.astrometry(12));
    EXPECT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Astrometry report"); }));
    EXPECT_TRUE(p.running());
}

// Send with a mail command that fails, or with none on PATH: an alert says
// the report was not sent.
TEST_F(MailProgram, FailedSendIsSaidSo)
{
    struct Case {
        const char* what;
        std::vector<std::string> env;
        bool called;
    };
    const Case cases[] = {
        {"mail ends with status 3", {"FAKE_MAIL_STATUS=3"}, true},
        {"no mail on PATH", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(home.file("rec/calls"));
        xh::Program p(x, home);
        start(p, c.env, c.called);
        xh::WindowInfo w = open_mail(p);
        EXPECT_FALSE(xh::find_window(x.display(), "Alert"));
        p.click_at(w.x + 550, w.y + 70);
        ASSERT_TRUE(p.answer_question(true));
        EXPECT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Alert"); }, 10000)) << p.err();
        EXPECT_EQ(std::filesystem::exists(home.file("rec/calls")), c.called);
        EXPECT_TRUE(xh::wait_for([&] { return tmp_empty(); }));
        EXPECT_TRUE(p.running());
        p.stop();
        setenv("PATH", old_path.c_str(), 1);
    }
}

// The first Save proposes the message file of the settings where it lies,
// not a file of its name in the working directory.
TEST_F(MailProgram, FirstSaveWritesTheMessageFileInItsDirectory)
{
    std::filesystem::create_directory(home.file("reports"));
    xh::write_file(home.file("reports/tonight.mail"), "old line\n");
    xh::write_file(home.file(".vornaskelrc"), "DISPLAY_DELAY 0.0\nOBSERVATORY K88\nFILE_TO_MAIL " +
                                                  home.file("reports/tonight.mail") + "\n");
    xh::Program p(x, home);
    start(p);
    xh::WindowInfo w = open_mail(p);
    // Insert header, then Save and the selector's Ready.
    p.click_at(w.x + 550, w.y + 140);
    xh::pause_ms(300);
    ASSERT_TRUE(save_with_ready(p, w)) << p.err();
    ASSERT_TRUE(xh::wait_for([&] { return xh::read_file(home.file("reports/tonight.mail")).rfind("COD K88\n", 0) == 0; }))
        << xh::read_file(home.file("reports/tonight.mail"));
    std::string saved = xh::read_file(home.file("reports/tonight.mail"));
    EXPECT_NE(saved.find("\nold line\n"), std::string::npos) << saved;
    EXPECT_FALSE(std::filesystem::exists(home.file("tonight.mail")));
    EXPECT_TRUE(p.running());
}

// Lines deleted or edited in the Mail window are changes that are not in the
// message file: Quit offers to save them first. A message as its file holds
// it, just opened or saved with Save, gets the plain question.
TEST_F(MailProgram, QuitOffersToSaveEditsAndDeletionsOfTheWindow)
{
    const std::string file = home.file("obs.mail");
    const std::string before = xh::read_file(file);
    xh::Program p(x, home);
    start(p);
    xh::WindowInfo w = open_mail(p);
    // The Mail window may lie over the control panel.
    auto quit_button = [&] {
        p.xdo({"windowraise", std::to_string(p.panel.id)});
        xh::pause_ms(200);
        p.click_panel(242, 462);
    };
    // The first line of the message list selected, the pointer left over
    // the Mail window, which then has the keyboard.
    auto select_first_line = [&] {
        p.xdo({"windowraise", std::to_string(w.id)});
        xh::pause_ms(200);
        p.click_at(w.x + 100, w.y + 210);
    };
    auto plain_question_stays = [&] {
        ASSERT_TRUE(p.answer_question(false)) << p.err();
        EXPECT_FALSE(xh::find_window(x.display(), "Choice"));
        EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Question"); }));
        xh::pause_ms(300);
        EXPECT_TRUE(p.running());
    };

    // Opened, nothing changed.
    quit_button();
    plain_question_stays();

    // Delete: the first line goes; staying keeps the file as it was.
    select_first_line();
    p.click_at(w.x + 590, w.y + 670);
    quit_button();
    ASSERT_TRUE(p.answer_choice("3")) << p.err();
    xh::pause_ms(500);
    EXPECT_TRUE(p.running());
    EXPECT_EQ(xh::read_file(file), before);

    // Save in the window writes the message; then nothing is unsaved.
    p.xdo({"windowraise", std::to_string(w.id)});
    xh::pause_ms(200);
    ASSERT_TRUE(save_with_ready(p, w)) << p.err();
    ASSERT_TRUE(xh::wait_for([&] { return xh::read_file(file) == "@C1 observation\nlast line\n"; }))
        << xh::read_file(file);
    quit_button();
    plain_question_stays();

    // Edit: the first line replaced through the Edit input; the blink
    // window's close box and Save and quit write it.
    select_first_line();
    p.click_at(w.x + 235, w.y + 670);
    p.xdo({"windowfocus", std::to_string(w.id)});
    xh::pause_ms(100);
    p.xdo({"type", "@C1 corrected"});
    p.xdo({"key", "Return"});
    xh::pause_ms(300);
    xh::send_close(x.display(), p.blinker.id);
    ASSERT_TRUE(p.answer_choice("1")) << p.err();
    EXPECT_EQ(p.wait_exit_status(), 0);
    EXPECT_EQ(xh::read_file(file), "@C1 corrected\nlast line\n");
}

// With unsaved lines, a double click on Quit opens the save question with
// the pointer off its buttons, and the second click answers nothing; the
// question's close box keeps the program as "Don't quit" does. Each answer
// is traced, so the checks follow the program's own word that it handled
// the clicks and the close box.
TEST_F(MailProgram, DoubleClickOnQuitAndTheQuestionsCloseBoxKeepTheProgram)
{
    const std::string file = home.file("obs.mail");
    const std::string before = xh::read_file(file);
    xh::Program p(x, home);
    start(p, {"VORNASKEL_TRACE=" + home.file("trace")});
    xh::WindowInfo w = open_mail(p);
    // Delete the first line: a change that is not in the file.
    p.click_at(w.x + 100, w.y + 210);
    p.click_at(w.x + 590, w.y + 670);
    p.xdo({"windowraise", std::to_string(p.panel.id)});
    xh::pause_ms(200);
    p.xdo({"mousemove", std::to_string(p.panel.x + 242), std::to_string(p.panel.y + 462)});
    xh::pause_ms(100);
    p.xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    xh::WindowInfo q;
    ASSERT_TRUE(xh::wait_for([&] { return xh::find_window(x.display(), "Choice", &q); })) << p.err();
    xh::pause_ms(300);
    EXPECT_TRUE(p.running());
    EXPECT_TRUE(xh::find_window(x.display(), "Choice"));

    // The close box is handled after both clicks: the program still runs
    // and nothing was written.
    xh::send_close(x.display(), q.id);
    ASSERT_TRUE(traced("choice answered")) << p.err();
    EXPECT_EQ(xh::read_file(home.file("trace")).find("choice answered"),
              xh::read_file(home.file("trace")).find("choice answered 0"));
    EXPECT_TRUE(xh::wait_for([&] { return !xh::find_window(x.display(), "Choice"); }));
    xh::pause_ms(300);
    EXPECT_TRUE(p.running());
    EXPECT_EQ(xh::read_file(file), before);
}

// A typed line, then another file in File: and Return: the question comes
// first; keeping the message loads nothing, and Quit still finds the typed
// line unsaved and saves it into the message's own file.
TEST_F(MailProgram, AnotherFileInFileAsksBeforeReplacingTypedLines)
{
    const std::string file = home.file("obs.mail");
    xh::write_file(home.file("other.mail"), "other\n");
    xh::Program p(x, home);
    start(p, {"VORNASKEL_TRACE=" + home.file("trace")});
    xh::WindowInfo w = open_mail(p);
    // The first line replaced through the Edit: input.
    p.click_at(w.x + 100, w.y + 210);
    p.click_at(w.x + 235, w.y + 670);
    p.xdo({"windowfocus", std::to_string(w.id)});
    xh::pause_ms(100);
    p.xdo({"type", "@C1 typed"});
    p.xdo({"key", "Return"});
    xh::pause_ms(300);
    // The other file typed into File: over what it holds.
    p.click_at(w.x + 270, w.y + 175);
    p.xdo({"key", "ctrl+a", "ctrl+k"});
    p.xdo({"type", home.file("other.mail")});
    p.xdo({"key", "Return"});
    ASSERT_TRUE(p.answer_choice("3")) << p.err();
    ASSERT_TRUE(traced("choice answered 3")) << p.err();
    xh::pause_ms(300);

    p.xdo({"windowraise", std::to_string(p.panel.id)});
    xh::pause_ms(200);
    p.click_panel(242, 462);
    ASSERT_TRUE(p.answer_choice("1")) << p.err();
    EXPECT_EQ(p.wait_exit_status(), 0);
    EXPECT_EQ(xh::read_file(file), "@C1 typed\n@C1 observation\nlast line\n");
    EXPECT_EQ(xh::read_file(home.file("other.mail")), "other\n");
}

// A message file with a line of 300,000 characters: the window opens, the
// program stays alive, and a save after Insert header writes the line back
// byte for byte.
TEST_F(MailProgram, LineOfThreeHundredThousandCharactersSurvivesASave)
{
    const std::string file = home.file("obs.mail");
    std::string huge(300000, 'x');
    for (size_t i = 0; i < huge.size(); i += 97) huge[i] = static_cast<char>('a' + i % 26);
    const std::string text = "first\n" + huge + "\nlast line\n";
    xh::write_file(file, text);
    xh::Program p(x, home);
    start(p);
    xh::WindowInfo w = open_mail(p);
    EXPECT_TRUE(p.running()) << p.err();
    p.click_at(w.x + 550, w.y + 140);
    xh::pause_ms(300);
    ASSERT_TRUE(save_with_ready(p, w)) << p.err();
    ASSERT_TRUE(xh::wait_for([&] { return xh::read_file(file).rfind("COD ", 0) == 0; })) << p.err();
    const std::string saved = xh::read_file(file);
    ASSERT_GE(saved.size(), text.size());
    EXPECT_TRUE(saved.compare(saved.size() - text.size(), text.size(), text) == 0);
    EXPECT_TRUE(p.running()) << p.err();
}
