/*
 * Runs the middle-snake iterations of one region over a DiagonalStore and records how they end.
 * snake_start resets the store for iteration 1 and seeds diagonal 0 in both directions. snake_loop
 * then tries the kernel's forward pass each iteration, and its backward pass when the forward pass
 * finds no meeting. It splits at a meeting, runs a progress check every SEARCH_PROGRESS_INTERVAL
 * iterations, and falls back once the iteration passes the limit. Each iteration that decides
 * nothing advances the store before the next one, so the store must already hold the values of
 * iteration first - 1.
 */
#include "delta/search/bit_parallel/snake_record.h"

#include "delta/search/search_limits.h"
#include "delta/search/search_steps.h"

void snake_record_check(SnakeRecord *record, int32_t i, bool lowered) {
    record->checks += 1;
    const int32_t index = i / SEARCH_PROGRESS_INTERVAL - 1;
    if (lowered && index < 64 * SNAKE_CHECK_WORDS) {
        record->lowered[index / 64] |= uint64_t{1} << (index % 64);
    }
}

bool snake_loop(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m, int32_t limit,
                int32_t first, int32_t last, SnakeRecord *record) {
    DiagonalStore *store = search->store;
    const SearchKernel *kernel = search->kernel;
    const SnakeRegion region{search->old_view->data + x0, search->new_view->data + y0, n, m,
                             n - m};
    // The cast to unsigned makes a negative delta test its two's-complement bits; the backward
    // pass gets the opposite flag.
    const bool forward_overlap = (static_cast<uint32_t>(region.delta) &
                                  SEARCH_FORWARD_OVERLAP_BITS) == SEARCH_FORWARD_OVERLAP_BITS;
    for (int32_t i = first; i <= last; ++i) {
        const int32_t reach_old = diagonal_reach(i, n);
        const int32_t reach_new = diagonal_reach(i, m);
        Meeting meeting =
            kernel->forward(region, store, i, -reach_old, reach_new, forward_overlap);
        record->pass = 0;
        if (!meeting.found) {
            meeting = kernel->backward(region, store, i, -reach_new, reach_old, !forward_overlap);
            record->pass = 1;
        }
        record->iteration = i;
        record->limit = limit;
        if (meeting.found) {
            record->outcome = SNAKE_MEET;
            record->k = meeting.k;
            record->start = meeting.start;
            record->end = meeting.end;
            search->split_iteration = i;
            diff_search_notify(search, SEARCH_EVENT_MEET, i, limit);
            return split_at_snake(search, x0, n, y0, m, meeting.start, meeting.end, meeting.k);
        }
        // pass is kept only for a meeting, so every other outcome reports 0.
        record->pass = 0;
        bool lowered = false;
        if (i % SEARCH_PROGRESS_INTERVAL == 0) {
            lowered = progress_check(search, i, n, m, reach_old, reach_new, &limit);
            snake_record_check(record, i, lowered);
            record->limit = limit;
        }
        // A check that lowered the limit spares this iteration the fallback, even when i already
        // passes the new limit.
        if (!lowered && i > limit) {
            record->outcome = SNAKE_FALLBACK;
            record->forward_best = best_forward_point(store, n, m, reach_old, reach_new);
            record->backward_best = best_backward_point(store, n, m, reach_old, reach_new);
            search->split_iteration = SPLIT_AFTER_FALLBACK;
            diff_search_notify(search, SEARCH_EVENT_FALLBACK, i, limit);
            return fallback_split(search, x0, n, y0, m, reach_old, reach_new, limit);
        }
        // record->iteration already holds i, so a refused advance reports the iteration it would
        // have followed.
        if (diff_search_stopped(search) ||
            !diagonal_store_advance(store, static_cast<uint32_t>(i) + 1u)) {
            record->outcome = SNAKE_STOPPED;
            return false;
        }
    }
    record->outcome = SNAKE_UNDECIDED;
    return true;
}

bool snake_start(DiffSearch *search, int32_t n) {
    if (!diagonal_store_reset(search->store, 1)) {
        return false;
    }
    forward_set(search->store, 0, 0);
    backward_set(search->store, 0, n);
    return true;
}

bool snake_by_visits(DiffSearch *search, int32_t x0, int32_t n, int32_t y0, int32_t m,
                     int32_t limit, SnakeRecord *record) {
    *record = SnakeRecord{};
    return snake_start(search, n) &&
           snake_loop(search, x0, n, y0, m, limit, 1, INT32_MAX, record);
}
