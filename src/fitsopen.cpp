// Read-only FITS opening with gzip files decompressed in memory.
#include "fitsopen.hpp"

// CFITSIO's gzip decompressor; its header has no C++ linkage block.
extern "C" {
#include <fitsio2.h>
}

#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "files.hpp"

namespace {

// The whole file when it starts with the gzip magic bytes; empty otherwise
// (also when it cannot be read).
std::vector<char> gzip_bytes(const std::string& name)
{
    std::vector<char> bytes;
    FilePtr file = open_file(name, "rb");
    if (!file) return bytes;
    FILE* in = file.get();
    unsigned char magic[2] = {0, 0};
    if (fread(magic, 1, 2, in) == 2 && magic[0] == 0x1f && magic[1] == 0x8b &&
        fseek(in, 0, SEEK_END) == 0) {
        const long size = ftell(in);
        if (size > 0 && fseek(in, 0, SEEK_SET) == 0) {
            bytes.resize(static_cast<size_t>(size));
            if (fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) bytes.clear();
        }
    }
    return bytes;
}

// First size for the decompressed copy: ISIZE, the last four bytes, is the
// unpacked size modulo 2^32. It is only a guess the decompressor grows
// from, so it is kept within what deflate can reach (about 1032 to 1) and
// a damaged trailer never asks for gigabytes up front.
size_t first_size(const std::vector<char>& packed)
{
    const size_t n = packed.size();
    size_t guess = 0;
    if (n >= 4)
        for (int i = 0; i < 4; i++) guess |= size_t(static_cast<unsigned char>(packed[n - 4 + i])) << (8 * i);
    return std::max<size_t>(std::min(guess, n * 1032), 2880);
}

// Deflate packs at most about 1032 to 1: the decompressor may grow its copy
// to that much of the packed size (a damaged stream would otherwise make it
// grow the copy for ever).
// The decompressor replaces its pointer with the result, so a refused
// growth frees the old copy here.
size_t grow_limit = 0;
void* limited_realloc(void* p, size_t n)
{
    if (n <= grow_limit) return realloc(p, n);
    free(p);
    return nullptr;
}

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

}  // namespace

int FitsReadFile::open(const std::string& name, int* status)
{
    if (*status != 0) return *status;
    close();
    std::vector<char> packed = gzip_bytes(name);
    if (packed.empty()) {
        fits_open_diskfile(&f_, literal_name(name).c_str(), READONLY, status);
    } else {
        size_ = first_size(packed);
        // CFITSIO grows this buffer with realloc and reads the file from it,
        // so it has to come from malloc.
        mem_ = static_cast<char*>(malloc(size_));
        if (!mem_) {
            ffpmsg("not enough memory to decompress the file");
            *status = MEMORY_ALLOCATION;
        } else {
            size_t used = 0;
            grow_limit = std::max<size_t>(packed.size() * 1032, 2880) + 2880;
            uncompress2mem_from_mem(packed.data(), packed.size(), &mem_, &size_, limited_realloc, &used, status);
            packed = std::vector<char>();
            if (*status == 0) {
                used_ = used;
                // The name given is only a label (no extended syntax).
                fits_open_memfile(&f_, "decompressed", READONLY, reinterpret_cast<void**>(&mem_), &used_, 0,
                                  nullptr, status);
            }
        }
    }
    if (*status != 0) {
        f_ = nullptr;
        close();
    } else {
        bytes_ = mem_ ? static_cast<long long>(used_) : static_cast<long long>(f_->Fptr->logfilesize);
    }
    return *status;
}

int FitsReadFile::close()
{
    int status = 0;
    if (f_ != nullptr) ffclos(f_, &status);
    f_ = nullptr;
    free(mem_);
    mem_ = nullptr;
    size_ = used_ = 0;
    bytes_ = 0;
    return status;
}
