#include "support/mpcorb_fixture.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vktest {

std::string mpcorb_line(const MpcorbElements& o)
{
    char b[260];
    snprintf(b, sizeof b,
             "%-7.7s %5.2f %5.2f %-5.5s %9.5f  %9.5f  %9.5f  %9.5f  %9.7f %11.8f %11.7f  0 E2024-V47  7339 125 "
             "1801-2024 0.80 M-v 30k MPCLINUX   0000 %-28.28s20241101",
             o.packed.c_str(), o.h, o.g, o.epoch.c_str(), o.m, o.peri, o.node, o.incl, o.e, o.n, o.a,
             o.readable.c_str());
    return b;
}

MpcorbElements ceres()
{
    return MpcorbElements();
}

IdServer::IdServer(const std::string& bin_dir, const std::string& orbits, const std::string& err_file)
{
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);
        dup2(fds[1], 1);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) dup2(err, 2);
        close(fds[0]);
        std::string prog = bin_dir + "/idserver";
        execl(prog.c_str(), prog.c_str(), "--orbits", orbits.c_str(), "--port", "0", "--address", "127.0.0.1",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return;
    }
    // The banner line names the port; a server that fails ends the pipe.
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') banner_.push_back(c);
    close(fds[0]);
    size_t at = banner_.rfind("port ");
    if (at != std::string::npos) port_ = atoi(banner_.c_str() + at + 5);
}

IdServer::~IdServer()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        int st;
        waitpid(pid_, &st, 0);
    }
}

}  // namespace vktest
