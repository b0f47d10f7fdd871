/*
 * Tests of the CBOR writer, whose write calls append an encoded head or payload to a CborWriter.
 * written_by runs one write on a fresh heap writer and returns its bytes through bytes_of. Heads
 * are checked against the shared shortest_head_cases for every major type, and strings, containers
 * and simple values against literal bytes. core_alloc_fail_after and fail_each_allocation show
 * that a failed head appends nothing while earlier content stays. A fixed writer over a caller's
 * buffer must produce the same bytes without allocating and refuse any write that does not fit
 * whole.
 */
#include <gtest/gtest.h>

#include "alloc_failure_support.h"
#include "bytes_test_support.h"
#include "head_test_cases.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cbor/cbor_writer.h"
#include "core/memory.h"

namespace {

// Runs `write` on a fresh writer and returns the bytes it appended.
Bytes written_by(const std::function<int32_t(CborWriter *)> &write) {
    // EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
    // void.
    CborWriter *writer = cbor_writer_new();
    EXPECT_NE(writer, nullptr);
    EXPECT_EQ(write(writer), 0);
    Bytes result = bytes_of(writer);
    cbor_writer_free(writer);
    return result;
}

} // namespace

TEST(CborWriter, NewWriterIsEmptyAndFreeAcceptsNull) {
    CborWriter *writer = cbor_writer_new();
    ASSERT_NE(writer, nullptr);
    // A new writer owns no buffer until its first write.
    EXPECT_EQ(writer->data, nullptr);
    EXPECT_EQ(writer->length, 0u);
    cbor_writer_free(writer);
    cbor_writer_free(nullptr);
}

TEST(CborWriter, UnsignedHeadsTakeTheShortestFormAtEveryThreshold) {
    for (const HeadCase &c : shortest_head_cases()) {
        // Major 0 is the bare shortest head, so its bytes are exactly the case's major0 bytes.
        EXPECT_EQ(written_by([&](CborWriter *w) { return cbor_write_uint(w, c.argument); }),
                  c.major0)
            << "uint " << c.argument;
        // Every major type shares the rule; only the top three bits differ.
        for (uint8_t major = 1; major <= 7; ++major) {
            Bytes expected = c.major0;
            // Only the top three bits change: argument 24, written as 0x18 0x18 for major 0,
            // becomes 0x98 0x18 for major 4, as in the container test.
            expected[0] = static_cast<uint8_t>(expected[0] | (major << 5));
            EXPECT_EQ(
                written_by([&](CborWriter *w) { return cbor_write_major(w, major, c.argument); }),
                expected)
                << "major " << int{major} << " argument " << c.argument;
        }
    }
}

