// Guide Star Catalog tables and region files through CFITSIO. The calls of
// one read are made in a row and the status is tested at the end: CFITSIO
// does nothing in a call made with a non-zero status.
#include "guide/gscfits.hpp"

#include <fitsio.h>
// CFITSIO's gzip decompressor; its header has no C++ linkage block.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

[[noreturn]] void out_of_memory()
{
    fputs("Out of memory!\n", stderr);
    exit(1);
}

// The file a name stands for on disk: the name itself, else its gzip copy
// (name.gz); empty when neither can be opened.
std::string disk_name(const std::string& name)
{
    for (const std::string& n : {name, name + ".gz"}) {
        if (FILE* in = fopen(n.c_str(), "rb")) {
            fclose(in);
            return n;
        }
    }
    return "";
}

// The whole file when it starts with the gzip magic bytes; empty otherwise.
std::vector<char> gzip_bytes(const std::string& name)
{
    std::vector<char> bytes;
    FILE* in = fopen(name.c_str(), "rb");
    if (!in) return bytes;
    unsigned char magic[2] = {0, 0};
    if (fread(magic, 1, 2, in) == 2 && magic[0] == 0x1f && magic[1] == 0x8b &&
        fseek(in, 0, SEEK_END) == 0) {
        const long size = ftell(in);
        if (size > 0 && fseek(in, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(size));
            if (fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) bytes.clear();
        }
    }
    fclose(in);
    return bytes;
}

// Closes the file on every return. A gzip-compressed file is decompressed
// here into memory and opened from there: CFITSIO's own open of a
// compressed file picks the decompressor by searching the whole path for
// ".Z" (or ".bz2"), so a gzip file below a directory such as "disc.Zone"
// would be read as a Unix-compress one and refused.
class FitsFile {
public:
    FitsFile(const std::string& name, int& status)
    {
        const std::string disk = disk_name(name);
        std::vector<char> packed = disk.empty() ? std::vector<char>() : gzip_bytes(disk);
        if (packed.empty()) {
            fits_open_diskfile(&f_, name.c_str(), READONLY, &status);
        } else {
            // ISIZE, the last four bytes, is the unpacked size modulo 2^32:
            // a first guess the decompressor grows from.
            const size_t n = packed.size();
            size_t guess = 0;
            if (n >= 4)
                for (int i = 0; i < 4; i++)
                    guess |= size_t(static_cast<unsigned char>(packed[n - 4 + i])) << (8 * i);
            size_ = std::max<size_t>(guess, 2880);
            mem_ = static_cast<char*>(malloc(size_));
            if (!mem_) out_of_memory();
            size_t used = 0;
            uncompress2mem_from_mem(packed.data(), n, &mem_, &size_, realloc, &used, &status);
            packed = std::vector<char>();
            if (status == 0) {
                used_ = used;
                // CFITSIO keeps the addresses of mem_ and used_ while open;
                // the name given is only a label (no extended syntax).
                fits_open_memfile(&f_, "decompressed", READONLY, reinterpret_cast<void**>(&mem_),
                                  &used_, 0, nullptr, &status);
            }
        }
        if (status != 0) f_ = nullptr;
    }
    ~FitsFile()
    {
        if (f_) {
            int s = 0;
            ffclos(f_, &s);
        }
        free(mem_);
    }
    FitsFile(const FitsFile&) = delete;
    FitsFile& operator=(const FitsFile&) = delete;
    fitsfile* get() const { return f_; }

private:
    fitsfile* f_ = nullptr;
    char* mem_ = nullptr;
    size_t size_ = 0, used_ = 0;
};

// SIMPLE, then the second unit. Returns false when SIMPLE is false.
bool open_table(fitsfile* f, int& status)
{
    int simple = 0;
    ffgkyl(f, "SIMPLE", &simple, nullptr, &status);
    if (status == 0 && !simple) return false;
    ffmahd(f, 2, nullptr, &status);
    return true;
}

}  // namespace

