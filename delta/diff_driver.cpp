// Entry of the delta computation: runs the search with a builder attached and
// returns the delta in the shortest of its three forms.
#include <cstdint>

#include "cbor/cbor_head.h"
#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/edit_script.h"
#include "delta/effort/effort_monitor.h"
#include "delta/effort/search_effort.h"
#include "delta/search/search_limits.h"
#include "delta/search/search_ranges.h"
#include "delta/search/search_settings.h"

namespace {

bool fits_engine(const ByteBuffer *value) {
    return value != nullptr && value->length <= DELTA_MAX_VALUE_LENGTH;
}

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

ByteBuffer *unchanged_delta() {
    ByteBuffer *delta = byte_buffer_new();
    if (delta != nullptr && byte_buffer_push(delta, UNCHANGED_DELTA) != 0) {
        byte_buffer_free(delta);
        return nullptr;
    }
    return delta;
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
        return unchanged_delta();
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
    if (!fits_engine(old_value) || !fits_engine(new_value)) {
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
    ByteBuffer *delta = delta_for_code(code, builder, new_value);
    // No delta may be as long as the new value; the replacement delta always passes.
    if (delta != nullptr && delta->length >= new_value->length) {
        byte_buffer_free(delta);
        delta = make_replacement_delta(new_value);
    }
    delta_builder_free(builder);
    return delta;
}

ByteBuffer *make_replacement_delta(const ByteBuffer *new_value) {
    if (!fits_engine(new_value)) {
        return nullptr;
    }
    uint8_t head[CBOR_HEAD_MAX];
    const size_t head_size = cbor_head_encode(head, 2, new_value->length);
    ByteBuffer *delta = byte_buffer_new();
    // The head and the value go straight into a block of the exact size: no
    // second copy of the value, and no block of twice its size for the caller.
    if (delta == nullptr || byte_buffer_reserve(delta, head_size + new_value->length) != 0 ||
        byte_buffer_append(delta, head, head_size) != 0 ||
        byte_buffer_append(delta, new_value->data, new_value->length) != 0) {
        byte_buffer_free(delta);
        return nullptr;
    }
    return delta;
}
