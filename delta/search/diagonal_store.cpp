/*
 * Keeps the DiagonalStore's lanes sized and initialised for the iteration a middle-snake search is
 * about to run, and reads and writes single diagonals with a range check. diagonal_store_reset
 * initialises every distance a fresh search needs, and diagonal_store_advance adds the two
 * outermost distances for each next iteration. Both go through diagonal_store_reserve, which grows
 * the block while keeping each lane's values about its centre. forward_next and backward_next
 * derive a diagonal's next value from its two neighbours.
 */
#include "delta/search/diagonal_store.h"

#include <cstring>

#include "core/memory.h"
#include "core/numbers.h"
#include "delta/search/search_limits.h"

namespace {

// Lane length that covers every diagonal |d| <= reach: the centre must hold
// d >> 1 down to -(reach + 1) / 2 and up to reach / 2. Kept even.
uint64_t lane_need(uint64_t reach) {
    // Example: reach 4 gives 6 slots, a half of 3 and offsets -3 to 2, which take d = -4 at -2 and
    // d = 4 at 2; an odd reach adds one slot so the length stays even.
    return reach + 2 + (reach & 1);
}

bool covers(const DiagonalStore *store, int32_t d) {
    if (store == nullptr) {
        return false;
    }
    // d >> 1 rounds toward minus infinity, so d = -1 and d = -2 both sit at offset -1.
    int64_t half = store->lane_length / 2;
    int64_t offset = d >> 1;
    return offset >= -half && offset < half;
}

void initialise_distance(DiagonalStore *store, int32_t d) {
    unset_distance(store_lanes(store), d);
}

} // namespace

DiagonalStore *diagonal_store_new(uint32_t store_limit) {
    auto *store = static_cast<DiagonalStore *>(core_alloc_zeroed(1, sizeof(DiagonalStore)));
    if (store == nullptr) {
        return nullptr;
    }
    store->slots = static_cast<int32_t *>(
        core_alloc_zeroed(4 * size_t{STORE_INITIAL_LANE_LENGTH}, sizeof(int32_t)));
    if (store->slots == nullptr) {
        core_free(store);
        return nullptr;
    }
    store->lane_length = STORE_INITIAL_LANE_LENGTH;
    store->slot_count = 4 * STORE_INITIAL_LANE_LENGTH;
    store->store_limit = store_limit;
    // diagonal_store_advance refuses any iteration past this one.
    store->max_iteration = (store_limit - 3u) >> 2;
    store->prepared = 1;
    // Diagonal 0 stays zero from the allocation; snake_start writes it.
    for (int32_t d = 1; d <= 1 + STORE_REACH_BEYOND_ITERATION; ++d) {
        initialise_distance(store, d);
    }
    return store;
}

void diagonal_store_free(DiagonalStore *store) {
    if (store == nullptr) {
        return;
    }
    core_free(store->slots);
    core_free(store);
}

bool diagonal_store_reserve(DiagonalStore *store, uint32_t iterations) {
    uint64_t needed = lane_need(uint64_t{iterations} + STORE_REACH_BEYOND_ITERATION);
    // prepared is set before the size check, so it changes even when growing then fails.
    store->prepared = iterations;
    if (store->lane_length >= needed) {
        return true;
    }
    uint64_t grown = 2 * needed;
    // Both slot_count, a uint32_t, and the byte count of the allocation must hold all four lanes.
    if (4 * grown > UINT32_MAX || 4 * grown > SIZE_MAX / sizeof(int32_t)) {
        store->out_of_memory = true;
        return false;
    }
    auto *slots =
        static_cast<int32_t *>(core_alloc_zeroed(static_cast<size_t>(4 * grown), sizeof(int32_t)));
    if (slots == nullptr) {
        store->out_of_memory = true;
        return false;
    }
    // Each lane keeps its values around the new centre.
    const uint64_t old_length = store->lane_length;
    // Example: old length 6 grown to 16 gives a shift of 5, so old centre slot 3 lands on new
    // centre 8; the new slots on either side stay zero until an advance or a reset initialises
    // them.
    const uint64_t shift = grown / 2 - old_length / 2;
    for (uint64_t lane = 0; lane < 4; ++lane) {
        std::memcpy(slots + lane * grown + shift, store->slots + lane * old_length,
                    static_cast<size_t>(old_length) * sizeof(int32_t));
    }
    core_free(store->slots);
    store->slots = slots;
    store->lane_length = static_cast<uint32_t>(grown);
    store->slot_count = static_cast<uint32_t>(4 * grown);
    return true;
}

bool diagonal_store_advance(DiagonalStore *store, uint32_t iteration) {
    // Checked before reserving, so a refused iteration leaves the store unchanged.
    if (iteration > store->max_iteration) {
        return false;
    }
    if (!diagonal_store_reserve(store, iteration)) {
        return false;
    }
    // Iteration R reads the neighbours up to R + 1; the search wrote up to R - 1.
    const auto reach = static_cast<int32_t>(iteration) + STORE_REACH_BEYOND_ITERATION;
    // Smaller distances were already written or initialised by earlier iterations.
    initialise_distance(store, reach - 1);
    initialise_distance(store, reach);
    return true;
}

bool diagonal_store_reset(DiagonalStore *store, int32_t iterations) {
    if (iterations < 1) {
        return false;
    }
    if (!diagonal_store_reserve(store, static_cast<uint32_t>(iterations))) {
        return false;
    }
    for (int32_t d = 1; d <= iterations + STORE_REACH_BEYOND_ITERATION; ++d) {
        initialise_distance(store, d);
    }
    return true;
}

int32_t forward_get(const DiagonalStore *store, int32_t k) {
    return covers(store, k) ? store_value(store, STORE_FORWARD, k) : STORE_MISSING;
}

void forward_set(DiagonalStore *store, int32_t k, int32_t value) {
    if (covers(store, k)) {
        store_lane(store, STORE_FORWARD, k)[k >> 1] = value;
    }
}

int32_t backward_get(const DiagonalStore *store, int32_t j) {
    return covers(store, j) ? store_value(store, STORE_BACKWARD, j) : STORE_MISSING;
}

void backward_set(DiagonalStore *store, int32_t j, int32_t value) {
    if (covers(store, j)) {
        store_lane(store, STORE_BACKWARD, j)[j >> 1] = value;
    }
}

int32_t forward_next(const DiagonalStore *store, int32_t k) {
    int32_t deletion_from = forward_get(store, wrapping_add32(k, 1));
    int32_t insertion_from = forward_get(store, wrapping_add32(k, -1));
    // Equal values take the insertion: neighbours 5 and 5 give 5, while a deletion of 6 against an
    // insertion of 5 gives 7; a neighbour outside the lanes reads as STORE_MISSING and so always
    // loses.
    return deletion_from < insertion_from ? insertion_from : wrapping_add32(deletion_from, 1);
}

int32_t backward_next(const DiagonalStore *store, int32_t j) {
    int32_t insertion_from = backward_get(store, wrapping_add32(j, 1));
    int32_t deletion_from = backward_get(store, wrapping_add32(j, -1));
    // The smaller value wins and a tie takes the insertion: an insertion of 7 against a deletion
    // of 7 gives 7, and against a deletion of 6 gives 5.
    return insertion_from < deletion_from ? insertion_from : wrapping_add32(deletion_from, -1);
}
