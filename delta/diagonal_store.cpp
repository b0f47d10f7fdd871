/*
 * Creates, grows and reads the slot array described in diagonal_store.h. A store starts out
 * prepared for iteration 1. diagonal_store_reset prepares it from scratch and
 * diagonal_store_advance moves it on by one iteration. Both go through diagonal_store_reserve,
 * which moves `used` and grows the array, and then write the unset markers into the groups the
 * coming iteration can reach. The accessors turn any slot past the array into STORE_MISSING, so
 * the next-value helpers may read the neighbours k ± 1 of any k.
 */
#include "delta/diagonal_store.h"

#include <cstring>

#include "core/memory.h"
#include "delta/search_limits.h"

namespace {

// Writes the unset markers into every group whose first slot lies in
// [first_slot, end_slot), in steps of one group.
void initialise_groups(DiagonalStore *store, uint64_t first_slot, uint64_t end_slot) {
    // Group d starts at slot 4d - 1, so steps of 4 from slot 3 visit groups 1, 2, 3 and so on.
    // Slots 0 and 2, which hold diagonal 0, are never written here; the search sets them.
    for (uint64_t slot = first_slot; slot < end_slot; slot += 4) {
        store->slots[slot] = STORE_FORWARD_UNSET;
        store->slots[slot + 1] = STORE_FORWARD_UNSET;
        store->slots[slot + 2] = STORE_BACKWARD_UNSET;
        store->slots[slot + 3] = STORE_BACKWARD_UNSET;
    }
}

// The sum wraps modulo 2^32 in unsigned arithmetic, so k + 1 at INT32_MAX or STORE_MISSING - 1
// never overflows a signed int. For example, INT32_MAX + 1 becomes INT32_MIN, whose slot is
// UINT32_MAX, and that slot reads as STORE_MISSING.
int32_t wrapping_add(int32_t value, int32_t step) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) + static_cast<uint32_t>(step));
}

} // namespace

DiagonalStore *diagonal_store_new(uint32_t store_limit) {
    auto *store = static_cast<DiagonalStore *>(core_alloc_zeroed(1, sizeof(DiagonalStore)));
    if (store == nullptr) {
        return nullptr;
    }
    store->slots = static_cast<int32_t *>(core_alloc_zeroed(STORE_INITIAL_SLOTS, sizeof(int32_t)));
    if (store->slots == nullptr) {
        core_free(store);
        return nullptr;
    }
    store->slot_count = STORE_INITIAL_SLOTS;
    store->store_limit = store_limit;
    // For example, a store_limit of 1000 gives 997 >> 2 = 249 as the last iteration that advance
    // accepts.
    store->max_iteration = (store_limit - 3u) >> 2;
    store->used = STORE_SLOTS_BASE;
    // Groups 1 to 3: slots 3 to 14.
    initialise_groups(store, 3, STORE_SLOTS_BASE + 4);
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
    uint64_t needed = uint64_t{STORE_SLOTS_PER_ITERATION} * iterations + STORE_SLOTS_BASE;
    store->used =
        static_cast<uint32_t>(uint64_t{STORE_SLOTS_PER_ITERATION} * iterations + STORE_USED_BASE);
    if (store->slot_count >= needed) {
        return true;
    }
    // Twice the need leaves room for about as many iterations again before the next realloc. For
    // example, R = 10 needs 51 slots and gets 94.
    uint64_t grown = 2 * needed - 8; // 8R + 14
    if (grown > UINT32_MAX || grown > SIZE_MAX / sizeof(int32_t)) {
        store->out_of_memory = true;
        return false;
    }
    auto *slots = static_cast<int32_t *>(
        core_realloc(store->slots, static_cast<size_t>(grown) * sizeof(int32_t)));
    if (slots == nullptr) {
        store->out_of_memory = true;
        return false;
    }
    // Only the new tail is zeroed. The markers are written later by initialise_groups, for just
    // the groups that an iteration needs.
    std::memset(slots + store->slot_count, 0,
                static_cast<size_t>(grown - store->slot_count) * sizeof(int32_t));
    store->slots = slots;
    store->slot_count = static_cast<uint32_t>(grown);
    return true;
}

bool diagonal_store_advance(DiagonalStore *store, uint32_t iteration) {
    if (iteration > store->max_iteration) {
        return false;
    }
    // If the store was last prepared for R - 1, previous_used is 4(R - 1) + 7 = 4R + 3, the first
    // slot of group R + 1. The loop then writes groups R + 1 and R + 2. For example, R = 2 writes
    // slots 11 and 15, which are groups 3 and 4. This holds only when advance goes one iteration
    // at a time.
    uint32_t previous_used = store->used;
    if (!diagonal_store_reserve(store, iteration)) {
        return false;
    }
    initialise_groups(store, previous_used, uint64_t{store->used} + 4);
    return true;
}

bool diagonal_store_reset(DiagonalStore *store, int32_t iterations) {
    if (iterations < 1) {
        return false;
    }
    if (!diagonal_store_reserve(store, static_cast<uint32_t>(iterations))) {
        return false;
    }
    // The loop starts again at group 1, wiping what an earlier search left in groups 1 to R + 2.
    // Diagonal 0 lies outside every group, so the caller must set it.
    initialise_groups(store, 3, uint64_t{store->used} + 4);
    return true;
}

int32_t forward_get(const DiagonalStore *store, int32_t k) {
    uint32_t slot = diagonal_slot(k);
    if (store == nullptr || slot >= store->slot_count) {
        return STORE_MISSING;
    }
    return store->slots[slot];
}

void forward_set(DiagonalStore *store, int32_t k, int32_t value) {
    uint32_t slot = diagonal_slot(k);
    if (store != nullptr && slot < store->slot_count) {
        store->slots[slot] = value;
    }
}

int32_t backward_get(const DiagonalStore *store, int32_t j) {
    uint32_t slot = diagonal_slot(j) + 2u;
    if (store == nullptr || slot >= store->slot_count) {
        return STORE_MISSING;
    }
    return store->slots[slot];
}

void backward_set(DiagonalStore *store, int32_t j, int32_t value) {
    uint32_t slot = diagonal_slot(j) + 2u;
    if (store != nullptr && slot < store->slot_count) {
        store->slots[slot] = value;
    }
}

// A deletion from k + 1 reaches x + 1, and an insertion from k - 1 keeps x. For example,
// neighbours 4 and 5 both give x = 5, and the insertion is taken; 5 and 5 give 6 by deletion. An
// unset value (-1) or STORE_MISSING loses to any reached neighbour.
int32_t forward_next(const DiagonalStore *store, int32_t k) {
    int32_t deletion_from = forward_get(store, wrapping_add(k, 1));
    int32_t insertion_from = forward_get(store, wrapping_add(k, -1));
    return deletion_from < insertion_from ? insertion_from : wrapping_add(deletion_from, 1);
}

// This is the mirror of forward_next, with a smaller x counting as further. The unset value
// INT32_MAX never wins the minimum.
int32_t backward_next(const DiagonalStore *store, int32_t j) {
    int32_t insertion_from = backward_get(store, wrapping_add(j, 1));
    int32_t deletion_from = backward_get(store, wrapping_add(j, -1));
    return insertion_from < deletion_from ? insertion_from : wrapping_add(deletion_from, -1);
}
