// The mail message and what is done with it: its lines with the line
// editor's operations, message and report files, the MPC header lines,
// the file selectors of the Mail window, and sending through the system
// `mail` command.
//
// The message is a plain list of lines (message_lines); the Mail window
// only shows it. Line indexes are 0-based; a selection of -1 means that no
// line is selected.
#pragma once

#include <ctime>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

// The lines of the mail message, in order.
extern std::vector<std::string> message_lines;
// True once load_message_once has read (or tried to read) mail.file.
extern bool message_loaded;

// ---- Line editor ----
// Each returns the line selected afterwards (or -1). `selected` outside the
// list counts as no selection.

// End of editing in the Edit: input: replaces the selected line with text;
// with no line selected appends text as a new last line (selection kept).
int editor_line(std::vector<std::string>& lines, int selected, const std::string& text);
// Edit: the selected line's text into `text`; with none selected `text` is
// left as it is. Returns true when a line was copied.
bool edit_line(const std::vector<std::string>& lines, int selected, std::string& text);
// Insert: text as a new line before the selected line, which stays selected
// (and moves down by one); with none selected nothing happens.
int insert_line(std::vector<std::string>& lines, int selected, const std::string& text);
// Delete: removes the selected line; nothing is selected afterwards. With
// none selected nothing happens.
int delete_line(std::vector<std::string>& lines, int selected);

// ---- Message and report files ----

// Reads a text file into lines, one list line per file line: lines of any
// length, the line feed removed and nothing else (a carriage return stays),
// a last line without line end kept. Returns 0, or 1 (lines untouched) when
// the file cannot be read.
int load_lines(const std::string& path, std::vector<std::string>& lines);
// Writes every line followed by a line feed to path through write_user_file
// (files.hpp): never half-written, a link followed, an existing file keeps
// its permissions, a new one gets 0666 less the umask, a file the user may
// not write is refused. Returns 0, or 1 when it was refused or any step
// failed (path is then as it was; errno holds the system's reason).
int save_lines(const std::string& path, const std::vector<std::string>& lines);
// Writes every message line followed by a line end to an open file; returns 0.
int save_browser(FILE* out);

// ---- Header lines ----

// The UTC time t as the platform's asctime text of gmtime, without its
// line end: "Wed Dec 16 10:01:17 2026".
std::string asctime_utc(time_t t);
// True when lines hold a header line of a kind insert_header writes: a
// line that begins with COD, OBS, TEL, NET or ACK followed by a blank or
// nothing.
bool holds_header(const std::vector<std::string>& lines);
// Inserts one set of MPC header lines at the top of lines: COD (the
// observatory code as observatory_code_text gives it, "020" or "K88"), OBS
// and TEL as lines 1 to 3, the NET line of each catalog in use (table
// order, so they end up in reverse order) as line 4, and the ACK line with
// the time `now` as line 5, or as line 4 when no catalog is in use so that
// it never lands below an observation line. A message that holds_header
// already gets no second set: lines are left as they are and the result
// is false (true when the set was inserted).
bool insert_header(std::vector<std::string>& lines, const ObservatorySetup& obs, const CatalogSource cats[4],
                   time_t now);

// ---- The Mail window's file operations (selectors through the hook table) ----

// Loads message_lines from mail.file. A file that does not exist yet, in a
// directory that does, is an empty message: no alert, and Save creates it.
// Otherwise a file that cannot be read gives the alert "Can't open file to
// mail", naming the file and the reason, or saying that FILE_TO_MAIL is not
// set and where to set it (result 1). `first` (the first opening) empties
// the list when nothing was read; later reloads keep the old lines, which
// then count as not in the file. mail.file becomes the file the message
// belongs to (message_file_path), unless it could not be read: then the
// message has no file until Save chooses one. Returns 0 or 1.
int load_message_file(bool first);
// Loads message_lines from mail.file as the first opening does
// (load_message_file(true)) unless message_loaded, and sets it; later
// calls do nothing. The Mail window's first opening and the first observation line
// both call it, so the file is read once and a line appended before the
// window opened is never replaced by the file.
void load_message_once();

// ---- Observation lines ----

