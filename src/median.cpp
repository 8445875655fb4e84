// Quickselect with a three-way partition, so that runs of equal values
// (common in background pixels) cost no more than distinct ones.
#include "median.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "blink.hpp"

namespace {
// Pivot choice: a fixed-seed generator of our own, so that runs repeat.
uint32_t pivot_state = 2463534242u;

uint32_t next_random()
{
    pivot_state ^= pivot_state << 13;
    pivot_state ^= pivot_state >> 17;
    pivot_state ^= pivot_state << 5;
    return pivot_state;
}
}  // namespace

void median(void* base, size_t count, size_t size, int (*compare)(const void*, const void*))
{
    if (count < 2 || size == 0) return;
    std::vector<unsigned char> scratch;
    grow_or_exit([&] { scratch.resize(2 * size); }, "Out of memory, function median!\n");
    unsigned char* pivot = scratch.data();
    unsigned char* tmp = pivot + size;
    unsigned char* a = static_cast<unsigned char*>(base);
    auto at = [a, size](size_t i) { return a + i * size; };
    auto swap = [&](size_t i, size_t j) {
        if (i == j) return;
        memcpy(tmp, at(i), size);
        memcpy(at(i), at(j), size);
        memcpy(at(j), tmp, size);
    };

    const size_t k = (count - 1) / 2;
    size_t lo = 0, hi = count - 1;
    while (lo < hi) {
        memcpy(pivot, at(lo + next_random() % (hi - lo + 1)), size);
        // [lo, lt) below the pivot, [lt, i) equal, (gt, hi] above.
        size_t lt = lo, i = lo, gt = hi;
        while (i <= gt) {
            int c = compare(at(i), pivot);
            if (c < 0) {
                swap(lt++, i++);
            } else if (c > 0) {
                swap(i, gt);
                if (gt == 0) break;
                gt--;
            } else {
                i++;
            }
        }
        if (k < lt)
            hi = lt - 1;
        else if (k > gt)
            lo = gt + 1;
        else
            break;
    }
}
