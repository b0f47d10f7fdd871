// Parts of a search solved on several threads: whatever the worker count, the
// reports, the truth value and the delta are those of the caller's thread
// alone, also when the budget runs out, the store refuses or memory fails.
// The suites are named Parallel* so that the ThreadSanitizer run finds them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "core/memory.h"
#include "delta/delta.h"
#include "delta/search/search_limits.h"
#include "core/cpu_affinity.h"
#include "delta/search/search_steps.h"
#include "delta/search/threads/search_threads.h"
#include "delta/search/threads/worker_count.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

// Pairs whose searches split often and at every depth: unrelated values (the
// fallback cuts them into many parts), related ones, small alphabets.
std::vector<std::pair<Bytes, Bytes>> split_pairs() {
    std::mt19937 rng(1912);
    std::vector<std::pair<Bytes, Bytes>> pairs;
    for (uint32_t alphabet : {2u, 4u, 256u}) {
        for (size_t length : {40u, 700u, 3000u}) {
            Bytes old_value = random_bytes(rng, length, alphabet);
            pairs.emplace_back(old_value, random_bytes(rng, length + rng() % 300, alphabet));
            pairs.emplace_back(old_value, edited(rng, old_value, 1 + length / 40, alphabet));
        }
    }
    return pairs;
}

// Workers take parts only where more than one CPU may run.
bool workers_can_run() {
    return usable_cpu_count() > 1;
}

// Every split's parts are offered to the workers (EVERY_PART).
class ParallelSearch : public EachKernel {};

TEST_P(ParallelSearch, ReportsAreTheOneThreadOnesForEveryWorkerCount) {
    const struct {
        int32_t limit;
        int32_t store_limit;
    } settings[] = {{10000, 2147483647}, {20, 2147483647}, {1, 2147483647}, {10000, 200}};
    DiffStatistics statistics{}; // summed over every diff below
    int refused = 0;
    for (const auto &[old_value, new_value] : split_pairs()) {
        for (const auto &setting : settings) {
            Recorder alone;
            const bool solved =
                solve_recorded(old_value, new_value, alone, setting.limit, setting.store_limit)
                    .solved;
            refused += solved ? 0 : 1;
            for (int32_t workers : WORKER_COUNTS) {
                Recorder recorder;
                SearchOutcome outcome =
                    solve_recorded(old_value, new_value, recorder, setting.limit,
                                   setting.store_limit, workers, EVERY_PART, &statistics);
                ASSERT_EQ(outcome.solved, solved) << old_value.size() << " " << workers;
                ASSERT_EQ(recorder.reports, alone.reports) << old_value.size() << " " << workers;
            }
        }
    }
    EXPECT_GT(refused, 3); // the small store refused some searches
    if (workers_can_run()) {
        EXPECT_GT(statistics.parts_solved_by_workers, 100);
    }
}

TEST_P(ParallelSearch, DeltasAreTheOneThreadOnesForEveryWorkerCount) {
    for (const auto &[old_value, new_value] : split_pairs()) {
        for (int32_t limit : {10000, 20, 1}) {
            const Bytes expected = delta_bytes(old_value, new_value, limit, 1);
            ASSERT_FALSE(expected.empty());
            for (int32_t workers : WORKER_COUNTS) {
                ASSERT_EQ(delta_bytes(old_value, new_value, limit, workers, EVERY_PART), expected)
                    << old_value.size() << " " << limit << " " << workers;
            }
        }
    }
}

// A refused report (the budget spent) at any point: the reports before it
// and the failure are the one-thread ones, and the workers stop.
TEST_P(ParallelSearch, ASpentBudgetAnywhereEndsAsWithOneThread) {
    std::mt19937 rng(77);
    const Bytes old_value = random_bytes(rng, 3000, 4);
    const Bytes new_value = random_bytes(rng, 2800, 4);
    Recorder full;
    ASSERT_TRUE(solve_recorded(old_value, new_value, full, 30).solved);
    const auto total = static_cast<int64_t>(full.reports.size());
    ASSERT_GT(total, 200);
    for (int64_t accepted = 0; accepted < total; accepted += 1 + total / 60) {
        Recorder alone;
        alone.accept_reports = accepted;
        ASSERT_FALSE(solve_recorded(old_value, new_value, alone, 30).solved);
        for (int32_t workers : WORKER_COUNTS) {
            Recorder recorder;
            recorder.accept_reports = accepted;
            SearchOutcome outcome = solve_recorded(old_value, new_value, recorder, 30,
                                                   2147483647, workers, EVERY_PART);
            EXPECT_FALSE(outcome.solved);
            EXPECT_FALSE(outcome.out_of_memory);
            ASSERT_EQ(recorder.reports, alone.reports) << accepted << " " << workers;
        }
    }
}

