// Reading keywords and cards back from a FITS header in the plate-solution tests.
#pragma once

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vktest {

// The value of keyword name in the primary header of path as a double;
// NaN, and a test failure, when the file or the keyword cannot be read.
inline double read_double(const std::string& path, const char* name)
{
    fitsfile* f = nullptr;
    int status = 0;
    double v = NAN;
    ffopen(&f, path.c_str(), READONLY, &status);
    ffgkyd(f, name, &v, nullptr, &status);
    int s = 0;
    ffclos(f, &s);
    EXPECT_EQ(status, 0) << name;
    return v;
}

// Every card of the primary header of path, in order (none when the file
// cannot be read).
inline std::vector<std::string> cards(const std::string& path)
{
    fitsfile* f = nullptr;
    int status = 0, n = 0;
    std::vector<std::string> out;
    ffopen(&f, path.c_str(), READONLY, &status);
    ffghsp(f, &n, nullptr, &status);
    for (int i = 1; i <= n && status == 0; i++) {
        char card[FLEN_CARD] = "";
        ffgrec(f, i, card, &status);
        out.push_back(card);
    }
    int s = 0;
    ffclos(f, &s);
    return out;
}

}  // namespace vktest
