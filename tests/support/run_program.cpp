/*
 * Runs a child program without a shell and collects its results. Input and captured output pass
 * through unnamed temporary files rather than pipes, so the parent never has to drain output while
 * the child runs. Everything the child uses is prepared before fork; the child then sets its
 * descriptors, directory and limits and calls execve. The parent polls waitpid with a short
 * backoff until the child ends or the time bound passes, then rewinds and reads the captured
 * files. process_ended reads /proc to tell whether a pid is gone or a zombie.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace vktest {

namespace {

// An open temporary file that no name refers to; -1 when none could be made.
int anonymous_file()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp, and mkstemp replaces the six X's.
    std::string t = std::string(base && *base ? base : "/tmp") + "/vk_run_XXXXXX";
    std::vector<char> name(t.begin(), t.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    // Unlinking at once leaves only the descriptor, so the file disappears when the last
    // descriptor to it closes.
    if (fd >= 0) unlink(name.data());
    return fd;
}

// Everything in fd from its start.
std::string contents(int fd)
{
    std::string text;
    // The child's writes moved the shared offset to the end, so reading starts with a seek back to
    // 0. EINTR retries the read.
    if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

bool write_all(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    // Rewinds after writing so that the child, which shares this offset, reads the input from its
    // first byte.
    return lseek(fd, 0, SEEK_SET) == 0;
}

// The file argv0 names: itself when it has a '/', else the first executable
// of that name on the test's PATH (argv0 itself when there is none, so that
// starting it fails).
std::string find_on_path(const std::string& argv0)
{
    if (argv0.find('/') != std::string::npos) return argv0;
    const char* p = std::getenv("PATH");
    // An unset PATH falls back to "/usr/bin:/bin".
    std::string path = p ? p : "/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry means the current directory. For PATH "/a::/b" and name "x", the
        // candidates are /a/x, ./x, then /b/x.
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
        if (access(file.c_str(), X_OK) == 0) return file;
        if (end == std::string::npos) return argv0;
        start = end + 1;
    }
}

}  // namespace

RunResult run_program(const std::vector<std::string>& argv, const RunOptions& options)
{
    RunResult r;
    // An empty argv returns status -1 without starting anything.
    if (argv.empty()) return r;
    const int out = anonymous_file();
    const int err = options.merge_err ? -1 : anonymous_file();
    int in = options.input.empty() ? open("/dev/null", O_RDONLY) : anonymous_file();
    if (in >= 0 && !options.input.empty() && !write_all(in, options.input)) {
        close(in);
        in = -1;
    }
    // If any needed file could not be made, the ones that were made are closed and nothing runs,
    // leaving status -1.
    if (out < 0 || (!options.merge_err && err < 0) || in < 0) {
        for (int fd : {out, err, in})
            if (fd >= 0) close(fd);
        return r;
    }

    // Everything the child needs is made before the fork: after it only
    // calls that are safe in a copy of a process with threads are made.
    const std::string file = options.file.empty() ? find_on_path(argv[0]) : options.file;
    // args points into argv's strings, which outlive the child's execve.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    if (options.env) {
        for (const std::string& e : *options.env) env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
    }
    // With env unset, the child inherits the test's environ as it is at the fork.
    char* const* envp = options.env ? env.data() : environ;
    const pid_t parent = getpid();

    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the child ends at once.
        if (getppid() != parent) _exit(127);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
        // Under merge_err, descriptor 2 is the output file itself, so both streams share one file
        // and one offset.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(options.merge_err ? out : err, 2) < 0) _exit(127);
        // Closes every descriptor from 3 up, including the original out, err and in, so none of
        // them reaches the program.
        close_range(3, ~0U, 0);
        if (options.file_size_limit != RLIM_INFINITY) {
            // With SIGXFSZ ignored, writes past the limit fail instead of killing the program.
            // Only the soft limit changes; the hard limit read by getrlimit is kept.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = options.file_size_limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        // execve does no PATH search, which is why find_on_path runs earlier. Reaching _exit(127)
        // means the exec failed.
        execve(file.c_str(), args.data(), envp);
        _exit(127);
    }
    // The parent's copy of in is closed whether or not fork succeeded. A failed fork leaves status
    // -1 and empty output.
    close(in);
    if (pid > 0) {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.limit_s);
        // The sleeps between polls double from 1 ms up to a cap: 1, 2, 4, 8, 10, 10 ms.
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            const pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) {
                status = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > end) {
                // At the bound the child is killed and reaped; r.status stays -1 and timed_out is
                // true.
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                r.timed_out = true;
                break;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(10));
        }
        // A child ended by a signal keeps status -1 and gets signal set. A normal exit sets status
        // and leaves signal at 0.
        if (!r.timed_out && status != -1) {
            if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
        }
        r.out = contents(out);
        if (err >= 0) r.err = contents(err);
    }
    close(out);
    if (err >= 0) close(err);
    return r;
}

bool process_ended(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The state follows the name, which is in parentheses and may hold any byte.
    const size_t paren = stat.rfind(')');
    // Example: for "42 (a) b) Z 1", rfind finds the last ')', and the byte at paren + 2 is 'Z'. An
    // unreadable stat file gives an empty string and counts as ended.
    return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

}  // namespace vktest
