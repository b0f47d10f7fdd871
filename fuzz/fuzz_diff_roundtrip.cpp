// Differential target: two values from one input (the first byte picks how the
// second value is made and the search limits, the second an effort mode), diff,
// patch, and the result
// must be the new value exactly. The delta must be shorter than the new value
// unless it is the replacement or the unchanged form, and an edit script must
// keep the writers' promises (shortest heads, lengths of at least 1, no two
// byte strings in a row). Every search kernel the machine runs must give the
// same delta bytes as the scalar one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_settings.h"
#include "fuzz/fuzz_delta_checks.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_reference.h"

namespace {

uint64_t fixed_clock() {
    return 1000;
}

// A monitor whose load selects effort mode `mode` (1 to 4), with a clock that
// stands still so that nothing of the load retires or is added between calls.
EffortMonitor *monitor_for_mode(int32_t mode) {
    static const int32_t loads[5] = {0, 140, 180, 220, 250};
    static EffortMonitor *monitor = [] {
        effort_clock_set(fixed_clock);
        EffortMonitor *made = effort_monitor_new(2, 2, 0, 1u << 20, 0);
        FUZZ_CHECK(made != nullptr);
        effort_monitor_begin(made);
        return made;
    }();
    // The load counts the slot before the current one twice.
    const uint64_t half = static_cast<uint64_t>(loads[mode]) / 2;
    monitor->buckets[(fixed_clock() - 1) & 1] = half;
    monitor->buckets[fixed_clock() & 1] = 0;
    monitor->busy_total = half;
    return monitor;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int32_t mode = data[1] % 5;
    EffortMonitor *monitor = mode == 0 ? nullptr : monitor_for_mode(mode);
    const FuzzPair input = fuzz_split(data + 2, size - 2);
    const ByteBuffer &old_value = input.first;
    std::vector<uint8_t> derived;
    const ByteBuffer new_value = pick_new_value(data[0], old_value, input.second, &derived);
    // Small search limits (bits 1 and 2 of the first byte) send short pairs through
    // the fallbacks that only long pairs reach with the driver's own limits.
    const int32_t iteration_limit = (data[0] & 2) != 0 ? 1 + (data[0] >> 3) : 10000;
    const int32_t store_limit = (data[0] & 4) != 0 ? 16 << (data[0] >> 5) : 2147483647;
    DiffSettings settings = diff_settings_default();
    settings.store_limit = store_limit;
    settings.iteration_limit = iteration_limit;
    settings.worker_count = 1;
    search_kernel_use_for_tests(search_kernel_get(SEARCH_KERNEL_SCALAR));
    ByteBuffer *delta = delta_diff_with_settings(monitor, &old_value, &new_value, &settings);
    FUZZ_CHECK(delta != nullptr);
    for (int32_t id = SEARCH_KERNEL_SCALAR + 1; id < SEARCH_KERNEL_COUNT; ++id) {
        const SearchKernel *kernel = search_kernel_get(id);
        if (kernel == nullptr) {
            continue;
        }
        search_kernel_use_for_tests(kernel);
        ByteBuffer *other = delta_diff_with_settings(monitor, &old_value, &new_value, &settings);
        FUZZ_CHECK(other != nullptr && other->length == delta->length);
        FUZZ_CHECK(delta->length == 0 ||
                   std::memcmp(other->data, delta->data, delta->length) == 0);
        byte_buffer_free(other);
    }
    search_kernel_use_for_tests(nullptr);
    {
        // Every split's parts offered to 2 to 8 threads, the searches split while
        // none is out: the same bytes.
        DiffSettings on_threads = settings;
        on_threads.worker_count = static_cast<int32_t>(2 + data[1] / 5 % 7);
        on_threads.threads = ThreadSettings{0, 0, 0, 1, 2, PARTS_MEMORY_PER_WORKER};
        ByteBuffer *other = delta_diff_with_settings(monitor, &old_value, &new_value, &on_threads);
        FUZZ_CHECK(other != nullptr && other->length == delta->length);
        FUZZ_CHECK(delta->length == 0 ||
                   std::memcmp(other->data, delta->data, delta->length) == 0);
        byte_buffer_free(other);
    }
    FUZZ_CHECK(monitor == nullptr || monitor->mode == mode);
    check_delta(old_value, new_value, *delta);
    byte_buffer_free(delta);
    return 0;
}
