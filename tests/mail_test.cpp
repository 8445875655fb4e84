// The mail message without a window: the line editor, message files, the
// MPC header lines, the Mail window's file selectors, and Send against a
// stand-in mail command that records its arguments and standard input.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "report.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"

namespace {

using Lines = std::vector<std::string>;
using vktest::read_file;
using vktest::write_file;

struct Seen {
    std::vector<std::string> alerts;  // title|line1|line2
    struct Selection {
        int selector;
        std::string prompt, directory, pattern, name;
    };
    std::vector<Selection> selections;
    std::vector<std::string> answers;  // paths the selector returns, in turn
    std::vector<std::string> choices;  // text|b1|b2|b3
    int choice_answer = 0;
};
Seen seen;

void install_scripted_hooks()
{
    install_null_hooks();
    seen = Seen();
    hooks.alert = [](const char* t, const char* a, const char* b) {
        seen.alerts.push_back(std::string(t) + "|" + a + "|" + b);
    };
    hooks.select_file = [](int selector, const char* prompt, std::string& directory, std::string& pattern,
                           std::string& name) {
        seen.selections.push_back({selector, prompt, directory, pattern, name});
        if (seen.answers.empty()) return std::string();
        std::string chosen = seen.answers.front();
        seen.answers.erase(seen.answers.begin());
        if (!chosen.empty()) {
            directory = "/remembered";
            pattern = "*.remembered";
            name = chosen.substr(chosen.rfind('/') + 1);
        }
        return chosen;
    };
    hooks.choice = [](const char* text, const char* b1, const char* b2, const char* b3) {
        seen.choices.push_back(std::string(text) + "|" + b1 + "|" + b2 + "|" + b3);
        return seen.choice_answer;
    };
}

// Files in a directory, by name.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
}

// Every write to a file fails while it is alive.
struct NoFileSpace : vktest::FileSizeLimit {
    NoFileSpace() : vktest::FileSizeLimit(0) {}
};

}  // namespace

// ---- Line editor ----

