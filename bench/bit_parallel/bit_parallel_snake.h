// The middle-snake search of a region decided from its bit-parallel grids,
// with the same outcome as the visits, and the hand-over to the visits.
//
// 1. Two LcsGrids: distances from (0, 0) and, on the reversed bytes, from
//    (n, m). The region must be trimmed (its first and last bytes differ),
//    since the search starts both values without a snake. A search never
//    runs past the iteration F where the limit passes if every check lowers
//    it (a check that does not lower it is handed over, below), so the grids
//    stop at the anti-diagonal S = min(n + m, (n + m) 17 / 32, P) + 128, P the
//    reach of F iterations at the pace the first visits went (2 F without
//    them): a search that falls back reads only the corner it reaches.
// 2. When the two grids overlap (2 S >= n + m + 2), D = D(n, m) is the least
//    D_f + D_b over anti-diagonals s and s + 1, and the searches meet in iteration
//    ceil(D / 2), whichever pass tests the overlap: no earlier iteration has
//    paths of enough edits, and in that one a shortest path crosses a
//    diagonal both have passed.
// 3. Iterations go in blocks of 64, up to the next progress check c. An
//    upper bound of the best sum x + y within c edits (the grid's per-word
//    bound), for each search, decides the block: below S, every value the
//    block reads is in the grids; with the two below n + m together, no
//    meeting is possible (an overlap needs the two best sums to cover the
//    region: with both below S this always holds when the grids are apart,
//    which is why they need no D); and below f * c together, the check
//    lowers the limit. The limit
//    test and the store's last iteration follow from the limit as it goes.
// 4. The first iteration H where a bound cannot decide, the limit passes,
//    the store refuses, or the meeting comes: the store is filled with the
//    values after iteration H - 1 (grid_frontier.h) and the visits run from
//    H, so the meeting's diagonal and snake, the fallback's best points and
//    every later rule are the visits' own.
//
// Regions too small to pay for the grids, untrimmed ones and ones whose grids
// would pass `max_cells` run by visits from the start; with `visits_first`,
// the first iterations run by visits and similar regions stay with them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "bit_parallel/grid_frontier.h"
#include "bit_parallel/lcs_grid.h"
#include "bit_parallel/snake_decision.h"

// Why a search went where it went, counted.
struct BitParallelStats {
    uint64_t searches;
    uint64_t by_visits_small;     // below min_side, or decided in the first visits
    uint64_t by_visits_untrimmed; // first or last bytes equal
    uint64_t by_visits_large;     // grids past max_cells
    uint64_t by_visits_similar;   // the first visits went too fast for the grids to pay
    uint64_t handed_meet;         // the visits took over for the meeting
    uint64_t handed_limit;        // for the fallback
    uint64_t handed_check;        // at a check the bound could not decide
    uint64_t handed_edge;         // where the values may pass the grids' sum limit
    uint64_t handed_near;         // where the searches may meet (grids apart)
    uint64_t handed_store;        // at the store's last iteration
    uint64_t grid_cells;          // cells of the grids built (both directions)
    uint64_t handed_iterations;   // iterations skipped by the hand-overs
    uint64_t build_ns;            // time building the grids
    uint64_t checks_ns;           // deciding the iterations before the hand-over
    uint64_t fill_ns;             // filling the store for the hand-over
    uint64_t visits_ns;           // the visits from the hand-over on
    uint64_t total_ns;            // every search, by grids or by visits
};

struct BitParallelEngine {
    LcsGrid *forward;
    LcsGrid *backward;
    int32_t min_side;     // smaller regions run by visits
    int32_t visits_first; // iterations run by visits before the grids are built
    int32_t similar_pace; // x + y covered per iteration past which the visits go on
    int64_t max_cells;    // larger regions run by visits
    BitParallelStats stats;
};

inline void bit_parallel_engine_free(BitParallelEngine *engine) {
    if (engine == nullptr) {
        return;
    }
    lcs_grid_free(engine->forward);
    lcs_grid_free(engine->backward);
    std::free(engine);
}