// Appends an observation line to the end of the message (loading the
// message first through load_message_once) and announces it to the
// observation_appended subscribers (hooks.hpp), which show it.
void append_observation(const std::string& line);
// Find: the "Choose file to mail" selector ("*.mail"); a choice becomes
// mail.file and is loaded once may_replace_message allows it. Returns the
// chosen path, empty when cancelled or when the message was kept.
std::string find_message_file();
// Save: the "Choose output file" selector ("*.mail"), proposing the last
// saved name (before the first Save, mail.file in its own directory);
// writes the message through save_lines, so a file that may not be
// written is refused and left as it is.
// Returns 0 when written (the chosen file is then the message's file), 1
// when cancelled or after the alert "Can not open file", the path, "for
// writing!".
int save_message();

// ---- What is not in the message file ----

// The file the message belongs to: the one it was last loaded from (first
// opening or first observation line, File:, Find, the Settings window's
// Mail page) or saved to (Save, save_message_to_its_file), whichever came
// last; mail.file before either. Empty when there is none (no
// FILE_TO_MAIL, or a file that could not be read when it was loaded).
std::string message_file_path();
// True when the message holds changes that are not in its file: appended
// observation lines, header lines, edited, inserted or deleted lines, or
// lines never saved anywhere. Compared with what the file held when it was
// last loaded or saved, so an empty message with no file is not unsaved.
bool message_unsaved();
// Writes the message to message_file_path() through save_lines; with no
// such file, Save's selector chooses one (save_message). Returns 0 when
// written, 1 when cancelled or after the alert "Can not open file", the
// path, "for writing!" and the system's reason (the file is then as it
// was).
int save_message_to_its_file();
// Empties the message and forgets its file and the Mail window's loading,
// as at start-up.
void forget_message();

// ---- Before unsaved changes are lost ----

// The question about changes that are not in the message's file `file`
// (empty: saved in no file): a line saying so and naming the file, then
// `then`, which asks what to do ("Save them before quitting?").
std::string unsaved_changes_question(const std::string& file, const std::string& then);

// Buttons of the question asked before another file's lines replace the
// message, in order: 1 saves the changes first, 2 loads without saving,
// 3 (or no answer, such as the question's close box) keeps the message.
constexpr const char* LOAD_SAVE = "Save and load";
constexpr const char* LOAD_DISCARD = "Load without saving";
constexpr const char* LOAD_KEEP = "Keep this message";

// Before the message is replaced by the lines of the file `next` (File:,
// Find, the Settings window's Mail page): when message_unsaved(), asks
// through hooks.choice, naming the message's file and `next`, whether to
// save the changes first (LOAD_SAVE: save_message_to_its_file; a save
// that fails or is cancelled keeps the message), to load without saving
// (LOAD_DISCARD) or to keep the message (LOAD_KEEP). Asks nothing when
// nothing would be lost. Returns true when the message may be replaced.
bool may_replace_message(const std::string& next);

// ---- What the message list draws ----

// A line longer than this is drawn cut to its first SHOWN_LINE_CHARS
// characters: the X server refuses to draw a text of a few hundred
// thousand characters in one request (ending the program), and X
// coordinates end at 32767 pixels, about 3,270 characters of the list's
// font (10 pixels each).
constexpr size_t SHOWN_LINE_CHARS = 3000;
// What the message list shows of a line: the line itself, or a line longer
// than SHOWN_LINE_CHARS cut there and followed by " [... N characters in
// all]". The message keeps the whole line: saving and sending write it.
std::string shown_line(const std::string& line);

// ---- Sending ----

// Why a message cannot be sent: the empty text when it can, otherwise the
// alert's text. To must not be empty; To and CC must not begin with "-"
// (mail would read them as options); To, CC and the subject must not hold
// a carriage return or line feed.
std::string mail_field_problem(const MailSetup& m);
// The argument vector of the mail command: "mail", then "-s" and the subject
// and "-c" and the copy address (each pair only when not empty), last the
// recipient.
std::vector<std::string> mail_command(const MailSetup& m);
// Send: refuses fields that mail_field_problem names (alert, nothing sent);
// writes the lines to a new temporary file (mkstemp, mode 0600, in TMPDIR or
// the system temporary directory), asks `ask` "Do you really want to send
// report to <to>?", and on yes runs the mail command without a shell with
// the file as its standard input and waits for it. The temporary file is
// removed on every path. When mail cannot be started, or ends with a
// status other than 0 or by a signal, the alert "Report not sent!" says so
// (the message stays). Returns 0 when mail ran and ended with status 0, 1
// otherwise. A null
// `ask` uses hooks.question.
int send_message(const std::vector<std::string>& lines, const MailSetup& m,
                 const std::function<int(const char*)>& ask = nullptr);
