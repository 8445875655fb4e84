// Reservation and clearing of the visited mask; the shared fill stack.
#include "pelunkar/shadow.hpp"

#include <algorithm>

FillStack stack;

void reserve_shadow(Shadow& shadow, int32_t w, int32_t h, int32_t x0, int32_t y0)
{
    shadow.x0 = x0;
    shadow.y0 = y0;
    if (w < 1 || h < 1) {
        shadow.s.clear();
        shadow.p.clear();
        shadow.size = 0;
        return;
    }
    // Rows are rounded up to whole bytes, so no byte holds bits of two rows: w = 10 gives 2 bytes
    // a row.
    const size_t row = (static_cast<size_t>(w) + 7) / 8;
    const size_t bytes = row * static_cast<size_t>(h);
    shadow.s.resize(bytes);
    shadow.p.resize(static_cast<size_t>(h));
    // The row pointers are set only after s is resized, because resizing may move its storage.
    for (size_t r = 0; r < static_cast<size_t>(h); r++) shadow.p[r] = shadow.s.data() + r * row;
    shadow.size = static_cast<int32_t>(std::min<size_t>(bytes, INT32_MAX));
}

void clear_shadow(Shadow& shadow)
{
    std::fill(shadow.s.begin(), shadow.s.end(), uint8_t{0});
}

void free_shadow(Shadow& shadow)
{
    // Swapping with an empty vector frees the storage, which clear would keep.
    std::vector<uint8_t>().swap(shadow.s);
    std::vector<uint8_t*>().swap(shadow.p);
    shadow.size = 0;
}
