// In-place median selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "median.hpp"
#include "pelunkar/utilities.hpp"

namespace {

// Qsort-style three-way comparator for ints. It returns -1, 0 or 1 from (x > y) - (x < y), which
// does not overflow the way x - y could for values as far apart as the 1 << 30 range used below.
int cmpint(const void* a, const void* b)
{
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    return (x > y) - (x < y);
}

// The same three-way comparison for doubles. A NaN compares false both ways, so it would count as
// equal to everything.
int cmpdouble(const void* a, const void* b)
{
    double x = *static_cast<const double*>(a), y = *static_cast<const double*>(b);
    return (x > y) - (x < y);
}

// Checks the selection contract on v after median(), against the input.
template <typename T>
void expect_selected(const std::vector<T>& input, const std::vector<T>& v)
{
    ASSERT_EQ(v.size(), input.size());
    std::vector<T> sorted = input;
    std::sort(sorted.begin(), sorted.end());
    // Rank of the lower median: 9 elements give k = 4 and 4 elements give k = 1, so even sizes
    // take the smaller of the two middle values.
    size_t k = (v.size() - 1) / 2;
    EXPECT_EQ(v[k], sorted[k]);
    // Selection, not sorting: elements before k need only be no larger than v[k], and elements
    // after it no smaller.
    for (size_t i = 0; i < k; i++) EXPECT_LE(v[i], v[k]) << "index " << i;
    for (size_t i = k + 1; i < v.size(); i++) EXPECT_GE(v[i], v[k]) << "index " << i;
    std::vector<T> after = v;
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, sorted);  // a permutation of the input
}

}  // namespace

TEST(Median, SmallArrays)
{
    // The cases cover odd and even sizes, two elements in both orders, all-equal runs, reversed
    // and sorted input, and duplicates on either side of the median.
    const std::vector<std::vector<int>> cases = {
        {1, 3, 2},
        {4, 1, 3, 2},           // rank 1 of four
        {5, 1},
        {1, 5},
        {2, 2, 2, 2, 2},
        {9, 8, 7, 6, 5, 4, 3, 2, 1},
        {1, 2, 3, 4, 5, 6, 7, 8},
        {3, 1, 3, 1, 3, 1, 3},
        {-5, 7, -5, 7, 0},
        {7, 7, 7, 1},
        {1, 7, 7, 7},
    };
    for (const std::vector<int>& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c));
        std::vector<int> v = c;
        median(v.data(), v.size(), sizeof(int), cmpint);
        expect_selected(c, v);
    }
    // A literal check that does not rely on expect_selected: {1, 3, 2} has rank 1 equal to 2.
    std::vector<int> v = {1, 3, 2};
    median(v.data(), v.size(), sizeof(int), cmpint);
    EXPECT_EQ(v[1], 2);
}

TEST(Median, FewerThanTwoElementsAreLeftAlone)
{
    std::vector<int> one = {42};
    median(one.data(), 1, sizeof(int), cmpint);
    EXPECT_EQ(one, std::vector<int>{42});
    // Zero elements with a null base: the test passes only if median() returns without
    // dereferencing it.
    median(nullptr, 0, sizeof(int), cmpint);
}

TEST(Median, RandomArraysOfManySizes)
{
    std::mt19937 gen(12345);
    for (size_t n : {2u, 3u, 10u, 101u, 1000u, 4097u}) {
        // The distribution is inclusive, so range 3 gives only four distinct values and many ties,
        // while 1 << 30 gives mostly distinct values.
        for (int range : {3, 100, 1 << 30}) {
            SCOPED_TRACE(testing::Message() << "n " << n << " range " << range);
            std::uniform_int_distribution<int> d(0, range);
            std::vector<int> c(n);
            for (int& x : c) x = d(gen);
            std::vector<int> v = c;
            median(v.data(), v.size(), sizeof(int), cmpint);
            expect_selected(c, v);
        }
    }
}

TEST(Median, UnsignedPixelsWithCmppixel)
{
    // Background pixels: unsigned order, 0 before 65535.
    const std::vector<uint16_t> c = {65535, 0, 40000, 32768, 1, 65535, 2};
    std::vector<uint16_t> v = c;
    // Sorted under unsigned order, the input is 0, 1, 2, 32768, 40000, 65535, 65535, so rank 3 is
    // 32768.
    median(v.data(), v.size(), sizeof(uint16_t), cmppixel);
    expect_selected(c, v);
    EXPECT_EQ(v[3], 32768);
}

TEST(Median, WideElements)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> d(-1e6, 1e6);
    std::vector<double> c(999);
    for (double& x : c) x = d(gen);
    std::vector<double> v = c;
    median(v.data(), v.size(), sizeof(double), cmpdouble);
    expect_selected(c, v);

    // Records larger than the scratch of any built-in type keep together.
    struct Rec {
        int key;
        char payload[20];
        bool operator<(const Rec& o) const { return key < o.key; }
    };
    std::vector<Rec> r(51);
    for (size_t i = 0; i < r.size(); i++) {
        // 37 and 51 share no factor, so i * 37 % 51 is a permutation of 0..50 and the key at rank
        // 25 is 25.
        r[i].key = static_cast<int>((i * 37) % 51);
        snprintf(r[i].payload, sizeof r[i].payload, "k%d", r[i].key);
    }
    // cmpint reads only the leading int of each record. The per-record payload check below shows
    // that all sizeof(Rec) bytes move together.
    median(r.data(), r.size(), sizeof(Rec), cmpint);  // key is the first member
    EXPECT_EQ(r[25].key, 25);
    for (size_t i = 0; i < r.size(); i++) {
        char want[20];
        snprintf(want, sizeof want, "k%d", r[i].key);
        EXPECT_STREQ(r[i].payload, want);
        if (i < 25) {
            EXPECT_LT(r[i].key, 25);
        }
        if (i > 25) {
            EXPECT_GT(r[i].key, 25);
        }
    }
}
