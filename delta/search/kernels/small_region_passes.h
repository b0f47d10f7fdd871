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
// Visit v of the pass reads and writes slot v past the first diagonal's, in
// every lane, so one index walks them all.
template <bool kTest>
inline Meeting small_forward_pass(const SnakeRegion &r, const StoreLanes &lanes, int64_t i,
                                  int64_t lo, int64_t hi) {
    const int64_t parity = lo & 1;
    int32_t *const own = lanes.forward[parity] + (lo >> 1);
    const int32_t *const from = lanes.forward[parity ^ 1] + parity + (lo >> 1);
    const int32_t *const other = lanes.backward[(lo + r.delta) & 1] + ((lo + r.delta) >> 1);
    const uint8_t *const old_bytes = r.old_bytes;
    // The new bytes of diagonal k are read at x: new_bytes + k.
    const uint8_t *diagonal_new = r.new_bytes + lo;
    const int64_t n = r.n;
    int64_t m_less_k = r.m - lo;
    // k is tested when k - (1 - i - delta), taken as unsigned, is at most 2i - 2.
    uint64_t test_offset = static_cast<uint64_t>(lo - (1 - i - r.delta));
    const auto test_span = static_cast<uint64_t>(2 * i - 2);
    const int64_t visits = ((hi - lo) >> 1) + 1;
    int64_t below = from[-1];
    for (int64_t v = 0; v < visits; ++v) {
        const int64_t above = from[v];
        // An insertion from k - 1 wins a tie with a deletion from k + 1.
        const int64_t x = above < below ? below : above + 1;
        const int64_t room = smaller(n - x, m_less_k - x);
        int64_t end = x;
        // A diagonal with no room compares a byte with itself instead of
        // skipping the compare: one condition, which measured faster than the
        // room tested first (bench_leaf_search).
        const bool open = room > 0;
        const uint8_t *const a = open ? old_bytes + x : old_bytes;
        const uint8_t *const b = open ? diagonal_new + x : old_bytes;
        if (open & (*a == *b)) {
            end += outlined_run_forward(old_bytes + x, diagonal_new + x, room);
        }
        if (kTest && test_offset <= test_span && end >= other[v]) {
            return Meeting{true, static_cast<int32_t>(x), static_cast<int32_t>(end),
                           static_cast<int32_t>(lo + 2 * v)};
        }
        own[v] = static_cast<int32_t>(end);
        below = above;
        diagonal_new += 2;
        m_less_k -= 2;
        test_offset += 2;
    }
    return Meeting{false, 0, 0, 0};
}

// Backward visits of j = lo, lo + 2, ... hi; the overlap test where |j - delta| <= i.
template <bool kTest>
inline Meeting small_backward_pass(const SnakeRegion &r, const StoreLanes &lanes, int64_t i,
                                   int64_t lo, int64_t hi) {
    const int64_t parity = lo & 1;
    int32_t *const own = lanes.backward[parity] + (lo >> 1);
    const int32_t *const from = lanes.backward[parity ^ 1] + parity + (lo >> 1);
    const int64_t k_lo = lo - r.delta;
    const int32_t *const other = lanes.forward[k_lo & 1] + (k_lo >> 1);
    const uint8_t *const old_bytes = r.old_bytes;
    // The new bytes of diagonal k are read at x: new_bytes + k.
    const uint8_t *diagonal_new = r.new_bytes + k_lo;
    int64_t k = k_lo;
    uint64_t test_offset = static_cast<uint64_t>(lo - (r.delta - i));
    const auto test_span = static_cast<uint64_t>(2 * i);
    const int64_t visits = ((hi - lo) >> 1) + 1;
    int64_t below = from[-1];
    for (int64_t v = 0; v < visits; ++v) {
        const int64_t above = from[v];
        // An insertion from j + 1 wins a tie with a deletion from j - 1.
        const int64_t x = above < below ? above : below - 1;
        const int64_t room = smaller(x, x + k);
        int64_t start = x;
        const bool open = room > 0;
        const uint8_t *const a = open ? old_bytes + x - 1 : old_bytes;
        const uint8_t *const b = open ? diagonal_new + x - 1 : old_bytes;
        if (open & (*a == *b)) {
            start -= outlined_run_backward(old_bytes + x, diagonal_new + x, room);
        }
        if (kTest && test_offset <= test_span && start <= other[v]) {
            return Meeting{true, static_cast<int32_t>(start), static_cast<int32_t>(x),
                           static_cast<int32_t>(k)};
        }
        own[v] = static_cast<int32_t>(start);
        below = above;
        diagonal_new += 2;
        k += 2;
        test_offset += 2;
    }
    return Meeting{false, 0, 0, 0};
}
