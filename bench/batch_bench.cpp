// The whole batch road on a 2048 x 2048 field: detection of the image into
// its star list (pelunkar), then matching of that list against a
// USNO-layout catalog with the plate solution written back (catalog -W).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "blink.hpp"
#include "support/synth_stars.hpp"
#include "support/tempdir.hpp"
#include "synth/catalog_writers.hpp"
#include "synth/synth.hpp"

namespace {

// Paths of the generated field; ok turns true only once the image, the catalog and both paths are
// in place, and the benchmarks skip on false.
struct Field {
    std::string dir, image, list, usno;
    bool ok = false;
};

const Field& field()
{
    // Built on the first call and shared by both benchmarks; a failed generation is not retried,
    // so later calls get the same Field with ok false.
    static Field f = [] {
        Field r;
        // Static so the directory outlives the lambda; every path in Field points into it.
        static vktest::TempDir tmp("vk_batch_bench_");
        r.dir = tmp.path();
        synth::FieldSpec spec;
        spec.width = 2048;
        spec.height = 2048;
        spec.stars = 1500;
        spec.rotation = 7.0;
        spec.err_ra_arcsec = 10;
        spec.err_dec_arcsec = 10;
        spec.err_rot_deg = 0.2;
        synth::Generated g;
        if (!synth::generate(spec, r.dir, "big", g)) return r;
        r.usno = r.dir + "/usno";
        // The catalog is written from the generated stars, so the match has true counterparts for
        // the detected ones.
        if (!synth::write_usno_catalog(r.usno, vktest::usno_stars(g.info.stars))) return r;
        r.image = g.images[0];
        // The catalog run reads this as its star list (-f), after the detection run of the same
        // iteration.
        r.list = r.dir + "/big.dat";
        r.ok = true;
        return r;
    }();
    return f;
}

// Runs one batch mode in this process, as main does.
void run_mode(int (*mode)(int, char**), std::vector<std::string> words)
{
    // Each pointer aims into a string of words, which the function owns by value, so they stay
    // valid through the call; argv ends with a null pointer like a real one.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    // Globals are reset before each mode so every run starts from the same state, whatever the run
    // before left.
    init_globals();
    mode(static_cast<int>(words.size()), argv.data());
}

void BM_DetectAndMatch(benchmark::State& st)
{
    const Field& f = field();
    if (!f.ok) {
        st.SkipWithError("could not generate the field");
        return;
    }
    // Both runs share this log path; it is removed after each iteration so the next starts without
    // it.
    const std::string log = f.dir + "/bench.log";
    for (auto _ : st) {
        run_mode(pelunkar, {"pelunkar", "-l", log, f.image});
        run_mode(make_catalog, {"catalog", "-l", log, "-f", f.list, "-c", "usno:" + f.usno, "-W"});
        remove(log.c_str());
    }
}
// Three full detect-and-match runs, each of several seconds' scale work.
BENCHMARK(BM_DetectAndMatch)->Unit(benchmark::kMillisecond)->Iterations(3);

// Detection alone; its time taken from BM_DetectAndMatch leaves the cost of the matching step.
void BM_DetectOnly(benchmark::State& st)
{
    const Field& f = field();
    if (!f.ok) {
        st.SkipWithError("could not generate the field");
        return;
    }
    const std::string log = f.dir + "/bench.log";
    for (auto _ : st) {
        run_mode(pelunkar, {"pelunkar", "-l", log, f.image});
        remove(log.c_str());
    }
}
BENCHMARK(BM_DetectOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