TEST(LineEditor, OperationsWithAndWithoutSelection)
{
    enum Op { EDITOR, EDIT, INSERT, DELETE };
    struct Case {
        const char* what;
        Op op;
        int selected;
        Lines expected;
        int selected_after;
        std::string input_after;  // the Edit: text afterwards
    };
    const Lines start = {"one", "two", "three"};
    const Case cases[] = {
        {"editor replaces the selected line", EDITOR, 1, {"one", "new", "three"}, 1, "new"},
        {"editor without selection appends", EDITOR, -1, {"one", "two", "three", "new"}, -1, "new"},
        {"editor with a stale selection appends", EDITOR, 7, {"one", "two", "three", "new"}, -1, "new"},
        {"edit copies the selected line", EDIT, 2, start, 2, "three"},
        {"edit without selection does nothing", EDIT, -1, start, -1, "new"},
        {"insert goes before the selected line", INSERT, 0, {"new", "one", "two", "three"}, 1, "new"},
        {"insert before the last line", INSERT, 2, {"one", "two", "new", "three"}, 3, "new"},
        {"insert without selection does nothing", INSERT, -1, start, -1, "new"},
        {"delete removes the selected line", DELETE, 1, {"one", "three"}, -1, "new"},
        {"delete without selection does nothing", DELETE, -1, start, -1, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Lines lines = start;
        std::string input = "new";
        int after = c.selected;
        switch (c.op) {
        case EDITOR: after = editor_line(lines, c.selected, input); break;
        case EDIT: after = edit_line(lines, c.selected, input) ? c.selected : -1; break;
        case INSERT: after = insert_line(lines, c.selected, input); break;
        case DELETE: after = delete_line(lines, c.selected); break;
        }
        EXPECT_EQ(lines, c.expected);
        EXPECT_EQ(after, c.selected_after);
        EXPECT_EQ(input, c.input_after);
    }
    // Appending to an empty message; deleting its only line.
    Lines empty;
    EXPECT_EQ(editor_line(empty, -1, ""), -1);
    EXPECT_EQ(empty, Lines{""});
    delete_line(empty, 0);
    EXPECT_TRUE(empty.empty());
}

// ---- Header lines ----

TEST(HeaderLines, AsctimeTextWithoutLineEnd)
{
    // Compared with the C library's own text of the same instants.
    const time_t times[] = {0, 946684799, 1797415277, 1772694489};
    for (time_t t : times) {
        struct tm tm;
        gmtime_r(&t, &tm);
        char buf[64];
        std::string libc = asctime_r(&tm, buf);
        ASSERT_EQ(libc.back(), '\n');
        libc.pop_back();
        EXPECT_EQ(asctime_utc(t), libc) << t;
    }
    EXPECT_EQ(asctime_utc(1772694489), "Thu Mar  5 07:08:09 2026");
}

TEST(HeaderLines, EachCatalogCombinationByteForByte)
{
    const time_t now = 1797415277;
    const std::string ack = "ACK Vornaskel 3.13 report generated on Wed Dec 16 10:01:17 2026";
    const std::string obsline = "     K26X01A  C2026 12 16.41668 10 00 00.00 +20 00 00.0          17.5        020";
    struct Case {
        const char* what;
        int use[4];  // USNO, ACT, GSC north, GSC south
        Lines expected;
    };
    const Lines top = {"COD 020", "OBS  Ann Observer", "TEL 0.4-m f/4 reflector + CCD"};
    auto with = [&](Lines rest) {
        Lines l = top;
        l.insert(l.end(), rest.begin(), rest.end());
        return l;
    };
    const Case cases[] = {
        {"one catalog", {1, 0, 0, 0}, with({"NET USNO A2.0", ack, obsline})},
        {"USNO and ACT", {1, 1, 0, 0}, with({"NET ACT", ack, "NET USNO A2.0", obsline})},
        {"both GSC entries", {0, 0, 1, 1}, with({"NET GSC 1.1", ack, "NET GSC 1.1", obsline})},
        {"all four", {1, 1, 1, 1},
         with({"NET GSC 1.1", ack, "NET GSC 1.1", "NET ACT", "NET USNO A2.0", obsline})},
        {"none: ACK stays above the observation", {0, 0, 0, 0}, with({ack, obsline})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        init_globals();
        observatory.code = 20;
        observatory.observer = " Ann Observer";
        observatory.telescope = "0.4-m f/4 reflector + CCD";
        for (int i = 0; i < 4; i++) catalog[i].use = c.use[i];
        Lines lines = {obsline};
        insert_header(lines, observatory, catalog, now);
        EXPECT_EQ(lines, c.expected);
    }

    // An empty message without catalogs; a second press leaves the set
    // there alone, as does any message that holds a header line already.
    init_globals();
    Lines lines;
    EXPECT_TRUE(insert_header(lines, observatory, catalog, now));
    EXPECT_EQ(lines, (Lines{"COD 000", "OBS ", "TEL ", ack}));
    catalog[CAT_ACT].use = 1;
    EXPECT_FALSE(insert_header(lines, observatory, catalog, now + 60));
    EXPECT_EQ(lines, (Lines{"COD 000", "OBS ", "TEL ", ack}));
    // A code of four digits takes the room it needs.
    observatory.code = 1234;
    lines = {obsline};
    EXPECT_TRUE(insert_header(lines, observatory, catalog, now));
    EXPECT_EQ(lines[0], "COD 1234");
}

// Which lines are header lines of the kinds Insert header writes.
TEST(HeaderLines, AMessageHoldsAHeaderLine)
{
    struct Case {
        std::string line;
        bool header;
    } cases[] = {
        {"COD 020", true}, {"OBS A. Observer", true}, {"TEL ", true}, {"NET USNO A2.0", true},
        {"ACK Vornaskel 3.13 report generated on Wed Dec 16 10:01:17 2026", true}, {"OBS", true},
        {"COM a comment line", false}, {"CODE 020", false}, {" COD 020", false}, {"cod 020", false},
        {"", false}, {"     K26X01A  C2026 12 16.41668 12 30 00.00 -00 30 00.0          15.2        020", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(holds_header(Lines{"first", c.line, "last"}), c.header);
    }
    EXPECT_FALSE(holds_header(Lines{}));
}

// ---- Files ----

TEST(MessageFiles, SaveAndLoadRoundTrip)
{
    vktest::TempDir dir;
    const Lines lines = {"@C1 a line beginning with the special key", "", "  blanks  ", std::string(100000, 'x'),
                         "carriage return\r", "last"};
    ASSERT_EQ(save_lines(dir / "m.mail", lines), 0);
    std::string expected;
    for (const std::string& l : lines) expected += l + "\n";
    EXPECT_EQ(read_file(dir / "m.mail"), expected);
    Lines back = {"old"};
    ASSERT_EQ(load_lines(dir / "m.mail", back), 0);
    EXPECT_EQ(back, lines);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"m.mail"});

    // A last line without line end is kept; an empty file is an empty message.
    write_file(dir / "open.mail", "first\nsecond");
    ASSERT_EQ(load_lines(dir / "open.mail", back), 0);
    EXPECT_EQ(back, (Lines{"first", "second"}));
    write_file(dir / "empty.mail", "");
    ASSERT_EQ(load_lines(dir / "empty.mail", back), 0);
    EXPECT_TRUE(back.empty());

    // A file that cannot be read leaves the lines alone.
    back = {"kept"};
    EXPECT_EQ(load_lines(dir / "missing.mail", back), 1);
    EXPECT_EQ(load_lines("", back), 1);
    EXPECT_EQ(back, Lines{"kept"});

    // save_browser writes the message lines to an open file.
    message_lines = {"a", "@b"};
    FILE* f = fopen((dir / "browser").c_str(), "w");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(save_browser(f), 0);
    fclose(f);
    EXPECT_EQ(read_file(dir / "browser"), "a\n@b\n");
    message_lines.clear();
}

// The list draws a line whole up to SHOWN_LINE_CHARS characters, and a
// longer one cut there with its length; the message keeps it whole.
TEST(MessageFiles, ShownLinesAreCutToWhatCanBeDrawn)
{
    const std::string longest(SHOWN_LINE_CHARS, 'x');
    EXPECT_EQ(shown_line(""), "");
    EXPECT_EQ(shown_line("COD 020"), "COD 020");
    EXPECT_EQ(shown_line(longest), longest);
    EXPECT_EQ(shown_line(longest + "y"), longest + " [... 3001 characters in all]");
    EXPECT_EQ(shown_line(std::string(300000, 'z')),
              std::string(SHOWN_LINE_CHARS, 'z') + " [... 300000 characters in all]");
}

TEST(MessageFiles, FailedSaveKeepsTheOldFile)
{
    vktest::TempDir dir;
    const std::string path = dir / "old.mail";
    write_file(path, "old contents\n");
    chmod(path.c_str(), 0640);

    {
        NoFileSpace full;
        EXPECT_EQ(save_lines(path, {"new contents"}), 1);
    }
    EXPECT_EQ(read_file(path), "old contents\n");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.mail"});  // no temporary left

    EXPECT_EQ(save_lines(dir / "no/such/dir.mail", {"x"}), 1);
    std::filesystem::create_directory(dir / "adir");
    EXPECT_EQ(save_lines(dir / "adir", {"x"}), 1);
    EXPECT_TRUE(std::filesystem::is_directory(dir / "adir"));

    // A successful save replaces the contents and keeps the permissions; a
    // save through a symbolic link replaces the file it names.
    ASSERT_EQ(save_lines(path, {"new contents"}), 0);
    EXPECT_EQ(read_file(path), "new contents\n");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::filesystem::create_symlink(path, dir / "link.mail");
    ASSERT_EQ(save_lines(dir / "link.mail", {"through the link"}), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.mail"));
    EXPECT_EQ(read_file(path), "through the link\n");
}

// ---- The Mail window's file operations ----

TEST(MailFileOperations, LoadingTheMessageFile)
{
    vktest::TempDir dir;
    init_globals();
    install_scripted_hooks();

    // First opening with an empty or unreadable file: alert, empty message.
    message_lines = {"stale"};
    EXPECT_EQ(load_message_file(true), 1);
    EXPECT_TRUE(message_lines.empty());
    // Without FILE_TO_MAIL the alert says where to set it.
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"Can't open file to mail|FILE_TO_MAIL is not set:|set it in "
                                                    "the settings file or on the Mail page of Settings."});

    write_file(dir / "a.mail", "line 1\nline 2\n");
    mail.file = dir / "a.mail";
    EXPECT_EQ(load_message_file(false), 0);
    EXPECT_EQ(message_lines, (Lines{"line 1", "line 2"}));

    // A later reload that fails keeps the lines. The alert names the file
    // and why it cannot be read.
    mail.file = dir / "no/dir/missing.mail";
    EXPECT_EQ(load_message_file(false), 1);
    EXPECT_EQ(message_lines, (Lines{"line 1", "line 2"}));
    ASSERT_EQ(seen.alerts.size(), 2u);
    EXPECT_EQ(seen.alerts[1], "Can't open file to mail|" + (dir / "no/dir/missing.mail") +
                                  "|No such file or directory");
    // A file not made yet, in a directory that exists, is no failure: a
    // reload keeps the lines, without an alert.
    mail.file = dir / "missing.mail";
    EXPECT_EQ(load_message_file(false), 0);
    EXPECT_EQ(message_lines, (Lines{"line 1", "line 2"}));
    ASSERT_EQ(seen.alerts.size(), 2u);

    // Find: cancelled changes nothing; a choice becomes the file and is
    // loaded, once the lines that are in no file (the failed reload made
    // them so) are given up.
    seen.choice_answer = 2;
    write_file(dir / "b.mail", "found\n");
    seen.answers = {""};
    EXPECT_EQ(find_message_file(), "");
    EXPECT_EQ(mail.file, dir / "missing.mail");
    seen.answers = {dir / "b.mail"};
    EXPECT_EQ(find_message_file(), dir / "b.mail");
    EXPECT_EQ(mail.file, dir / "b.mail");
    EXPECT_EQ(message_lines, Lines{"found"});
    ASSERT_EQ(seen.selections.size(), 2u);
    EXPECT_EQ(seen.selections[0].prompt, "Choose file to mail");
    EXPECT_EQ(seen.selections[0].pattern, "*.mail");
    EXPECT_EQ(seen.selections[0].name, "");
    // Remembers its directory and pattern, proposes no file.
    seen.answers = {""};
    find_message_file();
    EXPECT_EQ(seen.selections[2].directory, "/remembered");
    EXPECT_EQ(seen.selections[2].pattern, "*.remembered");
    EXPECT_EQ(seen.selections[2].name, "");
    message_lines.clear();
}

