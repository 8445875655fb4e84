// Read-only opening of a FITS file by its literal name, plain or
// gzip-compressed. CFITSIO's own open of a compressed file picks the
// decompressor by searching the whole path for ".Z" (or ".bz2"), so a gzip
// file below a directory such as "disc.Zone" would be taken for a
// Unix-compress one and refused. A file that starts with the gzip magic
// bytes is therefore decompressed here into memory and opened from there;
// any other file (or one that cannot be read) goes to CFITSIO's plain
// disk-file open, which never reads the name as an extended file name.
#pragma once

#include <fitsio.h>

#include <cstddef>
#include <string>

// Owns the open file and, for a gzip file, its decompressed copy; closes
// the file on destruction. Neither copied nor moved: CFITSIO keeps the
// addresses of the copy's pointer and size while the file is open.
class FitsReadFile {
public:
    FitsReadFile() = default;
    FitsReadFile(const FitsReadFile&) = delete;
    FitsReadFile& operator=(const FitsReadFile&) = delete;
    ~FitsReadFile() { close(); }

    // Opens name read-only (closing any file open before). Returns and
    // sets status as CFITSIO does (0 for success; nothing is done when
    // status comes in non-zero); on failure get() is null and CFITSIO's
    // message queue tells why.
    int open(const std::string& name, int* status);
    fitsfile* get() const { return f_; }
    // Size in bytes of the open file as read: the decompressed size of a
    // gzip file; 0 when nothing is open.
    long long bytes() const { return bytes_; }
    // Closes the file and frees the copy; returns the status of closing
    // (0 when nothing was open).
    int close();

private:
    fitsfile* f_ = nullptr;
    char* mem_ = nullptr;
    size_t size_ = 0, used_ = 0;
    long long bytes_ = 0;
};
