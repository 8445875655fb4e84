// The splitting of independent work over threads.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pelunkar/parallel.hpp"

namespace {

// Restores the machine's thread count after each case.
class SplitWork : public testing::Test {
protected:
    void TearDown() override { detection_threads = 0; }
};

}  // namespace

// Every item is done exactly once, in contiguous ranges of at least the
// piece size, whatever the thread count.
TEST_F(SplitWork, CoversEveryItemOnce)
{
    struct Case { int threads; int64_t count, piece; int ranges; } cases[] = {
        {1, 100, 1, 1},
        {4, 100, 1, 4},
        {4, 100, 30, 3},     // only three pieces of 30 fit
        {8, 7, 1, 7},        // no more threads than items
        {3, 1, 1, 1},
        {5, 0, 1, 0},        // nothing to do: work is never called
        {0, 1000, 1, -1},    // the machine's cores
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.count << " items");
        detection_threads = c.threads;
        std::vector<std::atomic<int>> done(static_cast<size_t>(c.count));
        std::atomic<int> calls{0};
        std::atomic<bool> short_piece{false};
        split_work(c.count, c.piece, [&](int64_t first, int64_t last) {
            calls++;
            if (last - first < c.piece) short_piece = true;
            for (int64_t k = first; k < last; k++) done[static_cast<size_t>(k)]++;
        });
        for (int64_t k = 0; k < c.count; k++) EXPECT_EQ(done[static_cast<size_t>(k)], 1) << k;
        const int expected = c.ranges >= 0 ? c.ranges
                                           : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(c.count > 0 ? work_threads(c.count, c.piece) : 0, c.count > 0 ? expected : 0);
        EXPECT_FALSE(short_piece);
    }
}

// A range that throws does not stop the others; its exception reaches the
// caller once all have ended.
TEST_F(SplitWork, ExceptionReachesTheCaller)
{
    detection_threads = 4;
    std::vector<std::atomic<int>> done(40);
    EXPECT_THROW(split_work(40, 1,
                            [&](int64_t first, int64_t last) {
                                for (int64_t k = first; k < last; k++) done[static_cast<size_t>(k)]++;
                                if (first == 20) throw std::runtime_error("range 2");
                            }),
                 std::runtime_error);
    for (size_t k = 0; k < done.size(); k++) EXPECT_EQ(done[k], 1) << k;
}
