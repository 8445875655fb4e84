/*
 * Holds the replaceable clock; it starts as, and reset_clock restores, time(nullptr).
 */
#include "clock.hpp"

std::function<time_t()> vk_now = [] { return time(nullptr); };

void reset_clock()
{
    vk_now = [] { return time(nullptr); };
}