inline BitParallelEngine *bit_parallel_engine_new(int32_t min_side, int32_t visits_first,
                                                  int32_t similar_pace, int64_t max_cells) {
    auto *engine = static_cast<BitParallelEngine *>(std::calloc(1, sizeof(BitParallelEngine)));
    if (engine == nullptr) {
        return nullptr;
    }
    engine->forward = lcs_grid_new();
    engine->backward = lcs_grid_new();
    if (engine->forward == nullptr || engine->backward == nullptr) {
        bit_parallel_engine_free(engine);
        return nullptr;
    }
    engine->min_side = min_side;
    engine->visits_first = visits_first;
    engine->similar_pace = similar_pace;
    engine->max_cells = max_cells;
    return engine;
}

// The settings the benchmark runs: regions of 64 bytes a side and up take
// the grids after 64 iterations of visits, unless the check of iteration 64
// found good progress (similar bytes, where the visits are cheap); grids
// below 2^30 cells (256 MiB).
inline constexpr int32_t BENCH_MIN_SIDE = 64;
inline constexpr int32_t BENCH_VISITS_FIRST = 64;
inline constexpr int32_t BENCH_SIMILAR_PACE = 8;
inline constexpr int64_t BENCH_MAX_CELLS = int64_t{1} << 30;

namespace bit_parallel_detail {

// An upper bound of the largest x + y over the cells with D <= c.
inline int64_t sum_bound(const LcsGrid *grid, int32_t c) {
    return grid->sum_bound[c < grid->distance_limit ? c : grid->distance_limit];
}

// The progress check's factor, 2 ^ (floor (log4 i) + 1).
inline uint64_t check_factor(int32_t i) {
    uint64_t factor = 1;
    for (uint32_t rest = static_cast<uint32_t>(i); rest != 0; rest >>= 2) {
        factor *= 2;
    }
    return factor;
}

inline uint64_t elapsed_ns(std::chrono::steady_clock::time_point *since) {
    const auto now = std::chrono::steady_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - *since).count();
    *since = now;
    return static_cast<uint64_t>(ns);
}

// The iteration where the limit passes when every check lowers it (or the
// store's last): no search runs past it by the grids.
inline int32_t last_iteration(int32_t limit, uint32_t last_stored) {
    int32_t current = limit;
    int32_t i = 1;
    for (;; ++i) {
        if (static_cast<uint32_t>(i) >= last_stored) {
            break;
        }
        if (i % SEARCH_PROGRESS_INTERVAL == 0) {
            current -= SEARCH_PROGRESS_PENALTY;
        } else if (i > current) {
            break;
        }
    }
    return i;
}

// D (n, m): every path steps on anti-diagonal s or s + 1 (a match steps over
// one), and both grids hold the two.
inline int32_t region_distance(const LcsGrid *forward, const LcsGrid *backward, int32_t s) {
    const int32_t n = forward->n;
    const int32_t m = forward->m;
    int32_t best = INT32_MAX;
    for (int32_t sum = s; sum <= s + 1 && sum <= n + m; ++sum) {
        for (int32_t x = sum - m > 0 ? sum - m : 0; x <= n && x <= sum; ++x) {
            const int32_t d = lcs_grid_distance(forward, x, sum - x) +
                              lcs_grid_distance(backward, n - x, m - (sum - x));
            best = d < best ? d : best;
        }
    }
    return best;
}

inline bool prepare(BitParallelEngine *engine, int32_t n, int32_t m, int32_t sum_limit,
                    int32_t distance_limit) {
    return lcs_grid_prepare(engine->forward, n, m, sum_limit, distance_limit) &&
           lcs_grid_prepare(engine->backward, n, m, sum_limit, distance_limit);
}

