// The AVX-512 kernel: sixteen diagonals a step, the AVX2 kernel's plan in
// wider registers. Mask registers take the place of blends and of the
// maskload/maskstore pairs: the last vector of a pass, the lanes inside the
// region that are gathered and the lanes the overlap test covers are each a
// 16-bit mask, and masked loads and stores touch nothing outside their lanes.
// The equal bytes at the head of a snake are counted by a leading-zero count
// per lane (AVX-512 CD) instead of a table lookup.
#include "core/cpu_features.h"
#include "delta/search/kernels/search_passes.h"

#if QM_X86_64

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "delta/search/kernels/search_pass_visits.h"

namespace {

constexpr int32_t LANES = 16;
// Diagonals covered by one vector: the first and last visited are 30 apart.
constexpr int32_t SPAN = 2 * (LANES - 1);
// Bytes each gather reads from old and new; smaller regions go scalar.
constexpr int32_t GATHER_BYTES = 4;

constexpr __mmask16 ALL_LANES = 0xFFFF;

// Shift, max and min through their zero-masking forms with every lane set:
// the same instructions, but GCC 12's unmasked forms start from an
// "undefined" vector that -Wmaybe-uninitialized reports.
QM_TARGET_AVX512 inline __m512i shift_right(__m512i value, unsigned bits) {
    return _mm512_maskz_srli_epi32(ALL_LANES, value, bits);
}

QM_TARGET_AVX512 inline __m512i lane_max(__m512i a, __m512i b) {
    return _mm512_maskz_max_epi32(ALL_LANES, a, b);
}

QM_TARGET_AVX512 inline __m512i lane_min(__m512i a, __m512i b) {
    return _mm512_maskz_min_epi32(ALL_LANES, a, b);
}

// A zero the compiler cannot see through: as the merge source of a gather it
// keeps each gather from waiting for the previous one's result.
QM_TARGET_AVX512 inline __m512i fresh_zero() {
    __m512i zero = _mm512_setzero_si512();
#if defined(__GNUC__)
    __asm__("" : "+v"(zero));
#endif
    return zero;
}

// 4 bytes from base + index in every lane of `mask`; zero elsewhere, where
// nothing is read.
// Unoptimised, GCC's gather is a macro whose builtin takes the mask as a
// signed short: -Wsign-conversion would report the header's own cast.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
#endif
QM_TARGET_AVX512 inline __m512i gather4(const uint8_t *base, __m512i index, __mmask16 mask) {
    return _mm512_mask_i32gather_epi32(fresh_zero(), mask, index, base, 1);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// XOR of the four bytes at old_at and new_at in every lane of `readable`
// (zero elsewhere). A gather costs the same whatever its mask, so reading the
// lanes from a 128-byte window about the middle lane (two loads and a byte
// permute per side) pays only where every lane fits: it measured 1.15x faster
// on unrelated values, but slower on similar ones, where the lanes fit in
// about half the vectors and the branch that decides is mispredicted (and a
// back-off after misses did not win it back).
QM_TARGET_AVX512 inline __m512i head_differences(const SnakeRegion &r, __m512i old_at,
                                                 __m512i new_at, __mmask16 readable) {
    return _mm512_xor_si512(gather4(r.old_bytes, old_at, readable),
                            gather4(r.new_bytes, new_at, readable));
}

// Per lane, the equal bytes from the lowest address up (forward) or from the
// highest down (backward) of four that `differ` marks as XOR; a lane with no
// differing byte is left to the scalar snake, whatever it reads here.
template <bool kForward> QM_TARGET_AVX512 inline __m512i equal_head_bytes(__m512i differ) {
    if constexpr (kForward) {
        // The lowest set bit alone: its leading zeros give its position.
        const __m512i lowest =
            _mm512_and_si512(differ, _mm512_sub_epi32(_mm512_setzero_si512(), differ));
        return shift_right(_mm512_sub_epi32(_mm512_set1_epi32(31), _mm512_lzcnt_epi32(lowest)), 3);
    } else {
        return shift_right(_mm512_lzcnt_epi32(differ), 3);
    }
}

struct Lanes {
    alignas(64) int32_t value[LANES];
};

// Where a vector of diagonals d, d + 2, ... d + 30 stands against the range
// [lo, hi] in which the overlap test applies (bounds in 64 bits: they may lie
// outside the 32-bit diagonals).
enum TestCover { TEST_NONE, TEST_ALL, TEST_SOME };

inline TestCover test_cover(int64_t d, int64_t lo, int64_t hi) {
    if (d > hi || d + SPAN < lo) {
        return TEST_NONE;
    }
    return d >= lo && d + SPAN <= hi ? TEST_ALL : TEST_SOME;
}

// How a vector of a pass meets the overlap test: not at all (the pass does
// not own it), in every lane (known from the pass's bounds, so nothing is
// checked), or as test_cover finds it.
enum VectorTest { NO_TEST, TEST_EVERY_LANE, TEST_CHECKED };

// The lanes of `active` whose diagonal lies in [lo, hi].
QM_TARGET_AVX512 inline __mmask16 lanes_within(__mmask16 active, __m512i diagonals, int64_t lo,
                                               int64_t hi) {
    const auto low = static_cast<int32_t>(lo < INT32_MIN ? INT32_MIN : lo);
    const auto high = static_cast<int32_t>(hi > INT32_MAX ? INT32_MAX : hi);
    const __mmask16 above_low =
        _mm512_mask_cmpge_epi32_mask(active, diagonals, _mm512_set1_epi32(low));
    return _mm512_mask_cmple_epi32_mask(above_low, diagonals, _mm512_set1_epi32(high));
}

// 0, 2, ... 30: the lanes' diagonals from the vector's first.
QM_TARGET_AVX512 inline __m512i lane_steps() {
    return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
}

// Lanes 0 to count - 1 (count 1 to 16): the lanes of a pass's last vector
// that hold diagonals of the pass.
inline __mmask16 first_lanes(int32_t count) {
    return static_cast<__mmask16>((1u << count) - 1u);
}

// A vector of slots; in the last vector only the active lanes are read or
// written, so that nothing outside the store's lanes is touched.
template <bool kLast>
QM_TARGET_AVX512 inline __m512i load_slots(const int32_t *at, __mmask16 active) {
    if constexpr (kLast) {
        return _mm512_maskz_loadu_epi32(active, at);
    } else {
        return _mm512_loadu_si512(at);
    }
}

template <bool kLast>
QM_TARGET_AVX512 inline void store_slots(int32_t *at, __m512i value, __mmask16 active) {
    if constexpr (kLast) {
        _mm512_mask_storeu_epi32(at, active, value);
    } else {
        _mm512_storeu_si512(at, value);
    }
}

// What one pass reads and writes, as locals (see search_pass_visits.h). The
// region is a copy: the stores into the lanes could otherwise alias it and
// force a reload every vector.
struct VectorPass {
    SnakeRegion r;
    int32_t *own;
    const int32_t *from;
    const int32_t *other;
    int64_t test_lo;
    int64_t test_hi;
};

// The meeting in the first lane of `met`: the lanes before it keep the values
// they reached, as the scalar pass stores them before it stops. A lane's
// snake runs from x to `reached` forward, from `reached` to x backward.
template <bool kForward>
QM_TARGET_AVX512 inline Meeting first_meeting(const VectorPass &p, int64_t t, __mmask16 met,
                                              __m512i x, __m512i reached, int32_t first_k) {
    const int lane = std::countr_zero(static_cast<unsigned>(met));
    _mm512_mask_storeu_epi32(p.own + t, first_lanes(lane), reached);
    Lanes xs;
    Lanes ends;
    _mm512_store_si512(xs.value, x);
    _mm512_store_si512(ends.value, reached);
    const int32_t k = first_k + 2 * lane;
    return kForward ? Meeting{true, xs.value[lane], ends.value[lane], k}
                    : Meeting{true, ends.value[lane], xs.value[lane], k};
}

// Lanes of `active` whose four bytes at old_at and new_at lie inside the
// region: only these are gathered (unsigned comparison: negatives fail).
QM_TARGET_AVX512 inline __mmask16 gathered_lanes(const SnakeRegion &r, __m512i old_at,
                                                 __m512i new_at, __mmask16 active) {
    const __mmask16 old_inside =
        _mm512_mask_cmple_epu32_mask(active, old_at, _mm512_set1_epi32(r.n - GATHER_BYTES));
    return _mm512_mask_cmple_epu32_mask(old_inside, new_at, _mm512_set1_epi32(r.m - GATHER_BYTES));
}

// `reached` with the handed lanes replaced by the scalar snake's result: from
// x forward to the snake's end, or backward to its start. Lane 0's diagonal is
// first_k.
template <bool kForward>
QM_TARGET_AVX512 inline __m512i settle_handed(const SnakeRegion &r, int32_t first_k,
                                              __mmask16 handed, __m512i x, __m512i reached) {
    Lanes xs;
    Lanes ends;
    _mm512_store_si512(xs.value, x);
    _mm512_store_si512(ends.value, reached);
    for (unsigned bits = handed; bits != 0; bits &= bits - 1) {
        const int lane = std::countr_zero(bits);
        const int64_t lane_x = xs.value[lane];
        const int64_t lane_y = lane_x + first_k + 2 * lane;
        ends.value[lane] = static_cast<int32_t>(
            kForward
                ? lane_x + forward_snake_length(r.old_bytes, r.new_bytes, r.n, r.m, lane_x, lane_y)
                : lane_x - backward_snake_length(r.old_bytes, r.new_bytes, lane_x, lane_y));
    }
    return _mm512_load_si512(ends.value);
}

// The lanes where the searches met: the overlap test of the vector whose
// first lane has test index `test_first` (k, over which the test range runs)
// and the other search's value at other[other_slot]. Forward, the snake's end
// reaches the backward value; backward, its start reaches back to the forward
// value. Only the tested lanes' values are read.
template <bool kForward, VectorTest kTest, bool kLast>
QM_TARGET_AVX512 inline __mmask16 met_lanes(const VectorPass &p, int32_t test_first,
                                            int64_t other_slot, __m512i reached, __m512i diagonals,
                                            __mmask16 active) {
    if constexpr (kTest == NO_TEST) {
        return 0;
    } else {
        const TestCover cover =
            kTest == TEST_EVERY_LANE ? TEST_ALL : test_cover(test_first, p.test_lo, p.test_hi);
        if (cover == TEST_NONE) {
            return 0;
        }
        const __mmask16 tested = !kLast && cover == TEST_ALL
                                     ? ALL_LANES
                                     : lanes_within(active, diagonals, p.test_lo, p.test_hi);
        const __m512i other = _mm512_maskz_loadu_epi32(tested, p.other + other_slot);
        return kForward ? _mm512_mask_cmple_epi32_mask(tested, other, reached)
                        : _mm512_mask_cmple_epi32_mask(tested, reached, other);
    }
}

// One vector of forward visits from diagonal k: sixteen lanes inside the
// loop, the `active` ones in a pass's last vector. True when the searches met
// (`meeting` then holds where, and the lanes before it are written).
template <VectorTest kTest, bool kLast>
QM_TARGET_AVX512 inline bool forward_vector(const VectorPass &p, int32_t k, int64_t t,
                                            __m512i diagonals, __mmask16 active,
                                            Meeting *meeting) {
    const SnakeRegion &r = p.r;
    const __m512i below = load_slots<kLast>(p.from + t - 1, active);
    const __m512i above = load_slots<kLast>(p.from + t, active);
    // The larger of k - 1 and (k + 1) + 1: an insertion wins a tie.
    const __m512i x = lane_max(below, _mm512_add_epi32(above, _mm512_set1_epi32(1)));
    const __m512i y = _mm512_add_epi32(x, diagonals);
    const __mmask16 gathered = gathered_lanes(r, x, y, active);
    const __m512i differ = head_differences(r, x, y, gathered);
    __m512i end = _mm512_add_epi32(x, equal_head_bytes<true>(differ));
    // Lanes whose four bytes all match, or that were not gathered (they read
    // as zero on both sides): the scalar snake decides them.
    const __mmask16 handed = _mm512_mask_testn_epi32_mask(active, differ, differ);
    if (handed != 0) {
        end = settle_handed<true>(r, k, handed, x, end);
    }
    const __mmask16 met =
        met_lanes<true, kTest, kLast>(p, k, (int64_t{k} + r.delta) >> 1, end, diagonals, active);
    if (met != 0) {
        *meeting = first_meeting<true>(p, t, met, x, end, k);
        return true;
    }
    store_slots<kLast>(p.own + t, end, active);
    return false;
}

// One vector of backward visits from index j, as forward_vector.
template <VectorTest kTest, bool kLast>
QM_TARGET_AVX512 inline bool backward_vector(const VectorPass &p, int32_t j, int64_t t,
                                             __m512i diagonals, __mmask16 active,
                                             Meeting *meeting) {
    const SnakeRegion &r = p.r;
    const __m512i below = load_slots<kLast>(p.from + t - 1, active);
    const __m512i above = load_slots<kLast>(p.from + t, active);
    // The smaller of j + 1 and (j - 1) - 1: an insertion wins a tie.
    const __m512i x = lane_min(above, _mm512_sub_epi32(below, _mm512_set1_epi32(1)));
    const int32_t first_k = j - r.delta;
    // The four bytes before x and y = x + k, inside the region.
    const __m512i old_from = _mm512_sub_epi32(x, _mm512_set1_epi32(GATHER_BYTES));
    const __m512i new_from = _mm512_add_epi32(old_from, diagonals);
    const __mmask16 gathered = gathered_lanes(r, old_from, new_from, active);
    const __m512i differ = head_differences(r, old_from, new_from, gathered);
    __m512i start = _mm512_sub_epi32(x, equal_head_bytes<false>(differ));
    const __mmask16 handed = _mm512_mask_testn_epi32_mask(active, differ, differ);
    if (handed != 0) {
        start = settle_handed<false>(r, first_k, handed, x, start);
    }
    const __mmask16 met =
        met_lanes<false, kTest, kLast>(p, first_k, first_k >> 1, start, diagonals, active);
    if (met != 0) {
        *meeting = first_meeting<false>(p, t, met, x, start, first_k);
        return true;
    }
    store_slots<kLast>(p.own + t, start, active);
    return false;
}

// Where a pass's loop stands: the first diagonal of the next vector (k
// forward, j backward), its slot, and the lanes' diagonals k.
struct VectorCursor {
    int32_t d;
    int64_t t;
    __m512i diagonals;
};

// Whole vectors from `at` while their first diagonal is at most `until`, in
// the forward or the backward pass. True when the searches met.
template <bool kForward, VectorTest kTest>
QM_TARGET_AVX512 inline bool vector_run(const VectorPass &p, VectorCursor *at, int64_t until,
                                        Meeting *meeting) {
    for (; at->d <= until; at->d += 2 * LANES, at->t += LANES) {
        bool met = false;
        if constexpr (kForward) {
            met = forward_vector<kTest, false>(p, at->d, at->t, at->diagonals, ALL_LANES, meeting);
        } else {
            met = backward_vector<kTest, false>(p, at->d, at->t, at->diagonals, ALL_LANES, meeting);
        }
        if (met) {
            return true;
        }
        at->diagonals = _mm512_add_epi32(at->diagonals, _mm512_set1_epi32(2 * LANES));
    }
    return false;
}

// The pass in whole vectors, then the diagonals left over (1 to 16) as one
// vector with the lanes beyond `hi` masked off.
template <bool kTestOverlap>
QM_TARGET_AVX512 Meeting forward_vectors(const SnakeRegion &region, DiagonalStore *store,
                                         int32_t i, int32_t lo, int32_t hi) {
    const PassLocals lanes = pass_locals(region, store, STORE_FORWARD, i, lo);
    // The test applies where |j| < i, j = k + delta.
    const VectorPass p{region,
                       lanes.own,
                       lanes.from,
                       lanes.other,
                       1 - int64_t{i} - region.delta,
                       int64_t{i} - 1 - region.delta};
    VectorCursor at{lo, lo >> 1, _mm512_add_epi32(_mm512_set1_epi32(lo), lane_steps())};
    Meeting meeting{false, 0, 0, 0};
    const int64_t last_whole = int64_t{hi} - SPAN;
    if constexpr (kTestOverlap) {
        // The vectors before the test range, those inside it (every lane
        // tested, nothing checked), and those after it.
        if (vector_run<true, TEST_CHECKED>(p, &at, std::min(last_whole, p.test_lo - 1),
                                           &meeting) ||
            vector_run<true, TEST_EVERY_LANE>(p, &at, std::min(last_whole, p.test_hi - SPAN),
                                              &meeting) ||
            vector_run<true, TEST_CHECKED>(p, &at, last_whole, &meeting)) {
            return meeting;
        }
    } else if (vector_run<true, NO_TEST>(p, &at, last_whole, &meeting)) {
        return meeting;
    }
    if (at.d <= hi) {
        forward_vector<kTestOverlap ? TEST_CHECKED : NO_TEST, true>(
            p, at.d, at.t, at.diagonals, first_lanes(((hi - at.d) >> 1) + 1), &meeting);
    }
    return meeting;
}

template <bool kTestOverlap>
QM_TARGET_AVX512 Meeting backward_vectors(const SnakeRegion &region, DiagonalStore *store,
                                          int32_t i, int32_t lo, int32_t hi) {
    const PassLocals lanes = pass_locals(region, store, STORE_BACKWARD, i, lo);
    // The test applies where |k| <= i, k = j - delta.
    const VectorPass p{region, lanes.own, lanes.from, lanes.other, -int64_t{i}, int64_t{i}};
    VectorCursor at{lo, lo >> 1,
                    _mm512_add_epi32(_mm512_set1_epi32(lo - region.delta), lane_steps())};
    Meeting meeting{false, 0, 0, 0};
    const int64_t last_whole = int64_t{hi} - SPAN;
    if constexpr (kTestOverlap) {
        // As forward; the test range is over k, the loop over j = k + delta.
        const int64_t test_first = p.test_lo + region.delta;
        const int64_t test_last = p.test_hi + region.delta;
        if (vector_run<false, TEST_CHECKED>(p, &at, std::min(last_whole, test_first - 1),
                                            &meeting) ||
            vector_run<false, TEST_EVERY_LANE>(p, &at, std::min(last_whole, test_last - SPAN),
                                               &meeting) ||
            vector_run<false, TEST_CHECKED>(p, &at, last_whole, &meeting)) {
            return meeting;
        }
    } else if (vector_run<false, NO_TEST>(p, &at, last_whole, &meeting)) {
        return meeting;
    }
    if (at.d <= hi) {
        backward_vector<kTestOverlap ? TEST_CHECKED : NO_TEST, true>(
            p, at.d, at.t, at.diagonals, first_lanes(((hi - at.d) >> 1) + 1), &meeting);
    }
    return meeting;
}

} // namespace

// Regions under 4 bytes on a side leave no room for a gather: scalar.
QM_TARGET_AVX512 Meeting avx512_forward_pass(const SnakeRegion &region, DiagonalStore *store,
                                             int32_t i, int32_t lo, int32_t hi,
                                             bool test_overlap) {
    if (region.n < GATHER_BYTES || region.m < GATHER_BYTES) {
        return forward_visits(region, store, i, lo, hi, test_overlap);
    }
    return test_overlap ? forward_vectors<true>(region, store, i, lo, hi)
                        : forward_vectors<false>(region, store, i, lo, hi);
}

QM_TARGET_AVX512 Meeting avx512_backward_pass(const SnakeRegion &region, DiagonalStore *store,
                                              int32_t i, int32_t lo, int32_t hi,
                                              bool test_overlap) {
    if (region.n < GATHER_BYTES || region.m < GATHER_BYTES) {
        return backward_visits(region, store, i, lo, hi, test_overlap);
    }
    return test_overlap ? backward_vectors<true>(region, store, i, lo, hi)
                        : backward_vectors<false>(region, store, i, lo, hi);
}

#endif
