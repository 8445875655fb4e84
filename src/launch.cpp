/*
 * Starts external programs through posix_spawn, optionally with standard input read from a file,
 * standard output and error moved onto given descriptors, every other descriptor closed, and a
 * process group of their own. wait_program blocks until a child ends. start_detached hands the
 * waiting to a detached thread; when no thread can be made, it records the child for a
 * non-blocking reap at the next start_detached. Functions return an error number, 0 on success.
 */
#include "launch.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

extern char** environ;

int launch_program(const std::vector<std::string>& argv, const LaunchIo& io, pid_t& pid)
{
    // argv[0] is both the name the child sees and, with no program path, the file searched for, so
    // an empty argv is refused.
    if (argv.empty()) return EINVAL;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    if (int rc = posix_spawn_file_actions_init(&fa)) return rc;
    int rc = 0;
    if (!io.stdin_path.empty()) rc = posix_spawn_file_actions_addopen(&fa, 0, io.stdin_path.c_str(), O_RDONLY, 0);
    if (rc == 0 && io.stdout_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa, io.stdout_fd, 1);
    if (rc == 0 && io.stderr_fd >= 0) rc = posix_spawn_file_actions_adddup2(&fa, io.stderr_fd, 2);
    // Nothing else of ours reaches the child.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    posix_spawnattr_t attr;
    // have_attr records whether attr must be destroyed; the init runs only when every file action
    // succeeded.
    bool have_attr = rc == 0 && (rc = posix_spawnattr_init(&attr)) == 0;
    if (have_attr && io.own_group) {
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 makes the child the leader of a new group numbered by its own id.
        if (rc == 0) rc = posix_spawnattr_setpgroup(&attr, 0);
    }
    if (rc == 0) {
        // With no program path, argv[0] is searched along PATH; otherwise the given path is run
        // and argv[0] is only the child's name.
        if (io.program.empty())
            rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
        else
            rc = posix_spawn(&pid, io.program.c_str(), &fa, &attr, args.data(), environ);
    }
    if (have_attr) posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc;
}

int wait_program(pid_t pid, int& status)
{
    // A wait interrupted by a signal is retried; any other failure returns its errno.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

namespace {

// Children whose waiting thread could not be made, reaped at the next start.
std::mutex unwaited_lock;
std::vector<pid_t> unwaited;

void reap_unwaited()
{
    std::lock_guard<std::mutex> hold(unwaited_lock);
    for (size_t i = 0; i < unwaited.size();) {
        int status = 0;
        pid_t w = waitpid(unwaited[i], &status, WNOHANG);
        // A child still running (0), or a check interrupted by a signal, stays listed for a later
        // attempt. A reaped child or a failed check drops the entry.
        if (w == 0 || (w < 0 && errno == EINTR))
            i++;
        else
            unwaited.erase(unwaited.begin() + static_cast<long>(i));
    }
}

}  // namespace

int start_detached(const std::vector<std::string>& argv)
{
    reap_unwaited();
    pid_t pid = -1;
    int rc = launch_program(argv, LaunchIo{}, pid);
    if (rc != 0) return rc;
    // The waiting thread owns nothing but the id: it ends with the child.
    try {
        std::thread([pid] {
            int status = 0;
            wait_program(pid, status);
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> hold(unwaited_lock);
        unwaited.push_back(pid);
    }
    return 0;
}
