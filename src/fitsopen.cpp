// Opening FITS files by their literal names; gzip files unpacked no further
// than the caller needs and their headers announce.
#include "fitsopen.hpp"

#include <pwd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "files.hpp"

namespace {

constexpr size_t fits_block = 2880;
constexpr size_t card_length = 80;
// A header of more than about 100,000 cards is no header anyone wrote; its
// unpacking stops there (CFITSIO then reports the missing END).
constexpr size_t max_header_bytes = 2778 * fits_block;
// Unpacked data is appended in steps of this size.
constexpr size_t unpack_step = size_t(1) << 20;

// The name of the file on disk that name stands for, as CFITSIO's disk
// open would take it: a leading "~/" is the home directory, "~user/" that
// user's. CFITSIO dereferences a user it cannot find (or a missing HOME):
// such a name is a file of the working directory instead. The result has
// no leading '~', so CFITSIO and the C library read it alike.
std::string literal_name(const std::string& name)
{
    if (name.empty() || name[0] != '~') return name;
    const size_t slash = name.find('/');
    const std::string rest = slash == std::string::npos ? std::string() : name.substr(slash);
    if (slash == 1) {
        const char* home = getenv("HOME");
        return home != nullptr ? home + rest : "./" + name;
    }
    const passwd* user = getpwnam(name.substr(1, slash == std::string::npos ? std::string::npos : slash - 1).c_str());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir + rest : "./" + name;
}

// The file, positioned at its start, when it begins with the gzip magic
// bytes; empty otherwise (also when it cannot be read).
FilePtr open_gzip(const std::string& name)
{
    FilePtr file = open_file(literal_name(name), "rb");
    if (!file) return file;
    unsigned char magic[2] = {0, 0};
    if (fread(magic, 1, 2, file.get()) == 2 && magic[0] == 0x1f && magic[1] == 0x8b &&
        fseek(file.get(), 0, SEEK_SET) == 0)
        return file;
    return FilePtr();
}

// The bytes of a file read in order: unpacked from a gzip stream, or as
// they are.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    // Reads up to n bytes into dest, fewer when the stream ends or fails;
    // returns the number of bytes read.
    virtual size_t read(char* dest, size_t n) = 0;
    // Reads and drops at most limit further bytes until the member being
    // read ends, so that its check sums are tested. False when the stream
    // failed; true also when the member goes on beyond the limit.
    virtual bool finish_member(size_t limit) = 0;
    // The stream was damaged, cut short or could not be read; why() says
    // which, with the CFITSIO status error().
    virtual bool failed() const = 0;
    virtual const std::string& why() const = 0;
    virtual int error() const = 0;
    // The stream ended properly.
    virtual bool ended() const = 0;
};

// A plain file's bytes as they are.
class RawStream : public ByteStream {
public:
    explicit RawStream(FILE* in) : in_(in) {}
    size_t read(char* dest, size_t n) override
    {
        const size_t got = fread(dest, 1, n, in_);
        if (got < n && ferror(in_)) failed_ = true;
        else if (got < n) ended_ = true;
        return got;
    }
    bool finish_member(size_t) override { return !failed_; }
    bool failed() const override { return failed_; }
    const std::string& why() const override { return why_; }
    int error() const override { return READ_ERROR; }
    bool ended() const override { return ended_; }

private:
    FILE* in_;
    bool failed_ = false, ended_ = false;
    const std::string why_ = "the file could not be read";
};

// A gzip stream (one member or several in a row) unpacked on demand.
class Gunzip : public ByteStream {
public:
    explicit Gunzip(FILE* in) : in_(in)
    {
        ready_ = inflateInit2(&zs_, 16 + MAX_WBITS) == Z_OK;
        if (!ready_) fail("not enough memory to decompress the file");
    }
    ~Gunzip() override
    {
        if (ready_) inflateEnd(&zs_);
    }
    Gunzip(const Gunzip&) = delete;
    Gunzip& operator=(const Gunzip&) = delete;

