// The mode chosen by the name the program is started under, run for real
// through links to the built program, without an X display: the batch
// names never touch the display, every other name starts the interactive
// program, which cannot open one.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/tempdir.hpp"

namespace {

struct Outcome {
    int status = -1;  // exit status, -1 when killed or not started
    std::string out, err;
};


bool mentions_display(const std::string& text)
{
    std::string t = text;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    return t.find("display") != std::string::npos;
}

class Dispatch : public testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vk_dispatch_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        for (const char* name : {"catalog", "pelunkar", "pelunkar2", "Catalog", "vornaskel"})
            ASSERT_EQ(symlink(VK_BIN_DIR "/vornaskel", (dir + "/" + name).c_str()), 0) << name;
    }

    void TearDown() override
    {
        for (const char* name : {"catalog", "pelunkar", "pelunkar2", "Catalog", "vornaskel"})
            unlink((dir + "/" + name).c_str());
        rmdir(dir.c_str());
    }

    // Runs the program under the name argv0 with no further arguments, no
    // DISPLAY and HOME in the temporary directory. A name without '/' is
    // the link of that name in the temporary directory started with the
    // bare name as argv[0], as a shell finding it on PATH does.
    Outcome run(const std::string& argv0)
    {
        vktest::RunOptions how;
        how.file = argv0.find('/') == std::string::npos ? dir + "/" + argv0 : argv0;
        how.env = std::vector<std::string>{"PATH=" + dir + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"),
                                           "HOME=" + dir};
        vktest::RunResult done = vktest::run_program({argv0}, how);
        return Outcome{done.status, done.out, done.err};
    }

    std::string dir;
};

TEST_F(Dispatch, BatchDetectionNames)
{
    // Without arguments batch detection prints its usage and ends with
    // status 0. An absolute link path, the build tree's own link, and a bare
    // name found on PATH (argv[0] without '/').
    for (const std::string& name :
         {dir + "/pelunkar", std::string(VK_BIN_DIR "/pelunkar"), std::string("pelunkar")}) {
        SCOPED_TRACE(name);
        Outcome r = run(name);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: pelunkar ", 0), 0u) << r.err;
    }
}

TEST_F(Dispatch, BatchMatchingNames)
{
    // Without arguments batch matching prints its usage and says that it
    // has no file; it never starts the interface.
    for (const std::string& name :
         {dir + "/catalog", std::string(VK_BIN_DIR "/catalog"), std::string("catalog")}) {
        SCOPED_TRACE(name);
        Outcome r = run(name);
        EXPECT_FALSE(mentions_display(r.err)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("Usage: catalog ", 0), 0u) << r.err;
        const std::string last = "\nNo file name!\n";
        EXPECT_EQ(r.err.compare(r.err.size() - std::min(r.err.size(), last.size()), last.size(), last), 0) << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

TEST_F(Dispatch, OtherNamesStartTheInterface)
{
    // Names that merely contain a batch name, differ in case, or are the
    // program's own, run the interactive program, which needs a display.
    for (const std::string& name : {dir + "/pelunkar2", dir + "/Catalog", dir + "/vornaskel",
                                    std::string("pelunkar2"), std::string("Catalog"),
                                    std::string(VK_BIN_DIR "/vornaskel")}) {
        SCOPED_TRACE(name);
        Outcome r = run(name);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.status, -1) << "the program did not start or did not exit";
        EXPECT_TRUE(mentions_display(r.err)) << r.err;
    }
}

}  // namespace
