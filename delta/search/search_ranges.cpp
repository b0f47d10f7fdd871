#include "delta/search/search_ranges.h"

#include "core/numbers.h"
#include "delta/search/search_parts.h"
#include "delta/search/search_run.h"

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

} // namespace

int32_t search_ranges(const ByteBuffer *old_view, int32_t x0, int32_t n,
                      const ByteBuffer *new_view, int32_t y0, int32_t m, DeltaBuilder *builder,
                      int32_t store_limit, int32_t iteration_limit, int32_t effort_mode,
                      int32_t worker_count) {
    if (builder == nullptr || !range_fits(old_view, x0, n) || !range_fits(new_view, y0, m)) {
        return SCRIPT_BAD_RANGE;
    }
    RunTracker tracker;
    run_tracker_init(&tracker, builder, x0, y0);
    const SearchSink sink = tracker_sink(&tracker);
    DiffSearch *search = diff_search_new(old_view, new_view, &sink, store_limit, iteration_limit);
    if (search == nullptr) {
        return SCRIPT_NO_MEMORY;
    }
    search_parts_attach(search, worker_count, n, m);
    bool solved = effort_solve(search, effort_mode, x0, n, y0, m);
    search_parts_detach(search);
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
