// The identification server over a generated orbit file of MPCORB size
// (1.5 million main-belt orbits): reading the lines, a field request and a
// position request over all of them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"
#include "asteroids/idserver/requests.hpp"
#include "support/mpcorb_fixture.hpp"

namespace {

constexpr size_t COUNT = 1500000;

// Main-belt orbits from a fixed seed, as MPCORB lines.
const std::vector<std::string>& lines()
{
    static const std::vector<std::string> all = [] {
        std::mt19937_64 rng(20261216);
        std::uniform_real_distribution<double> u(0, 1);
        std::vector<std::string> out;
        out.reserve(COUNT);
        vktest::MpcorbElements o;
        for (size_t k = 0; k < COUNT; k++) {
            o.a = 1.8 + 1.8 * u(rng);
            o.e = 0.3 * u(rng);
            o.incl = 30 * u(rng);
            o.m = 360 * u(rng);
            o.peri = 360 * u(rng);
            o.node = 360 * u(rng);
            o.n = 0.9856076686 / (o.a * std::sqrt(o.a));
            o.h = 10 + 10 * u(rng);
            char packed[8];
            snprintf(packed, sizeof packed, "%c%04d", static_cast<char>('A' + (k / 10000) % 26), static_cast<int>(k % 10000));
            o.packed = packed;
            o.readable = "(" + std::to_string(100000 + k) + ") Bench";
            out.push_back(mpcorb_line(o));
        }
        return out;
    }();
    return all;
}

const std::vector<Orbit>& orbits()
{
    static const std::vector<Orbit> all = [] {
        std::vector<Orbit> out;
        Orbit o;
        for (const std::string& l : lines())
            if (parse_mpcorb_line(l, o)) out.push_back(o);
        return out;
    }();
    return all;
}

void BM_ReadOrbitLines(benchmark::State& st)
{
    const std::vector<std::string>& l = lines();
    for (auto _ : st) {
        std::vector<Orbit> out;
        out.reserve(l.size());
        Orbit o;
        for (const std::string& line : l)
            if (parse_mpcorb_line(line, o)) out.push_back(o);
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["orbits"] = static_cast<double>(l.size());
}
BENCHMARK(BM_ReadOrbitLines)->Unit(benchmark::kMillisecond)->Iterations(1);

// A 1-degree field on the ecliptic, where the main belt is dense; the
// limiting magnitude 30 (the program's default) rules nothing out early.
void BM_FieldRequest(benchmark::State& st)
{
    const std::vector<Orbit>& o = orbits();
    char request[200];
    snprintf(request, sizeof request,
             "fits 2461297.50000000 101.700000 22.980000 1024.500000 1024.500000 -4.882812e-04 4.882812e-04 "
             "0.000000e+00 2048 2048 %.2f\n",
             static_cast<double>(st.range(0)));
    size_t found = 0;
    for (auto _ : st) {
        std::string reply = answer_request(request, o);
        found = static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n'));
        benchmark::DoNotOptimize(reply.data());
    }
    st.counters["objects"] = static_cast<double>(found);
    st.counters["orbits"] = static_cast<double>(o.size());
}
BENCHMARK(BM_FieldRequest)->Arg(30)->Arg(21)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PositionRequest(benchmark::State& st)
{
    const std::vector<Orbit>& o = orbits();
    size_t found = 0;
    for (auto _ : st) {
        std::string reply = answer_request("check jd2461297.50000000 06:46:49.56 +22:59:09.2 10.000000 30.00\n", o);
        found = static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n'));
        benchmark::DoNotOptimize(reply.data());
    }
    st.counters["objects"] = static_cast<double>(found);
}
BENCHMARK(BM_PositionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
