// The identification server's start-up over a generated orbit file of
// MPCORB size (1.5 million main-belt orbits under the MPC's header, about
// 300 MB): reading the file into orbits, and the built idserver program
// from its start until it says it is listening. The file is written once,
// into a temporary directory, before the first measurement.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"
#include "support/mpcorb_fixture.hpp"
#include "support/tempdir.hpp"

namespace {

constexpr size_t COUNT = 1500000;

const std::string& orbit_file()
{
    static vktest::TempDir dir("vk_idserver_startup_");
    static const std::string path = [] {
        const std::string p = dir.file("MPCORB.DAT");
        std::ofstream out(p, std::ios::binary);
        out << "MINOR PLANET CENTER ORBIT DATABASE (MPCORB)\n\nDes'n     H     G   Epoch     M\n"
            << std::string(202, '-') << "\n";
        for (const std::string& l : vktest::main_belt_lines(COUNT, 20261216)) out << l << "\n";
        return p;
    }();
    return path;
}

void BM_LoadOrbitFile(benchmark::State& st)
{
    const std::string& path = orbit_file();
    size_t loaded = 0;
    for (auto _ : st) {
        std::vector<Orbit> orbits;
        std::vector<std::string> messages;
        if (!load_mpcorb(path, orbits, messages)) {
            st.SkipWithError("the orbit file could not be read");
            return;
        }
        loaded = orbits.size();
        benchmark::DoNotOptimize(orbits.data());
    }
    st.counters["orbits"] = static_cast<double>(loaded);
}
BENCHMARK(BM_LoadOrbitFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The program from its start to its "listening" line (stopping it is not
// measured).
void BM_ServerStartUp(benchmark::State& st)
{
    const std::string& path = orbit_file();
    vktest::TempDir dir("vk_idserver_startup_err_");
    for (auto _ : st) {
        auto start = std::chrono::steady_clock::now();
        std::unique_ptr<vktest::IdServer> server(new vktest::IdServer(VK_BIN_DIR, path, dir.file("stderr")));
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (server->port() == 0) {
            st.SkipWithError("idserver did not start");
            return;
        }
    }
}
BENCHMARK(BM_ServerStartUp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace
