// The mail message: line editor, message files, header lines, file
// selectors and sending.
#include "mail.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "astrometry.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "launch.hpp"

std::vector<std::string> message_lines;
bool message_loaded = false;

namespace {

bool valid(const std::vector<std::string>& lines, int selected)
{
    return selected >= 0 && static_cast<size_t>(selected) < lines.size();
}

// What one file selector remembers from one use to the next.
struct Selector {
    std::string directory, pattern, name;
};
Selector find_selector{"", "*.mail", ""};
Selector save_selector{"", "*.mail", ""};
bool saved_once = false;
std::string last_saved;  // the file name of the last successful Save

// The file the message belongs to (once it was loaded or saved; empty when
// the last load could not read its file) and the lines that file held then.
bool message_file_known = false;
std::string message_file;
std::vector<std::string> lines_in_file;

void note_message_file(const std::string& path, const std::vector<std::string>& lines)
{
    message_file_known = true;
    message_file = path;
    lines_in_file = lines;
}

// True when path names no file yet but could be created: it does not
// exist and the directory it would go into does.
bool not_yet_created(const std::string& path, int open_errno)
{
    if (open_errno != ENOENT) return false;
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the whole buffer to fd; false on any failure.
bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    return text;
}

bool has_line_break(const std::string& s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

}  // namespace

// ---- Line editor ----

int editor_line(std::vector<std::string>& lines, int selected, const std::string& text)
{
    if (valid(lines, selected)) {
        lines[static_cast<size_t>(selected)] = text;
        return selected;
    }
    lines.push_back(text);
    return -1;
}

bool edit_line(const std::vector<std::string>& lines, int selected, std::string& text)
{
    if (!valid(lines, selected)) return false;
    text = lines[static_cast<size_t>(selected)];
    return true;
}

int insert_line(std::vector<std::string>& lines, int selected, const std::string& text)
{
    if (!valid(lines, selected)) return -1;
    lines.insert(lines.begin() + selected, text);
    return selected + 1;
}

int delete_line(std::vector<std::string>& lines, int selected)
{
    if (valid(lines, selected)) lines.erase(lines.begin() + selected);
    return -1;
}

// ---- Files ----

int load_lines(const std::string& path, std::vector<std::string>& lines)
{
    if (path.empty()) return 1;
    FilePtr in = open_file(path, "rb");
    if (!in) return 1;
    std::vector<std::string> read;
    std::string line;
    bool open_line = false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, in.get())) > 0) {
        for (size_t i = 0; i < n; i++) {
            if (buf[i] == '\n') {
                read.push_back(line);
                line.clear();
                open_line = false;
            } else {
                line.push_back(buf[i]);
                open_line = true;
            }
        }
    }
    bool failed = ferror(in.get()) != 0;
    in.reset();
    if (failed) return 1;
    if (open_line) read.push_back(line);
    lines.swap(read);
    return 0;
}

int save_lines(const std::string& path, const std::vector<std::string>& lines)
{
    return write_user_file(path, joined(lines)) == USERFILE_OK ? 0 : 1;
}

int save_browser(FILE* out)
{
    for (const std::string& l : message_lines) fprintf(out, "%s\n", l.c_str());
    return 0;
}

// ---- Header lines ----

std::string asctime_utc(time_t t)
{
    static const char* const days[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    if (gmtime_r(&t, &tm) == nullptr) return std::string();
    char buf[64];
    snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[tm.tm_wday % 7], months[tm.tm_mon % 12],
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 1900 + tm.tm_year);
    return buf;
}

bool holds_header(const std::vector<std::string>& lines)
{
    static const char* const kinds[] = {"COD", "OBS", "TEL", "NET", "ACK"};
    for (const std::string& l : lines)
        for (const char* k : kinds)
            if (l.compare(0, 3, k) == 0 && (l.size() == 3 || l[3] == ' ')) return true;
    return false;
}

