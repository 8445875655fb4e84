// Every writer of the user's files on a disk with no room left: it keeps
// its own message and adds the system's reason, the file it was to replace
// stays byte for byte as it was, and nothing is left beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"
#include "files.hpp"
#include "hooks.hpp"
#include "mail.hpp"
#include "match_stars.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "support/small_disk.hpp"
#include "support/user_file_cases.hpp"

namespace {

std::vector<std::string> alerts;  // title|line1|line2

void install_alert_log()
{
    install_null_hooks();
    alerts.clear();
    hooks.alert = [](const char* t, const char* a, const char* b) {
        alerts.push_back(std::string(t) + "|" + a + "|" + b);
    };
}

}  // namespace

TEST(FullDisk, EveryWriterSaysWhyAndKeepsTheOldFile)
{
    const std::string old = "the contents of before\n";
    const std::string reason = strerror(ENOSPC);
    struct Case {
        const char* what;
        const char* name;                                      // the file written, on the full disk
        std::function<int(const std::string& path)> write;     // 0 when it reports success
        std::function<std::string(const std::string& path)> alert;
    } cases[] = {
        {"settings", ".vornaskelrc",
         [](const std::string& path) {
             setenv("HOME", path.substr(0, path.rfind('/')).c_str(), 1);
             return save_settings() == VK_OK ? 0 : 1;
         },
         [&](const std::string& path) { return "Error in closing parameter file|" + path + "|" + reason; }},
        {"star list", "img.dat",
         [](const std::string& path) {
             frame[0].info.name = path.substr(0, path.size() - 3) + "fits";
             frame[0].filename = frame[0].info.name;
             state.nframes = 1;
             return star_list(frame, 0) == VK_OK ? 0 : 1;
         },
         [&](const std::string& path) { return "Can not write file|" + path + "|" + reason; }},
        {"report", "night.rep",
         [](const std::string& path) {
             report_lines = {"a report line"};
             hooks.select_file = [path](int, const char*, std::string&, std::string&, std::string&) { return path; };
             return save_report();
         },
         [&](const std::string&) { return "Can not open file|night.rep|for writing! (" + reason + ")"; }},
        {"message", "tonight.mail",
         [](const std::string& path) {
             forget_message();
             mail.file = path;
             message_lines = {"COD 021", "a line"};
             return save_message_to_its_file();
         },
         [&](const std::string& path) { return "Can not open file|" + path + "|for writing! (" + reason + ")"; }},
    };
    const char* home = getenv("HOME");
    const std::string saved_home = home ? home : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vktest::SmallDisk disk(64 * 1024);
        if (!disk.mounted()) GTEST_SKIP() << disk.why();
        init_globals();
        install_alert_log();
        const std::string path = disk / c.name;
        vktest::write_file(path, old);
        disk.fill("fill");
        EXPECT_NE(c.write(path), 0);
        EXPECT_EQ(alerts, std::vector<std::string>{c.alert(path)});
        EXPECT_EQ(vktest::read_file(path), old);
        std::vector<std::string> left = {c.name, "fill"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(vktest::entries_of(disk.path()), left);
        frame[0] = Frame();
    }
    setenv("HOME", saved_home.c_str(), 1);
    init_globals();
}

// The writer's own reasons: what it refuses, and what fails, each with the
// errno its caller puts into words.
TEST(FullDisk, TheWriterLeavesItsReasonInErrno)
{
    vktest::SmallDisk disk(64 * 1024, 64);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    vktest::write_file(disk / "a.dat", "old\n");
    ASSERT_EQ(mkdir((disk / "adir").c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::string path;
        int status, error;
    } cases[] = {
        {"a directory", disk / "adir", USERFILE_REFUSED, EISDIR},
        {"no such directory", disk / "none/x.dat", USERFILE_REFUSED, ENOENT},
        {"no name", "", USERFILE_REFUSED, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(write_user_file(c.path, "new\n"), c.status);
        EXPECT_EQ(errno, c.error);
    }
    // No room: the new contents do not fit.
    disk.fill("fill");
    errno = 0;
    EXPECT_EQ(write_user_file(disk / "a.dat", std::string(10000, 'n')), USERFILE_FAILED);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(vktest::read_file(disk / "a.dat"), "old\n");
    // No new file: a pair is refused (a single file would be rewritten in
    // place), its files untouched.
    std::remove((disk / "fill").c_str());
    vktest::write_file(disk / "b.dat", "old b\n");
    disk.fill_inodes("slots");
    errno = 0;
    size_t failed = 9;
    EXPECT_EQ(write_user_files({{disk / "a.dat", "new a\n"}, {disk / "b.dat", "new b\n"}}, &failed),
              USERFILE_REFUSED);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(vktest::read_file(disk / "a.dat"), "old\n");
    EXPECT_EQ(vktest::read_file(disk / "b.dat"), "old b\n");
    EXPECT_EQ(write_user_file(disk / "a.dat", "new a\n"), USERFILE_OK);
    EXPECT_EQ(vktest::read_file(disk / "a.dat"), "new a\n");
}