// The message file named by FILE_TO_MAIL is usually not there at the start
// of a night: the first opening (or the first observation line) finds an
// empty message and says nothing; Save creates the file. A file that is
// there but cannot be read, or one in a directory that does not exist,
// is still reported.
TEST(MailFileOperations, FirstOpeningOfAMessageFileNotMadeYet)
{
    vktest::TempDir dir;
    std::filesystem::create_directory(dir / "adir");
    struct Case {
        const char* what;
        std::string file;
        std::string alert;  // empty: none
    } cases[] = {
        {"not made yet", dir / "tonight.mail", ""},
        {"its directory missing", dir / "gone/tonight.mail",
         "Can't open file to mail|" + (dir / "gone/tonight.mail") + "|No such file or directory"},
        {"a directory", dir / "adir", "Can't open file to mail|" + (dir / "adir") + "|Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        init_globals();
        install_scripted_hooks();
        forget_message();
        mail.file = c.file;
        append_observation("     K00QC3W  C2026 12 16.14250 12 30 00.00 -00 30 00.0          15.2        020");
        EXPECT_EQ(seen.alerts, c.alert.empty() ? Lines{} : Lines{c.alert});
        EXPECT_EQ(message_lines.size(), 1u);
        EXPECT_TRUE(message_unsaved());
        // A file that could not be read is not the message's: saving must
        // not replace what it holds unasked.
        EXPECT_EQ(message_file_path(), c.alert.empty() ? c.file : std::string());
    }
    // Save creates the file that was not there.
    forget_message();
    install_scripted_hooks();
    mail.file = dir / "tonight.mail";
    append_observation("@line");
    seen.answers = {dir / "tonight.mail"};
    EXPECT_EQ(save_message(), 0);
    EXPECT_EQ(read_file(dir / "tonight.mail"), "@line\n");
    EXPECT_FALSE(message_unsaved());
    forget_message();
}

// Whether the message holds changes that are not in its file, through every
// way the message changes, and which file saving it writes.
TEST(MailFileOperations, UnsavedChangesFollowTheMessageAndItsFile)
{
    vktest::TempDir dir;
    init_globals();
    install_scripted_hooks();
    forget_message();
    write_file(dir / "a.mail", "COM first night\n@first\n");
    mail.file = dir / "a.mail";
    EXPECT_FALSE(message_unsaved());  // nothing loaded, nothing to lose
    load_message_once();
    EXPECT_FALSE(message_unsaved());
    EXPECT_EQ(message_file_path(), dir / "a.mail");

    // Each change makes the message unsaved; saving it to its file (what
    // Quit's save does) writes it there and leaves nothing unsaved.
    using Change = std::function<void()>;
    struct Case {
        const char* what;
        Change change;
    } cases[] = {
        {"observation line", [] { append_observation("@second"); }},
        {"header lines", [] { insert_header(message_lines, observatory, catalog, 0); }},
        {"edited line", [] { editor_line(message_lines, 0, "COD 021"); }},
        {"inserted line", [] { insert_line(message_lines, 1, "inserted"); }},
        {"deleted line", [] { delete_line(message_lines, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_TRUE(message_unsaved());
        EXPECT_EQ(save_message_to_its_file(), 0);
        EXPECT_FALSE(message_unsaved());
        std::string expected;
        for (const std::string& l : message_lines) expected += l + "\n";
        EXPECT_EQ(read_file(dir / "a.mail"), expected);
    }
    EXPECT_TRUE(seen.selections.empty());
    EXPECT_TRUE(seen.alerts.empty());

    // Undoing a change by hand leaves nothing unsaved either.
    message_lines.push_back("x");
    message_lines.pop_back();
    EXPECT_FALSE(message_unsaved());

    // Save in the window to another file: that file is the message's now.
    message_lines.push_back("@third");
    seen.answers = {dir / "b.mail"};
    EXPECT_EQ(save_message(), 0);
    EXPECT_FALSE(message_unsaved());
    EXPECT_EQ(message_file_path(), dir / "b.mail");
    message_lines.push_back("@fourth");
    EXPECT_EQ(save_message_to_its_file(), 0);
    EXPECT_EQ(read_file(dir / "b.mail").substr(read_file(dir / "b.mail").size() - 8), "@fourth\n");

    // Loading a file (Find) makes it the message's file, with nothing unsaved;
    // a reload from a file not made yet keeps the lines, which are then not
    // in it.
    write_file(dir / "c.mail", "found\n");
    seen.answers = {dir / "c.mail"};
    find_message_file();
    EXPECT_FALSE(message_unsaved());
    EXPECT_EQ(message_file_path(), dir / "c.mail");
    mail.file = dir / "new.mail";
    EXPECT_EQ(load_message_file(false), 0);
    EXPECT_EQ(message_lines, Lines{"found"});
    EXPECT_TRUE(message_unsaved());
    EXPECT_EQ(message_file_path(), dir / "new.mail");
    EXPECT_EQ(save_message_to_its_file(), 0);
    EXPECT_EQ(read_file(dir / "new.mail"), "found\n");

    // A save that fails is said so and leaves the message unsaved and the
    // file as it was.
    message_lines.push_back("@fifth");
    {
        NoFileSpace full;
        EXPECT_EQ(save_message_to_its_file(), 1);
    }
    EXPECT_EQ(seen.alerts, Lines{"Can not open file|" + (dir / "new.mail") + "|for writing! (File too large)"});
    EXPECT_EQ(read_file(dir / "new.mail"), "found\n");
    EXPECT_TRUE(message_unsaved());

    // With no file at all (no FILE_TO_MAIL, never saved), Save's selector
    // chooses one; cancelling it saves nothing.
    forget_message();
    mail.file.clear();
    install_scripted_hooks();
    append_observation("@lonely");
    seen.alerts.clear();
    EXPECT_EQ(message_file_path(), "");
    seen.answers = {""};
    EXPECT_EQ(save_message_to_its_file(), 1);
    ASSERT_EQ(seen.selections.size(), 1u);
    EXPECT_EQ(seen.selections[0].prompt, "Choose output file");
    EXPECT_TRUE(message_unsaved());
    seen.answers = {dir / "chosen.mail"};
    EXPECT_EQ(save_message_to_its_file(), 0);
    EXPECT_EQ(read_file(dir / "chosen.mail"), "@lonely\n");
    EXPECT_FALSE(message_unsaved());
    forget_message();
}

// Loading another file (File:, Find, the Settings window's Mail page)
// over changes that are not in the message's file asks first, as Quit
// does, for an accepted observation line and for an edited line alike:
// keeping the message (or no answer) loads nothing and saves nothing, a
// save that fails keeps the message too, a save writes the changes to the
// message's own file before the other file is loaded, and loading without
// saving leaves both files as they were.
TEST(MailFileOperations, LoadingAnotherFileAsksAboutUnsavedChanges)
{
    vktest::TempDir dir;
    const std::string a = dir / "a.mail", b = dir / "b.mail";
    const std::string obs = "     K26X01A  C2026 12 16.41668 12 30 00.00 -00 30 00.0          15.2        020";
    auto joined = [](const Lines& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        return text;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"accepted observation line", [&] { append_observation(obs); }},
        {"edited line", [] { editor_line(message_lines, 0, "COD 021"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        init_globals();
        install_scripted_hooks();
        forget_message();
        write_file(a, "COD 020\n");
        write_file(b, "other\n");
        mail.file = a;
        load_message_once();
        // Nothing unsaved: nothing asked.
        EXPECT_TRUE(may_replace_message(b));
        EXPECT_TRUE(seen.choices.empty());

        c.change();
        const Lines changed = message_lines;
        for (int keep : {3, 0}) {
            seen.choice_answer = keep;
            EXPECT_FALSE(may_replace_message(b));
            seen.answers = {b};
            EXPECT_EQ(find_message_file(), "");
            EXPECT_EQ(mail.file, a);
            EXPECT_EQ(message_lines, changed);
            EXPECT_EQ(read_file(a), "COD 020\n");
        }
        ASSERT_EQ(seen.choices.size(), 4u);
        EXPECT_EQ(seen.choices[0], "The mail message has changes that are not in its file\n" + a +
                                       "\nSave them before loading\n" + b +
                                       "?|Save and load|Load without saving|Keep this message");

        seen.choice_answer = 1;
        {
            NoFileSpace full;
            EXPECT_FALSE(may_replace_message(b));
        }
        ASSERT_EQ(seen.alerts.size(), 1u);
        EXPECT_EQ(seen.alerts[0].rfind("Can not open file|" + a + "|for writing!", 0), 0u) << seen.alerts[0];
        EXPECT_EQ(read_file(a), "COD 020\n");
        EXPECT_EQ(message_lines, changed);

        seen.answers = {b};
        EXPECT_EQ(find_message_file(), b);
        EXPECT_EQ(read_file(a), joined(changed));
        EXPECT_EQ(message_lines, Lines{"other"});
        EXPECT_FALSE(message_unsaved());

        // Now b's message, changed again and given up for a's lines.
        c.change();
        seen.choice_answer = 2;
        seen.choices.clear();
        EXPECT_TRUE(may_replace_message(a));
        EXPECT_EQ(seen.choices.size(), 1u);
        EXPECT_EQ(read_file(b), "other\n");
        EXPECT_EQ(read_file(a), joined(changed));
    }
    forget_message();
}

TEST(MailFileOperations, SavingMessagesAndReports)
{
    vktest::TempDir dir;
    init_globals();
    install_scripted_hooks();
    mail.file = dir / "settings.mail";
    message_lines = {"COD 020", "@line"};

    // Before the first Save the selector proposes the message file, in its
    // own directory (not a file of that name in the working directory).
    seen.answers = {""};
    EXPECT_EQ(save_message(), 1);
    ASSERT_EQ(seen.selections.size(), 1u);
    EXPECT_EQ(seen.selections[0].prompt, "Choose output file");
    EXPECT_EQ(seen.selections[0].pattern, "*.mail");
    EXPECT_EQ(seen.selections[0].directory, dir.path());
    EXPECT_EQ(seen.selections[0].name, "settings.mail");

    seen.answers = {dir / "saved.mail"};
    EXPECT_EQ(save_message(), 0);
    EXPECT_EQ(read_file(dir / "saved.mail"), "COD 020\n@line\n");
    // Afterwards it proposes the file saved last, from where it was chosen.
    seen.answers = {dir / "no/dir/x.mail"};
    EXPECT_EQ(save_message(), 1);
    EXPECT_EQ(seen.selections[2].name, "saved.mail");
    EXPECT_EQ(seen.selections[2].directory, "/remembered");
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"Can not open file|" + (dir / "no/dir/x.mail") + "|for writing! (No such file or directory)"});
    // A failed Save does not change the proposal.
    seen.answers = {""};
    save_message();
    EXPECT_EQ(seen.selections[3].name, "saved.mail");

    // The report: its own selector, "*.rep", the alert names the file only.
    report_lines = {"Image no.     RA", "Average residual: 0.12\""};
    seen = Seen();
    seen.answers = {dir / "r.rep"};
    EXPECT_EQ(save_report(), 0);
    EXPECT_EQ(read_file(dir / "r.rep"), "Image no.     RA\nAverage residual: 0.12\"\n");
    ASSERT_EQ(seen.selections.size(), 1u);
    EXPECT_EQ(seen.selections[0].prompt, "Choose output file");
    EXPECT_EQ(seen.selections[0].pattern, "*.rep");
    EXPECT_EQ(seen.selections[0].name, "");
    EXPECT_NE(seen.selections[0].selector, 3);  // not the star-list selector

    write_file(dir / "r.rep", "old report\n");
    {
        NoFileSpace full;
        seen.answers = {dir / "r.rep"};
        EXPECT_EQ(save_report(), 1);
    }
    EXPECT_EQ(read_file(dir / "r.rep"), "old report\n");
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"Can not open file|r.rep|for writing! (File too large)"});
    EXPECT_EQ(seen.selections[1].name, "r.rep");
    seen.answers = {""};
    EXPECT_EQ(save_report(), 1);
    message_lines.clear();
    report_lines.clear();
}

// Save and the report's Save on each kind of target: a read-only message
// file is refused with the alert, not replaced.
TEST(MailFileOperations, SavesOnEveryKindOfTarget)
{
    init_globals();
    for (const vktest::TargetCase& c : vktest::target_cases()) {
        if (vktest::skip_case(c)) continue;
        vktest::TargetSetup t(c, {"m.mail", "r.rep"});
        t.lock();
        install_scripted_hooks();
        message_lines = {"COD 020", "new message"};
        report_lines = {"Number of reference stars: 7"};
        seen.answers = {t.path("m.mail"), t.path("r.rep")};
        EXPECT_EQ(save_message(), c.written ? 0 : 1) << c.what;
        EXPECT_EQ(save_report(), c.written ? 0 : 1) << c.what;
        if (c.written)
            EXPECT_TRUE(seen.alerts.empty()) << c.what;
        else
            EXPECT_EQ(seen.alerts, (Lines{"Can not open file|" + t.path("m.mail") + "|for writing! (Permission denied)",
                                          "Can not open file|r.rep|for writing! (Permission denied)"}))
                << c.what;
        t.check({{"m.mail", "COD 020\nnew message\n"}, {"r.rep", "Number of reference stars: 7\n"}},
                USERFILE_PUBLIC);
    }
    message_lines.clear();
    report_lines.clear();
}

// ---- Send ----

namespace {

// The stand-in mail command first on PATH, its records in a directory, and
// a private temporary directory for the message file.
class Send : public testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_scripted_hooks();
        old_path_ = getenv("PATH") ? getenv("PATH") : "";
        old_tmpdir_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        had_tmpdir_ = getenv("TMPDIR") != nullptr;
        std::string path = std::string(VK_SOURCE_DIR) + "/tests/support/bin:" + old_path_;
        setenv("PATH", path.c_str(), 1);
        std::filesystem::create_directory(dir / "rec");
        std::filesystem::create_directory(dir / "tmp");
        setenv("FAKE_MAIL_DIR", (dir / "rec").c_str(), 1);
        setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", old_path_.c_str(), 1);
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        unsetenv("FAKE_MAIL_DIR");
        unsetenv("FAKE_MAIL_STATUS");
    }

    // The recorded argument vector (without the program name).
    std::vector<std::string> args()
    {
        std::string raw = read_file(dir / "rec/args");
        std::vector<std::string> out;
        size_t start = 0;
        for (size_t i = 0; i < raw.size(); i++)
            if (raw[i] == '\0') {
                out.push_back(raw.substr(start, i - start));
                start = i + 1;
            }
        return out;
    }
    int calls() { return static_cast<int>(read_file(dir / "rec/calls").size() / 7); }

    // Answers the question with `answer` and records it.
    std::function<int(const char*)> answer(int yes)
    {
        return [this, yes](const char* q) {
            questions.push_back(q);
            return yes;
        };
    }

    vktest::TempDir dir;
    std::vector<std::string> questions;
    std::string old_path_, old_tmpdir_;
    bool had_tmpdir_ = false;
};

}  // namespace