// The store as the visits leave it after iteration t, for a store prepared
// for t + 1.
inline void fill_store(const BitParallelEngine *engine, DiagonalStore *store, int32_t t) {
    const LcsGrid *forward = engine->forward;
    const LcsGrid *backward = engine->backward;
    const int32_t n = forward->n;
    const int32_t m = forward->m;
    const int32_t reach = t + 1 + STORE_REACH_BEYOND_ITERATION;
    // Each value is sought near the last one of its direction.
    int32_t forward_guess = -1;
    int32_t backward_guess = -1;
    for (int32_t d = -reach; d <= reach; ++d) {
        const int32_t forward_at = last_visit(d, t, n, m);
        int32_t value = STORE_FORWARD_UNSET;
        if (forward_at >= 0) {
            value = grid_furthest(forward, d, forward_at, forward_guess);
            forward_guess = value;
        }
        forward_set(store, d, value);
        // Backward index d is diagonal -d of the reversed grid.
        const int32_t backward_at = last_visit(-d, t, n, m);
        value = STORE_BACKWARD_UNSET;
        if (backward_at >= 0) {
            const int32_t reversed = grid_furthest(backward, -d, backward_at, backward_guess);
            backward_guess = reversed;
            value = n - reversed;
        }
        backward_set(store, d, value);
    }
}

} // namespace bit_parallel_detail

