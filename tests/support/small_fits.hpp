// Small FITS files written with CFITSIO for the loader, marker and render
// tests: a 2-D image of chosen stored values plus chosen keywords, and raw
// header blocks for files CFITSIO itself would not write.
#pragma once

#include <fitsio.h>

#include <functional>
#include <string>
#include <vector>

namespace vktest {

// Adds keywords to the header being written; status as CFITSIO's.
using FitsKeys = std::function<void(fitsfile*, int*)>;

// Writes a width x height image (bitpix as CFITSIO's image types) whose
// stored value at 0-based (x, y) is value(x, y); no scaling is applied on
// writing, whatever BZERO/BSCALE keys adds. Returns false on any error.
bool write_image(const std::string& path, int width, int height, const std::function<long(int, int)>& value,
                 const FitsKeys& keys = nullptr, int bitpix = SHORT_IMG);

// Writes an image with naxis axes of the given sizes and no data values.
bool write_empty(const std::string& path, const std::vector<long>& naxes);

// Writes the cards (each at most 80 characters), END, padding and a zero
// data block of data_bytes.
void write_raw(const std::string& path, const std::vector<std::string>& cards, size_t data_bytes);

// Writes bytes followed by zeros zero bytes as one gzip stream (a small
// file when zeros is large). Returns false on any error.
bool write_gzip(const std::string& path, const std::string& bytes, size_t zeros = 0);

// A fresh temporary directory (removed at program exit).
std::string temp_dir(const char* tag);

}  // namespace vktest
