// Extraction of a 1 x 1 degree window from a USNO zone of several million
// records, against plainly reading the bytes of the bins it selects.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "blink.hpp"
#include "support/tempdir.hpp"
#include "synth/catalog_writers.hpp"
#include "usno/readusno.hpp"
#include "usno/skywindow.hpp"

namespace {

// Positions below are in units of 1/360000 degree, so spd runs from 105 to 112.5 degrees.
constexpr int kZone = 14;               // Dec +15 .. +22.5
constexpr int kRecords = 4000000;

// Builds the catalog in a temporary directory. The catalog is written with an empty record list,
// then zone kZone gets kRecords random stars, the same ones on every run since the generator is
// seeded with 1.
struct Catalog {
    vktest::TempDir tmp{"vkusnobench."};
    std::string dir = tmp.path();
    Catalog()
    {
        synth::write_usno_catalog(dir, {});
        std::mt19937 rng(1);
        // RA covers 0 up to, but not including, 360 degrees.
        std::uniform_int_distribution<int32_t> ra(0, 360 * 360000 - 1);
        std::uniform_int_distribution<int32_t> spd(105 * 360000, int32_t(112.5 * 360000) - 1);
        std::uniform_int_distribution<int32_t> mag(50, 190);
        std::vector<synth::UsnoRaw> recs(kRecords);
        for (auto& r : recs) {
            r.ra = ra(rng);
            r.spd = spd(rng);
            const int32_t m = mag(rng);
            // One number carries two parts; m = 100 gives 105 * 1000 + 100 = 105100.
            r.mag = (m + 5) * 1000 + m;
        }
        // Sorted by RA, so the RA bins of the accelerator select one contiguous run of records,
        // which BM_ReadSelectedBytes reads after a single seek.
        std::sort(recs.begin(), recs.end(),
                  [](const synth::UsnoRaw& a, const synth::UsnoRaw& b) { return a.ra < b.ra; });
        synth::write_usno_zone(dir, kZone, recs);
    }
};

// As a function-local static, the catalog is built on the first call, before any timed loop
// starts, and is shared by both benchmarks.
Catalog& catalog()
{
    static Catalog c;
    return c;
}

CatalogMap window()
{
    CatalogMap m;
    m.ra = 201.0;   // inside bin 53 (198.75 .. 202.5)
    m.dec = 19.0;
    m.width = m.height = 1.0;
    m.nx = m.ny = 2000;
    m.minmag = -2.0f;
    m.maxmag = 18.0f;
    m.extarea = 0.3f;
    return m;
}

void BM_ExtractWindow(benchmark::State& st)
{
    init_globals();
    const std::string dir = catalog().dir;
    std::vector<Star> list(CATALOG_STARS_MAX);
    int found = 0;
    for (auto _ : st) {
        // A fresh map each pass, because get_usno_stars leaves its star count in m.n.
        CatalogMap m = window();
        get_usno_stars(m, list, dir);
        found = m.n;
    }
    st.counters["stars"] = found;
}

// Reads the same bins' bytes with one seek and 1000-record reads, decoding
// nothing.
void BM_ReadSelectedBytes(benchmark::State& st)
{
    const std::string dir = catalog().dir;
    AccelBin bins[USNO_BINS];
    read_accelerator(dir + "/zone1050.acc", bins);
    SkyWindow w;
    CatalogMap m = window();
    sky_window(m, w);
    // Only the first RA range of the window is used, since at RA 201 the window does not cross 0
    // degrees.
    const int64_t start = find_lowindex(w.ra_min[0], bins);
    const int64_t total = find_highindex(w.ra_max[0], bins) - start;
    std::vector<unsigned char> buf(USNO_CHUNK_RECORDS * USNO_RECORD_BYTES);
    for (auto _ : st) {
        FILE* f = fopen((dir + "/zone1050.cat").c_str(), "rb");
        fseeko(f, start * USNO_RECORD_BYTES, SEEK_SET);
        for (int64_t done = 0; done < total;) {
            // The last read is shorter: a total of 2500 records is read as 1000, 1000 and 500.
            const int k = int(std::min<int64_t>(USNO_CHUNK_RECORDS, total - done));
            benchmark::DoNotOptimize(fread(buf.data(), USNO_RECORD_BYTES, k, f));
            done += k;
        }
        fclose(f);
    }
    // The byte rate counts only the records of the selected bins, per iteration.
    st.SetBytesProcessed(st.iterations() * total * USNO_RECORD_BYTES);
}

}  // namespace

BENCHMARK(BM_ExtractWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSelectedBytes)->Unit(benchmark::kMillisecond);
