// Telescope and camera control without the toolkit: the command templates
// and their expansion, the command runner, the replies of the control
// program, the catalog list lines, the field checks and the horizontal
// coordinates of the target.
//
// Angles are degrees (right ascension too); longitude is positive west.
// A command is "tx " followed by a template whose placeholders are
// replaced. It is never handed to a shell: the expansion also yields the
// argument vector, split at the blanks and tabs of the template and of the
// program's own inserted texts, never inside the file name the user typed.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"

// The control program's name, the first word of every command.
constexpr const char* TX_PROGRAM = "tx";

// What a template expands to.
struct TelCommand {
    bool ok = false;                // false: a placeholder or the file name is missing, or the template is empty
    std::string message;            // the alert text when ok is false
    bool to_log = false;            // the message belongs in the command log, not in an alert
    std::string text;               // the command as a user would read it, "tx " + expanded template
    std::vector<std::string> argv;  // the same as an argument vector, argv[0] == TX_PROGRAM
};

// Expands template `which` of t with t's target, exposure, temperature,
// file name and dark flag:
//   TEL_POINT, TEL_ZERO  "RA" then "DEC": format_ra(ra + 1e-9), format_dec(dec + 1e-9)
//   TEL_CENTER           "TIME": exposure as "%.3f"
//   CCD_SETTEMP          "TEMP": temperature as "%.2f"
//   CCD_EXPOSE           "FILE" then "TIME": the file name unchanged, then
//                        "%.3f %s " of exposure and "dark" or ""
//   the others           no placeholder.
// A placeholder is found by plain search (the first occurrence counts, also
// inside a longer word); the second is looked for only after the first.
// Inserted values are never searched. A missing placeholder gives ok false
// and the alert text, such as "Missing RA template in the point command!";
// Expose with no file name gives "Please enter file name!". A template
// with nothing but blanks and tabs runs nothing: ok false, to_log true and a
// message naming its setting ("TEL_START is empty: ...").
TelCommand expand_command(TelescopeTemplate which, const TelescopeSetup& t);

// The settings key of template `which` ("TEL_START" ... "CCD_EXPOSE").
const char* template_key(TelescopeTemplate which);

// The question Go! asks before slewing to a target at altitude alt
// (degrees) below the horizon; it names the altitude as d:m:s.
std::string below_horizon_question(double alt);

// Outcome of one run of the control program.
struct RunResult {
    bool started = false;           // false when the program could not be started
    int status = -1;                // exit status; 127 when not started; 128 + signal when killed
    std::vector<std::string> tail;  // the last lines (at most four) the program wrote
};

// Longest line handed on; a longer one is split into pieces of this size.
constexpr size_t RUN_LINE_MAX = 4096;

// One run of the control program, driven by its caller so that the caller
// can go on with other work meanwhile (the window's program keeps drawing,
// blinking and ticking its clock while a slew takes its time).
//
// start launches argv (argv[0] looked up on PATH, then beside the running
// program) without a shell, in a process group of its own, with standard
// input from /dev/null and standard output and error captured together.
// poll takes what it wrote so far, without waiting longer than asked, and
// passes each line, without its line feed, to log_line; the end of the
// program, not of its output, ends the run, so what a process it left
// running writes afterwards is not read. A program that cannot be started
// or that fails is reported to log_line too, with its exit status.
class CommandRun {
public:
    using LogLine = std::function<void(const std::string&)>;

    CommandRun() = default;
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;
    // A run still going is ended (end()).
    ~CommandRun();

    // Starts argv; false when it could not be started (result() then has
    // status 127 and log_line has had the line that says why) or when a run
    // is going already (nothing is started, nothing logged).
    bool start(const std::vector<std::string>& argv, LogLine log_line);
    // Takes the output written so far and looks whether the program has
    // ended, waiting at most wait_ms milliseconds for either. True once the
    // run is over: result() then holds its outcome.
    bool poll(int wait_ms = 0);
    // Ends a running program and what it started (SIGTERM to its process
    // group, SIGKILL after grace_ms), then finishes the run as poll does.
    void end(int grace_ms = 2000);

    bool running() const { return pid_ > 0; }
    // The words of the run going on (or of the last one).
    const std::vector<std::string>& argv() const { return argv_; }
    const RunResult& result() const { return result_; }

private:
    void take_output();
    void finish();
    void keep(const std::string& line);

    std::vector<std::string> argv_;
    LogLine log_line_;
    RunResult result_;
    std::string partial_;
    pid_t pid_ = -1;
    int fd_ = -1;
    int wait_status_ = 0;
    bool exited_ = false;
};

// The Telescope window's run of the control program: it runs one command
// at a time. Quit asks before it ends a command going on.
CommandRun& telescope_run();

// Runs argv with a CommandRun until it ends.
RunResult run_command(const std::vector<std::string>& argv,
                      const std::function<void(const std::string&)>& log_line);

// The reply line of a run: the fourth line from the end of what the program
// wrote; nullptr when it wrote fewer than four lines.
const std::string* reply_line(const RunResult& r);

// Reads "where done ra=%s dec=%s" (two blank-free words, h:m:s and signed
// d:m:s); true and the position in degrees when the line has that form and
// both words are angles in range (read strictly: a position the control
// program got wrong is refused, never wrapped onto another place).
bool parse_where_reply(const std::string& line, double& ra, double& dec);
// The position a TEL_WHERE run reported: true with ra and dec from its
// reply line; false, leaving them, when there is none or it cannot be read.
// complaint then holds the command-log line that says so when the run
// ended well (a failed run has been reported already), else is empty.
bool where_from_run(const RunResult& r, double& ra, double& dec, std::string& complaint);
// Reads "ccd done temp=%lf"; true and the temperature when it has that form.
bool parse_temp_reply(const std::string& line, double& temperature);

// Reads a catalog list line: fields separated by blanks or tabs, the fourth
// the right ascension (h:m:s), the fifth the declination (d:m:s); only the
// first 255 characters count. False and nothing set with fewer than five.
bool parse_catalog_line(const std::string& line, double& ra, double& dec);

// The Temp field's value: the text as a decimal number, 0 when its
// magnitude exceeds 270.
double check_temperature(const char* text);
// The Exposure field's value: the text as a decimal number, 0 when negative.
double check_exposure(const char* text);

// Horizontal coordinates of t's target at time `when` (UTC) for the
// observatory: sets t.jd, t.lst (degrees in [0, 360)), t.az (from north
// through east, degrees in (0, 360]) and t.alt (degrees).
void equtoaltaz_at(TelescopeSetup& t, const ObservatorySetup& obs, time_t when);
// The same for the current time (vk_now).
void equtoaltaz(TelescopeSetup& t, const ObservatorySetup& obs);
