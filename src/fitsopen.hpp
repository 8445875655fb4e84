// The one place where FITS files are opened, for reading and for writing,
// by their literal names.
//
// CFITSIO's disk open expands a leading '~' itself and crashes on a user it
// cannot find (or "~/" without HOME); both classes below open such a name
// as a file of the working directory instead, and both resolve every name
// the same way, so the file written is the file that was read.
//
// Reading also takes gzip-compressed files. CFITSIO's own open of a
// compressed file picks the decompressor by searching the whole path for
// ".Z" (or ".bz2"), so a gzip file below a directory such as "disc.Zone"
// would be taken for a Unix-compress one and refused; and it unpacks the
// whole stream, so a small file of zeros could take gigabytes. A file that
// starts with the gzip magic bytes is therefore unpacked here into memory,
// header by header: each header first, then at most the data (with its
// padding) that the header announces, then the next header only when it is
// an extension's. Nothing after that is unpacked. Any other file goes to
// CFITSIO's plain disk-file open, which never reads the name as an extended
// file name.
#pragma once

#include <fitsio.h>

#include <cstddef>
#include <string>
#include <vector>

// Owns the open file and, for a gzip file, its unpacked copy; closes the
// file on destruction. Neither copied nor moved: CFITSIO keeps the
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
    // Size in bytes of the open file as read: for a gzip file the unpacked
    // part that was kept; 0 when nothing is open.
    long long bytes() const { return bytes_; }
    // Closes the file and frees the copy; returns the status of closing
    // (0 when nothing was open).
    int close();

private:
    fitsfile* f_ = nullptr;
    std::vector<char> copy_;
    void* mem_ = nullptr;
    size_t size_ = 0;
    long long bytes_ = 0;
};

// A FITS file on disk opened for reading and writing (header updates).
// A compressed file is refused by CFITSIO ("cannot open compressed file
// with WRITE access"). Closes the file on destruction, ignoring the result;
// writers that must know whether the file was written completely call
// close().
class FitsWriteFile {
public:
    FitsWriteFile() = default;
    FitsWriteFile(const FitsWriteFile&) = delete;
    FitsWriteFile& operator=(const FitsWriteFile&) = delete;
    ~FitsWriteFile() { close(); }

    // Opens name read-write (closing any file open before); status as in
    // FitsReadFile::open.
    int open(const std::string& name, int* status);
    fitsfile* get() const { return f_; }
    // Closes the file, writing what CFITSIO still holds; returns the
    // status of closing (0 when nothing was open).
    int close();

private:
    fitsfile* f_ = nullptr;
};

// The primary header of a FITS file as the header viewer lists it.
struct HeaderCards {
    // 0 when the header was read up to its END card; otherwise CFITSIO's
    // status of the open or the read that failed.
    int status = 0;
    // The cards read, in order, as CFITSIO returns them (at most 80
    // columns, trailing blanks dropped); the END card last when status is 0.
    std::vector<std::string> cards;
    // When status is not 0: CFITSIO's messages that tell why, oldest first
    // (taken off its message queue).
    std::vector<std::string> messages;
};

// Reads the cards of the primary header of name, opened as FitsReadFile
// does (literal name, gzip unpacked). A file that cannot be opened gives no
// cards; one whose header breaks off keeps the cards read before.
HeaderCards read_header_cards(const std::string& name);
