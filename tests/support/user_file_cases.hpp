// The targets every writer of a user file is tried on: a plain file, a new
// one, a symbolic link into a dotfiles directory, a private file, a
// write-protected file and a read-only directory (with and without the
// file). Each case is set up in a fresh directory; check() then says
// whether the writer did what the case expects: written with the mode kept
// (or the new-file mode), the link still a link, a refused target
// untouched, and no temporary file left anywhere. FileSizeLimit makes
// the writes fail part way.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace vktest {

// Lowers the file-size limit while alive, so that writes beyond `bytes`
// fail (EFBIG; the signal it raises is ignored meanwhile). Works for root.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct rlimit old_;
    void (*old_handler_)(int);
};

enum class Target { Plain, New, Link, Private, ReadOnly, ReadOnlyDir, ReadOnlyDirNew };

struct TargetCase {
    const char* what;
    Target kind;
    bool written;        // the writer succeeds and the new contents arrive
    bool non_root_only;  // root may write whatever it likes: meaningless as root
};

inline const std::vector<TargetCase>& target_cases()
{
    static const std::vector<TargetCase> cases = {
        {"plain file (0640)", Target::Plain, true, false},
        {"new file", Target::New, true, false},
        {"symbolic link to a 0600 dotfile", Target::Link, true, false},
        {"private file (0600)", Target::Private, true, false},
        {"write-protected file (0444)", Target::ReadOnly, false, true},
        {"writable file in a read-only directory", Target::ReadOnlyDir, true, true},
        {"new file in a read-only directory", Target::ReadOnlyDirNew, false, true},
    };
    return cases;
}

// True (after a note in the test log) when the case means nothing for the
// user running the test.
inline bool skip_case(const TargetCase& c)
{
    if (!c.non_root_only || geteuid() != 0) return false;
    std::cout << "(case left out as root: " << c.what << ")\n";
    return true;
}

inline mode_t mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

inline mode_t umasked(mode_t mode)
{
    const mode_t mask = umask(0);
    umask(mask);
    return mode & ~mask;
}

inline std::vector<std::string> entries_of(const std::string& dir)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// One case set up for the given file names, each holding `old` where the
// case has a file. Files the test adds itself (an input) are made before
// lock() and named as extras to check().
class TargetSetup {
public:
    TargetSetup(const TargetCase& c, const std::vector<std::string>& names, const std::string& old = "old contents\n")
        : case_(c), names_(names), old_(old)
    {
        if (c.kind == Target::Link) std::filesystem::create_directory(dir_ / "dotfiles");
        for (const std::string& n : names) {
            switch (c.kind) {
            case Target::New:
            case Target::ReadOnlyDirNew: break;
            case Target::Link:
                write_file(dir_ / ("dotfiles/" + n), old);
                chmod((dir_ / ("dotfiles/" + n)).c_str(), 0600);
                std::filesystem::create_symlink("dotfiles/" + n, dir_ / n);
                break;
            default:
                write_file(dir_ / n, old);
                chmod((dir_ / n).c_str(), c.kind == Target::Private ? 0600 : c.kind == Target::ReadOnly ? 0444 : 0640);
            }
        }
    }
    ~TargetSetup() { chmod(dir_.path().c_str(), 0700); }
    TargetSetup(const TargetSetup&) = delete;
    TargetSetup& operator=(const TargetSetup&) = delete;

    // Makes the directory read-only for the two cases that want it.
    void lock()
    {
        if (case_.kind == Target::ReadOnlyDir || case_.kind == Target::ReadOnlyDirNew)
            chmod(dir_.path().c_str(), 0555);
    }
    const std::string& dir() const { return dir_.path(); }
    std::string path(const std::string& name) const { return dir_ / name; }

    // After the writer ran: each name holds expected[name] (when the case is
    // written) or what it held before, with the mode the case says; a new
    // file has new_mode less the umask. The directory holds the names (as
    // far as they exist), the extras and nothing else.
    void check(const std::map<std::string, std::string>& expected, mode_t new_mode,
               const std::vector<std::string>& extras = {}) const
    {
        SCOPED_TRACE(case_.what);
        const bool fresh = case_.kind == Target::New || case_.kind == Target::ReadOnlyDirNew;
        std::vector<std::string> want = extras;
        for (const std::string& n : names_) {
            SCOPED_TRACE(n);
            const std::string real = case_.kind == Target::Link ? dir_ / ("dotfiles/" + n) : dir_ / n;
            if (case_.written || !fresh) want.push_back(n);
            if (case_.kind == Target::Link) { EXPECT_TRUE(std::filesystem::is_symlink(dir_ / n)); }
            if (!case_.written && fresh) {
                EXPECT_FALSE(std::filesystem::exists(real));
                continue;
            }
            auto e = expected.find(n);
            ASSERT_NE(e, expected.end());
            EXPECT_EQ(read_file(real), case_.written ? e->second : old_);
            mode_t mode = 0640;
            switch (case_.kind) {
            case Target::New: mode = umasked(new_mode); break;
            case Target::Link:
            case Target::Private: mode = 0600; break;
            case Target::ReadOnly: mode = 0444; break;
            default: break;
            }
            EXPECT_EQ(mode_of(real), mode);
        }
        if (case_.kind == Target::Link) {
            std::vector<std::string> real = names_;
            std::sort(real.begin(), real.end());
            EXPECT_EQ(entries_of(dir_ / "dotfiles"), real);
            want.push_back("dotfiles");
        }
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries_of(dir_.path()), want);
    }

private:
    TargetCase case_;
    std::vector<std::string> names_;
    std::string old_;
    TempDir dir_;
};

}  // namespace vktest
