#include "delta/search/bit_parallel/bit_parallel_engine.h"

#include "core/memory.h"
#include "delta/search/bit_parallel/grid_frontier.h"
#include "delta/search/bit_parallel/grid_pair.h"
#include "delta/search/bit_parallel/lcs_grid.h"
#include "delta/search/search_fallback.h"
#include "delta/search/search_limits.h"
#include "delta/search/middle_snake_loop.h"
#include "delta/search/search_steps.h"

namespace {

// A search's own grids and counts.
struct BitParallelScratch {
    GridPair *grids;
    BitParallelTally tally;
};

void scratch_free(void *context) {
    auto *scratch = static_cast<BitParallelScratch *>(context);
    if (scratch == nullptr) {
        return;
    }
    grid_pair_free(scratch->grids);
    core_free(scratch);
}

// The search's scratch, made on first use; null when memory runs out (the
// region then runs by visits, and the next one tries again).
BitParallelScratch *scratch_of(DiffSearch *search) {
    if (search->engine_scratch != nullptr) {
        return static_cast<BitParallelScratch *>(search->engine_scratch);
    }
    auto *scratch =
        static_cast<BitParallelScratch *>(core_alloc_zeroed(1, sizeof(BitParallelScratch)));
    if (scratch == nullptr) {
        return nullptr;
    }
    // A worker's grids share its diff's budget.
    scratch->grids = grid_pair_new(search->memory_budget);
    if (scratch->grids == nullptr) {
        scratch_free(scratch);
        return nullptr;
    }
    search->engine_scratch = scratch;
    search->engine_scratch_free = scratch_free;
    return scratch;
}

// The rule that gives a region the grids. The first visits measure how fast
// the two searches advance, x + y covered per iteration (`covered` after
// `iterations`). Both costs grow with the square of the iterations run, so
// the pace alone says which is cheaper: i iterations of visits cost about
// 2 i^2 diagonals, grids that reach the same frontier (S = pace * i) about
// S^2 / 64 words, each some ten times a diagonal's cost. The grids are taken
// only below the pace where they stop paying, measured with
// bench_bit_parallel: similar bytes and text (longer snakes, faster pace)
// keep the visits, which is where grids built for the first visits' pace are
// outrun by the snakes. The same rule decides, on the pace the grids' bounds
// show, whether grids that the frontier reached grow further.
bool bit_parallel_takes_grids(const BitParallelSettings *settings, int64_t covered,
                              int32_t iterations) {
    return 4 * covered < int64_t{settings->max_pace} * iterations;
}

// The iteration where the limit passes when every check lowers it (or the
// store's last): no search runs past it by the grids.
int32_t last_iteration(int32_t limit, uint32_t last_stored) {
    int32_t current = limit;
    int32_t i = 1;
    for (; static_cast<uint32_t>(i) < last_stored; ++i) {
        const bool lowered = progress_checked_at(i);
        if (lowered) {
            current = lowered_limit(current);
        }
        if (limit_passed(i, lowered, current)) {
            break;
        }
    }
    return i;
}

// D (n, m): every path steps on anti-diagonal s or s + 1 (a match steps over
// one), and both grids hold the two.
QM_TARGET_POPCNT int32_t region_distance(const LcsGrid *forward, const LcsGrid *backward, int32_t s) {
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

// Where the grids stopped deciding.
struct GridStop {
    int32_t iteration; // the first one they cannot decide: the hand-over
    bool at_edge;      // the values may pass the grids' sum limit there
    int64_t covered;   // the bound of x + y both searches cover by `check`
    int32_t check;
};

// Walks the iterations from `from` (the start of a block) until the grids
// cannot decide one, running the checks they do decide into `record` and
// `*current`.
QM_TARGET_POPCNT GridStop decided_by_grids(const LcsGrid *forward, const LcsGrid *backward,
                                           uint32_t last_stored, int32_t from, int32_t *current,
                                           SnakeRecord *record) {
    const int64_t whole = int64_t{forward->n} + forward->m;
    const int32_t sum_limit = forward->sum_limit;
    // With the grids apart the meeting is unknown: only the bounds rule it out.
    const bool overlap = 2 * int64_t{sum_limit} >= whole + 2;
    const int32_t meeting =
        overlap ? (region_distance(forward, backward, static_cast<int32_t>(whole / 2)) + 1) / 2
                : INT32_MAX;
    GridStop stop{from, false, 0, 0};
    for (int32_t i = from;; ++i) {
        stop.iteration = i;
        if (i >= meeting) {
            return stop;
        }
        if (i % SEARCH_PROGRESS_INTERVAL == 1) {
            // The bounds at the block's check hold for every iteration of it;
            // none past the meeting is read.
            const int32_t block_end = i - 1 + SEARCH_PROGRESS_INTERVAL;
            stop.check = block_end < meeting ? block_end : meeting - 1;
            const int64_t ahead = lcs_grid_sum_bound(forward, stop.check);
            const int64_t behind = lcs_grid_sum_bound(backward, stop.check);
            stop.covered = ahead + behind;
            if (ahead >= sum_limit || behind >= sum_limit) {
                stop.at_edge = true;
                return stop;
            }
            if (!overlap && stop.covered >= whole) {
                return stop;
            }
        }
        // A check the bounds cannot call poor is the visits' to run.
        const bool lowered = progress_checked_at(i);
        if (lowered && progress_enough(static_cast<uint64_t>(stop.covered), i)) {
            return stop;
        }
        const int32_t next_limit = lowered ? lowered_limit(*current) : *current;
        if (limit_passed(i, lowered, next_limit) || static_cast<uint32_t>(i) + 1u > last_stored) {
            return stop;
        }
        *current = next_limit;
        if (lowered) {
            snake_record_check(record, i, true, *current);
        }
    }
}

// The rest of the search after `done` iterations by visits (none: from the start).
bool visits_from(DiffSearch *search, const SearchRegion &r, int32_t limit, int32_t done,
                 SnakeRecord *record) {
    if (done == 0) {
        return snake_by_visits(search, r, limit, record);
    }
    return middle_snake_from(search, r, record->limit, done + 1, INT32_MAX, record);
}

// What one search's grids may hold. A worker's share the diff's budget with
// the recordings, which give their whole part up when refused: they take half
// of a worker's share and leave the recordings the other half.
int64_t grid_allowance(const BitParallelSettings *settings, const GridPair *grids) {
    return grids->budget != nullptr ? settings->memory_allowance / 2 : settings->memory_allowance;
}

// Both grids of the region up to `sum_limit`.
GridBuild build_grids(const BitParallelSettings *settings, DiffSearch *search,
                      BitParallelScratch *scratch, const SearchRegion &r, int32_t sum_limit,
                      int32_t most) {
    // A block's bounds are read up to 63 iterations past the last one. A cell
    // within the sum limit is at most that far: no bound reads past it.
    const int32_t reach = most + SEARCH_PROGRESS_INTERVAL;
    const int32_t distances = reach < sum_limit ? reach : sum_limit;
    return grid_pair_build(scratch->grids, grid_allowance(settings, scratch->grids),
                           search->old_view->data + r.x0, r.n, search->new_view->data + r.y0, r.m,
                           sum_limit, distances);
}

// How far grids that the frontier reached are built again: four times as
// far up to the predicted reach, then twice as far up to the whole region
// (why not straight to the reach, nor doubling: docs/bit-parallel-middle-snake.md,
// "How the constants were chosen").
int32_t grown_sum_limit(int32_t sum_limit, int32_t sized_limit, int32_t whole) {
    if (sum_limit < sized_limit) {
        const int64_t quadrupled = 4 * int64_t{sum_limit};
        return quadrupled < sized_limit ? static_cast<int32_t>(quadrupled) : sized_limit;
    }
    return sum_limit < whole / 2 ? 2 * sum_limit : whole;
}

// How far a search's grids go: built first to anti-diagonal `first_limit`,
// grown up to `sized_limit`, for a search of at most `most` iterations.
struct GridPlan {
    int32_t first_limit;
    int32_t sized_limit;
    int32_t most;
};

// How try_grids ended: not taken (nothing done), or the search's result.
enum GridsOutcome : int32_t { GRIDS_NOT_TAKEN, GRIDS_SOLVED, GRIDS_FAILED };

GridsOutcome outcome_of(bool solved) {
    return solved ? GRIDS_SOLVED : GRIDS_FAILED;
}

// The grids, grown with the frontier from the plan's first limit up to the
// region, then the visits from the hand-over. Not taken when the first grids
// would pass the allowance or the budget, or get no memory.
GridsOutcome try_grids(const BitParallelSettings *settings, DiffSearch *search,
                       BitParallelScratch *scratch, const SearchRegion &r, int32_t limit,
                       const GridPlan &plan, SnakeRecord *record) {
    const int32_t most = plan.most;
    const int32_t sized_limit = plan.sized_limit;
    const auto whole = static_cast<int32_t>(int64_t{r.n} + r.m);
    int32_t sum_limit = plan.first_limit;
    if (build_grids(settings, search, scratch, r, sum_limit, most) != GRIDS_BUILT) {
        return GRIDS_NOT_TAKEN;
    }
    scratch->tally.by_grids += 1;
    *record = SnakeRecord{};
    int32_t current = limit;
    GridStop stop{1, false, 0, 0};
    for (;;) {
        stop = decided_by_grids(scratch->grids->forward, scratch->grids->backward,
                                search->store->max_iteration, stop.iteration, &current, record);
        // The frontier reached the grids' edge: grown grids go on from there
        // while the pace the grids measured still says they pay. Their bounds
        // reach a word's top: up to 63 rows past the frontier each.
        if (!stop.at_edge || sum_limit >= whole ||
            !bit_parallel_takes_grids(settings, stop.covered - 126, stop.check)) {
            break;
        }
        const int32_t grown = grown_sum_limit(sum_limit, sized_limit, whole);
        const GridBuild built = build_grids(settings, search, scratch, r, grown, most);
        if (built == GRIDS_REFUSED) {
            break;
        }
        if (built == GRIDS_LOST) {
            // The old grids are gone: the visits take the region from the start,
            // as nothing was reported yet.
            scratch->tally.by_visits_memory += 1;
            return outcome_of(snake_by_visits(search, r, limit, record));
        }
        scratch->tally.grids_grown += 1;
        sum_limit = grown;
    }
    scratch->tally.handed_edge += stop.at_edge ? 1 : 0;
    scratch->tally.handed_iterations += static_cast<uint64_t>(stop.iteration - 1);
    if (!diagonal_store_reset(search->store, stop.iteration)) {
        return GRIDS_FAILED;
    }
    grid_fill_store(scratch->grids->forward, scratch->grids->backward, search->store,
                    stop.iteration - 1);
    return outcome_of(middle_snake_from(search, r, current, stop.iteration, INT32_MAX, record));
}

bool search_region(const BitParallelSettings *settings, DiffSearch *search, const SearchRegion &r,
                   int32_t limit, SnakeRecord *record) {
    BitParallelScratch *scratch = scratch_of(search);
    BitParallelTally spare{};
    BitParallelTally *tally = scratch != nullptr ? &scratch->tally : &spare;
    tally->searches += 1;
    const uint8_t *a = search->old_view->data + r.x0;
    const uint8_t *b = search->new_view->data + r.y0;
    if (scratch == nullptr || r.n < settings->min_side || r.m < settings->min_side ||
        a[0] == b[0] || a[r.n - 1] == b[r.m - 1]) {
        tally->by_visits_small += 1;
        return snake_by_visits(search, r, limit, record);
    }
    const int64_t whole = int64_t{r.n} + r.m;
    // How far x + y may go in `most` iterations: twice as far without a
    // measure, else by the pace of the first visits with a quarter to spare.
    int64_t faster = 2;
    const int32_t e = settings->visits_first;
    if (e > 0) {
        if (!middle_snake_start(search, r.n)) {
            return false;
        }
        const bool ok = middle_snake_from(search, r, limit, 1, e, record);
        if (record->outcome != SNAKE_UNDECIDED) {
            tally->by_visits_small += 1;
            return ok;
        }
        // A check that found good progress saw a pace of f = 16 or more,
        // far past any the grids pay at; the points need no scan.
        if (snake_record_last_check_progressed(record, e)) {
            tally->by_visits_paced += 1;
            return visits_from(search, r, limit, e, record);
        }
        const int32_t reach_old = diagonal_reach(e, r.n);
        const int32_t reach_new = diagonal_reach(e, r.m);
        const SearchPoint ahead = best_forward_point(search->store, r.n, r.m, reach_old, reach_new);
        const SearchPoint behind =
            best_backward_point(search->store, r.n, r.m, reach_old, reach_new);
        const int64_t forward_sum = int64_t{ahead.x} + ahead.y;
        const int64_t backward_sum = whole - behind.x - behind.y;
        if (!bit_parallel_takes_grids(settings, forward_sum + backward_sum, e)) {
            tally->by_visits_paced += 1;
            return visits_from(search, r, limit, e, record);
        }
        faster = (forward_sum > backward_sum ? forward_sum : backward_sum) * 5 / 4;
    }
    const int32_t most = last_iteration(limit, search->store->max_iteration);
    const int64_t pace_reach = faster * most / (e > 0 ? e : 1);
    // Past the reach, a margin of two words' rows: the bounds are a word loose.
    const int64_t middle = whole / 2 + whole / 32;
    const int64_t reach = middle < pace_reach ? middle : pace_reach;
    const auto sized_limit = static_cast<int32_t>(reach + 128 < whole ? reach + 128 : whole);
    // Grids a sixteenth as far (1/256 of the cells) first: where snakes then
    // outrun the pace of the first visits, little was built for nothing.
    const int32_t first_limit = sized_limit >= BIT_PARALLEL_SMALL_GRID
                                    ? static_cast<int32_t>(reach / 16 + 128)
                                    : sized_limit;
    const GridsOutcome grids =
        try_grids(settings, search, scratch, r, limit, GridPlan{first_limit, sized_limit, most},
                  record);
    if (grids != GRIDS_NOT_TAKEN) {
        return grids == GRIDS_SOLVED;
    }
    tally->by_visits_memory += 1;
    return visits_from(search, r, limit, e, record);
}

bool engine_decide(void *context, DiffSearch *search, const SearchRegion &region, int32_t limit) {
    const auto *settings = static_cast<const BitParallelSettings *>(context);
    // Most searches of a diff are small ones, the leaves of its splits: they
    // go straight to the visits, without a record to keep.
    if (region.n < settings->min_side || region.m < settings->min_side) {
        return find_middle_snake(search, region, limit);
    }
    SnakeRecord record;
    return bit_parallel_snake(settings, search, region, limit, &record);
}

} // namespace

BitParallelSettings bit_parallel_settings_default(int64_t memory_allowance) {
    // Without the bit-count instruction the grids cost several times as much
    // and must not run: no region is large enough for them.
    // Asked once: in a virtual machine the question is a hypervisor exit,
    // several microseconds, as much as a whole diff of small edits.
    static const bool counts_bits = cpu_has_popcnt();
    const int32_t min_side = counts_bits ? BIT_PARALLEL_MIN_SIDE : INT32_MAX;
    return BitParallelSettings{min_side, BIT_PARALLEL_VISITS_FIRST,
                               BIT_PARALLEL_MAX_PACE, memory_allowance};
}

RegionEngine bit_parallel_engine(const BitParallelSettings *settings) {
    return RegionEngine{engine_decide, const_cast<BitParallelSettings *>(settings)};
}

bool bit_parallel_snake(const BitParallelSettings *settings, DiffSearch *search,
                        const SearchRegion &region, int32_t limit, SnakeRecord *record) {
    *record = SnakeRecord{};
    return search_region(settings, search, region, limit, record);
}

BitParallelTally bit_parallel_tally(const DiffSearch *search) {
    if (search->engine_scratch == nullptr) {
        return BitParallelTally{};
    }
    return static_cast<const BitParallelScratch *>(search->engine_scratch)->tally;
}
