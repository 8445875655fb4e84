// Star detection on generated fields of growing size with the same star
// density; the rate in megapixels per second should not fall as the image
// grows.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

#include "blink.hpp"
#include "hooks.hpp"
#include "pelunkar/stetje.hpp"
#include "synth/synth.hpp"

namespace {

// The field of a given side: 400 stars per 1024 x 1024 pixels, the default
// detection parameters of a loaded frame.
ImageInfo& field(int side)
{
    static std::map<int, ImageInfo> cache;
    auto it = cache.find(side);
    if (it != cache.end()) return it->second;
    synth::FieldSpec spec;
    spec.width = spec.height = side;
    spec.stars = static_cast<int>(400.0 * side * side / (1024.0 * 1024.0));
    spec.area_factor = 1.0;
    const std::vector<synth::Star> stars = synth::make_stars(spec);
    const synth::Image image = synth::render(spec, stars, 0);
    ImageInfo info;
    info.width = info.height = side;
    info.image.resize(image.pix.size());
    for (size_t k = 0; k < image.pix.size(); k++) info.image[k] = static_cast<uint16_t>(image.pix[k]);
    info.build_rows();
    info.xmin = info.ymin = 1;
    info.xmax = info.ymax = side - 2;
    info.sigma = 5.0f;
    info.gridsize = 30;
    info.minbright = 50.0f;
    info.starsize = 2;
    info.satlevel = 65536;
    info.inner = 3.0f;
    info.outer = 10.0f;
    info.name = "bench.fits";
    return cache.emplace(side, std::move(info)).first->second;
}

void BM_stetje(benchmark::State& st)
{
    const int side = static_cast<int>(st.range(0));
    ImageInfo& info = field(side);
    info.aperture = static_cast<int16_t>(st.range(1));
    init_globals();
    install_null_hooks();
    state.log = fopen("/dev/null", "w");
    int32_t n = 0;
    // Repeated runs see the same analysed pixels: the ring lies outside.
    for (auto _ : st) {
        int32_t capacity = 2500;
        std::vector<Star> list;
        n = stetje(info, &capacity, &list);
        benchmark::DoNotOptimize(list.data());
    }
    fclose(state.log);
    state.log = stdout;
    const double mpix = static_cast<double>(side) * side / 1e6;
    st.counters["MP/s"] = benchmark::Counter(mpix, benchmark::Counter::kIsIterationInvariantRate);
    st.counters["stars"] = n;
}

}  // namespace

BENCHMARK(BM_stetje)
    ->ArgNames({"side", "aperture"})
    ->Args({1024, 0})->Args({2048, 0})->Args({4096, 0})
    ->Args({1024, 1})->Args({2048, 1})->Args({4096, 1})
    ->Unit(benchmark::kMillisecond);
