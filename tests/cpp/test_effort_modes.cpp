/*
 * Checks how an effort mode shapes a diff search. effort_iteration_limit turns a mode, a base
 * limit and the two lengths into an iteration limit, and run_mode solves whole values under a mode
 * while the recorder keeps its events and reports. Modes 1 to 3 search under a smaller limit, mode
 * 4 only trims a common prefix and suffix, and mode 0 searches fully. Results are checked against
 * exact report lists or by rebuilding the new value.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/effort/search_effort.h"
#include "delta/search/search_ranges.h"
#include "delta/search/search_run.h"
#include "search_test_support.h"

namespace {

using namespace search_test;

// Solves the whole values in `mode` as the entry does, with the reports
// recorded; true when everything was reported.
bool run_mode(const Bytes &old_value, const Bytes &new_value, int32_t mode, Recorder &recorder,
              int32_t iteration_limit = 10000) {
    ByteBuffer old_view = view_of(old_value);
    ByteBuffer new_view = view_of(new_value);
    // A null search makes the helper report failure instead of solving.
    DiffSearch *search =
        recorded_search(&old_view, &new_view, recorder, 2147483647, iteration_limit);
    if (search == nullptr) {
        return false;
    }
    // Both ranges run from 0 to each value's full size, so the solve sees the whole of both
    // values.
    bool solved = effort_solve(search, mode, 0, static_cast<int32_t>(old_value.size()), 0,
                               static_cast<int32_t>(new_value.size()));
    diff_search_free(search);
    return solved;
}

// The rows fit this pattern. Mode 0 returns the limit unchanged, even -7. Mode 1 gives a quarter
// of the smaller of the limit and the shorter length, with a floor of 64: 1000 gives 250, 259
// gives 64, 260 gives 65, and a limit of 300 gives 75. Mode 2 gives a sixteenth with a floor of
// 16: 1000 gives 62 and 272 gives 17. Mode 3 gives 1, and the other modes give -1.
TEST(EffortModes, IterationLimitPerMode) {
    const struct {
        int32_t mode;
        int32_t limit;
        int32_t n;
        int32_t m;
        int32_t expected;
    } cases[] = {
        {0, 10000, 1000, 1000, 10000}, {0, -7, 5, 5, -7},          {1, 10000, 1000, 1000, 250},
        {1, 10000, 259, 259, 64},      {1, 10000, 260, 260, 65},   {1, 10000, 100, 100, 64},
        {1, 10000, 5000, 1000, 250},   {1, 300, 5000, 5000, 75},   {1, -1, 5000, 5000, 64},
        {2, 10000, 1000, 1000, 62},    {2, 10000, 260, 260, 16},   {2, 10000, 259, 259, 16},
        {2, 10000, 100, 100, 16},      {2, 10000, 272, 900, 17},   {3, 10000, 1000, 1000, 1},
        {4, 10000, 1000, 1000, -1},    {5, 10000, 1000, 1000, -1}, {-1, 10000, 1000, 1000, -1},
        {99, 10000, 1000, 1000, -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(effort_iteration_limit(c.mode, c.limit, c.n, c.m), c.expected)
            << "mode " << c.mode << " limit " << c.limit << " n " << c.n << " m " << c.m;
    }
}

TEST(EffortModes, TheSearchRunsWithTheModesLimit) {
    // m x 41 against m x 42 never meets early; the first fallback shows the
    // limit in force: a limit of 64 or more is lowered by the check at 64
    // (covered 128 < 1024) and passed at 65.
    const struct {
        int32_t mode;
        size_t m;
        Event fallback;
    } cases[] = {
        {1, 100, {SEARCH_EVENT_FALLBACK, 65, 16}},  {1, 259, {SEARCH_EVENT_FALLBACK, 65, 16}},
        {1, 260, {SEARCH_EVENT_FALLBACK, 65, 17}},  {1, 1000, {SEARCH_EVENT_FALLBACK, 155, 154}},
        {2, 100, {SEARCH_EVENT_FALLBACK, 17, 16}},  {2, 260, {SEARCH_EVENT_FALLBACK, 17, 16}},
        {2, 1000, {SEARCH_EVENT_FALLBACK, 63, 62}}, {3, 1000, {SEARCH_EVENT_FALLBACK, 2, 1}},
        {7, 1000, {SEARCH_EVENT_FALLBACK, 1, -1}},  {-2, 1000, {SEARCH_EVENT_FALLBACK, 1, -1}},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        Bytes old_value(c.m, 0x41);
        Bytes new_value(c.m, 0x42);
        // Every case must still solve fully; the limit changes where the search falls back, not
        // whether everything is reported.
        EXPECT_TRUE(run_mode(old_value, new_value, c.mode, recorder));
        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events.front(), c.fallback) << "mode " << c.mode << " m " << c.m;
    }
}

// Mode 3 allows one iteration, so disjoint values fall back at iteration 2. A one- or two-byte
// change is short enough to be met in iteration 1 or 2 first.
TEST(EffortModes, ModeThreeFallsBackAtItsSecondIteration) {
    const struct {
        std::string old_value;
        std::string new_value;
        Event first;
    } cases[] = {
        {"abcdefgh", "stuvwxyz", {SEARCH_EVENT_FALLBACK, 2, 1}},
        {"pqrstu", "pqXstu", {SEARCH_EVENT_MEET, 1, 1}},  // snake in iteration 1
        {"pqrstu", "pqXYstu", {SEARCH_EVENT_MEET, 2, 1}}, // snake in iteration 2
    };
    for (const auto &c : cases) {
        Recorder recorder;
        Bytes old_value = bytes_of(c.old_value);
        Bytes new_value = bytes_of(c.new_value);
        EXPECT_TRUE(run_mode(old_value, new_value, 3, recorder));
        ASSERT_FALSE(recorder.events.empty());
        EXPECT_EQ(recorder.events.front(), c.first) << c.old_value << " " << c.new_value;
        Bytes rebuilt;
        // Whichever path the search took, the recorded reports must turn the old value into the
        // new one.
        ASSERT_TRUE(rebuild(old_value, new_value, recorder.reports, rebuilt));
        EXPECT_EQ(rebuilt, new_value);
    }
}

// In mode 4 the changed middle is reported as one insert and one deletion, so ABKD to AXKYD copies
// XKY literally. Mode 0 finds the shared K instead. Equal values give a single match and empty
// values give no report.
TEST(EffortModes, ModeFourTrimsOnlyAndModeZeroSearches) {
    const struct {
        std::string old_value;
        std::string new_value;
        int32_t mode;
        std::vector<Report> expected;
    } cases[] = {
        {"pqrstu", "pqXYtu", 4, {match(0, 2), insert(2, 2), deletion(), match(4, 2)}},
        {"ABKD", "AXKYD", 4, {match(0, 1), insert(1, 3), deletion(), match(3, 1)}},
        {"ABKD",
         "AXKYD",
         0,
         {match(0, 1), deletion(), insert(1, 1), match(2, 1), insert(3, 1), match(3, 1)}},
        {"abc", "abXc", 4, {match(0, 2), insert(2, 1), match(2, 1)}},
        {"abXc", "abc", 4, {match(0, 2), deletion(), match(3, 1)}},
        {"same", "same", 4, {match(0, 4)}},
        {"", "", 4, {}},
    };
    for (const auto &c : cases) {
        Recorder recorder;
        EXPECT_TRUE(run_mode(bytes_of(c.old_value), bytes_of(c.new_value), c.mode, recorder));
        EXPECT_EQ(recorder.visible(), c.expected)
            << "mode " << c.mode << " " << c.old_value << " -> " << c.new_value;
        if (c.mode == 4) {
            EXPECT_TRUE(recorder.events.empty()); // no middle-snake search at all
        }
    }
}

TEST(EffortModes, ModeFourStopsAtARefusedReport) {
    const Bytes old_value = bytes_of("pqrstu");
    const Bytes new_value = bytes_of("pqXYtu");
    // Mode 4 makes four reports for this pair, so refusing any of the first four fails the run.
    // The recorder then holds exactly the accepted ones, so nothing is reported after the refusal.
    for (int64_t accepted = 0; accepted < 4; ++accepted) {
        Recorder recorder;
        recorder.accept_reports = accepted;
        EXPECT_FALSE(run_mode(old_value, new_value, 4, recorder));
        EXPECT_EQ(static_cast<int64_t>(recorder.reports.size()), accepted);
    }
}

} // namespace
