// Opening FITS files by their literal names; gzip files unpacked in memory
// no further than their headers announce.
#include "fitsopen.hpp"

#include <pwd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "files.hpp"

namespace {

constexpr size_t fits_block = 2880;
constexpr size_t card_length = 80;
// A header of more than about 100,000 cards is no header anyone wrote; its
// unpacking stops there (CFITSIO then reports the missing END).
constexpr size_t max_header_bytes = 2778 * fits_block;
// Unpacked data is appended in steps of this size.
constexpr size_t unpack_step = size_t(1) << 20;

// The name CFITSIO's disk open reads literally. It expands a leading '~'
// itself and dereferences the user it cannot find (or a missing HOME):
// such a name is read as a file of the working directory instead.
std::string literal_name(const std::string& name)
{
    if (name.empty() || name[0] != '~') return name;
    const size_t slash = name.find('/');
    const bool known = slash == 1 ? getenv("HOME") != nullptr
                                  : getpwnam(name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1).c_str()) != nullptr;
    return known ? name : "./" + name;
}

// The file, positioned at its start, when it begins with the gzip magic
// bytes; empty otherwise (also when it cannot be read).
FilePtr open_gzip(const std::string& name)
{
    FilePtr file = open_file(name, "rb");
    if (!file) return file;
    unsigned char magic[2] = {0, 0};
    if (fread(magic, 1, 2, file.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b &&
        fseek(file.get(), 0, SEEK_SET) == 0)
        return file;
    return FilePtr();
}

// A gzip stream (one member or several in a row) unpacked on demand.
class Gunzip {
public:
    explicit Gunzip(FILE* in) : in_(in) { ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK; failed_ = !ready_; }
    ~Gunzip()
    {
        if (ready_) inflateEnd(&zs_);
    }
    Gunzip(const Gunzip&) = delete;
    Gunzip& operator=(const Gunzip&) = delete;

    // Unpacks up to n bytes into dest, fewer when the stream ends or
    // fails; returns the number of bytes unpacked.
    size_t read(char* dest, size_t n)
    {
        size_t got = 0;
        while (got < n && !ended_ && !failed_) got += inflate_into(dest + got, std::min(n - got, unpack_step));
        return got;
    }
    // The stream was damaged, cut short or could not be read.
    bool failed() const { return failed_; }
    // The stream ended properly (the check sums of every member agree).
    bool ended() const { return ended_; }

private:
    // More packed bytes; false at the end of the file or on a read error.
    bool fill()
    {
        if (zs_.avail_in > 0) return true;
        const size_t n = fread(in_buf_, 1, sizeof in_buf_, in_);
        zs_.next_in = in_buf_;
        zs_.avail_in = static_cast<uInt>(n);
        return n > 0;
    }

    size_t inflate_into(char* dest, size_t n)
    {
        zs_.next_out = reinterpret_cast<Bytef*>(dest);
        zs_.avail_out = static_cast<uInt>(n);
        while (zs_.avail_out > 0) {
            // At the end of the file the decompressor may still hold
            // unpacked bytes; only when it makes no progress does the file
            // end inside the stream.
            const bool more = fill();
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_BUF_ERROR && more) continue;
            if (rc == Z_STREAM_END) {
                // Another member may follow; anything else after a member
                // (padding of a tape or a download) ends the stream.
                if (!fill() || zs_.next_in[0] != 0x1f || inflateReset(&zs_) != Z_OK) {
                    ended_ = true;
                    break;
                }
            } else if (rc != Z_OK) {
                failed_ = true;
                break;
            }
        }
        return n - zs_.avail_out;
    }

    FILE* in_;
    z_stream zs_{};
    bool ready_ = false, failed_ = false, ended_ = false;
    unsigned char in_buf_[1 << 16];
};

// True when the block holds the END card.
bool has_end_card(const char* block)
{
    for (size_t c = 0; c < fits_block; c += card_length)
        if (memcmp(block + c, "END     ", 8) == 0) return true;
    return false;
}

// The end (data and padding) of unit hdu (1-based) as its header in the
// bytes so far announces it; false when CFITSIO cannot read that header
// (the open of the whole copy then reports why).
bool unit_end(std::vector<char>& bytes, int hdu, LONGLONG& end)
{
    void* p = bytes.data();
    size_t n = bytes.size();
    fitsfile* f = nullptr;
    int status = 0;
    ffpmrk();
    fits_open_memfile(&f, "unpacked", READONLY, &p, &n, 0, nullptr, &status);
    if (hdu > 1) ffmahd(f, hdu, nullptr, &status);
    LONGLONG head = 0, data = 0;
    ffghadll(f, &head, &data, &end, &status);
    int close_status = 0;
    if (f != nullptr) ffclos(f, &close_status);
    ffcmrk();
    return status == 0;
}

