// Shared pieces of the fuzz targets: a private working directory, whole-file
// helpers, the seed corpus switch and a way to survive the batch paths that
// end the program with exit().
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// Where exit() jumps back to while survive() runs; null otherwise.
extern std::jmp_buf* exit_target;

// Runs f; false when the code under test called exit() (which then returns
// here instead of ending the fuzzer). Objects on the abandoned frames are not
// destroyed: the targets that can exit run without leak detection.
template <class F>
bool survive(F&& f)
{
    std::jmp_buf here;
    std::jmp_buf* outer = exit_target;
    exit_target = &here;
    if (setjmp(here) != 0) {
        exit_target = outer;
        return false;
    }
    f();
    exit_target = outer;
    return true;
}

// A fresh private directory made on the first call, which also becomes the
// working directory; standard input is /dev/null from then on.
const std::string& work_dir();

void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const uint8_t* data, size_t size);
std::string read_file(const std::string& path);

// True when the target was started to write its seed corpus (the directory
// in VK_FUZZ_SEEDS) instead of fuzzing.
bool writing_seeds();
// Adds one input to the seed corpus.
void seed(const std::string& name, const std::string& bytes);
// Ends a seed-writing run (status 0).
[[noreturn]] void seeds_done();

}  // namespace fuzz

namespace fuzz {

// Closes the file descriptors opened since the matching open_fds() call:
// what a batch path abandoned by exit() left open.
std::vector<int> open_fds();
void close_new_fds(const std::vector<int>& before);

// A small generated sky field in the working directory: NAME.fits (a
// width x width image with stars and a header WCS) and, on request, the
// field's stars as catalogs below usno/, act/ and gsc/{north,south}.
struct Field {
    double ra = 150.0, dec = 30.0;   // centre
    int width = 128;
    double scale = 1.5;              // arcseconds per pixel
};
void write_field(const Field& field, const std::string& name, bool catalogs);

}  // namespace fuzz
