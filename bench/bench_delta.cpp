// Benchmark of the delta engine's diff on the benchmark tool's datasets, so that
// its figures line up with `quillmere-core bench`:
//
//   quillmere-core bench --write-datasets DIR   write DIR/<name>.old and .new first
//   bench_delta DIR                  time every pair in DIR in-process (median of runs)
//   bench_delta DIR NAME...          time only the pairs whose names contain a NAME
//   bench_delta --diff OLD NEW OUT   diff two files into OUT (whole-process timing);
//                                    prints what the workers' recordings held, if any
//
//   bench_delta --kernel NAME ...    the same with the searches on kernel NAME
//                                    (scalar, avx2, avx512) instead of the best one
//   bench_delta --threads N ...      the same with diffs on up to N threads (0, the
//                                    default: every usable CPU; 1: one thread)
//   bench_delta --parts W A ...      parts go to workers from an expected work of W
//                                    and an area of A on (to measure the thresholds)
//   bench_delta --bands W B K ...    the caller's search in bands over the workers from
//                                    W diagonals per pass on, B diagonals wide (0: cut
//                                    from the frontier), blocks of K iterations (0: default)
//   bench_delta --memory B ...       workers' recordings capped at B bytes per worker
//   bench_delta --grids 0|1 ...      the bit-parallel engine off (the default) or on
//
// Reports the median time with the median CPU time of all threads beside it,
// the extra peak resident memory of the pair's diffs (above what the process
// held before them, the datasets included), the delta size, for equal or almost equal values
// the ratio to a memcmp over the same bytes, and the diagonal visits of the
// search's passes with the time per visit (the whole diff's time divided by
// them, so an upper bound for the passes), then, from one more run with the
// threads asked for, each thread's share of the visits (the caller's first)
// and how many more visits than on one thread they made (the bands' edges,
// blocks run again up to a meeting), with the bands' blocks, those run again,
// and how long the searching threads waited at the blocks' ends for the
// others' bands (a visit counted costs a little more: read these as shares).
// bench_effort covers the effort modes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dataset_files.h"
#include "kernel_choice.h"
#include "process_usage.h"
#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_settings.h"
#include "delta/search/threads/search_threads.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

struct Dataset {
    std::string name;
    Bytes old_value;
    Bytes new_value;
    bool memcmp_baseline; // equal or almost equal: compare with memcmp
    size_t difference_at; // the one differing byte, or SIZE_MAX when equal
};

DiffSettings settings = diff_settings_default(); // --threads, --parts, --bands, --memory, --grids

// The delta for a pair through the diff driver; returns its size, -1 on failure.
int64_t diff_size(const Bytes &old_value, const Bytes &new_value, const DiffSettings &with) {
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    ByteBuffer *delta = delta_diff_with_settings(nullptr, &old_view, &new_view, &with);
    int64_t size = delta != nullptr ? static_cast<int64_t>(delta->length) : -1;
    byte_buffer_free(delta);
    return size;
}

double median_of(std::vector<double> &values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median wall time of `runs` runs of `body`, and of their CPU time into *cpu_ms.
double median_ms(int runs, const std::function<void()> &body, double *cpu_ms = nullptr) {
    std::vector<double> times;
    std::vector<double> cpu_times;
    for (int run = 0; run < runs; ++run) {
        const double cpu_start = process_cpu_ms();
        auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        cpu_times.push_back(process_cpu_ms() - cpu_start);
    }
    if (cpu_ms != nullptr) {
        *cpu_ms = median_of(cpu_times);
    }
    return median_of(times);
}

// Every pair DIR/<name>.old and DIR/<name>.new, by name. Equal values, or values
// of one length that differ in one byte, get the memcmp baseline.
bool load_datasets(const std::string &directory, std::vector<Dataset> &sets) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(directory, error)) {
        if (entry.path().extension() == ".old") {
            names.push_back(entry.path().stem().string());
        }
    }
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", directory.c_str(), error.message().c_str());
        return false;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        Dataset set{name, {}, {}, false, SIZE_MAX};
        if (!read_pair(directory, name, set.old_value, set.new_value)) {
            return false;
        }
        if (set.old_value.size() == set.new_value.size()) {
            const auto first =
                std::mismatch(set.old_value.begin(), set.old_value.end(), set.new_value.begin());
            const auto at = static_cast<size_t>(first.first - set.old_value.begin());
            const bool rest_equal =
                at == set.old_value.size() ||
                std::equal(first.first + 1, set.old_value.end(), first.second + 1);
            set.memcmp_baseline = rest_equal;
            set.difference_at = at == set.old_value.size() ? SIZE_MAX : at;
        }
        sets.push_back(std::move(set));
    }
    if (sets.empty()) {
        std::fprintf(stderr, "no NAME.old in %s: run quillmere-core bench --write-datasets %s\n",
                     directory.c_str(), directory.c_str());
        return false;
    }
    return true;
}

