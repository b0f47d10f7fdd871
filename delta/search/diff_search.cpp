/*
 * Adapts a RunTracker to the SearchSink shape and creates, frees and queries the per-thread search
 * context. The three report trampolines only cast the opaque context back to the tracker. Creation
 * allocates the zeroed context, then its diagonal store, and releases the context again if the
 * store cannot be made. The sink and engine are copied in, and the kernel is fixed at that moment.
 */
#include "delta/search/diff_search.h"

#include "core/memory.h"

namespace {

bool tracker_match(void *tracker, int32_t old_position, int32_t length) {
    return run_tracker_match(static_cast<RunTracker *>(tracker), old_position, length);
}

bool tracker_insert(void *tracker, int32_t new_position, int32_t length) {
    return run_tracker_insert(static_cast<RunTracker *>(tracker), new_position, length);
}

bool tracker_delete(void *tracker) {
    return run_tracker_delete(static_cast<RunTracker *>(tracker));
}

// Events are dropped: a tracker sink keeps only reports.
void no_event(void *, int32_t, int32_t, int32_t) {}

} // namespace

SearchSink tracker_sink(RunTracker *tracker) {
    return SearchSink{tracker_match, tracker_insert, tracker_delete, no_event, tracker,
                      run_tracker_fold};
}

DiffSearch *diff_search_new(const ByteBuffer *old_view, const ByteBuffer *new_view,
                            const SearchSink *sink, const RegionEngine *engine,
                            int32_t store_limit, int32_t iteration_limit) {
    // Zeroed, so the engine scratch, its free hook, the hooks, the wide runner and the memory
    // budget all start null.
    auto *search = static_cast<DiffSearch *>(core_alloc_zeroed(1, sizeof(DiffSearch)));
    if (search == nullptr) {
        return nullptr;
    }
    search->store = diagonal_store_new(static_cast<uint32_t>(store_limit));
    if (search->store == nullptr) {
        core_free(search);
        return nullptr;
    }
    search->old_view = old_view;
    search->new_view = new_view;
    search->sink = *sink;
    search->engine = *engine;
    search->iteration_limit = iteration_limit;
    // Read once here: a later search_kernel_use_for_tests call leaves this search's kernel
    // unchanged.
    search->kernel = search_kernel_active();
    return search;
}

void diff_search_free(DiffSearch *search) {
    if (search == nullptr) {
        return;
    }
    // Null until the engine builds its scratch on first use.
    if (search->engine_scratch_free != nullptr) {
        search->engine_scratch_free(search->engine_scratch);
    }
    diagonal_store_free(search->store);
    search_tasks_release(&search->tasks);
    core_free(search);
}

bool diff_search_out_of_memory(const DiffSearch *search) {
    return search->tasks.out_of_memory || search->store->out_of_memory;
}