    size_t read(char* dest, size_t n) override
    {
        size_t got = 0;
        while (got < n && !ended_ && !failed_) got += inflate_into(dest + got, std::min(n - got, unpack_step), false);
        return got;
    }
    bool finish_member(size_t limit) override
    {
        std::vector<char> scratch(std::min(limit, unpack_step));
        while (!at_member_end_ && !failed_ && limit > 0) {
            const size_t got = inflate_into(scratch.data(), std::min(limit, scratch.size()), true);
            if (got == 0 && !at_member_end_) break;
            limit -= got;
        }
        return !failed_;
    }
    bool failed() const override { return failed_; }
    const std::string& why() const override { return why_; }
    int error() const override { return DATA_DECOMPRESSION_ERR; }
    // The check sums of every member agree.
    bool ended() const override { return ended_; }

private:
    void fail(const std::string& why)
    {
        failed_ = true;
        why_ = why;
    }

    // More packed bytes; false at the end of the file or on a read error.
    bool fill()
    {
        if (zs_.avail_in > 0) return true;
        const size_t n = fread(in_buf_, 1, sizeof in_buf_, in_);
        zs_.next_in = in_buf_;
        zs_.avail_in = static_cast<uInt>(n);
        return n > 0;
    }

    // After the end of a member: true when the next bytes are the magic of
    // another member, which is then begun. Anything else after a member
    // (padding of a tape or a download, text) ends the stream, as it ends
    // it for gzip -dc.
    bool next_member()
    {
        if (!fill()) return false;
        if (zs_.avail_in < 2) {
            in_buf_[0] = zs_.next_in[0];
            const size_t n = fread(in_buf_ + 1, 1, sizeof in_buf_ - 1, in_);
            zs_.next_in = in_buf_;
            zs_.avail_in = static_cast<uInt>(n + 1);
        }
        return zs_.avail_in >= 2 && zs_.next_in[0] == 0x1f && zs_.next_in[1] == 0x8b && inflateReset(&zs_) == Z_OK;
    }

    // Unpacks up to n bytes into dest; at the end of a member either stops
    // (stop_at_member_end) or goes on with the next member.
    size_t inflate_into(char* dest, size_t n, bool stop_at_member_end)
    {
        zs_.next_out = reinterpret_cast<Bytef*>(dest);
        zs_.avail_out = static_cast<uInt>(n);
        while (zs_.avail_out > 0 && !failed_) {
            if (at_member_end_) {
                if (stop_at_member_end) break;
                if (!next_member()) {
                    ended_ = true;
                    break;
                }
                at_member_end_ = false;
            }
            // At the end of the file the decompressor may still hold
            // unpacked bytes; only when it makes no progress does the file
            // end inside the stream.
            const bool more = fill();
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                at_member_end_ = true;
            } else if (rc == Z_BUF_ERROR && more) {
                continue;
            } else if (rc == Z_BUF_ERROR) {
                fail(ferror(in_) ? "the gzip file could not be read" : "the gzip data is cut short");
            } else if (rc == Z_DATA_ERROR) {
                const std::string msg = zs_.msg ? zs_.msg : "";
                if (msg == "incorrect data check" || msg == "incorrect length check")
                    fail("the gzip data is damaged: its check sum does not match");
                else
                    fail("the gzip data is damaged" + (msg.empty() ? std::string() : " (" + msg + ")"));
            } else if (rc == Z_MEM_ERROR) {
                fail("not enough memory to decompress the file");
            } else if (rc != Z_OK) {
                fail("the gzip data is damaged");
            }
        }
        return n - zs_.avail_out;
    }

    FILE* in_;
    z_stream zs_{};
    bool ready_ = false, failed_ = false, ended_ = false, at_member_end_ = false;
    std::string why_;
    unsigned char in_buf_[1 << 16];
};

