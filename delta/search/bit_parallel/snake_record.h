// What one middle-snake search decides, recorded, and the iteration loop that
// decides it: find_middle_snake's loop with a record of every outcome and a
// first and a last iteration of its own, so that a search can start from a
// store filled by other means (the grids) and its first iterations can run on
// their own (the engine's measure of a region).
#pragma once

#include <cstdint>

#include "delta/search/diff_search.h"
#include "delta/search/search_fallback.h"

enum SnakeOutcome : int32_t {
    SNAKE_UNDECIDED = 0, // the loop stopped at its last iteration
    SNAKE_MEET = 1,
    SNAKE_FALLBACK = 2,
    SNAKE_STOPPED = 3, // the store refused an iteration, memory ran out or the diff ended
};

// Progress checks recorded: the limit 10000 passes at iteration 10001, the 156th check.
inline constexpr int32_t SNAKE_CHECK_WORDS = 4;

struct SnakeRecord {
    int32_t outcome;
    int32_t iteration; // of the meeting, the fallback or the refused advance
    int32_t pass;      // 0 forward, 1 backward (a meeting)
    int32_t k;         // the meeting's diagonal and snake ends
    int32_t start;
    int32_t end;
    int32_t limit;  // the current limit at the end
    int32_t checks; // progress checks run
    // Bit c / 64 - 1: the check of iteration c lowered the limit.
    uint64_t lowered[SNAKE_CHECK_WORDS];
    SearchPoint forward_best; // read at a fallback
    SearchPoint backward_best;
};

// Notes the check of iteration i and whether it lowered the limit.
void snake_record_check(SnakeRecord *record, int32_t i, bool lowered);

// Iterations first to last of the search of the region (x0, n, y0, m): the
// store must be prepared for `first` and hold the values after first - 1.
// Schedules and reports exactly as find_middle_snake does; `record` gets the
// outcome. The result is find_middle_snake's, or true with SNAKE_UNDECIDED
// when iteration `last` ended without an outcome.
bool snake_loop(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t limit,
                int32_t first, int32_t last, SnakeRecord *record);

// The store reset for iteration 1 with both start values; false when memory
// runs out.
bool snake_start(DiffSearch *search, int32_t n);

// The whole search by visits from the start values: find_middle_snake with a
// record (zeroed here).
bool snake_by_visits(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                     int32_t limit, SnakeRecord *record);
