/*
 * Checks delta_diff, which turns an old and a new value into a delta. The delta is either the
 * single byte F6 for equal values of two bytes or more, a replacement carrying the new value as a
 * literal, or an edit script that delta_patch turns back into the new value. The cases fix exact
 * bytes for small inputs and require output buffers trimmed to their length. Lengths above
 * DELTA_MAX_VALUE_LENGTH must be refused before any read or allocation. Every failed allocation
 * must give null, random edits must patch back, and one very large value is checked on request.
 */
#include <gtest/gtest.h>

#include "alloc_failure_support.h"
#include "delta_test_support.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/memory.h"
#include "delta/delta.h"
#include "delta/delta_items.h"
#include "delta/diff_driver.h"

namespace {

using search_test::Bytes;
using search_test::patched;
using search_test::take;
using search_test::view_of;

// Joins the parts in order into one buffer.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Bytes first, first + 1 and so on, wrapping modulo 256: counting(3, 0xFF) gives FF 00 01.
Bytes counting(size_t length, uint8_t first) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

// The delta of two values, or {0xFF, 0xFF} for a null result.
Bytes diff(const Bytes &old_value, const Bytes &new_value) {
    // delta_of runs the given diff function on the two vectors and converts the result to bytes.
    return search_test::delta_of(delta_diff, old_value, new_value);
}

} // namespace

TEST(DiffDriver, SmallValuesAndTheSizeRule) {
    const Bytes x2 = {0x78, 0x79};
    const Bytes long_old = counting(100, 0);
    const Bytes appended = counting(10, 0xA0);
    const Bytes zeros23(23), zeros24(24);
    struct Case {
        const char *name;
        Bytes old_value;
        Bytes new_value;
        Bytes delta;
    };
    // Equal values of 0 or 1 byte are not written as F6; only two equal bytes or more are. The 23-
    // and 24-byte cases straddle the point where the literal gains a second head byte.
    const Case cases[] = {
        {"empty new value", {1, 2, 3}, {}, {0x40}},
        {"both empty: not F6", {}, {}, {0x40}},
        {"one byte equal to the old", {0x78}, {0x78}, {0x41, 0x78}},
        {"one byte from nothing", {}, {0x78}, {0x41, 0x78}},
        {"two equal bytes", x2, x2, {0xF6}},
        {"equal long values", long_old, long_old, {0xF6}},
        {"two bytes, one differing", x2, {0x78, 0x7A}, {0x42, 0x78, 0x7A}},
        {"two bytes matched elsewhere", {0, 0x78, 0x79}, x2, {0x42, 0x78, 0x79}},
        {"23 bytes sharing nothing", zeros23, counting(23, 1), concat({{0x57}, counting(23, 1)})},
        {"24 bytes sharing nothing", zeros24, counting(24, 1),
         concat({{0x58, 0x18}, counting(24, 1)})},
        {"100 bytes and 10 appended", long_old, concat({long_old, appended}),
         concat({{0x00, 0x18, 0x64, 0x4A}, appended})},
    };
    for (const Case &c : cases) {
        // Each case compares the whole delta, so any change of encoding shows here.
        EXPECT_EQ(diff(c.old_value, c.new_value), c.delta) << c.name;
    }
}

TEST(DiffDriver, ReturnedDeltasHoldNoSpareCapacity) {
    // A fixed seed keeps the noise, and therefore the deltas, identical on every run.
    std::mt19937 rng(7);
    Bytes noise(5000);
    for (uint8_t &byte : noise) {
        byte = static_cast<uint8_t>(rng());
    }
    Bytes edited = noise;
    // Flipping one bit in the middle makes the edit-script case, while 5000 counting bytes against
    // noise make the replacement case.
    edited[2500] ^= 1;
    const struct {
        const char *name;
        Bytes old_value;
        Bytes new_value;
    } cases[] = {
        {"replacement", counting(5000, 1), noise},
        {"edit script", noise, edited},
    };
    for (const auto &c : cases) {
        const ByteBuffer old_view = view_of(c.old_value);
        const ByteBuffer new_view = view_of(c.new_value);
        ByteBuffer *delta = delta_diff(&old_view, &new_view);
        ASSERT_NE(delta, nullptr) << c.name;
        EXPECT_GT(delta->length, 0u) << c.name;
        // Capacity equal to length means the buffer was shrunk to fit before it was returned.
        EXPECT_EQ(delta->capacity, delta->length) << c.name;
        byte_buffer_free(delta);
    }
}

TEST(DiffDriver, TooLongValuesGiveNullBeforeAnythingIsRead) {
    // The data pointer is real but far too short: the driver must refuse unread.
    uint8_t byte = 0x41;
    const ByteBuffer small{&byte, 1, 1};
    // These views claim lengths far beyond the one real byte, so any read of their data would run
    // past it.
    const ByteBuffer huge{&byte, DELTA_MAX_VALUE_LENGTH + 1, DELTA_MAX_VALUE_LENGTH + 1};
    const ByteBuffer largest_64{&byte, UINT64_MAX, UINT64_MAX};
    // Comparing the allocation count before and after shows that nothing was allocated either.
    const uint64_t allocations = core_alloc_count();
    EXPECT_EQ(delta_diff(&huge, &small), nullptr);
    EXPECT_EQ(delta_diff(&small, &huge), nullptr);
    // UINT64_MAX on both sides must be refused as well.
    EXPECT_EQ(delta_diff(&largest_64, &largest_64), nullptr);
    EXPECT_EQ(make_replacement_delta(&huge), nullptr);
    EXPECT_EQ(core_alloc_count(), allocations);
}

