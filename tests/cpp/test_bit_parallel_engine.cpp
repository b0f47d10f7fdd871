// The bit-parallel region engine against the visits. Region by region, the
// engine must decide exactly what find_middle_snake decides: the result, every
// event, the steps scheduled and the whole record (outcome, iteration, pass,
// diagonal, snake ends, every check, the final limit, the fallback's best
// points), on regions chosen to hit each of its rules. Whole diffs must give
// the same delta with the engine on and off, on every thread count and
// kernel, also when memory fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/cpu_features.h"
#include "core/memory.h"
#include "core/memory_budget.h"
#include "delta/search/bit_parallel/bit_parallel_engine.h"
#include "delta/search/diff_search.h"
#include "delta/search/search_steps.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

struct RegionCase {
    std::string family;
    Bytes old_value;
    Bytes new_value;
    int32_t limit;
    int32_t store_limit;
};

constexpr int32_t WHOLE_STORE = 2147483647;

// Makes a region as a search is handed it: first and last bytes differ.
void trim_ends(RegionCase &c) {
    Bytes &a = c.old_value;
    Bytes &b = c.new_value;
    for (int turn = 0; a.front() == b.front() || a.back() == b.back(); ++turn) {
        b.front() = static_cast<uint8_t>(a.front() + 1 + turn);
        b.back() = static_cast<uint8_t>(a.back() + 2 + turn);
    }
}

