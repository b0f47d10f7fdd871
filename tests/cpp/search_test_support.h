// Helpers shared by the search tests: byte values, a recorder for the raw
// reports and events of a search, and the script they describe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "delta/byte_buffer.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"
#include "delta/search/diff_search.h"
#include "delta/search/kernels/search_kernels.h"
#include "delta/search/search_run.h"
#include "delta/search/search_settings.h"
#include "delta/search/search_steps.h"
#include "delta/search/threads/search_threads.h"

namespace search_test {

using Bytes = std::vector<uint8_t>;

// Every kernel this machine runs, the scalar reference first.
inline std::vector<const SearchKernel *> runnable_kernels() {
    std::vector<const SearchKernel *> kernels;
    for (int32_t id = 0; id < SEARCH_KERNEL_COUNT; ++id) {
        if (const SearchKernel *kernel = search_kernel_get(id)) {
            kernels.push_back(kernel);
        }
    }
    return kernels;
}

// Searches created while it lives take `kernel`.
class KernelScope {
public:
    explicit KernelScope(const SearchKernel *kernel) { search_kernel_use_for_tests(kernel); }
    ~KernelScope() { search_kernel_use_for_tests(nullptr); }
    KernelScope(const KernelScope &) = delete;
    KernelScope &operator=(const KernelScope &) = delete;
};

// Thresholds that offer every part of every split to the workers, and run the
// caller's searches in bands while no part is out, so that small inputs
// exercise them.
inline constexpr ThreadSettings EVERY_PART = {0, 0, 0, 1, 2, PARTS_MEMORY_PER_WORKER, 3};
// No part offered: every search of the caller's runs in bands of a few
// diagonals and blocks of a few iterations, so that every edge of a band and
// every end of a block is met.
inline constexpr ThreadSettings EVERY_BAND = {INT64_MAX, 0, 0, 1, 2, PARTS_MEMORY_PER_WORKER, 3};
inline constexpr ThreadSettings THREAD_VARIANTS[] = {EVERY_PART, EVERY_BAND};

// The worker counts every parallel test compares with the caller's thread alone.
inline constexpr int32_t WORKER_COUNTS[] = {2, 3, 4, 8};

// A test suite run once per kernel id; ids this machine cannot run are skipped.
class EachKernel : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        kernel_ = search_kernel_get(GetParam());
        if (kernel_ == nullptr) {
            GTEST_SKIP() << "kernel " << GetParam() << " does not run on this machine";
        }
        search_kernel_use_for_tests(kernel_);
    }
    void TearDown() override { search_kernel_use_for_tests(nullptr); }
    const SearchKernel *kernel_ = nullptr;
};

inline std::string kernel_name(const ::testing::TestParamInfo<int32_t> &info) {
    return info.param == SEARCH_KERNEL_SCALAR ? "scalar"
           : info.param == SEARCH_KERNEL_AVX2   ? "avx2"
           : info.param == SEARCH_KERNEL_AVX512 ? "avx512"
                                                : "kernel" + std::to_string(info.param);
}

#define INSTANTIATE_FOR_EACH_KERNEL(suite)                                                        \
    INSTANTIATE_TEST_SUITE_P(Kernels, suite, ::testing::Range(0, int32_t{SEARCH_KERNEL_COUNT}),   \
                             search_test::kernel_name)

inline Bytes bytes_of(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// `length` bytes drawn from the first `alphabet` lower-case letters: small
// alphabets give many short snakes.
inline Bytes random_bytes(std::mt19937 &rng, size_t length, uint32_t alphabet) {
    Bytes bytes(length);
    for (uint8_t &byte : bytes) {
        byte = static_cast<uint8_t>('a' + rng() % alphabet);
    }
    return bytes;
}

// `base` with `edits` short runs replaced, inserted or removed.
inline Bytes edited(std::mt19937 &rng, Bytes bytes, size_t edits, uint32_t alphabet) {
    for (size_t edit = 0; edit < edits; ++edit) {
        size_t at = rng() % (bytes.size() + 1);
        size_t run = 1 + rng() % 6;
        Bytes extra = random_bytes(rng, run, alphabet);
        switch (rng() % 3) {
        case 0:
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), extra.begin(), extra.end());
            break;
        case 1:
            bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                        bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), at + run)));
            break;
        default:
            for (size_t i = 0; i < run && at + i < bytes.size(); ++i) {
                bytes[at + i] = extra[i];
            }
        }
    }
    return bytes;
}

