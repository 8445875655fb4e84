// Streams that always close, lines of any length, and the one writer of
// every file the user owns. The stream and line kit is header only; the
// writer lives in files.cpp, which the standalone converter compiles too
// (standard library and POSIX only).
//
// Every stream the program opens itself is held in a FilePtr, so that no
// return path can leave it open; writers that must know whether the close
// succeeded call close_file(). Lines are read into std::string, so no line
// is ever cut at a buffer size.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Closes the stream it holds when it goes out of scope.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f) fclose(f);
    }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// fopen(name, mode); empty when the file cannot be opened.
inline FilePtr open_file(const std::string& name, const char* mode)
{
    return FilePtr(fopen(name.c_str(), mode));
}

// Closes the stream now and empties f; returns fclose()'s result (0 when f
// was already empty), so a writer sees a failed final flush.
inline int close_file(FilePtr& f)
{
    FILE* p = f.release();
    return p ? fclose(p) : 0;
}

// Reads the next line of in into line: true when a line was read (the last
// one may lack its line end), false at end of input with nothing read.
// With keep_end the '\n' that ended the line stays at its end.
inline bool read_line(FILE* in, std::string& line, bool keep_end = false)
{
    line.clear();
    int c;
    while ((c = getc(in)) != EOF) {
        if (c == '\n') {
            if (keep_end) line.push_back('\n');
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

// ---- Writing a file the user owns ----
//
// Settings, star lists, message and report files and the converter's
// outputs are all written here, whole, with one policy:
// - a symbolic link is followed and the file it names is written (the link
//   stays a link);
// - an existing file keeps its permission bits; a new one is created with
//   new_mode less the umask, as open() would;
// - a target the user may not write, or that is not a regular file, is
//   refused and left as it is;
// - normally the new contents go to a temporary file beside the target,
//   are flushed to the disk and renamed onto it, so the target holds either
//   its old or its new contents, never a part;
// - when the directory takes no new file but the file itself may be
//   written, a single file is rewritten in place (truncated, written,
//   flushed, each step checked); should that fail, the old contents are
//   written back. Files that belong together are never rewritten in place:
//   such a directory is refused, and the files are left as they were;
// - files that belong together: a temporary file beside a target that a
//   killed writer left behind (no writer holds it any more) is removed when
//   that target is written next;
// - whenever the result is not USERFILE_OK, errno holds the system's reason
//   (ENOSPC, EACCES, EISDIR ...), for the caller's message.

// Results of write_user_file and write_user_files.
enum UserFileStatus : int {
    USERFILE_OK = 0,
    USERFILE_REFUSED = 1,  // may not be written, no regular file, or no file can be made there; untouched
    USERFILE_FAILED = 2,   // a write, the flush or the rename failed; the old contents are kept
};

// The mode a new file is created with before the umask: readable and
// writable by all, and by the user alone for files that may hold private
// values (the settings file).
constexpr mode_t USERFILE_PUBLIC = 0666;
constexpr mode_t USERFILE_PRIVATE = 0600;

// One file to write: its path (as the user named it), the bytes it is to
// hold (not copied: they must outlive the call) and the mode a new file
// gets.
struct UserFile {
    std::string path;
    std::string_view contents;
    mode_t new_mode = USERFILE_PUBLIC;
};

// Writes contents to path as described above. Returns USERFILE_OK,
// USERFILE_REFUSED or USERFILE_FAILED; the caller shows its own message.
int write_user_file(const std::string& path, std::string_view contents, mode_t new_mode = USERFILE_PUBLIC);

// Writes files that belong together (a catalog zone and its index): every
// one is prepared first (its temporary file written and flushed), and only
// when all of them are ready are they put in place, in order. A refusal or
// failure while preparing leaves every target untouched. Returns the status
// of the first file that did not succeed, its index in *failed (when
// failed is given), or USERFILE_OK.
int write_user_files(const std::vector<UserFile>& files, size_t* failed = nullptr);

// Writes a file too large to hold in memory (an image with a new header):
// produce() writes the whole contents to fd, the descriptor of the new file
// at its start, and returns false (errno set) when it could not. The policy
// is the one of files that belong together: the target is never rewritten
// in place (a directory that takes no new file is refused), and a temporary
// file a killed writer left beside it is removed; the new file keeps the
// owner and group of the old one where the user may give them. When the
// result is not USERFILE_OK, errno holds the system's reason.
int write_user_file_by(const std::string& path, const std::function<bool(int fd)>& produce,
                       mode_t new_mode = USERFILE_PUBLIC);

// The file that path names once every symbolic link at its end has been
// followed, as the writer above writes it (a link's relative target counts
// from the link's directory; the file need not exist). False for a loop or
// a link that cannot be read.
bool resolve_links(const std::string& path, std::string& target);

// A writer's message followed by the system's reason for error (an errno):
// "Can not write file a.dat! (No space left on device)".
inline std::string with_reason(const std::string& text, int error)
{
    return text + " (" + strerror(error) + ")";
}

// For tests only: when set, called by write_user_files after the file of
// the given index was put in place and before the next one is, so that a
// test can stop the writer there (as a kill would).
extern void (*user_files_between_commits)(size_t committed);

// ---- Telling whether two names are one file ----

// The device and inode of an existing file (a symbolic link followed).
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// The identity of the file path names; false when there is none (no such
// file, or it cannot be looked at).
bool file_id(const std::string& path, FileId& id);

// True when both names reach the same existing file: the same name, two
// spellings of one path (./a and a), a hard link or a symbolic link.
bool same_file(const std::string& a, const std::string& b);
