// Shared pieces of the fuzz targets: a private working directory, whole-file
// helpers and the seed corpus switch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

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

// True when every file name the input may hold stays inside the working
// directory: it holds no "..", no '~' together with a '/', and every '/'
// follows a character that a directory name can end in (a letter, a digit,
// '.', '_', '-', '+' or such a '/'), so that no name begins with '/'. The
// targets whose inputs name files run only such inputs.
bool names_stay_here(const uint8_t* data, size_t size);

}  // namespace fuzz

namespace fuzz {

// A small generated sky field in the working directory: NAME.fits (a
// width x width image with stars and a header WCS) and, on request, the
// field's stars as catalogs below usno/, act/ and gsc/{north,south}.
struct Field {
    double ra = 150.0, dec = 30.0;   // centre
    int width = 128;
    double scale = 1.5;              // arcseconds per pixel
};
void write_field(const Field& field, const std::string& name, bool catalogs);

// The fields of the catalog targets: the field above, two across RA 0 and
// two around the poles (each window holds a pole).
std::vector<Field> sky_fields();
// Writes the images of the fields (sky0.fits, ...) and one set of catalogs
// of all their stars: usno/, act/, and the Guide Star Catalog three times,
// below gsc/ (binary tables), gsca/ (ASCII tables) and gscz/ (binary tables,
// gzip region files), each with north/ and south/ and the empty region files
// around both poles.
void write_sky(const std::vector<Field>& fields);

}  // namespace fuzz
