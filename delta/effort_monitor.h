// EffortMonitor: caller-owned ring of busy-time buckets whose load picks the
// effort mode (0 full search ... 4 prefix and suffix only) of monitored diffs.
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

void effort_monitor_begin(EffortMonitor *monitor);
int32_t effort_monitor_load(const EffortMonitor *monitor);
void effort_monitor_end(EffortMonitor *monitor);
// Mode 0 to 4 for a load value.
int32_t effort_mode_for_load(int32_t load);
