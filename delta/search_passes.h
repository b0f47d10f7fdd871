// The forward and backward passes of one middle-snake iteration: the hot loop
// of the difference search.
//
// A pass visits its diagonals in ascending order, computes each one's next
// value from its two neighbours of the previous iteration, extends the snake
// and writes the value, unless the overlap test (when the pass owns it) finds
// the meeting, which ends the pass before the value is written. Nothing in a
// pass reads a value that the same pass writes, so the visits are independent.
//
// The slots are read and written directly: the store must be prepared for
// iteration i (see diagonal_store.h), so every slot that the pass touches lies
// inside the array.
#pragma once

#include <cstdint>

// The region of one middle-snake search, as the passes read it.
struct SnakeRegion {
    const uint8_t *old_bytes;
    const uint8_t *new_bytes;
    int32_t n;
    int32_t m;
    int32_t delta;
};

// Where the searches met: the snake from (start, start + k) to (end, end + k).
struct Meeting {
    bool found;
    int32_t start;
    int32_t end;
    int32_t k;
};

// The forward pass of iteration i over diagonals lo, lo + 2, ... hi; the
// overlap test (|j| < i and the snake's end at or past the backward value of
// j = k + delta) runs only when `test_overlap` is set.
Meeting search_forward_pass(const SnakeRegion &region, int32_t *slots, int32_t i, int32_t lo,
                            int32_t hi, bool test_overlap);
// The backward pass of iteration i over indices lo, lo + 2, ... hi; the
// overlap test (|k| <= i and the snake's start at or before the forward value
// of k = j - delta) runs only when `test_overlap` is set.
Meeting search_backward_pass(const SnakeRegion &region, int32_t *slots, int32_t i, int32_t lo,
                             int32_t hi, bool test_overlap);
