// The stream and line kit, and the growing-allocation helper.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "blink.hpp"
#include "files.hpp"
#include "support/tempdir.hpp"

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
