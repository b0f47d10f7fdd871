#include <gtest/gtest.h>

#include "bytes_test_support.h"
#include "head_test_cases.h"

#include <cstdint>
#include <random>
#include <string>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "delta/delta_items.h"

TEST(CborHead, ShortestHeadsAtEveryThreshold) {
    for (const HeadCase &c : shortest_head_cases()) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(cbor_head_length(c.argument), c.major0.size());
        for (uint8_t major = 0; major < 8; ++major) {
            uint8_t out[CBOR_HEAD_MAX] = {};
            const size_t size = cbor_head_encode(out, major, c.argument);
            Bytes expected = c.major0;
            expected[0] = static_cast<uint8_t>(expected[0] | (major << 5));
            EXPECT_EQ(Bytes(out, out + size), expected) << "major type " << int{major};
            // Decoding gives the argument back, except where the reader's table reads
            // the initial byte alone (tags, simple values).
            CborHead head{};
            ASSERT_TRUE(cbor_head_decode(out, size, &head) || major == 2 || major == 3);
            if (major <= 5) {
                EXPECT_EQ(head.argument, c.argument);
                EXPECT_EQ(head.size, size);
            }
        }
    }
}

// The edit script's costs are the head rule for a signed 32-bit value's magnitude.
TEST(CborHead, ScriptCostsFollowTheHeadRule) {
    const int32_t values[] = {0, 23, 24, -24, 255, 256, -256, 65535, 65536, INT32_MAX, -INT32_MAX};
    for (int32_t value : values) {
        const uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value))
                                             : static_cast<uint64_t>(value);
        EXPECT_EQ(cbor_head_size(value), static_cast<int32_t>(cbor_head_length(magnitude)))
            << value;
    }
    EXPECT_EQ(cbor_head_size(INT32_MIN), 9);
}

// For every initial byte and tails of every length up to what its head and
// content need, the item size is exactly how far the reader goes, or 0 where
// the reader cannot read the item.
TEST(CborHead, ItemSizeAgreesWithTheReader) {
    std::mt19937 random(12);
    testing::internal::CaptureStderr(); // the reader's diagnostic lines
    for (unsigned code = 0; code < 256; ++code) {
        for (size_t length = 1; length <= 40; ++length) {
            Bytes input(length);
            input[0] = static_cast<uint8_t>(code);
            for (size_t i = 1; i < length; ++i) {
                // Small argument bytes, so that some string lengths fit the input.
                input[i] = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 3);
            }
            SCOPED_TRACE(std::to_string(code) + " of " + std::to_string(length) + " bytes");
            CborReader reader;
            cbor_reader_init(&reader, input.data(), input.size());
            CborItem item{};
            const bool readable = cbor_reader_view(&reader, &item) == 0;
            const uint64_t consumed = static_cast<uint64_t>(reader.cursor - reader.start);
            EXPECT_EQ(cbor_item_size(input.data(), input.size()), readable ? consumed : 0u);
            CborHead head{};
            EXPECT_EQ(cbor_head_decode(input.data(), input.size(), &head), readable);
            if (readable) {
                EXPECT_EQ(head.size + head.content, consumed);
                if (item.major_type == 0) {
                    EXPECT_EQ(head.argument, item.value.uint);
                }
                const bool definite_string =
                    (item.major_type == 2 || item.major_type == 3) && (code & 0x1F) < 28;
                EXPECT_EQ(head.content, definite_string ? item.length : 0u);
            }
        }
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cbor_item_size(nullptr, 0), 0u);
}