volatile int memcmp_sink;

// Visits of the passes: the kernel in use, wrapped to count the diagonals
// each pass is given (a pass that meets stops early; the count ignores that),
// by thread: each thread takes the next counter the first time it counts (the
// last counter holds the rest).
constexpr int VISIT_COUNTERS = 16;
const SearchKernel *counted_kernel = nullptr;
std::atomic<uint64_t> visit_counts[VISIT_COUNTERS];
std::atomic<int> counters_taken{0};

std::atomic<uint64_t> &thread_counter() {
    thread_local int slot = -1;
    if (slot < 0) {
        slot = std::min(counters_taken.fetch_add(1), VISIT_COUNTERS - 1);
    }
    return visit_counts[slot];
}

uint64_t diagonals(int32_t lo, int32_t hi) {
    return hi >= lo ? static_cast<uint64_t>(int64_t{hi} - lo) / 2 + 1 : 0;
}

Meeting counting_forward(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                         int32_t hi, bool test_overlap) {
    thread_counter().fetch_add(diagonals(lo, hi), std::memory_order_relaxed);
    return counted_kernel->forward(region, store, i, lo, hi, test_overlap);
}

Meeting counting_backward(const SnakeRegion &region, DiagonalStore *store, int32_t i, int32_t lo,
                          int32_t hi, bool test_overlap) {
    thread_counter().fetch_add(diagonals(lo, hi), std::memory_order_relaxed);
    return counted_kernel->backward(region, store, i, lo, hi, test_overlap);
}

// Visits of one diff of the pair with `with`, in an untimed run with the
// kernel in use, by thread (the threads of the diff are new ones, so the
// counters start with them; the caller's thread first).
std::vector<uint64_t> count_visits(const Dataset &set, const DiffSettings &with,
                                   DiffStatistics *statistics = nullptr) {
    const SearchKernel *in_use = search_kernel_active();
    static SearchKernel counting{};
    counting = SearchKernel{in_use->id, "counting", counting_forward, counting_backward};
    counted_kernel = in_use;
    for (auto &count : visit_counts) {
        count = 0;
    }
    search_kernel_use_for_tests(&counting);
    std::atomic<uint64_t> &caller = thread_counter(); // the first taken, by this thread
    const int caller_slot = static_cast<int>(&caller - visit_counts);
    counters_taken = caller_slot + 1; // the last diff's workers are gone
    DiffSettings counted = with;
    counted.statistics = statistics;
    diff_size(set.old_value, set.new_value, counted);
    search_kernel_use_for_tests(in_use);
    std::vector<uint64_t> counts{caller.load()};
    for (int slot = 0; slot < VISIT_COUNTERS; ++slot) {
        if (slot != caller_slot && visit_counts[slot].load() != 0) {
            counts.push_back(visit_counts[slot].load());
        }
    }
    return counts;
}

// The share of each thread's visits in per cent, the caller's first, and the
// total over one thread's ("+9%": the bands' edges computed twice).
std::string visit_shares(const std::vector<uint64_t> &counts, uint64_t one_thread) {
    uint64_t total = 0;
    for (uint64_t count : counts) {
        total += count;
    }
    std::string shares;
    for (uint64_t count : counts) {
        char share[16];
        std::snprintf(share, sizeof(share), "%s%.0f", shares.empty() ? "" : "/",
                      total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total));
        shares += share;
    }
    char extra[32];
    std::snprintf(extra, sizeof(extra), " %+.0f%%",
                  one_thread == 0 ? 0.0
                                  : 100.0 * (static_cast<double>(total) / static_cast<double>(one_thread) - 1));
    return shares + extra;
}

