#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/search/diff_search.h"
#include "delta/search/search_fallback.h"
#include "delta/search/search_run.h"
#include "delta/search/search_steps.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

Bytes repeated(size_t count, uint8_t byte) {
    return Bytes(count, byte);
}

// Every report accounted for: the new value rebuilt, old bytes consumed in order.
void expect_valid_script(const Bytes &old_value, const Bytes &new_value,
                         const std::vector<Report> &reports) {
    Bytes rebuilt;
    ASSERT_TRUE(rebuild(old_value, new_value, reports, rebuilt));
    EXPECT_EQ(rebuilt, new_value);
}

TEST(SearchFallback, PoorProgressLowersTheLimitButTheSearchStillMeets) {
    // 1000 x 41 against 1000 x 42: covered is 2 i at every check, so the limit
    // falls by 48 fifteen times (to 9280) before the searches meet at 1000.
    const Bytes old_value = repeated(1000, 0x41);
    const Bytes new_value = repeated(1000, 0x42);
    Recorder recorder;
    ASSERT_TRUE(solve_recorded(old_value, new_value, recorder).solved);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{SEARCH_EVENT_MEET, 1000, 9280}}));
    EXPECT_EQ(recorder.visible(), (std::vector<Report>{deletion(), insert(0, 1000)}));
}

TEST(SearchFallback, ThreePartCutRetriesTheMiddle) {
    // 300 x 41 against 300 x 42, limit 100: the check at 64 lowers the limit
    // to 52; iteration 65 falls back. Best points (65, 0) and (300, 235): a
    // deletion, the middle searched again with 52 (falling back at 53), and
    // insert (235, 65) last.
    const Bytes old_value = repeated(300, 0x41);
    const Bytes new_value = repeated(300, 0x42);
    Recorder recorder;
    ASSERT_TRUE(solve_recorded(old_value, new_value, recorder, 100).solved);
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0], (Event{SEARCH_EVENT_FALLBACK, 65, 52}));
    EXPECT_EQ(recorder.events[1], (Event{SEARCH_EVENT_FALLBACK, 53, 52}));
    std::vector<Report> reports = recorder.visible();
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), deletion());
    EXPECT_EQ(reports.back(), insert(235, 65));
    EXPECT_EQ(matched_bytes(reports), 0);
    expect_valid_script(old_value, new_value, reports);
}

TEST(SearchFallback, BestPointsOfTheThreePartExample) {
    // The store as iteration 65 of the 300 x 300 example leaves it.
    const Bytes old_value = repeated(300, 0x41);
    const Bytes new_value = repeated(300, 0x42);
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    Recorder recorder;
    recorder.accept_reports = 0; // stop at the first report, right after the cut
    DiffSearch *search = recorded_search(&old_view, &new_view, recorder, 2147483647, 100);
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(find_middle_snake(search, SearchRegion{0, 300, 0, 300}, 100) && diff_search_run(search));
    SearchPoint forward = best_forward_point(search->store, 300, 300, 65, 65);
    SearchPoint backward = best_backward_point(search->store, 300, 300, 65, 65);
    EXPECT_EQ(forward.x, 65);
    EXPECT_EQ(forward.y, 0);
    EXPECT_EQ(backward.x, 300);
    EXPECT_EQ(backward.y, 235);
    diff_search_free(search);
}

TEST(SearchFallback, LimitBelowOneFallsBackAfterTheFirstIteration) {
    const struct {
        const char *name;
        std::string old_value;
        std::string new_value;
        Event first;
    } cases[] = {
        {"different", "abcdefghij", "klmnopqrst", {SEARCH_EVENT_FALLBACK, 1, -1}},
        {"snake in iteration 1", "pqrstu", "pqXstu", {SEARCH_EVENT_MEET, 1, -1}},
        {"one byte each", "a", "b", {SEARCH_EVENT_MEET, 1, -1}},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        Bytes old_value = bytes_of(c.old_value);
        Bytes new_value = bytes_of(c.new_value);
        ASSERT_TRUE(solve_recorded(old_value, new_value, recorder, -1).solved) << c.name;
        ASSERT_FALSE(recorder.events.empty()) << c.name;
        EXPECT_EQ(recorder.events.front(), c.first) << c.name;
        expect_valid_script(old_value, new_value, recorder.reports);
    }
}

TEST(SearchFallback, OneByteRegionsNeverFallBack) {
    // Every part of every cut ends; a one-by-one region meets in iteration 1.
    for (int32_t limit : {-5, -1, 0, 1}) {
        Recorder recorder;
        Bytes old_value = bytes_of("q");
        Bytes new_value = bytes_of("r");
        ASSERT_TRUE(solve_recorded(old_value, new_value, recorder, limit).solved);
        EXPECT_EQ(recorder.events, (std::vector<Event>{{SEARCH_EVENT_MEET, 1, limit}}));
        EXPECT_EQ(recorder.visible(), (std::vector<Report>{deletion(), insert(0, 1)}));
    }
}

