// What -W (and "Write to file") costs on a 4096 x 4096 16-bit image: the
// plate solution written into a header with room for it (the header
// blocks rewritten), and into a header of exactly one full block (the
// image copied with a grown header). Each run starts from the same file.
#include <benchmark/benchmark.h>

#include <fitsio.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "newwcs.hpp"
#include "support/tempdir.hpp"

namespace {

constexpr long kSide = 4096;

// The image, its header full to the last card of its block or not.
std::string make_image(const std::string& dir, bool full)
{
    const std::string path = dir + (full ? "/full.fits" : "/room.fits");
    fitsfile* f = nullptr;
    int status = 0;
    long naxes[2] = {kSide, kSide};
    ffinit(&f, path.c_str(), &status);
    ffcrim(f, SHORT_IMG, 2, naxes, &status);
    char ra[] = "RA---TAN", de[] = "DEC--TAN";
    ffpkys(f, "CTYPE1", ra, "", &status);
    ffpkys(f, "CTYPE2", de, "", &status);
    ffpkyd(f, "CRVAL1", 150.0, 10, "", &status);
    ffpkyd(f, "CRVAL2", 30.0, 10, "", &status);
    ffpkyd(f, "CDELT1", -4e-4, 10, "", &status);
    ffpkyd(f, "CDELT2", 4e-4, 10, "", &status);
    std::vector<short> row(kSide);
    for (long y = 0; y < kSide && status == 0; y++) {
        for (long x = 0; x < kSide; x++) row[x] = static_cast<short>((x * 31 + y * 17) & 0x3fff);
        ffppri(f, 0, y * kSide + 1, kSide, row.data(), &status);
    }
    ffclos(f, &status);
    // The room left in the header is known once it has been written.
    ffopen(&f, path.c_str(), READWRITE, &status);
    int nkeys = 0, more = 0;
    ffghsp(f, &nkeys, &more, &status);
    for (; full && more > 0; more--) ffpcom(f, "filler", &status);
    ffclos(f, &status);
    return status == 0 ? path : "";
}

void BM_WriteSolution(benchmark::State& st)
{
    const bool full = st.range(0) != 0;
    static vktest::TempDir dir("vk_header_bench_");
    const std::string original = make_image(dir.path(), full);
    if (original.empty()) {
        st.SkipWithError("could not write the image");
        return;
    }
    const std::string work = dir.path() + "/work.fits";
    init_globals();
    install_null_hooks();
    frame[0].filename = work;
    for (auto _ : st) {
        st.PauseTiming();
        std::error_code ec;
        std::filesystem::copy_file(original, work, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) st.SkipWithError("could not copy the image");
        sync();
        st.ResumeTiming();
        if (update_wcs_interactive(frame, 0, 150.01, 30.02, 2048, 2048, -4.1e-4, 4.1e-4, 3.5) != VK_OK)
            st.SkipWithError("the solution was not written");
    }
    st.SetLabel(full ? "header full: the image is copied" : "header with room");
}
BENCHMARK(BM_WriteSolution)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