TEST(CborWriter, HeadWithExplicitInitialByte) {
    // An initial byte with ai 24..27 always takes that many argument bytes, even for small values.
    EXPECT_EQ(written_by([](CborWriter *w) { return cbor_write_head(w, 0x19, 5); }),
              (Bytes{0x19, 0x00, 0x05}));
    // 0xFB writes all eight argument bytes as given, here the bits of the double 1.0.
    EXPECT_EQ(
        written_by([](CborWriter *w) { return cbor_write_head(w, 0xFB, 0x3FF0000000000000u); }),
        (Bytes{0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
    // Any other ai merges the low byte of the argument into the initial byte.
    EXPECT_EQ(written_by([](CborWriter *w) { return cbor_write_head(w, 0x80, 3); }),
              (Bytes{0x83}));
}

TEST(CborWriter, NegativeIntegersCarryTheComplement) {
    // negint n writes -1 - n: -25 gives 24, so 0x38 0x18; -4294967297 gives 4294967296, which
    // needs eight bytes; INT64_MIN gives 0x7FFF...FF.
    const std::vector<std::pair<int64_t, Bytes>> cases = {
        {-1, {0x20}},
        {-24, {0x37}},
        {-25, {0x38, 0x18}},
        {-256, {0x38, 0xFF}},
        {-257, {0x39, 0x01, 0x00}},
        {-4294967296, {0x3A, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-4294967297, {0x3B, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {INT64_MIN, {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(written_by([&](CborWriter *w) { return cbor_write_negint(w, c.first); }),
                  c.second)
            << "negint " << c.first;
    }
}

TEST(CborWriter, StringsAreHeadThenUnchangedBytes) {
    const uint8_t two[] = {0x01, 0x02};
    // A null pointer with length 0 is accepted and writes only the head.
    EXPECT_EQ(written_by([](CborWriter *w) { return cbor_write_bytestring(w, nullptr, 0); }),
              (Bytes{0x40}));
    EXPECT_EQ(written_by([](CborWriter *w) { return cbor_write_textstring(w, "", 0); }),
              (Bytes{0x60}));
    EXPECT_EQ(written_by([&](CborWriter *w) { return cbor_write_bytestring(w, two, 2); }),
              (Bytes{0x42, 0x01, 0x02}));
    EXPECT_EQ(written_by([](CborWriter *w) { return cbor_write_textstring(w, "a", 1); }),
              (Bytes{0x61, 0x61}));
    // Not UTF-8, not terminated: copied as given.
    const uint8_t invalid[] = {0xFF, 0x00, 0xC3};
    EXPECT_EQ(written_by([&](CborWriter *w) { return cbor_write_textstring(w, invalid, 3); }),
              (Bytes{0x63, 0xFF, 0x00, 0xC3}));

    // Lengths on both sides of the one-, two- and four-byte thresholds; the expected head comes
    // from cbor_write_major, so the string writers must use the same head rule.
    for (uint64_t size : {23u, 24u, 255u, 256u, 70000u}) {
        const std::string text(size, 'x');
        Bytes expected = written_by([&](CborWriter *w) { return cbor_write_major(w, 3, size); });
        expected.insert(expected.end(), text.begin(), text.end());
        EXPECT_EQ(written_by([&](CborWriter *w) {
                      return cbor_write_textstring(w, text.data(), text.size());
                  }),
                  expected)
            << "text of " << size;
        // Keeps the length bits and changes major 3 to major 2, for example 0x78 becomes 0x58.
        expected[0] = static_cast<uint8_t>((expected[0] & 0x1F) | 0x40);
        EXPECT_EQ(written_by([&](CborWriter *w) {
                      return cbor_write_bytestring(w, text.data(), text.size());
                  }),
                  expected)
            << "bytes of " << size;
    }
}

TEST(CborWriter, ContainerHeadsAndIndefiniteStarts) {
    // CBOR_INDEFINITE - 1 is still written as a definite eight-byte count; only CBOR_INDEFINITE
    // itself gives the one-byte start, and the string writers then take no data pointer.
    const std::vector<std::pair<std::function<int32_t(CborWriter *)>, Bytes>> cases = {
        {[](CborWriter *w) { return cbor_write_array(w, 0); }, {0x80}},
        {[](CborWriter *w) { return cbor_write_array(w, 3); }, {0x83}},
        {[](CborWriter *w) { return cbor_write_array(w, 24); }, {0x98, 0x18}},
        {[](CborWriter *w) { return cbor_write_array(w, CBOR_INDEFINITE - 1); },
         {0x9B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {[](CborWriter *w) { return cbor_write_array(w, CBOR_INDEFINITE); }, {0x9F}},
        {[](CborWriter *w) { return cbor_write_map(w, 0); }, {0xA0}},
        {[](CborWriter *w) { return cbor_write_map(w, 2); }, {0xA2}},
        {[](CborWriter *w) { return cbor_write_map(w, 65536); }, {0xBA, 0x00, 0x01, 0x00, 0x00}},
        {[](CborWriter *w) { return cbor_write_map(w, CBOR_INDEFINITE); }, {0xBF}},
        {[](CborWriter *w) { return cbor_write_bytestring(w, nullptr, CBOR_INDEFINITE); }, {0x5F}},
        {[](CborWriter *w) { return cbor_write_textstring(w, nullptr, CBOR_INDEFINITE); }, {0x7F}},
        {[](CborWriter *w) { return cbor_write_false(w); }, {0xF4}},
        {[](CborWriter *w) { return cbor_write_true(w); }, {0xF5}},
        {[](CborWriter *w) { return cbor_write_null(w); }, {0xF6}},
        {[](CborWriter *w) { return cbor_write_break(w); }, {0xFF}},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(written_by(cases[i].first), cases[i].second) << "case " << i;
    }
}

TEST(CborWriter, SuccessiveWritesAppendWithAnExactSizeBlock) {
    CborWriter *writer = cbor_writer_new();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(cbor_write_array(writer, CBOR_INDEFINITE), 0);
    EXPECT_EQ(cbor_write_uint(writer, 1), 0);
    EXPECT_EQ(cbor_write_uint(writer, 1), 0);
    EXPECT_EQ(cbor_write_break(writer), 0);
    EXPECT_EQ(bytes_of(writer), (Bytes{0x9F, 0x01, 0x01, 0xFF}));
    // Raw bytes go in unchanged, and an empty append leaves everything as it was.
    const uint8_t raw[] = {0xDE, 0xAD};
    EXPECT_EQ(cbor_write_raw(writer, raw, 2), 0);
    // A zero-length raw append succeeds and adds nothing.
    EXPECT_EQ(cbor_write_raw(writer, raw, 0), 0);
    EXPECT_EQ(cbor_write_byte(writer, 0x00), 0);
    EXPECT_EQ(bytes_of(writer), (Bytes{0x9F, 0x01, 0x01, 0xFF, 0xDE, 0xAD, 0x00}));
    cbor_writer_free(writer);
}

TEST(CborWriter, NullWriterFailsEveryWrite) {
    const uint8_t byte = 1;
    // Every write fails with -1 on a null writer, even a zero-length raw append or an indefinite
    // start that would copy nothing.
    EXPECT_EQ(cbor_write_byte(nullptr, 1), -1);
    EXPECT_EQ(cbor_write_raw(nullptr, &byte, 1), -1);
    EXPECT_EQ(cbor_write_raw(nullptr, &byte, 0), -1);
    EXPECT_EQ(cbor_write_head(nullptr, 0x1B, 1), -1);
    EXPECT_EQ(cbor_write_major(nullptr, 2, 5), -1);
    EXPECT_EQ(cbor_write_uint(nullptr, 0), -1);
    EXPECT_EQ(cbor_write_negint(nullptr, -1), -1);
    EXPECT_EQ(cbor_write_bytestring(nullptr, &byte, 1), -1);
    EXPECT_EQ(cbor_write_textstring(nullptr, &byte, 1), -1);
    EXPECT_EQ(cbor_write_bytestring(nullptr, nullptr, CBOR_INDEFINITE), -1);
    EXPECT_EQ(cbor_write_array(nullptr, 1), -1);
    EXPECT_EQ(cbor_write_map(nullptr, CBOR_INDEFINITE), -1);
    EXPECT_EQ(cbor_write_break(nullptr), -1);
    EXPECT_EQ(cbor_write_false(nullptr), -1);
    EXPECT_EQ(cbor_write_true(nullptr), -1);
    EXPECT_EQ(cbor_write_null(nullptr), -1);
}

// A head is one append: a failed head keeps nothing of itself, the earlier
// content stays, and the writer goes on once memory is back.
TEST(CborWriter, FailedHeadKeepsEarlierContentOnly) {
    struct Case {
        int32_t (*write)(CborWriter *);
        Bytes bytes;
    };
    const Case cases[] = {
        {[](CborWriter *w) { return cbor_write_uint(w, UINT64_MAX); },
         {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {[](CborWriter *w) { return cbor_write_negint(w, -65537); },
         {0x3A, 0x00, 0x01, 0x00, 0x00}},
        {[](CborWriter *w) { return cbor_write_head(w, 0x59, 0x1234); }, {0x59, 0x12, 0x34}},
        {[](CborWriter *w) { return cbor_write_array(w, 24); }, {0x98, 0x18}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        // fail_each_allocation gives the number of allocations the successful run needed.
        uint64_t needed = fail_each_allocation(
            [&](bool) {
                CborWriter *writer = cbor_writer_new();
                if (writer == nullptr) {
                    return false;
                }
                // The uint 7 (0x07) is earlier content that must survive the failed head.
                bool ok = cbor_write_uint(writer, 7) == 0;
                const int32_t status = ok ? c.write(writer) : -1;
                ok = ok && status == 0;
                Bytes expected = {0x07};
                if (ok) {
                    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
                }
                // An empty writer means the 0x07 itself failed, and there is nothing to compare.
                if (writer->length > 0) {
                    EXPECT_EQ(bytes_of(writer), expected);
                }
                if (!ok) {
                    // The writer stays usable once memory is back.
                    core_alloc_fail_after(-1);
                    EXPECT_EQ(cbor_write_null(writer), 0);
                    EXPECT_EQ(writer->data[writer->length - 1], 0xF6);
                }
                cbor_writer_free(writer);
                return ok;
            },
            true);
        EXPECT_EQ(needed, 3u); // the record, the first byte, the head
    }
}

TEST(CborWriter, FailedStringContentKeepsTheHead) {
    CborWriter *writer = cbor_writer_new();
    ASSERT_NE(writer, nullptr);
    const std::string text = "hello";
    // One allocation is allowed: the head 0x65 is appended, and the content's append fails.
    core_alloc_fail_after(1);
    EXPECT_EQ(cbor_write_textstring(writer, text.data(), text.size()), -1);
    core_alloc_fail_after(-1);
    EXPECT_EQ(bytes_of(writer), (Bytes{0x65}));
    // A failed head leaves out the content entirely.
    core_alloc_fail_after(0);
    EXPECT_EQ(cbor_write_bytestring(writer, text.data(), text.size()), -1);
    core_alloc_fail_after(-1);
    EXPECT_EQ(bytes_of(writer), (Bytes{0x65}));
    cbor_writer_free(writer);
}

// A fixed writer writes what a heap writer writes, into the caller's buffer and
// without the heap; a write that does not fit appends nothing and fails.
TEST(CborWriter, FixedWriterFillsItsBufferOnly) {
    // 16 bytes in all: 65536 takes 5, -25 takes 2, "abc" takes 4, the start 1, the 0x19 head 3 and
    // the break 1.
    const auto write_all = [](CborWriter *w) {
        return cbor_write_uint(w, 65536) == 0 && cbor_write_negint(w, -25) == 0 &&
               cbor_write_textstring(w, "abc", 3) == 0 &&
               cbor_write_array(w, CBOR_INDEFINITE) == 0 &&
               cbor_write_head(w, 0x19, 0x0102) == 0 && cbor_write_break(w) == 0;
    };
    CborWriter *heap = cbor_writer_new();
    ASSERT_NE(heap, nullptr);
    ASSERT_TRUE(write_all(heap));
    const Bytes expected = bytes_of(heap);
    cbor_writer_free(heap);

    // 32 bytes hold all 16 with room to spare.
    uint8_t buffer[32];
    CborWriter fixed;
    cbor_writer_init_fixed(&fixed, buffer, sizeof buffer);
    const uint64_t allocations = core_alloc_count();
    ASSERT_TRUE(write_all(&fixed));
    EXPECT_EQ(core_alloc_count(), allocations);
    EXPECT_EQ(fixed.data, buffer);
    EXPECT_EQ(bytes_of(&fixed), expected);

    // Room for exactly the content: every write after it fails whole.
    cbor_writer_init_fixed(&fixed, buffer, expected.size() + 2);
    ASSERT_TRUE(write_all(&fixed));
    EXPECT_EQ(cbor_write_uint(&fixed, 256), -1); // three bytes, two left
    EXPECT_EQ(cbor_write_head(&fixed, 0x1A, 1), -1);
    EXPECT_EQ(fixed.length, expected.size());
    EXPECT_EQ(cbor_write_uint(&fixed, 255), 0);
    EXPECT_EQ(cbor_write_byte(&fixed, 0), -1);
    EXPECT_EQ(fixed.length, expected.size() + 2);
    // cbor_write_room gives null for a zero request on the full buffer and for a null writer.
    EXPECT_EQ(cbor_write_room(&fixed, 0), nullptr);
    EXPECT_EQ(cbor_write_room(nullptr, 1), nullptr);
}

TEST(CborWriter, FailedRecordAllocationGivesNull) {
    // The first allocation fails, which is the writer record itself, so cbor_writer_new must give
    // null.
    core_alloc_fail_after(0);
    CborWriter *writer = cbor_writer_new();
    core_alloc_fail_after(-1);
    EXPECT_EQ(writer, nullptr);
}
