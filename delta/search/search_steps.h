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

// solve_region (task.region): a whole region: reports its common prefix, then
// goes on as solve_trimming_suffix with that prefix and the configured limit,
// the middle settled by `rule`.
bool solve_region(DiffSearch *search, const SearchTask &task, MiddleRule rule);
// solve_trimming_suffix (task.region, e, limit): the first e bytes on both
// sides are an equal prefix already reported; trims the common suffix, solves
// the middle (an insert, a delete or the engine's decision), then reports the
// suffix as one match.
bool solve_trimming_suffix(DiffSearch *search, const SearchTask &task);
// solve_trimming_prefix (task.region, limit): reports the common prefix, then
// solves the rest without trimming a suffix.
bool solve_trimming_prefix(DiffSearch *search, const SearchTask &task);

// The visits engine: find_middle_snake with the search's kernel.
RegionEngine visits_engine();

// The middle-snake search of a region with N >= 1 and M >= 1 (no trimming of
// its own: the region is normally trimmed already), by the one loop of
// middle_snake_loop.h. When the searches meet it schedules split_at_snake;
// when the iteration passes `limit` (which progress checks may lower) it
// hands the region to fallback_split. False when the store refuses an
// iteration, memory runs out, or scheduling fails.
bool find_middle_snake(DiffSearch *search, const SearchRegion &region, int32_t limit);

struct SnakeRecord;
// The store reset for iteration 1 with both searches' start values; false
// when memory runs out.
bool middle_snake_start(DiffSearch *search, int32_t n);
// find_middle_snake's iterations `first` to `last` of a region whose store is
// prepared for `first` and holds the values after first - 1 (so that an engine
// may fill it by other means, or run the first iterations on their own), with
// its outcome in `record` when that is not null. The result is
// find_middle_snake's, or true with SNAKE_UNDECIDED when iteration `last`
// ended without an outcome (a record must then be given). A search run to its
// end may take the runner the thread layer lends (DiffSearch::wide).
bool middle_snake_from(DiffSearch *search, const SearchRegion &region, int32_t limit,
                       int32_t first, int32_t last, SnakeRecord *record);
// The whole search from the start values, recorded (`record` zeroed here):
// find_middle_snake's result.
bool snake_by_visits(DiffSearch *search, const SearchRegion &region, int32_t limit,
                     SnakeRecord *record);

// Count of leading equal bytes of the two ranges (0 when either is empty).
int32_t common_prefix_length(const DiffSearch *search, const SearchRegion &region);
// Old-side offset g where the common suffix starts (new side: g - Delta); the
// suffix never reaches into the first e bytes of either side.
int32_t common_suffix_start(const DiffSearch *search, const SearchRegion &region, int32_t e);
