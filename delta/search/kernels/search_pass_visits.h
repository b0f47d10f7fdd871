// One diagonal at a time: the visits of the scalar kernel. The vector kernels
// take their lane pointers (pass_locals), the snake lengths of lanes they
// finish one by one, and their whole passes for regions too small to gather
// from; the diagonals left over after whole vectors run as one masked vector.
//
// Values are widened to 64 bits, so that a value outside the region (which
// the store keeps as computed) neither overflows nor indexes a byte: its snake
// is empty. The bytes read are those of search_compare.h, inside the region.
#pragma once

#include <cstdint>

#include "core/numbers.h"
#include "delta/search/diagonal_store.h"
#include "delta/search/kernels/search_pass_types.h"
#include "delta/search/search_compare.h"

// The snake loops stay out of line: most visits find no snake, and the
// hot loop keeps its registers.
#if defined(_MSC_VER) && !defined(__clang__)
#define QM_OUT_OF_LINE __declspec(noinline)
#else
#define QM_OUT_OF_LINE __attribute__((noinline))
#endif

QM_OUT_OF_LINE inline int32_t outlined_run_forward(const uint8_t *a, const uint8_t *b,
                                                   int64_t room) {
    return equal_run_forward(a, b, static_cast<int32_t>(room));
}

QM_OUT_OF_LINE inline int32_t outlined_run_backward(const uint8_t *a_end, const uint8_t *b_end,
                                                    int64_t room) {
    return equal_run_backward(a_end, b_end, static_cast<int32_t>(room));
}

// Length of the forward snake from (x, y): equal bytes up to the smaller of
// N - x and M - y.
inline int64_t forward_snake_length(const uint8_t *old_bytes, const uint8_t *new_bytes, int64_t n,
                                    int64_t m, int64_t x, int64_t y) {
    int64_t room = n - x < m - y ? n - x : m - y;
    // Most diagonals have no snake: settle them before the call.
    if (room <= 0 || old_bytes[x] != new_bytes[y]) {
        return 0;
    }
    return equal_run_forward(old_bytes + x, new_bytes + y, static_cast<int32_t>(room));
}

// Length of the backward snake ending at (x, y): equal bytes going down,
// stopping before x or y would go below 0.
inline int64_t backward_snake_length(const uint8_t *old_bytes, const uint8_t *new_bytes, int64_t x,
                                     int64_t y) {
    int64_t room = smaller(x, y);
    if (room <= 0 || old_bytes[x - 1] != new_bytes[y - 1]) {
        return 0;
    }
    return equal_run_backward(old_bytes + x, new_bytes + y, static_cast<int32_t>(room));
}

// The last of first, first + 2, ... that is below `bound` (clamped to
// `last`); below `first` when there is none.
inline int64_t last_below(int64_t first, int64_t last, int64_t bound) {
    int64_t end = bound - 1 < last ? bound - 1 : last;
    return end - ((end - first) & 1);
}

// What the visits of one pass read and write. With t = d >> 1, the pass's
// own value of d sits at own[t] and its neighbours d - 1 and d + 1 at
// from[t - 1] and from[t]; the other search's value of index o at other[o >> 1].
// The region is copied in: the stores into the lanes could otherwise alias it
// and force a reload every visit.
struct PassLocals {
    const uint8_t *old_bytes;
    const uint8_t *new_bytes;
    int64_t n;
    int64_t m;
    int64_t delta;
    int32_t *own;
    const int32_t *from;
    const int32_t *other;
    int64_t i;
};

inline PassLocals pass_locals(const SnakeRegion &region, DiagonalStore *store, uint32_t direction,
                              int32_t i, int32_t first) {
    const int32_t parity = first & 1;
    const int32_t other_first =
        direction == STORE_FORWARD ? first + region.delta : first - region.delta;
    return PassLocals{region.old_bytes,
                      region.new_bytes,
                      region.n,
                      region.m,
                      region.delta,
                      store_lane(store, direction, parity),
                      store_lane(store, direction, parity ^ 1) + parity,
                      store_lane(store, direction ^ 1u, other_first & 1),
                      i};
}

// Forward visits of k = first, first + 2, ... last, a stretch along which
// two things hold throughout. kNewSide: j = k + delta >= 0, where the
// snake's room, the smaller of N - x and M - y, is M - y (elsewhere N - x).
// kInTest: the overlap test applies (|j| < i), against the backward values
// from other[j >> 1] on, one slot per visit.
template <bool kInTest, bool kNewSide>
Meeting forward_stretch(const PassLocals &locals, int64_t first, int64_t last) {
    const PassLocals p = locals; // by value: the compiler then keeps it in registers
    int64_t t = first >> 1;
    const int32_t *other = kInTest ? p.other + ((first + p.delta) >> 1) : nullptr;
    int64_t below = p.from[t - 1];
    for (int64_t k = first; k <= last; k += 2, ++t) {
        const int64_t above = p.from[t];
        // An insertion from k - 1 wins a tie with a deletion from k + 1 (both
        // give the same x).
        const int64_t x = above < below ? below : above + 1;
        const int64_t y = x + k;
        const int64_t room = kNewSide ? p.m - y : p.n - x;
        int64_t end = x;
        // Most diagonals have no snake: settle them before the call.
        if (room > 0 && p.old_bytes[x] == p.new_bytes[y]) {
            end += outlined_run_forward(p.old_bytes + x, p.new_bytes + y, room);
        }
        if constexpr (kInTest) {
            if (end >= *other++) {
                return Meeting{true, static_cast<int32_t>(x), static_cast<int32_t>(end),
                               static_cast<int32_t>(k)};
            }
        }
        p.own[t] = static_cast<int32_t>(end);
        below = above;
    }
    return Meeting{false, 0, 0, 0};
}

