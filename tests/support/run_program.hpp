// Runs a program to its end for a test: an argument vector (no shell),
// standard input from a text, standard output and error captured whole, the
// exit status, and a time bound after which the program is killed.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vktest {

struct RunOptions {
    std::string cwd;    // working directory; empty: the test's own
    std::string input;  // standard input; empty: /dev/null
    // The program's whole environment; unset: the test's own.
    std::optional<std::vector<std::string>> env;
    // The file started when it is not argv[0] itself (argv[0] is then only
    // the name the program sees). Otherwise argv[0] is looked up on PATH when
    // it has no '/'.
    std::string file;
    bool merge_err = false;  // standard error into the same capture as standard output
    int limit_s = 120;       // killed after this many seconds
    rlim_t file_size_limit = RLIM_INFINITY;  // writes beyond it fail (SIGXFSZ ignored)
};

struct RunResult {
    int status = -1;         // exit status; -1 when killed, timed out or not started
    int signal = 0;          // the signal that ended it, if any
    bool timed_out = false;  // killed at the time bound
    std::string out, err;    // captured output (err empty with merge_err)
};

// Starts argv as described by options and waits for it. Descriptors of the
// test above 2 are not passed on; the program dies with the test. A program
// that cannot be started ends with status 127.
RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options = RunOptions());

// Whether process pid has ended: it is gone, or it is a zombie that its
// parent has not reaped yet.
bool process_ended(pid_t pid);

}  // namespace vktest
