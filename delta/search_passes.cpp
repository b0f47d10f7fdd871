#include "delta/search_passes.h"

#include <cstddef>

#include "delta/diagonal_store.h"
#include "delta/search_compare.h"

namespace {

// What one pass works on. The pass index d (k forward, j backward) has its
// value at own_base[diagonal_slot (d)]; the other search's value on the same
// diagonal, index o = d + shift, at other_base[diagonal_slot (o)]. The overlap
// test applies to o in test_lo .. test_hi (an empty range when the pass does
// not own the test).
struct PassShape {
    const uint8_t *old_bytes;
    const uint8_t *new_bytes;
    int32_t n;
    int32_t m;
    int32_t *own_base;
    const int32_t *other_base;
    int64_t shift;
    int64_t test_lo;
    int64_t test_hi;
};

// A stretch of diagonals d, d + 2, ... along which neither d nor o changes
// sign and the overlap test holds for all or none. Along it every slot moves
// by a fixed step (8 slots, up on the positive side of the layout and down on
// the negative side) and the neighbours keep their offsets, so the inner loop
// needs neither slot arithmetic nor range tests.
struct Run {
    int32_t first; // d of the first diagonal
    int32_t count;
    int32_t other; // o of the first diagonal
    bool test;
};

using RunLoop = bool (*)(const PassShape &, const Run &, Meeting *);

// The run from d on, ending (at most at hi) before d or o changes sign or
// the test range starts or ends. The sign changes fold the slot layout:
// d = -1 and d = 0 each form a run of their own.
inline Run plan_run(const PassShape &shape, int64_t d, int64_t hi) {
    const int64_t thresholds[] = {-1, 1, -shape.shift, shape.test_lo - shape.shift,
                                  shape.test_hi + 1 - shape.shift};
    const int used = shape.test_lo <= shape.test_hi ? 5 : 3;
    int64_t end = hi;
    for (int t = 0; t < used; ++t) {
        if (thresholds[t] > d && thresholds[t] - 1 < end) {
            end = thresholds[t] - 1;
        }
    }
    end -= (end - d) & 1;
    int64_t o = d + shape.shift;
    return Run{static_cast<int32_t>(d), static_cast<int32_t>((end - d) / 2 + 1),
               static_cast<int32_t>(o), o >= shape.test_lo && o <= shape.test_hi};
}

// Runs every stretch of lo .. hi through the loop that `choose` gives for
// it until one reports a meeting. The fold's single diagonals (-1 or 0, one
// per pass) go straight to `fold`, which spares them the dispatch.
template <typename Choose, typename Fold>
Meeting run_pass(const PassShape &shape, int32_t lo, int32_t hi, Choose choose, Fold fold) {
    Meeting meeting{false, 0, 0, 0};
    for (int64_t d = lo; d <= hi;) {
        Run run = plan_run(shape, d, hi);
        if (run.first == -1 || run.first == 0 ? fold(shape, run, &meeting)
                                              : choose(run)(shape, run, &meeting)) {
            break;
        }
        d += 2 * int64_t{run.count};
    }
    return meeting;
}

// The slot of diagonal d + offset relative to d's own, for the single
// diagonals -1 and 0 where the layout folds.
ptrdiff_t fold_offset(int32_t d, int32_t offset) {
    return static_cast<ptrdiff_t>(diagonal_slot(d + offset)) -
           static_cast<ptrdiff_t>(diagonal_slot(d));
}

// Forward visits of one run. kOwn and kOther are the directions (+1 or -1)
// in which the own and the other slots move; kOwn = 0 is a single diagonal at
// the fold. Values are widened to 64 bits so that they index the bytes as
// they are. Diagonal k + 1's value is carried into the next visit, whose
// k - 1 it is: one load per visit.
template <bool kTestOverlap, int kOwn, int kOther>
bool forward_run(const PassShape &shape, const Run &run, Meeting *meeting) {
    const uint8_t *const old_bytes = shape.old_bytes;
    const uint8_t *const new_bytes = shape.new_bytes;
    const int64_t n = shape.n;
    const int64_t m = shape.m;
    const ptrdiff_t above = kOwn == 0 ? fold_offset(run.first, 1) : 4 * kOwn;
    const ptrdiff_t below = kOwn == 0 ? fold_offset(run.first, -1) : -4 * kOwn;
    int32_t *slot = shape.own_base + diagonal_slot(run.first);
    const int32_t *other = kTestOverlap ? shape.other_base + diagonal_slot(run.other) : nullptr;
    int64_t from_below = slot[below];
    const int64_t stop = int64_t{run.first} + 2 * int64_t{run.count};
    for (int64_t k = run.first; k != stop; k += 2) {
        // An insertion from k - 1 wins a tie with a deletion from k + 1 (both
        // give the same x).
        int64_t previous_above = slot[above];
        int64_t from_above = previous_above + 1;
        int64_t x = from_below < from_above ? from_above : from_below;
        int64_t y = x + k;
        int64_t end = x;
        // The snake's room is the smaller of N - x and M - y: where j >= 0
        // (M - k <= N) that is M - y, elsewhere N - x.
        bool has_room = kOther > 0 ? y < m : x < n;
        if (has_room && old_bytes[x] == new_bytes[y]) {
            int64_t room = kOther > 0 ? m - y : n - x;
            end += equal_run_forward(old_bytes + x, new_bytes + y, static_cast<int32_t>(room));
        }
        if constexpr (kTestOverlap) {
            if (end >= *other) {
                *meeting = Meeting{true, static_cast<int32_t>(x), static_cast<int32_t>(end),
                                   static_cast<int32_t>(k)};
                return true;
            }
            other += 8 * kOther;
        }
        *slot = static_cast<int32_t>(end);
        slot += 8 * kOwn;
        from_below = previous_above;
    }
    return false;
}

// Backward visits of one run, as forward_run; k is the other index here.
template <bool kTestOverlap, int kOwn, int kOther>
bool backward_run(const PassShape &shape, const Run &run, Meeting *meeting) {
    const uint8_t *const old_bytes = shape.old_bytes;
    const uint8_t *const new_bytes = shape.new_bytes;
    const ptrdiff_t above = kOwn == 0 ? fold_offset(run.first, 1) : 4 * kOwn;
    const ptrdiff_t below = kOwn == 0 ? fold_offset(run.first, -1) : -4 * kOwn;
    int32_t *slot = shape.own_base + diagonal_slot(run.first);
    const int32_t *other = kTestOverlap ? shape.other_base + diagonal_slot(run.other) : nullptr;
    int64_t previous_below = slot[below];
    const int64_t stop = int64_t{run.other} + 2 * int64_t{run.count};
    for (int64_t k = run.other; k != stop; k += 2) {
        // An insertion from j + 1 wins a tie with a deletion from j - 1.
        int64_t from_above = slot[above];
        int64_t from_below = previous_below - 1;
        int64_t x = from_above < from_below ? from_above : from_below;
        int64_t y = x + k;
        int64_t start = x;
        // The snake stops before x or y would go below 0: where k < 0 the
        // bound is y, elsewhere x.
        int64_t room = kOther < 0 ? y : x;
        if (room > 0 && old_bytes[x - 1] == new_bytes[y - 1]) {
            start -= equal_run_backward(old_bytes + x, new_bytes + y, static_cast<int32_t>(room));
        }
        if constexpr (kTestOverlap) {
            if (start <= *other) {
                *meeting = Meeting{true, static_cast<int32_t>(start), static_cast<int32_t>(x),
                                   static_cast<int32_t>(k)};
                return true;
            }
            other += 8 * kOther;
        }
        *slot = static_cast<int32_t>(start);
        slot += 8 * kOwn;
        previous_below = from_above;
    }
    return false;
}

// The loop for a run off the fold: [test][own direction > 0][other direction > 0].
template <template <bool, int, int> class Loops> RunLoop choose_loop(const Run &run) {
    static constexpr RunLoop loops[2][2][2] = {
        {{Loops<false, -1, -1>::run, Loops<false, -1, 1>::run},
         {Loops<false, 1, -1>::run, Loops<false, 1, 1>::run}},
        {{Loops<true, -1, -1>::run, Loops<true, -1, 1>::run},
         {Loops<true, 1, -1>::run, Loops<true, 1, 1>::run}}};
    return loops[run.test ? 1 : 0][run.first > 0 ? 1 : 0][run.other >= 0 ? 1 : 0];
}

template <bool kTestOverlap, int kOwn, int kOther> struct ForwardLoop {
    static bool run(const PassShape &shape, const Run &run, Meeting *meeting) {
        return forward_run<kTestOverlap, kOwn, kOther>(shape, run, meeting);
    }
};

template <bool kTestOverlap, int kOwn, int kOther> struct BackwardLoop {
    static bool run(const PassShape &shape, const Run &run, Meeting *meeting) {
        return backward_run<kTestOverlap, kOwn, kOther>(shape, run, meeting);
    }
};

// A diagonal at the fold, by test and other direction; these calls are
// direct, so the single visits are inlined into the pass.
template <template <bool, int, int> class Loops>
bool run_fold(const PassShape &shape, const Run &run, Meeting *meeting) {
    if (run.test) {
        return run.other >= 0 ? Loops<true, 0, 1>::run(shape, run, meeting)
                              : Loops<true, 0, -1>::run(shape, run, meeting);
    }
    return run.other >= 0 ? Loops<false, 0, 1>::run(shape, run, meeting)
                          : Loops<false, 0, -1>::run(shape, run, meeting);
}

} // namespace

Meeting search_forward_pass(const SnakeRegion &region, int32_t *slots, int32_t i, int32_t lo,
                            int32_t hi, bool test_overlap) {
    // The overlap test needs |j| < i; backward values sit two slots further.
    const PassShape shape{region.old_bytes,
                          region.new_bytes,
                          region.n,
                          region.m,
                          slots,
                          slots + 2,
                          region.delta,
                          test_overlap ? 1 - int64_t{i} : 1,
                          test_overlap ? int64_t{i} - 1 : 0};
    return run_pass(shape, lo, hi, choose_loop<ForwardLoop>, run_fold<ForwardLoop>);
}

Meeting search_backward_pass(const SnakeRegion &region, int32_t *slots, int32_t i, int32_t lo,
                             int32_t hi, bool test_overlap) {
    // The overlap test needs |k| <= i.
    const PassShape shape{region.old_bytes,
                          region.new_bytes,
                          region.n,
                          region.m,
                          slots + 2,
                          slots,
                          -int64_t{region.delta},
                          test_overlap ? -int64_t{i} : 1,
                          test_overlap ? int64_t{i} : 0};
    return run_pass(shape, lo, hi, choose_loop<BackwardLoop>, run_fold<BackwardLoop>);
}
