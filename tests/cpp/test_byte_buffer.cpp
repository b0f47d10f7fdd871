/*
 * Checks the growable byte buffer. One helper snapshots the content and checks the invariants
 * around each growing call, then requires the old bytes to stay in front, with the added bytes
 * after them only on success. The cases fix several rules: capacity becomes twice the needed
 * length when growth is due, reserve is exact, and copies are sized to their length. They also
 * check range checks on signed 32-bit offsets, and that an injected allocation failure or an
 * overflowing size leaves the buffer as it was.
 */
#include <gtest/gtest.h>

#include "bytes_test_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "delta/byte_buffer.h"

namespace {

// The header's invariants: length <= capacity, data null exactly while capacity is 0.
void expect_invariants(const ByteBuffer *buffer) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_LE(buffer->length, buffer->capacity);
    EXPECT_EQ(buffer->data == nullptr, buffer->capacity == 0);
}

// Runs one growing operation between invariant checks; the old content must stay
// in front, and on success exactly `added` follows it.
template <typename Operation>
int32_t checked(ByteBuffer *buffer, const std::vector<uint8_t> &added, Operation operation) {
    expect_invariants(buffer);
    // The snapshot is taken by value because the operation may move or resize the block, so the
    // old content can only be compared through this copy.
    const std::vector<uint8_t> before = bytes_of(buffer);
    const int32_t status = operation();
    expect_invariants(buffer);
    std::vector<uint8_t> expected = before;
    // A nonzero status leaves expected equal to before, so a failing operation must not change a
    // single byte.
    if (status == 0) {
        expected.insert(expected.end(), added.begin(), added.end());
    }
    EXPECT_EQ(bytes_of(buffer), expected);
    return status;
}

int32_t append(ByteBuffer *buffer, const std::vector<uint8_t> &bytes) {
    return checked(buffer, bytes,
                   [&] { return byte_buffer_append(buffer, bytes.data(), bytes.size()); });
}

// The cast wraps modulo 256, so pattern(3, 0xFE) gives FE FF 00.
std::vector<uint8_t> pattern(size_t count, uint8_t first) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(first + i);
    }
    return bytes;
}

} // namespace

TEST(ByteBuffer, NewBufferHasNoStorageBlock) {
    ByteBuffer *buffer = byte_buffer_new();
    expect_invariants(buffer);
    EXPECT_EQ(buffer->length, 0u);
    // Without a block even a zero-count request yields null, unlike the reserved buffer below,
    // where (0, 0) yields data.
    EXPECT_EQ(byte_buffer_at(buffer, 0, 0), nullptr);
    byte_buffer_free(buffer);
    // Freeing null must return without effect.
    byte_buffer_free(nullptr);
}

