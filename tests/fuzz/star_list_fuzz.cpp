// Star-list files: loaded onto a frame and saved again, then given to the
// batch matcher with a USNO catalog of the field.
#include <cstring>

#include "blink.hpp"
#include "fits.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "noninteractive.hpp"

namespace {

void run_catalog()
{
    init_globals();
    state.interactive = 0;
    const char* args[] = {"catalog", "-f", "x.dat", "-c", "usno:usno", "-n", "6", nullptr};
    make_catalog(7, const_cast<char**>(args));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    fuzz::Field field;
    fuzz::write_field(field, "x", true);
    if (fuzz::writing_seeds()) {
        // The program's own lists of the field: detected, then matched.
        init_globals();
        install_batch_hooks();
        state.interactive = 0;
        const int k = load_new_frame("x.fits");
        detect_stars(frame, k);
        star_list(frame, k);
        remove_frame(frame, k);
        fuzz::seed("detected", fuzz::read_file("x.dat"));
        if (fuzz::survive(run_catalog)) fuzz::seed("matched", fuzz::read_file("x.dat"));
        Star s = blank_image_star();
        s.index = 99;
        s.x = 1e300;
        s.y = 5;
        s.flux = 100;
        fuzz::seed("wide", star_list_header("x.fits", 2451545.0, 1.5f) + star_list_line(s, true, &s));
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The header names an image of the working directory only.
    if (memchr(data, '/', size) != nullptr) return 0;
    const std::vector<int> fds = fuzz::open_fds();
    bool ended = false;

    fuzz::write_file("x.dat", data, size);
    init_globals();
    install_null_hooks();
    state.interactive = 0;
    ended |= !fuzz::survive([] {
        const int k = load_new_frame("x.fits");
        if (k < 0) return;
        load_star_list(frame, k);
        star_list(frame, k);
        remove_frame(frame, k);
    });

    fuzz::write_file("x.dat", data, size);
    ended |= !fuzz::survive(run_catalog);
    if (ended) fuzz::close_new_fds(fds);
    return 0;
}
