// The passes of regions with a short side (below 64 bytes): one plain loop
// per pass that settles the snake's room and the overlap test diagonal by
// diagonal. Their passes cover a few diagonals each, where cutting a pass
// into stretches (search_pass_visits.h) or setting up vectors costs more
// than the visits themselves. Same values, writes and meeting as the scalar
// kernel's passes (search_passes.h), for any region; the lanes are taken as
// pointers found once per search, and kTest says whether the pass owns the
// overlap test.
#pragma once

#include <cstdint>

#include "core/numbers.h"
#include "delta/search/diagonal_store.h"
#include "delta/search/kernels/search_pass_visits.h"

// Forward visits of k = lo, lo + 2, ... hi; the overlap test where |k + delta| < i.
template <bool kTest>
inline Meeting small_forward_pass(const SnakeRegion &r, const StoreLanes &lanes, int64_t i,
                                  int64_t lo, int64_t hi) {
    const uint8_t *const old_bytes = r.old_bytes;
    const uint8_t *const new_bytes = r.new_bytes;
    const int64_t parity = lo & 1;
    int32_t *const own = lanes.forward[parity];
    const int32_t *const from = lanes.forward[parity ^ 1] + parity;
    const int32_t *const other = lanes.backward[(lo + r.delta) & 1];
    // k is tested when k - test_lo, taken as unsigned, is at most test_span.
    const int64_t test_lo = 1 - i - r.delta;
    const auto test_span = static_cast<uint64_t>(2 * i - 2);
    int64_t below = from[(lo >> 1) - 1];
    for (int64_t k = lo; k <= hi; k += 2) {
        const int64_t t = k >> 1;
        const int64_t above = from[t];
        // An insertion from k - 1 wins a tie with a deletion from k + 1.
        const int64_t x = above < below ? below : above + 1;
        const int64_t room = smaller(r.n - x, r.m - x - k);
        int64_t end = x;
        if (room > 0 && old_bytes[x] == new_bytes[x + k]) {
            end += outlined_run_forward(old_bytes + x, new_bytes + x + k, room);
        }
        if (kTest && static_cast<uint64_t>(k - test_lo) <= test_span &&
            end >= other[(k + r.delta) >> 1]) {
            return Meeting{true, static_cast<int32_t>(x), static_cast<int32_t>(end),
                           static_cast<int32_t>(k)};
        }
        own[t] = static_cast<int32_t>(end);
        below = above;
    }
    return Meeting{false, 0, 0, 0};
}

// Backward visits of j = lo, lo + 2, ... hi; the overlap test where |j - delta| <= i.
template <bool kTest>
inline Meeting small_backward_pass(const SnakeRegion &r, const StoreLanes &lanes, int64_t i,
                                   int64_t lo, int64_t hi) {
    const uint8_t *const old_bytes = r.old_bytes;
    const uint8_t *const new_bytes = r.new_bytes;
    const int64_t parity = lo & 1;
    int32_t *const own = lanes.backward[parity];
    const int32_t *const from = lanes.backward[parity ^ 1] + parity;
    const int32_t *const other = lanes.forward[(lo - r.delta) & 1];
    const int64_t test_lo = r.delta - i;
    const auto test_span = static_cast<uint64_t>(2 * i);
    int64_t below = from[(lo >> 1) - 1];
    for (int64_t j = lo; j <= hi; j += 2) {
        const int64_t t = j >> 1;
        const int64_t above = from[t];
        // An insertion from j + 1 wins a tie with a deletion from j - 1.
        const int64_t x = above < below ? above : below - 1;
        const int64_t k = j - r.delta;
        const int64_t room = smaller(x, x + k);
        int64_t start = x;
        if (room > 0 && old_bytes[x - 1] == new_bytes[x + k - 1]) {
            start -= outlined_run_backward(old_bytes + x, new_bytes + x + k, room);
        }
        if (kTest && static_cast<uint64_t>(j - test_lo) <= test_span &&
            start <= other[k >> 1]) {
            return Meeting{true, static_cast<int32_t>(start), static_cast<int32_t>(x),
                           static_cast<int32_t>(k)};
        }
        own[t] = static_cast<int32_t>(start);
        below = above;
    }
    return Meeting{false, 0, 0, 0};
}
