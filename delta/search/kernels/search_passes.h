// The forward and backward passes of one middle-snake iteration: the hot loop
// of the difference search, in one kernel per instruction set.
//
// A pass visits its diagonals in ascending order, computes each one's next
// value from its two neighbours of the previous iteration, extends the snake
// and writes the value, unless the overlap test (when the pass owns it) finds
// the meeting, which ends the pass before the value is written. Nothing in a
// pass reads a value that the same pass writes (the neighbours have the other
// parity), so the visits are independent and a kernel may do several at once.
//
// Every kernel gives the same values, the same meeting and the same writes as
// the scalar one, which is the reference. The store must be prepared for
// iteration i (see diagonal_store.h), so every slot a pass touches lies inside
// its lane.
#pragma once

#include <cstdint>

#include "delta/search/diagonal_store.h"
#include "delta/search/kernels/search_pass_types.h"

// The scalar kernel: the reference, and the one every CPU can run.
Meeting scalar_forward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                            int32_t hi, bool test_overlap);
Meeting scalar_backward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                             int32_t lo, int32_t hi, bool test_overlap);

// The AVX2 kernel (x86-64 builds only; run it only where cpu_has_avx2 holds).
Meeting avx2_forward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                          int32_t hi, bool test_overlap);
Meeting avx2_backward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                           int32_t hi, bool test_overlap);

// The AVX-512 kernel (x86-64 builds only; run it only where cpu_has_avx512
// holds).
Meeting avx512_forward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                            int32_t hi, bool test_overlap);
Meeting avx512_backward_pass(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                             int32_t lo, int32_t hi, bool test_overlap);