// Words of two to nine letters from a vocabulary of `words`, drawn with a skew
// toward the first: low-similarity text, where snakes are short but frequent.
Bytes word_text(std::mt19937 &rng, size_t length, uint32_t words) {
    Bytes text;
    while (text.size() < length) {
        const uint32_t pick = static_cast<uint32_t>(
            static_cast<uint64_t>(rng() % words) * (rng() % words) / words);
        std::mt19937 word_rng(pick);
        for (uint32_t letters = 2 + word_rng() % 8; letters > 0; --letters) {
            text.push_back(static_cast<uint8_t>('a' + word_rng() % 26));
        }
        text.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    text.resize(length);
    return text;
}

// A side of 1 to `most` bytes, spread over the powers of two.
size_t side(std::mt19937 &rng, size_t most) {
    const double exponent = std::log2(static_cast<double>(most)) * static_cast<double>(rng() % 1000) / 1000.0;
    return static_cast<size_t>(std::exp2(exponent));
}

int32_t any_limit(std::mt19937 &rng) {
    static const int32_t limits[] = {0, 1, 2, 7, 63, 64, 65, 127, 128, 129, 500, 1000, 5000};
    return rng() % 4 == 0 ? limits[rng() % std::size(limits)] : 10000;
}

// The families of regions, `scale` times over, each aimed at a rule of the
// engine: alphabets from 2 to 256 (few and many snakes), near-square regions
// (meetings and fallbacks), text, edited copies (fast paces), thin regions
// (the reach reflects and values freeze on the short side), every kind of
// N - M for the overlap's pass, limits near a check or the meeting, small
// store limits, untrimmed regions and runs of one byte (values past the end).
std::vector<RegionCase> region_cases(int32_t scale) {
    std::mt19937 rng(2828);
    std::vector<RegionCase> cases;
    const auto add = [&](const char *family, Bytes a, Bytes b, int32_t limit, int32_t store,
                         bool trimmed = true) {
        RegionCase c{family, std::move(a), std::move(b), limit, store};
        if (trimmed) {
            trim_ends(c);
        }
        cases.push_back(std::move(c));
    };
    const size_t big = 2048 * static_cast<size_t>(scale);
    for (int32_t i = 0; i < 60 * scale; ++i) {
        const uint32_t alphabet = std::vector<uint32_t>{2, 3, 4, 16, 64, 256}[static_cast<size_t>(i % 6)];
        add("random", random_bytes(rng, side(rng, big), alphabet),
            random_bytes(rng, side(rng, big), alphabet), any_limit(rng), WHOLE_STORE);
    }
    for (int32_t i = 0; i < 8 * scale; ++i) {
        const size_t length = 1024 + side(rng, 2 * big);
        add("square", random_bytes(rng, length, i % 2 == 0 ? 4 : 256),
            random_bytes(rng, length + rng() % (length / 16), i % 2 == 0 ? 4 : 256), 10000,
            WHOLE_STORE);
    }
    for (int32_t i = 0; i < 16 * scale; ++i) {
        const uint32_t words = i % 2 == 0 ? 300 : 3000;
        add("text", word_text(rng, side(rng, 2 * big), words),
            word_text(rng, side(rng, 2 * big), words), any_limit(rng), WHOLE_STORE);
    }
    for (int32_t i = 0; i < 20 * scale; ++i) {
        const Bytes base = i % 2 == 0 ? random_bytes(rng, 64 + side(rng, 2 * big), 256)
                                      : word_text(rng, 64 + side(rng, 2 * big), 500);
        const size_t edits = base.size() * std::vector<size_t>{1, 10, 50, 200, 500}[static_cast<size_t>(i % 5)] / 1000;
        add("similar", base, edited(rng, base, edits + 1, i % 3 == 0 ? 4 : 26), any_limit(rng),
            WHOLE_STORE);
    }
    for (int32_t i = 0; i < 16 * scale; ++i) {
        const uint32_t alphabet = std::vector<uint32_t>{2, 4, 256}[static_cast<size_t>(i % 3)];
        Bytes wide = random_bytes(rng, 256 + side(rng, 8 * big), alphabet);
        Bytes narrow = random_bytes(rng, side(rng, 200), alphabet);
        if (i % 2 == 0) {
            add("thin", std::move(wide), std::move(narrow), any_limit(rng), WHOLE_STORE);
        } else {
            add("thin", std::move(narrow), std::move(wide), any_limit(rng), WHOLE_STORE);
        }
    }
    for (int32_t delta : {-1, 0xB1, 0x1B1, 0x3F1, -0x4F, 0, 1, 2, 0xB0, -2, 0x31}) {
        for (uint32_t alphabet : {2u, 8u, 256u}) {
            const size_t m = 1100 + side(rng, big);
            const auto n = static_cast<size_t>(static_cast<int64_t>(m) + delta);
            add("overlap", random_bytes(rng, n, alphabet),
                random_bytes(rng, m, alphabet), any_limit(rng), WHOLE_STORE);
        }
    }
    for (int32_t i = 0; i < 20 * scale; ++i) {
        const int32_t near = static_cast<int32_t>(rng() % 7) - 3;
        const int32_t limit = i % 2 == 0 ? 64 * (1 + i % 30) + near : 1700 + 40 * near;
        add("limits", random_bytes(rng, 2000, 256), random_bytes(rng, 1900, 256), limit,
            WHOLE_STORE);
    }
    for (int32_t i = 0; i < 12 * scale; ++i) {
        add("store", random_bytes(rng, side(rng, 2 * big), i % 2 == 0 ? 256 : 4),
            random_bytes(rng, side(rng, 2 * big), i % 2 == 0 ? 256 : 4), any_limit(rng),
            43 + static_cast<int32_t>(rng() % 20000));
    }
    for (int32_t i = 0; i < 6 * scale; ++i) {
        Bytes a = random_bytes(rng, 64 + side(rng, big), 16);
        Bytes b = random_bytes(rng, 64 + side(rng, big), 16);
        (i % 2 == 0 ? b.front() : b.back()) = i % 2 == 0 ? a.front() : a.back();
        add("untrimmed", std::move(a), std::move(b), any_limit(rng), WHOLE_STORE, false);
    }
    for (int32_t i = 0; i < 12 * scale; ++i) {
        const auto runs = [&](size_t length) {
            Bytes bytes(length, 'a');
            for (uint8_t &byte : bytes) {
                byte = rng() % 31 == 0 ? static_cast<uint8_t>('b' + rng() % 3) : 'a';
            }
            return bytes;
        };
        const size_t length = side(rng, 2 * big);
        add("runs", runs(length), runs(i % 2 == 0 ? length : side(rng, 2 * big)),
            any_limit(rng), WHOLE_STORE);
    }
    return cases;
}

// What a search left behind besides its record.
struct Trace {
    bool result = false;
    std::vector<Event> events;
    std::vector<SearchTask> tasks;
    SnakeRecord record{};
    BitParallelTally tally{};
};

bool same_tasks(const std::vector<SearchTask> &a, const std::vector<SearchTask> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(SearchTask)) == 0);
}

bool same_record(const SnakeRecord &a, const SnakeRecord &b) {
    return std::memcmp(&a, &b, sizeof(SnakeRecord)) == 0;
}

enum Way { BY_FIND_MIDDLE_SNAKE, BY_RECORDED_VISITS, BY_ENGINE };

