#include "delta/effort/effort_monitor.h"

#include <cstdint>

#include "core/memory.h"
#include "core/numbers.h"
#include "core/wall_clock.h"

namespace {

// The clock a test put in place of the system's; null for the system's.
uint64_t (*clock_override)() = nullptr;

// Defaults: slots of 2^7 = 128 ms, a window of 8 slots (1024 ms, about the last
// second) in a ring of 8, each bucket capped at its slot's 128 ms. A fully busy
// window sums to 8 x 128 = 1024 ms; shifting right by 2 maps 0-100 % busy onto
// 0-256, where the load thresholds of modes 1 to 4 (search_effort.h) fall at 50 %,
// 65 %, 80 % and 95 % busy.
constexpr uint64_t DEFAULT_WINDOW = 8;
constexpr uint32_t DEFAULT_RING_SIZE = 8;
constexpr uint32_t DEFAULT_SLOT_MS_SHIFT = 7;
constexpr uint64_t DEFAULT_BUCKET_CAP = 128;
constexpr uint32_t DEFAULT_LOAD_SHIFT = 2;

uint64_t &bucket_of(EffortMonitor *monitor, uint64_t slot) {
    return monitor->buckets[slot & static_cast<uint32_t>(monitor->index_mask)];
}

uint64_t bucket_of(const EffortMonitor *monitor, uint64_t slot) {
    return monitor->buckets[slot & static_cast<uint32_t>(monitor->index_mask)];
}

// Sets the bucket of `slot`, keeping `busy_total` its sum.
void set_bucket(EffortMonitor *monitor, uint64_t slot, uint64_t value) {
    uint64_t &bucket = bucket_of(monitor, slot);
    monitor->busy_total = monitor->busy_total - bucket + value;
    bucket = value;
}

// Calls set_bucket for every slot from `first` to `last` (none when first > last).
// Callers bound the span by the window, so the loop is short.
void set_buckets(EffortMonitor *monitor, uint64_t first, uint64_t last, uint64_t value) {
    if (first > last) {
        return;
    }
    for (uint64_t slot = first;; ++slot) {
        set_bucket(monitor, slot, value);
        if (slot == last) {
            return; // also safe when last is the largest slot number
        }
    }
}

// First slot still inside a window that ends at `slot`, in wrapping unsigned arithmetic
// (near slot 0 it wraps high, and the loops above then touch nothing).
uint64_t window_start(const EffortMonitor *monitor, uint64_t slot) {
    return slot - monitor->window + 1;
}

} // namespace

uint64_t clock_ms() {
    return clock_override != nullptr ? clock_override() : core_wall_clock_ms();
}

void effort_clock_set(uint64_t (*clock)()) {
    clock_override = clock;
}

EffortMonitor *effort_monitor_new(uint64_t window, uint32_t ring_size, uint32_t slot_ms_shift,
                                  uint64_t bucket_cap, uint32_t load_shift) {
    const bool power_of_two = ring_size != 0 && (ring_size & (ring_size - 1)) == 0;
    if (!power_of_two || ring_size > (1u << 30) || window == 0 || window > ring_size ||
        slot_ms_shift >= 64 || load_shift >= 32) {
        return nullptr;
    }
    auto *monitor = static_cast<EffortMonitor *>(core_alloc_zeroed(1, sizeof(EffortMonitor)));
    if (monitor == nullptr) {
        return nullptr;
    }
    monitor->buckets = static_cast<uint64_t *>(core_alloc_zeroed(ring_size, sizeof(uint64_t)));
    if (monitor->buckets == nullptr) {
        core_free(monitor);
        return nullptr;
    }
    monitor->window = window;
    monitor->bucket_cap = bucket_cap;
    monitor->slot_shift = slot_ms_shift;
    monitor->index_mask = static_cast<int32_t>(ring_size - 1);
    monitor->load_shift = load_shift;
    return monitor;
}

EffortMonitor *effort_monitor_new_default() {
    return effort_monitor_new(DEFAULT_WINDOW, DEFAULT_RING_SIZE, DEFAULT_SLOT_MS_SHIFT,
                              DEFAULT_BUCKET_CAP, DEFAULT_LOAD_SHIFT);
}

void effort_monitor_free(EffortMonitor *monitor) {
    if (monitor == nullptr) {
        return;
    }
    core_free(monitor->buckets);
    core_free(monitor);
}

void effort_monitor_begin(EffortMonitor *monitor) {
    const uint64_t now = clock_ms();
    const uint64_t slot = now >> monitor->slot_shift;
    // Buckets are cleared lazily: only the slots entered since the last begin.
    set_buckets(monitor, larger(monitor->last_slot + 1, window_start(monitor, slot)), slot, 0);
    monitor->start_ms = now;
    monitor->last_slot = slot;
}

int32_t effort_monitor_load(const EffortMonitor *monitor) {
    // The slot just begun has hardly any busy time yet: count the one before it twice.
    const auto previous = static_cast<uint32_t>(bucket_of(monitor, monitor->last_slot - 1));
    const auto current = static_cast<uint32_t>(bucket_of(monitor, monitor->last_slot));
    const auto total = static_cast<uint32_t>(monitor->busy_total);
    const auto sum = static_cast<int32_t>(previous - current + total);
    return sum >> monitor->load_shift;
}

void effort_monitor_end(EffortMonitor *monitor) {
    const uint64_t now = clock_ms();
    const uint64_t elapsed = now - monitor->start_ms;
    if (elapsed < monitor->bucket_cap) {
        // All of it goes to the slot the diff began in.
        set_bucket(monitor, monitor->last_slot, bucket_of(monitor, monitor->last_slot) + elapsed);
        return;
    }
    // A long diff kept the engine busy in every slot it spanned.
    const uint64_t slot = now >> monitor->slot_shift;
    set_buckets(monitor, larger(monitor->last_slot, window_start(monitor, slot)), slot,
                monitor->bucket_cap);
}