inline ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

enum ReportKind : int32_t { REPORT_MATCH = 0, REPORT_INSERT = 1, REPORT_DELETE = 2 };

struct Report {
    int32_t kind;
    int32_t position;
    int32_t length;
    bool operator==(const Report &) const = default;
};

inline Report match(int32_t position, int32_t length) {
    return {REPORT_MATCH, position, length};
}
inline Report insert(int32_t position, int32_t length) {
    return {REPORT_INSERT, position, length};
}
inline Report deletion() {
    return {REPORT_DELETE, 0, 0};
}

inline std::ostream &operator<<(std::ostream &out, const Report &report) {
    static const char *const names[] = {"match", "insert", "delete"};
    out << names[report.kind];
    if (report.kind != REPORT_DELETE) {
        out << "(" << report.position << ", " << report.length << ")";
    }
    return out;
}

struct Event {
    int32_t kind;
    int32_t iteration;
    int32_t limit;
    bool operator==(const Event &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Event &event) {
    static const char *const names[] = {"meet", "fallback", "quarter cut"};
    return out << names[event.kind] << " " << event.iteration << " " << event.limit;
}

// Collects reports (all of them, lengths of 0 included) and events through
// the sink it gives; refuses the report that follows `accept_reports`
// accepted ones when that is >= 0.
struct Recorder {
    std::vector<Report> reports;
    std::vector<Event> events;
    int64_t accept_reports = -1;

    SearchSink sink() {
        return SearchSink{&Recorder::on_match, &Recorder::on_insert, &Recorder::on_delete,
                          &Recorder::on_event, this, nullptr};
    }

    bool record(const Report &report) {
        if (accept_reports >= 0 && static_cast<int64_t>(reports.size()) >= accept_reports) {
            return false;
        }
        reports.push_back(report);
        return true;
    }
    static bool on_match(void *context, int32_t position, int32_t length) {
        return static_cast<Recorder *>(context)->record(Report{REPORT_MATCH, position, length});
    }
    static bool on_insert(void *context, int32_t position, int32_t length) {
        return static_cast<Recorder *>(context)->record(Report{REPORT_INSERT, position, length});
    }
    static bool on_delete(void *context) {
        return static_cast<Recorder *>(context)->record(Report{REPORT_DELETE, 0, 0});
    }
    static void on_event(void *context, int32_t kind, int32_t iteration, int32_t limit) {
        static_cast<Recorder *>(context)->events.push_back(Event{kind, iteration, limit});
    }

