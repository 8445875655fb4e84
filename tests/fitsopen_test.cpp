// Opening FITS files by their literal names, plain and gzip-compressed, on
// names and streams that trip the library's own opening.
#include <gtest/gtest.h>

#include <fitsio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fitsopen.hpp"
#include "support/header_value.hpp"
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

// Writing resolves a name as reading does: a "~" of no user is a file of
// the working directory, and no name makes the library crash.
TEST(FitsWriteFile, NamesStartingWithATildeOfNoUserAreFilesHere)
{
    const std::string d = vktest::temp_dir("fitsopen");
    ASSERT_TRUE(vktest::write_image(d + "/~nosuchuser_vk.fits", 4, 4, [](int, int) { return 7L; }));
    in_directory(d, [] {
        {
            FitsWriteFile w;
            int status = 0;
            ASSERT_EQ(w.open("~nosuchuser_vk.fits", &status), 0);
            ffukyj(w.get(), "WRITTEN", 42, "", &status);
            EXPECT_EQ(status, 0);
            EXPECT_EQ(w.close(), 0);
        }
        FitsReadFile r;
        int status = 0;
        long v = 0;
        ASSERT_EQ(r.open("~nosuchuser_vk.fits", &status), 0);
        ffgkyj(r.get(), "WRITTEN", &v, nullptr, &status);
        EXPECT_EQ(v, 42);
        for (const char* name : {"~nosuchuser_vk/none.fits", "~nosuchuser_vk"}) {
            FitsWriteFile w;
            status = 0;
            EXPECT_NE(w.open(name, &status), 0) << name;
            EXPECT_EQ(w.get(), nullptr);
        }
    });
    const char* home = getenv("HOME");
    const std::string saved = home ? home : "";
    unsetenv("HOME");
    in_directory(d, [] {
        FitsWriteFile w;
        int status = 0;
        EXPECT_NE(w.open("~/none.fits", &status), 0);
    });
    if (home) setenv("HOME", saved.c_str(), 1);

    // A compressed file cannot be updated; it stays as it was.
    const std::string gz = d + "/packed.fits.gz";
    ASSERT_TRUE(vktest::write_gzip(gz, vktest::read_file(d + "/~nosuchuser_vk.fits")));
    const std::string before = vktest::read_file(gz);
    FitsWriteFile w;
    int status = 0;
    EXPECT_NE(w.open(gz, &status), 0);
    EXPECT_EQ(vktest::read_file(gz), before);
}