// True when no filter is given or the name contains one of the filters.
bool selected(const std::string &name, const std::vector<std::string> &filters) {
    return filters.empty() || std::any_of(filters.begin(), filters.end(), [&](const auto &f) {
               return name.find(f) != std::string::npos;
           });
}

int run_benchmarks(const std::string &directory, const std::vector<std::string> &filters) {
    std::vector<Dataset> sets;
    if (!load_datasets(directory, sets)) {
        return 1;
    }
    std::printf("%-32s %12s %12s %12s %10s %10s %10s %14s %9s  %s\n", "dataset", "new bytes",
                "delta bytes", "median ms", "cpu ms", "peak MiB", "x memcmp", "visits",
                "ns/visit", "visits by thread %, extra");
    for (const Dataset &set : sets) {
        if (!selected(set.name, filters)) {
            continue;
        }
        int runs = set.new_value.size() > (size_t{8} << 20) ? 5 : 9;
        int64_t size = 0;
        double cpu_ms = 0;
        char peak[32] = "-";
        const int64_t resident_kib = process_status_kib("VmRSS");
        const bool peak_reset = reset_peak_resident();
        double ms = median_ms(
            runs, [&] { size = diff_size(set.old_value, set.new_value, settings); }, &cpu_ms);
        if (peak_reset) {
            std::snprintf(peak, sizeof(peak), "%.1f",
                          static_cast<double>(process_status_kib("VmHWM") - resident_kib) / 1024);
        }
        char ratio[32] = "-";
        if (set.memcmp_baseline) {
            // memcmp over the same bytes: both sides of the differing byte.
            size_t split = std::min(set.difference_at, set.new_value.size());
            size_t rest = split < set.new_value.size() ? split + 1 : split;
            double base = median_ms(runs, [&] {
                int first = std::memcmp(set.old_value.data(), set.new_value.data(), split);
                int second = std::memcmp(set.old_value.data() + rest, set.new_value.data() + rest,
                                         set.new_value.size() - rest);
                memcmp_sink = first + second;
            });
            std::snprintf(ratio, sizeof(ratio), "%.2f", ms / base);
        }
        DiffSettings one_thread = settings;
        one_thread.worker_count = 1;
        const uint64_t visits = count_visits(set, one_thread)[0];
        DiffStatistics statistics{};
        std::string shares = visit_shares(count_visits(set, settings, &statistics), visits);
        if (statistics.band_blocks > 0) {
            char bands[96];
            std::snprintf(bands, sizeof(bands), ", %lld blocks (%lld met), waited %.1f ms",
                          static_cast<long long>(statistics.band_blocks),
                          static_cast<long long>(statistics.band_blocks_met),
                          static_cast<double>(statistics.band_wait_ns) / 1e6);
            shares += bands;
        }
        char per_visit[32] = "-";
        if (visits > 0) {
            std::snprintf(per_visit, sizeof(per_visit), "%.3f",
                          ms * 1e6 / static_cast<double>(visits));
        }
        std::printf("%-32s %12zu %12lld %12.3f %10.3f %10s %10s %14llu %9s  %s\n",
                    set.name.c_str(), set.new_value.size(), static_cast<long long>(size), ms,
                    cpu_ms, peak, ratio, static_cast<unsigned long long>(visits), per_visit,
                    shares.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// A whole file mapped read-only (page tables filled up front), as a view.
struct MappedFile {
    uint8_t *data = nullptr;
    size_t length = 0;
    bool ok = false;

    explicit MappedFile(const char *path) {
        int fd = open(path, O_RDONLY);
        if (fd < 0) {
            return;
        }
        struct stat status;
        if (fstat(fd, &status) == 0) {
            length = static_cast<size_t>(status.st_size);
            if (length == 0) {
                ok = true;
            } else {
                void *mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
                if (mapped != MAP_FAILED) {
                    data = static_cast<uint8_t *>(mapped);
                    ok = true;
                }
            }
        }
        close(fd);
    }
    ~MappedFile() {
        if (data != nullptr) {
            munmap(data, length);
        }
    }
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
};

bool write_file(const std::string &path, const uint8_t *data, size_t length) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fwrite(data, 1, length, file) == length;
    return std::fclose(file) == 0 && ok;
}

// Whole-process diff of two files: the delta bytes go to `out`.
int diff_files(const char *old_path, const char *new_path, const char *out_path) {
    MappedFile old_file(old_path);
    MappedFile new_file(new_path);
    if (!old_file.ok || !new_file.ok) {
        std::fprintf(stderr, "cannot read input\n");
        return 1;
    }
    ByteBuffer old_view{old_file.data, old_file.length, old_file.length};
    ByteBuffer new_view{new_file.data, new_file.length, new_file.length};
    DiffStatistics statistics{};
    DiffSettings counted = settings;
    counted.statistics = &statistics;
    ByteBuffer *delta = delta_diff_with_settings(nullptr, &old_view, &new_view, &counted);
    bool ok = delta != nullptr && write_file(out_path, delta->data, delta->length);
    byte_buffer_free(delta);
    if (statistics.threads_started != 0) {
        std::printf("workers' recordings and grids: peak %lld bytes, %lld growths refused\n",
                    static_cast<long long>(statistics.peak_held),
                    static_cast<long long>(statistics.growths_refused));
    }
    return ok ? 0 : 1;
}

} // namespace

// Drops the first `count` arguments after the program's name.
void shift_arguments(int &argc, char **&argv, int count) {
    argv[count] = argv[0];
    argv += count;
    argc -= count;
}

int main(int argc, char **argv) {
    // Options first: the kernel, the threads and the parts' thresholds.
    for (;;) {
        if (argc >= 3 && std::strcmp(argv[1], "--kernel") == 0) {
            const SearchKernel *kernel = kernel_named(argv[2]);
            if (kernel == nullptr) {
                std::fprintf(stderr, "kernel %s does not run here\n", argv[2]);
                return 2;
            }
            search_kernel_use_for_tests(kernel);
            shift_arguments(argc, argv, 2);
        } else if (argc >= 3 && std::strcmp(argv[1], "--threads") == 0) {
            settings.worker_count = std::atoi(argv[2]);
            shift_arguments(argc, argv, 2);
        } else if (argc >= 3 && std::strcmp(argv[1], "--grids") == 0) {
            settings.engine = std::atoi(argv[2]);
            shift_arguments(argc, argv, 2);
        } else if (argc >= 3 && std::strcmp(argv[1], "--memory") == 0) {
            settings.threads.memory_per_worker = std::atoll(argv[2]);
            settings.grids.memory_allowance = settings.threads.memory_per_worker;
            shift_arguments(argc, argv, 2);
        } else if (argc >= 4 && std::strcmp(argv[1], "--parts") == 0) {
            settings.threads.min_part_work = std::atoll(argv[2]);
            settings.threads.min_part_area = std::atoll(argv[3]);
            shift_arguments(argc, argv, 3);
        } else if (argc >= 5 && std::strcmp(argv[1], "--bands") == 0) {
            settings.threads.band_min_width = std::atoi(argv[2]);
            settings.threads.band_width = std::atoi(argv[3]);
            settings.threads.band_block = std::atoi(argv[4]);
            shift_arguments(argc, argv, 4);
        } else {
            break;
        }
    }
    if (argc == 5 && std::strcmp(argv[1], "--diff") == 0) {
        return diff_files(argv[2], argv[3], argv[4]);
    }
    std::printf("kernel: %s\n", search_kernel_active()->name);
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(
            stderr,
            "usage: %s [--kernel NAME] [--threads N] [--parts W A] [--bands W B K] [--memory B] [--grids 0|1] DIR [NAME...] "
            "| --diff OLD NEW "
            "OUT\n",
            argv[0]);
        return 2;
    }
    return run_benchmarks(argv[1], std::vector<std::string>(argv + 2, argv + argc));
}
