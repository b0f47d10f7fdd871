// The middle-snake loop: the one body that every way of running a search's
// iterations shares. It owns the reach of each iteration, the meeting and the
// pass that tests the overlap, the progress check and the limit
// (passes_limit), the stop, and the store's advance; what varies is the
// runner, which advances the frontier by one iteration, or by a block of
// them, and gives the first meeting in the order the one-thread passes scan
// (forward pass, then backward). Runners:
//   - the narrow lanes (search_steps.cpp) for regions with a short side: the
//     passes of small_region_passes.h inlined, the store stepped by lanes;
//   - the kernel's passes (search_steps.cpp), the general case;
//   - the thread layer's bands (threads/search_bands.h), lent to the caller's
//     wide searches through DiffSearch::wide: blocks of iterations.
//
// A runner is a type with
//   static constexpr bool kRunsBlocks
//     whether it runs blocks (below) rather than single iterations;
//   Meeting iterate (int32_t i, int32_t reach_old, int32_t reach_new, int32_t *pass)
//     (single iterations) iteration i's passes over the store prepared for
//     it; *pass is 1 when the meeting came in the backward pass;
//   int32_t run (int32_t i, int32_t last, Meeting *meeting, int32_t *pass)
//     (blocks) iterations i to at most `last`, none of which but the last may
//     check progress or pass the limit (block_last), over the store prepared
//     for i: it stops at the first meeting, prepares the store up to the last
//     iteration it ran and gives that iteration, whose meeting (and pass) it
//     leaves as `iterate` would; the store is then as if the loop had run
//     them one by one;
//   bool advance (uint32_t next)
//     prepares the store for iteration `next`; false when the store refuses
//     it (`max_iteration`) or memory runs out;
//   void finish ()
//     called once as the loop ends, before any step is scheduled.
// The loop is a template so that the narrow runner's passes inline into it,
// and one-iteration runners pay nothing for the blocks.
#pragma once

#include <cstdint>

#include "core/numbers.h"

#include "delta/search/diff_search.h"
#include "delta/search/search_limits.h"
#include "delta/search/snake_record.h"

// The ends of the loop: schedules the split at the snake
// where iteration i's searches met;
bool split_at_meeting(DiffSearch *search, const SearchRegion &region, int32_t i, int32_t limit,
                      const Meeting &meeting);
// whether iteration i, which met nothing, ends the search: every
// SEARCH_PROGRESS_INTERVAL iterations the progress check may lower *limit
// (noted in `record` when not null), and then the limit is not tested this
// time (limit_passed);
bool passes_limit(const DiffSearch *search, int32_t i, int32_t n, int32_t m, int32_t reach_old,
                  int32_t reach_new, int32_t *limit, SnakeRecord *record);
// schedules the fallback's cuts of a region whose iteration i passed the limit.
bool fall_back(DiffSearch *search, const SearchRegion &region, int32_t i, int32_t reach_old,
               int32_t reach_new, int32_t limit);

// The limit rule, for whoever must foresee the loop (the bit-parallel engine):
// whether iteration i runs a progress check,
inline bool progress_checked_at(int32_t i) {
    return i % SEARCH_PROGRESS_INTERVAL == 0;
}
// and whether iteration i, whose check lowered the limit or not (`lowered`),
// passes the current `limit`: a lowered check spares its iteration the test.
inline bool limit_passed(int32_t i, bool lowered, int32_t limit) {
    return !lowered && i > limit;
}

// Schedules the part before the snake from (s, s + k) to (e, e + k) (suffix
// trimmed), the snake as one match, and the part after it (prefix trimmed),
// both parts with the configured limit, each expected to hold `edits` edits.
bool split_at_snake(DiffSearch *search, const SearchRegion &region, int32_t s, int32_t e,
                    int32_t k, int32_t edits);

// Bound of the diagonals iteration i visits on a side of `length` bytes:
// i, reflected to 2 * length - i once i passes the length (parity kept).
inline int32_t diagonal_reach(int32_t i, int32_t length) {
    return i <= length ? i : length - (i - length);
}


// Whether the forward pass tests the overlap of the two searches in a region
// of N - M = delta (else the backward pass does).
inline bool overlap_in_forward_pass(int32_t delta) {
    return (static_cast<uint32_t>(delta) & SEARCH_FORWARD_OVERLAP_BITS) ==
           SEARCH_FORWARD_OVERLAP_BITS;
}

// The region's bytes as the passes read them.
inline SnakeRegion snake_region_of(const DiffSearch *search, const SearchRegion &region) {
    return SnakeRegion{search->old_view->data + region.x0, search->new_view->data + region.y0,
                       region.n, region.m, region.n - region.m};
}

// The last iteration a block from i may run to without the loop looking
// between: the next progress check, the first iteration past `limit` (which
// only a check changes), or `last`.
inline int32_t block_last(int32_t i, int32_t limit, int32_t last) {
    const int64_t interval = SEARCH_PROGRESS_INTERVAL;
    const int64_t check = (int64_t{i} + interval - 1) / interval * interval;
    const int64_t past_limit = larger(int64_t{limit} + 1, int64_t{i});
    return static_cast<int32_t>(smaller(smaller(check, past_limit), int64_t{last}));
}

// middle_snake_from's contract (search_steps.h) with `runner`'s iterations:
// iterations `first` to `last` of `region`, the store prepared for `first`.
template <class Runner>
inline bool middle_snake_loop(DiffSearch *search, const SearchRegion &region, int32_t limit,
                              int32_t first, int32_t last, SnakeRecord *record, Runner &runner) {
    for (int32_t i = first;; ++i) {
        int32_t pass = 0;
        Meeting meeting{false, 0, 0, 0};
        if constexpr (Runner::kRunsBlocks) {
            i = runner.run(i, block_last(i, limit, last), &meeting, &pass);
        }
        const int32_t reach_old = diagonal_reach(i, region.n);
        const int32_t reach_new = diagonal_reach(i, region.m);
        if constexpr (!Runner::kRunsBlocks) {
            meeting = runner.iterate(i, reach_old, reach_new, &pass);
        }
        if (meeting.found) {
            runner.finish();
            if (record != nullptr) {
                snake_record_meeting(record, i, pass, limit, meeting);
            }
            return split_at_meeting(search, region, i, limit, meeting);
        }
        if (passes_limit(search, i, region.n, region.m, reach_old, reach_new, &limit, record)) {
            runner.finish();
            if (record != nullptr) {
                snake_record_fallback(record, search->store, region.n, region.m, i, reach_old,
                                      reach_new, limit);
            }
            return fall_back(search, region, i, reach_old, reach_new, limit);
        }
        if (diff_search_stopped(search) || !runner.advance(static_cast<uint32_t>(i) + 1u)) {
            runner.finish();
            if (record != nullptr) {
                snake_record_end(record, SNAKE_STOPPED, i, limit);
            }
            return false;
        }
        if (i == last) {
            runner.finish();
            if (record != nullptr) {
                snake_record_end(record, SNAKE_UNDECIDED, last, limit);
            }
            return true;
        }
    }
}
