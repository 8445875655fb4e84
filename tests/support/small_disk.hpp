// A small filesystem of the test's own, for writers that meet a full disk:
// a tmpfs of a given size (and, when asked, a given number of files)
// mounted on a temporary directory, unmounted with everything on it when
// the object goes. Mounting needs root; where it is refused, mounted() is
// false and why() says so for the test's skip message.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace vktest {

class SmallDisk {
public:
    // bytes of room (rounded up to whole pages by the kernel); inodes, when
    // not 0, bounds the number of files and directories on it.
    explicit SmallDisk(size_t bytes, size_t inodes = 0) : dir_("vk_disk_")
    {
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (inodes) options += ",nr_inodes=" + std::to_string(inodes);
        if (mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::string("cannot mount a small tmpfs here: ") + strerror(errno);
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
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // Takes all the room that is left with the file `name` (the writers'
    // next block then finds no space), or all but `leave` bytes of it.
    void fill(const std::string& name, size_t leave = 0) const
    {
        const std::string p = dir_ / name;
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return;
        static const std::vector<char> block(4096, 'f');
        off_t size = 0;
        for (;;) {
            const ssize_t w = write(fd, block.data(), block.size());
            if (w <= 0) break;
            size += w;
        }
        const off_t keep = size > static_cast<off_t>(leave) ? size - static_cast<off_t>(leave) : 0;
        const bool trimmed = leave == 0 || ftruncate(fd, keep) == 0;
        close(fd);
        if (!trimmed) unlink(p.c_str());
    }

    // Takes every file slot that is left with empty files in the directory
    // `name` (a disk made with an inode bound): no new file can be made.
    void fill_inodes(const std::string& name) const
    {
        const std::string d = dir_ / name;
        if (mkdir(d.c_str(), 0700) != 0) return;
        for (int i = 0;; i++) {
            const int fd = open((d + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) break;
            close(fd);
        }
    }

private:
    TempDir dir_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace vktest
