// What one middle-snake search decided, recorded by the iteration loop
// (middle_snake_loop.h) when it is given a record: so that an
// engine can run a search's first iterations on their own and measure the
// region, and tests can compare every decision of two engines.
#pragma once

#include <cstdint>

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

// The loop's notes; each ignores a null record. A check of iteration i, and
// whether it lowered the limit to `limit`:
void snake_record_check(SnakeRecord *record, int32_t i, bool lowered, int32_t limit);
// iteration i's meeting in `pass`:
void snake_record_meeting(SnakeRecord *record, int32_t i, int32_t pass, int32_t limit,
                          const Meeting &meeting);
// iteration i passed the limit (the best points read from `store`):
void snake_record_fallback(SnakeRecord *record, const DiagonalStore *store, int32_t n, int32_t m,
                           int32_t i, int32_t reach_old, int32_t reach_new, int32_t limit);
// any other end at iteration i (SNAKE_STOPPED, SNAKE_UNDECIDED).
void snake_record_end(SnakeRecord *record, int32_t outcome, int32_t i, int32_t limit);

// Whether the last progress check up to iteration i found good progress (did
// not lower the limit); false when none ran.
bool snake_record_last_check_progressed(const SnakeRecord *record, int32_t i);
