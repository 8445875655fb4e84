// The wall clock the log banners read. Tests replace vk_now with a fixed
// time so that logs compare byte for byte.
#pragma once

#include <ctime>
#include <functional>

extern std::function<time_t()> vk_now;

// Restores the real clock.
void reset_clock();
