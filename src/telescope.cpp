/*
 * Turns the control program's command templates into a readable command line and an argument
 * vector, runs that program through a pipe without a shell, and reads its reply lines.
 * expand_command cuts a template into Pieces around its placeholders, and words_of splits them
 * into argv. CommandRun::start spawns argv with its output on a non-blocking pipe. poll (or end)
 * then drains the pipe through take_output, reaps the child with waitpid and calls finish, which
 * turns the wait status into RunResult. The last four lines are kept for reply_line and the
 * where/temp parsers. equtoaltaz_at converts the target to altitude and azimuth.
 */
#include "telescope.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clock.hpp"
#include "launch.hpp"
#include "parsecoor.hpp"
#include "time.hpp"

namespace {

constexpr double D2R = 0.0174532925199;
constexpr double R2D = 57.2957795132;

// A piece of the expanded command. The template's own text and the numbers
// the program prints may be split into words at blanks and tabs; a value
// the user typed (the file name) stays inside its word whatever it holds.
struct Piece {
    std::string text;
    // False keeps the text inside the current word even when it holds blanks, so text directly
    // around it joins it: template "a_FILE.x" with file "b c" gives the one word "a_b c.x".
    bool splittable;
};

struct Placeholder {
    const char* word;
    const char* missing;  // alert text when the word is absent
};

// The placeholders of each template, in the order they must appear.
struct TemplateRule {
    Placeholder first, second;
};

// Templates not listed here get no placeholder, so the whole template passes through
// expand_command as one splittable piece.
TemplateRule rule_of(TelescopeTemplate which)
{
    switch (which) {
    case TEL_POINT:
        return {{"RA", "Missing RA template in the point command!"},
                {"DEC", "Missing DEC template in the point command!"}};
    case TEL_ZERO:
        return {{"RA", "Missing RA template in the zero command!"},
                {"DEC", "Missing DEC template in the zero command!"}};
    case TEL_CENTER:
        return {{"TIME", "Missing TIME template in the center command!"}, {nullptr, nullptr}};
    case CCD_SETTEMP:
        return {{"TEMP", "Missing TEMP template in the set temperature  command!"}, {nullptr, nullptr}};
    case CCD_EXPOSE:
        return {{"FILE", "Missing FILE template in the expose command!"},
                {"TIME", "Missing TIME template in the expose command!"}};
    default:
        return {{nullptr, nullptr}, {nullptr, nullptr}};
    }
}

// v printed whole, however many digits it needs.
std::string printed(const char* format, double v)
{
    // First call only measures: "%.3f" of 12.5 gives n = 6. The second writes those six characters
    // plus the terminator into the string's own storage; a negative n from a format error gives
    // "".
    int n = snprintf(nullptr, 0, format, v);
    if (n <= 0) return "";
    std::string s(static_cast<size_t>(n), '\0');
    snprintf(&s[0], s.size() + 1, format, v);
    return s;
}

// Splits the pieces into words at the blanks and tabs of splittable pieces.
std::vector<std::string> words_of(const std::vector<Piece>& pieces)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (const Piece& p : pieces) {
        if (!p.splittable) {
            word += p.text;
            in_word = true;
            continue;
        }
        // Runs of blanks and tabs close at most one word, so repeated blanks never produce empty
        // words.
        for (char c : p.text) {
            if (c == ' ' || c == '\t') {
                if (in_word) words.push_back(word);
                word.clear();
                in_word = false;
            } else {
                word += c;
                in_word = true;
            }
        }
    }
    // The last word has no blank after it to close it.
    if (in_word) words.push_back(word);
    return words;
}

std::string self_directory()
{
    char buf[PATH_MAX];
    // readlink does not add a terminator, hence the one byte kept free and set below.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = '\0';
    std::string path = buf;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// Starts argv with standard output and error on out_fd; 0 or an errno value.
int spawn_with_output(const std::vector<std::string>& argv, int out_fd, pid_t& pid)
{
    LaunchIo io;
    io.stdin_path = "/dev/null";
    io.stdout_fd = out_fd;
    io.stderr_fd = out_fd;
    // Ending the run ends what the program started too.
    io.own_group = true;
    int rc = launch_program(argv, io, pid);
    // The retry beside this program is made only when the name was not found and holds no slash;
    // any other error is returned as it came.
    if (rc == ENOENT && argv[0].find('/') == std::string::npos) {
        // The control program is installed beside this one.
        std::string dir = self_directory();
        if (!dir.empty()) {
            io.program = dir + "/" + argv[0];
            if (access(io.program.c_str(), X_OK) == 0) rc = launch_program(argv, io, pid);
        }
    }
    return rc;
}

}  // namespace

