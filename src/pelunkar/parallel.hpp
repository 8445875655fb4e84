// Spreading the independent parts of a detection run (the nodes of the
// background grid, the rows of the threshold map) over the machine's cores.
// Every piece writes only its own results, so the outcome does not depend on
// the number of threads.
#pragma once

#include <cstdint>
#include <functional>

// The number of threads those parts use: 0 (the default) means one per core
// of the machine, 1 keeps everything on the calling thread.
extern int detection_threads;

// The number of threads split_work would use for count items in pieces of
// at least min_piece.
int work_threads(int64_t count, int64_t min_piece);

// Splits 0 .. count - 1 into contiguous ranges of at least min_piece items
// (one per thread, work_threads of them) and runs work(first, last) for
// each range [first, last), the calling thread taking the first one.
// Returns when every range is done. When a thread cannot be started its
// range runs on the calling thread. An exception thrown by a range is
// thrown again here once all have ended (the first range's first).
void split_work(int64_t count, int64_t min_piece, const std::function<void(int64_t, int64_t)>& work);