// True when the block holds the END card.
bool has_end_card(const char* block)
{
    for (size_t c = 0; c < fits_block; c += card_length)
        if (is_end_card(block + c)) return true;
    return false;
}

// The bytes of the data of the image unit f is at, without padding (0
// when its size cannot be read).
LONGLONG image_bytes(fitsfile* f)
{
    int status = 0, bitpix = 0, naxis = 0;
    LONGLONG naxes[9] = {0};
    ffgidt(f, &bitpix, &status);
    ffgidm(f, &naxis, &status);
    if (status != 0 || naxis < 0 || naxis > 9 || ffgiszll(f, naxis, naxes, &status) != 0) return 0;
    LONGLONG n = naxis > 0 ? 1 : 0;
    for (int i = 0; i < naxis; i++) {
        if (naxes[i] < 0 || (naxes[i] > 0 && n > LLONG_MAX / 8 / naxes[i])) return 0;
        n *= naxes[i];
    }
    return n * (std::abs(bitpix) / 8);
}

// Unpacks the next header onto copy: its blocks up to the one that holds
// the END card (at most max_header_bytes). Of an extension's header the
// first block is kept only when it begins an extension. True when a whole
// header was appended; otherwise whatever was kept is left for CFITSIO to
// report on.
bool unpack_header(ByteStream& z, std::vector<char>& copy, bool extension)
{
    const size_t start = copy.size();
    while (copy.size() - start < max_header_bytes) {
        char block[fits_block];
        const size_t got = z.read(block, fits_block);
        if (extension && copy.size() == start && (got < fits_block || memcmp(block, "XTENSION=", 9) != 0))
            return false;
        copy.insert(copy.end(), block, block + got);
        if (got < fits_block) return false;
        if (has_end_card(block)) return true;
    }
    return false;
}

// The end of unit hdu (1-based), data and padding, as its header in the
// bytes so far announces it, and the end of its data alone (for an image;
// of any other unit the end with its padding); false when CFITSIO cannot
// read that header (the open of the whole copy then reports why).
bool unit_end(std::vector<char>& bytes, int hdu, LONGLONG& end, LONGLONG& data_end)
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
    data_end = end;
    int type = 0;
    if (status == 0 && ffghdt(f, &type, &status) == 0 && type == IMAGE_HDU) data_end = data + image_bytes(f);
    int close_status = 0;
    if (f != nullptr) ffclos(f, &close_status);
    ffcmrk();
    return status == 0;
}

// Appends up to n unpacked bytes to copy in steps, so that a header that
// announces more than the stream holds costs only what the stream holds;
// the capacity grows geometrically but never beyond the announced end.
// Throws std::bad_alloc.
void append_data(ByteStream& z, std::vector<char>& copy, size_t n)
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

// A stream that failed: its reason on CFITSIO's message queue.
int stream_failure(const ByteStream& z)
{
    ffpmsg(z.why().c_str());
    return z.error();
}

// The one-block header of an image of n values of the given BITPIX: the
// strips of a streamed image are read through it.
void write_strip_header(char* block, int bitpix, LONGLONG n)
{
    std::string h;
    auto card = [&h](const std::string& c) { h += c + std::string(card_length - c.size(), ' '); };
    char value[32];
    card("SIMPLE  =                    T");
    snprintf(value, sizeof value, "%20d", bitpix);
    card(std::string("BITPIX  = ") + value);
    card("NAXIS   =                    1");
    snprintf(value, sizeof value, "%20lld", static_cast<long long>(n));
    card(std::string("NAXIS1  = ") + value);
    card("END");
    memset(block, ' ', fits_block);
    memcpy(block, h.data(), h.size());
}

}  // namespace