TEST_F(Send, ArgumentsReachMailOneByOne)
{
    struct Case {
        const char* what;
        MailSetup m;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"all fields", {"mpc@example.org", "me@example.org", "Astrometry of K26X01A", ""},
         {"-s", "Astrometry of K26X01A", "-c", "me@example.org", "mpc@example.org"}},
        {"shell characters stay one argument",
         {"a b; rm -rf ~ `x` $(y) 'q\"", "c|d&e", "subj; echo \"$HOME\" > /tmp/x * ?", ""},
         {"-s", "subj; echo \"$HOME\" > /tmp/x * ?", "-c", "c|d&e", "a b; rm -rf ~ `x` $(y) 'q\""}},
        {"empty subject and copy leave their options out", {"mpc@example.org", "", "", ""}, {"mpc@example.org"}},
        {"empty copy only", {"mpc@example.org", "", "Subj", ""}, {"-s", "Subj", "mpc@example.org"}},
        {"a leading blank is no option", {" -x", "", "", ""}, {" -x"}},
    };
    const Lines message = {"COD 020", "@line", "", "last"};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        questions.clear();
        EXPECT_EQ(send_message(message, c.m, answer(1)), 0);
        EXPECT_EQ(calls(), ++n);
        EXPECT_EQ(args(), c.expected);
        EXPECT_EQ(read_file(dir / "rec/stdin"), "COD 020\n@line\n\nlast\n");
        EXPECT_EQ(questions, std::vector<std::string>{"Do you really want to send report to " + c.m.to + "?"});
        // The message file: mode 0600 in TMPDIR, removed afterwards.
        std::string rec = read_file(dir / "rec/stdin_file");
        ASSERT_GT(rec.size(), 4u);
        EXPECT_EQ(rec.substr(0, 4), "600 ");
        std::string tmp = rec.substr(4, rec.size() - 5);
        EXPECT_EQ(tmp.rfind(dir / "tmp/", 0), 0u) << tmp;
        EXPECT_FALSE(std::filesystem::exists(tmp));
        EXPECT_TRUE(entries(dir / "tmp").empty());
    }
    EXPECT_TRUE(seen.alerts.empty());
    EXPECT_EQ(mail_command({"to", "cc", "s", "f"}), (std::vector<std::string>{"mail", "-s", "s", "-c", "cc", "to"}));
}

