// One file put on a read-only mount of itself for a test (its directory
// stays writable), so that even root meets "Read-only file system" when it
// opens the file for writing; unmounted when the object goes. Mounting
// needs root; where it is refused, ready() is false and why() says so for
// the test's skip message.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vktest {

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : path_(path)
    {
        if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            why_ = std::string("cannot bind-mount a file here: ") + strerror(errno);
            return;
        }
        bound_ = true;
        if (mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            why_ = std::string("cannot make a bind mount read-only here: ") + strerror(errno);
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
