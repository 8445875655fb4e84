// The visited mask of star detection and aperture photometry, and the fill
// stack that the three flood fills share.
//
// A Shadow holds one bit per pixel of a w x h rectangle whose top-left pixel
// is (x0, y0) in 0-based image coordinates. The most significant bit of a
// byte belongs to the leftmost of its eight pixels. The bit operations check
// no coordinates: callers keep every access inside the rectangle they
// reserved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr uint8_t set_mask[8] = {128, 64, 32, 16, 8, 4, 2, 1};
inline constexpr uint8_t clear_mask[8] = {127, 191, 223, 239, 247, 251, 253, 254};

struct Shadow {
    std::vector<uint8_t> s;      // the bits, row after row, ceil(w / 8) bytes a row
    std::vector<uint8_t*> p;     // p[r] is the first byte of row r
    int32_t size = 0;            // bytes in s
    int32_t x0 = 0, y0 = 0;      // image coordinates of the first pixel
};

// Reserves the bits of a w x h rectangle starting at (x0, y0). The bits are
// not cleared (clear_shadow does that). A rectangle with w or h below 1
// reserves nothing.
void reserve_shadow(Shadow& shadow, int32_t w, int32_t h, int32_t x0, int32_t y0);
// Sets every bit to 0.
void clear_shadow(Shadow& shadow);
// Releases the bits.
void free_shadow(Shadow& shadow);

// Nonzero (the masked byte) when the bit of pixel (x, y) is set, else 0.
inline int test(const Shadow& m, int32_t x, int32_t y)
{
    const int32_t dx = x - m.x0;
    return m.p[static_cast<size_t>(y - m.y0)][dx >> 3] & set_mask[dx & 7];
}

inline void set(Shadow& m, int32_t x, int32_t y)
{
    const int32_t dx = x - m.x0;
    m.p[static_cast<size_t>(y - m.y0)][dx >> 3] |= set_mask[dx & 7];
}

inline void clear(Shadow& m, int32_t x, int32_t y)
{
    const int32_t dx = x - m.x0;
    m.p[static_cast<size_t>(y - m.y0)][dx >> 3] &= clear_mask[dx & 7];
}

inline void reverse(Shadow& m, int32_t x, int32_t y)
{
    const int32_t dx = x - m.x0;
    m.p[static_cast<size_t>(y - m.y0)][dx >> 3] ^= set_mask[dx & 7];
}

// One pixel waiting on the fill stack.
struct FillPoint {
    int32_t x, y;
};

// The work stack of the flood fills: last in, first out. Every fill starts
// it empty; it grows as far as a fill needs, so a fill of any size visits
// all of its pixels, and it keeps its storage between fills so that later
// fills do not allocate.
class FillStack {
public:
    void start() { v_.clear(); }
    void push(int32_t x, int32_t y) { v_.push_back(FillPoint{x, y}); }
    bool empty() const { return v_.empty(); }
    // The newest entry; the stack must not be empty.
    FillPoint pop()
    {
        FillPoint p = v_.back();
        v_.pop_back();
        return p;
    }
    size_t depth() const { return v_.size(); }

private:
    std::vector<FillPoint> v_;
};

// The one fill stack of detection and aperture photometry; only one fill
// uses it at a time.
extern FillStack stack;