INSTANTIATE_FOR_EACH_KERNEL(ParallelSearch);

// The caller's searches run in bands of a few diagonals and blocks of a few
// iterations: meetings fall in every band, in either pass and at every point
// of a block, the lengths far apart (the passes' ranges barely overlap), both
// overlap rules (N - M odd with all of 0xB1's bits, even, odd without them),
// bounds reflected past N or M, progress checks and fallbacks at low limits, a
// store that refuses. The reports and the truth value are the one-thread ones
// on every worker count.
class ParallelSearchBands : public EachKernel {};

struct BandShape {
    size_t old_length;
    size_t new_length; // 0: the old value edited
    uint32_t alphabet;
};

constexpr BandShape BAND_SHAPES[] = {{300, 0, 4},    {900, 0, 256},       {700, 700, 256},
                                     {600, 777, 2},  {177, 900, 4},       {1000, 31, 26},
                                     {0x1B1, 0x100, 256}, {256, 0x1B1 + 256, 3}};

std::pair<Bytes, Bytes> band_pair(std::mt19937 &rng, const BandShape &shape) {
    Bytes old_value = random_bytes(rng, shape.old_length, shape.alphabet);
    Bytes new_value = shape.new_length == 0
                          ? edited(rng, old_value, shape.old_length / 15, shape.alphabet)
                          : random_bytes(rng, shape.new_length, shape.alphabet);
    return {std::move(old_value), std::move(new_value)};
}

// Bands of 1, 2 and 5 diagonals, blocks of 1, 3 and 64 iterations.
ThreadSettings every_band(int32_t band_width, int32_t block) {
    return ThreadSettings{INT64_MAX, 0, 0, 1, band_width, PARTS_MEMORY_PER_WORKER, block};
}
constexpr int32_t BAND_WIDTHS[] = {1, 2, 5};
constexpr int32_t BAND_BLOCKS[] = {1, 3, 64};

TEST_P(ParallelSearchBands, BandsGiveTheOneThreadReports) {
    std::mt19937 rng(2718);
    const struct {
        int32_t limit;
        int32_t store_limit;
    } limits[] = {{10000, 2147483647}, {70, 2147483647}, {3, 2147483647}, {10000, 400}};
    DiffStatistics statistics{}; // summed over every diff below
    for (const BandShape &shape : BAND_SHAPES) {
        const auto [old_value, new_value] = band_pair(rng, shape);
        for (const auto &[limit, store_limit] : limits) {
            Recorder alone;
            const SearchOutcome expected =
                solve_recorded(old_value, new_value, alone, limit, store_limit);
            for (int32_t band_width : BAND_WIDTHS) {
                for (int32_t block : BAND_BLOCKS) {
                    for (int32_t workers : WORKER_COUNTS) {
                        Recorder recorder;
                        const SearchOutcome outcome = solve_recorded(
                            old_value, new_value, recorder, limit, store_limit, workers,
                            every_band(band_width, block), &statistics);
                        ASSERT_EQ(outcome.solved, expected.solved)
                            << old_value.size() << " " << limit << " " << workers;
                        ASSERT_EQ(recorder.reports, alone.reports)
                            << old_value.size() << " " << new_value.size() << " limit " << limit
                            << " band " << band_width << " block " << block << " workers "
                            << workers;
                    }
                }
            }
        }
    }
    if (workers_can_run()) {
        EXPECT_GT(statistics.iterations_split, 10000);
        EXPECT_GT(statistics.band_blocks_met, 100); // meetings inside blocks, run again
        EXPECT_GT(statistics.band_visits[1], 0);    // a worker took bands
    }
}

