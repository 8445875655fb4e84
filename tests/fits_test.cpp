// FITS loading, the loading protocol and frame removal, on files the tests
// write with CFITSIO into a temporary directory.
#include <gtest/gtest.h>

#include <fitsio.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "fitsopen.hpp"
#include "hooks.hpp"
#include "markers.hpp"
#include "support/run_program.hpp"
#include "support/small_fits.hpp"
#include "support/tempdir.hpp"

namespace {

// The directory comes from vktest::temp_dir("fits") once per process, on the first call, and is
// kept in a function-local static. Every test in this file shares it, so fixed names such as
// wide.fits, scaled.fits or short.fits are overwritten by each later case that uses them.
std::string tmpdir()
{
    static const std::string dir = vktest::temp_dir("fits");
    return dir;
}

using Keys = vktest::FitsKeys;

// ASSERT_TRUE inside a void helper returns only from the helper. A failed write marks the test as
// failed, but the caller goes on and then loads whatever file is on disk, so the path is streamed
// to show which write failed.
void write_image(const std::string& path, int width, int height, const std::function<long(int, int)>& value,
                 const Keys& keys = nullptr, int bitpix = SHORT_IMG)
{
    ASSERT_TRUE(vktest::write_image(path, width, height, value, keys, bitpix)) << path;
}

using vktest::write_raw;

// Both wrappers pass the shared status pointer through. By the usual CFITSIO rule, a call made
// with a nonzero status does nothing, so a keyword lambda can chain calls and the write_image
// helper sees only the first error. Doubles are written with 12 decimals.
void key_str(fitsfile* f, const char* k, const char* v, int* s) { ffpkys(f, k, v, nullptr, s); }
void key_dbl(fitsfile* f, const char* k, double v, int* s) { ffpkyd(f, k, v, 12, nullptr, s); }

// bytes as one gzip member.
std::string gzip_member(const std::string& bytes)
{
    const std::string path = tmpdir() + "/member.gz";
    EXPECT_TRUE(vktest::write_gzip(path, bytes));
    return vktest::read_file(path);
}

// The raw primary header of a width x height image of the given BITPIX with
// further cards (one 2880-byte block), and its zero data.
std::string raw_header(int bitpix, long long width, long long height, const std::vector<std::string>& more = {})
{
    auto value = [](long long v) {
        std::string t = std::to_string(v);
        return std::string(20 - t.size(), ' ') + t;
    };
    std::vector<std::string> cards = {"SIMPLE  =                    T", "BITPIX  = " + value(bitpix),
                                      "NAXIS   =                    2", "NAXIS1  = " + value(width),
                                      "NAXIS2  = " + value(height)};
    cards.insert(cards.end(), more.begin(), more.end());
    std::string h;
    for (const std::string& c : cards) h += c + std::string(80 - c.size(), ' ');
    h += "END" + std::string(77, ' ');
    h.resize(2880, ' ');
    return h;
}

// A TAN WCS centred at (ra, dec) for a width x height image.
Keys tan_wcs(double ra, double dec, int width, int height, const char* ctype1 = "RA---TAN",
             const char* ctype2 = "DEC--TAN")
{
    // The lambda captures by value, so the returned Keys can outlive the arguments. The reference
    // pixel is the image centre, and CDELT of 0.0005 degrees is 1.8 arcseconds per pixel. That is
    // where WorldCoordinates expects an xscale and yscale of 1.8 and a rotation of 2.5.
    return [=](fitsfile* f, int* s) {
        key_str(f, "CTYPE1", ctype1, s);
        key_str(f, "CTYPE2", ctype2, s);
        key_dbl(f, "CRVAL1", ra, s);
        key_dbl(f, "CRVAL2", dec, s);
        key_dbl(f, "CRPIX1", 0.5 * width, s);
        key_dbl(f, "CRPIX2", 0.5 * height, s);
        key_dbl(f, "CDELT1", -0.0005, s);
        key_dbl(f, "CDELT2", 0.0005, s);
        key_dbl(f, "CROTA2", 2.5, s);
    };
}

// Each test starts from reset globals and null hooks, and the error-display hook records the last
// list shown into `shown`. TearDown installs the null hooks again, so no hook that captures this
// fixture stays installed after the fixture is gone.
class FitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        init_globals();
        install_null_hooks();
        hooks.show_errors = [this](const std::vector<std::string>& t) { shown = t; };
    }
    void TearDown() override { install_null_hooks(); }
    // Loaded frames get what the screen needs, as in the interactive program.
    static void show_loaded_frames()
    {
        // The hook is appended to hooks.frame_loaded, so it runs for every frame that load_frame
        // or load_new_frame announces during the test. It gives the frame its histogram, grey
        // curve and marker state.
        hooks.frame_loaded.push_back([](int n) { prepare_frame_display(frame, n); });
    }
    // The header is reset before each read, so no field can carry over from an earlier file. The
    // return value is the number of texts read_fits added to msgs, with 0 meaning success;
    // RefusedFiles checks this equality. msgs is not cleared here, so callers that reuse one list
    // clear it between loads.
    int load(const std::string& path, std::vector<uint16_t>& px, int32_t& w, int32_t& h,
             std::vector<std::string>& msgs)
    {
        header = FitsHeaderInfo();
        return read_fits(path, px, w, h, header, msgs);
    }
    FitsHeaderInfo header;
    std::vector<std::string> shown;
};

}  // namespace

// Two spellings of the unsigned-16 convention are tested: BZERO 32768 with an explicit BSCALE of
// 1, and BZERO 32768 alone. Both must read the same values.
TEST_F(FitsTest, UnsignedDataWithOffset)
{
    struct Case {
        const char* name;
        Keys keys;
    } cases[] = {
        {"BZERO 32768 and BSCALE 1", [](fitsfile* f, int* s) {
             key_dbl(f, "BSCALE", 1.0, s);
             key_dbl(f, "BZERO", 32768.0, s);
         }},
        {"BZERO 32768 without BSCALE", [](fitsfile* f, int* s) { key_dbl(f, "BZERO", 32768.0, s); }},
    };
    // For example, pixel (3, 7) holds (633 + 2317) % 65536 = 2950 and is stored as 2950 - 32768 =
    // -29818. After BZERO is added it must read back as 2950. Every seventh row and every third
    // column are checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmpdir() + "/u16.fits";
        // Stored values -32768 .. 32767 stand for 0 .. 65535.
        write_image(path, 300, 200, [](int x, int y) { return long((x * 211 + y * 331) % 65536) - 32768; }, c.keys);
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        std::vector<std::string> msgs;
        ASSERT_EQ(load(path, px, w, h, msgs), 0) << (msgs.empty() ? "" : msgs[0]);
        ASSERT_EQ(w, 300);
        ASSERT_EQ(h, 200);
        for (int y = 0; y < 200; y += 7)
            for (int x = 0; x < 300; x += 3) ASSERT_EQ(px[size_t(y) * 300 + x], (x * 211 + y * 331) % 65536);
        EXPECT_EQ(header.bitpix, 16);
        EXPECT_EQ(header.naxes[0], 300);
        EXPECT_EQ(header.naxes[1], 200);
    }
}

// Stored values r run from -8000 at (0, 0) to 4700 at (49, 39). The physical values 2r + 32768
// therefore run from 16768 to 42168, so a read through signed 16-bit would wrap while the unsigned
// result stays in range.
TEST_F(FitsTest, OverflowWithScaleReadsThePhysicalValues)
{
    // BSCALE 2, BZERO 32768: physical 2r + 32768 overflows a signed read.
    const std::string path = tmpdir() + "/scaled.fits";
    write_image(path, 50, 40, [](int x, int y) { return long(x * 100 + y * 200) - 8000; }, [](fitsfile* f, int* s) {
        key_dbl(f, "BSCALE", 2.0, s);
        key_dbl(f, "BZERO", 32768.0, s);
    });
    std::vector<uint16_t> px;
    int32_t w = 0, h = 0;
    std::vector<std::string> msgs;
    ASSERT_EQ(load(path, px, w, h, msgs), 0);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 50; x++) ASSERT_EQ(px[size_t(y) * 50 + x], 2 * (x * 100 + y * 200 - 8000) + 32768);
}

