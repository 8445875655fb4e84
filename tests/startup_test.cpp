// Start-up values of the program-wide records and the checked allocator.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "blink.hpp"

// The manual is looked for from the directory above the running program's:
// build/share/doc/vornaskel/ for a program in build/src/ (and this test in
// build/tests/), PREFIX/share/doc/vornaskel/ for one installed in PREFIX/bin/.
TEST(Startup, ManualIsLookedForBesideTheProgram)
{
    // realpath resolves the running test binary to an absolute path with links resolved, and
    // allocates the result with malloc, hence the free.
    char* exe = realpath("/proc/self/exe", nullptr);
    ASSERT_NE(exe, nullptr);
    std::string dir = exe;
    free(exe);
    // Two cuts at '/' go from the binary to its directory and then to that directory's parent; for
    // example, /x/build/tests/t gives /x/build, and the manual is then expected at
    // /x/build/share/doc/vornaskel/vornaskel.html.
    dir = dir.substr(0, dir.rfind('/'));
    EXPECT_EQ(manual_beside_program(), dir.substr(0, dir.rfind('/')) + "/share/doc/vornaskel/vornaskel.html");
}

TEST(Startup, RecordsHaveTheirStartUpValues)
{
    // init_globals resets every record, so earlier tests cannot affect the values checked here.
    init_globals();
    EXPECT_EQ(frame.size(), 8u);
    EXPECT_EQ(state.framemax, 8);
    EXPECT_EQ(state.nframes, 0);
    EXPECT_EQ(state.width, 1000);
    EXPECT_EQ(state.height, 910);
    EXPECT_EQ(state.zoom, 4);
    EXPECT_EQ(state.log, stdout);
    EXPECT_EQ(state.browser, "xdg-open");
    EXPECT_EQ(state.helpfile, manual_beside_program());
    EXPECT_FLOAT_EQ(state.asteroid_maxmag, 30.0f);
    EXPECT_FLOAT_EQ(state.autolevel_high, 0.01f);
    EXPECT_TRUE(state.logfile.empty());
    for (const Frame& f : frame) {
        EXPECT_TRUE(f.info.image.empty());
        EXPECT_TRUE(f.filename.empty());
        EXPECT_EQ(f.nobj, 0);
        EXPECT_TRUE(f.imagelist.s.empty());
    }
    const char* names[4] = {"USNO A2.0", "ACT", "GSC 1.1", "GSC 1.1"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(catalog[i].size, 256);
        EXPECT_EQ(catalog[i].use, 0);
        EXPECT_STREQ(catalog[i].name, names[i]);
        EXPECT_TRUE(catalog[i].path.empty());
    }
    EXPECT_TRUE(mail.to.empty() && mail.cc.empty() && mail.title.empty() && mail.file.empty());
    EXPECT_DOUBLE_EQ(telescope.exposure, 1.0);
    EXPECT_EQ(observatory.code, 0);
}

TEST(Startup, BatchOptionsStartUnset)
{
    init_globals();
    // -999 marks each option as unset, with fitorder as the exception, starting at 0; EXPECT_EQ on
    // floats works because -999 is exact in a float.
    EXPECT_EQ(count_options.minbright, -999.0f);
    EXPECT_EQ(count_options.starsize, -999);
    EXPECT_EQ(count_options.gridsize, -999);
    EXPECT_EQ(count_options.sigma, -999.0f);
    EXPECT_EQ(count_options.edge, -999);
    EXPECT_EQ(count_options.satlevel, -999);
    EXPECT_EQ(count_options.aperture, -999);
    EXPECT_EQ(count_options.inner, -999.0f);
    EXPECT_EQ(count_options.outer, -999.0f);
    EXPECT_EQ(match_options.min, -999.0f);
    EXPECT_EQ(match_options.nstar, -999);
    EXPECT_EQ(match_options.firstbright, -999);
    EXPECT_EQ(match_options.poserrmax, -999.0f);
    EXPECT_EQ(match_options.magerr, -999.0f);
    EXPECT_EQ(match_options.maxres, -999.0f);
    EXPECT_EQ(match_options.mindist, -999.0f);
    EXPECT_EQ(match_options.fitorder, 0);
}

TEST(Startup, InvocationNameSelectsTheMode)
{
    // Only the part after the last '/' counts, and it must equal "pelunkar" (mode 1) or "catalog"
    // (mode 2) exactly, case included. A trailing slash leaves an empty name, which gives 0.
    struct Case { const char* argv0; int mode; } cases[] = {
        {"pelunkar", 1}, {"./pelunkar", 1}, {"/opt/x/pelunkar", 1},
        {"catalog", 2}, {"/usr/local/bin/catalog", 2},
        {"vornaskel", 0}, {"catalogue", 0}, {"pelunkar.exe", 0}, {"pelunkar2", 0},
        {"Catalog", 0}, {"/bin/catalog/", 0}, {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0);
        EXPECT_EQ(invocation_mode(c.argv0), c.mode);
    }
}

TEST(Startup, ZeroSizeAllocationIsReportedAndServed)
{
    testing::internal::CaptureStderr();
    // A zero-size request writes the message to stderr and still returns a pointer that the test
    // releases with free.
    void* p = myalloc(0, "tester", "block");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(p, nullptr);
    free(p);
    EXPECT_EQ(err, "Zero size, function tester, variable block.\n");
}

TEST(Startup, ExhaustedMemoryEndsTheProgram)
{
    // EXPECT_EXIT runs the call in a child process; half of SIZE_MAX cannot be allocated, so the
    // child must exit with code 1 and its stderr must match the message pattern.
    EXPECT_EXIT(myalloc(static_cast<size_t>(-1) / 2, "tester", "huge"),
                testing::ExitedWithCode(1), "Out of memory, function tester, variable huge.\n");
}

TEST(Startup, ImageInfoCopyHasItsOwnRows)
{
    ImageInfo a;
    a.width = 3; a.height = 2;
    a.image = {1, 2, 3, 4, 5, 6};
    // build_rows sets pi to row pointers into image, so pi[1][1] is image[1·3+1], which is
    // image[4].
    a.build_rows();
    ImageInfo b = a;
    b.image[4] = 99;
    // The copy's rows point into the copy's own pixels: changing b.image[4] changes b.pi[1][1] and
    // leaves a's pixel at 5.
    EXPECT_EQ(b.pi[1][1], 99);
    EXPECT_EQ(a.pi[1][1], 5);
}
