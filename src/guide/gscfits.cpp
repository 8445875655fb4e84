// Guide Star Catalog tables and region files through CFITSIO. The calls of
// one read are made in a row and the status is tested at the end: CFITSIO
// does nothing in a call made with a non-zero status. ffgrsz is the
// exception; the status is tested before it.
#include "guide/gscfits.hpp"

#include <fitsio.h>
// CFITSIO's raw byte reader; its header has no C++ linkage block.
extern "C" {
#include <fitsio2.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "blink.hpp"
#include "files.hpp"
#include "fitsopen.hpp"

namespace {

// The file a name stands for on disk: the name itself, else its gzip copy
// (name.gz); empty when neither can be opened.
std::string disk_name(const std::string& name)
{
    for (const std::string& n : {name, name + ".gz"}) {
        if (open_file(n, "rb")) return n;
    }
    return "";
}

// Closes the file on every return. The file found is opened by its literal
// name; a gzip one is decompressed into memory, as far as the table (the
// second unit), and read there.
class FitsFile {
public:
    FitsFile(const std::string& name, int& status)
    {
        const std::string disk = disk_name(name);
        file_.open(disk.empty() ? name : disk, &status, 2);
    }
    fitsfile* get() const { return file_.get(); }

private:
    FitsReadFile file_;
};

// True for the column keywords whose values are texts: TTYPEn, TFORMn,
// TUNITn, TDISPn and TDIMn.
bool text_column_key(const char* card)
{
    for (const char* key : {"TTYPE", "TFORM", "TUNIT", "TDISP", "TDIM"}) {
        const size_t n = strlen(key);
        if (strncmp(card, key, n) == 0 && card[n] >= '1' && card[n] <= '9') return true;
    }
    return false;
}

// CFITSIO copies the value of a column keyword that lacks its quotes into a
// fixed buffer without checking its length, so a damaged table header can
// overrun it while the unit is opened. The header of the second unit is
// read raw first; a text column keyword without a quoted value makes the
// file unreadable (status NO_QUOTE).
void check_table_header(fitsfile* f, int& status)
{
    LONGLONG head = 0, data = 0, next = 0;
    if (ffghadll(f, &head, &data, &next, &status) != 0) return;
    char block[2880];
    for (LONGLONG at = next; status == 0; at += sizeof block) {
        if (ffmbyt(f, at, REPORT_EOF, &status) != 0 || ffgbyt(f, sizeof block, block, &status) != 0) return;
        for (const char* card = block; card < block + sizeof block; card += 80) {
            if (strncmp(card, "END     ", 8) == 0) return;
            if (!text_column_key(card)) continue;
            const char* v = card + 10;
            while (v < card + 80 && *v == ' ') v++;
            if (strncmp(card + 8, "= ", 2) != 0 || v == card + 80 || *v != '\'') {
                status = NO_QUOTE;
                return;
            }
        }
    }
}

// SIMPLE, then the second unit. Returns false when SIMPLE is false.
bool open_table(fitsfile* f, int& status)
{
    int simple = 0;
    ffgkyl(f, "SIMPLE", &simple, nullptr, &status);
    if (status == 0 && !simple) return false;
    check_table_header(f, status);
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
    // ffgrsz works on whatever unit is current even after a failed move, so
    // it only runs on a table that was reached and read.
    if (status != 0) return status;
    long nrows = 0;
    ffgkyj(f.get(), "NAXIS2", &nrows, nullptr, &status);
    if (status != 0) return status;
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
    grow_or_exit(
        [&] {
            dbuf.resize(static_cast<size_t>(std::max(chunk, 1L)));
            jbuf.resize(static_cast<size_t>(std::max(chunk, 1L)));
        },
        "Out of memory!\n");
    int anynul = 0;
    for (long row = 1; row <= nrows && status == 0;) {
        const long k = std::min(chunk, nrows - row + 1);
        const size_t base = rows.size();
        grow_or_exit([&] { rows.resize(base + static_cast<size_t>(k)); }, "Out of memory!\n");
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