TEST(ByteBuffer, GrowsToTwiceTheNeededSize) {
    struct Step {
        size_t count;
        uint64_t capacity;
    };
    // 5 -> needed 5, capacity 10; 6 more -> needed 11, 22; 4 more -> needed 15, still 22.
    const Step steps[] = {{5, 10}, {6, 22}, {4, 22}, {30, 90}};
    ByteBuffer *buffer = byte_buffer_new();
    uint8_t first = 0;
    for (const Step &step : steps) {
        ASSERT_EQ(append(buffer, pattern(step.count, first)), 0);
        EXPECT_EQ(buffer->capacity, step.capacity) << "after appending " << step.count;
        // Each step continues the sequence where the previous one stopped, so the whole buffer
        // must equal pattern(45, 0) at the end. The last step needs 15 + 30 = 45 > 22, so capacity
        // becomes 90.
        first = static_cast<uint8_t>(first + step.count);
    }
    EXPECT_EQ(bytes_of(buffer), pattern(45, 0));
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, PushGrowsByTheSameRule) {
    ByteBuffer *buffer = byte_buffer_new();
    // The first push needs 1 and gets 2, and the second fits. The third needs 3 and gets 6, which
    // holds pushes up to the sixth. The seventh needs 7 and gets 14.
    const uint64_t capacities[] = {2, 2, 6, 6, 6, 6, 14};
    uint8_t byte = 0x41;
    for (uint64_t capacity : capacities) {
        ASSERT_EQ(checked(buffer, {byte}, [&] { return byte_buffer_push(buffer, byte); }), 0);
        EXPECT_EQ(buffer->capacity, capacity);
        ++byte;
    }
    EXPECT_EQ(buffer->length, 7u);
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, EmptyAppendNeverAllocates) {
    ByteBuffer *buffer = byte_buffer_new();
    // The counter is read after byte_buffer_new, so only the append itself is measured.
    const uint64_t allocations = core_alloc_count();
    EXPECT_EQ(append(buffer, {}), 0);
    EXPECT_EQ(core_alloc_count(), allocations);
    EXPECT_EQ(buffer->data, nullptr);
    EXPECT_EQ(buffer->length, 0u);
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, AtChecksTheRangeWithSigned32BitSums) {
    ByteBuffer *buffer = byte_buffer_new();
    ASSERT_EQ(append(buffer, pattern(8, 0)), 0);
    struct Case {
        int32_t offset;
        int32_t count;
        bool inside;
    };
    // With 8 bytes, {3, 5} ends exactly at the length and {4, 5} one past it. The remaining pairs
    // cover negative values and sums at INT32_MAX.
    const Case cases[] = {
        {3, 5, true},         {4, 5, false},  {0, 8, true},          {0, 9, false},
        {7, 1, true},         {8, 1, false},  {8, 0, true},          {2, -3, true},
        {-1, 0, false},       {-1, 2, false}, {INT32_MAX, 1, false}, {1, INT32_MAX, false},
        {INT32_MAX, 0, true},
    };
    for (const Case &c : cases) {
        uint8_t *address = byte_buffer_at(buffer, c.offset, c.count);
        if (c.inside) {
            EXPECT_EQ(address, buffer->data + c.offset) << c.offset << "," << c.count;
        } else {
            EXPECT_EQ(address, nullptr) << c.offset << "," << c.count;
        }
    }
    EXPECT_EQ(byte_buffer_at(nullptr, 0, 0), nullptr);
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, ReserveIsExactAndGivesABlockWithoutContent) {
    ByteBuffer *buffer = byte_buffer_new();
    // Reserve takes the request as the capacity, with no doubling.
    ASSERT_EQ(checked(buffer, {}, [&] { return byte_buffer_reserve(buffer, 7); }), 0);
    EXPECT_EQ(buffer->capacity, 7u);
    EXPECT_EQ(buffer->length, 0u);
    EXPECT_EQ(byte_buffer_at(buffer, 0, 0), buffer->data);
    EXPECT_EQ(byte_buffer_at(buffer, 0, 1), nullptr);
    // A smaller request keeps the block; appends within it do not move it.
    ASSERT_EQ(checked(buffer, {}, [&] { return byte_buffer_reserve(buffer, 3); }), 0);
    EXPECT_EQ(buffer->capacity, 7u);
    uint8_t *block = buffer->data;
    // Seven bytes fill the seven reserved exactly, so no growth occurs and the data pointer must
    // stay the same.
    ASSERT_EQ(append(buffer, pattern(7, 1)), 0);
    EXPECT_EQ(buffer->data, block);
    EXPECT_EQ(buffer->capacity, 7u);
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, CopyIsExactlySizedAndIndependent) {
    EXPECT_EQ(byte_buffer_copy(nullptr), nullptr);

    ByteBuffer *empty = byte_buffer_new();
    ByteBuffer *empty_copy = byte_buffer_copy(empty);
    expect_invariants(empty_copy);
    EXPECT_EQ(empty_copy->length, 0u);

    ByteBuffer *source = byte_buffer_new();
    ASSERT_EQ(append(source, pattern(13, 0x30)), 0);
    ByteBuffer *copy = byte_buffer_copy(source);
    expect_invariants(copy);
    // The source holds 13 bytes in a capacity of 26, and the copy is sized to its length.
    EXPECT_EQ(copy->capacity, 13u);
    EXPECT_EQ(bytes_of(copy), pattern(13, 0x30));
    EXPECT_NE(copy->data, source->data);
    // The source is freed before the copy is read again, so the copy must own its own block.
    byte_buffer_free(source);
    EXPECT_EQ(bytes_of(copy), pattern(13, 0x30));
    byte_buffer_free(copy);
    byte_buffer_free(empty_copy);
    byte_buffer_free(empty);
}