// The stream of a gzip file and, while its data is converted strip by strip,
// what the strips are read with.
struct FitsReadFile::Packed {
    FilePtr file;
    std::unique_ptr<ByteStream> z;
    bool data_unpacked = false;
    // Strip by strip: the next value (1-based), the values of the image,
    // the data bytes unpacked so far, and the image's BITPIX, scaling and
    // undefined value, which each strip's file gets.
    LONGLONG next = 1, values = 0;
    long long streamed = 0;
    bool prepared = false;
    int bitpix = 0;
    double bscale = 1.0, bzero = 0.0;
    bool has_blank = false;
    LONGLONG blank = 0;
    std::vector<char> strip;
};

FitsReadFile::FitsReadFile() = default;
FitsReadFile::~FitsReadFile() { close(); }

int FitsReadFile::reopen()
{
    int status = 0;
    if (f_ != nullptr) ffclos(f_, &status);
    f_ = nullptr;
    status = 0;
    mem_ = copy_.data();
    size_ = copy_.size();
    // The name given is only a label (no extended syntax).
    fits_open_memfile(&f_, "decompressed", READONLY, &mem_, &size_, 0, nullptr, &status);
    if (status != 0) f_ = nullptr;
    bytes_ = static_cast<long long>(size_) + (packed_ ? packed_->streamed : 0);
    return status;
}

int FitsReadFile::open_header(const std::string& name, int* status)
{
    if (*status != 0) return *status;
    close();
    FilePtr gz = open_gzip(name);
    if (gz) return open_stream(std::move(gz), true, status);
    fits_open_diskfile(&f_, literal_name(name).c_str(), READONLY, status);
    if (*status != 0) {
        f_ = nullptr;
        return *status;
    }
    bytes_ = static_cast<long long>(f_->Fptr->logfilesize);
    // CFITSIO reads a file in whole blocks and fails on a last one that is
    // cut short, or reads it wrong. A file that holds all the data of its
    // primary image but not all the padding after it is read as a stream
    // instead, which supplies the missing padding.
    LONGLONG head = 0, data = 0, end = 0;
    int s = 0;
    ffghadll(f_, &head, &data, &end, &s);
    if (s != 0 || end <= bytes_ || data + image_bytes(f_) > bytes_) return *status;
    FilePtr raw = open_file(literal_name(name), "rb");
    if (!raw) return *status;
    ffclos(f_, &s);
    f_ = nullptr;
    bytes_ = 0;
    return open_stream(std::move(raw), false, status);
}

int FitsReadFile::open_stream(FilePtr file, bool gzip, int* status)
{
    packed_ = std::make_unique<Packed>();
    packed_->file = std::move(file);
    try {
        if (gzip) packed_->z = std::make_unique<Gunzip>(packed_->file.get());
        else packed_->z = std::make_unique<RawStream>(packed_->file.get());
        unpack_header(*packed_->z, copy_, false);
        *status = packed_->z->failed() ? stream_failure(*packed_->z) : reopen();
    } catch (const std::bad_alloc&) {
        ffpmsg("not enough memory to decompress the file");
        *status = MEMORY_ALLOCATION;
    }
    if (*status != 0) {
        f_ = nullptr;
        close();
    }
    return *status;
}

int FitsReadFile::open(const std::string& name, int* status, int units)
{
    if (open_header(name, status) != 0 || !packed_) return *status;
    return unpack_units(units, status);
}

int FitsReadFile::unpack_data(int* status)
{
    if (*status != 0 || !packed_ || packed_->data_unpacked) return *status;
    return unpack_units(1, status);
}