int read_large_regions(const std::string& name, GscLargeRegion table[GSC_BANDS])
{
    int status = 0;
    FitsFile f(name, status);
    if (status != 0) return status;
    if (!open_table(f.get(), status)) return NO_SIMPLE;
    double c1[GSC_BANDS];
    short c2[GSC_BANDS], c3[GSC_BANDS];
    int anynul = 0;
    ffgcvd(f.get(), 1, 1, 1, GSC_BANDS, 0.0, c1, &anynul, &status);
    ffgcvi(f.get(), 2, 1, 1, GSC_BANDS, 0, c2, &anynul, &status);
    ffgcvi(f.get(), 3, 1, 1, GSC_BANDS, 0, c3, &anynul, &status);
    if (status != 0) return status;
    for (int i = 0; i < GSC_BANDS; i++) {
        table[i].col1 = c1[i];
        table[i].count = c2[i];
        table[i].first = c3[i];
    }
    return status;
}

int read_small_regions(const std::string& name, GscSmallRegion table[GSC_LARGE_REGIONS])
{
    int status = 0;
    FitsFile f(name, status);
    if (status != 0) return status;
    if (!open_table(f.get(), status)) return NO_SIMPLE;
    std::vector<short> c[3];
    int anynul = 0;
    for (int k = 0; k < 3; k++) {
        c[k].assign(GSC_LARGE_REGIONS, 0);
        ffgcvi(f.get(), k + 1, 1, 1, GSC_LARGE_REGIONS, 0, c[k].data(), &anynul, &status);
    }
    if (status != 0) return status;
    for (int i = 0; i < GSC_LARGE_REGIONS; i++) {
        table[i].col1 = c[0][i];
        table[i].first = c[1][i];
        table[i].n = c[2][i];
    }
    return status;
}

int read_sky_region(const std::string& name, std::vector<GscStar>& rows, int32_t region)
{
    rows.clear();
    int status = 0;
    FitsFile f(name, status);
    if (status != 0) return status;
    if (!open_table(f.get(), status)) return 0;
    long nrows = 0;
    ffgkyj(f.get(), "NAXIS2", &nrows, nullptr, &status);
    long chunk = 0;
    ffgrsz(f.get(), &chunk, &status);
    if (status != 0) return status;
    if (nrows < 0) return BAD_NAXES;
    if (chunk < 1) chunk = 1;
    if (nrows < chunk) chunk = nrows;
    // The column buffers get the width each call writes: doubles, and
    // long (64 bits here) for the integer columns.
    std::vector<double> dbuf;
    std::vector<long> jbuf;
    try {
        dbuf.resize(static_cast<size_t>(std::max(chunk, 1L)));
        jbuf.resize(static_cast<size_t>(std::max(chunk, 1L)));
    } catch (const std::bad_alloc&) {
        out_of_memory();
    }
    int anynul = 0;
    for (long row = 1; row <= nrows && status == 0;) {
        const long k = std::min(chunk, nrows - row + 1);
        const size_t base = rows.size();
        try {
            rows.resize(base + static_cast<size_t>(k));
        } catch (const std::bad_alloc&) {
            out_of_memory();
        }
        GscStar* r = rows.data() + base;
        ffgcvj(f.get(), 1, row, 1, k, 0, jbuf.data(), &anynul, &status);
        for (long i = 0; i < k && status == 0; i++) {
            r[i].id = static_cast<int32_t>(jbuf[i]);
            r[i].region = region;
        }
        for (int col = 2; col <= 6; col++) {
            ffgcvd(f.get(), col, row, 1, k, 0.0, dbuf.data(), &anynul, &status);
            for (long i = 0; i < k && status == 0; i++) {
                switch (col) {
                case 2: r[i].ra = dbuf[i]; break;
                case 3: r[i].dec = dbuf[i]; break;
                case 4: r[i].col4 = dbuf[i]; break;
                case 5: r[i].mag = static_cast<float>(dbuf[i]); break;
                default: r[i].col6 = static_cast<float>(dbuf[i]); break;
                }
            }
        }
        ffgcvj(f.get(), 7, row, 1, k, 0, jbuf.data(), &anynul, &status);
        for (long i = 0; i < k && status == 0; i++) r[i].col7 = static_cast<int16_t>(jbuf[i]);
        ffgcvj(f.get(), 8, row, 1, k, 0, jbuf.data(), &anynul, &status);
        for (long i = 0; i < k && status == 0; i++) r[i].col8 = static_cast<int16_t>(jbuf[i]);
        row += k;
    }
    if (status != 0) rows.clear();
    return status;
}
