// Opening FITS files by their literal names, plain and gzip-compressed, on
// names and streams that trip the library's own opening.
#include <gtest/gtest.h>

#include <fitsio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fitsopen.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"

namespace {

// Runs f in directory d, then returns to the directory it was called in.
template <class F>
void in_directory(const std::string& d, F f)
{
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(d.c_str()), 0);
    f();
    ASSERT_EQ(chdir(here), 0);
}

long first_pixel(FitsReadFile& file)
{
    int status = 0, anynul = 0;
    long v = -1;
    ffgpvj(file.get(), 1, 1, 1, 0, &v, &anynul, &status);
    return status == 0 ? v : -1;
}

}  // namespace

TEST(FitsReadFile, NamesStartingWithATildeOfNoUserAreFilesHere)
{
    const std::string d = vktest::temp_dir("fitsopen");
    ASSERT_TRUE(vktest::write_image(d + "/~nosuchuser_vk.fits", 4, 4, [](int, int) { return 7L; }));
    in_directory(d, [] {
        FitsReadFile f;
        int status = 0;
        ASSERT_EQ(f.open("~nosuchuser_vk.fits", &status), 0);
        EXPECT_EQ(first_pixel(f), 7);
        status = 0;
        EXPECT_NE(f.open("~nosuchuser_vk/none.fits", &status), 0);
    });

    // "~/..." without HOME is no home directory either.
    const char* home = getenv("HOME");
    const std::string saved = home ? home : "";
    unsetenv("HOME");
    in_directory(d, [] {
        FitsReadFile f;
        int status = 0;
        EXPECT_NE(f.open("~/none.fits", &status), 0);
    });
    if (home) setenv("HOME", saved.c_str(), 1);
}

TEST(FitsReadFile, TruncatedGzipStreamIsRefused)
{
    const std::string d = vktest::temp_dir("fitsopen");
    for (const std::string& bytes : {std::string("\x1f\x8b\x22", 3), std::string("\x1f\x8b\x08\x00", 4),
                                    std::string("\x1f\x8b", 2)}) {
        SCOPED_TRACE(bytes.size());
        vktest::write_file(d + "/cut.fits.gz", bytes);
        FitsReadFile f;
        int status = 0;
        EXPECT_NE(f.open(d + "/cut.fits.gz", &status), 0);
        EXPECT_EQ(f.get(), nullptr);
    }
}
