// The one way the program starts another program: the mail command, the
// telescope control program and the help browser.
//
// A program is started from an argument vector (never through a shell, so
// no word of it is split or expanded), found on PATH like a command, with
// every descriptor of ours above standard error closed in the child (the X
// connection above all). Standard input, output and error are inherited
// unless a redirection names something else. Every child is waited for by
// the caller or, when started detached, reaped when it ends: none is left
// behind as a zombie.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

struct LaunchIo {
    std::string stdin_path;  // opened read-only as standard input when not empty
    int stdout_fd = -1;      // becomes standard output when not negative
    int stderr_fd = -1;      // becomes standard error when not negative
    std::string program;     // the file run instead of looking argv[0] up on PATH, when not empty
    bool own_group = false;  // the child leads a process group of its own (id = its pid), so that
                             // it can be ended together with everything it starts
};

// Starts argv: 0 and the child's id in pid, or an errno value (EINVAL for an
// empty vector, ENOENT for a program that is not there, EACCES for a file
// that cannot be run). A child that could not be started is already reaped.
int launch_program(const std::vector<std::string>& argv, const LaunchIo& io, pid_t& pid);

// Waits for pid until it ends, through interruptions: 0 and its wait status,
// or an errno value.
int wait_program(pid_t pid, int& status);

// Starts argv without waiting for it; it is reaped in the background when it
// ends. 0 or an errno value, as launch_program.
int start_detached(const std::vector<std::string>& argv);
