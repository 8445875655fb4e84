// Rendering a frame for a 980 x 605 canvas: the canvas mapping and grey
// curve of every screen pixel. The cost depends on the canvas, not on the
// image size.
#include <benchmark/benchmark.h>

#include <vector>

#include "blink.hpp"
#include "imageacc.hpp"

namespace {

void prepare(int side)
{
    init_globals();
    std::vector<uint16_t> px(static_cast<size_t>(side) * side);
    for (size_t i = 0; i < px.size(); i++) px[i] = static_cast<uint16_t>((i * 2654435761u) >> 16);
    set_image_parameters(frame[0].info, side, side, std::move(px));
    Frame& f = frame[0];
    f.ngam = 5;
    f.gamx = {0, 16000, 32000, 48000, 65535};
    f.gamy = {0, 30, 60, 90, 127};
    f.kg = {0, 30.0f / 16000, 30.0f / 16000, 30.0f / 16000, 37.0f / 17535};
    state.top_level = 127;
}

void BM_RenderLevels(benchmark::State& st)
{
    prepare(static_cast<int>(st.range(0)));
    std::vector<uint8_t> levels;
    for (auto _ : st) {
        const CanvasGeometry g = canvas_geometry(frame[0], 980, 605);
        render_levels(frame, 0, g, levels);
        benchmark::DoNotOptimize(levels.data());
    }
    st.SetItemsProcessed(st.iterations() * 980 * 605);
}
BENCHMARK(BM_RenderLevels)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
