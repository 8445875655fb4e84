// The image-list file: frame lines and marker lines, then every marker
// drawn on a canvas and every frame rendered.
#include <cstring>
#include <filesystem>

#include "blink.hpp"
#include "fits.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "imageacc.hpp"
#include "markers.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    fuzz::Field field;
    field.width = 48;
    fuzz::write_field(field, "a", false);
    field.width = 32;
    fuzz::write_field(field, "b", false);
    std::filesystem::create_directories("sub.d");
    fuzz::write_file("sub.d/b.fits", fuzz::read_file("b.fits"));
    if (fuzz::writing_seeds()) {
        fuzz::seed("frames", "a.fits 0 0\n10 20 5 A\nb.fits 2.5 -1\n30 40 6 B blue box\n");
        fuzz::seed("kinds", "1 2 3 early\na.fits 0 0\nb.fits 0 0 \ntwo words\n1 2 3 a b c seven\n"
                            "10 20 5 A Blue DiamonD\n11 21 5 B pink\n12 22 5 C green uptriangle\n13 23 4.5 D");
        fuzz::seed("missing", "gone.fits 1 1\n5 5 5 x\na.fits -3 7\n47 31 2 edge red downtriangle\n");
        fuzz::seed("below", "sub.d/b.fits 1 2\n3 4 5 low green\n./a.fits 0 0\nsub.d//b.fits 0 0\n1 1 1 x\n"
                            "none/b.fits 0 0\n2 2 2 y\n");
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Frame lines name files of the working directory or below it only.
    if (!fuzz::names_stay_here(data, size)) return 0;
    // A binary file (a NUL byte, a FITS header) ends the program before any
    // of it is used; the unit tests cover that path.
    if (memchr(data, '\0', size) != nullptr || (size >= 9 && memcmp(data, "SIMPLE  =", 9) == 0)) return 0;
    init_globals();
    install_null_hooks();
    fuzz::write_file("list", data, size);
    load_file("list");
    for (int n = 0; n < state.nframes; n++) {
        const CanvasGeometry g = canvas_geometry(frame[n], 97, 61);
        std::vector<uint8_t> levels;
        render_levels(frame, n, g, levels);
        for (int k = 0; k < frame[n].nobj; k++) marker_drawing(frame[n], k, g);
    }
    return 0;
}
