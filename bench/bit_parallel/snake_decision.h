// What one middle-snake search decides, recorded, and the iteration loop that
// decides it: the loop of find_middle_snake, line for line, with a record of
// every outcome and a first iteration and last iteration of its own, so that
// a search can start from a store filled by other means and so that the
// first iterations can run on their own.
#pragma once

#include <cstdint>
#include <cstring>

#include "delta/search/diagonal_store.h"
#include "delta/search/diff_search.h"
#include "delta/search/search_fallback.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_steps.h"

enum SnakeOutcome : int32_t {
    SNAKE_UNDECIDED = 0, // the loop stopped at its last iteration
    SNAKE_MEET = 1,
    SNAKE_FALLBACK = 2,
    SNAKE_STORE_REFUSED = 3,
};

// Progress checks recorded: the limit 10000 passes at iteration 10001, the 156th check.
inline constexpr int32_t SNAKE_CHECK_WORDS = 4;

struct SnakeDecision {
    int32_t outcome;
    int32_t iteration; // of the meeting, the fallback or the refused advance
    int32_t pass;      // 0 forward, 1 backward (a meeting)
    int32_t k;         // the meeting's diagonal and snake ends
    int32_t start;
    int32_t end;
    int32_t limit;  // the current limit at the end
    int32_t checks; // progress checks run
    uint64_t
        lowered[SNAKE_CHECK_WORDS]; // bit c / 64 - 1: the check of iteration c lowered the limit
    SearchPoint forward_best;       // read at a fallback
    SearchPoint backward_best;
};

inline bool snake_decisions_equal(const SnakeDecision &a, const SnakeDecision &b) {
    return std::memcmp(&a, &b, sizeof(SnakeDecision)) == 0;
}

inline void snake_decision_check(SnakeDecision *decision, int32_t i, bool lowered) {
    decision->checks += 1;
    const int32_t index = i / SEARCH_PROGRESS_INTERVAL - 1;
    if (lowered && index < 64 * SNAKE_CHECK_WORDS) {
        decision->lowered[index / 64] |= uint64_t{1} << (index % 64);
    }
}

// Iterations first to last of the search of the region (x0, n, y0, m): the
// store must be prepared for `first` and hold the values after first - 1.
// Schedules and reports exactly as find_middle_snake does; `decision` (zeroed
// by the caller) gets the outcome. The result is find_middle_snake's, or true
// with SNAKE_UNDECIDED when iteration `last` ended without an outcome.
inline bool snake_loop(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                       int32_t limit, int32_t first, int32_t last, SnakeDecision *decision) {
    DiagonalStore *store = search->store;
    const SearchKernel *kernel = search->kernel;
    const SnakeRegion region{search->old_view->data + x0, search->new_view->data + y0, n, m,
                             n - m};
    const bool forward_overlap = (static_cast<uint32_t>(region.delta) &
                                  SEARCH_FORWARD_OVERLAP_BITS) == SEARCH_FORWARD_OVERLAP_BITS;
    for (int32_t i = first; i <= last; ++i) {
        const int32_t reach_old = diagonal_reach(i, n);
        const int32_t reach_new = diagonal_reach(i, m);
        Meeting meeting =
            kernel->forward(region, store, i, -reach_old, reach_new, forward_overlap);
        decision->pass = 0;
        if (!meeting.found) {
            meeting = kernel->backward(region, store, i, -reach_new, reach_old, !forward_overlap);
            decision->pass = 1;
        }
        decision->iteration = i;
        decision->limit = limit;
        if (meeting.found) {
            decision->outcome = SNAKE_MEET;
            decision->k = meeting.k;
            decision->start = meeting.start;
            decision->end = meeting.end;
            diff_search_notify(search, SEARCH_EVENT_MEET, i, limit);
            return split_at_snake(search, x0, n, y0, m, meeting.start, meeting.end, meeting.k);
        }
        decision->pass = 0;
        bool lowered = false;
        if (i % SEARCH_PROGRESS_INTERVAL == 0) {
            lowered = progress_check(search, i, n, m, reach_old, reach_new, &limit);
            snake_decision_check(decision, i, lowered);
            decision->limit = limit;
        }
        if (!lowered && i > limit) {
            decision->outcome = SNAKE_FALLBACK;
            decision->forward_best = best_forward_point(store, n, m, reach_old, reach_new);
            decision->backward_best = best_backward_point(store, n, m, reach_old, reach_new);
            diff_search_notify(search, SEARCH_EVENT_FALLBACK, i, limit);
            return fallback_split(search, x0, n, y0, m, reach_old, reach_new, limit);
        }
        if (!diagonal_store_advance(store, static_cast<uint32_t>(i) + 1u)) {
            decision->outcome = SNAKE_STORE_REFUSED;
            return false;
        }
    }
    decision->outcome = SNAKE_UNDECIDED;
    return true;
}

// The whole search by visits, from the start values (find_middle_snake with a
// record).
inline bool snake_by_visits(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                            int32_t limit, SnakeDecision *decision) {
    if (!diagonal_store_reset(search->store, 1)) {
        return false;
    }
    forward_set(search->store, 0, 0);
    backward_set(search->store, 0, n);
    return snake_loop(search, x0, n, y0, m, limit, 1, INT32_MAX, decision);
}
