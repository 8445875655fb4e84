// In-place median selection with qsort-style arguments.
#pragma once

#include <cstddef>

// Rearranges the count elements of size bytes at base so that the element
// of rank k = (count-1)/2 (0-based) stands at index k, every element before
// it compares not greater and every element after it not smaller. compare
// has the qsort contract (negative, zero, positive). With fewer than two
// elements the array is left as it is. Ends the program with status 1 when
// its two scratch elements cannot be allocated.
void median(void* base, size_t count, size_t size, int (*compare)(const void*, const void*));
