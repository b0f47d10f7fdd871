/*
 * Checks the diagonal store that the diff search uses to keep one forward and one backward value
 * per diagonal. A store is created with a limit and starts prepared for iteration 1.
 * diagonal_store_advance moves it on and diagonal_store_reset rewinds it; both mark the diagonals
 * of the next distances unset and may grow the lanes. In between, forward_get/set,
 * backward_get/set and the *_next helpers read and write the store. Further cases cover the slot
 * layout, access outside the lanes, null stores, the iteration limit and failed allocations.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory.h"
#include "delta/search/diagonal_store.h"

namespace {

// Forward entries start at -1, so forward_next over two unset neighbours gives max(-1, -1 + 1) =
// 0.
constexpr int32_t FWD_UNSET = -1;
// Backward entries start at INT32_MAX, which loses every min in backward_next: with 9 on the other
// side the result is 9 - 1 = 8.
constexpr int32_t BWD_UNSET = 2147483647;

// Checks that groups first..last hold the unset markers.
void expect_groups_unset(const DiagonalStore *store, int32_t first, int32_t last) {
    // A group d is the pair of diagonals -d and d in both directions, so each distance checks four
    // entries.
    for (int32_t d = first; d <= last; ++d) {
        EXPECT_EQ(forward_get(store, -d), FWD_UNSET) << "group " << d;
        EXPECT_EQ(forward_get(store, d), FWD_UNSET) << "group " << d;
        EXPECT_EQ(backward_get(store, -d), BWD_UNSET) << "group " << d;
        EXPECT_EQ(backward_get(store, d), BWD_UNSET) << "group " << d;
    }
}

TEST(DiagonalStore, NewStoreIsPreparedForTheFirstIteration) {
    // The largest signed limit gives max_iteration 536870911, which is (2147483647 - 3) / 4
    // rounded down.
    DiagonalStore *store = diagonal_store_new(2147483647u);
    ASSERT_NE(store, nullptr);
    // Four lanes of 8 slots give 32 slots: forward even, forward odd, backward even and backward
    // odd diagonals.
    EXPECT_EQ(store->lane_length, 8u);
    EXPECT_EQ(store->slot_count, 32u);
    EXPECT_EQ(store->prepared, 1u);
    EXPECT_EQ(store->max_iteration, 536870911u);
    EXPECT_EQ(store->store_limit, 2147483647u);
    // Diagonal 0 belongs to the search (zero until written); 1 to 3 unset;
    // the rest of the lanes zero.
    EXPECT_EQ(forward_get(store, 0), 0);
    EXPECT_EQ(backward_get(store, 0), 0);
    expect_groups_unset(store, 1, 3);
    for (int32_t d : {-8, -4, 4, 7}) {
        EXPECT_EQ(forward_get(store, d), 0) << d;
        EXPECT_EQ(backward_get(store, d), 0) << d;
    }
    diagonal_store_free(store);
    // Freeing a null store must simply return.
    diagonal_store_free(nullptr);
}

TEST(DiagonalStore, MaxIterationFollowsTheStoreLimit) {
    const struct {
        uint32_t limit;
        uint32_t max_iteration;
    } cases[] = {{43, 10}, {42, 9}, {11, 2}, {3, 0}, {2, 1073741823u}, {0xFFFFFFFFu, 1073741823u}};
    for (const auto &c : cases) {
        DiagonalStore *store = diagonal_store_new(c.limit);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->max_iteration, c.max_iteration) << c.limit;
        diagonal_store_free(store);
    }
}

TEST(DiagonalStore, LanesSplitByDirectionAndParity) {
    DiagonalStore *store = diagonal_store_new(1000);
    ASSERT_NE(store, nullptr);
    // Lanes of 8 slots: forward even, forward odd, backward even, backward
    // odd; diagonal d at the lane's centre (4) plus d >> 1.
    const struct {
        bool forward;
        int32_t diagonal;
        uint32_t slot;
    } cases[] = {{true, 0, 4},    {true, 2, 5},   {true, -2, 3},  {true, -8, 0},
                 {true, 1, 12},   {true, -1, 11}, {true, 7, 15},  {false, 0, 20},
                 {false, -3, 26}, {false, 3, 29}, {false, 6, 23}, {false, -7, 24}};
    // Worked slots: forward -1 is odd, so 8 + 4 + (-1 >> 1) = 11. Backward -3 is odd, so 24 + 4 -
    // 2 = 26. Backward 6 is even, so 16 + 4 + 3 = 23.
    for (const auto &c : cases) {
        // Each value is 100 plus its slot, so it is distinct and shows which slot was written.
        int32_t value = static_cast<int32_t>(100 + c.slot);
        if (c.forward) {
            forward_set(store, c.diagonal, value);
            EXPECT_EQ(forward_get(store, c.diagonal), value);
            // store_value with a direction must reach the same entry as the direction's own
            // getter.
            EXPECT_EQ(store_value(store, STORE_FORWARD, c.diagonal), value);
        } else {
            backward_set(store, c.diagonal, value);
            EXPECT_EQ(backward_get(store, c.diagonal), value);
            EXPECT_EQ(store_value(store, STORE_BACKWARD, c.diagonal), value);
        }
        EXPECT_EQ(store->slots[c.slot], value) << c.diagonal;
    }
    // The diagonals of one pass are consecutive slots; the neighbours d - 1
    // and d + 1 of an even d are two consecutive slots of the odd lane.
    EXPECT_EQ(store_lane(store, STORE_FORWARD, 0) + 1, &store->slots[5]);
    EXPECT_EQ(store_lane(store, STORE_FORWARD, 1) - 1, &store->slots[11]);
    diagonal_store_free(store);
}

TEST(DiagonalStore, OutsideTheLanesReadsMissingAndWritesNothing) {
    DiagonalStore *store = diagonal_store_new(1000);
    ASSERT_NE(store, nullptr);
    // Lanes of 8 cover the diagonals -8 to 7.
    EXPECT_EQ(forward_get(store, 7), 0);
    EXPECT_EQ(backward_get(store, -8), 0);
    // Diagonal 8 would land on 4 + 4 = slot 8, one past the even lane, so it reads STORE_MISSING.
    EXPECT_EQ(forward_get(store, 8), STORE_MISSING);
    EXPECT_EQ(backward_get(store, -9), STORE_MISSING);
    // The extreme int32 diagonals must also read as missing.
    EXPECT_EQ(forward_get(store, -2147483647 - 1), STORE_MISSING);
    EXPECT_EQ(backward_get(store, 2147483647), STORE_MISSING);
    forward_set(store, 8, 7);
    backward_set(store, -9, 7);
    // Out-of-range writes are dropped: no slot in any lane holds the value 7.
    for (uint32_t slot = 0; slot < store->slot_count; ++slot) {
        EXPECT_NE(store->slots[slot], 7) << slot;
    }
    // A null store reads as missing, and the next helpers return -2147483647 forward and
    // 2147483647 backward. Writes to a null store must just return.
    EXPECT_EQ(forward_get(nullptr, 0), STORE_MISSING);
    EXPECT_EQ(backward_get(nullptr, 0), STORE_MISSING);
    EXPECT_EQ(forward_next(nullptr, 0), -2147483647);
    EXPECT_EQ(backward_next(nullptr, 0), 2147483647);
    forward_set(nullptr, 0, 1);
    backward_set(nullptr, 0, 1);
    diagonal_store_free(store);
}

TEST(DiagonalStore, NextValuesPreferTheInsertionOnTies) {
    DiagonalStore *store = diagonal_store_new(1000);
    ASSERT_NE(store, nullptr);
    // Forward: larger of (k - 1) and (k + 1) + 1; equal results come from k - 1.
    const struct {
        int32_t below;
        int32_t above;
        int32_t expected;
    } forward_cases[] = {{5, 3, 5}, {4, 4, 5}, {4, 3, 4}, {-1, -1, 0}, {-1, 0, 1}};
    // Worked: {5, 3} gives max(5, 3 + 1) = 5. {4, 4} gives max(4, 5) = 5. {4, 3} gives max(4, 4) =
    // 4, a tie taken from k - 1.
    for (const auto &c : forward_cases) {
        forward_set(store, -1, c.below);
        forward_set(store, 1, c.above);
        EXPECT_EQ(forward_next(store, 0), c.expected) << c.below << " " << c.above;
    }
    // Backward: smaller of (j + 1) and (j - 1) - 1.
    const struct {
        int32_t above;
        int32_t below;
        int32_t expected;
    } backward_cases[] = {{3, 5, 3}, {4, 5, 4}, {5, 5, 4}, {BWD_UNSET, 9, 8}, {7, BWD_UNSET, 7}};
    // Worked: {3, 5} gives min(3, 5 - 1) = 3 and {5, 5} gives min(5, 4) = 4. An unset INT32_MAX
    // above loses, so {BWD_UNSET, 9} gives 8.
    for (const auto &c : backward_cases) {
        backward_set(store, 1, c.above);
        backward_set(store, -1, c.below);
        EXPECT_EQ(backward_next(store, 0), c.expected) << c.above << " " << c.below;
    }
    diagonal_store_free(store);
}

TEST(DiagonalStore, AdvanceInitialisesTwoDistancesAndGrowsToTwiceTheNeed) {
    DiagonalStore *store = diagonal_store_new(2147483647u);
    ASSERT_NE(store, nullptr);
    // Iteration 2 reaches diagonal 4: the lanes of 8 suffice; distances 3 and
    // 4 are written.
    forward_set(store, -3, 55); // written by a search
    ASSERT_TRUE(diagonal_store_advance(store, 2));
    EXPECT_EQ(store->prepared, 2u);
    EXPECT_EQ(store->lane_length, 8u);
    expect_groups_unset(store, 3, 4);
    // Iterations 3 and 4 reach 5 and 6, still inside; iteration 5 reaches 7,
    // which needs 10 slots a lane: grown to 20, values kept around the centre.
    forward_set(store, 2, 77);
    forward_set(store, -2, 78);
    backward_set(store, -1, 79);
    backward_set(store, 1, 80);
    // Values written before the growth must come back at the same diagonals, so growth re-centres
    // them in the longer lanes.
    for (uint32_t i = 3; i <= 5; ++i) {
        ASSERT_TRUE(diagonal_store_advance(store, i));
    }
    EXPECT_EQ(store->prepared, 5u);
    // Lanes of 20 give 4 × 20 = 80 slots.
    EXPECT_EQ(store->lane_length, 20u);
    EXPECT_EQ(store->slot_count, 80u);
    EXPECT_EQ(forward_get(store, 2), 77);
    EXPECT_EQ(forward_get(store, -2), 78);
    EXPECT_EQ(backward_get(store, -1), 79);
    EXPECT_EQ(backward_get(store, 1), 80);
    expect_groups_unset(store, 6, 7);
    EXPECT_EQ(forward_get(store, 8), 0); // beyond distance 7: zero-filled, untouched
    for (uint32_t i = 6; i <= 20; ++i) {
        ASSERT_TRUE(diagonal_store_advance(store, i));
        // Iteration i reaches diagonal i + 2, so each advance must leave groups i + 1 and i + 2
        // inside the lanes and unset.
        const auto reach = static_cast<int32_t>(i) + 2;
        EXPECT_NE(forward_get(store, -reach), STORE_MISSING);
        EXPECT_NE(backward_get(store, reach), STORE_MISSING);
        expect_groups_unset(store, reach - 1, reach);
    }
    // After the growth at 17, lanes of 44 cover every later iteration up to 20 without another
    // growth.
    EXPECT_EQ(store->lane_length, 44u); // the last growth, at iteration 17 (22 needed)
    diagonal_store_free(store);
}

TEST(DiagonalStore, ResetInitialisesEveryGroupUpToTheIteration) {
    DiagonalStore *store = diagonal_store_new(2147483647u);
    ASSERT_NE(store, nullptr);
    for (uint32_t i = 2; i <= 10; ++i) {
        ASSERT_TRUE(diagonal_store_advance(store, i));
    }
    // Every diagonal from -12 to 12 is overwritten in both directions so that reset's effect
    // shows.
    for (int32_t d = -12; d <= 12; ++d) {
        forward_set(store, d, 5);
        backward_set(store, d, 5);
    }
    uint32_t grown = store->slot_count;
    // Reset to 1 marks groups 1 to 3 (reach 1 + 2) unset and sets prepared back. It keeps the
    // grown lanes.
    ASSERT_TRUE(diagonal_store_reset(store, 1));
    EXPECT_EQ(store->prepared, 1u);
    EXPECT_EQ(store->slot_count, grown); // never shrinks
    expect_groups_unset(store, 1, 3);
    EXPECT_EQ(forward_get(store, 4), 5); // beyond the reset: left for advance
    EXPECT_EQ(forward_get(store, 0), 5); // diagonal 0 belongs to the search
    EXPECT_EQ(backward_get(store, 0), 5);
    // Reset to 6 marks every group from 1 to 8 unset, not just the two newest as advance does.
    ASSERT_TRUE(diagonal_store_reset(store, 6));
    expect_groups_unset(store, 1, 8);
    // Iterations below 1 are refused.
    EXPECT_FALSE(diagonal_store_reset(store, 0));
    EXPECT_FALSE(diagonal_store_reset(store, -1));
    diagonal_store_free(store);
}

TEST(DiagonalStore, AdvanceRefusesIterationsPastTheLimitUnchanged) {
    // Limits 42 and 43 give max_iteration 9 and 10.
    for (uint32_t limit : {42u, 43u}) {
        DiagonalStore *store = diagonal_store_new(limit);
        ASSERT_NE(store, nullptr);
        uint32_t last = store->max_iteration;
        for (uint32_t i = 2; i <= last; ++i) {
            ASSERT_TRUE(diagonal_store_advance(store, i)) << i;
        }
        uint32_t count = store->slot_count;
        // One past max_iteration is refused as a limit, not a failure: prepared, the lanes and the
        // out-of-memory flag stay as they were.
        EXPECT_FALSE(diagonal_store_advance(store, last + 1));
        EXPECT_EQ(store->prepared, last);
        EXPECT_EQ(store->slot_count, count);
        EXPECT_FALSE(store->out_of_memory);
        diagonal_store_free(store);
    }
}

TEST(DiagonalStore, FailedAllocationsFailCleanly) {
    // Failing either the first or the second allocation makes diagonal_store_new return null.
    // Passing -1 turns the injection off again.
    for (int64_t successes = 0; successes < 2; ++successes) {
        core_alloc_fail_after(successes);
        DiagonalStore *store = diagonal_store_new(1000);
        core_alloc_fail_after(-1);
        EXPECT_EQ(store, nullptr) << successes;
    }
    DiagonalStore *store = diagonal_store_new(1000);
    ASSERT_NE(store, nullptr);
    forward_set(store, 1, 9);
    core_alloc_fail_after(0);
    EXPECT_FALSE(diagonal_store_advance(store, 5)); // reaches 7: needs 10 slots a lane of 8
    // reset(5) needs the same longer lanes, so it fails the same way.
    EXPECT_FALSE(diagonal_store_reset(store, 5));
    core_alloc_fail_after(-1);
    // After the failed growth the flag is set, but the old 32 slots and their values remain in
    // place.
    EXPECT_TRUE(store->out_of_memory);
    EXPECT_EQ(store->slot_count, 32u);
    EXPECT_EQ(forward_get(store, 1), 9);
    diagonal_store_free(store);
}

} // namespace
