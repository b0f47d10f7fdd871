// One diagonal at a time: the visits of the scalar kernel, which the vector
// kernels also use for the diagonals that do not fill a whole vector.
//
// Values are widened to 64 bits, so that a value outside the region (which
// the store keeps as computed) neither overflows nor indexes a byte: its snake
// is empty. The bytes read are those of search_compare.h, inside the region.
#pragma once

#include <cstdint>

#include "delta/diagonal_store.h"
#include "delta/search_compare.h"
#include "delta/search_passes.h"

// Length of the forward snake from (x, y): equal bytes up to the smaller of
// N - x and M - y.
inline int64_t forward_snake(const uint8_t *old_bytes, const uint8_t *new_bytes, int64_t n,
                             int64_t m, int64_t x, int64_t y) {
    int64_t room = n - x < m - y ? n - x : m - y;
    // Most diagonals have no snake: settle them before the call.
    if (room <= 0 || old_bytes[x] != new_bytes[y]) {
        return 0;
    }
    return equal_run_forward(old_bytes + x, new_bytes + y, static_cast<int32_t>(room));
}

inline int64_t forward_snake(const SnakeRegion &region, int64_t x, int64_t y) {
    return forward_snake(region.old_bytes, region.new_bytes, region.n, region.m, x, y);
}

// Length of the backward snake ending at (x, y): equal bytes going down,
// stopping before x or y would go below 0.
inline int64_t backward_snake(const uint8_t *old_bytes, const uint8_t *new_bytes, int64_t x,
                              int64_t y) {
    int64_t room = x < y ? x : y;
    if (room <= 0 || old_bytes[x - 1] != new_bytes[y - 1]) {
        return 0;
    }
    return equal_run_backward(old_bytes + x, new_bytes + y, static_cast<int32_t>(room));
}

inline int64_t backward_snake(const SnakeRegion &region, int64_t x, int64_t y) {
    return backward_snake(region.old_bytes, region.new_bytes, x, y);
}

// Forward visits of k = first, first + 2, ... last (all of one parity). The
// region is copied into locals: the stores into the lanes could otherwise
// alias it and force a reload every visit.
template <bool kTestOverlap>
Meeting forward_visits_of(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                          int32_t first, int32_t last) {
    const uint8_t *const old_bytes = region.old_bytes;
    const uint8_t *const new_bytes = region.new_bytes;
    const int64_t n = region.n;
    const int64_t m = region.m;
    const int64_t delta = region.delta;
    const int32_t parity = first & 1;
    int32_t *const own = store_lane(store, STORE_FORWARD, parity);
    // With t = k >> 1, diagonal k - 1 sits at from[t - 1] and k + 1 at from[t].
    const int32_t *const from = store_lane(store, STORE_FORWARD, parity ^ 1) + parity;
    const int32_t *const other = store_lane(store, STORE_BACKWARD, (first + region.delta) & 1);
    int64_t t = first >> 1;
    int64_t below = from[t - 1];
    for (int64_t k = first; k <= last; k += 2, ++t) {
        const int64_t above = from[t];
        // An insertion from k - 1 wins a tie with a deletion from k + 1 (both
        // give the same x).
        const int64_t x = above < below ? below : above + 1;
        const int64_t end = x + forward_snake(old_bytes, new_bytes, n, m, x, x + k);
        if constexpr (kTestOverlap) {
            const int64_t j = k + delta;
            if ((j < 0 ? -j : j) < i && end >= other[j >> 1]) {
                return Meeting{true, static_cast<int32_t>(x), static_cast<int32_t>(end),
                               static_cast<int32_t>(k)};
            }
        }
        own[t] = static_cast<int32_t>(end);
        below = above;
    }
    return Meeting{false, 0, 0, 0};
}

inline Meeting forward_visits(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                              int32_t first, int32_t last, bool test_overlap) {
    return test_overlap ? forward_visits_of<true>(region, store, i, first, last)
                        : forward_visits_of<false>(region, store, i, first, last);
}

// Backward visits of j = first, first + 2, ... last (all of one parity).
template <bool kTestOverlap>
Meeting backward_visits_of(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                           int32_t first, int32_t last) {
    const uint8_t *const old_bytes = region.old_bytes;
    const uint8_t *const new_bytes = region.new_bytes;
    const int64_t delta = region.delta;
    const int32_t parity = first & 1;
    int32_t *const own = store_lane(store, STORE_BACKWARD, parity);
    // With t = j >> 1, index j - 1 sits at from[t - 1] and j + 1 at from[t].
    const int32_t *const from = store_lane(store, STORE_BACKWARD, parity ^ 1) + parity;
    const int32_t *const other = store_lane(store, STORE_FORWARD, (first - region.delta) & 1);
    int64_t t = first >> 1;
    int64_t below = from[t - 1];
    for (int64_t j = first; j <= last; j += 2, ++t) {
        const int64_t above = from[t];
        // An insertion from j + 1 wins a tie with a deletion from j - 1.
        const int64_t x = above < below ? above : below - 1;
        const int64_t k = j - delta;
        const int64_t start = x - backward_snake(old_bytes, new_bytes, x, x + k);
        if constexpr (kTestOverlap) {
            if ((k < 0 ? -k : k) <= i && start <= other[k >> 1]) {
                return Meeting{true, static_cast<int32_t>(start), static_cast<int32_t>(x),
                               static_cast<int32_t>(k)};
            }
        }
        own[t] = static_cast<int32_t>(start);
        below = above;
    }
    return Meeting{false, 0, 0, 0};
}

inline Meeting backward_visits(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                               int32_t first, int32_t last, bool test_overlap) {
    return test_overlap ? backward_visits_of<true>(region, store, i, first, last)
                        : backward_visits_of<false>(region, store, i, first, last);
}