// Appends up to n unpacked bytes to copy in steps, so that a header that
// announces more than the stream holds costs only what the stream holds;
// the capacity grows geometrically but never beyond the announced end.
// Throws std::bad_alloc.
void append_data(Gunzip& z, std::vector<char>& copy, size_t n)
{
    const size_t limit = copy.size() + n;
    while (copy.size() < limit && !z.ended() && !z.failed()) {
        const size_t at = copy.size();
        const size_t step = std::min(limit - at, unpack_step);
        if (copy.capacity() < at + step) copy.reserve(std::max(at + step, std::min(limit, 2 * copy.capacity())));
        copy.resize(at + step);
        copy.resize(at + z.read(copy.data() + at, step));
    }
}

// Unpacks the file's units into copy: each header, then the data it
// announces, then the next block only when it begins an extension.
// Returns CFITSIO's status; throws std::bad_alloc.
int unpack(FILE* in, std::vector<char>& copy)
{
    Gunzip z(in);
    for (int hdu = 1;; hdu++) {
        const size_t start = copy.size();
        bool header_done = false;
        while (!header_done && copy.size() - start < max_header_bytes) {
            char block[fits_block];
            const size_t got = z.read(block, fits_block);
            // Whatever follows the last unit that is not an extension is
            // left packed.
            if (hdu > 1 && copy.size() == start && (got < fits_block || memcmp(block, "XTENSION=", 9) != 0)) {
                if (!z.failed()) return 0;
                break;
            }
            copy.insert(copy.end(), block, block + got);
            if (got < fits_block) break;
            header_done = has_end_card(block);
        }
        if (z.failed()) break;
        LONGLONG end = 0;
        if (!header_done || !unit_end(copy, hdu, end)) return 0;
        if (end > static_cast<LONGLONG>(copy.size())) append_data(z, copy, static_cast<size_t>(end) - copy.size());
        if (z.failed()) break;
        if (z.ended()) return 0;
    }
    ffpmsg("failed to uncompress the gzip file: it is damaged or cut short");
    return DATA_DECOMPRESSION_ERR;
}

}  // namespace

int FitsReadFile::open(const std::string& name, int* status)
{
    if (*status != 0) return *status;
    close();
    FilePtr gz = open_gzip(name);
    if (!gz) {
        fits_open_diskfile(&f_, literal_name(name).c_str(), READONLY, status);
    } else {
        try {
            *status = unpack(gz.get(), copy_);
        } catch (const std::bad_alloc&) {
            ffpmsg("not enough memory to decompress the file");
            *status = MEMORY_ALLOCATION;
        }
        gz.reset();
        if (*status == 0) {
            mem_ = copy_.data();
            size_ = copy_.size();
            // The name given is only a label (no extended syntax).
            fits_open_memfile(&f_, "decompressed", READONLY, &mem_, &size_, 0, nullptr, status);
        }
    }
    if (*status != 0) {
        f_ = nullptr;
        close();
    } else {
        bytes_ = mem_ ? static_cast<long long>(size_) : static_cast<long long>(f_->Fptr->logfilesize);
    }
    return *status;
}

int FitsReadFile::close()
{
    int status = 0;
    if (f_ != nullptr) ffclos(f_, &status);
    f_ = nullptr;
    copy_ = std::vector<char>();
    mem_ = nullptr;
    size_ = 0;
    bytes_ = 0;
    return status;
}

int FitsWriteFile::open(const std::string& name, int* status)
{
    if (*status != 0) return *status;
    close();
    fits_open_diskfile(&f_, literal_name(name).c_str(), READWRITE, status);
    if (*status != 0) f_ = nullptr;
    return *status;
}

int FitsWriteFile::close()
{
    int status = 0;
    if (f_ != nullptr) ffclos(f_, &status);
    f_ = nullptr;
    return status;
}

HeaderCards read_header_cards(const std::string& name)
{
    HeaderCards out;
    FitsReadFile file;
    int status = 0;
    file.open(name, &status);
    bool ended = false;
    for (int k = 1; status == 0 && !ended; k++) {
        char card[FLEN_CARD] = "";
        if (ffgrec(file.get(), k, card, &status) != 0) break;
        out.cards.push_back(card);
        ended = strncmp(card, "END", 3) == 0;
    }
    if (!ended) {
        char msg[FLEN_ERRMSG];
        for (;;) {
            msg[0] = '\0';
            ffgmsg(msg);
            if (msg[0] == '\0') break;
            out.messages.push_back(msg);
        }
    }
    out.status = ended ? 0 : status;
    return out;
}
