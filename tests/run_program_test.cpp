// The tests' program runner: what the suites learn of a run must be what
// the program did, and a program that hangs must not hang the suite.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/tempdir.hpp"

namespace {

vktest::RunResult sh(const std::string& script, vktest::RunOptions how = vktest::RunOptions())
{
    return vktest::run_program({"sh", "-c", script}, how);
}

}  // namespace

TEST(RunProgram, StatusStreamsAndInput)
{
    struct Case {
        const char* script;
        std::string input;
        bool merge;
        int status;
        std::string out, err;
    } cases[] = {
        {"exit 3", "", false, 3, "", ""},
        {"printf 'a\\n'; printf 'b' >&2", "", false, 0, "a\n", "b"},
        {"printf 'a'; printf 'b' >&2; printf 'c'", "", true, 0, "abc", ""},
        {"cat; exit 1", std::string("two\nlines\0x", 12), false, 1, std::string("two\nlines\0x", 12), ""},
        {"cat", "", false, 0, "", ""},  // no input: end of file at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        vktest::RunOptions how;
        how.input = c.input;
        how.merge_err = c.merge;
        vktest::RunResult r = sh(c.script, how);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(r.timed_out);
    }
}

TEST(RunProgram, DirectoryEnvironmentAndFile)
{
    vktest::TempDir dir("vk_run_");
    vktest::RunOptions how;
    how.cwd = dir.path();
    how.env = std::vector<std::string>{"VK_ONLY=1"};
    // The test's own HOME is not passed on.
    vktest::RunResult r = vktest::run_program({"/bin/sh", "-c", "pwd; printenv VK_ONLY; printenv HOME || echo none"}, how);
    EXPECT_EQ(r.out, dir.path() + "\n1\nnone\n");

    // argv[0] is only the name the program sees when the file is given.
    vktest::RunOptions named;
    named.file = "/bin/sh";
    EXPECT_EQ(vktest::run_program({"some name", "-c", "echo \"$0\""}, named).out, "some name\n");

    EXPECT_EQ(vktest::run_program({dir.file("missing")}).status, 127);
    EXPECT_EQ(vktest::run_program({"vk-no-such-program"}).status, 127);
}

TEST(RunProgram, NoDescriptorOfTheTestIsPassedOn)
{
    const int fd = open("/dev/null", O_RDONLY);
    ASSERT_GT(fd, 2);
    vktest::RunResult r = sh("ls /proc/self/fd");
    close(fd);
    // The listing's own directory descriptor is the only one above 2.
    EXPECT_EQ(r.out.find(std::to_string(fd) + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out, "0\n1\n2\n3\n");
}

TEST(RunProgram, KilledAtTheTimeBound)
{
    vktest::RunOptions how;
    how.limit_s = 1;
    vktest::RunResult r = sh("printf started; exec sleep 30", how);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "started");  // what it wrote before is kept
}

TEST(RunProgram, FileSizeLimit)
{
    vktest::TempDir dir("vk_run_");
    vktest::RunOptions how;
    how.cwd = dir.path();
    how.file_size_limit = 10;
    vktest::RunResult r = sh("head -c 100 /dev/zero > big || exit 5", how);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(vktest::read_file(dir.file("big")).size(), 10u);
}