TEST_F(Send, NoFailuresAndRefusalsSendNothing)
{
    const Lines message = {"line"};
    // No: nothing is sent, the temporary file is gone.
    EXPECT_EQ(send_message(message, {"mpc@example.org", "", "", ""}, answer(0)), 1);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(calls(), 0);
    EXPECT_TRUE(entries(dir / "tmp").empty());

    // A failing mail command is reported, the file is removed.
    setenv("FAKE_MAIL_STATUS", "3", 1);
    EXPECT_EQ(send_message(message, {"mpc@example.org", "", "", ""}, answer(1)), 1);
    EXPECT_EQ(calls(), 1);
    EXPECT_TRUE(entries(dir / "tmp").empty());
    EXPECT_EQ(seen.alerts,
              std::vector<std::string>{"Report not sent!|The mail command ended with status 3.|The message is kept."});
    unsetenv("FAKE_MAIL_STATUS");

    // No mail command at all: said so too.
    seen.alerts.clear();
    const std::string with_fake = getenv("PATH");
    setenv("PATH", (dir / "nowhere").c_str(), 1);
    EXPECT_EQ(send_message(message, {"mpc@example.org", "", "", ""}, answer(1)), 1);
    EXPECT_EQ(calls(), 1);
    EXPECT_TRUE(entries(dir / "tmp").empty());
    EXPECT_EQ(seen.alerts, std::vector<std::string>{"Report not sent!|The mail command could not be started: No "
                                                    "such file or directory.|The message is kept."});
    setenv("PATH", with_fake.c_str(), 1);
    seen.alerts.clear();

    // Refused fields: an alert naming the field, no question, nothing made.
    struct Case {
        MailSetup m;
        const char* alert;
    };
    const Case refused[] = {
        {{"", "cc", "s", ""}, "Please enter the recipient!"},
        {{"-oQ/tmp/x", "", "", ""}, "The To: address must not begin with \"-\"!"},
        {{"mpc@example.org", "-bad", "", ""}, "The CC: address must not begin with \"-\"!"},
        {{"mpc@example.org\nBcc: x@y", "", "", ""}, "The To: address must not hold a line break!"},
        {{"mpc@example.org", "a@b\r", "", ""}, "The CC: address must not hold a line break!"},
        {{"mpc@example.org", "", "subject\nBcc: x@y", ""}, "The subject must not hold a line break!"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.alert);
        seen.alerts.clear();
        questions.clear();
        EXPECT_EQ(send_message(message, c.m, answer(1)), 1);
        EXPECT_EQ(seen.alerts, std::vector<std::string>{std::string(c.alert) + "|Nothing was sent.|"});
        EXPECT_TRUE(questions.empty());
        EXPECT_EQ(calls(), 1);
        EXPECT_TRUE(entries(dir / "tmp").empty());
    }

    // No temporary file can be made, or it cannot be written: alert, nothing sent.
    const std::string problem = "We have a problem: Can't generate a temporary file!||";
    setenv("TMPDIR", (dir / "no/such/dir").c_str(), 1);
    seen.alerts.clear();
    EXPECT_EQ(send_message(message, {"mpc@example.org", "", "", ""}, answer(1)), 1);
    EXPECT_EQ(seen.alerts, std::vector<std::string>{problem});
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    seen.alerts.clear();
    questions.clear();
    {
        NoFileSpace full;
        EXPECT_EQ(send_message(message, {"mpc@example.org", "", "", ""}, answer(1)), 1);
    }
    EXPECT_EQ(seen.alerts, std::vector<std::string>{problem});
    EXPECT_TRUE(questions.empty());
    EXPECT_TRUE(entries(dir / "tmp").empty());
    EXPECT_EQ(calls(), 1);
}
