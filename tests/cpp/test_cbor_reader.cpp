/*
 * Table-driven tests of the CBOR reader. Each ReadCase lists input bytes and the items that
 * successive reads must give, and the same table runs through both paths: the allocating one
 * (cbor_reader_new, cbor_reader_next, cbor_item_free, cbor_reader_free) and the borrowing one
 * (cbor_reader_init, then cbor_reader_view into a stack CborItem). Standard error is captured
 * around every case, so the "Unimplemented CBOR code" lines the reader prints are compared
 * exactly. Further tests sweep all 256 initial bytes, follow the in_indefinite flag, check
 * remaining counts above 32 bits, and check allocation failure through core_alloc_fail_after and
 * null arguments.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cbor/cbor_reader.h"
#include "core/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Expected value for negint -1, whose stored value is the all-ones two's complement of -1, and the
// length every indefinite start (0x5F, 0x7F, 0x9F, 0xBF) must report.
constexpr uint64_t ALL_ONES = UINT64_MAX;

uint64_t bits(double value) {
    return std::bit_cast<uint64_t>(value);
}

// One call of cbor_reader_next: the item it must give (or null) and where the cursor ends.
struct Step {
    // False means the read must fail (null or -1), and the case stops there.
    bool present;
    uint8_t initial_byte;
    // Filled by the helpers from the top three bits of initial_byte.
    int32_t major_type;
    uint64_t value; // ignored for strings of definite length, whose copy is checked instead
    // Byte count for strings, item or pair count for arrays and maps, ALL_ONES for indefinite
    // starts, 0 otherwise.
    uint64_t length;
    // For text the expected copy ends with an extra 0x00, because the allocating read terminates
    // its copy; the borrowing check compares only `length` bytes, so it never looks at that byte.
    std::optional<Bytes> copy;
    // Offset from the start after the call, also when it fails: "uint8 cut" leaves 1 (initial byte
    // taken, argument missing), and "bytes uint8 content cut" leaves 2 (whole head taken, content
    // missing).
    uint64_t cursor_after;
};

// The major type follows from the byte, for example 0x82 >> 5 = 4 for an array.
Step item(uint8_t initial_byte, uint64_t value, uint64_t length, uint64_t cursor_after) {
    return {true, initial_byte, initial_byte >> 5, value, length, std::nullopt, cursor_after};
}

// The value is left 0 because check_case compares the copy instead whenever one is set.
Step string(uint8_t initial_byte, Bytes copy, uint64_t length, uint64_t cursor_after) {
    return {true, initial_byte, initial_byte >> 5, 0, length, std::move(copy), cursor_after};
}

// Only the cursor is checked for a failing read.
Step null_at(uint64_t cursor_after) {
    return {false, 0, 0, 0, 0, std::nullopt, cursor_after};
}

struct ReadCase {
    const char *name;
    Bytes input;
    std::vector<Step> steps; // a null step ends the reading
    // Exact standard-error text for the case; most cases print nothing.
    std::string diagnostics = "";
};

// long_length is 0x5B (byte string, eight length bytes) with an all-ones length; both cases built
// from it must fail with the cursor at 9, just past the head, and the two extra bytes change
// nothing.
std::vector<ReadCase> read_cases() {
    const Bytes ones8(8, 0xFF);
    Bytes long_length = {0x5B};
    long_length.insert(long_length.end(), ones8.begin(), ones8.end());
    Bytes long_length_then_bytes = long_length;
    long_length_then_bytes.insert(long_length_then_bytes.end(), {0x61, 0x62});
    // Worth noting in the table: a tag byte like 0xD8 and the simple byte 0xF8 are read alone, so
    // the byte after them comes back as its own item (0x20 as negint -1, 0x10 as uint 16); the
    // reserved 0x1C takes one byte with value 0; half and single floats widen to double, and a
    // half NaN with a payload comes back as the plain quiet NaN.
    return {
        {"empty", {}, {null_at(0)}},
        {"uint immediate", {0x17}, {item(0x17, 23, 0, 1), null_at(1)}},
        {"uint8", {0x18, 0xFF}, {item(0x18, 255, 0, 2), null_at(2)}},
        {"uint16", {0x19, 0x01, 0x00}, {item(0x19, 256, 0, 3), null_at(3)}},
        {"uint32", {0x1A, 0x00, 0x01, 0x00, 0x00}, {item(0x1A, 65536, 0, 5)}},
        {"uint64",
         {0x1B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {item(0x1B, ALL_ONES, 0, 9), null_at(9)}},
        {"uint8 cut", {0x18}, {null_at(1)}},
        {"uint16 cut", {0x19, 0x01}, {null_at(1)}},
        {"uint32 cut", {0x1A, 0x00, 0x00, 0x00}, {null_at(1)}},
        {"uint64 cut", {0x1B, 0, 0, 0, 0, 0, 0, 0}, {null_at(1)}},
        {"reserved ai", {0x1C, 0x01}, {item(0x1C, 0, 0, 1), item(0x01, 1, 0, 2)}},
        {"negint -1", {0x20}, {item(0x20, ALL_ONES, 0, 1)}},
        {"negint -256", {0x38, 0xFF}, {item(0x38, static_cast<uint64_t>(-256), 0, 2)}},
        {"negint lowest",
         {0x3B, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         {item(0x3B, static_cast<uint64_t>(INT64_MIN), 0, 9)}},
        {"negint cut", {0x39, 0x01}, {null_at(1)}},
        {"bytes", {0x43, 0x61, 0x62, 0x63}, {string(0x43, {0x61, 0x62, 0x63}, 3, 4), null_at(4)}},
        {"text", {0x63, 0x61, 0x62, 0x63}, {string(0x63, {0x61, 0x62, 0x63, 0x00}, 3, 4)}},
        {"empty bytes", {0x40}, {string(0x40, {}, 0, 1)}},
        {"empty text", {0x60}, {string(0x60, {0x00}, 0, 1)}},
        {"text uint32 length",
         {0x7A, 0x00, 0x00, 0x00, 0x02, 0x61, 0x62},
         {string(0x7A, {0x61, 0x62, 0x00}, 2, 7)}},
        {"bytes content cut", {0x43, 0x61, 0x62}, {null_at(1)}},
        {"bytes uint8 content cut", {0x58, 0x05, 0x61}, {null_at(2)}},
        {"bytes length cut", {0x59, 0x00}, {null_at(1)}},
        {"bytes length all ones", long_length, {null_at(9)}},
        {"bytes length all ones then more", long_length_then_bytes, {null_at(9)}},
        {"indefinite bytes",
         {0x5F, 0x41, 0x61, 0xFF},
         {item(0x5F, 0, ALL_ONES, 1), string(0x41, {0x61}, 1, 3), item(0xFF, 0, 0, 4),
          null_at(4)}},
        {"indefinite text", {0x7F, 0x60, 0xFF}, {item(0x7F, 0, ALL_ONES, 1)}},
        {"array",
         {0x82, 0x01, 0x02},
         {item(0x82, 0, 2, 1), item(0x01, 1, 0, 2), item(0x02, 2, 0, 3)}},
        {"array uint32 count", {0x9A, 0x00, 0x01, 0x00, 0x00}, {item(0x9A, 0, 65536, 5)}},
        {"array count cut", {0x98}, {null_at(1)}},
        {"indefinite array and map",
         {0x9F, 0xBF},
         {item(0x9F, 0, ALL_ONES, 1), item(0xBF, 0, ALL_ONES, 2)}},
        {"map",
         {0xA2, 0x01, 0x02, 0x03, 0x04},
         {item(0xA2, 0, 2, 1), item(0x01, 1, 0, 2), item(0x02, 2, 0, 3), item(0x03, 3, 0, 4),
          item(0x04, 4, 0, 5), null_at(5)}},
        {"map uint16 count", {0xB9, 0x01, 0x00}, {item(0xB9, 0, 256, 3)}},
        {"tag alone",
         {0xD8, 0x20, 0x01},
         {item(0xD8, 0, 0, 1), item(0x20, ALL_ONES, 0, 2), item(0x01, 1, 0, 3)}},
        {"simple values",
         {0xF4, 0xF5, 0xF6, 0xF7, 0xFC, 0xFE},
         {item(0xF4, 0, 0, 1), item(0xF5, 0, 0, 2), item(0xF6, 0, 0, 3), item(0xF7, 0, 0, 4),
          item(0xFC, 0, 0, 5), item(0xFE, 0, 0, 6), null_at(6)}},
        {"unassigned simple", {0xE0}, {item(0xE0, 0, 0, 1)}, "Unimplemented CBOR code: e0\n"},
        {"simple in next byte",
         {0xF8, 0x10},
         {item(0xF8, 0, 0, 1), item(0x10, 16, 0, 2)},
         "Unimplemented CBOR code: f8\n"},
        {"two unassigned",
         {0xF3, 0xEA},
         {item(0xF3, 0, 0, 1), item(0xEA, 0, 0, 2)},
         "Unimplemented CBOR code: f3\nUnimplemented CBOR code: ea\n"},
        {"half one", {0xF9, 0x3C, 0x00}, {item(0xF9, bits(1.0), 0, 3)}},
        {"half smallest subnormal",
         {0xF9, 0x00, 0x01},
         {item(0xF9, bits(std::ldexp(1.0, -24)), 0, 3)}},
        {"half largest subnormal",
         {0xF9, 0x03, 0xFF},
         {item(0xF9, bits(1023 * std::ldexp(1.0, -24)), 0, 3)}},
        {"half smallest normal",
         {0xF9, 0x04, 0x00},
         {item(0xF9, bits(std::ldexp(1.0, -14)), 0, 3)}},
        {"half largest", {0xF9, 0x7B, 0xFF}, {item(0xF9, bits(65504.0), 0, 3)}},
        {"half infinity", {0xF9, 0x7C, 0x00}, {item(0xF9, bits(HUGE_VAL), 0, 3)}},
        {"half minus infinity", {0xF9, 0xFC, 0x00}, {item(0xF9, bits(-HUGE_VAL), 0, 3)}},
        {"half NaN", {0xF9, 0x7E, 0x00}, {item(0xF9, 0x7FF8000000000000u, 0, 3)}},
        {"half NaN payload dropped", {0xF9, 0x7C, 0x01}, {item(0xF9, 0x7FF8000000000000u, 0, 3)}},
        {"half negative NaN", {0xF9, 0xFE, 0x00}, {item(0xF9, 0xFFF8000000000000u, 0, 3)}},
        {"half minus zero", {0xF9, 0x80, 0x00}, {item(0xF9, bits(-0.0), 0, 3)}},
        {"half minus four", {0xF9, 0xC4, 0x00}, {item(0xF9, bits(-4.0), 0, 3)}},
        {"half cut", {0xF9, 0x3C}, {null_at(1)}},
        {"single", {0xFA, 0x3F, 0xC0, 0x00, 0x00}, {item(0xFA, bits(1.5), 0, 5)}},
        {"single subnormal",
         {0xFA, 0x00, 0x00, 0x00, 0x01},
         {item(0xFA, bits(std::ldexp(1.0, -149)), 0, 5)}},
        {"single infinity", {0xFA, 0x7F, 0x80, 0x00, 0x00}, {item(0xFA, bits(HUGE_VAL), 0, 5)}},
        {"single minus infinity",
         {0xFA, 0xFF, 0x80, 0x00, 0x00},
         {item(0xFA, bits(-HUGE_VAL), 0, 5)}},
        {"single NaN", {0xFA, 0x7F, 0xFC, 0x00, 0x00}, {item(0xFA, 0x7FF8000000000000u, 0, 5)}},
        {"single cut", {0xFA, 0x3F, 0xC0, 0x00}, {null_at(1)}},
        {"double", {0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}, {item(0xFB, bits(1.0), 0, 9)}},
        {"double cut", {0xFB, 0x3F, 0xF0, 0, 0, 0, 0, 0}, {null_at(1)}},
    };
}

// Reads `c.input` step by step and checks every item, cursor and the final null.
void check_case(const ReadCase &c) {
    // Labels every failure with the case name.
    SCOPED_TRACE(c.name);
    CborReader *reader = cbor_reader_new(c.input.data(), c.input.size());
    ASSERT_NE(reader, nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step &step = c.steps[i];
        CborItem *got = cbor_reader_next(reader);
        // The cursor is checked before the null test, so failing reads also pin where they
        // stopped.
        EXPECT_EQ(static_cast<uint64_t>(reader->cursor - reader->start), step.cursor_after);
        // Remaining must always be the input size minus the cursor offset.
        EXPECT_EQ(cbor_reader_remaining(reader), c.input.size() - step.cursor_after);
        if (!step.present) {
            EXPECT_EQ(got, nullptr);
            // Freeing a null item is allowed, as NullArgumentsAreHarmless shows.
            cbor_item_free(got);
            // A null step ends the case; the reader is not read past a failure.
            break;
        }
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->initial_byte, step.initial_byte);
        EXPECT_EQ(got->major_type, step.major_type);
        EXPECT_EQ(got->length, step.length);
        if (step.copy) {
            ASSERT_NE(got->value.bytes, nullptr);
            // Compares copy->size() bytes, so for text the terminator after the content is checked
            // too.
            EXPECT_EQ(Bytes(got->value.bytes, got->value.bytes + step.copy->size()), *step.copy);
        } else {
            EXPECT_EQ(got->value.uint, step.value);
        }
        cbor_item_free(got);
    }
    cbor_reader_free(reader);
}

// The same steps through the borrowing read into a stack item: the same items
// and cursors, strings pointing at their content in the input, no allocation.
void check_case_viewed(const ReadCase &c) {
    SCOPED_TRACE(c.name);
    CborReader reader;
    cbor_reader_init(&reader, c.input.data(), c.input.size());
    // Snapshot of the allocation counter; the final count must be equal, failing reads included.
    const uint64_t allocations = core_alloc_count();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        const Step &step = c.steps[i];
        CborItem got{};
        const int32_t status = cbor_reader_view(&reader, &got);
        EXPECT_EQ(static_cast<uint64_t>(reader.cursor - reader.start), step.cursor_after);
        if (!step.present) {
            // The borrowing read reports failure as -1 rather than a null item.
            EXPECT_EQ(status, -1);
            break;
        }
        ASSERT_EQ(status, 0);
        EXPECT_EQ(got.initial_byte, step.initial_byte);
        EXPECT_EQ(got.major_type, step.major_type);
        EXPECT_EQ(got.length, step.length);
        if (step.copy) {
            // The content sits just before the cursor (a text string has no terminator).
            EXPECT_EQ(got.value.view, reader.cursor - got.length);
            // Cuts the expected copy to the content length, dropping the text terminator that only
            // the allocating path writes.
            const auto content_end = step.copy->begin() + static_cast<long>(got.length);
            EXPECT_EQ(Bytes(got.value.view, got.value.view + got.length),
                      Bytes(step.copy->begin(), content_end));
        } else {
            EXPECT_EQ(got.value.uint, step.value);
        }
    }
    EXPECT_EQ(core_alloc_count(), allocations);
    // The borrowing reads must leave borrow_strings at 0.
    EXPECT_EQ(reader.borrow_strings, 0);
}

} // namespace

// Standard error is captured per case, so each case's diagnostics are compared on their own; a
// null reader and item give -1 rather than a crash.
TEST(CborReader, BorrowingReadsGiveTheSameItemsWithoutAllocating) {
    for (const ReadCase &c : read_cases()) {
        testing::internal::CaptureStderr();
        check_case_viewed(c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostics) << c.name;
    }
    EXPECT_EQ(cbor_reader_view(nullptr, nullptr), -1);
}

// The allocating path over the same table must give the same items, cursors and diagnostics as the
// borrowing path.
TEST(CborReader, ExampleInputsGiveTheirItemsCursorsAndDiagnostics) {
    for (const ReadCase &c : read_cases()) {
        testing::internal::CaptureStderr();
        check_case(c);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostics) << c.name;
    }
}

TEST(CborReader, IndefiniteFlagFollowsTheLastStartOrBreak) {
    const Bytes input = {0x5F, 0x41, 0x61, 0xFF, 0x9F, 0x9F, 0xFF, 0x01};
    // Flag after each of the seven reads: 0x5F sets it, the chunk 0x41 keeps it, 0xFF clears it,
    // 0x9F sets it twice, the inner 0xFF already clears it and 0x01 leaves it 0. It is one flag
    // set by a start and cleared by a break, not a nesting depth.
    const int32_t expected[] = {1, 1, 0, 1, 1, 0, 0};
    CborReader *reader = cbor_reader_new(input.data(), input.size());
    ASSERT_NE(reader, nullptr);
    // A fresh reader starts outside any indefinite item.
    EXPECT_EQ(reader->in_indefinite, 0);
    for (int32_t flag : expected) {
        CborItem *got = cbor_reader_next(reader);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(reader->in_indefinite, flag);
        cbor_item_free(got);
    }
    cbor_reader_free(reader);
}

// Every initial byte, followed by enough zeros for its head and content, gives an
// item of its own major type and consumes the bytes its additional information asks for.
TEST(CborReader, EveryInitialByteIsHandled) {
    std::string expected_diagnostics;
    testing::internal::CaptureStderr();
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        // 33 bytes cover the longest need: one initial byte plus 23 content bytes, or plus eight
        // argument bytes.
        Bytes input(33, 0x00);
        input[0] = static_cast<uint8_t>(code);
        const unsigned major = code >> 5;
        const unsigned ai = code & 0x1F;
        uint64_t consumed = 1;
        // Heads of major 0 to 5 with ai 24..27 take 1, 2, 4 or 8 argument bytes (1 << (ai - 24));
        // the zero argument also makes string lengths 0, so no content follows.
        if (major <= 5 && ai >= 24 && ai <= 27) {
            consumed += uint64_t{1} << (ai - 24); // argument bytes, all zero
        } else if ((major == 2 || major == 3) && ai < 24) {
            consumed += ai; // content bytes
        } else if (code >= 0xF9 && code <= 0xFB) {
            consumed += uint64_t{2} << (code - 0xF9);
        }
        // These are the bytes for which the reader must print a line: simple values 0xE0..0xF3 and
        // the one-byte simple head 0xF8.
        if ((code >= 0xE0 && code <= 0xF3) || code == 0xF8) {
            char line[40];
            std::snprintf(line, sizeof line, "Unimplemented CBOR code: %02x\n", code);
            expected_diagnostics += line;
        }
        CborReader *reader = cbor_reader_new(input.data(), input.size());
        ASSERT_NE(reader, nullptr);
        CborItem *got = cbor_reader_next(reader);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->initial_byte, code);
        EXPECT_EQ(got->major_type, static_cast<int32_t>(major));
        EXPECT_EQ(static_cast<uint64_t>(reader->cursor - reader->start), consumed);
        cbor_item_free(got);
        cbor_reader_free(reader);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected_diagnostics);
}

// Decoders that do without the reader (patch) report through it: for every
// initial byte, the flag is set exactly when the reader's read of that byte
// writes a line, and the line printed is that line.
TEST(CborReader, UnimplementedBytesAreTheOnesTheReadReports) {
    // For each byte the read with zero padding must succeed. cbor_unimplemented_bytes[code] must
    // be true exactly when that read printed, and cbor_print_unimplemented must print that same
    // line; for silent bytes its output is not compared.
    for (unsigned code = 0; code < 256; ++code) {
        SCOPED_TRACE(code);
        Bytes input(33, 0x00);
        input[0] = static_cast<uint8_t>(code);
        CborReader reader;
        cbor_reader_init(&reader, input.data(), input.size());
        CborItem item{};
        testing::internal::CaptureStderr();
        const int32_t status = cbor_reader_view(&reader, &item);
        const std::string read_line = testing::internal::GetCapturedStderr();
        ASSERT_EQ(status, 0);
        EXPECT_EQ(cbor_unimplemented_bytes[code], !read_line.empty());
        testing::internal::CaptureStderr();
        cbor_print_unimplemented(static_cast<uint8_t>(code));
        const std::string printed = testing::internal::GetCapturedStderr();
        if (!read_line.empty()) {
            EXPECT_EQ(printed, read_line);
        }
    }
}

// Remaining bytes are counted in 64 bits: a length whose low 32 bits are 0 or
// negative as a signed 32-bit number still reads. Only the first byte is touched.
TEST(CborReader, RemainingCountUsesAllSixtyFourBits) {
    const uint8_t input[] = {0x01};
    // Each claimed size breaks a 32-bit count in its own way: low 32 bits zero, low 32 bits
    // negative as int32, and above 4 Gi. Remaining must drop by exactly one after the read.
    for (uint64_t claimed : {uint64_t{0x100000000}, uint64_t{0x80000001}, uint64_t{0x1FFFFFFFF}}) {
        CborReader *reader = cbor_reader_new(input, claimed);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(cbor_reader_remaining(reader), claimed);
        CborItem *got = cbor_reader_next(reader);
        ASSERT_NE(got, nullptr) << claimed;
        EXPECT_EQ(got->value.uint, 1u);
        EXPECT_EQ(cbor_reader_remaining(reader), claimed - 1);
        cbor_item_free(got);
        cbor_reader_free(reader);
    }
}

TEST(CborReader, ExhaustedMemoryGivesNullWithoutLeaks) {
    const Bytes text = {0x63, 0x61, 0x62, 0x63};
    // The reader record itself.
    core_alloc_fail_after(0);
    CborReader *missing = cbor_reader_new(text.data(), text.size());
    core_alloc_fail_after(-1);
    EXPECT_EQ(missing, nullptr);

    // The item (cursor untouched), then the string copy (cursor past the head).
    const uint64_t cursors[] = {0, 1};
    // A text item needs two allocations: with 0 successes the item record fails and the cursor
    // stays at 0; with 1 the copy fails after the head, so the cursor stays at 1.
    for (int64_t successes = 0; successes <= 1; ++successes) {
        CborReader *reader = cbor_reader_new(text.data(), text.size());
        ASSERT_NE(reader, nullptr);
        core_alloc_fail_after(successes);
        CborItem *got = cbor_reader_next(reader);
        core_alloc_fail_after(-1);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(static_cast<uint64_t>(reader->cursor - reader->start), cursors[successes]);
        cbor_reader_free(reader);
    }
}

TEST(CborReader, NullArgumentsAreHarmless) {
    // Each entry point accepts null: next gives null, remaining gives 0, and both frees do
    // nothing.
    EXPECT_EQ(cbor_reader_next(nullptr), nullptr);
    EXPECT_EQ(cbor_reader_remaining(nullptr), 0u);
    cbor_reader_free(nullptr);
    cbor_item_free(nullptr);
}