const char* template_key(TelescopeTemplate which)
{
    static const char* const keys[N_TEMPLATES] = {"TEL_START",  "TEL_POINT",   "TEL_PARK",    "TEL_WHERE", "TEL_ZERO",
                                                  "TEL_CENTER", "CCD_GETTEMP", "CCD_SETTEMP", "CCD_EXPOSE"};
    // An out-of-range value gives "" rather than reading past the table.
    return which >= 0 && which < N_TEMPLATES ? keys[which] : "";
}

std::string below_horizon_question(double alt)
{
    return std::string("The target is below the horizon, at altitude ") + format_dec(alt + 1e-9) +
           ".\n\nSlew the telescope there anyway?";
}

TelCommand expand_command(TelescopeTemplate which, const TelescopeSetup& t)
{
    TelCommand c;
    const std::string& tmpl = t.templates[which];
    if (tmpl.find_first_not_of(" \t") == std::string::npos) {
        // "tx" alone would only print its usage.
        c.message = std::string(template_key(which)) + " is empty: no command was run (set " + template_key(which) +
                    " in the Settings window)";
        c.to_log = true;
        return c;
    }
    TemplateRule rule = rule_of(which);
    std::vector<Piece> pieces;
    size_t from = 0;
    for (int k = 0; k < 2; k++) {
        const Placeholder& ph = k == 0 ? rule.first : rule.second;
        if (!ph.word) break;
        // The search runs in the template only, from just past the previous placeholder; inserted
        // values live in pieces and are never searched. For "point RA DEC": RA at 6 gives piece
        // "point ", from becomes 8, DEC is then found at 9.
        size_t at = tmpl.find(ph.word, from);
        if (at == std::string::npos) {
            c.message = ph.missing;
            return c;
        }
        pieces.push_back({tmpl.substr(from, at - from), true});
        switch (which) {
        case TEL_POINT:
        case TEL_ZERO:
            pieces.push_back({k == 0 ? format_ra(t.ra + 1e-9) : format_dec(t.dec + 1e-9), true});
            break;
        case TEL_CENTER:
            pieces.push_back({printed("%.3f", t.exposure), true});
            break;
        case CCD_SETTEMP:
            pieces.push_back({printed("%.2f", t.temperature), true});
            break;
        case CCD_EXPOSE:
            if (k == 0) {
                if (t.file.empty()) {
                    c.message = "Please enter file name!";
                    return c;
                }
                pieces.push_back({t.file, false});
            } else {
                // With dark false this leaves two blanks, which words_of folds, so argv gets just
                // the exposure word.
                pieces.push_back({printed("%.3f", t.exposure) + " " + (t.dark ? "dark" : "") + " ", true});
            }
            break;
        default:
            break;
        }
        from = at + strlen(ph.word);
    }
    pieces.push_back({tmpl.substr(from), true});

    c.ok = true;
    // text is only for reading; argv below is what runs, built from the same pieces.
    c.text = std::string(TX_PROGRAM) + " ";
    for (const Piece& p : pieces) c.text += p.text;
    c.argv.push_back(TX_PROGRAM);
    for (std::string& w : words_of(pieces)) c.argv.push_back(std::move(w));
    return c;
}

CommandRun::~CommandRun()
{
    // Whoever took the lines may be gone by now.
    log_line_ = nullptr;
    end();
}

void CommandRun::keep(const std::string& line)
{
    if (log_line_) log_line_(line);
    result_.tail.push_back(line);
    // Only the last four lines are kept: after A B C D E the tail is B C D E, and reply_line picks
    // B.
    if (result_.tail.size() > 4) result_.tail.erase(result_.tail.begin());
}

