// DiagonalStore: the furthest-reaching values of one middle-snake search, in
// one flat array of signed 32-bit slots interleaved by distance from diagonal 0.
//
// Layout: the forward value of diagonal k sits at slot 4k (k >= 0) or 4|k| - 1
// (k < 0, the complement of 4k); the backward value of index j two slots
// further. Slot 1 is never used. Group d >= 1 is slots 4d - 1 .. 4d + 2:
// forward -d, forward +d, backward -d, backward +d. An initialised group holds
// -1 in its forward slots and 2147483647 in its backward slots, values that no
// reached point can have, so the neighbour tests need no range checks.
//
// Invariant: a store prepared for iteration R has at least 4R + 11 slots and
// groups 1 .. R + 2 initialised (or written by the search), so every slot that
// iteration R touches, the neighbours k +- 1 included, lies inside the array.
// The array only grows (to twice the need) and is shared by every middle-snake
// search of one diff; each search resets it.
#pragma once

#include <cstdint>

struct DiagonalStore {
    int32_t *slots;
    uint32_t slot_count;
    uint32_t store_limit;
    uint32_t max_iteration; // (store_limit - 3) >> 2: the last iteration the store accepts
    uint32_t used;          // 4R + 7 for the iteration R it was last prepared for
    bool out_of_memory;     // set when a larger array could not be had
};

inline constexpr int32_t STORE_FORWARD_UNSET = -1;
inline constexpr int32_t STORE_BACKWARD_UNSET = 2147483647;
inline constexpr int32_t STORE_MISSING = -2147483647 - 1;

// A store prepared for iteration 1 (22 slots, groups 1 to 3 initialised); null
// when memory runs out.
DiagonalStore *diagonal_store_new(uint32_t store_limit);
void diagonal_store_free(DiagonalStore *store);

// Sets `used` for iteration R and grows the array to 8R + 14 slots when it has
// fewer than 4R + 11, keeping its content. False only when memory runs out
// (the store then keeps its old array and sets `out_of_memory`).
bool diagonal_store_reserve(DiagonalStore *store, uint32_t iterations);
// Prepares for iteration R, initialising groups R + 1 and R + 2. False when R
// passes `max_iteration` (store unchanged) or memory runs out (`out_of_memory`).
bool diagonal_store_advance(DiagonalStore *store, uint32_t iteration);
// Prepares for iteration R from scratch: groups 1 to R + 2. False when R < 1
// or memory runs out.
bool diagonal_store_reset(DiagonalStore *store, int32_t iterations);

// Checked accessors: a slot outside the array (or a null store) reads as
// STORE_MISSING and is never written.
int32_t forward_get(const DiagonalStore *store, int32_t k);
void forward_set(DiagonalStore *store, int32_t k, int32_t value);
int32_t backward_get(const DiagonalStore *store, int32_t j);
void backward_set(DiagonalStore *store, int32_t j, int32_t value);
// The furthest x on diagonal k after one more edit: an insertion from k - 1
// wins a tie with a deletion from k + 1.
int32_t forward_next(const DiagonalStore *store, int32_t k);
// The furthest-back x on index j after one more edit: an insertion from
// j + 1 wins a tie with a deletion from j - 1.
int32_t backward_next(const DiagonalStore *store, int32_t j);

// Slot index of diagonal k's forward value: 4k, or its complement for k < 0.
inline uint32_t diagonal_slot(int32_t k) {
    uint32_t scaled = static_cast<uint32_t>(k) * 4u;
    return scaled ^ static_cast<uint32_t>(k >> 31);
}
