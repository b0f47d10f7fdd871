#include "delta/search/search_ranges.h"

#include "core/numbers.h"
#include "delta/search/bit_parallel/bit_parallel_engine.h"
#include "delta/search/search_run.h"
#include "delta/search/search_steps.h"
#include "delta/search/threads/search_threads.h"

namespace {

// start >= 0, length >= 0 and start + length inside the value, all in signed
// 32-bit arithmetic with the value's length taken as such.
bool range_fits(const ByteBuffer *view, int32_t start, int32_t length) {
    if (view == nullptr || start < 0 || length < 0) {
        return false;
    }
    int32_t end = wrapping_add32(start, length);
    return end >= 0 && end <= wrap32(static_cast<int64_t>(view->length));
}

// The engines by DiffEngine; `grids` holds the settings an engine keeps by
// pointer, for as long as the diff runs.
using EngineOf = RegionEngine (*)(const DiffSettings *settings, BitParallelSettings *grids);

RegionEngine visits_of(const DiffSettings *, BitParallelSettings *) {
    return visits_engine();
}

RegionEngine grids_of(const DiffSettings *settings, BitParallelSettings *grids) {
    *grids = bit_parallel_settings_default(settings->grids.memory_allowance);
    return bit_parallel_engine(grids);
}

constexpr EngineOf ENGINES[DIFF_ENGINE_COUNT] = {visits_of, grids_of};

// What the caller's own work may still map while the workers run: the
// delta's output, up to twice the new length while it grows, its own grids,
// and the rest of its search (store, work stack) within a fixed slack.
int64_t caller_reserve(const DiffSettings *settings, int32_t m) {
    const int64_t grids =
        settings->engine == DIFF_ENGINE_BIT_PARALLEL ? settings->grids.memory_allowance : 0;
    const int64_t counted = grids < 0 ? 0 : grids > INT64_MAX / 4 ? INT64_MAX / 4 : grids;
    return 2 * int64_t{m} + counted + THREADS_CALLER_SLACK;
}

RegionEngine engine_of(const DiffSettings *settings, BitParallelSettings *grids) {
    const int32_t id = settings->engine;
    return id >= 0 && id < DIFF_ENGINE_COUNT ? ENGINES[id](settings, grids)
                                             : visits_of(settings, grids);
}

} // namespace

int32_t search_ranges(const ByteBuffer *old_view, int32_t x0, int32_t n,
                      const ByteBuffer *new_view, int32_t y0, int32_t m, DeltaBuilder *builder,
                      int32_t store_limit, int32_t iteration_limit, int32_t effort_mode) {
    DiffSettings settings = diff_settings_default();
    settings.store_limit = store_limit;
    settings.iteration_limit = iteration_limit;
    settings.effort_mode = effort_mode;
    return search_ranges_with_settings(old_view, x0, n, new_view, y0, m, builder, &settings);
}

int32_t search_ranges_with_settings(const ByteBuffer *old_view, int32_t x0, int32_t n,
                                    const ByteBuffer *new_view, int32_t y0, int32_t m,
                                    DeltaBuilder *builder, const DiffSettings *settings) {
    if (builder == nullptr || !range_fits(old_view, x0, n) || !range_fits(new_view, y0, m)) {
        return SCRIPT_BAD_RANGE;
    }
    RunTracker tracker;
    run_tracker_init(&tracker, builder, x0, y0);
    const SearchSink sink = tracker_sink(&tracker);
    BitParallelSettings grids{};
    const RegionEngine engine = engine_of(settings, &grids);
    DiffSearch *search = diff_search_new(old_view, new_view, &sink, &engine,
                                         settings->store_limit, settings->iteration_limit);
    if (search == nullptr) {
        return SCRIPT_NO_MEMORY;
    }
    DiffStatistics *statistics = settings->statistics;
    if (statistics != nullptr) {
        *statistics = DiffStatistics{};
    }
    ThreadAttachment threads;
    search_threads_attach(&threads, search, settings->worker_count, &settings->threads, n, m,
                          caller_reserve(settings, m));
    bool solved = effort_solve(search, settings->effort_mode, x0, n, y0, m);
    search_threads_detach(&threads, search, statistics);
    if (statistics != nullptr) {
        statistics->grid_searches += static_cast<int64_t>(bit_parallel_tally(search).by_grids);
    }
    bool out_of_memory = diff_search_out_of_memory(search) || builder->out_of_memory;
    diff_search_free(search);
    if (out_of_memory) {
        return SCRIPT_NO_MEMORY;
    }
    if (!solved) {
        return SCRIPT_REPLACE;
    }
    return run_tracker_finish(&tracker, n, m);
}