bool insert_header(std::vector<std::string>& lines, const ObservatorySetup& obs, const CatalogSource cats[4],
                   time_t now)
{
    if (holds_header(lines)) return false;
    auto insert_at = [&](size_t line_number, const std::string& text) {
        size_t at = line_number - 1;
        if (at > lines.size()) at = lines.size();
        lines.insert(lines.begin() + static_cast<long>(at), text);
    };
    insert_at(1, "COD " + observatory_code_text(obs.code));
    insert_at(2, "OBS " + obs.observer);
    insert_at(3, "TEL " + obs.telescope);
    bool any = false;
    for (int i = 0; i < 4; i++)
        if (cats[i].use) {
            insert_at(4, std::string("NET ") + cats[i].name);
            any = true;
        }
    std::string ack = std::string("ACK Vornaskel ") + VK_VERSION + " report generated on " + asctime_utc(now);
    insert_at(any ? 5 : 4, ack);
    return true;
}

// ---- The Mail window's file operations ----

int load_message_file(bool first)
{
    errno = 0;
    if (load_lines(mail.file, message_lines) == 0) {
        note_message_file(mail.file, message_lines);
        return 0;
    }
    int why = errno;
    // A message file that is not there yet (the start of a night) is an
    // empty message, and Save creates it. A reload keeps the lines, which
    // are then not in that file.
    if (!mail.file.empty() && not_yet_created(mail.file, why)) {
        if (first) message_lines.clear();
        note_message_file(mail.file, {});
        return 0;
    }
    // Say which file, or that there is none to read, and where it is set.
    if (mail.file.empty())
        hooks.alert("Can't open file to mail", "FILE_TO_MAIL is not set:",
                    "set it in the settings file or on the Mail page of Settings.");
    else
        hooks.alert("Can't open file to mail", mail.file.c_str(), why ? strerror(why) : "");
    if (first) message_lines.clear();
    // What that file holds is unknown: saving the message must not replace
    // it unasked, so the message has no file until one is chosen.
    note_message_file(std::string(), {});
    return 1;
}

void load_message_once()
{
    if (message_loaded) return;
    message_loaded = true;
    load_message_file(true);
}

void append_observation(const std::string& line)
{
    load_message_once();
    message_lines.push_back(line);
    notify_observation_appended(line);
}

std::string find_message_file()
{
    Selector& s = find_selector;
    std::string name;
    std::string chosen = hooks.select_file(SELECTOR_MAIL_FILE, "Choose file to mail", s.directory, s.pattern, name);
    if (chosen.empty() || !may_replace_message(chosen)) return std::string();
    mail.file = chosen;
    load_message_file(false);
    return chosen;
}

int save_message()
{
    Selector& s = save_selector;
    if (saved_once) {
        s.name = last_saved;
    } else {
        // The first Save proposes the message file itself, in its own
        // directory, not a file of that name in the working directory.
        size_t slash = mail.file.rfind('/');
        if (slash == std::string::npos) {
            s.name = mail.file;
        } else {
            s.directory = slash == 0 ? "/" : mail.file.substr(0, slash);
            s.name = mail.file.substr(slash + 1);
        }
    }
    std::string chosen = hooks.select_file(SELECTOR_MAIL_SAVE, "Choose output file", s.directory, s.pattern, s.name);
    if (chosen.empty()) return 1;
    if (save_lines(chosen, message_lines) != 0) {
        hooks.alert("Can not open file", chosen.c_str(), with_reason("for writing!", errno).c_str());
        return 1;
    }
    saved_once = true;
    last_saved = s.name;
    note_message_file(chosen, message_lines);
    return 0;
}

// ---- What is not in the message file ----

std::string message_file_path()
{
    return message_file_known ? message_file : mail.file;
}

bool message_unsaved()
{
    return message_lines != lines_in_file;
}

int save_message_to_its_file()
{
    std::string path = message_file_path();
    if (path.empty()) return save_message();
    if (save_lines(path, message_lines) != 0) {
        hooks.alert("Can not open file", path.c_str(), with_reason("for writing!", errno).c_str());
        return 1;
    }
    note_message_file(path, message_lines);
    return 0;
}

void forget_message()
{
    message_lines.clear();
    message_loaded = false;
    note_message_file(std::string(), {});
    message_file_known = false;
    find_selector = Selector{"", "*.mail", ""};
    save_selector = Selector{"", "*.mail", ""};
    saved_once = false;
    last_saved.clear();
}