// A gzip file is unpacked unit by unit: each header, the data it announces,
// and the next unit only when it is an extension and the caller asked for
// it. Whatever follows (here megabytes of zeros, text, or bytes that only
// look like the start of another member) is never unpacked.
TEST(FitsReadFile, GzipIsUnpackedNoFurtherThanTheHeadersAnnounce)
{
    const std::string d = vktest::temp_dir("fitsopen");
    ASSERT_TRUE(vktest::write_image(d + "/i.fits", 8, 8, [](int x, int y) { return long(x + 10 * y); }));
    const std::string image = vktest::read_file(d + "/i.fits");
    ASSERT_EQ(image.size(), 5760u);
    // The same image with a binary table of 3 rows after it.
    {
        fitsfile* f = nullptr;
        int status = 0;
        ffopen(&f, (d + "/i.fits").c_str(), READWRITE, &status);
        char* type[] = {const_cast<char*>("N")};
        char* form[] = {const_cast<char*>("J")};
        ffcrtb(f, BINARY_TBL, 3, 1, type, form, nullptr, "T", &status);
        long n[3] = {5, 6, 7};
        ffpclj(f, 1, 1, 1, 3, n, &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
    }
    const std::string with_table = vktest::read_file(d + "/i.fits");
    ASSERT_EQ(with_table.size(), 11520u);
    struct Case {
        const char* what;
        std::string bytes;
        size_t zeros;
        std::string after;  // raw bytes after the gzip member
        int units;
        long long kept;
        int hdus;
    } cases[] = {
        {"image, then 16 MiB of zeros", image, size_t(16) << 20, "", 1, 5760, 1},
        {"image, then one zero block", image, 2880, "", 1, 5760, 1},
        {"image and table, then zeros", with_table, size_t(4) << 20, "", 2, 11520, 2},
        {"image and table", with_table, 0, "", 2, 11520, 2},
        {"image and table, the image asked for", with_table, 0, "", 1, 5760, 1},
        {"image, then text", image + "trailing text", 0, "", 1, 5760, 1},
        {"image, then text after the member", image, 0, "trailing text", 1, 5760, 1},
        {"image, then a byte of the magic after the member", image, 0, "\x1f" "zz", 1, 5760, 1},
        {"image and table, then a damaged member", with_table, 0, std::string("\x1f\x8b\x08\x00junk", 8), 2, 11520, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string gz = d + "/unit.fits.gz";
        ASSERT_TRUE(vktest::write_gzip(gz, c.bytes, c.zeros));
        vktest::write_file(gz, vktest::read_file(gz) + c.after);
        FitsReadFile f;
        int status = 0;
        ASSERT_EQ(f.open(gz, &status, c.units), 0);
        EXPECT_EQ(f.bytes(), c.kept);
        int hdus = 0;
        ffthdu(f.get(), &hdus, &status);
        EXPECT_EQ(hdus, c.hdus);
        long v = -1;
        int anynul = 0;
        ffgpvj(f.get(), 1, 64, 1, 0, &v, &anynul, &status);
        EXPECT_EQ(v, 77);
        if (c.hdus == 2) {
            ffmahd(f.get(), 2, nullptr, &status);
            ffgcvj(f.get(), 1, 3, 1, 1, 0, &v, &anynul, &status);
            EXPECT_EQ(v, 7);
        }
        EXPECT_EQ(status, 0);
    }

    // Two gzip members in a row (files joined with cat) make one stream.
    const std::string gz = d + "/joined.fits.gz";
    ASSERT_TRUE(vktest::write_gzip(d + "/a.gz", image.substr(0, 4000)));
    ASSERT_TRUE(vktest::write_gzip(d + "/b.gz", image.substr(4000)));
    vktest::write_file(gz, vktest::read_file(d + "/a.gz") + vktest::read_file(d + "/b.gz"));
    FitsReadFile f;
    int status = 0;
    ASSERT_EQ(f.open(gz, &status), 0);
    EXPECT_EQ(f.bytes(), 5760);
    EXPECT_EQ(first_pixel(f), 0);
}

// Of a gzip file opened for its header nothing beyond the header is
// unpacked; read_u16 then unpacks the data strip by strip as it converts it,
// each strip no further than the values asked for, and in order only.
TEST(FitsReadFile, GzipDataIsUnpackedStripByStripAsItIsRead)
{
    const std::string d = vktest::temp_dir("fitsopen");
    ASSERT_TRUE(vktest::write_image(d + "/f.fits", 100, 30, [](int x, int y) { return long(x + 100 * y); }, nullptr,
                                    FLOAT_IMG));
    ASSERT_TRUE(vktest::write_gzip(d + "/f.fits.gz", vktest::read_file(d + "/f.fits")));
    FitsReadFile f;
    int status = 0;
    ASSERT_EQ(f.open_header(d + "/f.fits.gz", &status), 0);
    EXPECT_EQ(f.bytes(), 2880);
    std::vector<uint16_t> v(1000);
    std::vector<char> undefined(1000);
    int anynul = 0;
    ASSERT_EQ(f.read_u16(1, 1000, v.data(), undefined.data(), &anynul, &status), 0);
    EXPECT_EQ(f.bytes(), 2880 + 4000);
    EXPECT_EQ(v[999], 999);
    // Values again from the start: refused, nothing read.
    EXPECT_EQ(f.read_u16(1, 10, v.data(), undefined.data(), &anynul, &status), BAD_ELEM_NUM);
    status = 0;
    ffcmsg();
    ASSERT_EQ(f.read_u16(1001, 1000, v.data(), undefined.data(), &anynul, &status), 0);
    EXPECT_EQ(v[0], 1000);
    EXPECT_EQ(f.bytes(), 2880 + 8000);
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

// The header viewer's cards: every card of the primary header up to END,
// the same for a plain and a gzip file; a file that cannot be read gives no
// cards, a status and the library's reasons.
TEST(HeaderCards, EveryCardUpToEndOrTheReasonsItCannotBeRead)
{
    const std::string d = vktest::temp_dir("fitsopen");
    const std::string plain = d + "/night.fits";
    ASSERT_TRUE(vktest::write_image(plain, 6, 4, [](int x, int) { return long(x); },
                                    [](fitsfile* f, int* status) {
                                        ffpkys(f, "OBJECT", "K00QC3W", "target", status);
                                        ffpcom(f, "two words", status);
                                    }));
    ASSERT_TRUE(vktest::write_gzip(d + "/night.fits.gz", vktest::read_file(plain)));
    std::vector<std::string> expected = vktest::cards(plain);
    ASSERT_GE(expected.size(), 7u);
    expected.push_back("END");
    for (const char* name : {"night.fits", "night.fits.gz"}) {
        SCOPED_TRACE(name);
        const HeaderCards h = read_header_cards(d + "/" + name);
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.cards, expected);
        EXPECT_TRUE(h.messages.empty());
    }
    EXPECT_EQ(expected[0].substr(0, 8), "SIMPLE  ");
    EXPECT_NE(std::find(expected.begin(), expected.end(), "OBJECT  = 'K00QC3W '           / target"),
              expected.end());

    vktest::write_file(d + "/notes.fits", "not a FITS file at all\n");
    for (const char* name : {"missing.fits", "notes.fits"}) {
        SCOPED_TRACE(name);
        const HeaderCards h = read_header_cards(d + "/" + name);
        EXPECT_NE(h.status, 0);
        EXPECT_TRUE(h.cards.empty());
        ASSERT_FALSE(h.messages.empty());
        for (const std::string& m : h.messages) EXPECT_FALSE(m.empty());
    }
}

// A header change that moves the data of a file short of the padding after
// it (a header grown by a block) keeps the data: the file reads the same
// pixels after it as before.
TEST(FitsWriteFile, HeaderGrowingInAFileShortOfItsPaddingKeepsTheData)
{
    const std::string d = vktest::temp_dir("fitsopen");
    const std::string path = d + "/unpadded.fits";
    for (int bitpix : {SHORT_IMG, FLOAT_IMG}) {
        SCOPED_TRACE(bitpix);
        ASSERT_TRUE(vktest::write_image(path, 40, 24, [](int x, int y) { return long(100 + x + 40 * y); }, nullptr,
                                        bitpix));
        const std::string whole = vktest::read_file(path);
        const size_t data_end = 2880 + 40 * 24 * size_t(std::abs(bitpix) / 8);
        vktest::write_file(path, whole.substr(0, data_end));
        {
            FitsWriteFile w;
            int status = 0;
            ASSERT_EQ(w.open(path, &status), 0);
            for (int k = 0; k < 40; k++) ffpkyj(w.get(), ("KEY" + std::to_string(k)).c_str(), k, "", &status);
            ASSERT_EQ(status, 0);
            ASSERT_EQ(w.close(), 0);
        }
        FitsReadFile r;
        int status = 0;
        ASSERT_EQ(r.open(path, &status), 0);
        std::vector<long> v(40 * 24);
        int anynul = 0;
        ffgpvj(r.get(), 1, 1, LONGLONG(v.size()), 0, v.data(), &anynul, &status);
        ASSERT_EQ(status, 0);
        for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(v[i], long(100 + i)) << i;
    }
}