// Backward visits of j = first, first + 2, ... last along a stretch where
// kNewSide: k = j - delta < 0, where the snake's room (it stops before x or
// y would go below 0) is y (elsewhere x); kInTest: |k| <= i.
template <bool kInTest, bool kNewSide>
Meeting backward_stretch(const PassLocals &locals, int64_t first, int64_t last) {
    const PassLocals p = locals;
    int64_t t = first >> 1;
    const int32_t *other = kInTest ? p.other + ((first - p.delta) >> 1) : nullptr;
    int64_t below = p.from[t - 1];
    for (int64_t j = first; j <= last; j += 2, ++t) {
        const int64_t above = p.from[t];
        // An insertion from j + 1 wins a tie with a deletion from j - 1.
        const int64_t x = above < below ? above : below - 1;
        const int64_t k = j - p.delta;
        const int64_t y = x + k;
        const int64_t room = kNewSide ? y : x;
        int64_t start = x;
        if (room > 0 && p.old_bytes[x - 1] == p.new_bytes[y - 1]) {
            start -= outlined_run_backward(p.old_bytes + x, p.new_bytes + y, room);
        }
        if constexpr (kInTest) {
            if (start <= *other++) {
                return Meeting{true, static_cast<int32_t>(start), static_cast<int32_t>(x),
                               static_cast<int32_t>(k)};
            }
        }
        p.own[t] = static_cast<int32_t>(start);
        below = above;
    }
    return Meeting{false, 0, 0, 0};
}

// Visits first, first + 2, ... last, cut into stretches at the points where
// the side (`side_from`: the first index on the side kNewSide names, or
// beyond) or the test range [test_lo, test_hi] begins or ends; each stretch
// runs through its own loop. The first meeting ends the pass.
template <bool kForward>
Meeting visit_stretches(const PassLocals &p, int64_t first, int64_t last, int64_t side_from,
                        bool new_side_above, bool test, int64_t test_lo, int64_t test_hi) {
    const int64_t cuts[] = {side_from, test ? test_lo : INT64_MAX, test ? test_hi + 1 : INT64_MAX};
    for (int64_t d = first; d <= last;) {
        int64_t next = INT64_MAX;
        for (int64_t cut : cuts) {
            next = cut > d && cut < next ? cut : next;
        }
        const int64_t stretch_last = last_below(d, last, next);
        const bool new_side = (d >= side_from) == new_side_above;
        const bool in_test = test && d >= test_lo && d <= test_hi;
        Meeting meeting;
        if constexpr (kForward) {
            meeting = in_test ? (new_side ? forward_stretch<true, true>(p, d, stretch_last)
                                          : forward_stretch<true, false>(p, d, stretch_last))
                              : (new_side ? forward_stretch<false, true>(p, d, stretch_last)
                                          : forward_stretch<false, false>(p, d, stretch_last));
        } else {
            meeting = in_test ? (new_side ? backward_stretch<true, true>(p, d, stretch_last)
                                          : backward_stretch<true, false>(p, d, stretch_last))
                              : (new_side ? backward_stretch<false, true>(p, d, stretch_last)
                                          : backward_stretch<false, false>(p, d, stretch_last));
        }
        if (meeting.found) {
            return meeting;
        }
        d = stretch_last + 2;
    }
    return Meeting{false, 0, 0, 0};
}

// Forward visits of k = first, first + 2, ... last (all of one parity): the
// new side from k = -delta (j = 0) up, the test where |k + delta| < i.
inline Meeting forward_visits(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                              int32_t first, int32_t last, bool test_overlap) {
    const PassLocals p = pass_locals(region, store, STORE_FORWARD, i, first);
    return visit_stretches<true>(p, first, last, -p.delta, true, test_overlap, 1 - p.i - p.delta,
                                 p.i - 1 - p.delta);
}

// Backward visits of j = first, first + 2, ... last (all of one parity): the
// new side below j = delta (k = 0), the test where |j - delta| <= i.
inline Meeting backward_visits(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                               int32_t first, int32_t last, bool test_overlap) {
    const PassLocals p = pass_locals(region, store, STORE_BACKWARD, i, first);
    return visit_stretches<false>(p, first, last, p.delta, false, test_overlap, p.delta - p.i,
                                  p.delta + p.i);
}
