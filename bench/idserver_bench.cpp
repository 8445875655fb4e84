// The identification server over a generated orbit file of MPCORB size
// (1.5 million main-belt orbits): reading the lines, a field request and a
// position request over all of them, answered directly (on computing
// threads as the server's) and through the server on a loopback port to 8
// clients at once. Beside the wall time,
// "cpu_ms" is the processor time of the whole process (every thread) per
// request, a figure that a busy machine disturbs less. Last, how long a
// fresh client waits behind one address's backlog of heavy requests.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "asteroids/idserver/mpcorb.hpp"
#include "asteroids/idserver/requests.hpp"
#include "asteroids/idserver/server.hpp"
#include "support/mpcorb_fixture.hpp"

namespace {

constexpr size_t COUNT = 1500000;

// Main-belt orbits from a fixed seed, as MPCORB lines.
const std::vector<std::string>& lines()
{
    static const std::vector<std::string> all = vktest::main_belt_lines(COUNT, 20261216);
    return all;
}

// Processor time of the process so far, all threads, ms.
double process_cpu_ms()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Sets the "cpu_ms" counter: processor time since `since` per request.
void cpu_per_request(benchmark::State& st, double since, double requests_per_iteration)
{
    const double requests = static_cast<double>(st.iterations()) * requests_per_iteration;
    st.counters["cpu_ms"] = requests > 0 ? (process_cpu_ms() - since) / requests : 0;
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

// Requests answered on computing threads of their own, as many as the
// server starts.
class Direct {
public:
    std::string answer(const std::string& request)
    {
        const uint64_t id = next_++;
        pool_.submit(id, 0, std::make_unique<RequestWork>(request, orbits()));
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            for (auto& reply : pool_.take())
                if (reply.first == id) return reply.second;
            ready_.wait(lock);
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    uint64_t next_ = 1;
    RequestPool pool_{0, [this] {
                          std::lock_guard<std::mutex> lock(mutex_);
                          ready_.notify_all();
                      }};
};

std::string answer(const std::string& request)
{
    static Direct direct;
    return direct.answer(request);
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
std::string field_request(double maxmag)
{
    char request[200];
    snprintf(request, sizeof request,
             "fits 2461297.50000000 101.700000 22.980000 1024.500000 1024.500000 -4.882812e-04 4.882812e-04 "
             "0.000000e+00 2048 2048 %.2f\n",
             maxmag);
    return request;
}

const char* const POSITION_REQUEST = "check jd2461297.50000000 06:46:49.56 +22:59:09.2 10.000000 30.00\n";

void BM_FieldRequest(benchmark::State& st)
{
    const std::vector<Orbit>& o = orbits();
    const std::string request = field_request(static_cast<double>(st.range(0)));
    size_t found = 0;
    const double cpu = process_cpu_ms();
    for (auto _ : st) {
        std::string reply = answer(request);
        found = static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n'));
        benchmark::DoNotOptimize(reply.data());
    }
    cpu_per_request(st, cpu, 1);
    st.counters["objects"] = static_cast<double>(found);
    st.counters["orbits"] = static_cast<double>(o.size());
}
BENCHMARK(BM_FieldRequest)->Arg(30)->Arg(21)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PositionRequest(benchmark::State& st)
{
    orbits();  // read before the timing
    size_t found = 0;
    const double cpu = process_cpu_ms();
    for (auto _ : st) {
        std::string reply = answer(POSITION_REQUEST);
        found = static_cast<size_t>(std::count(reply.begin(), reply.end(), '\n'));
        benchmark::DoNotOptimize(reply.data());
    }
    cpu_per_request(st, cpu, 1);
    st.counters["objects"] = static_cast<double>(found);
}
BENCHMARK(BM_PositionRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

// A server over all orbits (read first) on a loopback port, serving from a
// thread of its own for the rest of the run; 0 when it cannot listen.
int start_server()
{
    int p = 0;
    std::string error;
    int fd = idserver_listen("127.0.0.1", p, error);
    if (fd < 0) {
        fprintf(stderr, "idserver_bench: %s\n", error.c_str());
        return 0;
    }
    const std::vector<Orbit>& all = orbits();
    std::thread([fd, &all] { idserver_serve(fd, all); }).detach();
    return p;
}

// The server the concurrent benchmarks share.
int server_port()
{
    static const int port = start_server();
    return port;
}

// 8 clients send the same request at once; one iteration is the time until
// all 8 have their replies. "refused" counts the replies that were no
// answer (an ERROR line or none at all).
void concurrent(benchmark::State& st, const std::string& request)
{
    const int port = server_port();
    if (port == 0) {
        st.SkipWithError("no server");
        return;
    }
    constexpr int CLIENTS = 8;
    std::atomic<long> refused{0}, replies{0};
    const double cpu = process_cpu_ms();
    for (auto _ : st) {
        std::vector<std::thread> clients;
        for (int c = 0; c < CLIENTS; c++)
            clients.emplace_back([&] {
                std::string greeting, reply;
                bool ok = vktest::exchange(port, request, greeting, reply, 120000);
                replies++;
                if (!ok || reply.compare(0, 5, "ERROR") == 0) refused++;
            });
        for (std::thread& t : clients) t.join();
    }
    cpu_per_request(st, cpu, CLIENTS);
    st.counters["refused"] = static_cast<double>(refused) / static_cast<double>(std::max(1L, replies.load()));
    st.counters["clients"] = CLIENTS;
}

void BM_FieldRequest8Clients(benchmark::State& st)
{
    concurrent(st, field_request(static_cast<double>(st.range(0))));
}
BENCHMARK(BM_FieldRequest8Clients)->Arg(30)->Arg(21)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PositionRequest8Clients(benchmark::State& st)
{
    concurrent(st, POSITION_REQUEST);
}
BENCHMARK(BM_PositionRequest8Clients)->Unit(benchmark::kMillisecond)->UseRealTime();

// range(0) connections from 127.0.0.1 each send the field request (limit
// 30), then a fresh client from 127.0.0.2 asks the position request: the
// time until it has its real reply, asking again (as its user would) while
// it is refused or its connection closed ("attempts"). With range(1) 0 the
// heavy ones wait for their replies (they are closed after the
// measurement), with 1 they are closed at once, abandoned. Each run has a
// server of its own.
void BM_FreshClientBehindHeavy(benchmark::State& st)
{
    const int count = static_cast<int>(st.range(0));
    const bool abandoned = st.range(1) == 1;
    const std::string heavy = field_request(30);
    const int port = start_server();
    if (port == 0) {
        st.SkipWithError("no server");
        return;
    }
    long attempts = 0;
    for (auto _ : st) {
        st.PauseTiming();
        std::vector<int> backlog;
        for (int k = 0; k < count; k++) {
            int fd = vktest::connect_loopback(port);
            if (fd < 0) continue;
            vktest::send_message(fd, "tester");
            vktest::send_message(fd, heavy);
            if (abandoned) {
                close(fd);
            } else {
                backlog.push_back(fd);
            }
        }
        st.ResumeTiming();
        std::string greeting, reply;
        for (int tries = 1;; tries++) {
            attempts++;
            if (vktest::exchange(port, POSITION_REQUEST, greeting, reply, 600000, "127.0.0.2") &&
                reply.compare(0, 5, "ERROR") != 0)
                break;
            if (tries == 2000) {
                st.SkipWithError("no real reply");
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        st.PauseTiming();
        for (int fd : backlog) close(fd);
        st.ResumeTiming();
    }
    st.counters["attempts"] = static_cast<double>(attempts);
}
BENCHMARK(BM_FreshClientBehindHeavy)
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({60, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