// With no BZERO the stored values are signed. The second image shifts them down by 450, so pixel
// (10, 4) holds 410 - 450 = -40 and must read as 0, while pixel (0, 5) holds 500 - 450 = 50. The
// byte image keeps x + 20y at or below 199, which fits in a byte.
TEST_F(FitsTest, SignedDataAndBytes)
{
    const std::string path = tmpdir() + "/s16.fits";
    write_image(path, 20, 10, [](int x, int y) { return long(x + 100 * y); });
    std::vector<uint16_t> px;
    int32_t w, h;
    std::vector<std::string> msgs;
    ASSERT_EQ(load(path, px, w, h, msgs), 0);
    EXPECT_EQ(px[9 * 20 + 19], 919);

    // Signed values below 0 (no BZERO) become 0 instead of wrapping to 65535.
    write_image(path, 20, 10, [](int x, int y) { return long(x + 100 * y) - 450; });
    ASSERT_EQ(load(path, px, w, h, msgs), 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[4 * 20 + 10], 0);
    EXPECT_EQ(px[5 * 20], 50);
    EXPECT_EQ(px[9 * 20 + 19], 919 - 450);

    write_image(path, 20, 10, [](int x, int y) { return long(x + 20 * y); }, nullptr, BYTE_IMG);
    ASSERT_EQ(load(path, px, w, h, msgs), 0);
    EXPECT_EQ(px[9 * 20 + 19], 199);
}