TEST(DiffDriver, EveryAllocationFailureGivesNullWithoutLeaks) {
    std::mt19937 random(7);
    // Values over four symbols share many short runs, so the search has real work to do.
    Bytes old_value(3000);
    for (uint8_t &byte : old_value) {
        byte = static_cast<uint8_t>(random() % 4);
    }
    Bytes new_value = old_value;
    for (size_t i = 0; i < new_value.size(); i += 97) {
        // Every 97th byte is set outside 0..3, and 40 bytes of 0x55 are then inserted at 1500.
        new_value[i] = static_cast<uint8_t>(0x80 + i % 31);
    }
    new_value.insert(new_value.begin() + 1500, 40, 0x55);
    const struct {
        Bytes old_value;
        Bytes new_value;
    } pairs[] = {{old_value, new_value}, {old_value, old_value}, {old_value, counting(50, 0x90)}};
    for (const auto &pair : pairs) {
        // The delta made without failures is the reference, and it must not be the null marker.
        const Bytes expected = diff(pair.old_value, pair.new_value);
        ASSERT_NE(expected, (Bytes{0xFF, 0xFF}));
        // The callback returns false when the injected failure made diff give null, and true when
        // a delta came back.
        fail_each_allocation(
            [&](bool only_once) {
                const Bytes delta = diff(pair.old_value, pair.new_value);
                if (delta == Bytes{0xFF, 0xFF}) {
                    return false;
                }
                if (only_once) {
                    // A search that goes on may find another script, never a wrong one.
                    core_alloc_fail_after(-1);
                    EXPECT_EQ(patched(pair.old_value, delta), pair.new_value);
                } else {
                    // Otherwise the delta must match the reference byte for byte.
                    EXPECT_EQ(delta, expected);
                }
                return true;
            },
            true);
    }
}

TEST(DiffDriver, DeltasPatchBackAndStayShorterThanTheNewValue) {
    std::mt19937 random(2024);
    // 300 rounds of random old values over six symbols, each changed by up to seven inserts,
    // erases or overwrites of up to 11 bytes.
    for (int round = 0; round < 300; ++round) {
        Bytes old_value(random() % 400);
        for (uint8_t &byte : old_value) {
            byte = static_cast<uint8_t>(random() % 6);
        }
        Bytes new_value = old_value;
        const unsigned edits = random() % 8;
        for (unsigned e = 0; e < edits; ++e) {
            const size_t at = new_value.empty() ? 0 : random() % new_value.size();
            const auto count = static_cast<ptrdiff_t>(random() % 12);
            switch (random() % 3) {
            case 0:
                new_value.insert(new_value.begin() + static_cast<ptrdiff_t>(at),
                                 static_cast<size_t>(count), static_cast<uint8_t>(random()));
                break;
            case 1:
                // The erase is clamped to the end of the value, since count may exceed what is
                // left after at.
                new_value.erase(
                    new_value.begin() + static_cast<ptrdiff_t>(at),
                    new_value.begin() + static_cast<ptrdiff_t>(at) +
                        std::min<ptrdiff_t>(count, static_cast<ptrdiff_t>(new_value.size() - at)));
                break;
            default:
                if (!new_value.empty()) {
                    new_value[at] = static_cast<uint8_t>(random());
                }
            }
        }
        const Bytes delta = diff(old_value, new_value);
        SCOPED_TRACE(round);
        // F6 may only stand for equal values of two bytes or more.
        if (delta == Bytes{0xF6}) {
            EXPECT_EQ(new_value, old_value);
            EXPECT_GE(new_value.size(), 2u);
            continue;
        }
        EXPECT_EQ(patched(old_value, delta), new_value);
        const ByteBuffer new_view = view_of(new_value);
        const Bytes replacement = take(make_replacement_delta(&new_view));
        // A delta that is not the replacement must be shorter than the new value.
        if (delta != replacement) {
            EXPECT_LT(delta.size(), new_value.size());
        }
    }
}

// Two values of 2147483645 bytes that differ in the last byte give an 8-byte script
// (a match of all but that byte, then the byte), not the 2 GiB replacement. About
// 6 GiB of memory: it runs only when QM_SLOW_TESTS is set (`make slow-tests`).
TEST(DiffDriverSlow, LastByteChangedInValuesAtTheSizeLimit) {
    if (std::getenv("QM_SLOW_TESTS") == nullptr) {
        GTEST_SKIP() << "2 GiB values run with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    const size_t length = 2147483645u;
    // The old value is all 0x5A, and the new one differs only in its last byte.
    Bytes old_value(length, 0x5A);
    Bytes new_value = old_value;
    new_value.back() = 0x41;
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    ByteBuffer *delta = delta_diff(&old_view, &new_view);
    ASSERT_NE(delta, nullptr);
    const Bytes script = take(delta);
    EXPECT_EQ(script, (Bytes{0x00, 0x1A, 0x7F, 0xFF, 0xFF, 0xFC, 0x41, 0x41}));
    // The new value is released before patching to lower peak memory.
    new_value.clear();
    new_value.shrink_to_fit();
    const ByteBuffer script_view = view_of(script);
    ByteBuffer *result = delta_patch(&old_view, &script_view);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->length, length);
    EXPECT_EQ(result->data[length - 1], 0x41);
    // The patched result must equal the old value in every byte but the last.
    EXPECT_EQ(std::memcmp(result->data, old_value.data(), length - 1), 0);
    byte_buffer_free(result);
}
