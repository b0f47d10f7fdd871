// Entry of the delta computation: runs the search with a builder attached and
// returns the delta in the shortest of its three forms.
#include "delta/diff_driver.h"

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/delta_items.h"
#include "delta/edit_script.h"
#include "delta/effort/effort_monitor.h"
#include "delta/effort/search_effort.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_ranges.h"
#include "delta/search/search_settings.h"

namespace {

// The effort mode for this diff: the settings' mode without a monitor; else
// begins the monitor's measurement and maps its load, recording a changed mode
// for the monitor's owner.
int32_t begin_effort(EffortMonitor *monitor, int32_t mode_without_monitor) {
    if (monitor == nullptr) {
        return mode_without_monitor;
    }
    effort_monitor_begin(monitor);
    const int32_t mode = effort_mode_for_load(effort_monitor_load(monitor));
    if (mode != monitor->mode) {
        monitor->mode = mode;
    }
    return mode;
}

// The delta for a search result code; null for a failed search or when memory runs out.
ByteBuffer *delta_for_code(int32_t code, const DeltaBuilder *builder,
                           const ByteBuffer *new_value) {
    switch (code) {
    case SCRIPT_BUILT:
        return byte_buffer_copy(builder->output);
    case SCRIPT_REPLACE:
        return make_replacement_delta(new_value);
    case SCRIPT_UNCHANGED:
        return delta_unchanged();
    default:
        return nullptr; // SCRIPT_BAD_RANGE, SCRIPT_NO_MEMORY or anything unknown
    }
}

} // namespace

ByteBuffer *delta_diff(const ByteBuffer *old_value, const ByteBuffer *new_value) {
    return delta_diff_monitored(nullptr, old_value, new_value, SEARCH_DEFAULT_STORE_LIMIT,
                                SEARCH_DEFAULT_ITERATION_LIMIT);
}

ByteBuffer *delta_diff_on_threads(const ByteBuffer *old_value, const ByteBuffer *new_value,
                                  int32_t worker_count) {
    DiffSettings settings = diff_settings_default();
    settings.worker_count = worker_count;
    return delta_diff_with_settings(nullptr, old_value, new_value, &settings);
}

ByteBuffer *delta_diff_monitored(EffortMonitor *monitor, const ByteBuffer *old_value,
                                 const ByteBuffer *new_value, int32_t store_limit,
                                 int32_t iteration_limit) {
    DiffSettings settings = diff_settings_default();
    settings.store_limit = store_limit;
    settings.iteration_limit = iteration_limit;
    return delta_diff_with_settings(monitor, old_value, new_value, &settings);
}

ByteBuffer *delta_diff_with_settings(EffortMonitor *monitor, const ByteBuffer *old_value,
                                     const ByteBuffer *new_value, const DiffSettings *given) {
    // Positions are signed 32-bit: longer values are refused before anything runs.
    if (!delta_value_fits(old_value) || !delta_value_fits(new_value)) {
        return nullptr;
    }
    DiffSettings settings = *given;
    settings.effort_mode = begin_effort(monitor, given->effort_mode);
    DeltaBuilder *builder = delta_builder_new(old_value, new_value);
    int32_t code = SCRIPT_NO_MEMORY;
    if (builder != nullptr) {
        code = search_ranges_with_settings(old_value, 0, static_cast<int32_t>(old_value->length),
                                           new_value, 0, static_cast<int32_t>(new_value->length),
                                           builder, &settings);
        // A search stopped by a failed growth may still say "replace": memory decides.
        if (builder->out_of_memory) {
            code = SCRIPT_NO_MEMORY;
        }
    }
    if (monitor != nullptr) {
        effort_monitor_end(monitor);
    }
    ByteBuffer *delta = delta_within_size(delta_for_code(code, builder, new_value), new_value);
    delta_builder_free(builder);
    return delta;
}
