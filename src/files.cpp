// The writer of the files the user owns (see files.hpp). Only the standard
// library and POSIX, so that the standalone converter builds it as well.
#include "files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <list>

void (*user_files_between_commits)(size_t committed) = nullptr;

namespace {

// The kernel gives up after this many links in a row too.
constexpr int kMaxLinks = 40;

// A temporary file is named after its target with this between the name
// and mkostemp's six characters, so that one left by a killed writer can be
// told from the user's own files.
constexpr const char* kTempInfix = ".tmp.";
constexpr size_t kTempRandom = 6;

mode_t current_umask()
{
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

bool write_all(int fd, const char* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// The whole file into text; false when it cannot be read.
bool read_all(const std::string& path, std::string& text)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    text.clear();
    char buf[65536];
    bool ok = true;
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        text.append(buf, static_cast<size_t>(r));
    }
    close(fd);
    return ok;
}

// The file that path names once every symbolic link at its end has been
// followed (a link's relative target counts from the link's directory; the
// file need not exist). False for a loop or a link that cannot be read.
bool follow_links(std::string path, std::string& target)
{
    for (int hops = 0; hops <= kMaxLinks; hops++) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            target = path;
            return true;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), &link[0], link.size());
        // A link that grew since lstat is simply read again.
        if (n < 0) return false;
        if (static_cast<size_t>(n) >= link.size()) continue;
        link.resize(static_cast<size_t>(n));
        if (link.empty()) return false;
        const size_t slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    return false;
}

std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// True when name is a temporary file of the target whose last component is
// base: base, the infix and mkostemp's six letters or digits.
bool temporary_of(const std::string& name, const std::string& base)
{
    const std::string stem = base + kTempInfix;
    if (name.size() != stem.size() + kTempRandom || name.compare(0, stem.size(), stem) != 0) return false;
    for (size_t i = stem.size(); i < name.size(); i++)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// Removes the temporary files of target that killed writers left behind.
// A writer holds a lock on its temporary file until it is renamed, so one
// still being written is never taken; nor is a file of another user.
void remove_stale_temporaries(const std::string& target)
{
    const std::string dir = directory_of(target);
    const size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d))
        if (temporary_of(e->d_name, base)) stale.emplace_back(dir + "/" + e->d_name);
    closedir(d);
    for (const std::string& path : stale) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            flock(fd, LOCK_EX | LOCK_NB) == 0)
            unlink(path.c_str());
        close(fd);
    }
}