// Through the driver, with the bit-parallel engine on and off: the delta is
// the one-thread one for every band, block and worker count.
TEST_P(ParallelSearchBands, DeltasAreTheOneThreadOnesWithEitherEngine) {
    std::mt19937 rng(1618);
    for (const BandShape &shape : BAND_SHAPES) {
        const auto [old_value, new_value] = band_pair(rng, shape);
        for (int32_t engine : {DIFF_ENGINE_VISITS, DIFF_ENGINE_BIT_PARALLEL}) {
            DiffSettings settings = diff_settings_default();
            settings.engine = engine;
            settings.worker_count = 1;
            const Bytes expected = delta_bytes_with(old_value, new_value, settings);
            ASSERT_FALSE(expected.empty());
            for (int32_t band_width : BAND_WIDTHS) {
                for (int32_t block : BAND_BLOCKS) {
                    settings.threads = every_band(band_width, block);
                    for (int32_t workers : WORKER_COUNTS) {
                        settings.worker_count = workers;
                        ASSERT_EQ(delta_bytes_with(old_value, new_value, settings), expected)
                            << old_value.size() << " engine " << engine << " band "
                            << band_width << " block " << block << " workers " << workers;
                    }
                }
            }
        }
    }
}

INSTANTIATE_FOR_EACH_KERNEL(ParallelSearchBands);

// A region engine around the visits that counts its decisions; the searches of
// every thread share it.
std::atomic<int64_t> engine_decisions{0};

bool counting_decide(void *context, DiffSearch *search, const SearchRegion &region,
                     int32_t limit) {
    engine_decisions.fetch_add(1, std::memory_order_relaxed);
    const auto *inner = static_cast<const RegionEngine *>(context);
    return inner->decide(inner->context, search, region, limit);
}

// Solves the pair with the counting engine; the decisions it counted.
int64_t decisions_of(const Bytes &old_value, const Bytes &new_value, int32_t limit,
                     int32_t workers, Recorder &recorder) {
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    RegionEngine visits = visits_engine();
    const RegionEngine counting{counting_decide, &visits};
    const SearchSink sink = recorder.sink();
    DiffSearch *search =
        diff_search_new(&old_view, &new_view, &sink, &counting, 2147483647, limit);
    EXPECT_NE(search, nullptr);
    engine_decisions = 0;
    EXPECT_TRUE(diff_search_solve_on_threads(search, 0, static_cast<int32_t>(old_value.size()), 0,
                                             static_cast<int32_t>(new_value.size()), workers,
                                             EVERY_PART));
    diff_search_free(search);
    return engine_decisions.load();
}

// Every region goes to the search's engine, the retried middles of fallbacks
// and the parts workers solve included: one thread's count is one decision per
// middle-snake search (each ends in a meeting or a fallback event), and the
// workers together make exactly as many, with the same reports.
TEST(ParallelSearchEngine, EveryRegionIsDecidedByTheEngineOnEveryThread) {
    for (const auto &[old_value, new_value] : split_pairs()) {
        for (int32_t limit : {10000, 20}) {
            Recorder visits;
            ASSERT_TRUE(solve_recorded(old_value, new_value, visits, limit).solved);
            Recorder alone;
            const int64_t decisions = decisions_of(old_value, new_value, limit, 1, alone);
            ASSERT_EQ(alone.reports, visits.reports);
            int64_t searches = 0;
            for (const Event &event : alone.events) {
                searches += event.kind == SEARCH_EVENT_MEET || event.kind == SEARCH_EVENT_FALLBACK;
            }
            EXPECT_EQ(decisions, searches) << old_value.size() << " " << limit;
            Recorder on_threads;
            EXPECT_EQ(decisions_of(old_value, new_value, limit, 3, on_threads), decisions);
            ASSERT_EQ(on_threads.reports, visits.reports);
        }
    }
}

