// The primary header of a FITS file as other programs read it, and its
// replacement without risk to the image.
//
// CFITSIO looks a keyword up from the card after the one it read last and
// wraps around to the top, so in a header that carries a keyword twice the
// copy it returns depends on what was read before. FirstCopyHeader gives
// every read the first copy, the one a FITS reader takes.
//
// update_fits_header() writes a new primary header all or nothing, under an
// exclusive lock of the image: the header is built in memory from the old
// one read under the lock, then written over the old header blocks in one
// write when it fits in them, or, when it needs more blocks, written with a
// copy of the rest of the file beside the image and renamed onto it (the
// policy of write_user_file_by). The data is never moved inside the image.
#pragma once

#include <fitsio.h>

#include <functional>
#include <string>
#include <vector>

// The header of the current unit of an open file with later copies of
// every keyword left out (commentary cards are all kept, CONTINUE cards go
// with the card they continue), as a read-only file in memory. Neither
// copied nor moved: CFITSIO keeps the address of the memory.
class FirstCopyHeader {
public:
    explicit FirstCopyHeader(fitsfile* f);
    FirstCopyHeader(const FirstCopyHeader&) = delete;
    FirstCopyHeader& operator=(const FirstCopyHeader&) = delete;
    ~FirstCopyHeader();
    // The copy; the file given when no copy could be made.
    fitsfile* get() const { return copy_ ? copy_ : file_; }

private:
    fitsfile* file_;
    fitsfile* copy_ = nullptr;
    std::vector<char> bytes_;
    void* mem_ = nullptr;
    size_t size_ = 0;
};

struct FitsHeaderInfo;

// The WCS keywords of an open header as the loader reads them into header
// (wcs_ok, the image WCS, proj, ctype1, fk4_b1950); the loader hands it the
// first copies. Defined with the loader (fits.cpp).
void read_header_wcs(fitsfile* f, FitsHeaderInfo& header);

// The cards (80 columns each) without the later copies of any keyword, as
// FirstCopyHeader keeps them.
std::vector<std::string> first_copies(const std::vector<std::string>& cards);

// Why a header update did not happen: the message and the system's reason.
struct HeaderFailure {
    std::string text;    // e.g. "Can't open img.fits for writing!\n"
    std::string reason;  // e.g. "No space left on device"
};

// A step of the update given a header: true to go on, or false with the
// failure filled in.
using HeaderStep = std::function<bool(fitsfile* header, HeaderFailure& failure)>;

// Replaces the primary header of the FITS file name (the name as the loader
// takes it: fitsopen.hpp). edit() changes a read-write copy of the old
// header in memory with CFITSIO's keyword calls (it may add keywords); then
// CHECKSUM and DATASUM, when the header has them, are computed anew, and
// check() must accept the new header as the loader reads it (first copies)
// before anything is written, and again as read back from the file after
// writing. Returns true when the new header is in the file; otherwise the
// image is as it was (unless check() refused what was read back) and
// failure says why: the file cannot be opened or locked, is gzip-compressed
// or no FITS file, a step failed, or writing failed (with the system's
// reason, such as "No space left on device").
bool update_fits_header(const std::string& name, const HeaderStep& edit, const HeaderStep& check,
                        HeaderFailure& failure);