// Unpacks the primary data, then each further unit up to the units-th
// while the stream holds another extension; tests the check sums of the
// member the last of them ends in and reopens the file over the copy.
int FitsReadFile::unpack_units(int units, int* status)
{
    Packed& p = *packed_;
    ByteStream& z = *p.z;
    if (p.next != 1) {
        ffpmsg("the data of this gzip file is being read strip by strip");
        return *status = BAD_ELEM_NUM;
    }
    p.data_unpacked = true;
    try {
        for (int hdu = 1; hdu <= units && !z.failed() && !z.ended(); hdu++) {
            if (hdu > 1 && !unpack_header(z, copy_, true)) break;
            LONGLONG end = 0, data_end = 0;
            if (!unit_end(copy_, hdu, end, data_end)) break;
            if (end > static_cast<LONGLONG>(copy_.size())) append_data(z, copy_, static_cast<size_t>(end) - copy_.size());
            // A file that ends in the padding after all its data: the rest
            // of the padding is zeros, as if it were there.
            const LONGLONG held = static_cast<LONGLONG>(copy_.size());
            if (z.ended() && held >= data_end && held < end) copy_.resize(static_cast<size_t>(end), 0);
        }
        if (!z.failed() && !z.ended()) z.finish_member(unpack_step);
    } catch (const std::bad_alloc&) {
        ffpmsg("not enough memory to decompress the file");
        *status = MEMORY_ALLOCATION;
    }
    if (*status == 0) *status = z.failed() ? stream_failure(z) : reopen();
    // Closes the header's file too, which stays open until reopen() succeeds.
    if (*status != 0) close();
    return *status;
}

int FitsReadFile::read_u16(LONGLONG first, LONGLONG n, uint16_t* out, char* undefined, int* anynul, int* status)
{
    if (*status != 0) return *status;
    if (f_ == nullptr) return *status = NULL_INPUT_PTR;
    if (!packed_ || packed_->data_unpacked) return ffgpfui(f_, 1, first, n, out, undefined, anynul, status);
    Packed& p = *packed_;
    if (!p.prepared) {
        int bitpix = 0;
        ffgidt(f_, &bitpix, status);
        LONGLONG naxes[9] = {0};
        int naxis = 0;
        ffgidm(f_, &naxis, status);
        if (naxis > 9) naxis = 9;
        ffgiszll(f_, naxis, naxes, status);
        if (*status != 0) return *status;
        p.values = naxis > 0 ? 1 : 0;
        for (int i = 0; i < naxis; i++) p.values *= naxes[i];
        p.bitpix = bitpix;
        int s = 0;
        if (ffgkyd(f_, "BSCALE", &p.bscale, nullptr, &s) != 0) p.bscale = 1.0;
        s = 0;
        if (ffgkyd(f_, "BZERO", &p.bzero, nullptr, &s) != 0) p.bzero = 0.0;
        s = 0;
        // A BLANK that is no whole number stands for no undefined value, as
        // for a plain file; it never reaches the library's conversion.
        char value[FLEN_VALUE] = "";
        p.has_blank = bitpix > 0 && ffgkey(f_, "BLANK", value, nullptr, &s) == 0 && integer_value_text(value) &&
                      ffgkyjj(f_, "BLANK", &p.blank, nullptr, &s) == 0;
        ffcmsg();
        p.prepared = true;
    }
    if (first != p.next || n < 0 || first - 1 + n > p.values) {
        ffpmsg("the values of a gzip image are read strip by strip, in order");
        return *status = BAD_ELEM_NUM;
    }
    const size_t data = static_cast<size_t>(n) * static_cast<size_t>(std::abs(p.bitpix) / 8);
    const size_t size = fits_block + (data + fits_block - 1) / fits_block * fits_block;
    try {
        if (p.strip.size() < size) p.strip.assign(size, 0);
    } catch (const std::bad_alloc&) {
        ffpmsg("not enough memory to decompress the file");
        return *status = MEMORY_ALLOCATION;
    }
    ByteStream& z = *p.z;
    const size_t got = z.read(p.strip.data() + fits_block, data);
    p.streamed += static_cast<long long>(got);
    bytes_ = static_cast<long long>(copy_.size()) + p.streamed;
    if (got < data) return *status = z.failed() ? stream_failure(z) : END_OF_FILE;
    p.next += n;
    // The last values: the member they end in must end well.
    if (p.next > p.values && !z.finish_member(unpack_step)) return *status = stream_failure(z);

    write_strip_header(p.strip.data(), p.bitpix, n);
    void* mem = p.strip.data();
    size_t mem_size = size;
    fitsfile* strip = nullptr;
    fits_open_memfile(&strip, "strip", READONLY, &mem, &mem_size, 0, nullptr, status);
    ffpscl(strip, p.bscale, p.bzero, status);
    if (p.has_blank) ffpnul(strip, p.blank, status);
    ffgpfui(strip, 1, 1, n, out, undefined, anynul, status);
    int close_status = 0;
    if (strip != nullptr) ffclos(strip, &close_status);
    return *status;
}

