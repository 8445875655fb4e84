// Small FITS files written with CFITSIO for the tests.
#include "support/small_fits.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>
#include <zlib.h>

namespace vktest {

// Every pixel is built in memory first, x fastest within each row as FITS stores it, and then
// written in one call. CFITSIO routines do nothing once status is nonzero, so after the first
// failure the later calls are skipped and only the final status needs checking.
bool write_image(const std::string& path, int width, int height, const std::function<long(int, int)>& value,
                 const FitsKeys& keys, int bitpix)
{
    // CFITSIO will not create over an existing file, so any earlier one is removed first. A
    // missing file makes remove() fail harmlessly.
    remove(path.c_str());
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {width, height};
    ffdkinit(&f, path.c_str(), &status);
    ffcrim(f, bitpix, 2, naxes, &status);
    if (keys) keys(f, &status);
    // Identity scaling makes the values below go in as given. For example, with BZERO = 32768
    // written by keys, value 5 is stored as 5 rather than as 5 - 32768.
    ffpscl(f, 1.0, 0.0, &status);
    std::vector<long> px(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) px[static_cast<size_t>(y) * width + x] = value(x, y);
    // A zero width or height leaves px empty, and then no data write is attempted at all.
    if (!px.empty()) ffpprj(f, 0, 1, static_cast<LONGLONG>(px.size()), px.data(), &status);
    // A separate close status lets the file still be closed after an earlier error, while a failed
    // close also makes the result false.
    int close_status = 0;
    if (f != nullptr) ffclos(f, &close_status);
    return status == 0 && close_status == 0;
}

// Only the header is written, so any data area CFITSIO reserves for nonzero axes is never filled.
// The sizes are copied because ffcrim takes a non-const pointer.
bool write_empty(const std::string& path, const std::vector<long>& naxes)
{
    remove(path.c_str());
    fitsfile* f = nullptr;
    int status = 0;
    std::vector<long> n = naxes;
    ffdkinit(&f, path.c_str(), &status);
    ffcrim(f, SHORT_IMG, static_cast<int>(n.size()), n.data(), &status);
    int close_status = 0;
    if (f != nullptr) ffclos(f, &close_status);
    return status == 0 && close_status == 0;
}

void write_raw(const std::string& path, const std::vector<std::string>& cards, size_t data_bytes)
{
    std::string h;
    // Each card is cut or space-padded to exactly 80 characters.
    for (const std::string& c : cards) h += c.substr(0, 80) + std::string(80 - std::min<size_t>(c.size(), 80), ' ');
    h += "END" + std::string(77, ' ');
    // FITS blocks are 2880 bytes, which is 36 cards. For example, five cards plus END make 480
    // bytes, which round up to one block.
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    // A data_bytes of 0 gives no data block, and 1 gives a full block of 2880 zeros.
    std::string d((data_bytes + 2879) / 2880 * 2880, '\0');
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) return;
    fwrite(h.data(), 1, h.size(), fp);
    fwrite(d.data(), 1, d.size(), fp);
    fclose(fp);
}

// The stream uses level 1 with the RLE strategy, so long zero runs shrink to almost nothing.
// Adding 16 to MAX_WBITS asks zlib for a gzip header and trailer.
bool write_gzip(const std::string& path, const std::string& bytes, size_t zeros)
{
    FILE* fp = fopen(path.c_str(), "wb");
    if (fp == nullptr) return false;
    z_stream zs{};
    bool ok = deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_RLE) == Z_OK;
    // Zeros are fed from this 1 MiB buffer in slices, so zeros may far exceed memory. For example,
    // 3 MiB takes three passes.
    const std::string nothing(size_t(1) << 20, '\0');
    std::vector<unsigned char> out(size_t(1) << 16);
    auto feed = [&](const char* p, size_t n, int flush) {
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
        zs.avail_in = static_cast<uInt>(n);
        do {
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            if (deflate(&zs, flush) == Z_STREAM_ERROR) ok = false;
            const size_t made = out.size() - zs.avail_out;
            if (fwrite(out.data(), 1, made, fp) != made) ok = false;
        } while (ok && zs.avail_out == 0);
    };
    if (ok) feed(bytes.data(), bytes.size(), Z_NO_FLUSH);
    for (size_t left = zeros; ok && left > 0;) {
        const size_t n = std::min(left, nothing.size());
        feed(nothing.data(), n, Z_NO_FLUSH);
        left -= n;
    }
    // Z_FINISH with no input flushes what remains and writes the gzip trailer.
    if (ok) feed(nullptr, 0, Z_FINISH);
    // The stream state is freed even after an error.
    deflateEnd(&zs);
    return fclose(fp) == 0 && ok;
}

namespace {
// Only the process that made the directories removes them: a death test's
// child leaves them to its parent.
struct Cleanup {
    std::vector<std::string> dirs;
    pid_t owner = getpid();
    ~Cleanup()
    {
        if (getpid() != owner) return;
        std::error_code ec;
        for (const std::string& d : dirs) std::filesystem::remove_all(d, ec);
    }
};
Cleanup cleanup;
}  // namespace

// mkdtemp fills in the XXXXXX in place. On failure the shared /tmp is returned and is not
// recorded, so it is never removed.
std::string temp_dir(const char* tag)
{
    std::string t = std::string("/tmp/vk_") + tag + "_XXXXXX";
    if (mkdtemp(&t[0]) == nullptr) return "/tmp";
    cleanup.dirs.push_back(t);
    return t;
}

}  // namespace vktest
