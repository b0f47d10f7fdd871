/*
 * Writes the iteration loop's notes into a SnakeRecord. Every entry returns at once on a null
 * record, so the loop can call them unconditionally.
 */
#include "delta/search/snake_record.h"

#include "delta/search/search_limits.h"

void snake_record_check(SnakeRecord *record, int32_t i, bool lowered, int32_t limit) {
    if (record == nullptr) {
        return;
    }
    record->checks += 1;
    record->limit = limit;
    // Check c sets bit c / SEARCH_PROGRESS_INTERVAL - 1. Checks past the 64 * SNAKE_CHECK_WORDS
    // bits are counted in checks but leave no bit.
    const int32_t index = i / SEARCH_PROGRESS_INTERVAL - 1;
    if (lowered && index < 64 * SNAKE_CHECK_WORDS) {
        record->lowered[index / 64] |= uint64_t{1} << (index % 64);
    }
}

void snake_record_meeting(SnakeRecord *record, int32_t i, int32_t pass, int32_t limit,
                          const Meeting &meeting) {
    if (record == nullptr) {
        return;
    }
    snake_record_end(record, SNAKE_MEET, i, limit);
    // Set after snake_record_end, which clears pass to 0.
    record->pass = pass;
    record->k = meeting.k;
    record->start = meeting.start;
    record->end = meeting.end;
}

void snake_record_fallback(SnakeRecord *record, const DiagonalStore *store, int32_t n, int32_t m,
                           int32_t i, int32_t reach_old, int32_t reach_new, int32_t limit) {
    if (record == nullptr) {
        return;
    }
    snake_record_end(record, SNAKE_FALLBACK, i, limit);
    record->forward_best = best_forward_point(store, n, m, reach_old, reach_new);
    record->backward_best = best_backward_point(store, n, m, reach_old, reach_new);
}

void snake_record_end(SnakeRecord *record, int32_t outcome, int32_t i, int32_t limit) {
    if (record == nullptr) {
        return;
    }
    record->outcome = outcome;
    record->iteration = i;
    record->limit = limit;
    record->pass = 0;
}

bool snake_record_last_check_progressed(const SnakeRecord *record, int32_t i) {
    // The same bit as snake_record_check uses. An index before the first check or past the stored
    // bits gives false.
    const int32_t index = i / SEARCH_PROGRESS_INTERVAL - 1;
    if (index < 0 || index >= 64 * SNAKE_CHECK_WORDS) {
        return false;
    }
    return ((record->lowered[index / 64] >> (index % 64)) & 1u) == 0;
}
