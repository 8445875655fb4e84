// The Manual item's browser start: an argument vector, no shell, no wait,
// no child left behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "blinkgui.hpp"
#include "launch.hpp"
#include "xharness.hpp"

namespace {

// The processes whose parent is this one, with their states ('Z' a zombie).
std::vector<std::pair<pid_t, char>> children_of_us()
{
    std::vector<std::pair<pid_t, char>> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        long ppid = 0;
        if (rest >> state >> ppid && ppid == getpid()) found.push_back({atoi(e->d_name), state});
    }
    closedir(proc);
    return found;
}

TEST(ManualCommand, BrowserWordsThenTheHelpFileWhole)
{
    struct Case {
        const char* browser;
        const char* helpfile;
        std::vector<std::string> argv;
    } cases[] = {
        {"netscape", "/usr/doc/manual.html", {"netscape", "/usr/doc/manual.html"}},
        {"  firefox  --new-window ", "/a b/c;d.html", {"firefox", "--new-window", "/a b/c;d.html"}},
        {"", "/x.html", {}},
        {"lynx", "", {}},
        {"   ", "/x.html", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.browser);
        EXPECT_EQ(manual_command(c.browser, c.helpfile), c.argv);
    }
}

TEST(ManualCommand, StartsWithoutShellOrWaitAndLeavesNoZombie)
{
    xh::TempDir dir;
    // A stand-in browser that records its arguments, one per line, and then
    // lingers: the start must not wait for it.
    std::string browser = dir.file("browser");
    std::string record = dir.file("args");
    xh::write_file(browser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record +
                                ".tmp'\nmv '" + record + ".tmp' '" + record + "'\nsleep 3\n");
    chmod(browser.c_str(), 0755);
    std::string evil = dir.file("touched");
    std::string helpfile = dir.path() + "/my manual; touch " + evil + " $(touch " + evil + ").html";

    ASSERT_EQ(start_detached(manual_command(browser + " --remote", helpfile)), 0);
    // The start came back while the browser still runs.
    std::vector<std::pair<pid_t, char>> running = children_of_us();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running[0].second, 'Z');

    ASSERT_TRUE(xh::wait_for([&] { return access(record.c_str(), F_OK) == 0; }));
    EXPECT_EQ(xh::read_file(record), "--remote\n" + helpfile + "\n");
    EXPECT_NE(access(evil.c_str(), F_OK), 0) << "a shell ran the help-file path";
    // Once it has ended it is reaped: no child of ours remains, not even a
    // zombie.
    EXPECT_TRUE(xh::wait_for([] { return children_of_us().empty(); }));
}

TEST(ManualCommand, ABrowserThatCannotBeStartedIsReported)
{
    xh::TempDir dir;
    std::string plain = dir.file("not-a-program");
    xh::write_file(plain, "text\n");
    chmod(plain.c_str(), 0644);
    struct Case {
        std::vector<std::string> argv;
        int error;
    } cases[] = {
        {{}, EINVAL},
        {{dir.file("no-such-browser"), "/x.html"}, ENOENT},
        {{"no-such-browser-on-path-either", "/x.html"}, ENOENT},
        {{plain, "/x.html"}, EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? "no words" : c.argv[0]);
        EXPECT_EQ(start_detached(c.argv), c.error);
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

}  // namespace
