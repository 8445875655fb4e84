// Output file names, trimming, float tables, squaring, pixel comparison.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pelunkar/utilities.hpp"

// Only the text after the last dot of the final path component is replaced: "a.b.c" loses ".c", a
// trailing dot is dropped, and a name whose only dot leads it, as ".hidden", gains the extension
// instead.
TEST(MakeOutputFilename, ExtensionOfTheLastComponentOnly)
{
    struct Case {
        const char* name;
        const char* result;
    } cases[] = {
        {"image.fits", "image.dat"},
        {"image", "image.dat"},
        {".hidden", ".hidden.dat"},
        {"image.", "image.dat"},
        {"a.b.c", "a.b.dat"},
        {"/data/image.fts", "/data/image.dat"},
        {"./image.fits", "./image.dat"},
        // A dot in a directory name is not an extension.
        {"/data/run.1/image", "/data/run.1/image.dat"},
        {"/data/run.1/image.fits", "/data/run.1/image.dat"},
        {"../image", "../image.dat"},
        {"/data/.hidden", "/data/.hidden.dat"},
        {"run.1/.x.fits", "run.1/.x.dat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(make_output_filename(c.name, "dat"), c.result);
    }
    // The extension is passed without its dot.
    EXPECT_EQ(make_output_filename("image.fits", "log"), "image.log");
}

// trim_spaces strips trailing blanks and newlines but never the first character, so "  " keeps one
// blank; the char* and std::string forms must agree on every case.
TEST(TrimSpaces, TrailingBlanksAndLineEnds)
{
    struct Case {
        const char* text;
        const char* result;
    } cases[] = {
        {"  ", " "},                // never the first character
        {" ", " "},
        {"\n\n", "\n"},
        {"abc \n ", "abc"},
        {"abc", "abc"},
        {"abc\t", "abc\t"},         // tabs stay
        {"abc\t ", "abc\t"},
        {"abc\r\n", "abc\r"},       // carriage returns stay
        {" a b ", " a b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        // The copy includes the terminating null, so trim_spaces can shorten the text in place.
        std::vector<char> buf(c.text, c.text + strlen(c.text) + 1);
        trim_spaces(buf.data());
        EXPECT_STREQ(buf.data(), c.result);
        std::string s = c.text;
        trim_spaces(s);
        EXPECT_EQ(s, c.result);
    }
}

TEST(FloatArray, RowsHoldTheirOwnValues)
{
    FloatArray t = float_array(3, 4);
    ASSERT_EQ(t.n(), 3u);
    ASSERT_EQ(t.m(), 4u);
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 4; j++) t[i][j] = static_cast<float>(10 * i + j);
    // rows() gives row pointers into the same storage that operator[] reads and writes.
    float** p = t.rows();
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 4; j++) EXPECT_EQ(p[i][j], 10.0f * i + j);

    FloatArray copy = t;  // a copy owns its own rows
    copy[1][2] = -1.0f;
    EXPECT_EQ(t[1][2], 12.0f);
    EXPECT_EQ(copy[2][3], 23.0f);
    EXPECT_NE(copy.rows()[0], t.rows()[0]);

    FloatArray moved = std::move(copy);
    EXPECT_EQ(moved[1][2], -1.0f);
    // After the move the row pointers point into moved's own storage.
    EXPECT_EQ(moved.rows()[1], &moved[1][0]);

    free_float_array(t, 3);
    EXPECT_TRUE(t.empty());
    EXPECT_EQ(t.n(), 0u);
}

TEST(Fsqr, Squares)
{
    EXPECT_EQ(fsqr(-3.0), 9.0);
    EXPECT_EQ(fsqr(1.5), 2.25);
    EXPECT_EQ(fsqr(0.0), 0.0);
}

// Values compare as unsigned 16-bit numbers, so 32768 sorts above 32767, and the signature fits
// qsort, which the last check uses.
TEST(Cmppixel, UnsignedOrder)
{
    struct Case {
        uint16_t a, b;
        int result;
    } cases[] = {
        {0, 65535, -1}, {65535, 0, 1}, {7, 7, 0}, {32768, 32767, 1}, {1, 2, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b);
        EXPECT_EQ(cmppixel(&c.a, &c.b), c.result);
    }
    std::vector<uint16_t> v = {65535, 0, 32768, 100, 32767};
    qsort(v.data(), v.size(), sizeof(uint16_t), cmppixel);
    EXPECT_EQ(v, (std::vector<uint16_t>{0, 100, 32767, 32768, 65535}));
}