bool CommandRun::start(const std::vector<std::string>& argv, LogLine log_line)
{
    // The check comes before any reset, so a run going on keeps its state and result.
    if (running()) return false;
    argv_ = argv;
    log_line_ = std::move(log_line);
    result_ = RunResult{};
    partial_.clear();
    exited_ = false;
    wait_status_ = 0;
    // An empty argv returns false with a fresh result (status -1, not started) and logs nothing.
    if (argv.empty()) return false;
    auto not_started = [&](int error) {
        result_.status = 127;
        if (log_line_) log_line_(argv[0] + " could not be started: " + strerror(error) + " (exit status 127)");
        return false;
    };

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return not_started(errno);
    pid_t pid = -1;
    int rc = spawn_with_output(argv, fds[1], pid);
    // The parent drops its write end, so reads see end of file once the child and whatever
    // inherited the pipe have closed theirs.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return not_started(rc);
    }
    // Non-blocking, so take_output gets EAGAIN instead of stalling the caller when the pipe is
    // empty.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    fd_ = fds[0];
    pid_ = pid;
    result_.started = true;
    return true;
}

// Reads what is in the pipe now. A program that writes without pause is
// read in bounded helpings, so that the caller gets back to its own work.
void CommandRun::take_output()
{
    char buf[4096];
    // At most 256 reads of 4096 bytes, about 1 MiB, per call.
    for (int helping = 0; fd_ >= 0 && helping < 256; helping++) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            // End of the output (or a pipe that cannot be read any more).
            close(fd_);
            fd_ = -1;
            return;
        }
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\n') {
                keep(partial_);
                partial_.clear();
            } else {
                partial_ += buf[i];
                // A line with no line feed is handed on in pieces: 10000 characters come out as
                // 4096, 4096 and 1808.
                if (partial_.size() == RUN_LINE_MAX) {
                    keep(partial_);
                    partial_.clear();
                }
            }
        }
    }
}

bool CommandRun::poll(int wait_ms)
{
    if (!running()) return true;
    for (int pass = 0;; pass++) {
        take_output();
        if (!exited_) {
            // 0 means still running and EINTR is tried again on the next call; any other failure
            // ends the run with status -1, which finish reports as "could not be waited for".
            pid_t w = waitpid(pid_, &wait_status_, WNOHANG);
            if (w == pid_ || (w < 0 && errno != EINTR)) {
                if (w < 0) wait_status_ = -1;
                exited_ = true;
            }
        }
        if (exited_) {
            // What it wrote before it ended is in the pipe now.
            take_output();
            finish();
            return true;
        }
        // The wait happens at most once per call: pass 0 sleeps in poll, pass 1 looks again and
        // returns. With the pipe already closed, poll watches no descriptor and simply sleeps
        // wait_ms.
        if (pass > 0 || wait_ms <= 0) return false;
        struct pollfd pfd = {fd_, POLLIN, 0};
        ::poll(&pfd, fd_ >= 0 ? 1 : 0, wait_ms);
    }
}

void CommandRun::end(int grace_ms)
{
    if (!running()) return;
    // A negative pid signals the whole process group the child was started in.
    if (!exited_) kill(-pid_, SIGTERM);
    // Checks in 50 ms steps: 2000 ms allows 40 of them; a true poll has already finished the run.
    for (int waited = 0; waited < grace_ms; waited += 50)
        if (poll(50)) return;
    if (!exited_) {
        kill(-pid_, SIGKILL);
        // After SIGKILL the wait blocks, and a failure of it gives status -1.
        if (wait_program(pid_, wait_status_) != 0) wait_status_ = -1;
        exited_ = true;
    }
    take_output();
    finish();
}