// Images of 32 and 64-bit integers and of floating-point values read as
// unsigned 16-bit values, clipped to 0..65535 (fractions cut off), with NaN
// as 0: a calibrated frame with values above 32767 loads.
TEST_F(FitsTest, WideAndFloatingPointImagesReadClipped)
{
    // Each case writes a 4 x 2 image of the given BITPIX and compares the eight values read back.
    // Traced rules: 12.75 reads as 12, 65535.5 reads as 65535, 70000 and 1e12 read as 65535, and
    // -5, -1e300, NaN and -2147483648 read as 0.
    const double nan = std::nan("");
    struct Case {
        int bitpix;
        std::vector<double> stored;
        std::vector<uint16_t> read;
    } cases[] = {
        {FLOAT_IMG, {1, 50000, nan, -5, 70000, 32768, 12.75, 65535}, {1, 50000, 0, 0, 65535, 32768, 12, 65535}},
        {DOUBLE_IMG, {34440, 50000, -1e300, 1e300, nan, 0.5, 65535.5, 2}, {34440, 50000, 0, 65535, 0, 0, 65535, 2}},
        {LONG_IMG, {40000, 50000, -5, 70000, 32767, 32768, 0, -2147483648.0}, {40000, 50000, 0, 65535, 32767, 32768, 0, 0}},
        {LONGLONG_IMG, {40000, 50000, -5, 1e12, 1, 65536, 65535, 3}, {40000, 50000, 0, 65535, 1, 65535, 65535, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitpix);
        const std::string path = tmpdir() + "/wide.fits";
        // The file is removed first because CFITSIO will not create a file over an existing one.
        // ffdkinit takes the path as a plain disk file name, without parsing extended syntax.
        remove(path.c_str());
        fitsfile* f = nullptr;
        int status = 0;
        long naxes[2] = {4, 2};
        ffdkinit(&f, path.c_str(), &status);
        ffcrim(f, c.bitpix, 2, naxes, &status);
        std::vector<double> v = c.stored;
        // The doubles are written with TDOUBLE, so CFITSIO converts them to the image's BITPIX
        // type. Status is checked only once, after close, since every call after a failure is
        // skipped.
        ffppr(f, TDOUBLE, 1, LONGLONG(v.size()), v.data(), &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        std::vector<std::string> msgs;
        ASSERT_EQ(load(path, px, w, h, msgs), 0) << (msgs.empty() ? "" : msgs[0]);
        EXPECT_EQ(px, c.read);
        EXPECT_EQ(header.bitpix, c.bitpix);
    }

    // A float frame with one pixel at 50000 through the whole load.
    const std::string path = tmpdir() + "/float.fits";
    // After the direct read_fits cases, one float image goes through load_frame, which also fills
    // frame[0].info.image. The single pixel at (7, 3) must survive as 50000, above the signed
    // 16-bit limit.
    write_image(path, 30, 20, [](int x, int y) { return x == 7 && y == 3 ? 50000L : 1000L; }, nullptr, FLOAT_IMG);
    frame[0].filename = path;
    ASSERT_EQ(load_frame(frame, 0), VK_OK);
    EXPECT_EQ(frame[0].info.image[3 * 30 + 7], 50000);
    EXPECT_EQ(frame[0].info.image[0], 1000);
}

// A gzip file whose stream goes on far beyond its image, as a small file of
// zeros behind an 8 x 8 header does, is unpacked only as far as the header
// announces: it loads in a process limited to 256 MB of address space.
TEST_F(FitsTest, GzipBombLoadsInLittleMemory)
{
    // The plain 8 x 8 file is gzipped with trailing zeros requested, 384 MB in all by the size
    // passed to write_gzip. The compressed result must stay under 4 MB. loads() checks pixel (7,
    // 7), which holds 7 + 70 = 77.
    const std::string plain = tmpdir() + "/small8.fits";
    write_image(plain, 8, 8, [](int x, int y) { return long(x + 10 * y); });
    const std::string bomb = tmpdir() + "/bomb.fits.gz";
    ASSERT_TRUE(vktest::write_gzip(bomb, vktest::read_file(plain), size_t(384) << 20));
    FILE* fp = fopen(bomb.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    fseek(fp, 0, SEEK_END);
    EXPECT_LT(ftell(fp), 4L << 20);
    fclose(fp);
    auto loads = [&] {
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        std::vector<std::string> msgs;
        FitsHeaderInfo hd;
        return read_fits(bomb, px, w, h, hd, msgs) == 0 && w == 8 && h == 8 && px[7 * 8 + 7] == 77;
    };
    EXPECT_TRUE(loads());
#ifndef __SANITIZE_ADDRESS__
    // (The address sanitizer reserves terabytes of address space at start.)
    EXPECT_EXIT(
        {
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = rlim_t(256) << 20;
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
            _exit(loads() ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
#endif
}

// Each file is refused for a different reason. A 4000 x 4000 16-bit image needs 32,000,000 data
// bytes, but a 2880-byte header plus one 2880-byte data block holds 5760 bytes, and that 5760
// appears in the expected text for both the plain and the gzip copy.
TEST_F(FitsTest, RefusedFiles)
{
    const std::string d = tmpdir();
    write_raw(d + "/nonsimple.fits",
              {"SIMPLE  =                    F", "BITPIX  =                   16", "NAXIS   =                    2",
               "NAXIS1  =                    4", "NAXIS2  =                    4"},
              32);
    ASSERT_TRUE(vktest::write_empty(d + "/cube.fits", {4, 4, 3}));
    ASSERT_TRUE(vktest::write_empty(d + "/empty.fits", {0, 10}));
    // Headers claiming 4000 x 4000 pixels over one block of data, also as gzip.
    const std::vector<std::string> big = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                          "NAXIS   =                    2", "NAXIS1  =                 4000",
                                          "NAXIS2  =                 4000"};
    write_raw(d + "/short.fits", big, 2880);
    write_raw(d + "/packed.fits", big, 2880);
    // gzip -f replaces packed.fits with packed.fits.gz. That is why the case list names the .gz
    // file.
    ASSERT_EQ(vktest::run_program({"gzip", "-f", d + "/packed.fits"}).status, 0);
    struct Case {
        std::string file;
        std::vector<std::string> first;  // the list starts with these texts
        size_t min_count, max_count;
    } cases[] = {
        {d + "/nonsimple.fits", {"I am not supposed to handle nonsimple files"}, 1, 1},
        {d + "/cube.fits",
         {"At the moment, I can handle only files with 2 axis", "File " + d + "/cube.fits has 3 axis\n", ""}, 3, 3},
        {d + "/missing.fits", {"Can't open " + d + "/missing.fits"}, 3, 6},
        {d + "/empty.fits", {"Image " + d + "/empty.fits has the unusable size 0 x 10"}, 1, 1},
        {d + "/short.fits",
         {"File " + d + "/short.fits holds 5760 bytes, too few for an image of 4000 x 4000 pixels"}, 1, 1},
        {d + "/packed.fits.gz",
         {"File " + d + "/packed.fits.gz holds 5760 bytes, too few for an image of 4000 x 4000 pixels"}, 1, 1},
    };
    // For every refusal, the returned count must equal the number of texts. The pixel vector must
    // stay empty and w must keep its sentinel -1, so a refused file never reports a size.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<uint16_t> px;
        int32_t w = -1, h = -1;
        std::vector<std::string> msgs;
        const int n = load(c.file, px, w, h, msgs);
        EXPECT_EQ(n, static_cast<int>(msgs.size()));
        EXPECT_GE(msgs.size(), c.min_count);
        EXPECT_LE(msgs.size(), c.max_count);
        for (size_t i = 0; i < c.first.size() && i < msgs.size(); i++) EXPECT_EQ(msgs[i], c.first[i]);
        EXPECT_TRUE(px.empty());
        EXPECT_EQ(w, -1);
    }
}

// Bracket suffixes are CFITSIO extended file-name syntax. Here "plain.fits[0]" must fail because
// no file of that exact name exists, while "odd[1].fits" must open as the literal file name and
// read its value 6.
TEST_F(FitsTest, FileNamesAreTakenLiterally)
{
    const std::string d = tmpdir();
    write_image(d + "/plain.fits", 8, 8, [](int, int) { return 5L; });
    write_image(d + "/odd[1].fits", 8, 8, [](int, int) { return 6L; });
    std::vector<uint16_t> px;
    int32_t w, h;
    std::vector<std::string> msgs;
    EXPECT_GT(load(d + "/plain.fits[0]", px, w, h, msgs), 0);
    // load does not clear msgs, so the failure texts from the bracketed name are removed before
    // the next load.
    msgs.clear();
    ASSERT_EQ(load(d + "/odd[1].fits", px, w, h, msgs), 0);
    EXPECT_EQ(px[0], 6);

    const std::string gz = d + "/packed.fits";
    write_image(gz, 8, 8, [](int x, int) { return long(x); });
    ASSERT_EQ(vktest::run_program({"gzip", "-f", gz}).status, 0);
    ASSERT_EQ(load(gz + ".gz", px, w, h, msgs), 0) << (msgs.empty() ? "" : msgs[0]);
    EXPECT_EQ(px[7], 7);
}

// A gzip image is read whatever the directories above it are called, even
// when their names hold ".Z" or ".bz2"; a damaged one is refused.
TEST_F(FitsTest, GzipImagesBelowDirectoriesNamedLikeOtherCompressions)
{
    // gzip itself is run on the image, so the loader must detect the compression from the file's
    // own name or contents. The words ".Z" and ".bz2" in the directory names must not change that.
    for (const char* dir : {"disc.Zone", "cd.bz2"}) {
        SCOPED_TRACE(dir);
        const std::string d = tmpdir() + "/" + dir;
        ASSERT_EQ(vktest::run_program({"mkdir", "-p", d}).status, 0);
        const std::string path = d + "/ramp.fits";
        write_image(path, 9, 5, [](int x, int y) { return long(100 * y + x); });
        ASSERT_EQ(vktest::run_program({"gzip", "-f", path}).status, 0);
        std::vector<uint16_t> px;
        int32_t w = -1, h = -1;
        std::vector<std::string> msgs;
        ASSERT_EQ(load(path + ".gz", px, w, h, msgs), 0) << (msgs.empty() ? "" : msgs[0]);
        ASSERT_EQ(w, 9);
        ASSERT_EQ(h, 5);
        ASSERT_EQ(px.size(), 45u);
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 9; x++) EXPECT_EQ(px[size_t(y) * 9 + x], 100 * y + x) << x << "," << y;

        // The same file with one byte of its compressed data changed.
        FILE* f = fopen((path + ".gz").c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fseek(f, 40, SEEK_SET), 0);
        const int c = fgetc(f);
        ASSERT_EQ(fseek(f, 40, SEEK_SET), 0);
        fputc(c ^ 0x5a, f);
        fclose(f);
        msgs.clear();
        EXPECT_GT(load(path + ".gz", px, w, h, msgs), 0);
    }
}

// Scaling that would load an image as nothing, or as its stored values
// although the header says otherwise, is refused with the keyword named,
// plain or gzip-compressed.
TEST_F(FitsTest, UnusableScalingIsRefusedNamingTheKeyword)
{
    // Each card is tested both as a plain file and as a gzip member. The expected text quotes the
    // keyword and its value as written, trimmed of the card's column padding. 1E+400 overflows a
    // double, 1E-400 comes out as zero or subnormal, and 'two' is a string, not a number.
    struct Case {
        std::string card, named;
    } cases[] = {
        {"BSCALE  =                    0", "BSCALE = 0"},
        {"BSCALE  =                  0.0", "BSCALE = 0.0"},
        {"BSCALE  =                  NaN", "BSCALE = NaN"},
        {"BZERO   =               1E+400", "BZERO = 1E+400"},
        {"BSCALE  =               1E-400", "BSCALE = 1E-400"},
        {"BZERO   =                 -inf", "BZERO = -inf"},
        {"BSCALE  = 'two'", "BSCALE = 'two'"},
    };
    for (const Case& c : cases) {
        for (const bool packed : {false, true}) {
            SCOPED_TRACE(c.card + (packed ? " (gzip)" : ""));
            const std::string path = tmpdir() + (packed ? "/scaled.fits.gz" : "/scaled.fits");
            // The data here is one block of zeros, but every case must still fail on the header
            // alone, with exactly one text.
            const std::string bytes = raw_header(SHORT_IMG, 4, 4, {c.card}) + std::string(2880, '\0');
            vktest::write_file(path, packed ? gzip_member(bytes) : bytes);
            std::vector<uint16_t> px;
            int32_t w = -1, h = -1;
            std::vector<std::string> msgs;
            EXPECT_EQ(load(path, px, w, h, msgs), 1);
            EXPECT_EQ(msgs, std::vector<std::string>{"Image " + path + " has the unusable scaling " + c.named});
            EXPECT_TRUE(px.empty());
            EXPECT_EQ(w, -1);
        }
    }
    // Usable scaling loads as before.
    const std::string path = tmpdir() + "/scaled.fits";
    // The first pixel's big-endian 16-bit value is 7, from bytes 0 and 7. Scaled, it becomes 2.5 *
    // 7 - 1.5 = 16.
    std::string data(2880, '\0');
    data[1] = 7;
    vktest::write_file(path, raw_header(SHORT_IMG, 4, 4, {"BSCALE  =                  2.5", "BZERO   =                 -1.5"}) + data);
    std::vector<uint16_t> px;
    int32_t w = -1, h = -1;
    std::vector<std::string> msgs;
    ASSERT_EQ(load(path, px, w, h, msgs), 0);
    EXPECT_EQ(px[0], 16);
}

// Refusing a gzip image for its header (its size or its scaling) and
// reading its primary image unpack nothing beyond what they need: here the
// stream is damaged right after the header, or after the image and a few
// extensions, and that damage never comes to light.
TEST_F(FitsTest, GzipImagesAreRefusedFromTheHeaderAndReadNoFurtherThanTheImage)
{
    // The junk is a ten-byte gzip member header followed by text that does not unpack. Any read
    // that goes past the members before it would fail. The image's second data byte makes its
    // first pixel 42.
    const std::string damaged("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03garbage", 18);
    std::string image = raw_header(SHORT_IMG, 8, 8) + std::string(2880, '\0');
    image[2880 + 1] = 42;
    std::string extensions;
    // Fifty image extensions with NAXIS 0 are built, each one header block and no data. This puts
    // many blocks of stream between the primary image and the damage.
    for (int i = 0; i < 50; i++) {
        std::string h = "XTENSION= 'IMAGE   '" + std::string(60, ' ');
        for (const char* c : {"BITPIX  =                    8", "NAXIS   =                    0",
                              "PCOUNT  =                    0", "GCOUNT  =                    1", "END"})
            h += c + std::string(80 - strlen(c), ' ');
        h.resize(2880, ' ');
        extensions += h;
    }
    // The two refused cases announce huge images: 100000 x 100000 16-bit, and 16384 x 16384
    // doubles, which is 2 GiB of data. Neither has any data behind its header, so the refusal must
    // come from the header alone. The two loading cases differ in whether the extensions sit in a
    // separate member or the same one as the image.
    struct Case {
        const char* what;
        std::string bytes;
        std::string first;  // the one text, or empty when the image loads
    } cases[] = {
        {"announcing 100000 x 100000", gzip_member(raw_header(SHORT_IMG, 100000, 100000)) + damaged,
         "has the unusable size 100000 x 100000"},
        {"announcing 16384 x 16384 doubles with BSCALE 0",
         gzip_member(raw_header(DOUBLE_IMG, 16384, 16384, {"BSCALE  =                    0"})) + damaged,
         "has the unusable scaling BSCALE = 0"},
        {"an image, then extensions", gzip_member(image) + gzip_member(extensions) + damaged, ""},
        {"an image and extensions in one member", gzip_member(image + extensions) + damaged, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmpdir() + "/refused.fits.gz";
        vktest::write_file(path, c.bytes);
        std::vector<uint16_t> px;
        int32_t w = -1, h = -1;
        std::vector<std::string> msgs;
        const int n = load(path, px, w, h, msgs);
        if (c.first.empty()) {
            ASSERT_EQ(n, 0) << msgs[0];
            EXPECT_EQ(w, 8);
            EXPECT_EQ(px[0], 42);
        } else {
            ASSERT_EQ(msgs.size(), 1u);
            EXPECT_EQ(msgs[0], "Image " + path + " " + c.first);
        }
    }
}

// A gzip image of 32 or 64-bit integers or floating-point values, whose
// data is converted part by part as it is unpacked, reads exactly as the
// same image uncompressed: scaling, the undefined value, NaN, clipping, and
// an image of more than one part.
TEST_F(FitsTest, WideGzipImagesReadAsTheirPlainFiles)
{
    // Each case is written as a plain file through CFITSIO, then gzipped. The plain load is the
    // reference that the gzip load must match value for value.
    const double nan = std::nan("");
    struct Case {
        int bitpix;
        std::vector<std::string> cards;
        std::function<double(long)> stored;
    } cases[] = {
        {LONG_IMG, {"BSCALE  =                  0.5", "BZERO   =               1000.0", "BLANK   =                  -99"},
         [](long i) { return i % 13 == 0 ? -99.0 : double((i * 7919) % 400001 - 200000); }},
        {LONG_IMG, {"BZERO   =           2147483648"}, [](long i) { return double((i * 104729) % 4000000) - 2147483648.0; }},
        {LONGLONG_IMG, {"BSCALE  =                  3.0", "BLANK   =                    5"},
         [](long i) { return double(i % 30000 - 1000); }},
        {FLOAT_IMG, {"BSCALE  =                  2.0", "BZERO   =                -10.0"},
         [nan](long i) { return i % 17 == 0 ? nan : (i % 70001) * 0.75 - 500; }},
        {DOUBLE_IMG, {}, [nan](long i) { return i % 19 == 0 ? nan : (i % 11 == 0 ? 1e300 : (i % 90001) - 0.5); }},
    };
    // The image has 1030 * 1024 = 1,054,720 values, just over 2^20 = 1,048,576, so the
    // part-by-part conversion must handle at least one boundary between parts.
    const int width = 1030, height = 1024;  // more than one part of 2^20 values
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitpix);
        const std::string plain = tmpdir() + "/wide.fits";
        remove(plain.c_str());
        fitsfile* f = nullptr;
        int status = 0;
        long naxes[2] = {width, height};
        ffdkinit(&f, plain.c_str(), &status);
        ffcrim(f, c.bitpix, 2, naxes, &status);
        // The scaling and BLANK cards are written as raw records. ffpscl then sets the writer's
        // own scaling to identity, so the doubles from `stored` land in the file unconverted, and
        // only the reader applies the cards.
        for (const std::string& card : c.cards) ffprec(f, card.c_str(), &status);
        ffpscl(f, 1.0, 0.0, &status);
        if (c.bitpix > 0) ffpnul(f, 0, &status);
        std::vector<double> v(size_t(width) * height);
        for (size_t i = 0; i < v.size(); i++) v[i] = c.stored(long(i));
        ffppr(f, TDOUBLE, 1, LONGLONG(v.size()), v.data(), &status);
        ffclos(f, &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(vktest::write_gzip(plain + ".gz", vktest::read_file(plain)));

        std::vector<uint16_t> from_plain, from_gzip;
        int32_t w = 0, h = 0;
        std::vector<std::string> msgs;
        ASSERT_EQ(load(plain, from_plain, w, h, msgs), 0) << msgs[0];
        ASSERT_EQ(load(plain + ".gz", from_gzip, w, h, msgs), 0) << msgs[0];
        ASSERT_EQ(from_gzip.size(), size_t(width) * height);
        EXPECT_TRUE(from_gzip == from_plain);
        // Not all one value: the scaling and the undefined value were used.
        EXPECT_EQ(from_plain[0], 0);
        EXPECT_NE(*std::max_element(from_plain.begin(), from_plain.end()), 0);
    }
}

// A gzip stream that does not unpack says why, in the loader's texts and
// on standard error in the batch modes: cut short, damaged, or a check sum
// that does not match, in the header or in the data of a 16-bit image
// (unpacked whole) or of a float image (unpacked part by part). A gzip file
// that unpacks to something that is no FITS file is still "not a FITS file".
TEST(FitsBatch, GzipFailuresSayWhy)
{
    // Both images hold the same noisy 300 x 200 values, one as 16-bit and one as float, each
    // wrapped as a single gzip member.
    const std::string d = tmpdir();
    auto image = [&](int bitpix) {
        const std::string path = d + "/noisy.fits";
        EXPECT_TRUE(vktest::write_image(path, 300, 200, [](int x, int y) { return long((x * 7919 + y * 104729) % 30011); },
                                        nullptr, bitpix));
        return gzip_member(vktest::read_file(path));
    };
    const std::string s16 = image(SHORT_IMG), f32 = image(FLOAT_IMG);
    // Each damaged copy XORs one byte with 0x55. The last eight bytes of a gzip member are the
    // CRC32 followed by the length, so size - 6 falls in the check sum and size - 2 falls in the
    // length. Both must be reported as a check sum mismatch.
    auto flipped = [](std::string b, size_t at) {
        b[at] = static_cast<char>(b[at] ^ 0x55);
        return b;
    };
    const std::string cut = "the gzip data is cut short";
    const std::string sum = "the gzip data is damaged: its check sum does not match";
    struct Case {
        const char* what;
        std::string bytes;
        std::string first, reason;  // reason: the start of the second text
    } cases[] = {
        {"cut short in the header", s16.substr(0, 30), "Can't open", cut},
        {"16-bit, cut short in the data", s16.substr(0, s16.size() * 2 / 3), "Can't read", cut},
        {"float, cut short in the data", f32.substr(0, f32.size() * 2 / 3), "Can't read", cut},
        {"16-bit, check sum", flipped(s16, s16.size() - 6), "Can't read", sum},
        {"float, check sum", flipped(f32, f32.size() - 6), "Can't read", sum},
        {"16-bit, length check", flipped(s16, s16.size() - 2), "Can't read", sum},
        {"16-bit, damaged data", flipped(s16, s16.size() / 2), "Can't read", "the gzip data is damaged"},
        {"damaged at its start", flipped(s16, 10), "Can't open", "the gzip data is damaged"},
    };
    const std::string path = d + "/broken.fits.gz";
    // init_globals runs before each case so load_new_frame always starts with no frames. Standard
    // error must begin with the same two texts, each on its own line, and must never call the file
    // "not a FITS file".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vktest::write_file(path, c.bytes);
        init_globals();
        std::vector<std::string> messages;
        testing::internal::CaptureStderr();
        const int k = load_new_frame(path, messages);
        print_load_failure(path, messages);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(k, -1);
        ASSERT_GE(messages.size(), 2u);
        EXPECT_EQ(messages[0], c.first + " " + path);
        EXPECT_EQ(messages[1].rfind(c.reason, 0), 0u) << messages[1];
        EXPECT_EQ(err.rfind(messages[0] + "\n" + messages[1] + "\n", 0), 0u) << err;
        EXPECT_EQ(err.find("not a FITS file"), std::string::npos) << err;
    }
    // This stream unpacks cleanly to plain text, so the only output is the single not-a-FITS line,
    // not the gzip texts above.
    vktest::write_file(path, gzip_member("just some text, no header\n"));
    std::vector<std::string> messages;
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_new_frame(path, messages), -1);
    print_load_failure(path, messages);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File " + path + " is not a FITS file!\n");
}

// The error list of a file that is no FITS file names the file and says
// so; the library's texts, which quote the file's first bytes, stay out.
// A FITS file the loader refuses keeps its own texts.
TEST_F(FitsTest, ErrorListOfAFileThatIsNoFits)
{
    const std::string d = tmpdir();
    // This local list shadows the fixture's `shown` and records every list displayed, not just the
    // last. The previous hook is saved and put back before the checks, so an early failed
    // expectation cannot leave a hook that points at this stack frame.
    std::vector<std::vector<std::string>> shown;
    const auto saved = hooks.show_errors;
    hooks.show_errors = [&](const std::vector<std::string>& texts) { shown.push_back(texts); };
    const std::string text = d + "/notes.fits";
    // The notes file starts with control bytes and is longer than one 2880-byte block, so any
    // library text that quoted its start would carry those bytes into the list.
    vktest::write_file(text, "not an image \x01\x02 but some notes\n" + std::string(3000, 'x'));
    const std::string cube = d + "/cube.fits";
    ASSERT_TRUE(vktest::write_empty(cube, {4, 4, 3}));
    init_globals();
    EXPECT_EQ(load_new_frame(text), -1);
    EXPECT_EQ(load_new_frame(cube), -1);
    hooks.show_errors = saved;
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], std::vector<std::string>{"File " + text + " is not a FITS file!"});
    EXPECT_EQ(shown[1], (std::vector<std::string>{"At the moment, I can handle only files with 2 axis",
                                                  "File " + cube + " has 3 axis\n"}));
}