// `budget`: the one a worker's search shares (null: the caller's search).
Trace search_once(const RegionCase &c, Way way, const BitParallelSettings &settings,
                  MemoryBudget *budget = nullptr) {
    const ByteBuffer old_view = view_of(c.old_value);
    const ByteBuffer new_view = view_of(c.new_value);
    Recorder recorder;
    DiffSearch *search = recorded_search(&old_view, &new_view, recorder, c.store_limit, 10000);
    EXPECT_NE(search, nullptr);
    search->memory_budget = budget;
    Trace trace;
    const auto n = static_cast<int32_t>(c.old_value.size());
    const auto m = static_cast<int32_t>(c.new_value.size());
    if (way == BY_FIND_MIDDLE_SNAKE) {
        trace.result = find_middle_snake(search, SearchRegion{0, n, 0, m}, c.limit);
    } else if (way == BY_RECORDED_VISITS) {
        trace.result = snake_by_visits(search, SearchRegion{0, n, 0, m}, c.limit, &trace.record);
    } else {
        trace.result = bit_parallel_snake(&settings, search, SearchRegion{0, n, 0, m}, c.limit, &trace.record);
    }
    trace.events = recorder.events;
    trace.tasks.assign(search->tasks.items, search->tasks.items + search->tasks.count);
    trace.tally = bit_parallel_tally(search);
    diff_search_free(search);
    return trace;
}

// Every region three ways on the scalar kernel; returns how many the engine
// decided from its grids.
uint64_t expect_engine_equals_visits(const std::vector<RegionCase> &cases,
                                     const BitParallelSettings &settings) {
    KernelScope scalar(search_kernel_get(SEARCH_KERNEL_SCALAR));
    uint64_t by_grids = 0;
    for (const RegionCase &c : cases) {
        SCOPED_TRACE(c.family + " " + std::to_string(c.old_value.size()) + " x " +
                     std::to_string(c.new_value.size()) + " limit " + std::to_string(c.limit) +
                     " store " + std::to_string(c.store_limit));
        const Trace plain = search_once(c, BY_FIND_MIDDLE_SNAKE, settings);
        const Trace visits = search_once(c, BY_RECORDED_VISITS, settings);
        const Trace engine = search_once(c, BY_ENGINE, settings);
        // The recording loop is the reference only while it is find_middle_snake.
        EXPECT_EQ(visits.result, plain.result);
        EXPECT_EQ(visits.events, plain.events);
        EXPECT_TRUE(same_tasks(visits.tasks, plain.tasks));
        EXPECT_EQ(engine.result, visits.result);
        EXPECT_EQ(engine.events, visits.events);
        EXPECT_TRUE(same_tasks(engine.tasks, visits.tasks));
        EXPECT_TRUE(same_record(engine.record, visits.record))
            << "outcome " << engine.record.outcome << "/" << visits.record.outcome
            << " iteration " << engine.record.iteration << "/" << visits.record.iteration
            << " limit " << engine.record.limit << "/" << visits.record.limit;
        by_grids += engine.tally.by_grids;
    }
    return by_grids;
}

// Grids for every region that can take them, from iteration 1.
constexpr BitParallelSettings GRIDS_AT_ONCE = {1, 0, 0, int64_t{1} << 32};

void expect_exact(int32_t scale) {
    if (!cpu_has_popcnt()) {
        GTEST_SKIP() << "the grids need the bit-count instruction";
    }
    const std::vector<RegionCase> cases = region_cases(scale);
    const uint64_t at_once = expect_engine_equals_visits(cases, GRIDS_AT_ONCE);
    // Every trimmed region takes the grids: all but the untrimmed family.
    EXPECT_GT(at_once, cases.size() * 9 / 10);
    const uint64_t by_rule =
        expect_engine_equals_visits(cases, bit_parallel_settings_default(int64_t{1} << 32));
    EXPECT_GT(by_rule, 20u);
    EXPECT_LT(by_rule, at_once);
}

TEST(BitParallelEngine, DecidesEveryRegionAsTheVisits) {
    expect_exact(1);
}

