// EffortMonitor: caller-owned ring of busy-time buckets whose load picks the
// effort mode (0 full search ... 4 prefix and suffix only) of monitored diffs, by the
// thresholds of search_effort.h.
//
// Invariant: `busy_total` equals the sum of the `index_mask` + 1 buckets.
#pragma once

#include <cstdint>

struct EffortMonitor {
    int32_t mode;
    uint64_t *buckets;
    uint64_t window;
    uint64_t bucket_cap;
    uint32_t slot_shift;
    int32_t index_mask;
    uint64_t last_slot;
    uint64_t start_ms;
    uint64_t busy_total;
    uint32_t load_shift;
};

// Milliseconds since 1970-01-01 UTC from the clock in force (see effort_clock_set).
uint64_t clock_ms();
// Replaces the clock (tests drive the monitor with one of their own); null restores the real one.
void effort_clock_set(uint64_t (*clock)());

// A monitor with zeroed buckets that counts `window` slots of 2^`slot_ms_shift` ms,
// in a ring of `ring_size` buckets (a power of two, at least `window`, at most 2^30),
// each holding at most `bucket_cap` ms; the load sum is shifted right by `load_shift`.
// Null when a parameter is out of range or memory runs out.
EffortMonitor *effort_monitor_new(uint64_t window, uint32_t ring_size, uint32_t slot_ms_shift,
                                  uint64_t bucket_cap, uint32_t load_shift);
// A monitor whose load is the busy share of about the last second on a 0 to 256 scale.
EffortMonitor *effort_monitor_new_default();
// Releases the buckets and the record; null is ignored.
void effort_monitor_free(EffortMonitor *monitor);

// Before a diff: retires the slots that left the window since the last begin and
// records the start. Touches at most `window` buckets.
void effort_monitor_begin(EffortMonitor *monitor);
// Busy time of the window with the just-begun slot counted as the one before it,
// shifted right by `load_shift`. Assumes a begin came first.
int32_t effort_monitor_load(const EffortMonitor *monitor);
// After a diff: books the time since the begin to the begin's slot, or, for a diff
// of `bucket_cap` ms or more, fills every slot it spanned (within the window).
void effort_monitor_end(EffortMonitor *monitor);
