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
// starts with the gzip magic bytes is therefore unpacked here, as far as it
// is needed: the primary header first, so that the caller can refuse the
// image before any of its data is unpacked; then at most the data (with
// its padding) that the header announces, kept in memory or converted
// strip by strip as it is unpacked; further units only for a caller that
// asks for them. Nothing after that is unpacked. A stream that fails says
// why on CFITSIO's message queue (damaged, cut short, a check sum that
// does not match), with the status DATA_DECOMPRESSION_ERR. Members follow
// each other as in a joined file; bytes after a member that do not begin
// another one end the stream, as gzip -dc takes them. Any other file goes
// to CFITSIO's plain disk-file open, which never reads the name as an
// extended file name.
#pragma once

#include <fitsio.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "files.hpp"

// Owns the open file and, for a gzip file, its unpacked part and the
// stream; closes the file on destruction. Neither copied nor moved: CFITSIO
// keeps the addresses of the copy's pointer and size while the file is
// open.
class FitsReadFile {
public:
    FitsReadFile();
    FitsReadFile(const FitsReadFile&) = delete;
    FitsReadFile& operator=(const FitsReadFile&) = delete;
    ~FitsReadFile();

    // Opens name read-only (closing any file open before), with its first
    // `units` units (headers and data) in reach: of a gzip file no more is
    // unpacked. Returns and sets status as CFITSIO does (0 for success;
    // nothing is done when status comes in non-zero); on failure get() is
    // null and CFITSIO's message queue tells why.
    int open(const std::string& name, int* status, int units = 1);
    // Opens name read-only with only the primary header unpacked from a
    // gzip file: get() reads its keywords, and the data is then reached
    // through unpack_data() or read_u16(). Status as in open().
    int open_header(const std::string& name, int* status);
    fitsfile* get() const { return f_; }
    // The open file is read as a stream of its bytes: a gzip file, or a
    // plain file whose primary image lacks (part of) the padding after its
    // data, which is read as if that padding were zeros.
    bool packed() const { return packed_ != nullptr; }
    // After open_header() on a gzip file: unpacks the primary data and its
    // padding as the header announces them (no more than the stream holds)
    // and reopens get() over them, so that CFITSIO reads them as from any
    // file. Does nothing for a plain file or when done. Returns status.
    int unpack_data(int* status);
    // Reads n values of the primary array from value first (1-based) as
    // unsigned 16-bit values, with CFITSIO's conversion (the header's
    // scaling, clipping to 0..65535 reported as NUM_OVERFLOW, undefined
    // values flagged in undefined[0..n)), as ffgpfui does. The data of a
    // gzip file whose data was not unpacked is unpacked strip by strip as
    // it is read and not kept: the reads must then follow each other in
    // order (BAD_ELEM_NUM otherwise), and a stream that ends before the
    // values gives END_OF_FILE, with bytes() then telling what it held.
    // Once the last value is read, the rest of the stream's member is
    // unpacked (a bounded part of it) so that its check sums are tested.
    // Returns status.
    int read_u16(LONGLONG first, LONGLONG n, uint16_t* out, char* undefined, int* anynul, int* status);
    // Size in bytes of the open file as read: for a gzip file the unpacked
    // part read so far; 0 when nothing is open.
    long long bytes() const { return bytes_; }
    // Closes the file and frees the copy; returns the status of closing
    // (0 when nothing was open).
    int close();

private:
    struct Packed;
    int reopen();
    int open_stream(FilePtr file, bool gzip, int* status);
    int unpack_units(int units, int* status);

    fitsfile* f_ = nullptr;
    std::vector<char> copy_;
    void* mem_ = nullptr;
    size_t size_ = 0;
    long long bytes_ = 0;
    std::unique_ptr<Packed> packed_;
};

// True when a card's value text (as ffgkey returns it) may go to CFITSIO's
// conversion to a 64-bit integer: a whole number of at most 20 digits, with
// an optional sign and blanks around it. The library's conversion copies a
// longer text that is no such number into a fixed buffer of its own, past
// its end, and the program ends.
bool integer_value_text(const std::string& value);

// True when the card is the END card as CFITSIO recognises it: the keyword
// END, ended by a blank, '=' or the card's end (what follows is ignored).
bool is_end_card(const char* card);

// The path of the file that the classes below open for name: a leading
// "~/" or "~user/" expanded to the home directory as CFITSIO expands it,
// a "~" that names no one read as a file of the working directory, any
// other name as it is. Writers that open the file themselves use it, so
// that they write the file the loader read.
std::string fits_disk_path(const std::string& name);

// True when the file, unpacked when it is gzip-compressed, begins like a
// FITS primary header ("SIMPLE  =").
bool begins_like_fits(const std::string& name);

// A FITS file on disk opened for reading and writing (header updates).
// A compressed file is refused by CFITSIO ("cannot open compressed file
// with WRITE access"). A file that holds all the data of its primary image
// but ends inside the padding after it first gets the rest of that padding
// (zeros), without which CFITSIO would lose the data when a header change
// moves it. Closes the file on destruction, ignoring the result;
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
// does (literal name; of a gzip file only the header is unpacked). A file that cannot be opened gives no
// cards; one whose header breaks off keeps the cards read before.
HeaderCards read_header_cards(const std::string& name);
