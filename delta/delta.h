// The delta engine's public face: diff and patch over ByteBuffer views.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/delta_patch.h"
#include "delta/effort_monitor.h"

// Largest value the engine accepts: positions and lengths are signed 32-bit.
inline constexpr uint64_t DELTA_MAX_VALUE_LENGTH = 2147483647u;

// A new buffer holding the delta from `old_value` to `new_value`, owned by the caller;
// null when a value is longer than DELTA_MAX_VALUE_LENGTH or memory runs out.
ByteBuffer *delta_diff(const ByteBuffer *old_value, const ByteBuffer *new_value);
ByteBuffer *delta_diff_monitored(EffortMonitor *monitor, const ByteBuffer *old_value,
                                 const ByteBuffer *new_value, int32_t store_limit,
                                 int32_t iteration_limit);
ByteBuffer *make_replacement_delta(const ByteBuffer *new_value);

// A new buffer holding `delta` applied to `old_value`, owned by the caller; null on a bad delta.
ByteBuffer *delta_patch(const ByteBuffer *old_value, const ByteBuffer *delta);
