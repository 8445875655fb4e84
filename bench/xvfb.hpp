// A display for the toolkit benchmarks: DISPLAY when set, else a private
// Xvfb started here and stopped at exit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern char** environ;

namespace vkbench {

inline pid_t& xvfb_pid()
{
    static pid_t pid = -1;
    return pid;
}

inline void stop_xvfb()
{
    if (xvfb_pid() > 0) {
        kill(xvfb_pid(), SIGTERM);
        waitpid(xvfb_pid(), nullptr, 0);
    }
}

// True when DISPLAY names a display, after starting Xvfb if it named none.
inline bool ensure_display()
{
    if (getenv("DISPLAY") && *getenv("DISPLAY")) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    int rc = posix_spawnp(&xvfb_pid(), "Xvfb", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (rc != 0) return false;
    std::string num;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') num.push_back(c);
    close(fds[0]);
    if (num.empty()) return false;
    setenv("DISPLAY", (":" + num).c_str(), 1);
    atexit(stop_xvfb);
    return true;
}

}  // namespace vkbench
