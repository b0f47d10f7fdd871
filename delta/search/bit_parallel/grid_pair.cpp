#include "delta/search/bit_parallel/grid_pair.h"

#include "core/memory.h"

namespace {

// The bytes both grids will hold prepared for the region, kept within the
// allowance and reserved from the budget; false, with nothing changed, when
// they would pass either.
bool hold_bytes(GridPair *pair, int64_t allowance, int32_t n, int32_t m, int32_t sum_limit,
                int32_t distance_limit) {
    const int64_t after =
        lcs_grid_bytes_prepared(pair->forward, n, m, sum_limit, distance_limit) +
        lcs_grid_bytes_prepared(pair->backward, n, m, sum_limit, distance_limit);
    if (after > allowance) {
        return false;
    }
    if (after > pair->reserved) {
        if (!memory_budget_reserve(pair->budget, after - pair->reserved)) {
            return false;
        }
        pair->reserved = after;
    }
    return true;
}

// Gives back what the grids no longer hold: a preparation that failed
// emptied one or both.
void settle_bytes(GridPair *pair) {
    const int64_t held = lcs_grid_held_bytes(pair->forward) + lcs_grid_held_bytes(pair->backward);
    memory_budget_give_back(pair->budget, pair->reserved - held);
    pair->reserved = held;
}

} // namespace

GridPair *grid_pair_new(MemoryBudget *budget) {
    auto *pair = static_cast<GridPair *>(core_alloc_zeroed(1, sizeof(GridPair)));
    if (pair == nullptr) {
        return nullptr;
    }
    pair->budget = budget;
    pair->forward = lcs_grid_new();
    pair->backward = lcs_grid_new();
    if (pair->forward == nullptr || pair->backward == nullptr) {
        grid_pair_free(pair);
        return nullptr;
    }
    return pair;
}

void grid_pair_free(GridPair *pair) {
    if (pair == nullptr) {
        return;
    }
    lcs_grid_free(pair->forward);
    lcs_grid_free(pair->backward);
    memory_budget_give_back(pair->budget, pair->reserved);
    core_free(pair);
}

GridBuild grid_pair_build(GridPair *pair, int64_t allowance, const uint8_t *a, int32_t n,
                          const uint8_t *b, int32_t m, int32_t sum_limit, int32_t distance_limit) {
    if (!hold_bytes(pair, allowance, n, m, sum_limit, distance_limit)) {
        return GRIDS_REFUSED;
    }
    if (!lcs_grid_prepare(pair->forward, n, m, sum_limit, distance_limit) ||
        !lcs_grid_prepare(pair->backward, n, m, sum_limit, distance_limit)) {
        settle_bytes(pair);
        return GRIDS_LOST;
    }
    lcs_grid_build_pair(pair->forward, pair->backward, a, b);
    return GRIDS_BUILT;
}
