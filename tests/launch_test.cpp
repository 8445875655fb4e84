// The program launcher: words passed as they are, nothing of ours leaked to
// the child, failures to start reported, the exit status handed back.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "launch.hpp"
#include "support/tempdir.hpp"

namespace {

using vktest::read_file;
using vktest::TempDir;
using vktest::write_file;

// Runs argv to the end with standard output (and error) into a file; the
// launcher's result, the wait status and what it wrote.
struct Ran {
    int rc = -1;
    int status = 0;
    std::string out;
};

Ran run(const TempDir& dir, const std::vector<std::string>& argv, LaunchIo io = {})
{
    Ran r;
    std::string out = dir.file("out");
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return r;
    io.stdout_fd = fd;
    if (io.stderr_fd < 0) io.stderr_fd = fd;
    pid_t pid = -1;
    r.rc = launch_program(argv, io, pid);
    close(fd);
    if (r.rc == 0) {
        EXPECT_EQ(wait_program(pid, r.status), 0);
    }
    r.out = read_file(out);
    return r;
}

// No child of ours is left, running or as a zombie.
void expect_no_child()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// How many processes have this one as their parent, zombies included.
int children_of_us()
{
    int n = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return -1;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == getpid()) n++;
    }
    closedir(proc);
    return n;
}

TEST(Launcher, WordsReachTheProgramAsTheyAreWithoutAShell)
{
    TempDir dir;
    std::string evil = dir.file("touched");
    std::string script = dir.file("args");
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    chmod(script.c_str(), 0755);
    std::vector<std::string> words = {"two words", "a;touch " + evil, "$(touch " + evil + ")", "`id`", "*", ""};
    std::vector<std::string> argv = {script};
    argv.insert(argv.end(), words.begin(), words.end());
    Ran r = run(dir, argv);
    ASSERT_EQ(r.rc, 0);
    std::string expected;
    for (const std::string& w : words) expected += "[" + w + "]\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_NE(access(evil.c_str(), F_OK), 0) << "a shell ran a word";
    expect_no_child();
}

TEST(Launcher, OnlyStandardDescriptorsReachTheChild)
{
    TempDir dir;
    // A descriptor of ours without close-on-exec, as a library might leave one.
    int leaky = open(dir.path().c_str(), O_RDONLY);
    ASSERT_GE(leaky, 0);
    ASSERT_EQ(dup2(leaky, 47), 47);
    close(leaky);
    Ran r = run(dir, {"sh", "-c", "for n in 0 1 2 3 47; do [ -e /proc/self/fd/$n ] && printf '%s ' $n; done; echo"});
    close(47);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "0 1 2 \n");
}

TEST(Launcher, StandardInputFromAFileAndErrorApart)
{
    TempDir dir;
    write_file(dir.file("in"), "line one\nline two\n");
    std::string err = dir.file("err");
    int efd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(efd, 0);
    LaunchIo io;
    io.stdin_path = dir.file("in");
    io.stderr_fd = efd;
    Ran r = run(dir, {"sh", "-c", "cat; echo oops >&2"}, io);
    close(efd);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "line one\nline two\n");
    EXPECT_EQ(read_file(err), "oops\n");
}

TEST(Launcher, AProgramThatCannotBeStartedIsReportedAndLeavesNoChild)
{
    TempDir dir;
    std::string plain = dir.file("not-a-program");
    write_file(plain, "text\n");
    chmod(plain.c_str(), 0644);
    struct Case {
        std::vector<std::string> argv;
        std::string program;
        int error;
    } cases[] = {
        {{}, "", EINVAL},
        {{dir.file("no-such-program")}, "", ENOENT},
        {{"no-such-program-on-path-either"}, "", ENOENT},
        {{plain}, "", EACCES},
        {{"sh"}, dir.file("no-such-program"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "no words" : c.argv[0]);
        LaunchIo io;
        io.program = c.program;
        pid_t pid = -1;
        EXPECT_EQ(launch_program(c.argv, io, pid), c.error);
        expect_no_child();
    }
}

TEST(Launcher, TheExitStatusComesBack)
{
    TempDir dir;
    struct Case {
        const char* script;
        bool exited;
        int code;  // the exit status, or the signal
    } cases[] = {
        {"exit 0", true, 0},
        {"exit 7", true, 7},
        {"exit 255", true, 255},
        {"kill -TERM $$", false, SIGTERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        Ran r = run(dir, {"sh", "-c", c.script});
        ASSERT_EQ(r.rc, 0);
        if (c.exited) {
            ASSERT_TRUE(WIFEXITED(r.status));
            EXPECT_EQ(WEXITSTATUS(r.status), c.code);
        } else {
            ASSERT_TRUE(WIFSIGNALED(r.status));
            EXPECT_EQ(WTERMSIG(r.status), c.code);
        }
        expect_no_child();
    }
}

TEST(Launcher, AProgramNamedByFileKeepsItsName)
{
    TempDir dir;
    // The file run is sh, under the name it is given: $0 of -c shows it.
    Ran r = run(dir, {"tx", "-c", "echo \"$0\""}, [] {
        LaunchIo io;
        io.program = "/bin/sh";
        return io;
    }());
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "tx\n");
}

TEST(Launcher, ADetachedProgramIsReapedWhenItEnds)
{
    TempDir dir;
    std::string mark = dir.file("mark");
    ASSERT_EQ(start_detached({"sh", "-c", "sleep 0.3; : > \"$0\"", mark}), 0);
    for (int t = 0; t < 15000 && access(mark.c_str(), F_OK) != 0; t += 20) usleep(20000);
    ASSERT_EQ(access(mark.c_str(), F_OK), 0);
    // The waiting thread takes it: soon no child of ours is left, not even a
    // zombie. (Looked up in /proc: a wait here would reap it itself.)
    bool gone = false;
    for (int t = 0; t < 15000 && !gone; t += 20) {
        gone = children_of_us() == 0;
        if (!gone) usleep(20000);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(start_detached({dir.file("no-such-browser")}), ENOENT);
}

}  // namespace
