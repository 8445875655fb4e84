// Output file names, trimming, float tables and pixel comparison.
#include "pelunkar/utilities.hpp"

#include <cstdint>
#include <cstring>

// The new extension always follows one '.', whether the old extension is replaced or appended:
// "image.fits" with "dat" keeps "image." and adds "dat".
std::string make_output_filename(const std::string& name, const std::string& extension)
{
    // A '.' in a directory name must not count: images in /data/run.1/
    // would all write /data/run.dat.
    size_t slash = name.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    // Requiring dot > start keeps a leading dot in the name: for ".hidden" dot equals start, so
    // ".dat" is appended.
    if (dot != std::string::npos && dot > start) return name.substr(0, dot + 1) + extension;
    return name + "." + extension;
}

void trim_spaces(char* text)
{
    size_t n = strlen(text);
    while (n > 1 && (text[n - 1] == ' ' || text[n - 1] == '\n')) text[--n] = '\0';
}

void trim_spaces(std::string& text)
{
    size_t n = text.size();
    while (n > 1 && (text[n - 1] == ' ' || text[n - 1] == '\n')) n--;
    text.resize(n);
}

FloatArray::FloatArray(size_t n, size_t m) : n_(n), m_(m), data_(n * m)
{
    link_rows();
}

FloatArray& FloatArray::operator=(const FloatArray& o)
{
    if (this != &o) {
        n_ = o.n_;
        m_ = o.m_;
        data_ = o.data_;
        link_rows();
    }
    return *this;
}

void FloatArray::clear()
{
    n_ = m_ = 0;
    data_ = std::vector<float>();
    row_ = std::vector<float*>();
}

void FloatArray::link_rows()
{
    row_.assign(n_, nullptr);
    // Each row pointer points into data_, so they must be rebuilt whenever data_ is replaced or
    // reallocated, as operator= does after copying.
    for (size_t i = 0; i < n_; i++) row_[i] = data_.data() + i * m_;
}

FloatArray float_array(size_t n, size_t m)
{
    return FloatArray(n, m);
}

void free_float_array(FloatArray& table, size_t)
{
    table.clear();
}

double fsqr(double x)
{
    return x * x;
}

int cmppixel(const void* a, const void* b)
{
    uint16_t x, y;
    // memcpy reads the two bytes whatever the alignment of the pointers qsort passes.
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x > y ? 1 : (x < y ? -1 : 0);
}
