// The delta engine's public face: diff and patch over ByteBuffer views.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/delta_format.h"
#include "delta/delta_patch.h"
#include "delta/edit_script.h"
#include "delta/effort/effort_monitor.h"
#include "delta/effort/search_effort.h"
#include "delta/search/search_ranges.h"
#include "delta/search/search_settings.h"

// A new buffer holding the delta from `old_value` to `new_value`, owned by the caller:
// the edit script, the whole new value as one byte string, or F6 for equal values,
// always strictly shorter than the new value unless it is the byte-string form.
// Null when a value is longer than DELTA_MAX_VALUE_LENGTH (checked before anything
// else runs) or memory runs out. The views are only read.
// A large diff runs on every CPU the process may use.
ByteBuffer *delta_diff(const ByteBuffer *old_value, const ByteBuffer *new_value);
// delta_diff on up to `worker_count` threads, the caller's included: 0 = every usable
// CPU, 1 = the caller's thread alone. The delta is the same for every count.
ByteBuffer *delta_diff_on_threads(const ByteBuffer *old_value, const ByteBuffer *new_value,
                                  int32_t worker_count);
// delta_diff with the search limits given and an optional monitor (null: effort mode 0
// and no monitor call). With a monitor: begin, load -> mode, search, end, in that order;
// the monitor's `mode` records the mode chosen. Assumes no other diff uses the monitor.
ByteBuffer *delta_diff_monitored(EffortMonitor *monitor, const ByteBuffer *old_value,
                                 const ByteBuffer *new_value, int32_t store_limit,
                                 int32_t iteration_limit);
// delta_diff_monitored with every setting from `settings` (search_settings.h); with a
// monitor, its load gives the effort mode in place of the settings' one.
ByteBuffer *delta_diff_with_settings(EffortMonitor *monitor, const ByteBuffer *old_value,
                                     const ByteBuffer *new_value, const DiffSettings *settings);
// A new buffer holding the whole new value as one CBOR byte string; null when the
// value is too long or memory runs out.
ByteBuffer *make_replacement_delta(const ByteBuffer *new_value);

// A new buffer holding `delta` applied to `old_value`, owned by the caller; null on a bad delta.
ByteBuffer *delta_patch(const ByteBuffer *old_value, const ByteBuffer *delta);