TEST(SearchFallback, EveryCheckLoweringTheLimitFallsBackAt5729) {
    // 6000 x 41 against 6000 x 42 would meet at 6000; with poor progress at
    // every check the limit 10000 is passed at 5729 (limit 5728). The report
    // after the empty prefix, right after the cut, is refused to end the run.
    const Bytes old_value = repeated(6000, 0x41);
    const Bytes new_value = repeated(6000, 0x42);
    Recorder recorder;
    recorder.accept_reports = 1;
    EXPECT_FALSE(solve_recorded(old_value, new_value, recorder).solved);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{SEARCH_EVENT_FALLBACK, 5729, 5728}}));
}

TEST(SearchFallback, QuarterCutOnceTheLimitIsSpent) {
    // The limit 0 and a large, flat middle: not retried (its area is too big
    // for the region), not halved (limit 0), so cut in quarters. The script
    // still rebuilds the new value.
    Bytes old_value(9000);
    Bytes new_value(9000);
    for (size_t i = 0; i < old_value.size(); ++i) {
        old_value[i] = static_cast<uint8_t>('a' + (i * 7) % 13);
        new_value[i] = static_cast<uint8_t>('a' + (i * 5) % 11);
    }
    Recorder recorder;
    ASSERT_TRUE(solve_recorded(old_value, new_value, recorder, 0).solved);
    ASSERT_GE(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].kind, SEARCH_EVENT_FALLBACK);
    EXPECT_EQ(recorder.events[1].kind, SEARCH_EVENT_QUARTER_CUT);
    expect_valid_script(old_value, new_value, recorder.reports);
}

TEST(SearchFallback, ProgressCheckThresholds) {
    // f * i: 1024 at 64, 2048 at 128, 3072 at 192, 8192 at 256, 65536 at 1024.
    // Fake a store whose best points cover exactly `covered` bytes: forward
    // point on diagonal 0 at x, backward point at (N, M) (nothing reached).
    const struct {
        int32_t i;
        int32_t threshold;
    } cases[] = {{64, 1024}, {128, 2048}, {192, 3072}, {256, 8192}, {1024, 65536}};
    for (const auto &c : cases) {
        for (int32_t covered : {c.threshold - 2, c.threshold}) {
            const Bytes value(100000, 0);
            ByteBuffer view = view_of(value);
            Recorder recorder;
            DiffSearch *search = recorded_search(&view, &view, recorder, 2147483647, 10000);
            ASSERT_NE(search, nullptr);
            ASSERT_TRUE(diagonal_store_reset(search->store, c.i));
            forward_set(search->store, 0, covered / 2);
            backward_set(search->store, 0, 50000);
            int32_t limit = 10000;
            bool lowered = progress_check(search, c.i, 50000, 50000, 0, 0, &limit);
            EXPECT_EQ(lowered, covered < c.threshold) << c.i << " " << covered;
            EXPECT_EQ(limit, covered < c.threshold ? 10000 - 48 : 10000);
            diff_search_free(search);
        }
    }
}

TEST(SearchFallback, BestPointScansTakeTheFirstStrictBest) {
    // Diagonals -4 to 4 of a 10 x 8 region (delta 2), values on the even
    // ones. A point's sum is x + y = 2x + k (k = j - 2 backward), with x
    // clamped into the region; forward starts from (0, 0), sum 0, backward
    // from (10, 8), sum 18, and only a strictly better sum replaces the best.
    struct Case {
        const char *name;
        int32_t forward_values[5]; // diagonals -4, -2, 0, 2, 4
        int32_t backward_values[5];
        SearchPoint forward;
        SearchPoint backward;
    };
    const Case cases[] = {
        // Every sum equals the start's: 0 forward, 18 backward.
        {"none beats the start", {2, 1, 0, -1, -2}, {12, 11, 10, 9, 8}, {0, 0}, {10, 8}},
        // Forward sums 4 6 6 2 6, backward 10 8 8 12 8: the first 6 and 8 win.
        {"first of equal bests", {4, 4, 3, 0, 1}, {8, 6, 5, 6, 3}, {4, 2}, {6, 2}},
        // Forward: 99 clamps to M - k = 8 at k = 0 (sum 16) and to 4 at k = 4;
        // -7 gives sum -18. Backward: negative values clamp to -k or 0; the
        // best is (0, 0) at j = 2.
        {"clamped", {-7, 3, 99, 4, 99}, {-5, -5, 1, -3, 7}, {8, 8}, {0, 0}},
    };
    for (const auto &c : cases) {
        DiagonalStore *store = diagonal_store_new(2147483647u);
        ASSERT_NE(store, nullptr);
        ASSERT_TRUE(diagonal_store_reset(store, 4));
        for (int32_t slot = 0; slot < 5; ++slot) {
            forward_set(store, 2 * slot - 4, c.forward_values[slot]);
            backward_set(store, 2 * slot - 4, c.backward_values[slot]);
        }
        SearchPoint forward = best_forward_point(store, 10, 8, 4, 4);
        SearchPoint backward = best_backward_point(store, 10, 8, 4, 4);
        EXPECT_EQ(forward.x, c.forward.x) << c.name;
        EXPECT_EQ(forward.y, c.forward.y) << c.name;
        EXPECT_EQ(backward.x, c.backward.x) << c.name;
        EXPECT_EQ(backward.y, c.backward.y) << c.name;
        diagonal_store_free(store);
    }
}

} // namespace
