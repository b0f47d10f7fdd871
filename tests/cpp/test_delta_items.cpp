#include <gtest/gtest.h>

#include "delta_test_support.h"
#include "head_test_cases.h"

#include <cstdint>
#include <vector>

#include "delta/byte_buffer.h"
#include "delta/delta_items.h"

namespace {

using search_test::Bytes;
using search_test::take;
using search_test::view_of;

// The same head under another major type: only the top three bits differ.
Bytes with_major(Bytes head, uint8_t major_type) {
    head[0] = static_cast<uint8_t>(head[0] | (major_type << 5));
    return head;
}

Bytes counting(size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return bytes;
}

} // namespace

// Every threshold of the head rule, as a literal's head and as either integer of a
// copy, and the sizes the differs charge for the same items.
TEST(DeltaItems, HeadsAndSizesAtEveryThreshold) {
    for (const HeadCase &c : shortest_head_cases()) {
        SCOPED_TRACE(c.argument);
        uint8_t out[DELTA_ITEM_HEADS_MAX] = {};
        const size_t literal = delta_put_literal_head(out, c.argument);
        EXPECT_EQ(Bytes(out, out + literal), with_major(c.major0, 2));
        if (c.argument < UINT64_MAX - 9) {
            EXPECT_EQ(delta_literal_size(c.argument), literal + c.argument);
        }
        for (const HeadCase &other : {shortest_head_cases().front(), c}) {
            const size_t copy = delta_put_copy(out, c.argument, other.argument);
            Bytes expected = c.major0;
            expected.insert(expected.end(), other.major0.begin(), other.major0.end());
            EXPECT_EQ(Bytes(out, out + copy), expected);
            EXPECT_EQ(delta_copy_size(c.argument, other.argument), copy);
        }
    }
}

TEST(DeltaItems, ReplacementIsOneByteStringOfTheValue) {
    const Bytes values[] = {{}, counting(1), counting(23), counting(24),
                            counting(255), counting(256), Bytes(65536, 7)};
    const Bytes heads[] = {{0x40},       {0x41},
                           {0x57},       {0x58, 0x18},
                           {0x58, 0xFF}, {0x59, 0x01, 0x00},
                           {0x5A, 0x00, 0x01, 0x00, 0x00}};
    for (size_t i = 0; i < std::size(values); ++i) {
        const ByteBuffer view = view_of(values[i]);
        ByteBuffer *delta = make_replacement_delta(&view);
        ASSERT_NE(delta, nullptr);
        // Exactly sized: a huge new value must not leave a block twice its size.
        EXPECT_EQ(delta->capacity, delta->length) << values[i].size();
        Bytes expected = heads[i];
        expected.insert(expected.end(), values[i].begin(), values[i].end());
        EXPECT_EQ(take(delta), expected);
    }
}

// The size rule: a delta shorter than the new value is kept as it is; one as long
// or longer (F6 for a value of 0 or 1 bytes) becomes the replacement.
TEST(DeltaItems, OnlyTheReplacementMayBeAsLongAsTheNewValue) {
    struct Case {
        size_t new_length;
        bool kept;
    };
    for (const Case &c : {Case{0, false}, Case{1, false}, Case{2, true}, Case{30, true}}) {
        SCOPED_TRACE(c.new_length);
        const Bytes new_value = counting(c.new_length);
        const ByteBuffer view = view_of(new_value);
        ByteBuffer *delta = delta_within_size(delta_unchanged(), &view);
        ASSERT_NE(delta, nullptr);
        EXPECT_EQ(take(delta), c.kept ? Bytes{0xF6} : take(make_replacement_delta(&view)));
    }
    const Bytes value = counting(3);
    const ByteBuffer view = view_of(value);
    EXPECT_EQ(delta_within_size(nullptr, &view), nullptr);
}

TEST(DeltaItems, ValuesFitUpToTheLengthLimit) {
    ByteBuffer value{nullptr, 2147483647u, 0};
    EXPECT_TRUE(delta_value_fits(&value));
    value.length += 1;
    EXPECT_FALSE(delta_value_fits(&value));
    EXPECT_FALSE(delta_value_fits(nullptr));
}
