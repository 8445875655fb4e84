// A small file system of a test's own, to run writers on a full disk or a
// read-only one: a tmpfs mounted on a fresh directory (the tests run as
// root; where mounting is not allowed the test skips with why()), filled up
// on request, unmounted when it goes out of scope. ReadOnlyFile puts one
// file on a read-only mount of itself, its directory left writable.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace vktest {

class SmallDisk {
public:
    // options as mount(8) takes them for tmpfs, e.g. "size=256k".
    explicit SmallDisk(const std::string& options = "size=256k") : dir_("vk_disk_")
    {
        if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_ = std::string("cannot mount a tmpfs for the test (") + strerror(errno) +
                   "): it needs root and a system that allows mounts";
        }
    }
    ~SmallDisk()
    {
        if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_ / name; }

    // Takes every byte left with the file "fill" (removed with the disk).
    void fill() const
    {
        FILE* f = fopen(file("fill").c_str(), "wb");
        if (!f) return;
        std::vector<char> block(4096, 'x');
        while (fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        for (char c = 'x'; fwrite(&c, 1, 1, f) == 1 && fflush(f) == 0;) {
        }
        fclose(f);
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : path_(path)
    {
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("cannot bind-mount a file for the test (") + strerror(errno) + ")";
            return;
        }
        bound_ = true;
        if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            why_ = std::string("cannot make a bind mount read-only (") + strerror(errno) + ")";
    }
    ~ReadOnlyFile()
    {
        if (bound_) umount2(path_.c_str(), MNT_DETACH);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool ready() const { return bound_ && why_.empty(); }
    const std::string& why() const { return why_; }

private:
    std::string path_, why_;
    bool bound_ = false;
};

}  // namespace vktest
