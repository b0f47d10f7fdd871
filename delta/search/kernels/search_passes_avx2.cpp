// The AVX2 kernel: eight diagonals a step. The neighbours are two unaligned
// loads (the store splits its lanes by parity), the first four bytes of every
// snake are two gathers, and a lane hands over to the scalar snake only when
// those four bytes all match or the gathers could leave the region; most
// lanes settle inside the vector. The diagonals left over after the whole
// vectors run as one more vector with the lanes beyond the pass switched off,
// so short passes stay in the vector loop too.
#include "core/cpu_features.h"
#include "delta/search/kernels/search_passes.h"

#if QM_X86_64

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cstdint>

#include "delta/search/kernels/search_pass_visits.h"

namespace {

constexpr int32_t LANES = 8;
// Diagonals covered by one vector: the first and last visited are 14 apart.
constexpr int32_t SPAN = 2 * (LANES - 1);
// Bytes each gather reads from old and new; smaller regions go scalar.
constexpr int32_t GATHER_BYTES = 4;

// A zero the compiler cannot see through: as the merge source of a gather it
// keeps each gather from waiting for the previous one's result.
QM_TARGET_AVX2 inline __m256i fresh_zero() {
    __m256i zero = _mm256_setzero_si256();
#if defined(__GNUC__)
    __asm__("" : "+x"(zero));
#endif
    return zero;
}

// 4 bytes from base + index in every lane of `mask`; zero elsewhere, where
// nothing is read.
QM_TARGET_AVX2 inline __m256i gather4(const uint8_t *base, __m256i index, __m256i mask) {
    return _mm256_mask_i32gather_epi32(fresh_zero(), reinterpret_cast<const int *>(base), index,
                                       mask, 1);
}

// Lanes with 0 <= value <= limit (unsigned comparison: negatives fail).
QM_TARGET_AVX2 inline __m256i within(__m256i value, __m256i limit) {
    return _mm256_cmpeq_epi32(_mm256_min_epu32(value, limit), value);
}

QM_TARGET_AVX2 inline int lane_bits(__m256i mask) {
    return _mm256_movemask_ps(_mm256_castsi256_ps(mask));
}

// Per lane, which of its four bytes differ: bit b set when byte b (the one
// at the b-th lowest address) is not zero. The bytes become 0 or 1, a
// weighted sum gathers them into the lane's lowest byte.
QM_TARGET_AVX2 inline __m256i differing_bytes(__m256i differ) {
    const __m256i flags = _mm256_min_epu8(differ, _mm256_set1_epi8(1));
    const __m256i pairs = _mm256_maddubs_epi16(flags, _mm256_set1_epi32(0x08040201));
    return _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
}

// Equal bytes from the lowest address up, for the lanes where some byte
// differs (a lane with none reads 0: its snake is left to the scalar code).
QM_TARGET_AVX2 inline __m256i equal_leading_bytes(__m256i differ) {
    // Trailing zero bits of 1 to 15, by table lookup.
    const __m256i counts = _mm256_setr_epi8(0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0, //
                                            0, 0, 1, 0, 2, 0, 1, 0, 3, 0, 1, 0, 2, 0, 1, 0);
    return _mm256_shuffle_epi8(counts, differing_bytes(differ));
}

// Equal bytes from the highest address down, as equal_leading_bytes.
QM_TARGET_AVX2 inline __m256i equal_trailing_bytes(__m256i differ) {
    // Leading zero bits of 1 to 15 as a 4-bit number.
    const __m256i counts = _mm256_setr_epi8(0, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, //
                                            0, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    return _mm256_shuffle_epi8(counts, differing_bytes(differ));
}

struct Lanes {
    alignas(32) int32_t value[LANES];
};

// Where a vector of diagonals d, d + 2, ... d + 14 stands against the range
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

// Lanes whose diagonal lies in [lo, hi].
QM_TARGET_AVX2 inline __m256i lanes_within(__m256i diagonals, int64_t lo, int64_t hi) {
    const auto low = static_cast<int32_t>(lo < INT32_MIN ? INT32_MIN : lo);
    const auto high = static_cast<int32_t>(hi > INT32_MAX ? INT32_MAX : hi);
    return _mm256_andnot_si256(
        _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(low), diagonals),
                        _mm256_cmpgt_epi32(diagonals, _mm256_set1_epi32(high))),
        _mm256_set1_epi32(-1));
}

