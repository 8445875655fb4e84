// What Quit asks and does, without a window: the plain question when
// nothing would be lost, the three-way choice when the mail message has
// changes that are not in its file, and the file each answer leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "quit.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"
#include "telescope.hpp"

namespace {

using Lines = std::vector<std::string>;
using vktest::read_file;
using vktest::write_file;

// What the scripted interface was asked, and the answers it gives.
struct Asked {
    Lines questions, choices, alerts, selectors;
    int question_answer = 0, choice_answer = 0;
};
Asked asked;

class Quit : public testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        forget_message();
        asked = Asked();
        hooks.question = [](const char* text) {
            asked.questions.push_back(text);
            return asked.question_answer;
        };
        hooks.choice = [](const char* text, const char* b1, const char* b2, const char* b3) {
            asked.choices.push_back(std::string(text) + "|" + b1 + "|" + b2 + "|" + b3);
            return asked.choice_answer;
        };
        hooks.alert = [](const char* t, const char* a, const char* b) {
            asked.alerts.push_back(std::string(t) + "|" + a + "|" + b);
        };
        hooks.select_file = [](int, const char* prompt, std::string&, std::string&, std::string&) {
            asked.selectors.push_back(prompt);
            return std::string();
        };
        write_file(dir / "tonight.mail", "COD 020\n");
        mail.file = dir / "tonight.mail";
        load_message_once();
    }
    void TearDown() override
    {
        telescope_run().end(0);
        forget_message();
    }

    vktest::TempDir dir;
};

const char* const LINE = "     K00QC3W  C2026 12 16.14250 12 30 00.00 -00 30 00.0          15.2        020";

}  // namespace

// Nothing unsaved: the plain question, Yes ends and No stays; the file is
// not touched.
TEST_F(Quit, NothingUnsavedAsksThePlainQuestion)
{
    for (int yes : {1, 0}) {
        SCOPED_TRACE(yes);
        asked = Asked();
        asked.question_answer = yes;
        EXPECT_FALSE(quit_concerns().any());
        EXPECT_EQ(confirm_quit(), yes == 1);
        EXPECT_EQ(asked.questions, Lines{"Do you really want to quit?"});
        EXPECT_TRUE(asked.choices.empty());
    }
    EXPECT_EQ(read_file(dir / "tonight.mail"), "COD 020\n");
}

// An accepted line not yet saved: the choice names the file; each answer
// and what the file holds afterwards.
TEST_F(Quit, UnsavedMessageOffersToSaveFirst)
{
    struct Case {
        const char* what;
        int answer;
        bool quits;
        bool saved;
    } cases[] = {
        {"save and quit", 1, true, true},
        {"quit without saving", 2, true, false},
        {"don't quit", 3, false, false},
        {"no answer", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir / "tonight.mail", "COD 020\n");
        forget_message();
        mail.file = dir / "tonight.mail";
        append_observation(LINE);
        asked = Asked();
        asked.choice_answer = c.answer;
        QuitConcerns q = quit_concerns();
        EXPECT_TRUE(q.unsaved_message);
        EXPECT_EQ(q.message_file, dir / "tonight.mail");
        EXPECT_EQ(confirm_quit(), c.quits);
        EXPECT_TRUE(asked.questions.empty());
        EXPECT_EQ(asked.choices, Lines{"The mail message has changes that are not in its file\n" +
                                       (dir / "tonight.mail") +
                                       "\nSave them before quitting?|Save and quit|Quit without saving|Don't quit"});
        EXPECT_EQ(read_file(dir / "tonight.mail"), c.saved ? "COD 020\n" + std::string(LINE) + "\n" : "COD 020\n");
        EXPECT_EQ(message_unsaved(), !c.saved);
        EXPECT_TRUE(asked.alerts.empty());
    }
}

// Saving that fails is said so and the program stays, the file as it was.
// Without a file to save to (no FILE_TO_MAIL, or one that could not be
// read) the question names none and Save's selector is offered;
// cancelling it stays too.
TEST_F(Quit, FailedOrCancelledSaveStays)
{
    struct Case {
        const char* what;
        std::string file;
        bool full;
        Lines alerts, selectors;
    } cases[] = {
        {"disk full", dir / "tonight.mail", true,
         {"Can not open file|" + (dir / "tonight.mail") + "|for writing! (File too large)"}, {}},
        {"directory gone", dir / "gone/tonight.mail", false, {}, {"Choose output file"}},
        {"no FILE_TO_MAIL", "", false, {}, {"Choose output file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_message();
        mail.file = c.file;
        append_observation(LINE);
        asked = Asked();
        asked.choice_answer = 1;
        {
            std::unique_ptr<vktest::FileSizeLimit> limit;
            if (c.full) limit = std::make_unique<vktest::FileSizeLimit>(0);
            EXPECT_FALSE(confirm_quit());
        }
        ASSERT_EQ(asked.choices.size(), 1u);
        EXPECT_EQ(asked.choices[0].rfind(c.selectors.empty()
                                             ? "The mail message has changes that are not in its file\n" + c.file + "\n"
                                             : "The mail message has changes that are not saved in any file.\n",
                                         0),
                  0u)
            << asked.choices[0];
        EXPECT_EQ(asked.alerts, c.alerts);
        EXPECT_EQ(asked.selectors, c.selectors);
        EXPECT_TRUE(message_unsaved());
    }
    EXPECT_EQ(read_file(dir / "tonight.mail"), "COD 020\n");
}

// A telescope command still running: Quit names it and asks whether to end
// it; the command is ended only when every answer was to quit, also with an
// unsaved message beside it.
TEST_F(Quit, RunningCommandIsEndedOnlyWhenTheAnswersQuit)
{
    struct Case {
        const char* what;
        bool unsaved;
        int question_answer, choice_answer;
        bool quits;
    } cases[] = {
        {"yes", false, 1, 0, true},
        {"no", false, 0, 0, false},
        {"yes, then quit without saving", true, 1, 2, true},
        {"yes, then don't quit", true, 1, 3, false},
        {"no, so the message is not asked about", true, 0, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        forget_message();
        mail.file = dir / "tonight.mail";
        if (c.unsaved) append_observation(LINE);
        ASSERT_TRUE(telescope_run().start({"/bin/sh", "-c", "sleep 30"}, nullptr));
        asked = Asked();
        asked.question_answer = c.question_answer;
        asked.choice_answer = c.choice_answer;
        QuitConcerns q = quit_concerns();
        EXPECT_TRUE(q.command_running);
        EXPECT_EQ(q.command, "/bin/sh -c sleep 30");
        EXPECT_EQ(confirm_quit(), c.quits);
        EXPECT_EQ(asked.questions, Lines{"A telescope command is still running:\n/bin/sh -c sleep 30\nEnd it and quit?"});
        EXPECT_EQ(asked.choices.size(), c.unsaved && c.question_answer == 1 ? 1u : 0u);
        EXPECT_EQ(telescope_run().running(), !c.quits);
        if (c.quits) {
            EXPECT_EQ(telescope_run().result().status, 128 + 15);
        }
        telescope_run().end(0);
    }
}