void CommandRun::finish()
{
    // A last line without a line feed is kept too.
    if (!partial_.empty()) keep(partial_);
    partial_.clear();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    // Clearing pid_ makes running() false, so the run is over from here on.
    pid_ = -1;
    // Non-empty, since a pid is set only after start accepted a non-empty argv.
    const std::string& name = argv_[0];
    const int status = wait_status_;
    // The failure line is no reply: it is logged but not kept in the tail.
    auto say = [this](const std::string& line) {
        if (log_line_) log_line_(line);
    };
    if (status != -1 && WIFEXITED(status)) {
        // An exit status of 3 gives status 3 and a log line; signal 15 gives 143.
        result_.status = WEXITSTATUS(status);
        if (result_.status != 0) say(name + " failed with exit status " + std::to_string(result_.status));
    } else if (status != -1 && WIFSIGNALED(status)) {
        result_.status = 128 + WTERMSIG(status);
        say(name + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (exit status " +
            std::to_string(result_.status) + ")");
    } else {
        result_.status = -1;
        say(name + " could not be waited for");
    }
}

CommandRun& telescope_run()
{
    // One run shared by every caller, built on first use.
    static CommandRun run;
    return run;
}

RunResult run_command(const std::vector<std::string>& argv,
                      const std::function<void(const std::string&)>& log_line)
{
    CommandRun run;
    if (run.start(argv, log_line))
        while (!run.poll(100)) {
        }
    return run.result();
}

const std::string* reply_line(const RunResult& r)
{
    if (r.tail.size() < 4) return nullptr;
    return &r.tail[r.tail.size() - 4];
}

bool parse_where_reply(const std::string& line, double& ra, double& dec)
{
    char a[64], d[64];
    // Each %63s stops at a blank and fits its buffer; the literal words must match exactly for
    // both fields to count.
    if (sscanf(line.c_str(), "where done ra=%63s dec=%63s", a, d) != 2) return false;
    double r, e;
    if (!parse_ra_strict(a, r) || !parse_dec_strict(d, e)) return false;
    ra = r;
    dec = e;
    return true;
}

bool where_from_run(const RunResult& r, double& ra, double& dec, std::string& complaint)
{
    complaint.clear();
    const std::string* line = reply_line(r);
    if (line && parse_where_reply(*line, ra, dec)) return true;
    // A failed or unstarted run gets no complaint here.
    if (r.started && r.status == 0)
        complaint = line ? "The reply of TEL_WHERE cannot be read, the target is unchanged: " + *line
                         : std::string("TEL_WHERE wrote no reply (fewer than four lines), the target is unchanged");
    return false;
}

bool parse_temp_reply(const std::string& line, double& temperature)
{
    double v = 0;
    if (sscanf(line.c_str(), "ccd done temp=%lf", &v) != 1) return false;
    temperature = v;
    return true;
}

bool parse_catalog_line(const std::string& line, double& ra, double& dec)
{
    // The cut comes before splitting, so a field that crosses character 255 is shortened.
    std::string head = line.substr(0, 255);
    std::vector<std::string> fields;
    size_t i = 0;
    // At most five fields are collected; fields[3] and fields[4] are the RA and Dec.
    while (i < head.size() && fields.size() < 5) {
        while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) i++;
        size_t j = i;
        while (j < head.size() && head[j] != ' ' && head[j] != '\t') j++;
        if (j > i) fields.push_back(head.substr(i, j - i));
        i = j;
    }
    if (fields.size() < 5) return false;
    ra = parse_ra_c(fields[3]);
    dec = parse_dec_c(fields[4]);
    return true;
}

double check_temperature(const char* text)
{
    // strtod reads the leading number, so "abc" gives 0 and "-20.5 C" gives -20.5.
    double v = text ? strtod(text, nullptr) : 0.0;
    // Neither "nan" nor "inf" is a set-point a camera can be sent.
    if (!std::isfinite(v) || std::fabs(v) > 270.0) v = 0.0;
    return v;
}

double check_exposure(const char* text)
{
    double v = text ? strtod(text, nullptr) : 0.0;
    if (!std::isfinite(v) || v < 0.0) v = 0.0;
    return v;
}

void equtoaltaz_at(TelescopeSetup& t, const ObservatorySetup& obs, time_t when)
{
    struct tm u;
    gmtime_r(&when, &u);
    // The time of day goes in as a day fraction: 12:00:00 on the 5th is day 5.5.
    double jd = julian_day(u.tm_year + 1900, u.tm_mon + 1,
                           u.tm_mday + u.tm_hour / 24.0 + u.tm_min / 1440.0 + u.tm_sec / 86400.0);
    // fmod keeps the sign of its argument, so a negative result is folded into [0, 360).
    double lst = fmod(sidereal(jd, obs.longitude), 360.0);
    if (lst < 0) lst += 360.0;
    // Hour angle = LST − RA folded into [0, 360): LST 10, RA 350 gives −340, then 20.
    double h = fmod(lst - t.ra, 360.0);
    if (h < 0) h += 360.0;
    double hr = h * D2R, phi = obs.latitude * D2R, delta = t.dec * D2R;
    // atan2 measures from south in (−180, 180]; adding 180 turns it to from north, in (0, 360].
    t.az = atan2(sin(hr), cos(hr) * sin(phi) - tan(delta) * cos(phi)) * R2D + 180.0;
    t.alt = asin(sin(phi) * sin(delta) + cos(phi) * cos(delta) * cos(hr)) * R2D;
    t.jd = jd;
    t.lst = lst;
}

void equtoaltaz(TelescopeSetup& t, const ObservatorySetup& obs)
{
    equtoaltaz_at(t, obs, vk_now());
}
