// The O(ND) steps of the difference search: trimming, the middle-snake
// iteration loop and the split at the snake found. Each step reports what it
// settles at once and schedules the rest on the search's work stack, so a
// step's contract is about the reports it makes and the steps it schedules,
// which diff_search_run (search_run.h) then runs in order. The trimming of
// every region lives here, effort mode 4's script included.
#pragma once

#include <cstdint>

#include "delta/search/diff_search.h"

// How the trimming steps settle a middle with bytes on both sides.
enum MiddleRule : int32_t {
    MIDDLE_SEARCHED = 0, // the engine's decision (diff_search_decide)
    MIDDLE_REPLACED = 1, // no search (effort mode 4): all its new bytes inserted,
                         // then all its old bytes deleted
};

// solve_region (task.x0, n, y0, m): a whole region: reports its common prefix,
// then goes on as solve_trimming_suffix with that prefix and the configured
// limit, the middle settled by `rule`.
bool solve_region(DiffSearch *search, const SearchTask &task, MiddleRule rule);
// solve_trimming_suffix (task.x0, n, y0, m, e, limit): the first e bytes on
// both sides are an equal prefix already reported; trims the common suffix,
// solves the middle (an insert, a delete or the engine's decision), then
// reports the suffix as one match.
bool solve_trimming_suffix(DiffSearch *search, const SearchTask &task);
// solve_trimming_prefix (task.x0, n, y0, m, limit): reports the common prefix,
// then solves the rest without trimming a suffix.
bool solve_trimming_prefix(DiffSearch *search, const SearchTask &task);

// The region engine of every diff: find_middle_snake with the search's kernel.
RegionEngine visits_engine();

// The iteration loop, for N >= 1 and M >= 1 (no trimming of its own: the
// region is normally trimmed already). When the searches meet it schedules
// split_at_snake; when the iteration passes `limit` (which progress checks may
// lower) it hands the region to fallback_split. False when the store refuses
// an iteration, memory runs out, or scheduling fails.
bool find_middle_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit);

struct SnakeRecord;
// The store reset for iteration 1 with both searches' start values; false
// when memory runs out.
bool middle_snake_start(DiffSearch *search, int32_t n);
// find_middle_snake's iterations `first` to `last` of a region whose store is
// prepared for `first` and holds the values after first - 1 (so that an engine
// may fill it by other means, or run the first iterations on their own), with
// its outcome in `record` when that is not null. The result is
// find_middle_snake's, or true with SNAKE_UNDECIDED when iteration `last`
// ended without an outcome (a record must then be given).
bool middle_snake_from(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit, int32_t first, int32_t last, SnakeRecord *record);
// The whole search by the general loop from the start values, recorded
// (`record` zeroed here): find_middle_snake's result.
bool snake_by_visits(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                     int32_t limit, SnakeRecord *record);
// The ends of an iteration loop over the region (x0, n, y0, m), shared by
// every loop (find_middle_snake's, the narrow one, the threads' split one):
// schedules the split at the snake where iteration i's searches met;
bool split_at_meeting(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t i,
                      int32_t limit, const Meeting &meeting);
// whether iteration i, which met nothing, ends the search: every
// SEARCH_PROGRESS_INTERVAL iterations the progress check may lower *limit
// (noted in `record` when not null), and then the limit is not tested this time;
bool passes_limit(const DiffSearch *search, int32_t i, int32_t n, int32_t m, int32_t reach_old,
                  int32_t reach_new, int32_t *limit, SnakeRecord *record);
// schedules the fallback's cuts of a region whose iteration i passed the limit.
bool fall_back(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t i,
               int32_t reach_old, int32_t reach_new, int32_t limit);

// Schedules the part before the snake from (s, s + k) to (e, e + k) (suffix
// trimmed), the snake as one match, and the part after it (prefix trimmed),
// both parts with the configured limit.
bool split_at_snake(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t s,
                    int32_t e, int32_t k);

// Count of leading equal bytes of the two ranges (0 when either is empty).
int32_t common_prefix_length(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0,
                             int32_t m);
// Old-side offset g where the common suffix starts (new side: g - Delta); the
// suffix never reaches into the first e bytes of either side.
int32_t common_suffix_start(const DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                            int32_t e);
// Bound of the diagonals iteration i visits on a side of `length` bytes:
// i, reflected to 2 * length - i once i passes the length (parity kept).
inline int32_t diagonal_reach(int32_t i, int32_t length) {
    return i <= length ? i : length - (i - length);
}