TEST(BitParallelEngineSlow, DecidesEveryRegionAsTheVisits) {
    if (std::getenv("QM_SLOW_TESTS") == nullptr) {
        GTEST_SKIP() << "runs with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    expect_exact(4);
}

// A worker's grids come out of the diff's budget: held while its search
// lives, given back when it ends, refused past the budget (the region then
// goes to the visits and is decided the same).
TEST(BitParallelEngine, AWorkersGridsHoldTheirBytesInTheDiffsBudget) {
    if (!cpu_has_popcnt()) {
        GTEST_SKIP() << "the grids need the bit-count instruction";
    }
    std::mt19937 rng(31);
    RegionCase c{"unrelated", random_bytes(rng, 4096, 256), random_bytes(rng, 4000, 256), 10000,
                 WHOLE_STORE};
    trim_ends(c);
    const BitParallelSettings settings = bit_parallel_settings_default(int64_t{1} << 30);
    const Trace visits = search_once(c, BY_RECORDED_VISITS, settings);
    for (const int64_t limit : {int64_t{1} << 40, int64_t{0}}) {
        MemoryBudget budget;
        budget.limit = limit;
        const Trace engine = search_once(c, BY_ENGINE, settings, &budget);
        EXPECT_EQ(engine.result, visits.result);
        EXPECT_EQ(engine.events, visits.events);
        EXPECT_TRUE(same_record(engine.record, visits.record));
        EXPECT_EQ(budget.held.load(), 0) << limit; // given back with the search
        if (limit > 0) {
            EXPECT_EQ(engine.tally.by_grids, 1u);
            EXPECT_GT(budget.peak.load(), 0);
        } else {
            EXPECT_EQ(engine.tally.by_grids, 0u);
            EXPECT_EQ(engine.tally.by_visits_memory, 1u);
            EXPECT_GT(budget.refused.load(), 0u);
        }
    }
}

// Pairs whose diffs run many dissimilar regions (the grids' ground) beside
// similar ones, as whole values.
std::vector<std::pair<Bytes, Bytes>> diff_pairs() {
    std::mt19937 rng(2829);
    std::vector<std::pair<Bytes, Bytes>> pairs;
    pairs.emplace_back(random_bytes(rng, 6000, 256), random_bytes(rng, 5000, 256));
    pairs.emplace_back(random_bytes(rng, 3000, 4), random_bytes(rng, 3300, 4));
    pairs.emplace_back(word_text(rng, 5000, 3000), word_text(rng, 4000, 3000));
    const Bytes base = word_text(rng, 8000, 300);
    pairs.emplace_back(base, edited(rng, base, 40, 26));
    return pairs;
}

// The delta with the engine on, on up to `workers` threads (every part offered).
Bytes grid_delta(const std::pair<Bytes, Bytes> &pair, int32_t limit, int32_t workers,
                 int32_t engine_on, DiffStatistics *statistics = nullptr) {
    DiffSettings settings = diff_settings_default();
    settings.iteration_limit = limit;
    settings.worker_count = workers;
    settings.threads = EVERY_PART;
    settings.engine = engine_on != 0 ? DIFF_ENGINE_BIT_PARALLEL : DIFF_ENGINE_VISITS;
    settings.statistics = statistics;
    return delta_bytes_with(pair.first, pair.second, settings);
}

class ParallelBitParallel : public EachKernel {};

// The whole delta with the engine on is the one with it off, on the caller's
// thread alone and with workers (each worker builds its own grids).
TEST_P(ParallelBitParallel, DeltasAreTheVisitsOnesForEveryWorkerCount) {
    int64_t grid_searches = 0;
    for (const auto &pair : diff_pairs()) {
        for (int32_t limit : {10000, 20}) {
            const Bytes expected = grid_delta(pair, limit, 1, 0);
            ASSERT_FALSE(expected.empty());
            for (int32_t workers : {1, 2, 3, 8}) {
                DiffStatistics statistics{};
                ASSERT_EQ(grid_delta(pair, limit, workers, 1, &statistics), expected)
                    << pair.first.size() << " " << limit << " " << workers;
                grid_searches += statistics.grid_searches;
            }
        }
    }
    EXPECT_GT(grid_searches, 20);
}

INSTANTIATE_FOR_EACH_KERNEL(ParallelBitParallel);

// Memory failing at any one allocation leaves the delta unchanged or gives
// none; every allocation the engine adds (its grids) may fail on its own and
// the diff still completes, its regions going to the visits.
TEST(ParallelBitParallelMemory, AFailedGridLeavesTheDeltaUnchanged) {
    std::mt19937 rng(2830);
    const std::pair<Bytes, Bytes> pair{random_bytes(rng, 1500, 256), random_bytes(rng, 1300, 256)};
    const Bytes expected = grid_delta(pair, 10000, 1, 0);
    uint64_t before = core_alloc_count();
    ASSERT_EQ(grid_delta(pair, 10000, 1, 1), expected);
    const auto with_engine = static_cast<int64_t>(core_alloc_count() - before);
    before = core_alloc_count();
    grid_delta(pair, 10000, 1, 0);
    const auto engine_own = with_engine - static_cast<int64_t>(core_alloc_count() - before);
    ASSERT_GT(engine_own, 0);
    int64_t completed = 0;
    for (int64_t n = 0; n <= with_engine; ++n) {
        for (bool only_once : {false, true}) {
            if (only_once) {
                core_alloc_fail_once(n);
            } else {
                core_alloc_fail_after(n);
            }
            const Bytes got = grid_delta(pair, 10000, 1, 1);
            core_alloc_fail_after(-1);
            if (!got.empty()) {
                ASSERT_EQ(got, expected) << n << (only_once ? " only" : " on");
                completed += only_once ? 1 : 0;
            } else {
                EXPECT_LT(n, with_engine) << "the unhindered count must complete";
            }
        }
    }
    EXPECT_GE(completed, engine_own);
}

} // namespace