    // The reports without those of length 0, as the examples list them.
    std::vector<Report> visible() const {
        std::vector<Report> kept;
        for (const Report &report : reports) {
            if (report.kind == REPORT_DELETE || report.length != 0) {
                kept.push_back(report);
            }
        }
        return kept;
    }
    bool fell_back() const {
        for (const Event &event : events) {
            if (event.kind == SEARCH_EVENT_FALLBACK) {
                return true;
            }
        }
        return false;
    }
};

// A search over two views whose reports go to `recorder`; null when memory
// runs out.
inline DiffSearch *recorded_search(const ByteBuffer *old_view, const ByteBuffer *new_view,
                                   Recorder &recorder, int32_t store_limit,
                                   int32_t iteration_limit) {
    const SearchSink sink = recorder.sink();
    const RegionEngine engine = visits_engine();
    return diff_search_new(old_view, new_view, &sink, &engine, store_limit, iteration_limit);
}

// diff_search_solve with the thread layer attached: parts spread over up to
// `worker_count` threads as `parts` allows.
inline bool diff_search_solve_on_threads(DiffSearch *search, int32_t x0, int32_t n, int32_t y0,
                                         int32_t m, int32_t worker_count,
                                         const ThreadSettings &parts,
                                         DiffStatistics *statistics = nullptr) {
    ThreadAttachment threads;
    search_threads_attach(&threads, search, worker_count, &parts, n, m, 0);
    const bool solved = diff_search_solve(search, x0, n, y0, m);
    search_threads_detach(&threads, search, statistics);
    return solved;
}

struct SearchOutcome {
    bool solved;
    bool out_of_memory;
    uint32_t stack_capacity; // the work stack held at least this many pending steps at once
};

// Solves the whole values with the reports going to `recorder`, on up to
// `worker_count` threads with the thresholds `parts`; what the threads did is
// added to `statistics` when given.
inline SearchOutcome solve_recorded(const Bytes &old_value, const Bytes &new_value,
                                    Recorder &recorder, int32_t iteration_limit = 10000,
                                    int32_t store_limit = 2147483647, int32_t worker_count = 1,
                                    const ThreadSettings &parts = THREAD_SETTINGS_DEFAULT,
                                    DiffStatistics *statistics = nullptr) {
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    DiffSearch *search =
        recorded_search(&old_view, &new_view, recorder, store_limit, iteration_limit);
    if (search == nullptr) {
        return {false, true, 0};
    }
    bool solved =
        diff_search_solve_on_threads(search, 0, static_cast<int32_t>(old_value.size()), 0,
                                     static_cast<int32_t>(new_value.size()), worker_count, parts,
                                     statistics);
    SearchOutcome outcome{solved, diff_search_out_of_memory(search), search->tasks.capacity};
    diff_search_free(search);
    return outcome;
}

// The delta of the driver with `settings`; empty when it gives none.
inline Bytes delta_bytes_with(const Bytes &old_value, const Bytes &new_value,
                              const DiffSettings &settings) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    ByteBuffer *delta = delta_diff_with_settings(nullptr, &old_view, &new_view, &settings);
    Bytes bytes;
    if (delta != nullptr) {
        bytes.assign(delta->data, delta->data + delta->length);
    }
    byte_buffer_free(delta);
    return bytes;
}

// The delta of the driver with `iteration_limit`, on up to `worker_count`
// threads with the thresholds `parts`; empty when it gives none. The diff's
// statistics go to `statistics` when given.
inline Bytes delta_bytes(const Bytes &old_value, const Bytes &new_value, int32_t iteration_limit,
                         int32_t worker_count,
                         const ThreadSettings &parts = THREAD_SETTINGS_DEFAULT,
                         DiffStatistics *statistics = nullptr) {
    DiffSettings settings = diff_settings_default();
    settings.iteration_limit = iteration_limit;
    settings.worker_count = worker_count;
    settings.threads = parts;
    settings.statistics = statistics;
    return delta_bytes_with(old_value, new_value, settings);
}

// Applies reports to the old value: matches copy old bytes, inserts new ones.
// Empty when a report points outside its value.
inline bool rebuild(const Bytes &old_value, const Bytes &new_value,
                    const std::vector<Report> &reports, Bytes &out) {
    out.clear();
    for (const Report &report : reports) {
        if (report.kind == REPORT_DELETE) {
            continue;
        }
        const Bytes &source = report.kind == REPORT_MATCH ? old_value : new_value;
        if (report.length < 0 || report.position < 0 ||
            static_cast<size_t>(report.position) + static_cast<size_t>(report.length) >
                source.size()) {
            return false;
        }
        out.insert(out.end(), source.begin() + report.position,
                   source.begin() + report.position + report.length);
    }
    return true;
}

// Sum of match lengths.
inline int64_t matched_bytes(const std::vector<Report> &reports) {
    int64_t total = 0;
    for (const Report &report : reports) {
        if (report.kind == REPORT_MATCH) {
            total += report.length;
        }
    }
    return total;
}

} // namespace search_test
