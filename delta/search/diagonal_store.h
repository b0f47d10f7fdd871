// DiagonalStore: the furthest-reaching values of one middle-snake search, in
// four lanes of signed 32-bit slots split by direction and by parity of the
// diagonal.
//
// Layout: one block of `slot_count` slots holds four lanes of `lane_length`
// slots each, in this order: forward even, forward odd, backward even,
// backward odd. Diagonal d sits in the lane of its direction and parity, at
// the lane's centre (`lane_length` / 2) plus d >> 1 (rounded down). So the
// diagonals a pass visits (one parity, in steps of 2) are consecutive slots,
// and the neighbours d - 1 and d + 1 it reads are two consecutive slots of
// the other parity: whole vectors of them load without shuffles.
//
// An initialised diagonal holds -1 forward and 2147483647 backward, values
// that no reached point can have, so the neighbour tests need no range checks.
//
// Invariant: a store prepared for iteration R covers every diagonal d with
// |d| <= R + 2 and has those of 1 <= |d| <= R + 2 initialised (or written by
// the search), so every slot that iteration R touches, the neighbours d +- 1
// included, lies inside its lane. The block only grows (to twice the need)
// and is shared by every middle-snake search of one DiffSearch (a worker's
// search has its own); each middle-snake search resets it.
#pragma once

#include <cstdint>

struct DiagonalStore {
    int32_t *slots;
    uint32_t slot_count;  // 4 * lane_length
    uint32_t lane_length; // even: the centre splits it in two halves
    uint32_t store_limit;
    uint32_t max_iteration; // (store_limit - 3) >> 2: the last iteration the store accepts
    uint32_t prepared;      // the iteration R the store was last prepared for
    bool out_of_memory;     // set when a larger block could not be had
    // Slots by which each direction's lane centres sit below the block's:
    // 0 in a search's store; a band's scratch (threads/search_bands.h) holds
    // only its own window of diagonals and moves the centres to match.
    int32_t lane_shift[2];
};

inline constexpr int32_t STORE_FORWARD_UNSET = -1;
inline constexpr int32_t STORE_BACKWARD_UNSET = 2147483647;
inline constexpr int32_t STORE_MISSING = -2147483647 - 1;

// A store prepared for iteration 1 (diagonals -3 to 3 initialised); null when
// memory runs out.
DiagonalStore *diagonal_store_new(uint32_t store_limit);
void diagonal_store_free(DiagonalStore *store);

// Sets `prepared` to R and grows the lanes to twice the need when they do not
// cover |d| <= R + 2, keeping every value. False only when memory runs out
// (the store then keeps its old block and sets `out_of_memory`).
bool diagonal_store_reserve(DiagonalStore *store, uint32_t iterations);
// The last iteration R whose diagonals |d| <= R + 2 the lanes cover as they
// are (conservative: reserving for it never grows them).
inline uint32_t diagonal_store_ready(const DiagonalStore *store) {
    return store->lane_length - 5u;
}
// Prepares for iteration R, initialising the diagonals R + 1 and R + 2 of
// both signs. False when R passes `max_iteration` (store unchanged) or memory
// runs out (`out_of_memory`).
bool diagonal_store_advance(DiagonalStore *store, uint32_t iteration);
// Prepares for iteration R from scratch: every diagonal 1 <= |d| <= R + 2.
// Diagonal 0 belongs to the search. False when R < 1 or memory runs out.
bool diagonal_store_reset(DiagonalStore *store, int32_t iterations);

// Checked accessors: a diagonal outside the lanes (or a null store) reads as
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

enum StoreDirection : uint32_t { STORE_FORWARD = 0, STORE_BACKWARD = 1 };

// Unchecked lane access for the passes and the fallback's scans: the value of
// diagonal d (of the lane's parity, d & 1) is lane[d >> 1]. The lane pointer
// is its centre, so negative offsets are valid down to -lane_length / 2.
inline int32_t *store_lane(const DiagonalStore *store, uint32_t direction, int32_t parity) {
    uint32_t lane = 2 * direction + static_cast<uint32_t>(parity & 1);
    return store->slots + uint64_t{lane} * store->lane_length + store->lane_length / 2 -
           store->lane_shift[direction];
}
inline int32_t store_value(const DiagonalStore *store, uint32_t direction, int32_t d) {
    return store_lane(store, direction, d)[d >> 1];
}

// The centres of the four lanes, found once: valid until the store grows.
// A loop that writes the lanes and keeps these needs no reload of the block
// after every write (the slots may alias the record's fields).
struct StoreLanes {
    int32_t *forward[2]; // by parity
    int32_t *backward[2];
};
inline StoreLanes store_lanes(const DiagonalStore *store) {
    return StoreLanes{{store_lane(store, STORE_FORWARD, 0), store_lane(store, STORE_FORWARD, 1)},
                      {store_lane(store, STORE_BACKWARD, 0), store_lane(store, STORE_BACKWARD, 1)}};
}
// Writes the unset markers into diagonals -d and d, in both directions; the
// lanes must cover them.
inline void unset_distance(const StoreLanes &lanes, int32_t d) {
    const int32_t parity = d & 1;
    lanes.forward[parity][d >> 1] = STORE_FORWARD_UNSET;
    lanes.forward[parity][-d >> 1] = STORE_FORWARD_UNSET;
    lanes.backward[parity][d >> 1] = STORE_BACKWARD_UNSET;
    lanes.backward[parity][-d >> 1] = STORE_BACKWARD_UNSET;
}
