// Star-list files: loaded onto a frame and saved again, then given to the
// batch matcher with a USNO catalog of the field.
#include <cstring>
#include <filesystem>

#include "blink.hpp"
#include "fits.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "noninteractive.hpp"

namespace {

// The batch matcher on x.dat; true when it ran through.
bool run_catalog()
{
    init_globals();
    const char* args[] = {"catalog", "-f", "x.dat", "-c", "usno:usno", "-n", "6", nullptr};
    return make_catalog(7, const_cast<char**>(args)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    fuzz::Field field;
    fuzz::write_field(field, "x", true);
    // The field's image below a directory too, for lists that name it so.
    std::filesystem::create_directories("sub.d");
    fuzz::write_file("sub.d/x.fits", fuzz::read_file("x.fits"));
    if (fuzz::writing_seeds()) {
        // The program's own lists of the field: detected, then matched.
        init_globals();
        install_batch_hooks();
        const int k = load_new_frame("x.fits");
        detect_stars(frame, k);
        star_list(frame, k);
        remove_frame(frame, k);
        fuzz::seed("detected", fuzz::read_file("x.dat"));
        if (run_catalog()) fuzz::seed("matched", fuzz::read_file("x.dat"));
        Star s = blank_image_star();
        s.index = 99;
        s.x = 1e300;
        s.y = 5;
        s.flux = 100;
        fuzz::seed("wide", star_list_header("x.fits", 2451545.0, 1.5f) + star_list_line(s, true, &s));
        std::string list = fuzz::read_file("x.dat");
        fuzz::seed("below", star_list_header("sub.d/x.fits", 2451545.0, 0) + list.substr(list.find('\n') + 1));
        fuzz::seed("here", star_list_header("./x.fits", 2451545.0, 0) + list.substr(list.find('\n') + 1));
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header names an image of the working directory or below it only.
    if (!fuzz::names_stay_here(data, size)) return 0;
    fuzz::write_file("x.dat", data, size);
    init_globals();
    install_null_hooks();
    // The field's own image always loads, and its list is always writable.
    const int k = load_new_frame("x.fits");
    if (k < 0) abort();
    load_star_list(frame, k);
    if (star_list(frame, k) != VK_OK) abort();
    remove_frame(frame, k);

    fuzz::write_file("x.dat", data, size);
    run_catalog();
    return 0;
}
