// The interactive program run inside a child of the test: its whole
// start-up and main loop (tgui) on the test's private X server, with HOME
// and the working directory at the test's home, standard output and errors
// into home/stdout and home/stderr, and the identification server looked
// for at `asteroid_port` on the loopback address, so that a stand-in
// server on an ephemeral port answers it. The child dies with the test.
#pragma once

#include <string>
#include <vector>

#include "asteroids/asteroids.hpp"
#include "blink.hpp"
#include "xharness.hpp"

namespace xh {

// Starts the program with the arguments (after the program name), its
// waits for the server limited to wait_ms each; returns the child's pid, or
// -1 when it could not be started.
inline pid_t start_program_in_child(const Server& x, const TempDir& home, const std::vector<std::string>& args,
                                    int asteroid_port, int wait_ms = 5000)
{
    pid_t parent = getpid();
    pid_t child = fork();
    if (child != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int out = open(home.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(home.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    setenv("HOME", home.path().c_str(), 1);
    setenv("DISPLAY", x.name().c_str(), 1);
    if (chdir(home.path().c_str()) != 0) _exit(127);
    init_globals();
    set_asteroid_connection_for_tests(asteroid_port, wait_ms);
    // tgui keeps pointers into its argument vector for the whole run.
    static std::vector<std::string> words;
    static std::vector<char*> argv;
    words = {"vornaskel"};
    words.insert(words.end(), args.begin(), args.end());
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    tgui(static_cast<int>(words.size()), argv.data());
}

// Kills and reaps a child started above (nothing when pid is not above 0).
inline void stop_child(pid_t pid)
{
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int st;
    waitpid(pid, &st, 0);
}

}  // namespace xh
