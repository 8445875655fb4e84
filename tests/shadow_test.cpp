// The visited mask and the fill stack.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "pelunkar/shadow.hpp"

TEST(Shadow, ReservesWholeBytesPerRow)
{
    // Each row takes whole bytes, w / 8 rounded up, and size counts them over all rows: a width of
    // 9 needs 2 bytes, times 3 rows gives 6; a width of 100 needs 13, times 7 rows gives 91.
    struct Case { int32_t w, h, bytes; } cases[] = {
        {1, 1, 1}, {8, 3, 3}, {9, 3, 6}, {16, 2, 4}, {17, 2, 6}, {100, 7, 91},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        Shadow m;
        reserve_shadow(m, c.w, c.h, 0, 0);
        EXPECT_EQ(m.size, c.bytes);
        ASSERT_EQ(m.p.size(), static_cast<size_t>(c.h));
        // Row pointers step through s one row's bytes at a time with no gap, so row r starts r *
        // (bytes / h) bytes in.
        for (int32_t r = 0; r < c.h; r++)
            EXPECT_EQ(m.p[r], m.s.data() + r * (c.bytes / c.h)) << "row " << r;
        // free_shadow must leave size at zero and both vectors empty.
        free_shadow(m);
        EXPECT_EQ(m.size, 0);
        EXPECT_TRUE(m.s.empty() && m.p.empty());
    }
}

TEST(Shadow, LeftmostPixelIsTheMostSignificantBit)
{
    Shadow m;
    // Twenty pixels round up to 3 bytes a row, so row 11, the second row, starts at byte 3.
    reserve_shadow(m, 20, 2, -5, 10);   // pixels -5 .. 14, rows 10 and 11
    for (int k = 0; k < 20; k++) {
        SCOPED_TRACE(k);
        clear_shadow(m);
        set(m, -5 + k, 11);
        for (int b = 0; b < m.size; b++) {
            // Pixel -5 + k is column k, so k = 9 gives byte 3 + 1 = 4 with value 128 >> 1 = 64,
            // and every other byte stays 0.
            const int expect = (b == 3 + k / 8) ? (128 >> (k % 8)) : 0;
            EXPECT_EQ(m.s[b], expect) << "byte " << b;
        }
        // Because test returns the masked byte, callers compare it with zero, as the next test
        // does.
        EXPECT_EQ(test(m, -5 + k, 11), 128 >> (k % 8));   // the masked byte, not 1
        EXPECT_EQ(test(m, -5 + k, 10), 0);
    }
}

TEST(Shadow, OperationsAgreeWithAPlainBitTable)
{
    // A width of 37 needs 5 bytes a row, which leaves 3 unused bits at the end of each row; the
    // negative y0 exercises the offset from sky rows to mask rows.
    const int32_t w = 37, h = 11, x0 = 3, y0 = -4;
    Shadow m;
    reserve_shadow(m, w, h, x0, y0);
    clear_shadow(m);
    std::vector<char> ref(w * h, 0);
    // A fixed seed keeps the 5000 random operations the same on every run.
    std::mt19937 rng(7);
    for (int step = 0; step < 5000; step++) {
        const int32_t x = static_cast<int32_t>(rng() % w), y = static_cast<int32_t>(rng() % h);
        char& b = ref[y * w + x];
        switch (rng() % 3) {
        case 0: set(m, x + x0, y + y0); b = 1; break;
        case 1: clear(m, x + x0, y + y0); b = 0; break;
        // reverse toggles the bit, so the reference entry flips to its logical negation.
        default: reverse(m, x + x0, y + y0); b = !b; break;
        }
    }
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++)
            EXPECT_EQ(test(m, x + x0, y + y0) != 0, ref[y * w + x] != 0) << x << "," << y;
    clear_shadow(m);
    // clear_shadow must zero every byte, including the padding bits in each row's last byte.
    for (uint8_t byte : m.s) EXPECT_EQ(byte, 0);
}

TEST(FillStack, LastInFirstOutAndUnboundedDepth)
{
    // Far beyond any fixed depth: a disc of radius 200 has ~125000 pixels.
    const int32_t n = 300000;
    // stack is shared across tests, so start() must empty it before counting depth.
    stack.start();
    // y = -i pairs each x with a distinct y, so each pop checks that both coordinates come back
    // together.
    for (int32_t i = 0; i < n; i++) stack.push(i, -i);
    EXPECT_EQ(stack.depth(), static_cast<size_t>(n));
    for (int32_t i = n - 1; i >= 0; i--) {
        ASSERT_FALSE(stack.empty());
        const FillPoint p = stack.pop();
        ASSERT_EQ(p.x, i);
        ASSERT_EQ(p.y, -i);
    }
    EXPECT_TRUE(stack.empty());
    stack.push(1, 2);
    // start() discards entries that are still pushed, not only an already empty stack.
    stack.start();
    EXPECT_TRUE(stack.empty());
}
