// The exact diff with its settings: the thread count, the search limits, an
// effort monitor, or every setting at once. delta_diff (delta.h) is the first
// with the defaults.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/effort/effort_monitor.h"
#include "delta/search/search_settings.h"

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