// ---- Before unsaved changes are lost ----

std::string unsaved_changes_question(const std::string& file, const std::string& then)
{
    if (file.empty()) return "The mail message has changes that are not saved in any file.\n" + then;
    return "The mail message has changes that are not in its file\n" + file + "\n" + then;
}

bool may_replace_message(const std::string& next)
{
    if (!message_unsaved()) return true;
    std::string question = unsaved_changes_question(message_file_path(), "Save them before loading\n" + next + "?");
    switch (hooks.choice(question.c_str(), LOAD_SAVE, LOAD_DISCARD, LOAD_KEEP)) {
    case 1: return save_message_to_its_file() == 0;
    case 2: return true;
    default: return false;
    }
}

// ---- What the message list draws ----

std::string shown_line(const std::string& line)
{
    if (line.size() <= SHOWN_LINE_CHARS) return line;
    return line.substr(0, SHOWN_LINE_CHARS) + " [... " + std::to_string(line.size()) + " characters in all]";
}

// ---- Sending ----

std::string mail_field_problem(const MailSetup& m)
{
    if (m.to.empty()) return "Please enter the recipient!";
    if (m.to[0] == '-') return "The To: address must not begin with \"-\"!";
    if (!m.cc.empty() && m.cc[0] == '-') return "The CC: address must not begin with \"-\"!";
    if (has_line_break(m.to)) return "The To: address must not hold a line break!";
    if (has_line_break(m.cc)) return "The CC: address must not hold a line break!";
    if (has_line_break(m.title)) return "The subject must not hold a line break!";
    return std::string();
}

std::vector<std::string> mail_command(const MailSetup& m)
{
    std::vector<std::string> argv = {"mail"};
    if (!m.title.empty()) {
        argv.push_back("-s");
        argv.push_back(m.title);
    }
    if (!m.cc.empty()) {
        argv.push_back("-c");
        argv.push_back(m.cc);
    }
    argv.push_back(m.to);
    return argv;
}

int send_message(const std::vector<std::string>& lines, const MailSetup& m,
                 const std::function<int(const char*)>& ask)
{
    std::string problem = mail_field_problem(m);
    if (!problem.empty()) {
        hooks.alert(problem.c_str(), "Nothing was sent.", "");
        return 1;
    }

    const char* base = getenv("TMPDIR");
    std::string dir = (base && *base) ? base : P_tmpdir;
    std::string tmpl = dir + "/vornaskel-mail.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) {
        hooks.alert("We have a problem: Can't generate a temporary file!", "", "");
        return 1;
    }
    bool ok = write_all(fd, joined(lines));
    if (close(fd) != 0) ok = false;
    if (!ok) {
        unlink(name.data());
        hooks.alert("We have a problem: Can't generate a temporary file!", "", "");
        return 1;
    }

    std::string question = "Do you really want to send report to " + m.to + "?";
    int yes = ask ? ask(question.c_str()) : hooks.question(question.c_str());
    int result = 1;
    problem.clear();
    if (yes == 1) {
        LaunchIo io;
        io.stdin_path = name.data();
        pid_t pid = -1;
        int err = launch_program(mail_command(m), io, pid);
        // The observer must not believe a report went that did not: a
        // command that cannot be started or that ends in failure is said so
        // (after the temporary file is gone). The message stays as it is.
        if (err != 0) {
            problem = std::string("The mail command could not be started: ") + strerror(err) + ".";
        } else {
            int status = 0;
            bool waited = wait_program(pid, status) == 0;
            char why[128] = "";
            if (!waited)
                snprintf(why, sizeof why, "The mail command could not be waited for.");
            else if (!WIFEXITED(status))
                snprintf(why, sizeof why, "The mail command was ended by signal %d.",
                         WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            else if (WEXITSTATUS(status) != 0)
                snprintf(why, sizeof why, "The mail command ended with status %d.", WEXITSTATUS(status));
            else
                result = 0;
            problem = why;
        }
    }
    unlink(name.data());
    if (!problem.empty()) hooks.alert("Report not sent!", problem.c_str(), "The message is kept.");
    return result;
}