// Memory failing anywhere, on any thread: the diff gives the one-thread delta
// (a worker's failure only hands its part back) or none, never another one,
// and loses no block (LeakSanitizer). Allocations on several threads come in
// no fixed order, so each failure point is tried rather than counted on.
TEST(ParallelSearchMemory, FailedAllocationsGiveTheOneThreadDeltaOrNone) {
    std::mt19937 rng(5150);
    const Bytes old_value = random_bytes(rng, 300, 256);
    const Bytes new_value = random_bytes(rng, 280, 256);
    const Bytes expected = delta_bytes(old_value, new_value, 10000, 1);
    const uint64_t before = core_alloc_count();
    ASSERT_EQ(delta_bytes(old_value, new_value, 10000, 3, EVERY_PART), expected);
    const auto allocations = static_cast<int64_t>(core_alloc_count() - before);
    int completed = 0;
    for (int64_t n = 0; n <= 2 * allocations; ++n) {
        for (bool only_once : {false, true}) {
            if (only_once) {
                core_alloc_fail_once(n);
            } else {
                core_alloc_fail_after(n);
            }
            const Bytes got = delta_bytes(old_value, new_value, 10000, 3, EVERY_PART);
            core_alloc_fail_after(-1);
            if (!got.empty()) {
                ASSERT_EQ(got, expected) << n << (only_once ? " only" : " on");
                ++completed;
            }
        }
    }
    EXPECT_GT(completed, allocations); // failing only once mostly still completes
}

// A tiny memory budget: what the recordings hold never passes it, a recording
// that would pass it gives its part back, a budget of nothing lets the workers
// take no part at all, and the delta stays the one-thread one.
TEST(ParallelSearchMemory, RecordingsStayWithinTheBudgetAndTheDeltaIsUnchanged) {
    std::mt19937 rng(2718);
    const Bytes old_value = random_bytes(rng, 65536, 256);
    const Bytes new_value = random_bytes(rng, 60000, 256);
    const Bytes expected = delta_bytes(old_value, new_value, 20, 1);
    ASSERT_FALSE(expected.empty());
    for (int64_t per_worker : {int64_t{0}, int64_t{4096}, int64_t{65536}}) {
        ThreadSettings budgeted = EVERY_PART;
        budgeted.memory_per_worker = per_worker;
        int64_t refused = 0;
        for (int32_t workers : WORKER_COUNTS) {
            DiffStatistics statistics{};
            ASSERT_EQ(delta_bytes(old_value, new_value, 20, workers, budgeted, &statistics),
                      expected)
                << per_worker << " " << workers;
            refused += statistics.growths_refused;
            if (!workers_can_run()) {
                continue;
            }
            EXPECT_LE(statistics.peak_held, per_worker * (workers - 1)) << workers;
            if (per_worker == 0) {
                EXPECT_EQ(statistics.parts_solved_by_workers, 0);
            } else {
                EXPECT_GT(statistics.peak_held, 0) << per_worker << " " << workers;
            }
        }
        if (per_worker == 4096 && workers_can_run()) { // one growth of a recording passes it
            EXPECT_GT(refused, 0);
        }
    }
}

TEST(ParallelSearchThreads, SmallInputsAndSmallEditsStartNoThread) {
    std::mt19937 rng(8);
    const Bytes large = random_bytes(rng, 1 << 20, 256);
    Bytes substituted = large;
    for (int edit = 0; edit < 100; ++edit) {
        substituted[rng() % substituted.size()] ^= 0x55;
    }
    // Ten 100-byte blocks inserted and ten removed: the first search meets
    // near iteration 1,000.
    Bytes moved = large;
    for (int block = 0; block < 10; ++block) {
        const Bytes inserted = random_bytes(rng, 100, 256);
        moved.insert(moved.begin() + static_cast<ptrdiff_t>(rng() % moved.size()),
                     inserted.begin(), inserted.end());
        const auto at = static_cast<ptrdiff_t>(rng() % (moved.size() - 100));
        moved.erase(moved.begin() + at, moved.begin() + at + 100);
    }
    const std::pair<Bytes, Bytes> pairs[] = {
        {random_bytes(rng, 2000, 256), random_bytes(rng, 2000, 256)},
        {random_bytes(rng, 3000, 2), random_bytes(rng, 3000, 2)},
        {large, substituted},
        {large, moved},
    };
    for (const auto &[old_value, new_value] : pairs) {
        DiffStatistics statistics{};
        EXPECT_FALSE(
            delta_bytes(old_value, new_value, 10000, 8, THREAD_SETTINGS_DEFAULT, &statistics)
                .empty());
        EXPECT_EQ(statistics.threads_started, 0) << old_value.size();
    }
}