TEST(ByteBuffer, AppendOfItsOwnContentSurvivesTheMove) {
    ByteBuffer *buffer = byte_buffer_new();
    ASSERT_EQ(append(buffer, pattern(5, 1)), 0);
    ASSERT_EQ(buffer->capacity, 10u);
    // 5 + 9 > 10: the block is resized while the source points into it.
    const std::vector<uint8_t> own = {1, 2, 3, 4, 5, 1, 2, 3, 4};
    ASSERT_EQ(append(buffer, pattern(4, 1)), 0);
    // The length is 9 and 9 more are needed, giving 18 > 10 and a capacity of 36. The source
    // pointer refers to the old block while it is resized.
    ASSERT_EQ(checked(buffer, own, [&] { return byte_buffer_append(buffer, buffer->data, 9); }),
              0);
    EXPECT_EQ(buffer->capacity, 36u);
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, FailedAllocationLeavesTheBufferUnchanged) {
    ByteBuffer *buffer = byte_buffer_new();
    ASSERT_EQ(append(buffer, pattern(6, 0)), 0); // capacity 12, then filled to the brim
    // This makes the length 12 and the capacity 12, so each later operation that adds or reserves
    // must allocate.
    ASSERT_EQ(append(buffer, pattern(6, 6)), 0);
    ASSERT_EQ(buffer->length, buffer->capacity);
    // A field-wise copy of the record, so the pointer, length and capacity can be compared after
    // the failures.
    const ByteBuffer saved = *buffer;
    core_alloc_fail_after(0);
    const int32_t append_status = append(buffer, pattern(9, 9));
    const int32_t push_status = checked(buffer, {7}, [&] { return byte_buffer_push(buffer, 7); });
    const int32_t reserve_status = byte_buffer_reserve(buffer, 1000);
    ByteBuffer *fresh = byte_buffer_new();
    ByteBuffer *copy = byte_buffer_copy(buffer);
    // A count of -1 lifts the limit again before the results are checked and the buffer is freed.
    core_alloc_fail_after(-1);
    EXPECT_EQ(append_status, -1);
    EXPECT_EQ(push_status, -1);
    EXPECT_EQ(reserve_status, -1);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(buffer->data, saved.data);
    EXPECT_EQ(buffer->capacity, saved.capacity);
    EXPECT_EQ(buffer->length, saved.length);
    byte_buffer_free(buffer);
}

TEST(ByteBuffer, CopyFailingAtItsBlockReleasesTheRecord) {
    ByteBuffer *source = byte_buffer_new();
    ASSERT_EQ(append(source, pattern(4, 0)), 0);
    core_alloc_fail_after(1); // the record succeeds, the storage block fails
    ByteBuffer *copy = byte_buffer_copy(source);
    core_alloc_fail_after(-1);
    EXPECT_EQ(copy, nullptr); // the leak checker sees a record left behind
    byte_buffer_free(source);
}

TEST(ByteBuffer, RefusesSizesThatOverflow) {
    ByteBuffer *buffer = byte_buffer_new();
    ASSERT_EQ(append(buffer, pattern(2, 0)), 0);
    const uint8_t byte = 0;
    // 2 + UINT64_MAX wraps past 64 bits, so the needed length itself overflows.
    EXPECT_EQ(checked(buffer, {}, [&] { return byte_buffer_append(buffer, &byte, UINT64_MAX); }),
              -1);
    // 2 + (2^63 − 1) = 2^63 + 1 fits, but doubling it for the new capacity overflows.
    EXPECT_EQ(
        checked(buffer, {}, [&] { return byte_buffer_append(buffer, &byte, UINT64_MAX / 2); }),
        -1);
    byte_buffer_free(buffer);
}