bool integer_value_text(const std::string& value)
{
    size_t a = value.find_first_not_of(' ');
    const size_t b = value.find_last_not_of(' ');
    if (a == std::string::npos) return false;
    if (value[a] == '+' || value[a] == '-') a++;
    if (a > b || b - a + 1 > 20) return false;
    for (size_t i = a; i <= b; i++)
        if (value[i] < '0' || value[i] > '9') return false;
    return true;
}

bool is_end_card(const char* card)
{
    return strncmp(card, "END", 3) == 0 && (card[3] == ' ' || card[3] == '=' || card[3] == '\0');
}

bool begins_like_fits(const std::string& name)
{
    char head[9] = {};
    FilePtr gz = open_gzip(name);
    if (gz) {
        Gunzip z(gz.get());
        return z.read(head, sizeof head) == sizeof head && memcmp(head, "SIMPLE  =", 9) == 0;
    }
    FilePtr f = open_file(name, "rb");
    return f && fread(head, 1, sizeof head, f.get()) == sizeof head && memcmp(head, "SIMPLE  =", 9) == 0;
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
    packed_.reset();
    return status;
}

namespace {

// The bytes of zeros that complete the padding after the primary image of
// a file that holds all its data but ends inside that padding; 0 for any
// other file.
LONGLONG missing_padding(fitsfile* f)
{
    LONGLONG head = 0, data = 0, end = 0;
    int status = 0;
    ffghadll(f, &head, &data, &end, &status);
    const LONGLONG size = f->Fptr->logfilesize;
    return status == 0 && end > size && data + image_bytes(f) <= size ? end - size : 0;
}

}  // namespace

std::string fits_disk_path(const std::string& name) { return literal_name(name); }

int FitsWriteFile::open(const std::string& name, int* status)
{
    if (*status != 0) return *status;
    close();
    const std::string disk = literal_name(name);
    fits_open_diskfile(&f_, disk.c_str(), READWRITE, status);
    if (*status != 0) {
        f_ = nullptr;
        return *status;
    }
    // CFITSIO reads a file in whole blocks: moving the data of a file whose
    // last block is cut short (to make room for more header) would lose
    // it. The missing padding is written first, zeros as the reader
    // supplies them; the data stays as it is.
    const LONGLONG missing = missing_padding(f_);
    if (missing == 0) return *status;
    close();
    FilePtr file = open_file(disk, "r+b");
    const std::vector<char> zeros(static_cast<size_t>(missing), '\0');
    bool padded = file && fseek(file.get(), 0, SEEK_END) == 0 &&
                  fwrite(zeros.data(), 1, zeros.size(), file.get()) == zeros.size() && fflush(file.get()) == 0;
    padded = close_file(file) == 0 && padded;
    if (!padded) {
        ffpmsg(("could not complete the padding at the end of " + disk).c_str());
        return *status = WRITE_ERROR;
    }
    fits_open_diskfile(&f_, disk.c_str(), READWRITE, status);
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
    file.open_header(name, &status);
    bool ended = false;
    for (int k = 1; status == 0 && !ended; k++) {
        char card[FLEN_CARD] = "";
        if (ffgrec(file.get(), k, card, &status) != 0) break;
        out.cards.push_back(card);
        ended = is_end_card(card);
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
