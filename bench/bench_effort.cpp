// Time and delta size of each effort mode on a large, very different pair from
// the benchmark tool's datasets (`quillmere-core bench --write-datasets DIR`).
//
//   bench_effort DIR [name (default reshuffled)] [repeats (default 3)]
//
// The default pair: a random 1 MiB old value; the new value keeps it in 4-KiB
// pieces, but a third of each piece is replaced by fresh random bytes and every
// eighth piece is moved elsewhere. Each mode is forced by a monitor whose load is pinned
// (the monitor's clock is held still, so the measured diffs book no busy time).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dataset_files.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/effort/effort_monitor.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t HELD_CLOCK_MS = 1765000000000ull;

uint64_t held_clock() {
    return HELD_CLOCK_MS;
}

struct Pair {
    Bytes old_value;
    Bytes new_value;
};

// A monitor whose load reads `load` at every diff made while the clock is held.
EffortMonitor *monitor_at_load(int32_t load) {
    EffortMonitor *monitor = effort_monitor_new(4, 4, 7, 128, 0);
    if (monitor == nullptr) {
        return nullptr;
    }
    effort_monitor_begin(monitor);
    monitor->buckets[(monitor->last_slot - 2) & static_cast<uint32_t>(monitor->index_mask)] =
        static_cast<uint64_t>(load);
    monitor->busy_total = static_cast<uint64_t>(load);
    return monitor;
}

bool patches_back(const Pair &pair, const ByteBuffer *delta) {
    const ByteBuffer old_view = view_of(pair.old_value);
    ByteBuffer *result = delta_patch(&old_view, delta);
    const bool same = result != nullptr && result->length == pair.new_value.size() &&
                      std::equal(pair.new_value.begin(), pair.new_value.end(), result->data);
    byte_buffer_free(result);
    return same;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s DIR [name (default reshuffled)] [repeats (default 3)]\n",
                     argv[0]);
        return 2;
    }
    const std::string name = argc > 2 ? argv[2] : "reshuffled";
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 3;
    Pair pair;
    if (!read_pair(argv[1], name, pair.old_value, pair.new_value)) {
        return 1;
    }
    const ByteBuffer old_view = view_of(pair.old_value);
    const ByteBuffer new_view = view_of(pair.new_value);
    effort_clock_set(held_clock);
    std::printf("pair %s: %zu KiB old, %zu KiB new; best of %d runs\n", name.c_str(),
                pair.old_value.size() / 1024, pair.new_value.size() / 1024, repeats);
    std::printf("%-5s %-5s %12s %14s %9s %s\n", "mode", "load", "time_ms", "delta_bytes",
                "of_new_%", "patch");
    const int32_t loads[] = {0, 128, 166, 204, 243};
    for (int32_t load : loads) {
        EffortMonitor *monitor = monitor_at_load(load);
        double best_ms = 1e300;
        uint64_t delta_length = 0;
        bool round_trip = true;
        for (int run = 0; run < repeats; ++run) {
            const auto start = std::chrono::steady_clock::now();
            ByteBuffer *delta =
                delta_diff_monitored(monitor, &old_view, &new_view, 2147483647, 10000);
            const auto stop = std::chrono::steady_clock::now();
            if (delta == nullptr) {
                std::printf("diff failed in mode %d\n", monitor->mode);
                return 1;
            }
            best_ms =
                std::min(best_ms, std::chrono::duration<double, std::milli>(stop - start).count());
            delta_length = delta->length;
            round_trip = round_trip && patches_back(pair, delta);
            byte_buffer_free(delta);
        }
        std::printf("%-5d %-5d %12.2f %14llu %9.2f %s\n", monitor->mode, load, best_ms,
                    static_cast<unsigned long long>(delta_length),
                    100.0 * static_cast<double>(delta_length) /
                        static_cast<double>(pair.new_value.size()),
                    round_trip ? "ok" : "MISMATCH");
        effort_monitor_free(monitor);
    }
    effort_clock_set(nullptr);
    return 0;
}
