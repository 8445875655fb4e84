// The writer of the files the user owns (see files.hpp). Only the standard
// library and POSIX, so that the standalone converter builds it as well.
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <list>

namespace {

// The kernel gives up after this many links in a row too.
constexpr int kMaxLinks = 40;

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

// Flushes the directory entry of a rename; a failure here loses nothing
// that the rename has not already made visible, so it is not reported.
void sync_directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// One target between preparing and putting in place. Whatever is not
// committed is undone when it goes away: its descriptor closed, its
// temporary file removed.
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

    // Resolves the target, refuses what may not be written and, beside the
    // target, writes and flushes the temporary file. Contents come from
    // produce when it is given, else from file.contents; with produce the
    // target is never rewritten in place.
    int prepare(const UserFile& file, const std::function<bool(int)>* produce = nullptr)
    {
        contents_ = file.contents;
        may_rewrite_ = produce == nullptr;
        if (file.path.empty() || !follow_links(file.path, target_)) return refused(file.path.empty() ? ENOENT : ELOOP);
        struct stat st;
        const bool exists = stat(target_.c_str(), &st) == 0;
        if (!exists && errno != ENOENT) return refused(errno);
        if (exists && !S_ISREG(st.st_mode)) return refused(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
        if (exists && faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) return refused(errno);

        std::string tmpl = target_ + ".XXXXXX";
        fd_ = mkostemp(&tmpl[0], O_CLOEXEC);
        if (fd_ < 0) {
            const int why = errno;
            if (!exists || !may_rewrite_) return refused(why);
            // No new file can be made in the directory, but the file itself
            // may be written: it is rewritten in place at commit.
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) return refused(errno);
            in_place_ = true;
            return USERFILE_OK;
        }
        tmp_ = tmpl;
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
    int commit()
    {
        if (in_place_) return rewrite_in_place();
        const int closed = close(fd_);
        fd_ = -1;
        if (closed != 0) return failed(errno);
        if (rename(tmp_.c_str(), target_.c_str()) != 0) {
            // A sticky directory lets a file be made beside another user's
            // file but not replace it: a file that may be written is then
            // rewritten in place, as in a read-only directory.
            const int why = errno;
            if ((why != EPERM && why != EACCES) || !may_rewrite_) return failed(why);
            fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) return failed(errno);
            return rewrite_in_place();
        }
        tmp_.clear();
        sync_directory_of(target_);
        return USERFILE_OK;
    }

    // The system's reason of the last refusal or failure (0: none known).
    int error() const { return error_; }

private:
    int rewrite_in_place()
    {
        // Kept so that a failed rewrite can give the file back what it held
        // (unless the file may be written but not read).
        std::string old;
        const bool have_old = read_all(target_, old);
        bool ok = ftruncate(fd_, 0) == 0 && write_all(fd_, contents_.data(), contents_.size()) && fsync(fd_) == 0;
        if (!ok) error_ = errno;
        if (!ok && have_old && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0 &&
            write_all(fd_, old.data(), old.size()))
            fsync(fd_);
        if (close(fd_) != 0 && ok) {
            ok = false;
            error_ = errno;
        }
        fd_ = -1;
        return ok ? USERFILE_OK : USERFILE_FAILED;
    }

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

    std::string target_, tmp_;
    std::string_view contents_;
    int fd_ = -1;
    int error_ = 0;
    bool in_place_ = false;
    bool may_rewrite_ = true;
};

}  // namespace

int write_user_files(const std::vector<UserFile>& files, size_t* failed)
{
    // A list: a Pending never moves once made.
    std::list<Pending> pending;
    for (size_t i = 0; i < files.size(); i++) {
        pending.emplace_back();
        const int status = pending.back().prepare(files[i]);
        if (status != USERFILE_OK) {
            if (failed) *failed = i;
            return status;
        }
    }
    size_t i = 0;
    for (Pending& p : pending) {
        const int status = p.commit();
        if (status != USERFILE_OK) {
            if (failed) *failed = i;
            return status;
        }
        i++;
    }
    return USERFILE_OK;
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
        status = pending.prepare(UserFile{path, {}, new_mode}, &produce);
        if (status == USERFILE_OK) status = pending.commit();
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