// The other search's values for the lanes that the test covers (the rest
// are not read: their slots may lie outside the lane).
QM_TARGET_AVX2 inline __m256i other_values(const int32_t *at, TestCover cover, __m256i tested) {
    return cover == TEST_ALL ? _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at))
                             : _mm256_maskload_epi32(at, tested);
}

// 0, 2, ... 14: the lanes' diagonals from the vector's first.
QM_TARGET_AVX2 inline __m256i lane_steps() {
    return _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
}

// Lanes 0 to count - 1 (count up to 8): the lanes of a pass's last vector
// that hold diagonals of the pass.
QM_TARGET_AVX2 inline __m256i first_lanes(int32_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(count), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

// A vector of slots; in the last vector only the active lanes are read or
// written, so that nothing outside the store's lanes is touched.
template <bool kLast> QM_TARGET_AVX2 inline __m256i load_slots(const int32_t *at, __m256i active) {
    if constexpr (kLast) {
        return _mm256_maskload_epi32(at, active);
    } else {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(at));
    }
}

template <bool kLast>
QM_TARGET_AVX2 inline void store_slots(int32_t *at, __m256i value, __m256i active) {
    if constexpr (kLast) {
        _mm256_maskstore_epi32(at, active, value);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(at), value);
    }
}

// The lanes of the vector at diagonal d that the overlap test covers, and the
// other search's values for them (the rest are not read).
template <bool kLast>
QM_TARGET_AVX2 inline __m256i tested_lanes(TestCover cover, __m256i diagonals, int64_t lo,
                                           int64_t hi, __m256i active) {
    if constexpr (kLast) {
        return _mm256_and_si256(lanes_within(diagonals, lo, hi), active);
    } else {
        return cover == TEST_ALL ? _mm256_set1_epi32(-1) : lanes_within(diagonals, lo, hi);
    }
}

