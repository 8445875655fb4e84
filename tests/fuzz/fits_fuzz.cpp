// A FITS file loaded and searched for stars as the batch detection does it:
// load, detect, write the star list, remove the frame; its header listed as
// the header viewer lists it, and a plate solution written into a copy of it
// by the header writer. The input is a plain file or, when it begins with
// the gzip magic bytes, a gzip file. Images that load are kept small (at
// most 256 x 256 pixels) so that each input runs in milliseconds; larger
// declared sizes run when the input cannot hold their data, so that the
// size refusals run without the memory such an image would take.
#include <fitsio.h>

#include <cstring>

#include "blink.hpp"
#include "field_compare/transrot.hpp"
#include "fits.hpp"
#include "fitsopen.hpp"
#include "fuzz_support.hpp"
#include "hooks.hpp"
#include "match_stars.hpp"
#include "newwcs.hpp"
#include "support/small_fits.hpp"

namespace {

// False when the file declares an image the fuzzing does not load: one
// larger than 256 x 256 pixels whose data the input could hold (a gzip
// input unpacks to at most about 1032 times its size). An image refused
// for its size, or whose data the input cannot hold, is refused before its
// pixels take any memory, and runs.
bool small_image(const std::string& path, size_t size, bool gzip)
{
    int status = 0;
    FitsReadFile f;
    if (f.open_header(path, &status) != 0) return true;  // the loader's failure
    int naxis = 0, bitpix = 0;
    LONGLONG naxes[9] = {0};
    ffgidm(f.get(), &naxis, &status);
    ffgidt(f.get(), &bitpix, &status);
    if (status != 0 || naxis < 1 || naxis > 9) return true;
    ffgiszll(f.get(), naxis, naxes, &status);
    if (status != 0) return true;
    long double pixels = 1;
    for (int i = 0; i < naxis; i++) pixels *= static_cast<long double>(std::max<LONGLONG>(naxes[i], 1));
    if (pixels <= 256 * 256) return true;
    // Beyond 2^30 pixels the loader refuses the size itself.
    if (pixels > static_cast<long double>(1LL << 30)) return true;
    const long double supply = static_cast<long double>(size) * (gzip ? 1100 : 1);
    // The streamed gzip path reserves the frame (2 bytes a pixel) first.
    return pixels * (std::abs(bitpix) / 8) > supply && pixels <= static_cast<long double>(1LL << 27);
}

void keys_of_a_night(fitsfile* f, int* status)
{
    ffukys(f, "DATE-OBS", "2001-03-12T21:15:00", "", status);
    double exposure = 120;
    ffukyd(f, "EXPOSURE", exposure, 3, "", status);
    ffukys(f, "UT", "21:15:00", "", status);
    ffukys(f, "UT-END", "21:17:00", "", status);
}

// Seeds each written as it is and as a gzip file.
void seed_both(const std::string& name, const std::string& bytes)
{
    fuzz::seed(name, bytes);
    if (!vktest::write_gzip("seed.gz", bytes)) abort();
    fuzz::seed(name + ".gz", fuzz::read_file("seed.gz"));
}

// A header with the cards given (each at most 80 characters) and END,
// padded to its block, then data bytes of zeros.
std::string raw_file(const std::vector<std::string>& cards, size_t data, const char* end = "END")
{
    std::string h;
    for (const std::string& c : cards) h += c + std::string(80 - c.size(), ' ');
    h += end + std::string(80 - strlen(end), ' ');
    h.resize((h.size() + 2879) / 2880 * 2880, ' ');
    return h + std::string(data, '\0');
}

std::vector<std::string> image_cards(int bitpix, const char* naxis1, const char* naxis2)
{
    auto right = [](const std::string& v) { return std::string(20 - std::min<size_t>(20, v.size()), ' ') + v; };
    return {"SIMPLE  =                    T", "BITPIX  = " + right(std::to_string(bitpix)),
            "NAXIS   =                    2", std::string("NAXIS1  = ") + right(naxis1),
            std::string("NAXIS2  = ") + right(naxis2)};
}

// The header writer on a copy of the loaded file: a solution for the
// frame's own catalog grid. A file it writes still loads, with the pixels
// it loaded with before.
void write_solution_to_copy(const uint8_t* data, size_t size, int k, const std::vector<uint16_t>& pixels)
{
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    if (gzip) return;  // the writer refuses compressed files; the loader reads them
    fuzz::write_file("w.fits", data, size);
    Frame& fr = frame[k];
    const std::string loaded = fr.filename;
    fr.filename = "w.fits";
    fr.map.ra = 150;
    fr.map.dec = 30;
    fr.map.rotation = 0;
    fr.map.nx = fr.info.width;
    fr.map.ny = fr.info.height;
    fr.map.width = fr.info.width * 1.5 / 3600;
    fr.map.height = fr.info.height * 1.5 / 3600;
    Transformation T;
    T.a = 1;
    T.e = 1;
    T.c = 0.5;
    T.f = -0.25;
    const int written = update_wcs(frame, k, T);
    fr.filename = loaded;
    if (written != VK_OK) return;
    std::vector<uint16_t> again;
    int32_t w = 0, h = 0;
    FitsHeaderInfo header;
    std::vector<std::string> messages;
    if (read_fits("w.fits", again, w, h, header, messages) != 0 || again != pixels) {
        fputs("the header writer changed what the file loads\n", stderr);
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::work_dir();
    if (fuzz::writing_seeds()) {
        fuzz::Field field;
        field.width = 64;
        fuzz::write_field(field, "field", false);
        seed_both("field", fuzz::read_file("field.fits"));
        const auto star = [](int x, int y) { return 100L + (std::abs(x - 20) < 2 && std::abs(y - 12) < 2 ? 9000 : 0); };
        const struct {
            const char* name;
            int bitpix;
        } kinds[] = {{"u8", BYTE_IMG}, {"s16", SHORT_IMG}, {"s32", LONG_IMG}, {"f32", FLOAT_IMG}, {"f64", DOUBLE_IMG}};
        for (const auto& k : kinds) {
            vktest::write_image("k.fits", 40, 24, star, keys_of_a_night, k.bitpix);
            seed_both(k.name, fuzz::read_file("k.fits"));
            // Short of the padding after its data, and of one data byte.
            const std::string whole = fuzz::read_file("k.fits");
            const size_t data_end = 2880 + size_t(40) * 24 * (std::abs(k.bitpix) / 8);
            seed_both(std::string(k.name) + "_unpadded", whole.substr(0, data_end));
            seed_both(std::string(k.name) + "_short", whole.substr(0, data_end - 1));
        }
        vktest::write_image("z.fits", 40, 24, star, [](fitsfile* f, int* status) {
            double zero = 32768;
            ffukyd(f, "BZERO", zero, 1, "", status);
            ffukys(f, "DATE-OBS", "12/03/99", "", status);
            ffukys(f, "UT-CENT", "01:02:03", "", status);
        });
        seed_both("bzero", fuzz::read_file("z.fits"));
        vktest::write_raw("r.fits", {"SIMPLE  =                    T", "BITPIX  =                   16",
                                     "NAXIS   =                    2", "NAXIS1  =                    8",
                                     "NAXIS2  =                    4", "MATCHED =                    T"},
                          2880);
        seed_both("raw", fuzz::read_file("r.fits"));
        // Declared sizes the loader refuses: beyond 2^30 pixels, or more
        // data than the file holds.
        seed_both("huge", raw_file(image_cards(16, "100000", "100000"), 2880));
        seed_both("big", raw_file(image_cards(-32, "4096", "4096"), 2880));
        seed_both("wide", raw_file(image_cards(8, "70000", "2"), 2880));
        // An extra NAXIS2 card of long text, which the library's integer
        // conversion cannot take.
        std::vector<std::string> cards = image_cards(16, "8", "4");
        cards.push_back("NAXIS2  = '" + std::string(40, 'a') + "'");
        seed_both("naxis2_longtext", raw_file(cards, 2880));
        // Text after END on the END card, an image extension after it.
        cards = image_cards(-32, "8", "4");
        cards.push_back("EXTEND  =                    T");
        std::string endx = raw_file(cards, 2880, "END  x");
        endx += raw_file({"XTENSION= 'IMAGE   '", "BITPIX  =                  -32", "NAXIS   =                    2",
                          "NAXIS1  =                    8", "NAXIS2  =                    4",
                          "PCOUNT  =                    0", "GCOUNT  =                    1"},
                         2880);
        seed_both("endx", endx);
        // Observation times of the forms the loader reads, and of others.
        cards = image_cards(16, "8", "4");
        cards.push_back("DATE-OBS= '2024-03-01T22:00:00+01:00'");
        cards.push_back("EXPTIME =                  NAN");
        cards.push_back("TIME-OBS= '22:00:00'");
        seed_both("times", raw_file(cards, 2880));
        // A header with a plate solution of another form and duplicated
        // keywords, for the header writer.
        cards = image_cards(16, "8", "4");
        for (const char* c : {"CTYPE1  = 'RA---TAN'", "CTYPE2  = 'DEC--TAN'", "CRVAL1  =                150.0",
                              "CRVAL1  =                151.0", "CRVAL2  =                 30.0",
                              "CRPIX1  =                  4.0", "CRPIX2  =                  2.0",
                              "CD1_1   =             -0.0004", "CD2_2   =              0.0004",
                              "CDELT1  = 'one'", "EQUINOX =               1950.0", "LONPOLE =                  0.0"})
            cards.push_back(c);
        seed_both("solved", raw_file(cards, 2880));
        fuzz::seeds_done();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
    fuzz::write_file("in.fits", data, size);
    if (!small_image("in.fits", size, gzip)) return 0;
    init_globals();
    install_batch_hooks();
    read_header_cards("in.fits");
    // A file that does not load leaves no frame behind; its texts are
    // printed as the batch detector prints them.
    std::vector<std::string> messages;
    const int k = load_new_frame("in.fits", messages);
    if (k < 0) {
        if (state.nframes != 0) abort();
        print_load_failure("in.fits", messages);
        return 0;
    }
    // (Detection writes into the frame's pixels.)
    const std::vector<uint16_t> pixels = frame[k].info.image;
    detect_stars(frame, k);
    // The star list beside the image is always writable here.
    if (star_list(frame, k) != VK_OK) abort();
    write_solution_to_copy(data, size, k, pixels);
    remove_frame(frame, k);
    return 0;
}