TEST_F(FitsTest, MessageCollection)
{
    // In the expected lists, library texts come first and at most five are kept, followed by an
    // empty separator text. "closing" appears only when four or more texts were queued, and the
    // whole list never goes past six entries.
    struct Case {
        int queued;
        std::vector<std::string> expect;
    } cases[] = {
        {0, {""}},
        {3, {"m1", "m2", "m3", ""}},
        {4, {"m1", "m2", "m3", "m4", "", "closing"}},
        {5, {"m1", "m2", "m3", "m4", "m5", "closing"}},
        {9, {"m1", "m2", "m3", "m4", "m5", "closing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.queued);
        // ffcmsg clears CFITSIO's message stack and ffpmsg pushes one text onto it, so each case
        // sees exactly the texts it queued.
        ffcmsg();
        for (int i = 1; i <= c.queued; i++) ffpmsg(("m" + std::to_string(i)).c_str());
        std::vector<std::string> msgs;
        collect_fits_messages(msgs, "closing");
        EXPECT_EQ(msgs, c.expect);
    }
    // A list that already holds texts never grows beyond six.
    ffcmsg();
    for (int i = 1; i <= 9; i++) ffpmsg("x");
    // The list already holds six entries, and nine texts are waiting. It must stay at six, so
    // nothing is added. The final ffcmsg removes the nine unread texts so later tests do not
    // collect them.
    std::vector<std::string> msgs = {"a", "b", "c", "d", "e", "f"};
    collect_fits_messages(msgs, "closing");
    EXPECT_EQ(msgs.size(), 6u);
    ffcmsg();
}

// Each case reloads frame 0 after init_globals. The RA must land in [0, 360), so a centre of 360
// reads as 0. With declination first, the rotation 87.5 is 90 - 2.5. Without WCS keywords the
// scale is 1.92 in both axes and wcs_ok is 0.
TEST_F(FitsTest, WorldCoordinates)
{
    const std::string path = tmpdir() + "/wcs.fits";
    struct Case {
        const char* name;
        Keys keys;
        int wcs_ok;
        double ra, dec, rotation, xscale, yscale;
    } cases[] = {
        {"RA first", tan_wcs(150.0, 20.0, 200, 100), 1, 150.0, 20.0, 2.5, 1.8, 1.8},
        // The library reports a declination-first header as its RA-first
        // equivalent, with the axes' rotation of 90 degrees in CROTA.
        {"DEC first exchanges the values", tan_wcs(20.0, 150.0, 200, 100, "DEC--TAN", "RA---TAN"), 1, 150.0, 20.0,
         87.5, 1.8, 1.8},
        {"centre RA of 360", tan_wcs(360.0, -30.0, 200, 100), 1, 0.0, -30.0, 2.5, 1.8, 1.8},
        {"no WCS", nullptr, 0, 0.0, 0.0, 0.0, 1.92, 1.92},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init_globals();
        write_image(path, 200, 100, [](int, int) { return 1L; }, c.keys);
        frame[0].filename = path;
        ASSERT_EQ(load_frame(frame, 0), VK_OK);
        const Frame& f = frame[0];
        EXPECT_EQ(f.header.wcs_ok, c.wcs_ok);
        EXPECT_NEAR(f.ra, c.ra, 1e-7);
        EXPECT_GE(f.ra, 0.0);
        EXPECT_LT(f.ra, 360.0);
        EXPECT_NEAR(f.dec, c.dec, 1e-7);
        EXPECT_NEAR(f.rotation, c.rotation, 1e-12);
        EXPECT_NEAR(f.xscale, c.xscale, 1e-9);
        EXPECT_NEAR(f.yscale, c.yscale, 1e-9);
        if (c.wcs_ok) {
            EXPECT_EQ(f.header.proj, "-TAN");
        }
    }
}

// Mid-exposure time is used. A start of 23:50 with 1800 seconds of exposure gives 23:50 + 15
// minutes = 00:05 on 2000-01-02, and the Julian date 2451545.5 for that midnight plus 5 / 1440
// days. DATE-OBS is stored in the header with its quotes, while the observer reaches the setup
// unquoted.
TEST_F(FitsTest, ObservationKeywordsAndSetupNames)
{
    const std::string path = tmpdir() + "/obs.fits";
    write_image(path, 16, 16, [](int, int) { return 1L; }, [](fitsfile* f, int* s) {
        key_str(f, "DATE-OBS", "2000-01-01T23:50:00", s);
        ffpkye(f, "EXPTIME", 1800.0f, 6, nullptr, s);
        key_str(f, "OBSERVER", "A. Observer", s);
        key_str(f, "INSTRUME", "ST-8", s);
        key_str(f, "OBJECT", "M 31", s);
        ffpkyl(f, "MATCHED", 1, nullptr, s);
    });
    // The setup's telescope survives because the file has no TELESCOP card. The setup's instrument
    // is also kept, while INSTRUME goes only to the frame header.
    observatory.telescope = "Setup scope";
    observatory.instrument = "Setup camera";
    frame[0].filename = path;
    ASSERT_EQ(load_frame(frame, 0), VK_OK);
    const Frame& f = frame[0];
    EXPECT_EQ(f.header.date_obs, "'2000-01-01T23:50:00'");
    EXPECT_EQ(f.header.has_exposure, 1);
    EXPECT_FLOAT_EQ(f.header.exposure, 1800.0f);
    EXPECT_EQ(f.year * 10000 + f.month * 100 + f.day, 20000102);
    EXPECT_EQ(f.hour, 0);
    EXPECT_EQ(f.minute, 5);
    EXPECT_NEAR(f.jd, 2451545.5 + 5.0 / 1440.0, 1e-6);
    // String values as the library reads them: no quotes, no padding.
    EXPECT_EQ(observatory.observer, "A. Observer");
    EXPECT_EQ(f.has_time, 1);
    EXPECT_EQ(f.header.telescope, "Setup scope");
    EXPECT_EQ(observatory.instrument, "Setup camera");
    EXPECT_EQ(f.header.instrument, "ST-8");
    EXPECT_EQ(f.header.object, "");
    EXPECT_EQ(f.matched, 1);
    EXPECT_EQ(f.info.name, path);
    EXPECT_FLOAT_EQ(f.info.sigma, 5.0f);
    EXPECT_FLOAT_EQ(f.map.extarea, defvals.map.extarea);
    EXPECT_EQ(f.info.xmax, 14);

    // The same frame is loaded again from a file with no observation keywords, and MATCHED falls
    // back to 0 rather than keeping the earlier 1.
    write_image(path, 16, 16, [](int, int) { return 1L; });
    ASSERT_EQ(load_frame(frame, 0), VK_OK);
    EXPECT_EQ(frame[0].year * 10000 + frame[0].month * 100 + frame[0].day, 20000101);
    EXPECT_DOUBLE_EQ(frame[0].jd, 2451544.5);
    EXPECT_EQ(frame[0].matched, 0);
}

// The ramp holds 100 + x + 10y, so the 100 pixels are exactly the values 100..199, each once. The
// bin width is 99 / 63, about 1.571. Value 101 falls in bin 0, since 1 / 1.571 is about 0.64, and
// 199 falls in bin 63.
TEST_F(FitsTest, InteractiveLoadFillsDisplayRecordsAndAnnouncesTheFrame)
{
    const std::string path = tmpdir() + "/ramp.fits";
    write_image(path, 10, 10, [](int x, int y) { return long(100 + x + 10 * y); });
    std::vector<int> loaded;
    show_loaded_frames();
    // This hook is appended after the one from show_loaded_frames. It checks from inside the
    // announcement that the five-point grey curve and vmax are already set when the frame is
    // announced.
    hooks.frame_loaded.push_back([&](int n) {
        loaded.push_back(n);
        // The grey curve is set before the frame is announced.
        EXPECT_EQ(frame[n].ngam, 5);
        EXPECT_EQ(frame[n].vmax, 199);
        EXPECT_GE(frame[n].gamx[1], 100.0f);
    });
    frame[3].filename = path;
    ASSERT_EQ(load_frame(frame, 3), VK_OK);
    EXPECT_EQ(loaded, std::vector<int>{3});
    const Frame& f = frame[3];
    EXPECT_EQ(f.vmin, 100);
    EXPECT_EQ(f.vmax, 199);
    EXPECT_FLOAT_EQ(f.minf, 100.0f);
    ASSERT_EQ(f.nhist, 64);
    ASSERT_EQ(f.histx.size(), 64u);
    EXPECT_EQ(f.show_markers, 1);
    EXPECT_EQ(f.gamx.size(), 5u);
    const float bin = 99.0f / 63.0f;
    double total = 0;
    for (int i = 0; i < 64; i++) {
        EXPECT_FLOAT_EQ(f.histx[i], 100 + i * bin);
        // Values v with trunc((v - 100) / bin) == i.
        int expected = 0;
        for (int v = 100; v <= 199; v++) expected += std::min(63, int((v - 100) / bin)) == i;
        EXPECT_NEAR(f.histy[i], std::log(1.0 + expected), 1e-6) << i;
        // Each bin stores log(1 + count), so exp(histy) - 1 recovers the count. Summed over all 64
        // bins, this must give back the 100 pixels.
        total += std::exp(f.histy[i]) - 1;
    }
    EXPECT_NEAR(total, 100.0, 1e-3);
}

// When vmin equals vmax there is no spread, so all 100 pixels count into bin 0 as log(101) and the
// other 63 bins stay at 0.
TEST_F(FitsTest, FlatImageFillsTheFirstBin)
{
    const std::string path = tmpdir() + "/flat.fits";
    write_image(path, 10, 10, [](int, int) { return 777L; });
    show_loaded_frames();
    frame[0].filename = path;
    ASSERT_EQ(load_frame(frame, 0), VK_OK);
    EXPECT_EQ(frame[0].vmin, 777);
    EXPECT_EQ(frame[0].vmax, 777);
    EXPECT_NEAR(frame[0].histy[0], std::log(101.0), 1e-6);
    for (int i = 1; i < 64; i++) EXPECT_EQ(frame[0].histy[i], 0.0f);
}

// Seven loads fill slots 0..6 with a capacity of 8. The eighth load takes slot 7, after which
// capacity is doubled to 16 and the frame vector grows with it. A failed load must not count a
// frame, must leave the next slot empty, and must send its texts to the error-display hook.
TEST_F(FitsTest, LoadingProtocolGrowsAndUndoes)
{
    const std::string good = tmpdir() + "/good.fits";
    write_image(good, 8, 8, [](int, int) { return 3L; });
    for (int i = 0; i < 7; i++) ASSERT_EQ(load_new_frame(good), i);
    EXPECT_EQ(state.framemax, 8);
    EXPECT_EQ(frame.size(), 8u);
    ASSERT_EQ(load_new_frame(good), 7);
    EXPECT_EQ(state.nframes, 8);
    EXPECT_EQ(state.framemax, 16);
    EXPECT_EQ(frame.size(), 16u);
    EXPECT_EQ(frame[7].info.width, 8);

    EXPECT_EQ(load_new_frame(tmpdir() + "/missing.fits"), -1);
    EXPECT_EQ(state.nframes, 8);
    EXPECT_TRUE(frame[8].filename.empty());
    EXPECT_TRUE(frame[8].info.image.empty());
    EXPECT_FALSE(shown.empty());
}

// Three frames hold the constant values 0, 1 and 2, so pi[0][0] after the move shows which file
// each slot now holds.
TEST_F(FitsTest, RemovingAFrameMovesTheLaterOnesDown)
{
    const std::string d = tmpdir();
    for (int i = 0; i < 3; i++) {
        write_image(d + "/f" + std::to_string(i) + ".fits", 8, 8, [i](int, int) { return long(i); });
        ASSERT_EQ(load_new_frame(d + "/f" + std::to_string(i) + ".fits"), i);
    }
    frame[1].pixmap = 42;
    append_marker(frame, 0, 1, 1, 3, "a", 1, 0);
    std::vector<int> removed, freed;
    // The hook sees the frame being removed before the later ones move down. On the first removal,
    // slot 0 is the old frame 0 with no pixmap, so nothing is freed. On the second, slot 0 holds
    // the moved frame with pixmap 42, so it is freed.
    hooks.frame_removed.push_back([&](int n) {
        removed.push_back(n);
        if (frame[n].pixmap == 0) return;
        freed.push_back(n);
        frame[n].pixmap = 0;
    });
    // The vacated last slot is cleared: name, image and object counts. The frame vector keeps its
    // size of 8.
    ASSERT_EQ(remove_frame(frame, 0), VK_OK);
    EXPECT_EQ(state.nframes, 2);
    EXPECT_EQ(frame[0].filename, d + "/f1.fits");
    EXPECT_EQ(frame[1].filename, d + "/f2.fits");
    EXPECT_EQ(frame[0].info.pi[0][0], 1);
    EXPECT_EQ(frame[1].info.pi[0][0], 2);
    EXPECT_EQ(frame[0].pixmap, 42u);
    EXPECT_TRUE(frame[2].filename.empty());
    EXPECT_TRUE(frame[2].info.image.empty());
    EXPECT_EQ(frame[2].nobj, 0);
    EXPECT_EQ(frame[2].objmax, 0);
    EXPECT_EQ(frame.size(), 8u);
    EXPECT_EQ(removed, std::vector<int>{0});
    EXPECT_TRUE(freed.empty());
    ASSERT_EQ(remove_frame(frame, 0), VK_OK);
    EXPECT_EQ(removed, (std::vector<int>{0, 0}));
    EXPECT_EQ(freed, std::vector<int>{0});
}

// The form without a list shows the texts through the error-display hook, while the form with a
// list only hands them back. The interactive and batch callers depend on this split.
TEST_F(FitsTest, InteractiveFailureShowsTheTexts)
{
    const std::string path = tmpdir() + "/nonsimple2.fits";
    write_raw(path, {"SIMPLE  =                    F", "BITPIX  =                   16", "NAXIS   =                    2",
                     "NAXIS1  =                    4", "NAXIS2  =                    4"},
              32);
    frame[0].filename = path;
    EXPECT_EQ(load_frame(frame, 0), VK_FAIL);
    EXPECT_EQ(shown, std::vector<std::string>{"I am not supposed to handle nonsimple files"});
    // The form with a list hands the texts back and shows nothing.
    shown.clear();
    std::vector<std::string> messages;
    EXPECT_EQ(load_frame(frame, 0, messages), VK_FAIL);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(messages, std::vector<std::string>{"I am not supposed to handle nonsimple files"});
}

// In batch mode the texts go to standard error; the batch program ends the
// run on the status.
TEST(FitsBatch, FailureWritesTheTextsAndLeavesNoFrame)
{
    // The cube's two texts go to standard error exactly as shown here, with nothing before or
    // after them.
    const std::string path = tmpdir() + "/cube2.fits";
    ASSERT_TRUE(vktest::write_empty(path, {4, 4, 3}));
    init_globals();
    frame[0].filename = path;
    std::vector<std::string> messages;
    testing::internal::CaptureStderr();
    int status = load_frame(frame, 0, messages);
    print_load_failure(path, messages);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, VK_FAIL);
    EXPECT_EQ(err, "At the moment, I can handle only files with 2 axis\nFile " + path + " has 3 axis\n");

    // A missing file through load_new_frame must leave no frame and write texts that name the
    // file.
    init_globals();
    testing::internal::CaptureStderr();
    const int k = load_new_frame(tmpdir() + "/nowhere.fits", messages);
    print_load_failure(tmpdir() + "/nowhere.fits", messages);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(k, -1);
    EXPECT_EQ(state.nframes, 0);
    EXPECT_TRUE(frame[0].filename.empty());
    EXPECT_NE(err.find("nowhere.fits"), std::string::npos) << err;
}

// OBSERVER holds a newline followed by a setup keyword line, and TELESCOP holds bytes 0x01 and
// 0x1b. Each control byte becomes a space in the setup, so "Scope" plus two control bytes reads
// "Scope  [0m". The frame's own header keeps the newline.
TEST_F(FitsTest, HeaderTextsReachTheSetupWithoutControlCharacters)
{
    // A raw header: CFITSIO hands such bytes through as they are.
    const std::string path = tmpdir() + "/control.fits";
    write_raw(path,
              {"SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
               "NAXIS1  =                    4", "NAXIS2  =                    4",
               "OBSERVER= 'Evil\nUSNO_PATH /x'", "TELESCOP= 'Scope\x01\x1b[0m'"},
              32);
    frame[0].filename = path;
    ASSERT_EQ(load_frame(frame, 0), VK_OK);
    EXPECT_EQ(frame[0].header.observer, "Evil\nUSNO_PATH /x");
    EXPECT_EQ(observatory.observer, "Evil USNO_PATH /x");
    EXPECT_EQ(observatory.telescope, "Scope  [0m");
}

// Each case reloads after init_globals with known setup names, so a missing card shows up as the
// setup value being kept. Without DATE-OBS, has_time is 0 even though UT still sets the hour to 3.
// With a date and UT-START but no exposure, the mid-exposure time equals the start, 03:10.
TEST_F(FitsTest, StringValuesWithoutQuotesOrPaddingAndTheObservationTime)
{
    struct Case {
        const char* name;
        std::vector<std::string> cards;
        std::string observer, telescope;
        int has_time;
        int hour, minute;
    };
    const std::vector<std::string> image = {"SIMPLE  =                    T", "BITPIX  =                   16",
                                            "NAXIS   =                    2", "NAXIS1  =                    4",
                                            "NAXIS2  =                    4"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> c = image;
        c.insert(c.end(), more.begin(), more.end());
        return c;
    };
    // Trailing blanks are trimmed, a doubled quote reads as one quote, and leading blanks are
    // kept, as the padded and O''Brien values show.
    const Case cases[] = {
        {"padded values", with({"OBSERVER= 'J. Smith'", "TELESCOP= 'crawford                  '",
                                "DATE-OBS= '2026-12-16T03:25:12'"}),
         "J. Smith", "crawford", 1, 3, 25},
        {"doubled quote and leading blanks kept", with({"OBSERVER= '  O''Brien '", "DATE-OBS= '2026-12-16'"}),
         "  O'Brien", "Setup scope", 1, 0, 0},
        {"no DATE-OBS: no observation time", with({"UT      = '03:00:00'"}), "Setup observer", "Setup scope", 0,
         3, 0},
        {"date only with a start time: mid-exposure is the start",
         with({"DATE-OBS= '2026-12-16'", "UT-START= '03:10:30'"}), "Setup observer", "Setup scope", 1, 3, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init_globals();
        observatory.observer = "Setup observer";
        observatory.telescope = "Setup scope";
        const std::string path = tmpdir() + "/strings.fits";
        write_raw(path, c.cards, 32);
        frame[0].filename = path;
        ASSERT_EQ(load_frame(frame, 0), VK_OK);
        EXPECT_EQ(observatory.observer, c.observer);
        EXPECT_EQ(observatory.telescope, c.telescope);
        EXPECT_EQ(frame[0].has_time, c.has_time);
        EXPECT_EQ(frame[0].hour, c.hour);
        EXPECT_EQ(frame[0].minute, c.minute);
    }
}

// A file that holds all its data but not all the padding after it (a copy
// cut short, a writer that never padded) loads the pixels of the whole
// file; one that lacks data is refused with its size, for every BITPIX and
// row length, plain and gzip.
TEST_F(FitsTest, FilesShortOfTheirFinalPaddingLoadAndShortDataIsRefused)
{
    const struct {
        int bitpix;
        std::function<long(int, int)> value;
    } kinds[] = {
        {BYTE_IMG, [](int x, int y) { return long((x * 7 + y * 3) % 256); }},
        {SHORT_IMG, [](int x, int y) { return long((x * 37 + y * 11) % 60000) - 30000; }},
        // Values beyond 0..65535, which the loader clips.
        {LONG_IMG, [](int x, int y) { return long((x * 37 + y * 1011) % 70000) - 1000; }},
        {FLOAT_IMG, [](int x, int y) { return long((x * 37 + y * 1011) % 70000) - 1000; }},
        {DOUBLE_IMG, [](int x, int y) { return long((x * 37 + y * 1011) % 70000) - 1000; }},
    };
    // There are three cuts: the last byte of the file, all padding after the data, and the last
    // data byte as well. Only the third removes pixels, so only that cut must be refused.
    enum Cut { OnePaddingByte, AllPadding, OneDataByte };
    const std::string path = tmpdir() + "/short.fits";
    for (const auto& k : kinds) {
        for (int width : {16, 24, 30, 40, 50, 64, 100, 200, 512, 1000}) {
            const int height = width == 100 ? 75 : 7;
            write_image(path, width, height, k.value, nullptr, k.bitpix);
            const std::string whole = vktest::read_file(path);
            std::vector<uint16_t> expected;
            int32_t w = 0, h = 0;
            std::vector<std::string> msgs;
            ASSERT_EQ(load(path, expected, w, h, msgs), 0);
            // For example, a 16 x 7 16-bit image has data_end = 2880 + 224 = 3104 in a 5760-byte
            // file. The cuts leave 5759, 3104 and 3103 bytes. The ASSERT_GT makes sure no width
            // and BITPIX happens to end its data exactly on a block boundary.
            const size_t data_end = 2880 + size_t(width) * height * (std::abs(k.bitpix) / 8);
            ASSERT_EQ(whole.size() % 2880, 0u);
            ASSERT_GT(whole.size(), data_end) << "no padding to cut";
            for (Cut cut : {OnePaddingByte, AllPadding, OneDataByte}) {
                const size_t size = cut == OnePaddingByte ? whole.size() - 1 : cut == AllPadding ? data_end : data_end - 1;
                for (bool gzip : {false, true}) {
                    SCOPED_TRACE("BITPIX " + std::to_string(k.bitpix) + ", width " + std::to_string(width) +
                                 ", cut " + std::to_string(int(cut)) + (gzip ? ", gzip" : ""));
                    const std::string name = gzip ? path + ".gz" : path + ".cut";
                    if (gzip) {
                        ASSERT_TRUE(vktest::write_gzip(name, whole.substr(0, size)));
                    } else {
                        vktest::write_file(name, whole.substr(0, size));
                    }
                    std::vector<uint16_t> px;
                    msgs.clear();
                    const int n = load(name, px, w, h, msgs);
                    if (cut == OneDataByte) {
                        ASSERT_GT(n, 0);
                        EXPECT_NE(msgs[0].find("too few for an image of " + std::to_string(width) + " x " +
                                               std::to_string(height) + " pixels"),
                                  std::string::npos)
                            << msgs[0];
                    } else {
                        ASSERT_EQ(n, 0) << msgs[0];
                        EXPECT_TRUE(px == expected);
                    }
                }
            }
        }
    }
}

// The END card is the keyword END, whatever follows it on the card: a gzip
// file reads the pixels its plain file reads, with an image extension after
// the primary unit or without, whether its data is unpacked whole (16-bit
// values) or converted as it is unpacked (floating point).
TEST_F(FitsTest, TextAfterEndOnTheEndCardGzipReadsThePlainFilesPixels)
{
    // The file is built by hand so the END card can carry text after the keyword. The image is 100
    // x 75 values, 15000 bytes as 16-bit, which spans several data blocks.
    const int width = 100, height = 75;  // data of several blocks
    auto card = [](const std::string& c) { return c + std::string(80 - c.size(), ' '); };
    auto blocks = [](std::string s, char fill) {
        s.resize((s.size() + 2879) / 2880 * 2880, fill);
        return s;
    };
    // Big-endian values first, first + 1, ... as 16-bit integers or floats.
    auto data = [&](int first, int bitpix) {
        std::string d;
        for (int i = 0; i < width * height; i++) {
            const int v = (first + i) % 30000;
            uint32_t bits = uint32_t(v);
            if (bitpix == FLOAT_IMG) {
                const float f = float(v);
                memcpy(&bits, &f, 4);
            }
            for (int b = std::abs(bitpix) / 8 - 1; b >= 0; b--) d += char((bits >> (8 * b)) & 255);
        }
        return blocks(d, '\0');
    };
    std::vector<uint16_t> expected;
    for (int i = 0; i < width * height; i++) expected.push_back(uint16_t((100 + i) % 30000));
    for (int bitpix : {SHORT_IMG, FLOAT_IMG}) {
        const std::string head = card("SIMPLE  =                    T") +
                                 card("BITPIX  = " + std::string(bitpix == SHORT_IMG ? "                   16"
                                                                                     : "                  -32"));
        const std::string axes = card("NAXIS   =                    2") + card("NAXIS1  =                  100") +
                                 card("NAXIS2  =                   75");
        // The extension reuses the BITPIX card from `head` and starts its values at 20000, so
        // reading its data instead of the primary image would show up as a pixel mismatch.
        const std::string extension =
            blocks(card("XTENSION= 'IMAGE   '") + head.substr(80) + axes + card("PCOUNT  =                    0") +
                       card("GCOUNT  =                    1") + card("END"),
                   ' ') +
            data(20000, bitpix);
        for (const char* end : {"END  x", "END x", "END=", "END     x"}) {
            for (bool with_extension : {false, true}) {
                SCOPED_TRACE("BITPIX " + std::to_string(bitpix) + ", " + end +
                             (with_extension ? " with an extension" : ""));
                const std::string file = blocks(head + axes + card("EXTEND  =                    T") + card(end), ' ') +
                                         data(100, bitpix) + (with_extension ? extension : std::string());
                const std::string plain = tmpdir() + "/endx.fits";
                vktest::write_file(plain, file);
                ASSERT_TRUE(vktest::write_gzip(plain + ".gz", file));
                for (const std::string& name : {plain, plain + ".gz"}) {
                    SCOPED_TRACE(name);
                    std::vector<uint16_t> px;
                    int32_t w = 0, h = 0;
                    std::vector<std::string> msgs;
                    ASSERT_EQ(load(name, px, w, h, msgs), 0) << msgs[0];
                    EXPECT_TRUE(px == expected);
                    // The primary header has seven cards: SIMPLE, BITPIX, NAXIS, NAXIS1, NAXIS2,
                    // EXTEND and the END variant. The last card must come back as the variant's
                    // text, without its padding, for both the plain and the gzip file.
                    const HeaderCards cards = read_header_cards(name);
                    EXPECT_EQ(cards.status, 0);
                    ASSERT_EQ(cards.cards.size(), 7u);
                    EXPECT_EQ(cards.cards.back(), end);
                }
            }
        }
    }
}

// An NAXISn card whose value is a long text (which the library's integer
// conversion would copy past the end of a buffer of its own) makes the file
// refused with a text that names the card; so does any other value of such
// a card that is no whole number. The same values in other cards load.
TEST_F(FitsTest, AxisCardsThatAreNoWholeNumbersAreRefused)
{
    // The refused values are a 40-character quoted text, a bare 41-character word, a 30-digit
    // number, 1.5, and a quoted '7'. Each must be refused with one text that quotes the whole card
    // as written, plain and gzip.
    const std::string text(40, 'a');
    const std::vector<std::string> refused = {
        "NAXIS2  = '" + text + "'",
        "NAXIS2  = " + text + "x",
        "NAXIS1  = 123456789012345678901234567890",
        "NAXIS2  =                  1.5",
        "NAXIS3  = '7'",
    };
    for (const std::string& c : refused) {
        SCOPED_TRACE(c);
        const std::string path = tmpdir() + "/naxis2_longtext.fits";
        write_raw(path, {"SIMPLE  =                    T", "BITPIX  =                   16", "NAXIS   =                    2",
                         "NAXIS1  =                    4", "NAXIS2  =                    4", c},
                  32);
        for (const std::string& name : {path, path + ".gz"}) {
            if (name != path) {
                ASSERT_TRUE(vktest::write_gzip(name, vktest::read_file(path)));
            }
            std::vector<uint16_t> px;
            int32_t w = 0, h = 0;
            std::vector<std::string> msgs;
            ASSERT_EQ(load(name, px, w, h, msgs), 1);
            EXPECT_EQ(msgs[0], "Image " + name + " has the unusable axis length " + c);
        }
    }
    // Long texts in the other keywords the loader reads, as numbers or not,
    // and in BLANK of a gzip image converted part by part.
    const std::string path = tmpdir() + "/longtext.fits";
    // BITPIX 32 makes the gzip copy go through the part-by-part conversion where BLANK is read.
    // The 64 data bytes are exactly 4 x 4 values of 4 bytes each. These long texts must not stop
    // the load.
    write_raw(path,
              {"SIMPLE  =                    T", "BITPIX  =                   32", "NAXIS   =                    2",
               "NAXIS1  =                    4", "NAXIS2  =                    4", "BLANK   = '" + text + "'",
               "EXPTIME = '" + text + "'", "CRVAL1  = '" + text + "'", "CDELT1  = " + text, "MATCHED = " + text,
               "DATE-OBS= '" + text + "'", "UT      = '" + text + "'"},
              64);
    ASSERT_TRUE(vktest::write_gzip(path + ".gz", vktest::read_file(path)));
    for (const std::string& name : {path, path + ".gz"}) {
        SCOPED_TRACE(name);
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        std::vector<std::string> msgs;
        EXPECT_EQ(load(name, px, w, h, msgs), 0) << msgs[0];
    }
}
