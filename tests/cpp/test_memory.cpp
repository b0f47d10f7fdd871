#include <gtest/gtest.h>

#include "core/memory.h"

TEST(CoreMemory, FailureHookFailsTheChosenAllocationAndAfter) {
    core_alloc_fail_after(2);
    void *first = core_alloc(8);
    void *second = core_alloc_zeroed(2, 4);
    void *third = core_alloc(8);
    void *fourth = core_realloc(nullptr, 8);
    core_alloc_fail_after(-1);
    void *fifth = core_alloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(fourth, nullptr);
    EXPECT_NE(fifth, nullptr);
    core_free(first);
    core_free(second);
    core_free(fifth);
    core_free(nullptr);
}

TEST(CoreMemory, ZeroedAllocationRefusesOverflowingProducts) {
    EXPECT_EQ(core_alloc_zeroed(SIZE_MAX / 2, 4), nullptr);
}