namespace bit_parallel_detail {

inline bool search_region(BitParallelEngine *engine, DiffSearch *search, int32_t x0, int32_t n,
                          int32_t y0, int32_t m, int32_t limit, SnakeDecision *decision) {
    *decision = SnakeDecision{};
    BitParallelStats &stats = engine->stats;
    stats.searches += 1;
    const uint8_t *a = search->old_view->data + x0;
    const uint8_t *b = search->new_view->data + y0;
    if (n < engine->min_side || m < engine->min_side) {
        stats.by_visits_small += 1;
        return snake_by_visits(search, x0, n, y0, m, limit, decision);
    }
    if (a[0] == b[0] || a[n - 1] == b[m - 1]) {
        stats.by_visits_untrimmed += 1;
        return snake_by_visits(search, x0, n, y0, m, limit, decision);
    }
    const uint32_t last_stored = search->store->max_iteration;
    const int32_t most = last_iteration(limit, last_stored);
    const int64_t whole = int64_t{n} + m;
    // How far x + y may go in `most` iterations: twice as far without a
    // measure, else by the pace of the first visits with a quarter to spare.
    int64_t pace_reach = 2 * int64_t{most};
    if (engine->visits_first > 0) {
        if (!diagonal_store_reset(search->store, 1)) {
            return false;
        }
        forward_set(search->store, 0, 0);
        backward_set(search->store, 0, n);
        const int32_t e = engine->visits_first;
        const bool ok = snake_loop(search, x0, n, y0, m, limit, 1, e, decision);
        if (decision->outcome != SNAKE_UNDECIDED) {
            stats.by_visits_small += 1;
            return ok;
        }
        const SearchPoint ahead =
            best_forward_point(search->store, n, m, diagonal_reach(e, n), diagonal_reach(e, m));
        const SearchPoint behind =
            best_backward_point(search->store, n, m, diagonal_reach(e, n), diagonal_reach(e, m));
        const int64_t forward_sum = int64_t{ahead.x} + ahead.y;
        const int64_t backward_sum = whole - behind.x - behind.y;
        // A check that found good progress (it did not lower the limit) marks
        // similar bytes: the visits go on from where they are.
        const bool checked = e >= SEARCH_PROGRESS_INTERVAL;
        if (checked ? (decision->lowered[0] & 1u) == 0
                    : forward_sum + backward_sum >= engine->similar_pace * e) {
            stats.by_visits_similar += 1;
            return snake_loop(search, x0, n, y0, m, decision->limit, e + 1, INT32_MAX, decision);
        }
        const int64_t faster = forward_sum > backward_sum ? forward_sum : backward_sum;
        pace_reach = faster * most * 5 / 4 / e;
        *decision = SnakeDecision{};
    }
    const int64_t middle = whole / 2 + whole / 32;
    int64_t reach = (middle < pace_reach ? middle : pace_reach) + 128;
    const auto sum_limit = static_cast<int32_t>(reach < whole ? reach : whole);
    const int64_t cells = 2 * 64 * lcs_grid_words_needed(n, m, sum_limit);
    if (cells > engine->max_cells) {
        stats.by_visits_large += 1;
        return snake_by_visits(search, x0, n, y0, m, limit, decision);
    }
    // A block's bounds are read up to 63 iterations past the last one.
    // A cell within the sum limit is at most that far: no bound reads past it.
    const int32_t distances = most + SEARCH_PROGRESS_INTERVAL;
    if (!prepare(engine, n, m, sum_limit, distances < sum_limit ? distances : sum_limit)) {
        return snake_by_visits(search, x0, n, y0, m, limit, decision);
    }
    stats.grid_cells += static_cast<uint64_t>(cells);
    auto clock = std::chrono::steady_clock::now();
    lcs_grid_build_pair(engine->forward, engine->backward, a, b);
    stats.build_ns += elapsed_ns(&clock);

    // With the grids apart the meeting is unknown: only the bounds rule it out.
    const bool overlap = 2 * int64_t{sum_limit} >= whole + 2;
    const int32_t meeting = overlap ? (region_distance(engine->forward, engine->backward,
                                                       static_cast<int32_t>(whole / 2)) +
                                       1) /
                                          2
                                    : INT32_MAX;
    int32_t current = limit;
    int32_t first = 1;
    uint64_t *reason = &stats.handed_meet;
    int64_t covered = 0;
    for (int32_t i = 1;; ++i) {
        if (i >= meeting) {
            first = i;
            break;
        }
        if (i % SEARCH_PROGRESS_INTERVAL == 1) {
            // The bounds at the block's check hold for every iteration of it;
            // none past the meeting is read.
            const int32_t block_end = i - 1 + SEARCH_PROGRESS_INTERVAL;
            const int32_t check = block_end < meeting ? block_end : meeting - 1;
            const int64_t ahead = sum_bound(engine->forward, check);
            const int64_t behind = sum_bound(engine->backward, check);
            covered = ahead + behind;
            if (ahead >= sum_limit || behind >= sum_limit) {
                first = i;
                reason = &stats.handed_edge;
                break;
            }
            if (!overlap && covered >= whole) {
                first = i;
                reason = &stats.handed_near;
                break;
            }
        }
        bool lowered = false;
        if (i % SEARCH_PROGRESS_INTERVAL == 0) {
            if (static_cast<uint64_t>(covered) >= check_factor(i) * static_cast<uint32_t>(i)) {
                first = i;
                reason = &stats.handed_check;
                break;
            }
            lowered = true;
        }
        if (!lowered && i > current) {
            first = i;
            reason = &stats.handed_limit;
            break;
        }
        if (static_cast<uint32_t>(i) + 1u > last_stored) {
            first = i;
            reason = &stats.handed_store;
            break;
        }
        if (lowered) {
            current -= SEARCH_PROGRESS_PENALTY;
            snake_decision_check(decision, i, true);
        }
    }
    *reason += 1;
    stats.handed_iterations += static_cast<uint64_t>(first - 1);
    stats.checks_ns += elapsed_ns(&clock);
    if (!diagonal_store_reset(search->store, first)) {
        return false;
    }
    fill_store(engine, search->store, first - 1);
    stats.fill_ns += elapsed_ns(&clock);
    const bool ok = snake_loop(search, x0, n, y0, m, current, first, INT32_MAX, decision);
    stats.visits_ns += elapsed_ns(&clock);
    return ok;
}

} // namespace bit_parallel_detail

// find_middle_snake (search, x0, n, y0, m, limit) with its decisions in
// `decision` (zeroed here): the same reports, schedule and result.
inline bool bit_parallel_snake(BitParallelEngine *engine, DiffSearch *search, int32_t x0,
                               int32_t n, int32_t y0, int32_t m, int32_t limit,
                               SnakeDecision *decision) {
    auto clock = std::chrono::steady_clock::now();
    const bool ok =
        bit_parallel_detail::search_region(engine, search, x0, n, y0, m, limit, decision);
    engine->stats.total_ns += bit_parallel_detail::elapsed_ns(&clock);
    return ok;
}
