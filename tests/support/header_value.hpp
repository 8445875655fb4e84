// Reading one keyword back from a FITS header in the plate-solution tests.
#pragma once

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

}  // namespace vktest