template <bool kLast>
QM_TARGET_AVX2 inline __m256i tested_values(const int32_t *at, TestCover cover, __m256i tested) {
    return kLast ? _mm256_maskload_epi32(at, tested) : other_values(at, cover, tested);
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

// The meeting in the first lane of `met_bits`: the lanes before it keep the
// values they reached, as the scalar pass stores them before it stops. A lane's
// snake runs from x to `reached` forward, from `reached` to x backward.
template <bool kForward>
QM_TARGET_AVX2 inline Meeting first_meeting(const VectorPass &p, int64_t t, int met_bits,
                                            __m256i x, __m256i reached, int32_t first_k) {
    Lanes xs;
    Lanes ends;
    _mm256_store_si256(reinterpret_cast<__m256i *>(xs.value), x);
    _mm256_store_si256(reinterpret_cast<__m256i *>(ends.value), reached);
    const int lane = std::countr_zero(static_cast<unsigned>(met_bits));
    for (int before = 0; before < lane; ++before) {
        p.own[t + before] = ends.value[before];
    }
    const int32_t k = first_k + 2 * lane;
    return kForward ? Meeting{true, xs.value[lane], ends.value[lane], k}
                    : Meeting{true, ends.value[lane], xs.value[lane], k};
}

// Lanes whose four bytes at old_at and new_at lie inside the region (and, in
// a pass's last vector, that are active): only these are gathered.
template <bool kLast>
QM_TARGET_AVX2 inline __m256i gathered_lanes(const SnakeRegion &r, __m256i old_at, __m256i new_at,
                                             __m256i active) {
    const __m256i inside = _mm256_and_si256(within(old_at, _mm256_set1_epi32(r.n - GATHER_BYTES)),
                                            within(new_at, _mm256_set1_epi32(r.m - GATHER_BYTES)));
    return kLast ? _mm256_and_si256(inside, active) : inside;
}

// Lanes whose four gathered bytes all match, or that were not gathered (they
// read as zero on both sides): the scalar snake decides them.
template <bool kLast> QM_TARGET_AVX2 inline int handed_lanes(__m256i differ, __m256i active) {
    const __m256i undecided = _mm256_cmpeq_epi32(differ, _mm256_setzero_si256());
    return lane_bits(kLast ? _mm256_and_si256(undecided, active) : undecided);
}

// `reached` with the handed lanes replaced by the scalar snake's result: from
// x forward to the snake's end, or backward to its start. Lane 0's diagonal is
// first_k.
template <bool kForward>
QM_TARGET_AVX2 inline __m256i settle_handed(const SnakeRegion &r, int32_t first_k, int handed,
                                            __m256i x, __m256i reached) {
    Lanes xs;
    Lanes ends;
    _mm256_store_si256(reinterpret_cast<__m256i *>(xs.value), x);
    _mm256_store_si256(reinterpret_cast<__m256i *>(ends.value), reached);
    for (int bits = handed; bits != 0; bits &= bits - 1) {
        const int lane = std::countr_zero(static_cast<unsigned>(bits));
        const int64_t lane_x = xs.value[lane];
        const int64_t lane_y = lane_x + first_k + 2 * lane;
        ends.value[lane] = static_cast<int32_t>(
            kForward
                ? lane_x + forward_snake_length(r.old_bytes, r.new_bytes, r.n, r.m, lane_x, lane_y)
                : lane_x - backward_snake_length(r.old_bytes, r.new_bytes, lane_x, lane_y));
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(ends.value));
}

// The lanes where the searches met, as bits: the overlap test of the vector
// whose first lane has test index `test_first` (k, over which the test range
// runs) and the other search's value at other[other_slot]. Forward, the
// snake's end reaches the backward value; backward, its start reaches back to
// the forward value.
template <bool kForward, VectorTest kTest, bool kLast>
QM_TARGET_AVX2 inline int met_lanes(const VectorPass &p, int32_t test_first, int64_t other_slot,
                                    __m256i reached, __m256i diagonals, __m256i active) {
    if constexpr (kTest == NO_TEST) {
        return 0;
    } else {
        const TestCover cover =
            kTest == TEST_EVERY_LANE ? TEST_ALL : test_cover(test_first, p.test_lo, p.test_hi);
        if (cover == TEST_NONE) {
            return 0;
        }
        const __m256i tested = tested_lanes<kLast>(cover, diagonals, p.test_lo, p.test_hi, active);
        const __m256i other = tested_values<kLast>(p.other + other_slot, cover, tested);
        const __m256i short_of =
            kForward ? _mm256_cmpgt_epi32(other, reached) : _mm256_cmpgt_epi32(reached, other);
        return lane_bits(_mm256_andnot_si256(short_of, tested));
    }
}

// One vector of forward visits from diagonal k: eight lanes inside the loop,
// the `active` ones in a pass's last vector. True when the searches met
// (`meeting` then holds where, and the lanes before it are written).
template <VectorTest kTest, bool kLast>
QM_TARGET_AVX2 inline bool forward_vector(const VectorPass &p, int32_t k, int64_t t,
                                          __m256i diagonals, __m256i active, Meeting *meeting) {
    const SnakeRegion &r = p.r;
    const __m256i below = load_slots<kLast>(p.from + t - 1, active);
    const __m256i above = load_slots<kLast>(p.from + t, active);
    // The larger of k - 1 and (k + 1) + 1: an insertion wins a tie.
    const __m256i x = _mm256_max_epi32(below, _mm256_add_epi32(above, _mm256_set1_epi32(1)));
    const __m256i y = _mm256_add_epi32(x, diagonals);
    const __m256i gathered = gathered_lanes<kLast>(r, x, y, active);
    const __m256i differ =
        _mm256_xor_si256(gather4(r.old_bytes, x, gathered), gather4(r.new_bytes, y, gathered));
    __m256i end = _mm256_add_epi32(x, equal_leading_bytes(differ));
    const int handed = handed_lanes<kLast>(differ, active);
    if (handed != 0) {
        end = settle_handed<true>(r, k, handed, x, end);
    }
    const int met_bits =
        met_lanes<true, kTest, kLast>(p, k, (int64_t{k} + r.delta) >> 1, end, diagonals, active);
    if (met_bits != 0) {
        *meeting = first_meeting<true>(p, t, met_bits, x, end, k);
        return true;
    }
    store_slots<kLast>(p.own + t, end, active);
    return false;
}

// One vector of backward visits from index j, as forward_vector.
template <VectorTest kTest, bool kLast>
QM_TARGET_AVX2 inline bool backward_vector(const VectorPass &p, int32_t j, int64_t t,
                                           __m256i diagonals, __m256i active, Meeting *meeting) {
    const SnakeRegion &r = p.r;
    const __m256i below = load_slots<kLast>(p.from + t - 1, active);
    const __m256i above = load_slots<kLast>(p.from + t, active);
    // The smaller of j + 1 and (j - 1) - 1: an insertion wins a tie.
    const __m256i x = _mm256_min_epi32(above, _mm256_sub_epi32(below, _mm256_set1_epi32(1)));
    const int32_t first_k = j - r.delta;
    // The four bytes before x and y = x + k, inside the region.
    const __m256i old_from = _mm256_sub_epi32(x, _mm256_set1_epi32(GATHER_BYTES));
    const __m256i new_from = _mm256_add_epi32(old_from, diagonals);
    const __m256i gathered = gathered_lanes<kLast>(r, old_from, new_from, active);
    const __m256i differ = _mm256_xor_si256(gather4(r.old_bytes, old_from, gathered),
                                            gather4(r.new_bytes, new_from, gathered));
    __m256i start = _mm256_sub_epi32(x, equal_trailing_bytes(differ));
    const int handed = handed_lanes<kLast>(differ, active);
    if (handed != 0) {
        start = settle_handed<false>(r, first_k, handed, x, start);
    }
    const int met_bits =
        met_lanes<false, kTest, kLast>(p, first_k, first_k >> 1, start, diagonals, active);
    if (met_bits != 0) {
        *meeting = first_meeting<false>(p, t, met_bits, x, start, first_k);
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
    __m256i diagonals;
};

// Whole vectors from `at` while their first diagonal is at most `until`, in
// the forward or the backward pass. True when the searches met.
template <bool kForward, VectorTest kTest>
QM_TARGET_AVX2 inline bool vector_run(const VectorPass &p, VectorCursor *at, int64_t until,
                                      Meeting *meeting) {
    const __m256i all = _mm256_set1_epi32(-1);
    for (; at->d <= until; at->d += 2 * LANES, at->t += LANES) {
        bool met = false;
        if constexpr (kForward) {
            met = forward_vector<kTest, false>(p, at->d, at->t, at->diagonals, all, meeting);
        } else {
            met = backward_vector<kTest, false>(p, at->d, at->t, at->diagonals, all, meeting);
        }
        if (met) {
            return true;
        }
        at->diagonals = _mm256_add_epi32(at->diagonals, _mm256_set1_epi32(2 * LANES));
    }
    return false;
}

// The pass in whole vectors, then the diagonals left over (1 to 8) as one
// vector with the lanes beyond `hi` switched off.
template <bool kTestOverlap>
QM_TARGET_AVX2 Meeting forward_vectors(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                                       int32_t lo, int32_t hi) {
    const PassLocals lanes = pass_locals(region, store, STORE_FORWARD, i, lo);
    // The test applies where |j| < i, j = k + delta.
    const VectorPass p{region,
                       lanes.own,
                       lanes.from,
                       lanes.other,
                       1 - int64_t{i} - region.delta,
                       int64_t{i} - 1 - region.delta};
    // The lanes' diagonals and the slot follow the loop instead of being
    // derived from k each time.
    VectorCursor at{lo, lo >> 1, _mm256_add_epi32(_mm256_set1_epi32(lo), lane_steps())};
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
QM_TARGET_AVX2 Meeting backward_vectors(const SnakeRegion &region, DiagonalStore *store, int32_t i,
                                        int32_t lo, int32_t hi) {
    const PassLocals lanes = pass_locals(region, store, STORE_BACKWARD, i, lo);
    // The test applies where |k| <= i, k = j - delta.
    const VectorPass p{region, lanes.own, lanes.from, lanes.other, -int64_t{i}, int64_t{i}};
    VectorCursor at{lo, lo >> 1,
                    _mm256_add_epi32(_mm256_set1_epi32(lo - region.delta), lane_steps())};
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
QM_TARGET_AVX2 Meeting avx2_forward_pass(const SnakeRegion &region, DiagonalStore *store,
                                         int32_t i, int32_t lo, int32_t hi, bool test_overlap) {
    if (region.n < GATHER_BYTES || region.m < GATHER_BYTES) {
        return forward_visits(region, store, i, lo, hi, test_overlap);
    }
    return test_overlap ? forward_vectors<true>(region, store, i, lo, hi)
                        : forward_vectors<false>(region, store, i, lo, hi);
}

QM_TARGET_AVX2 Meeting avx2_backward_pass(const SnakeRegion &region, DiagonalStore *store,
                                          int32_t i, int32_t lo, int32_t hi, bool test_overlap) {
    if (region.n < GATHER_BYTES || region.m < GATHER_BYTES) {
        return backward_visits(region, store, i, lo, hi, test_overlap);
    }
    return test_overlap ? backward_vectors<true>(region, store, i, lo, hi)
                        : backward_vectors<false>(region, store, i, lo, hi);
}

#endif
