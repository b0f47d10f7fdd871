#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory.h"
#include "delta/diagonal_store.h"

namespace {

constexpr int32_t FWD_UNSET = -1;
constexpr int32_t BWD_UNSET = 2147483647;

// Checks that groups first..last hold the unset markers.
void expect_groups_unset(const DiagonalStore *store, int32_t first, int32_t last) {
    for (int32_t d = first; d <= last; ++d) {
        EXPECT_EQ(forward_get(store, -d), FWD_UNSET) << "group " << d;
        EXPECT_EQ(forward_get(store, d), FWD_UNSET) << "group " << d;
        EXPECT_EQ(backward_get(store, -d), BWD_UNSET) << "group " << d;
        EXPECT_EQ(backward_get(store, d), BWD_UNSET) << "group " << d;
    }
}

TEST(DiagonalStore, NewStoreIsPreparedForTheFirstIteration) {
    DiagonalStore *store = diagonal_store_new(2147483647u);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->slot_count, 22u);
    EXPECT_EQ(store->used, 11u);
    EXPECT_EQ(store->max_iteration, 536870911u);
    EXPECT_EQ(store->store_limit, 2147483647u);
    // Slots 0 to 2 are zero; groups 1 to 3 (slots 3 to 14) unset; the rest zero.
    const int32_t expected[22] = {0,  0,         0,         -1, -1, BWD_UNSET, BWD_UNSET, -1,
                                  -1, BWD_UNSET, BWD_UNSET, -1, -1, BWD_UNSET, BWD_UNSET, 0,
                                  0,  0,         0,         0,  0,  0};
    for (int slot = 0; slot < 22; ++slot) {
        EXPECT_EQ(store->slots[slot], expected[slot]) << "slot " << slot;
    }
    diagonal_store_free(store);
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

TEST(DiagonalStore, SlotLayoutInterleavesByDistance) {
    DiagonalStore *store = diagonal_store_new(1000);
    ASSERT_NE(store, nullptr);
    // Group d: forward -d, forward +d, backward -d, backward +d.
    const struct {
        bool forward;
        int32_t diagonal;
        uint32_t slot;
    } cases[] = {{true, 0, 0},  {false, 0, 2},  {true, -1, 3}, {true, 1, 4},    {false, -1, 5},
                 {false, 1, 6}, {true, -3, 11}, {true, 3, 12}, {false, -3, 13}, {false, 3, 14}};
    for (const auto &c : cases) {
        int32_t value = static_cast<int32_t>(100 + c.slot);
        if (c.forward) {
            forward_set(store, c.diagonal, value);
            EXPECT_EQ(forward_get(store, c.diagonal), value);
        } else {
            backward_set(store, c.diagonal, value);
            EXPECT_EQ(backward_get(store, c.diagonal), value);
        }
        EXPECT_EQ(store->slots[c.slot], value) << c.diagonal;
    }
    EXPECT_EQ(store->slots[1], 0); // never used
    diagonal_store_free(store);
}

TEST(DiagonalStore, OutsideTheArrayReadsMissingAndWritesNothing) {
    DiagonalStore *store = diagonal_store_new(1000);
    ASSERT_NE(store, nullptr);
    // Diagonal 5 starts at slot 20: its forward slot fits, its backward one not.
    EXPECT_EQ(forward_get(store, 5), 0);
    EXPECT_EQ(backward_get(store, 5), STORE_MISSING);
    EXPECT_EQ(forward_get(store, -6), STORE_MISSING);
    forward_set(store, 6, 7);
    backward_set(store, 5, 7);
    EXPECT_EQ(forward_get(store, 6), STORE_MISSING);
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
    for (const auto &c : backward_cases) {
        backward_set(store, 1, c.above);
        backward_set(store, -1, c.below);
        EXPECT_EQ(backward_next(store, 0), c.expected) << c.above << " " << c.below;
    }
    diagonal_store_free(store);
}

TEST(DiagonalStore, AdvanceInitialisesTwoGroupsAndGrowsToTwiceTheNeed) {
    DiagonalStore *store = diagonal_store_new(2147483647u);
    ASSERT_NE(store, nullptr);
    // Iteration 2 needs 19 slots: the 22 suffice; groups 3 and 4 are written
    // (group 4 reaches slot 18).
    store->slots[11] = 55; // group 3, written by a search
    ASSERT_TRUE(diagonal_store_advance(store, 2));
    EXPECT_EQ(store->used, 15u);
    EXPECT_EQ(store->slot_count, 22u);
    expect_groups_unset(store, 3, 4);
    // Iteration 3 needs 23: grown to 8 * 3 + 14 = 38, groups 4 and 5 written.
    forward_set(store, 2, 77);
    ASSERT_TRUE(diagonal_store_advance(store, 3));
    EXPECT_EQ(store->used, 19u);
    EXPECT_EQ(store->slot_count, 38u);
    EXPECT_EQ(forward_get(store, 2), 77); // content kept
    expect_groups_unset(store, 4, 5);
    EXPECT_EQ(store->slots[23], 0); // past group 5: zero-filled, untouched
    for (uint32_t i = 4; i <= 20; ++i) {
        ASSERT_TRUE(diagonal_store_advance(store, i));
        EXPECT_GE(store->slot_count, 4 * i + 11);
        expect_groups_unset(store, static_cast<int32_t>(i) + 1, static_cast<int32_t>(i) + 2);
    }
    EXPECT_EQ(store->slot_count, 8u * 15 + 14); // the last growth, at iteration 15
    diagonal_store_free(store);
}

TEST(DiagonalStore, ResetInitialisesEveryGroupUpToTheIteration) {
    DiagonalStore *store = diagonal_store_new(2147483647u);
    ASSERT_NE(store, nullptr);
    for (uint32_t i = 2; i <= 10; ++i) {
        ASSERT_TRUE(diagonal_store_advance(store, i));
    }
    for (int32_t d = -12; d <= 12; ++d) {
        forward_set(store, d, 5);
        backward_set(store, d, 5);
    }
    uint32_t grown = store->slot_count;
    ASSERT_TRUE(diagonal_store_reset(store, 1));
    EXPECT_EQ(store->used, 11u);
    EXPECT_EQ(store->slot_count, grown); // never shrinks
    expect_groups_unset(store, 1, 3);
    EXPECT_EQ(forward_get(store, 4), 5); // beyond the reset: left for advance
    EXPECT_EQ(forward_get(store, 0), 5); // slots 0 and 2 belong to the search
    ASSERT_TRUE(diagonal_store_reset(store, 6));
    expect_groups_unset(store, 1, 8);
    EXPECT_FALSE(diagonal_store_reset(store, 0));
    EXPECT_FALSE(diagonal_store_reset(store, -1));
    diagonal_store_free(store);
}

TEST(DiagonalStore, AdvanceRefusesIterationsPastTheLimitUnchanged) {
    for (uint32_t limit : {42u, 43u}) {
        DiagonalStore *store = diagonal_store_new(limit);
        ASSERT_NE(store, nullptr);
        uint32_t last = store->max_iteration;
        for (uint32_t i = 2; i <= last; ++i) {
            ASSERT_TRUE(diagonal_store_advance(store, i)) << i;
        }
        uint32_t used = store->used;
        uint32_t count = store->slot_count;
        EXPECT_FALSE(diagonal_store_advance(store, last + 1));
        EXPECT_EQ(store->used, used);
        EXPECT_EQ(store->slot_count, count);
        EXPECT_FALSE(store->out_of_memory);
        diagonal_store_free(store);
    }
}

TEST(DiagonalStore, FailedAllocationsFailCleanly) {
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
    EXPECT_FALSE(diagonal_store_advance(store, 3)); // needs 23 slots of 22
    EXPECT_FALSE(diagonal_store_reset(store, 5));
    core_alloc_fail_after(-1);
    EXPECT_TRUE(store->out_of_memory);
    EXPECT_EQ(store->slot_count, 22u);
    EXPECT_EQ(forward_get(store, 1), 9);
    diagonal_store_free(store);
}

} // namespace
