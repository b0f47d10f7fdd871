/*
 * Checks the diff search that describes two byte ranges as a series of match, insert and deletion
 * reports to a Recorder. It also checks the helpers the search relies on: the search_ranges entry,
 * the prefix and suffix scans, and diagonal_reach. Match positions are offsets in the old value
 * and insert positions are offsets in the new value, as the subrange case shows. The search may
 * stop on a store limit that is too small, on a refused report or on a range outside its value.
 * Each of these must leave no later reports.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/search/diff_search.h"
#include "delta/search/search_compare.h"
#include "delta/search/search_ranges.h"
#include "delta/search/search_run.h"
#include "delta/search/middle_snake_loop.h"
#include "delta/search/search_steps.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

// One example: the two values and the exact visible reports the search must produce for them.
struct ReportCase {
    const char *name;
    std::string old_value;
    std::string new_value;
    std::vector<Report> expected;
};

TEST(DiffSearch, ReportsTheExampleScriptsInOrder) {
    // Worked: "pqrstu" to "pqXstu" gives match(0, 2) for "pq", the deletion of "r", insert(2, 1)
    // for "X" at new offset 2, and match(3, 3) for "stu".
    const ReportCase cases[] = {
        {"empty old", "", "abcde", {insert(0, 5)}},
        {"empty new", "abcde", "", {deletion()}},
        {"both empty", "", "", {}},
        {"equal", "abcdefgh", "abcdefgh", {match(0, 8)}},
        {"equal one byte", "z", "z", {match(0, 1)}},
        {"substitution", "pqrstu", "pqXstu", {match(0, 2), deletion(), insert(2, 1), match(3, 3)}},
        {"insertion", "pqrstu", "pqrXstu", {match(0, 3), insert(3, 1), match(3, 3)}},
        // Delta 3: the overlap is tested in the backward pass; the first B wins.
        {"backward overlap", "ABBA", "B", {deletion(), match(1, 1), deletion()}},
        // Delta -1 = 0xFFFFFFFF has all of 0xB1: the forward pass tests.
        {"forward overlap", "AB", "BBA", {deletion(), insert(0, 1), match(1, 1), insert(2, 1)}},
        {"interleaved",
         "ABXABBA",
         "XBABAX",
         {deletion(), match(2, 1), deletion(), match(4, 1), insert(2, 1), match(5, 1), match(6, 1),
          insert(5, 1)}},
        {"nothing in common", "ABDEFGHIJK", "LMNOPQRSTU", {deletion(), insert(0, 10)}},
    };
    // Every case must be solved with fell_back() false, so the lists are the search's own scripts.
    for (const ReportCase &c : cases) {
        Recorder recorder;
        SearchOutcome outcome =
            solve_recorded(bytes_of(c.old_value), bytes_of(c.new_value), recorder);
        EXPECT_TRUE(outcome.solved) << c.name;
        EXPECT_EQ(recorder.visible(), c.expected) << c.name;
        EXPECT_FALSE(recorder.fell_back()) << c.name;
    }
}

TEST(DiffSearch, MatchesWithoutEditsBetweenThemContinueEachOther) {
    // The last two matches of the interleaved example are one run in both values.
    Recorder recorder;
    ASSERT_TRUE(solve_recorded(bytes_of("ABXABBA"), bytes_of("XBABAX"), recorder).solved);
    std::vector<Report> reports = recorder.visible();
    ASSERT_EQ(reports.size(), 8u);
    // Reports 5 and 6 are match(5, 1) and match(6, 1): 5 + 1 = 6, so the second starts where the
    // first ends.
    EXPECT_EQ(reports[5].position + reports[5].length, reports[6].position);
}

TEST(DiffSearch, NothingInCommonMeetsInIterationTenAndNeedsStoreLimit43) {
    const Bytes old_value = bytes_of("ABDEFGHIJK");
    const Bytes new_value = bytes_of("LMNOPQRSTU");
    Recorder enough;
    // Limit 43 allows iterations up to 10 (see the diagonal store case), just enough for the
    // meeting in iteration 10.
    SearchOutcome fits = solve_recorded(old_value, new_value, enough, 10000, 43);
    EXPECT_TRUE(fits.solved);
    EXPECT_EQ(enough.events, (std::vector<Event>{{SEARCH_EVENT_MEET, 10, 10000}}));
    EXPECT_EQ(enough.visible(), (std::vector<Report>{deletion(), insert(0, 10)}));

    Recorder short_store;
    // Limit 42 stops the store at iteration 9, one short. The search gives up before any event or
    // report and without marking memory as exhausted.
    SearchOutcome refused = solve_recorded(old_value, new_value, short_store, 10000, 42);
    EXPECT_FALSE(refused.solved);
    EXPECT_FALSE(refused.out_of_memory);
    EXPECT_TRUE(short_store.events.empty());
    EXPECT_TRUE(short_store.visible().empty());
}

TEST(DiffSearch, StoreRefusalGivesReplaceThroughTheEntry) {
    const Bytes old_value = bytes_of("ABDEFGHIJK");
    const Bytes new_value = bytes_of("LMNOPQRSTU");
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    ASSERT_NE(builder, nullptr);
    // Through search_ranges the same refusal comes back as SCRIPT_REPLACE rather than as a
    // failure.
    EXPECT_EQ(search_ranges(&old_view, 0, 10, &new_view, 0, 10, builder, 42, 10000, 0),
              SCRIPT_REPLACE);
    delta_builder_free(builder);
}

TEST(DiffSearch, RangesOutsideTheirValuesAreRefused) {
    const Bytes old_value = bytes_of("abcdef");
    const Bytes new_value = bytes_of("abcxef");
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    const struct {
        int32_t x0, n, y0, m;
    } cases[] = {{0, 7, 0, 6},         {1, 6, 0, 6},  {-1, 2, 0, 6},
                 {0, -1, 0, 6},        {0, 6, 0, 7},  {0, 6, 6, 1},
                 {0, 6, -1, 1},        {0, 6, 0, -3}, {2147483647, 2147483647, 0, 6},
                 {0, 6, 2147483647, 2}};
    DeltaBuilder *builder = delta_builder_new(&old_view, &new_view);
    ASSERT_NE(builder, nullptr);
    // Worked: {0, 7, 0, 6} ends past the six-byte old value. {2147483647, 2147483647, 0, 6} has a
    // start plus length beyond INT32_MAX. Negative starts and lengths are refused too.
    for (const auto &c : cases) {
        EXPECT_EQ(search_ranges(&old_view, c.x0, c.n, &new_view, c.y0, c.m, builder, 2147483647,
                                10000, 0),
                  SCRIPT_BAD_RANGE)
            << c.x0 << " " << c.n << " " << c.y0 << " " << c.m;
        // The builder keeps no pending start and writes no output, so the range is rejected before
        // any report.
        EXPECT_EQ(builder->insert_start, -1); // nothing was reported
        EXPECT_EQ(builder->match_start, -1);
        EXPECT_EQ(builder->output->length, 0u);
    }
    // A null builder also counts as a bad range.
    EXPECT_EQ(search_ranges(&old_view, 0, 6, &new_view, 0, 6, nullptr, 2147483647, 10000, 0),
              SCRIPT_BAD_RANGE); // no builder
    delta_builder_free(builder);
}

TEST(DiffSearch, SubrangesReportPositionsInTheValues) {
    // The ranges "pqrstu" and "pqXstu" inside larger values.
    const Bytes old_value = bytes_of("0123pqrstu89");
    const Bytes new_value = bytes_of("ABpqXstuCDEF");
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    Recorder recorder;
    // The search is bound to the whole values. The solve call below picks old offsets 4..9 and new
    // offsets 2..7.
    DiffSearch *search = recorded_search(&old_view, &new_view, recorder, 2147483647, 10000);
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(diff_search_solve(search, 4, 6, 2, 6));
    diff_search_free(search);
    // Positions are in the whole values: "pq" at old 4, "X" at new 4 and "stu" at old 7.
    EXPECT_EQ(recorder.visible(),
              (std::vector<Report>{match(4, 2), deletion(), insert(4, 1), match(7, 3)}));
}

TEST(DiffSearch, RefusedReportStopsTheSearchAtOnce) {
    const Bytes old_value = bytes_of("ABXABBA");
    const Bytes new_value = bytes_of("XBABAX");
    Recorder full;
    ASSERT_TRUE(solve_recorded(old_value, new_value, full).solved);
    // For each count k below the full number of reports, the recorder accepts k reports and
    // refuses the next one.
    for (size_t accepted = 0; accepted < full.reports.size(); ++accepted) {
        Recorder partial;
        partial.accept_reports = static_cast<int64_t>(accepted);
        SearchOutcome outcome = solve_recorded(old_value, new_value, partial);
        // A refusal counts neither as solved nor as out of memory.
        EXPECT_FALSE(outcome.solved);
        EXPECT_FALSE(outcome.out_of_memory);
        // Exactly the accepted prefix was reported, nothing after the refusal.
        EXPECT_EQ(partial.reports,
                  std::vector<Report>(full.reports.begin(),
                                      full.reports.begin() + static_cast<ptrdiff_t>(accepted)));
    }
}

// Prefix length and suffix start of two values of one length that differ at
// `at` only (none when at == length).
void expect_counts_stop_at(int32_t length, int32_t at) {
    // 0x5A fills both values, and 0x5B marks the one difference.
    Bytes old_value(static_cast<size_t>(length), 0x5A);
    Bytes new_value = old_value;
    if (at < length) {
        new_value[static_cast<size_t>(at)] = 0x5B;
    }
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    Recorder recorder;
    DiffSearch *search = recorded_search(&old_view, &new_view, recorder, 100, 10);
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(common_prefix_length(search, SearchRegion{0, length, 0, length}), at) << length << " " << at;
    // Worked: length 10 with a difference at 3 has a common suffix of 10 - 3 - 1 = 6 bytes,
    // starting at 4. With no difference the suffix is all 10 bytes, starting at 0.
    int32_t suffix = at < length ? length - at - 1 : length;
    EXPECT_EQ(common_suffix_start(search, SearchRegion{0, length, 0, length}, 0), length - suffix)
        << length << " " << at;
    diff_search_free(search);
}

TEST(DiffSearch, PrefixAndSuffixCountsStopAtTheFirstDifference) {
    // Lengths around the 8- and 32-byte steps of the wide compare, with the
    // difference at every position.
    for (int32_t length : {1, 7, 8, 9, 31, 32, 33, 40, 64, 65, 100}) {
        // Every position from 0 to length, where length itself means the values are equal.
        for (int32_t at = 0; at <= length; ++at) {
            expect_counts_stop_at(length, at);
        }
    }
    // Around the head counted word by word and the chunks after it that go
    // to memcmp, from either end.
    const int32_t head = LONG_RUN_HEAD;
    const int32_t chunk = LONG_RUN_CHUNK;
    // Lengths just below, at and past the head, and up to two chunks beyond it. Differences are
    // placed by distance from either end.
    for (int32_t length : {head - 1, head, head + 1, head + chunk, head + 2 * chunk + 40}) {
        for (int32_t from_end :
             {0, 1, chunk - 1, chunk, head - 1, head, head + 1, head + chunk - 1, head + chunk,
              head + chunk + 1, head + 2 * chunk}) {
            for (int32_t at : {from_end, length - from_end}) {
                // Positions outside 0..length are skipped, since some distances exceed the shorter
                // lengths.
                if (at >= 0 && at <= length) {
                    expect_counts_stop_at(length, at);
                }
            }
        }
    }
}

TEST(DiffSearch, SuffixStaysClearOfTheKnownPrefixAndTheLongerSide) {
    // Delta 2: the suffix may not start before old offset 2 + e; with Delta -2
    // not before e.
    const Bytes old_value = bytes_of("aaaa");
    const Bytes new_value = bytes_of("aaaa");
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    Recorder recorder;
    DiffSearch *search = recorded_search(&old_view, &new_view, recorder, 100, 10);
    ASSERT_NE(search, nullptr);
    // All bytes are equal, so nothing but the floor stops the suffix from reaching offset 0, and
    // each result is the floor itself.
    EXPECT_EQ(common_suffix_start(search, SearchRegion{0, 4, 0, 2}, 0), 2);
    EXPECT_EQ(common_suffix_start(search, SearchRegion{0, 4, 0, 2}, 1), 3);
    EXPECT_EQ(common_suffix_start(search, SearchRegion{0, 4, 0, 2}, 2), 4);
    EXPECT_EQ(common_suffix_start(search, SearchRegion{0, 2, 0, 4}, 1), 1); // Delta -2: floor e
    // An empty old range has a common prefix of 0.
    EXPECT_EQ(common_prefix_length(search, SearchRegion{0, 0, 0, 2}), 0);
    diff_search_free(search);
}

TEST(DiffSearch, DiagonalReachReflectsPastTheLength) {
    const struct {
        int32_t i, length, reach;
    } cases[] = {{1, 5, 1}, {5, 5, 5}, {6, 5, 4}, {9, 5, 1}, {11, 5, -1}, {3, 0, -3}};
    // Up to the length the reach is i; past it, it is 2 × length - i. For example, 2 × 5 - 6 = 4
    // and 2 × 5 - 11 = -1, and with length 0, 0 - 3 = -3.
    for (const auto &c : cases) {
        EXPECT_EQ(diagonal_reach(c.i, c.length), c.reach) << c.i << " " << c.length;
    }
}

} // namespace