// True when the directory's sticky bit will keep this user from renaming a
// file onto the existing target (owned by someone else in a directory of
// someone else's); root may.
bool sticky_keeps_out(const std::string& target, const struct stat& st)
{
    struct stat dir;
    if (stat(directory_of(target).c_str(), &dir) != 0) return false;
    const uid_t me = geteuid();
    return (dir.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && dir.st_uid != me;
}

// Flushes the directory entry of a rename; a failure here loses nothing
// that the rename has not already made visible, so it is not reported.
void sync_directory_of(const std::string& path)
{
    const int fd = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// One target between preparing and putting in place. Whatever is not
// committed is undone when it goes away: its descriptor closed, its
// temporary file removed. error() is the errno of the step that failed.
class Pending {
public:
    Pending() = default;
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending()
    {
        if (fd_ >= 0) close(fd_);
        if (!tmp_.empty()) unlink(tmp_.c_str());
    }

    int error() const { return error_; }

    // Resolves the target, refuses what may not be written and, beside the
    // target, writes and flushes the temporary file. With together (one of
    // several files that belong together) the target is never to be
    // rewritten in place: a directory that takes no new file is refused.
    // With produce, the contents are what it writes to the temporary file.
    int prepare(const UserFile& file, bool together, const std::function<bool(int)>* produce = nullptr)
    {
        contents_ = file.contents;
        if (file.path.empty()) return refused(ENOENT);
        errno = 0;
        if (!follow_links(file.path, target_)) return refused(errno == 0 || errno == ENOENT ? ELOOP : errno);
        struct stat st;
        const bool exists = stat(target_.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) return refused(errno);
        if (exists && !S_ISREG(st.st_mode)) return refused(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return refused(errno);
        if (exists && together && sticky_keeps_out(target_, st)) return refused(EPERM);

        // Only files that belong together look for what a killed writer
        // left: a batch run saves one file per image into directories of
        // thousands, where every save would read the whole directory.
        if (together) remove_stale_temporaries(target_);
        if (!make_temporary()) {
            if (!exists || together) return refused(errno);
            // No new file can be made in the directory, but the file itself
            // may be written: it is rewritten in place at commit.
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) return refused(errno);
            in_place_ = true;
            return USERFILE_OK;
        }
        // mkostemp makes the file private; give it the target's mode, or the
        // one a plain create would.
        const mode_t mode = exists ? (st.st_mode & 07777) : (file.new_mode & ~current_umask());
        // A copy of a large file (an image) keeps its owner and group as far
        // as the user may give them, as a rewrite in place did.
        if (exists && produce && fchown(fd_, st.st_uid, st.st_gid) != 0 &&
            fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
            // Neither may be given: the copy is the user's own.
        }
        if (fchmod(fd_, mode) != 0) return failed(errno);
        const bool written = produce ? (*produce)(fd_) : write_all(fd_, contents_.data(), contents_.size());
        if (!written || fsync(fd_) != 0) return failed(errno);
        return USERFILE_OK;
    }

    // Puts the new contents in place.
    int commit(bool together)
    {
        if (in_place_) return rewrite_in_place();
        // The temporary file stays open, and so locked, until it is renamed.
        if (rename(tmp_.c_str(), target_.c_str()) != 0) {
            const int why = errno;
            // A sticky directory lets a file be made beside another user's
            // file but not replace it: a single file that may be written is
            // then rewritten in place, as in a read-only directory.
            if (together || (why != EPERM && why != EACCES)) return failed(why);
            close(fd_);
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) return failed(errno);
            return rewrite_in_place();
        }
        tmp_.clear();
        // Written and flushed before the rename: closing it loses nothing.
        close(fd_);
        fd_ = -1;
        sync_directory_of(target_);
        return USERFILE_OK;
    }

private:
    int refused(int why)
    {
        error_ = why;
        return USERFILE_REFUSED;
    }
    int failed(int why)
    {
        error_ = why;
        return USERFILE_FAILED;
    }

    // Makes and locks the temporary file beside the target (fd_, tmp_);
    // false with errno set when the directory takes no new file.
    bool make_temporary()
    {
        for (int tries = 0; tries < 10; tries++) {
            std::string tmpl = target_ + kTempInfix + std::string(kTempRandom, 'X');
            const int fd = mkostemp(&tmpl[0], O_CLOEXEC);
            if (fd < 0) return false;
            // Between mkostemp and the lock another writer's clean-up may
            // have taken the new file for a stale one: then make another.
            struct stat mine, named;
            if (flock(fd, LOCK_EX) == 0 && fstat(fd, &mine) == 0 && stat(tmpl.c_str(), &named) == 0 &&
                mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
                fd_ = fd;
                tmp_ = tmpl;
                return true;
            }
            close(fd);
        }
        errno = EAGAIN;
        return false;
    }

    int rewrite_in_place()
    {
        // Kept so that a failed rewrite can give the file back what it held
        // (unless the file may be written but not read).
        std::string old;
        const bool have_old = read_all(target_, old);
        bool ok = ftruncate(fd_, 0) == 0 && write_all(fd_, contents_.data(), contents_.size()) && fsync(fd_) == 0;
        const int why = errno;
        if (!ok && have_old && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0 &&
            write_all(fd_, old.data(), old.size()))
            fsync(fd_);
        if (close(fd_) != 0 && ok) {
            ok = false;
            error_ = errno;
        } else if (!ok) {
            error_ = why;
        }
        fd_ = -1;
        return ok ? USERFILE_OK : USERFILE_FAILED;
    }

    std::string target_, tmp_;
    std::string_view contents_;
    int fd_ = -1;
    int error_ = 0;
    bool in_place_ = false;
};

}  // namespace

int write_user_files(const std::vector<UserFile>& files, size_t* failed)
{
    const bool together = files.size() > 1;
    int status = USERFILE_OK, why = 0;
    {
        // A list: a Pending never moves once made.
        std::list<Pending> pending;
        for (size_t i = 0; i < files.size() && status == USERFILE_OK; i++) {
            pending.emplace_back();
            status = pending.back().prepare(files[i], together);
            why = pending.back().error();
            if (status != USERFILE_OK && failed) *failed = i;
        }
        size_t i = 0;
        for (auto p = pending.begin(); p != pending.end() && status == USERFILE_OK; ++p, ++i) {
            if (i > 0 && user_files_between_commits) user_files_between_commits(i - 1);
            status = p->commit(together);
            why = p->error();
            if (status != USERFILE_OK && failed) *failed = i;
        }
    }
    // Set after the clean-up above, which may change errno.
    if (status != USERFILE_OK) errno = why;
    return status;
}

int write_user_file(const std::string& path, std::string_view contents, mode_t new_mode)
{
    return write_user_files({UserFile{path, contents, new_mode}});
}

int write_user_file_by(const std::string& path, const std::function<bool(int fd)>& produce, mode_t new_mode)
{
    int status = USERFILE_OK, why = 0;
    {
        Pending pending;
        status = pending.prepare(UserFile{path, {}, new_mode}, true, &produce);
        if (status == USERFILE_OK) status = pending.commit(true);
        why = pending.error();
    }
    // Set after the clean-up above, which may change errno.
    if (status != USERFILE_OK) errno = why;
    return status;
}

bool resolve_links(const std::string& path, std::string& target) { return follow_links(path, target); }

bool file_id(const std::string& path, FileId& id)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return true;
}

bool same_file(const std::string& a, const std::string& b)
{
    FileId x, y;
    return file_id(a, x) && file_id(b, y) && x == y;
}
