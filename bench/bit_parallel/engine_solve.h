// The bit-parallel middle-snake search as a region engine: the search's own
// steps (trimming, the work stack) hand it every trimmed region in place of
// the visits. Its reports must equal the visits engine's, report for report;
// the benchmark checks that on every pair it times. The engine's scratch and
// statistics are one record, so a search using it runs on one thread.
#pragma once

#include <cstdint>

#include "bit_parallel/bit_parallel_snake.h"
#include "delta/search/diff_search.h"

inline bool bit_parallel_decide(void *context, DiffSearch *search, int32_t x0, int32_t n,
                                int32_t y0, int32_t m, int32_t limit) {
    SnakeDecision decision;
    return bit_parallel_snake(static_cast<BitParallelEngine *>(context), search, x0, n, y0, m,
                              limit, &decision);
}

inline RegionEngine bit_parallel_region_engine(BitParallelEngine *engine) {
    return RegionEngine{bit_parallel_decide, engine};
}
