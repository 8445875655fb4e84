// Contiguous ranges of work on std::thread workers.
#include "pelunkar/parallel.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

int detection_threads = 0;

int work_threads(int64_t count, int64_t min_piece)
{
    int64_t threads = detection_threads;
    // hardware_concurrency may report 0 when the core count is unknown, so at least one thread is
    // assumed.
    if (threads <= 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // With count 10 and min_piece 4 there are 2 pieces, so at most 2 threads; a min_piece of 0
    // counts as 1.
    const int64_t pieces = count / std::max<int64_t>(min_piece, 1);
    return static_cast<int>(std::max<int64_t>(1, std::min(threads, pieces)));
}

void split_work(int64_t count, int64_t min_piece, const std::function<void(int64_t, int64_t)>& work)
{
    if (count <= 0) return;
    const int n = work_threads(count, min_piece);
    if (n == 1) {
        work(0, count);
        return;
    }
    std::vector<std::exception_ptr> failed(static_cast<size_t>(n));
    auto range = [&](int k) {
        // Range k is [count k / n, count (k + 1) / n): for count 10 and n 3 that gives [0, 3), [3,
        // 6) and [6, 10).
        const int64_t first = count * k / n, last = count * (k + 1) / n;
        try {
            work(first, last);
        } catch (...) {
            failed[static_cast<size_t>(k)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    std::vector<int> left;  // ranges no thread could be started for
    threads.reserve(static_cast<size_t>(n - 1));
    for (int k = 1; k < n; k++) {
        try {
            threads.emplace_back(range, k);
        } catch (const std::system_error&) {
            left.push_back(k);
        }
    }
    range(0);
    for (int k : left) range(k);
    // Every started thread is joined before any exception is rethrown.
    for (std::thread& t : threads) t.join();
    for (const std::exception_ptr& e : failed)
        if (e) std::rethrow_exception(e);
}