// A diff that offers no part worth a worker costs what it costs on one thread:
// no record of parts, not one allocation more. Below an area of 2^20 nothing is
// attached; above it, a search whose splits all come early (one edit) offers
// nothing.
TEST(ParallelSearchThreads, ADiffWithoutPartsAllocatesAsOnOneThread) {
    if (!workers_can_run()) {
        GTEST_SKIP() << "one usable CPU";
    }
    std::mt19937 rng(11);
    static_assert(int64_t{900} * 900 < PARTS_MIN_AREA);
    static_assert(int64_t{1024} * 1024 >= PARTS_MIN_AREA);
    const Bytes kib = random_bytes(rng, 1024, 256);
    Bytes kib_changed = kib;
    kib_changed[500] ^= 1;
    const Bytes mib = random_bytes(rng, 1 << 20, 256);
    Bytes mib_changed = mib;
    mib_changed[700000] ^= 1;
    const std::pair<Bytes, Bytes> pairs[] = {
        {random_bytes(rng, 900, 256), random_bytes(rng, 900, 256)},
        {kib, kib_changed},
        {mib, mib_changed},
    };
    for (const auto &[old_value, new_value] : pairs) {
        uint64_t allocations[2] = {};
        const int32_t worker_counts[2] = {1, 8};
        for (size_t run = 0; run < 2; ++run) {
            const uint64_t before = core_alloc_count();
            EXPECT_FALSE(delta_bytes(old_value, new_value, 10000, worker_counts[run]).empty());
            allocations[run] = core_alloc_count() - before;
        }
        EXPECT_EQ(allocations[1], allocations[0]) << old_value.size();
    }
}

TEST(ParallelSearchThreads, ALargeUnrelatedPairStartsThreads) {
    if (!workers_can_run()) {
        GTEST_SKIP() << "one usable CPU";
    }
    std::mt19937 rng(9);
    const Bytes old_value = random_bytes(rng, 65536, 256);
    const Bytes new_value = random_bytes(rng, 65536, 256);
    DiffStatistics alone{};
    const Bytes expected =
        delta_bytes(old_value, new_value, 10000, 1, THREAD_SETTINGS_DEFAULT, &alone);
    EXPECT_EQ(alone.threads_started, 0);
    DiffStatistics two{};
    EXPECT_EQ(delta_bytes(old_value, new_value, 10000, 2, THREAD_SETTINGS_DEFAULT, &two),
              expected);
    EXPECT_EQ(two.threads_started, 1); // one beside the caller
    EXPECT_GT(two.parts_solved_by_workers, 0);
    // Its first search, the diff's only work, is wide enough to split.
    EXPECT_GT(two.iterations_split, 0);
}

// A region that passed its limit is dissimilar, and so are its parts, however
// low the limit that gave up on it: they go to the workers.
TEST(ParallelSearchThreads, PartsOfALowLimitFallbackGoToWorkers) {
    if (!workers_can_run()) {
        GTEST_SKIP() << "one usable CPU";
    }
    std::mt19937 rng(10);
    const Bytes old_value = random_bytes(rng, 65536, 256);
    const Bytes new_value = random_bytes(rng, 65536, 256);
    const Bytes expected = delta_bytes(old_value, new_value, 20, 1);
    DiffStatistics statistics{};
    EXPECT_EQ(delta_bytes(old_value, new_value, 20, 8, THREAD_SETTINGS_DEFAULT, &statistics),
              expected);
    EXPECT_GT(statistics.parts_solved_by_workers, 0);
}

TEST(ParallelSearchThreads, WorkerCountsStayWithinTheUsableCpus) {
    const int32_t usable = usable_cpu_count();
    ASSERT_GE(usable, 1);
    EXPECT_LE(usable, hardware_cpu_count());
    const struct {
        int32_t requested;
        int32_t expected;
    } cases[] = {{0, usable},      {-5, usable},         {1, 1},
                 {usable, usable}, {usable + 1, usable}, {2147483647, usable}};
    for (const auto &c : cases) {
        EXPECT_EQ(search_worker_count(c.requested), c.expected) << c.requested;
    }
}

#if defined(__linux__)
TEST(ParallelSearchThreads, TheAffinityMaskBoundsTheUsableCpus) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    size_t first = 0;
    while (!CPU_ISSET(first, &saved)) {
        ++first;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const int32_t usable = usable_cpu_count();
    const int32_t workers = search_worker_count(8);
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(usable, 1);
    EXPECT_EQ(workers, 1);
}
#endif

} // namespace
