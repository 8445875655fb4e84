// Small shared routines: output file names, trailing-blank trimming,
// two-level float tables, squaring and 16-bit pixel comparison.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The name with its extension replaced by extension ("dat" for star lists).
// Only the last path component is looked at: when its last '.' is not its
// first character, the text after that '.' is replaced; otherwise "." and
// the extension are appended. image.fits -> image.dat, image -> image.dat,
// .hidden -> .hidden.dat, /data/run.1/image -> /data/run.1/image.dat.
std::string make_output_filename(const std::string& name, const std::string& extension);

// Removes trailing blanks (' ') and line ends ('\n') in place, never the
// first character; tabs and carriage returns stay. An empty text is left
// as it is.
void trim_spaces(char* text);
void trim_spaces(std::string& text);

// A table of n rows of m floats, indexed t[i][j]. rows() gives the row
// pointer table for code that wants a float**. Values are not initialised
// beyond what the standard containers do (zero).
class FloatArray {
public:
    FloatArray() = default;
    FloatArray(size_t n, size_t m);
    FloatArray(const FloatArray& o) { *this = o; }
    FloatArray(FloatArray&&) noexcept = default;
    FloatArray& operator=(const FloatArray& o);
    FloatArray& operator=(FloatArray&&) noexcept = default;

    float* operator[](size_t i) { return row_[i]; }
    const float* operator[](size_t i) const { return row_[i]; }
    float** rows() { return row_.data(); }
    size_t n() const { return n_; }
    size_t m() const { return m_; }
    bool empty() const { return n_ == 0; }
    // Releases the storage; the table becomes 0 x 0.
    void clear();

private:
    void link_rows();
    size_t n_ = 0, m_ = 0;
    std::vector<float> data_;
    std::vector<float*> row_;
};

// A new table of n rows of m floats.
FloatArray float_array(size_t n, size_t m);
// Releases the table's storage (the table owns all of it; n is the row
// count it was made with and is kept for the callers' symmetry).
void free_float_array(FloatArray& table, size_t n);

// x * x.
double fsqr(double x);

// qsort comparison of two uint16_t pixel values: 1 when a > b, 0 when
// equal, -1 when a < b.
int cmppixel(const void* a, const void* b);
