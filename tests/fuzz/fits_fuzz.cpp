// A FITS file loaded and searched for stars as the batch detection does it:
// load, detect, write the star list, remove the frame. Images are kept
// small (at most 256 x 256 pixels) so that each input runs in milliseconds.
#include <fitsio.h>

#include "blink.hpp"
#include "fits.hpp"
#include "fitsopen.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "support/small_fits.hpp"

namespace {

// False when the file holds an image larger than the fuzzing keeps to.
bool small_image(const std::string& path)
{
    int status = 0;
    FitsReadFile f;
    if (f.open_header(path, &status) != 0) return true;  // the loader's failure
    int naxis = 0;
    long naxes[9] = {0};
    ffgidm(f.get(), &naxis, &status);
    if (status != 0 || naxis < 1 || naxis > 9) return true;
    ffgisz(f.get(), naxis, naxes, &status);
    if (status != 0) return true;
    long long pixels = 1;
    for (int i = 0; i < naxis; i++) {
        if (naxes[i] < 0 || naxes[i] > 65536) return false;
        pixels *= std::max(naxes[i], 1L);
        if (pixels > 256 * 256) return false;
    }
    return true;
}

void keys_of_a_night(fitsfile* f, int* status)
{
    ffukys(f, "DATE-OBS", "2001-03-12T21:15:00", "", status);
    double exposure = 120;
    ffukyd(f, "EXPOSURE", exposure, 3, "", status);
    ffukys(f, "UT", "21:15:00", "", status);
    ffukys(f, "UT-END", "21:17:00", "", status);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    if (fuzz::writing_seeds()) {
        fuzz::Field field;
        field.width = 64;
        fuzz::write_field(field, "field", false);
        fuzz::seed("field", fuzz::read_file("field.fits"));
        const auto star = [](int x, int y) { return 100L + (std::abs(x - 20) < 2 && std::abs(y - 12) < 2 ? 9000 : 0); };
        const struct {
            const char* name;
            int bitpix;
        } kinds[] = {{"u8", BYTE_IMG}, {"s16", SHORT_IMG}, {"s32", LONG_IMG}, {"f32", FLOAT_IMG}, {"f64", DOUBLE_IMG}};
        for (const auto& k : kinds) {
            vktest::write_image("k.fits", 40, 24, star, keys_of_a_night, k.bitpix);
            fuzz::seed(k.name, fuzz::read_file("k.fits"));
        }
        vktest::write_image("z.fits", 40, 24, star, [](fitsfile* f, int* status) {
            double zero = 32768;
            ffukyd(f, "BZERO", zero, 1, "", status);
            ffukys(f, "DATE-OBS", "12/03/99", "", status);
            ffukys(f, "UT-CENT", "01:02:03", "", status);
        });
        fuzz::seed("bzero", fuzz::read_file("z.fits"));
        vktest::write_raw("r.fits", {"SIMPLE  =                    T", "BITPIX  =                   16",
                                     "NAXIS   =                    2", "NAXIS1  =                    8",
                                     "NAXIS2  =                    4", "MATCHED =                    T"},
                          2880);
        fuzz::seed("raw", fuzz::read_file("r.fits"));
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::write_file("in.fits", data, size);
    if (!small_image("in.fits")) return 0;
    init_globals();
    install_batch_hooks();
    // A file that does not load leaves no frame behind; its texts are
    // printed as the batch detector prints them.
    std::vector<std::string> messages;
    const int k = load_new_frame("in.fits", messages);
    if (k < 0) {
        if (state.nframes != 0) abort();
        print_load_failure("in.fits", messages);
        return 0;
    }
    detect_stars(frame, k);
    // The star list beside the image is always writable here.
    if (star_list(frame, k) != VK_OK) abort();
    remove_frame(frame, k);
    return 0;
}
