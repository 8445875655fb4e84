// Streams that always close and lines of any length (header only, so that
// the standalone converter uses it too).
//
// Every stream the program opens itself is held in a FilePtr, so that no
// return path can leave it open; writers that must know whether the close
// succeeded call close_file(). Lines are read into std::string, so no line
// is ever cut at a buffer size.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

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
