// The stream and line kit, the writer of user files, and the
// growing-allocation helper.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "blink.hpp"
#include "files.hpp"
#include "support/tempdir.hpp"
#include "support/user_file_cases.hpp"

namespace {

std::vector<std::string> lines_of(const std::string& text, bool keep_end)
{
    vktest::TempDir dir;
    vktest::write_file(dir / "t", text);
    FilePtr f = open_file(dir / "t", "r");
    EXPECT_TRUE(f);
    std::vector<std::string> lines;
    std::string line;
    while (read_line(f.get(), line, keep_end)) lines.push_back(line);
    EXPECT_EQ(close_file(f), 0);
    EXPECT_FALSE(f);
    return lines;
}

}  // namespace

TEST(LineReader, LinesOfAnyLengthWithOrWithoutTheirEnds)
{
    const std::string longer(100000, 'x');
    struct Case {
        std::string text;
        bool keep_end;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", false, {}},
        {"a\nb\n", false, {"a", "b"}},
        {"a\nb", false, {"a", "b"}},  // the last line lacks its end
        {"\n\nc\n", false, {"", "", "c"}},
        {"a\n\nb", true, {"a\n", "\n", "b"}},
        {longer + "\nz\n", false, {longer, "z"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.text, c.keep_end), c.lines) << c.text.substr(0, 20);
}

TEST(FileKit, MissingFileAndEmptyClose)
{
    vktest::TempDir dir;
    FilePtr f = open_file(dir / "none", "r");
    EXPECT_FALSE(f);
    EXPECT_EQ(close_file(f), 0);
}

TEST(UserFileWriter, EveryKindOfTarget)
{
    const std::string text = "new contents\nsecond line\n";
    for (const vktest::TargetCase& c : vktest::target_cases()) {
        if (vktest::skip_case(c)) continue;
        for (mode_t new_mode : {USERFILE_PUBLIC, USERFILE_PRIVATE}) {
            vktest::TargetSetup t(c, {"a.dat"});
            t.lock();
            EXPECT_EQ(write_user_file(t.path("a.dat"), text, new_mode), c.written ? USERFILE_OK : USERFILE_REFUSED)
                << c.what;
            t.check({{"a.dat", text}}, new_mode);
        }
    }
}

TEST(UserFileWriter, LinksAndTargetsThatAreNoFiles)
{
    vktest::TempDir dir;
    namespace fs = std::filesystem;
    // A chain of links, one absolute, one relative to its own directory,
    // ends at a file that does not exist yet: that file is made.
    fs::create_directories(dir / "d/e");
    fs::create_symlink(dir / "d/hop", dir / "start");
    fs::create_symlink("e/end.txt", dir / "d/hop");
    ASSERT_EQ(write_user_file(dir / "start", "x\n"), USERFILE_OK);
    EXPECT_EQ(vktest::read_file(dir / "d/e/end.txt"), "x\n");
    EXPECT_TRUE(fs::is_symlink(dir / "start"));
    EXPECT_TRUE(fs::is_symlink(dir / "d/hop"));

    // What is no regular file, or cannot be reached, is refused untouched.
    fs::create_directory(dir / "adir");
    fs::create_symlink("loop2", dir / "loop1");
    fs::create_symlink("loop1", dir / "loop2");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    for (const std::string& p : {dir / "adir", dir / "loop1", dir / "fifo", dir / "none/x.dat", std::string()}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(write_user_file(p, "y\n"), USERFILE_REFUSED);
    }
    EXPECT_TRUE(fs::is_directory(dir / "adir"));
    EXPECT_TRUE(fs::is_empty(dir / "adir"));
    EXPECT_EQ(vktest::entries_of(dir.path()),
              (std::vector<std::string>{"adir", "d", "fifo", "loop1", "loop2", "start"}));
}

TEST(UserFileWriter, FailedWritesKeepTheOldContents)
{
    const std::string big(100000, 'n');
    // Beside the target: the temporary file is dropped, the old one kept.
    {
        vktest::TempDir dir;
        vktest::write_file(dir / "a.dat", "old\n");
        {
            vktest::FileSizeLimit limit(4096);
            EXPECT_EQ(write_user_file(dir / "a.dat", big), USERFILE_FAILED);
        }
        EXPECT_EQ(vktest::read_file(dir / "a.dat"), "old\n");
        EXPECT_EQ(vktest::entries_of(dir.path()), std::vector<std::string>{"a.dat"});
    }
    // In place (a read-only directory): the old contents are written back.
    if (geteuid() != 0) {
        vktest::TempDir dir;
        vktest::write_file(dir / "a.dat", "old\n");
        chmod(dir.path().c_str(), 0555);
        {
            vktest::FileSizeLimit limit(4096);
            EXPECT_EQ(write_user_file(dir / "a.dat", big), USERFILE_FAILED);
        }
        chmod(dir.path().c_str(), 0755);
        EXPECT_EQ(vktest::read_file(dir / "a.dat"), "old\n");
    }
}

TEST(UserFileWriter, FilesThatBelongTogetherAreWrittenTogether)
{
    vktest::TempDir dir;
    namespace fs = std::filesystem;
    vktest::write_file(dir / "a.acc", "old index\n");
    vktest::write_file(dir / "afts.bin", "old zone\n");
    const std::string index = "new index\n", zone = "new zone\n";
    size_t failed = 99;

    // The second cannot be written: the first, though it could, is not.
    fs::remove(dir / "afts.bin");
    fs::create_directory(dir / "afts.bin");
    EXPECT_EQ(write_user_files({{dir / "a.acc", index}, {dir / "afts.bin", zone}}, &failed), USERFILE_REFUSED);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(vktest::read_file(dir / "a.acc"), "old index\n");
    fs::remove(dir / "afts.bin");
    vktest::write_file(dir / "afts.bin", "old zone\n");
    {
        vktest::FileSizeLimit limit(4096);
        const std::string big(10000, 'z');
        EXPECT_EQ(write_user_files({{dir / "a.acc", index}, {dir / "afts.bin", big}}, &failed), USERFILE_FAILED);
    }
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(vktest::read_file(dir / "a.acc"), "old index\n");
    EXPECT_EQ(vktest::read_file(dir / "afts.bin"), "old zone\n");
    EXPECT_EQ(vktest::entries_of(dir.path()), (std::vector<std::string>{"a.acc", "afts.bin"}));

    EXPECT_EQ(write_user_files({{dir / "a.acc", index}, {dir / "afts.bin", zone}}, &failed), USERFILE_OK);
    EXPECT_EQ(vktest::read_file(dir / "a.acc"), index);
    EXPECT_EQ(vktest::read_file(dir / "afts.bin"), zone);
}

// What a killed writer left beside one of a pair goes when the pair is
// written next; a temporary file another writer still holds, and every
// file that only looks a little like one, stay.
TEST(UserFileWriter, TemporaryFilesOfAKilledWriterAreRemoved)
{
    vktest::TempDir dir;
    vktest::write_file(dir / "a.dat", "old\n");
    const std::vector<std::string> kept = {"a.dat.backup", "a.dat.tmp.abc12", "a.dat.tmp.abc1234", "a.dat.tmp.ab-123",
                                           "c.dat.tmp.Abc123", "a.dat.tmp.Held42"};
    for (const std::string& name : kept) vktest::write_file(dir / name, "keep\n");
    vktest::write_file(dir / "a.dat.tmp.Abc123", std::string(1000, 'x'));
    const int held = open((dir / "a.dat.tmp.Held42").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ASSERT_EQ(write_user_files({{dir / "a.dat", "new\n"}, {dir / "b.dat", "new b\n"}}), USERFILE_OK);
    close(held);
    EXPECT_EQ(vktest::read_file(dir / "a.dat"), "new\n");
    std::vector<std::string> want = kept;
    want.push_back("a.dat");
    want.push_back("b.dat");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(vktest::entries_of(dir.path()), want);
    for (const std::string& name : kept) EXPECT_EQ(vktest::read_file(dir / name), "keep\n") << name;
}

TEST(GrowingAllocation, FailureLeavesTheContainerAndIsReported)
{
    // A grow that runs out of memory throws before it changes anything;
    // throwing stands in for it (a real exhaustion would stop a sanitizer run).
    std::vector<int> v(3, 7);
    auto exhausted = [&] {
        std::vector<int> bigger(v);
        throw std::bad_alloc();
    };
    EXPECT_TRUE(try_grow([&] { v.resize(5, 1); }));
    EXPECT_EQ(v.size(), 5u);
    EXPECT_FALSE(try_grow(exhausted));
    EXPECT_EQ(v, (std::vector<int>{7, 7, 7, 1, 1}));
    EXPECT_EXIT(grow_or_exit(exhausted, "Too many stars!"), testing::ExitedWithCode(1), "^Too many stars!$");
    EXPECT_EXIT(grow_or_exit(exhausted, "autoC", "temp"), testing::ExitedWithCode(1),
                "^Out of memory, function autoC, variable temp.\n$");
}
