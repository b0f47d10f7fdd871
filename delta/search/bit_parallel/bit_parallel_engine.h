// The bit-parallel region engine: decides a trimmed region exactly as the
// visits do (find_middle_snake: the same reports, steps, events and store),
// from two bit-parallel LCS grids of the region where they cost less than the
// visits, and by the visits elsewhere.
//
// 1. Two LcsGrids: distances from (0, 0) and, on the reversed bytes, from
//    (n, m). The region must be trimmed (its first and last bytes differ),
//    since the search starts both values without a snake. A search never
//    runs past the iteration F where the limit passes if every check lowers
//    it (a check that does not lower it is handed over, below), so the grids
//    stop at the anti-diagonal S = min(n + m, (n + m) 17 / 32, P) + 128, P the
//    reach of F iterations at the pace the first visits went (2 F without
//    them): a search that falls back reads only the corner it reaches.
// 2. When the two grids overlap (2 S >= n + m + 2), D = D(n, m) is the least
//    D_f + D_b over anti-diagonals s and s + 1, and the searches meet in
//    iteration ceil(D / 2), whichever pass tests the overlap: no earlier
//    iteration has paths of enough edits, and in that one a shortest path
//    crosses a diagonal both have passed.
// 3. Iterations go in blocks of 64, up to the next progress check c. An upper
//    bound of the best sum x + y within c edits (the grid's per-word bound),
//    for each search, decides the block: below S, every value the block reads
//    is in the grids; with the two below n + m together, no meeting is
//    possible (an overlap needs the two best sums to cover the region: with
//    both below S this always holds when the grids are apart, which is why
//    they need no D); and below f * c together, the check lowers the limit.
//    The limit test and the store's last iteration follow from the limit as
//    it goes.
// 4. The first iteration H where a bound cannot decide, the limit passes,
//    the store refuses, or the meeting comes: the store is filled with the
//    values after iteration H - 1 (grid_frontier.h) and the visits run from
//    H, so the meeting's diagonal and snake, the fallback's best points and
//    every later rule are the visits' own.
//
// Which regions take the grids is one rule, bit_parallel_takes_grids (.cpp).
//
// The settings are the engine's context, shared by a diff's searches; the
// grids are each search's own (DiffSearch::engine_scratch), made on first
// use and freed with the search, so every worker builds into its own.
#pragma once

#include <cstdint>

#include "delta/search/snake_record.h"
#include "delta/search/diff_search.h"

struct BitParallelSettings {
    int32_t min_side;     // regions with a shorter side run by visits
    int32_t visits_first; // iterations by visits before the rule chooses (0: grids at once)
    // The rule's pace: the grids are taken while both searches together
    // advanced x + y by less than this per 4 iterations.
    int32_t max_pace;
    int64_t memory_allowance; // bytes the grids of one search may take
};

// The product's settings with the given allowance (a worker's memory).
BitParallelSettings bit_parallel_settings_default(int64_t memory_allowance);

// Why searches went where they went, counted per search.
struct BitParallelTally {
    uint64_t searches;
    uint64_t by_grids;          // decided (up to the hand-over) from the grids
    uint64_t by_visits_small;   // a side below min_side, or decided in the first visits
    uint64_t by_visits_paced;   // the first visits went too fast for the grids to pay
    uint64_t by_visits_memory;  // the grids would pass the allowance or got no memory
    uint64_t grids_grown;       // grids built again further when the frontier reached them
    uint64_t handed_edge;       // where the values may pass the grids' sum limit
    uint64_t handed_iterations; // iterations skipped by the grids
};

// The engine with `settings` as its context (kept by pointer: it must
// outlive every search made with the engine).
RegionEngine bit_parallel_engine(const BitParallelSettings *settings);

// find_middle_snake (search, region, limit) by the engine, with its
// decisions in `record` (zeroed here): the same reports, steps and result.
bool bit_parallel_snake(const BitParallelSettings *settings, DiffSearch *search,
                        const SearchRegion &region, int32_t limit, SnakeRecord *record);

// The counts of the searches `search` ran by the engine (zero when none).
BitParallelTally bit_parallel_tally(const DiffSearch *search);
