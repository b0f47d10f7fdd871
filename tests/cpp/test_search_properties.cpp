/*
 * Property tests for the diff search and for its entry over whole values, all driven by seeded
 * random pairs so each failure repeats. Every search script is checked to rebuild the new value
 * and to keep its reports in order. With no limit, the matched bytes must equal a longest common
 * subsequence, so the script is shortest. Runs with parts on worker threads must report exactly
 * what one thread does. Allocation failures are injected at every count the reference run made,
 * and deep splits must finish on a 512 KiB thread stack. The entry tests check result codes and
 * that built deltas patch back to the new value.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "core/memory.h"
#include "delta/delta.h"
#include "delta/search/diff_search.h"
#include "delta/search/search_ranges.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

// Length of a longest common subsequence, by the textbook table.
int64_t lcs_length(const Bytes &a, const Bytes &b) {
    // One row stands in for the whole table: after each byte of `a`, row[j] is the answer for the
    // bytes of `a` seen so far against the first j bytes of `b`. For a = "ab", b = "ba" the row
    // goes [0,0,1] then [0,1,1], giving 1.
    std::vector<int32_t> row(b.size() + 1, 0);
    for (uint8_t byte : a) {
        // `diagonal` keeps row[j-1] from before this byte's update, the upper-left cell of the
        // table.
        int32_t diagonal = 0;
        for (size_t j = 1; j <= b.size(); ++j) {
            int32_t above = row[j];
            row[j] = byte == b[j - 1] ? diagonal + 1 : std::max(row[j], row[j - 1]);
            diagonal = above;
        }
    }
    return row[b.size()];
}

// `base` with a few substitutions, insertions and deletions of short runs.
Bytes mutated(std::mt19937 &rng, const Bytes &base, size_t edits, uint32_t alphabet) {
    Bytes bytes = base;
    for (size_t edit = 0; edit < edits; ++edit) {
        // `at` may equal the size, so edits can land at the end; on an empty value it is 0.
        size_t at = bytes.empty() ? 0 : rng() % (bytes.size() + 1);
        size_t run = 1 + rng() % 4;
        switch (rng() % 3) {
        case 0:
            // Substitutions are clipped at the end, so at == size changes nothing.
            for (size_t i = at; i < std::min(bytes.size(), at + run); ++i) {
                bytes[i] = static_cast<uint8_t>('a' + rng() % alphabet);
            }
            break;
        case 1: {
            Bytes extra = random_bytes(rng, run, alphabet);
            bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(at), extra.begin(), extra.end());
            break;
        }
        // Deletes up to `run` bytes, clipped at the end; at == size deletes nothing.
        default:
            bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(at),
                        bytes.begin() + static_cast<ptrdiff_t>(std::min(bytes.size(), at + run)));
        }
    }
    return bytes;
}

// What every script must satisfy: it rebuilds the new value, consumes old
// bytes in order without overlap, and two matches with no deletion and no
// nonempty insert between them continue each other in the old value.
void expect_well_formed(const Bytes &old_value, const Bytes &new_value,
                        const std::vector<Report> &reports) {
    Bytes rebuilt;
    ASSERT_TRUE(rebuild(old_value, new_value, reports, rebuilt));
    ASSERT_EQ(rebuilt, new_value);
    // Ends of what matches and inserts have covered so far in the old and new values.
    int64_t old_end = 0;
    int64_t new_end = 0;
    bool adjacent_match = false;
    for (const Report &report : reports) {
        // Deletes carry no position; the old bytes they drop are the gap before the next match, so
        // they only end adjacency.
        if (report.kind == REPORT_DELETE) {
            adjacent_match = false;
            continue;
        }
        // Empty reports neither advance the ends nor end adjacency, so an empty match between two
        // matches still requires the two to join.
        if (report.length == 0) {
            continue;
        }
        if (report.kind == REPORT_INSERT) {
            // Inserts name their new position, which must follow on from what was covered, with no
            // gap.
            ASSERT_EQ(report.position, new_end);
            new_end += report.length;
            adjacent_match = false;
            continue;
        }
        if (adjacent_match) {
            // A match right after another match, with nothing nonempty between them but matches,
            // must start where that one ended.
            ASSERT_EQ(report.position, old_end); // the tracker merges these
        }
        // Matches never go back in the old value; a gap means deleted bytes.
        ASSERT_GE(report.position, old_end);
        old_end = report.position + report.length;
        // A match covers as many new bytes as old ones; its new position is implied by `new_end`.
        new_end += report.length;
        adjacent_match = true;
    }
}

// Each test runs once per kernel through the EachKernel parameter.
class SearchProperties : public EachKernel {};
// Its tests on worker threads; the Parallel prefix puts them in the ThreadSanitizer run.
class ParallelSearchProperties : public EachKernel {};

TEST_P(SearchProperties, SmallPairsAreShortestWheneverNoLimitWasPassed) {
    std::mt19937 rng(20261214);
    int searched = 0;
    for (uint32_t alphabet : {2u, 4u, 26u, 256u}) {
        for (int round = 0; round < 400; ++round) {
            // Even rounds pair unrelated values, odd rounds an edited copy. Lengths under 48 keep
            // the quadratic LCS cheap.
            Bytes old_value = random_bytes(rng, rng() % 48, alphabet);
            Bytes new_value = round % 2 == 0 ? random_bytes(rng, rng() % 48, alphabet)
                                             : mutated(rng, old_value, 1 + rng() % 6, alphabet);
            Recorder recorder;
            ASSERT_TRUE(solve_recorded(old_value, new_value, recorder).solved);
            expect_well_formed(old_value, new_value, recorder.reports);
            // With no fallback the search is exact, so its matched bytes must reach the LCS
            // length.
            ASSERT_FALSE(recorder.fell_back());
            ASSERT_EQ(matched_bytes(recorder.reports), lcs_length(old_value, new_value))
                << "alphabet " << alphabet << " round " << round;
            ++searched;
        }
    }
    // 4 alphabets times 400 rounds.
    EXPECT_EQ(searched, 1600);
}

TEST_P(SearchProperties, LowLimitsStillGiveValidScripts) {
    std::mt19937 rng(99);
    int fell_back = 0;
    int shortest_checked = 0;
    // Negative and zero limits push the search into fallbacks at once.
    for (int32_t limit : {-3, 0, 1, 2, 5, 8, 20}) {
        for (uint32_t alphabet : {2u, 4u, 256u}) {
            for (int round = 0; round < 40; ++round) {
                Bytes old_value = random_bytes(rng, rng() % 400, alphabet);
                Bytes new_value = round % 2 == 0
                                      ? random_bytes(rng, rng() % 400, alphabet)
                                      : mutated(rng, old_value, 1 + rng() % 30, alphabet);
                Recorder recorder;
                ASSERT_TRUE(solve_recorded(old_value, new_value, recorder, limit).solved);
                expect_well_formed(old_value, new_value, recorder.reports);
                if (recorder.fell_back()) {
                    ++fell_back;
                } else if (old_value.size() * new_value.size() < 40000) {
                    ASSERT_EQ(matched_bytes(recorder.reports), lcs_length(old_value, new_value));
                    ++shortest_checked;
                }
            }
        }
    }
    // The threshold is out of 7 limits times 3 alphabets times 40 rounds, 840 searches.
    EXPECT_GT(fell_back, 500); // the fallbacks were exercised, not only the plain search
    EXPECT_GT(shortest_checked, 10);
}

TEST_P(SearchProperties, LargerMutatedPairsRebuild) {
    std::mt19937 rng(5);
    for (uint32_t alphabet : {2u, 26u, 256u}) {
        for (size_t length : {3000u, 20000u}) {
            Bytes old_value = random_bytes(rng, length, alphabet);
            Bytes new_value = mutated(rng, old_value, 60, alphabet);
            Recorder recorder;
            ASSERT_TRUE(solve_recorded(old_value, new_value, recorder).solved);
            expect_well_formed(old_value, new_value, recorder.reports);
        }
    }
}

TEST_P(ParallelSearchProperties, PartsOnThreadsGiveTheOneThreadScript) {
    std::mt19937 rng(1219);
    for (int32_t limit : {10000, 5, 0}) {
        for (uint32_t alphabet : {2u, 26u, 256u}) {
            for (int round = 0; round < 12; ++round) {
                Bytes old_value = random_bytes(rng, rng() % 2000, alphabet);
                Bytes new_value = round % 2 == 0
                                      ? random_bytes(rng, rng() % 2000, alphabet)
                                      : mutated(rng, old_value, 1 + rng() % 60, alphabet);
                Recorder alone;
                // The one-thread script is the reference the threaded run must match report for
                // report.
                ASSERT_TRUE(solve_recorded(old_value, new_value, alone, limit).solved);
                // Worker counts cycle through WORKER_COUNTS with the round.
                const int32_t workers =
                    WORKER_COUNTS[static_cast<size_t>(round) % std::size(WORKER_COUNTS)];
                Recorder recorder;
                // Round / 4 % 2 picks the variant: rounds 0 to 3 and 8 to 11 use the first, 4 to 7
                // the second.
                const ThreadSettings &parts = THREAD_VARIANTS[static_cast<size_t>(round) / 4 % 2];
                // 2147483647 is passed as the store limit, so only `limit` bounds the search.
                ASSERT_TRUE(solve_recorded(old_value, new_value, recorder, limit, 2147483647,
                                           workers, parts)
                                .solved);
                expect_well_formed(old_value, new_value, recorder.reports);
                ASSERT_EQ(recorder.reports, alone.reports) << limit << " " << workers;
            }
        }
    }
}

TEST_P(SearchProperties, FailedAllocationAtEveryPointFailsCleanly) {
    // A pair whose search grows the store and the work stack several times.
    std::mt19937 rng(11);
    // No byte in common, so no match shortens the pair, and limit 8 sends the search into its
    // fallbacks.
    const Bytes old_value = Bytes(3000, 'A');
    const Bytes new_value = Bytes(1500, 'B');
    Recorder reference;
    // The count of allocations the reference run made bounds the failure points tried below.
    uint64_t before = core_alloc_count();
    ASSERT_TRUE(solve_recorded(old_value, new_value, reference, 8).solved);
    uint64_t allocations = core_alloc_count() - before;
    ASSERT_GT(allocations, 4u);
    // Successes run to `allocations` inclusive; the last pass lets every allocation succeed and
    // must match the reference.
    for (uint64_t successes = 0; successes <= allocations; ++successes) {
        Recorder recorder;
        core_alloc_fail_after(static_cast<int64_t>(successes));
        SearchOutcome outcome = solve_recorded(old_value, new_value, recorder, 8);
        // Failure injection is turned off straight after the search, so the asserts and the next
        // run allocate normally.
        core_alloc_fail_after(-1);
        if (successes < allocations) {
            EXPECT_FALSE(outcome.solved) << successes;
            EXPECT_TRUE(outcome.out_of_memory) << successes;
            // Whatever was reported is the start of the full script.
            ASSERT_LE(recorder.reports.size(), reference.reports.size());
            EXPECT_TRUE(std::equal(recorder.reports.begin(), recorder.reports.end(),
                                   reference.reports.begin()));
        } else {
            EXPECT_TRUE(outcome.solved);
            EXPECT_EQ(recorder.reports, reference.reports);
        }
    }
}

// Runs `body` on a thread whose stack is `stack_bytes` long.
bool run_with_stack(size_t stack_bytes, const std::function<void()> &body) {
    // Returns false without starting a thread if the attributes cannot be set up.
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread;
    // A captureless lambda converts to the plain function pointer pthread_create takes; the
    // argument carries the body.
    auto trampoline = [](void *argument) -> void * {
        (*static_cast<const std::function<void()> *>(argument))();
        return nullptr;
    };
    // pthread_create takes a void pointer, hence the const_cast; the body is only called, never
    // changed.
    bool started = pthread_create(&thread, &attributes, trampoline,
                                  const_cast<std::function<void()> *>(&body)) == 0;
    // The attributes are only read while the thread is created, so they can go before it ends.
    pthread_attr_destroy(&attributes);
    // Joining makes the body finish before the caller reads what it captured by reference. True
    // only if the thread both started and joined.
    return started && pthread_join(thread, nullptr) == 0;
}

TEST_P(SearchProperties, DeepSplitsRunOnASmallStack) {
    std::mt19937 rng(3);
    Bytes scattered = random_bytes(rng, 30000, 256);
    Bytes scattered_edit = scattered;
    // Flipping 0x20 in every seventh byte leaves short common runs between edits, so the search
    // splits many times.
    for (size_t i = 0; i < scattered_edit.size(); i += 7) {
        scattered_edit[i] ^= 0x20;
    }
    Bytes alternating(12000);
    Bytes alternating_other(12000);
    // Periods 2 and 3 give many equal-looking paths.
    for (size_t i = 0; i < alternating.size(); ++i) {
        alternating[i] = static_cast<uint8_t>("ab"[i % 2]);
        alternating_other[i] = static_cast<uint8_t>("aab"[i % 3]);
    }
    const struct {
        const char *name;
        Bytes old_value;
        Bytes new_value;
        int32_t limit;
        // Steps pending at once show how deep recursion would have nested; the
        // stack only doubles from 64, so more than 8192 pending gives 16384.
        uint32_t min_stack_capacity;
    } cases[] = {
        {"scattered edits", scattered, scattered_edit, 10000, 0},
        {"alternating", alternating, alternating_other, 10000, 0},
        {"long flat fallback chain", Bytes(200000, 'A'), Bytes(100000, 'B'), -1, 16384},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        SearchOutcome outcome{};
        // The search runs on a 512 KiB thread stack; it must finish there, with its pending steps
        // held on the work stack whose capacity the outcome reports.
        ASSERT_TRUE(run_with_stack(512 * 1024, [&] {
            outcome = solve_recorded(c.old_value, c.new_value, recorder, c.limit);
        })) << c.name;
        ASSERT_TRUE(outcome.solved) << c.name;
        // Only the fallback chain case sets a minimum capacity to check.
        if (c.min_stack_capacity > 0) {
            EXPECT_GE(outcome.stack_capacity, c.min_stack_capacity) << c.name;
        }
        expect_well_formed(c.old_value, c.new_value, recorder.reports);
    }
}

INSTANTIATE_FOR_EACH_KERNEL(SearchProperties);
INSTANTIATE_FOR_EACH_KERNEL(ParallelSearchProperties);

} // namespace

namespace {

using namespace search_test;

// Result code of the entry plus the bytes its builder wrote.
struct BuiltScript {
    int32_t code;
    Bytes output;
};

// The entry over whole values with a real builder, on one thread (allocations
// then come in a fixed order).
BuiltScript build_script(const Bytes &old_value, const Bytes &new_value, int32_t limit = 10000,
                         int32_t mode = 0) {
    DiffSettings settings = diff_settings_default();
    settings.iteration_limit = limit;
    settings.effort_mode = mode;
    // One worker keeps the allocation order fixed from run to run, which the failure test below
    // counts on.
    settings.worker_count = 1;
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    // A builder that cannot be made counts as out of memory, so the failure test sees that point
    // too.
    if (builder == nullptr) {
        return {SCRIPT_NO_MEMORY, {}};
    }
    const auto n = static_cast<int32_t>(old_value.size());
    const auto m = static_cast<int32_t>(new_value.size());
    int32_t code =
        search_ranges_with_settings(&old_view, 0, n, &new_view, 0, m, builder, &settings);
    // The output is copied whatever the code; only SCRIPT_BUILT output is patched.
    BuiltScript result{
        code, Bytes(builder->output->data, builder->output->data + builder->output->length)};
    delta_builder_free(builder);
    return result;
}

Bytes patched(const Bytes &old_value, const Bytes &delta) {
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer delta_view = view_of(delta);
    ByteBuffer *result = delta_patch(&old_view, &delta_view);
    // A failed patch gives an empty value, which the nonempty new values here never equal.
    if (result == nullptr) {
        return {};
    }
    Bytes bytes(result->data, result->data + result->length);
    byte_buffer_free(result);
    return bytes;
}

TEST(SearchEntry, BuiltScriptsPatchToTheNewValueInEveryMode) {
    std::mt19937 rng(42);
    int built = 0;
    for (int32_t mode : {0, 1, 2, 3, 4, 9}) {
        for (int round = 0; round < 60; ++round) {
            // Every third round uses a 4-letter alphabet for the old value; edits always draw from
            // 256.
            Bytes old_value = random_bytes(rng, 50 + rng() % 2000, round % 3 == 0 ? 4 : 256);
            Bytes new_value = mutated(rng, old_value, 1 + rng() % 20, 256);
            BuiltScript script = build_script(old_value, new_value, 10000, mode);
            ASSERT_TRUE(script.code == SCRIPT_BUILT || script.code == SCRIPT_REPLACE ||
                        script.code == SCRIPT_UNCHANGED);
            if (script.code == SCRIPT_BUILT) {
                // A built script must be smaller than the new value itself.
                EXPECT_LT(script.output.size(), new_value.size());
                EXPECT_EQ(patched(old_value, script.output), new_value);
                ++built;
            } else if (script.code == SCRIPT_UNCHANGED) {
                EXPECT_EQ(old_value, new_value);
            }
        }
    }
    // Out of 6 modes times 60 rounds, 360 pairs.
    EXPECT_GT(built, 300);
}

TEST(SearchEntry, ResultCodes) {
    const Bytes text = bytes_of("the quick brown fox jumps over the lazy dog");
    std::mt19937 rng(1);
    const Bytes noise = random_bytes(rng, 200, 256);
    const Bytes other_noise = random_bytes(rng, 200, 256);
    const struct {
        const char *name;
        Bytes old_value;
        Bytes new_value;
        int32_t mode;
        int32_t code;
    } cases[] = {
        {"equal, full search", text, text, 0, SCRIPT_UNCHANGED},
        {"equal, trim only", text, text, 4, SCRIPT_UNCHANGED},
        {"both empty", {}, {}, 4, SCRIPT_UNCHANGED},
        {"unrelated: budget spent", noise, other_noise, 0, SCRIPT_REPLACE},
        {"unrelated, trim only", noise, other_noise, 4, SCRIPT_REPLACE},
        {"one insert", noise, Bytes(noise.begin(), noise.begin() + 100), 0, SCRIPT_BUILT},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(build_script(c.old_value, c.new_value, 10000, c.mode).code, c.code) << c.name;
    }
}

TEST(SearchEntry, FailedAllocationAtEveryPointGivesNoMemory) {
    // Builder output, search context, store growth and work stack all allocate.
    std::mt19937 rng(8);
    Bytes old_value = random_bytes(rng, 4000, 4);
    Bytes new_value = mutated(rng, old_value, 40, 4);
    for (int32_t limit : {10000, 8}) {
        uint64_t before = core_alloc_count();
        // The reference must build, or the failures below would not be told apart from a normal
        // result.
        BuiltScript reference = build_script(old_value, new_value, limit);
        uint64_t allocations = core_alloc_count() - before;
        ASSERT_EQ(reference.code, SCRIPT_BUILT);
        ASSERT_GT(allocations, 10u);
        // Strictly below `allocations`: every one of these runs has one allocation fail.
        for (uint64_t successes = 0; successes < allocations; ++successes) {
            core_alloc_fail_after(static_cast<int64_t>(successes));
            BuiltScript script = build_script(old_value, new_value, limit);
            core_alloc_fail_after(-1);
            // Wherever the failure lands, builder, search context, store or work stack, the entry
            // reports SCRIPT_NO_MEMORY.
            EXPECT_EQ(script.code, SCRIPT_NO_MEMORY) << "limit " << limit << " at " << successes;
        }
    }
}

} // namespace
