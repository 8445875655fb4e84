// Loading a 4096 x 4096 16-bit image: the program's loader against a bare
// CFITSIO read of the same pixels, plain and gzip-compressed.
#include <benchmark/benchmark.h>
#include <fitsio.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blink.hpp"
#include "fits.hpp"
#include "hooks.hpp"

namespace {

constexpr long side = 4096;

const std::string& image_path()
{
    static const std::string path = [] {
        std::string p = "/tmp/vk_fits_bench_" + std::to_string(getpid()) + ".fits";
        remove(p.c_str());
        fitsfile* f = nullptr;
        int status = 0;
        long naxes[2] = {side, side};
        ffdkinit(&f, p.c_str(), &status);
        ffcrim(f, USHORT_IMG, 2, naxes, &status);
        std::vector<unsigned short> px(side * side);
        for (long i = 0; i < side * side; i++) px[i] = static_cast<unsigned short>((i * 2654435761u) >> 16);
        ffppr(f, TUSHORT, 1, side * side, px.data(), &status);
        ffclos(f, &status);
        atexit([] { remove(("/tmp/vk_fits_bench_" + std::to_string(getpid()) + ".fits").c_str()); });
        return p;
    }();
    return path;
}

// The same image gzip-compressed (level 6).
const std::string& gzip_path()
{
    static const std::string path = [] {
        std::string p = image_path() + ".gz";
        FILE* in = fopen(image_path().c_str(), "rb");
        gzFile out = gzopen(p.c_str(), "wb6");
        std::vector<char> buf(1 << 20);
        size_t n = 0;
        while (in && out && (n = fread(buf.data(), 1, buf.size(), in)) > 0) gzwrite(out, buf.data(), unsigned(n));
        if (in) fclose(in);
        if (out) gzclose(out);
        atexit([] { remove(("/tmp/vk_fits_bench_" + std::to_string(getpid()) + ".fits.gz").c_str()); });
        return p;
    }();
    return path;
}

void BM_BareCfitsioRead(benchmark::State& st)
{
    const std::string& p = image_path();
    for (auto _ : st) {
        fitsfile* f = nullptr;
        int status = 0, anynul = 0;
        std::vector<unsigned short> px(side * side);
        ffdkopn(&f, p.c_str(), READONLY, &status);
        ffg2dui(f, 0, 0, side, side, side, px.data(), &anynul, &status);
        ffclos(f, &status);
        benchmark::DoNotOptimize(px.data());
        if (status != 0) st.SkipWithError("read failed");
    }
    st.SetBytesProcessed(st.iterations() * side * side * 2);
}
BENCHMARK(BM_BareCfitsioRead)->Unit(benchmark::kMillisecond);

void BM_ReadFits(benchmark::State& st)
{
    const std::string& p = image_path();
    for (auto _ : st) {
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        FitsHeaderInfo header;
        std::vector<std::string> msgs;
        if (read_fits(p, px, w, h, header, msgs) != 0) st.SkipWithError("read_fits failed");
        benchmark::DoNotOptimize(px.data());
    }
    st.SetBytesProcessed(st.iterations() * side * side * 2);
}
BENCHMARK(BM_ReadFits)->Unit(benchmark::kMillisecond);

// CFITSIO's own open of the compressed file, which unpacks it whole.
void BM_BareCfitsioReadGzip(benchmark::State& st)
{
    const std::string& p = gzip_path();
    for (auto _ : st) {
        fitsfile* f = nullptr;
        int status = 0, anynul = 0;
        std::vector<unsigned short> px(side * side);
        ffopen(&f, p.c_str(), READONLY, &status);
        ffg2dui(f, 0, 0, side, side, side, px.data(), &anynul, &status);
        if (f) ffclos(f, &status);
        benchmark::DoNotOptimize(px.data());
        if (status != 0) st.SkipWithError("read failed");
    }
    st.SetBytesProcessed(st.iterations() * side * side * 2);
}
BENCHMARK(BM_BareCfitsioReadGzip)->Unit(benchmark::kMillisecond);

// The loader's unpacking, header first and no further than it announces.
void BM_ReadFitsGzip(benchmark::State& st)
{
    const std::string& p = gzip_path();
    for (auto _ : st) {
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        FitsHeaderInfo header;
        std::vector<std::string> msgs;
        if (read_fits(p, px, w, h, header, msgs) != 0) st.SkipWithError("read_fits failed");
        benchmark::DoNotOptimize(px.data());
    }
    st.SetBytesProcessed(st.iterations() * side * side * 2);
}
BENCHMARK(BM_ReadFitsGzip)->Unit(benchmark::kMillisecond);

// The whole load of a frame: pixels, WCS, times and analysis options; as
// the interactive program loads (range(0) == 1) also the pixel range,
// histogram and grey levels of its first frame_loaded subscriber.
void BM_LoadFrame(benchmark::State& st)
{
    const std::string& p = image_path();
    init_globals();
    install_null_hooks();
    if (st.range(0)) hooks.frame_loaded.push_back([](int n) { prepare_frame_display(frame, n); });
    for (auto _ : st) {
        frame[0] = Frame();
        frame[0].filename = p;
        if (load_frame(frame, 0) != VK_OK) st.SkipWithError("load_frame failed");
        benchmark::DoNotOptimize(frame[0].info.image.data());
    }
    st.SetBytesProcessed(st.iterations() * side * side * 2);
}
BENCHMARK(BM_LoadFrame)->ArgName("interactive")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The pixel range and histogram of an interactively loaded frame alone, on
// the same pixels.
void BM_FrameHistogram(benchmark::State& st)
{
    init_globals();
    install_null_hooks();
    frame[0] = Frame();
    int32_t w = 0, h = 0;
    std::vector<std::string> msgs;
    if (read_fits(image_path(), frame[0].info.image, w, h, frame[0].header, msgs) != 0)
        st.SkipWithError("read_fits failed");
    for (auto _ : st) {
        frame_histogram(frame, 0);
        benchmark::DoNotOptimize(frame[0].histy.data());
    }
    st.SetBytesProcessed(st.iterations() * side * side * 2);
}
BENCHMARK(BM_FrameHistogram)->Unit(benchmark::kMillisecond);

// One load of the file named by VK_FITS_BENCH_FILE (skipped without it), for
// bench/fits_gzip_cases.sh, which measures the time and peak memory of a
// whole process that loads one file. The label says what the load gave.
void BM_ReadFitsFile(benchmark::State& st)
{
    const char* p = getenv("VK_FITS_BENCH_FILE");
    if (p == nullptr) {
        st.SkipWithError("VK_FITS_BENCH_FILE is not set");
        return;
    }
    std::string label;
    for (auto _ : st) {
        std::vector<uint16_t> px;
        int32_t w = 0, h = 0;
        FitsHeaderInfo header;
        std::vector<std::string> msgs;
        const int n = read_fits(p, px, w, h, header, msgs);
        label = n == 0 ? std::to_string(w) + " x " + std::to_string(h) : msgs[0];
        benchmark::DoNotOptimize(px.data());
    }
    st.SetLabel(label);
}
BENCHMARK(BM_ReadFitsFile)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
