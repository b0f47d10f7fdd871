#include <gtest/gtest.h>

#include "alloc_failure_support.h"
#include "bytes_test_support.h"

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "delta/delta.h"
#include "delta/delta_patch.h"

namespace {

Bytes from_hex(const std::string &hex) {
    Bytes out;
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes from_text(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

const Bytes HELLO = from_text("hello world");

struct Outcome {
    ByteBuffer *result;
    PatchError error;
};

Outcome run_patch(const Bytes &old_value, const Bytes &delta) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer delta_view = view_of(delta);
    Outcome outcome{};
    outcome.error.code = 12345; // must be overwritten
    outcome.result = delta_patch_checked(&old_view, &delta_view, &outcome.error);
    return outcome;
}

struct GoodCase {
    const char *delta;
    std::string expected;
};

TEST(DeltaPatch, DeltasThatApplyGiveTheirValues) {
    const GoodCase cases[] = {
        {"00 05 41 2C 06 05", "hello,world"},
        {"4B 68 65 6C 6C 6F 20 77 6F 72 6C 64", "hello world"},
        {"40", ""},
        {"", ""},
        {"F6", "hello world"}, // the unchanged delta alone: a copy of the old value
        {"F6 00 05", "hello"}, // among other items F6 is skipped
        {"00 05 F6", "hello"},
        {"61 41", "A"},           // a text string's content, without its terminator
        {"82 00 05", "hello"},    // an array head is skipped, its elements form a match
        {"A1 00 05", "hello"},    // so is a map head
        {"20 F5 00 05", "hello"}, // negative integer and true are skipped
        {"C2 00 05", "hello"},    // a tag is skipped
        {"FB 3F F0 00 00 00 00 00 00 00 05", "hello"}, // so is a float
        {"00 1B 00 00 00 00 00 00 00 05", "hello"},    // an 8-byte length argument
        {"1B 00 00 00 00 00 00 00 06 18 05", "world"}, // an 8-byte offset, a 1-byte length
        {"5F 41 61 41 62 FF", "ab"}, // indefinite byte string: the chunks, not the head
        {"7F 61 61 62 62 63 FF", "abc"},
        {"5F FF", ""},
        {"0B 00", ""},                // an empty copy at the very end of the old value
        {"00 0B", "hello world"},     // the whole old value
        {"1C 01", "h"},               // reserved 1C reads as the unsigned integer 0
        {"0A 01 0A 01 0A 01", "ddd"}, // offsets need not increase; ranges may repeat
        {"59 00 03 78 79 7A 06 05", "xyzworld"},
    };
    for (const GoodCase &c : cases) {
        SCOPED_TRACE(c.delta);
        Outcome outcome = run_patch(HELLO, from_hex(c.delta));
        ASSERT_NE(outcome.result, nullptr);
        EXPECT_EQ(outcome.error.code, PATCH_OK);
        EXPECT_EQ(bytes_of(outcome.result), from_text(c.expected));
        byte_buffer_free(outcome.result);
    }
}

TEST(DeltaPatch, UnchangedDeltaOfAnEmptyOldValueIsEmpty) {
    Outcome outcome = run_patch(Bytes{}, from_hex("F6"));
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.result->length, 0u);
    byte_buffer_free(outcome.result);
}

struct BadCase {
    const char *delta;
    int32_t code;
    uint64_t position;
};

TEST(DeltaPatch, BadDeltasReportWhatAndWhere) {
    const BadCase cases[] = {
        {"00 05 00", PATCH_MISSING_LENGTH, 2},    // an offset at the end
        {"00 41 58", PATCH_MISSING_LENGTH, 0},    // an offset followed by a byte string
        {"00 05 06 20", PATCH_MISSING_LENGTH, 2}, // an offset followed by a negative integer
        {"00 05 06 F6", PATCH_MISSING_LENGTH, 2},
        {"00 19 01", PATCH_TRUNCATED, 1},       // the length's head runs past the end
        {"00 05 45 41 42", PATCH_TRUNCATED, 2}, // 5 bytes announced, 2 present
        {"18", PATCH_TRUNCATED, 0},
        {"4B 68 65", PATCH_TRUNCATED, 0},
        {"FB 00 00 00 00 00 00 00", PATCH_TRUNCATED, 0},
        {"00 05 5B FF FF FF FF FF FF FF FF 00", PATCH_TRUNCATED, 2},
        {"5F 41 61 42 62", PATCH_TRUNCATED, 3}, // a chunk cut short
        {"00 0C", PATCH_RANGE_OUTSIDE_OLD, 0},  // one byte past the end
        {"0C 00", PATCH_RANGE_OUTSIDE_OLD, 0},  // offset past the end, even when empty
        {"00 05 06 06", PATCH_RANGE_OUTSIDE_OLD, 2},
        {"1B FF FF FF FF FF FF FF FF 02", PATCH_RANGE_OUTSIDE_OLD, 0}, // offset + length wraps
        {"01 1B FF FF FF FF FF FF FF FF", PATCH_RANGE_OUTSIDE_OLD, 0},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.delta);
        const Bytes delta = from_hex(c.delta);
        Outcome outcome = run_patch(HELLO, delta);
        EXPECT_EQ(outcome.result, nullptr);
        EXPECT_EQ(outcome.error.code, c.code);
        EXPECT_EQ(outcome.error.position, c.position);
        const ByteBuffer old_view = view_of(HELLO);
        const ByteBuffer delta_view = view_of(delta);
        EXPECT_EQ(delta_patch(&old_view, &delta_view), nullptr);
    }
}

TEST(DeltaPatch, RangeErrorCarriesTheCopy) {
    Outcome outcome = run_patch(HELLO, from_hex("40 07 18 FF"));
    EXPECT_EQ(outcome.result, nullptr);
    EXPECT_EQ(outcome.error.code, PATCH_RANGE_OUTSIDE_OLD);
    EXPECT_EQ(outcome.error.position, 1u);
    EXPECT_EQ(outcome.error.offset, 7u);
    EXPECT_EQ(outcome.error.length, 255u);
}

// Every prefix of a good delta: each cut either ends between items (a shorter
// value) or inside one (an error at that item).
TEST(DeltaPatch, EveryTruncationOfADelta) {
    const Bytes delta = from_hex("01 18 05 58 03 41 42 43");
    struct Cut {
        size_t length;
        int32_t code;
        uint64_t position;
        const char *expected;
    };
    const Cut cuts[] = {
        {0, PATCH_OK, 0, ""},
        {1, PATCH_MISSING_LENGTH, 0, nullptr},
        {2, PATCH_TRUNCATED, 1, nullptr},
        {3, PATCH_OK, 0, "ello "},
        {4, PATCH_TRUNCATED, 3, nullptr},
        {5, PATCH_TRUNCATED, 3, nullptr},
        {6, PATCH_TRUNCATED, 3, nullptr},
        {7, PATCH_TRUNCATED, 3, nullptr},
        {8, PATCH_OK, 0, "ello ABC"},
    };
    for (const Cut &cut : cuts) {
        SCOPED_TRACE(cut.length);
        Outcome outcome =
            run_patch(HELLO, Bytes(delta.begin(), delta.begin() + static_cast<long>(cut.length)));
        EXPECT_EQ(outcome.error.code, cut.code);
        if (cut.expected == nullptr) {
            EXPECT_EQ(outcome.result, nullptr);
            EXPECT_EQ(outcome.error.position, cut.position);
        } else {
            ASSERT_NE(outcome.result, nullptr);
            EXPECT_EQ(bytes_of(outcome.result), from_text(cut.expected));
        }
        byte_buffer_free(outcome.result);
    }
}

TEST(DeltaPatch, NullViewsCountAsEmpty) {
    PatchError error{};
    ByteBuffer *result = delta_patch_checked(nullptr, nullptr, &error);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->length, 0u);
    EXPECT_EQ(error.code, PATCH_OK);
    byte_buffer_free(result);
}

// The old view claims far more bytes than it has: a patch that refuses
// oversized output before copying never reads them (the sanitizer would see it).
ByteBuffer huge_view(uint8_t *storage, uint64_t length) {
    return ByteBuffer{storage, length, length};
}

TEST(DeltaPatch, OversizedOutputIsRefusedBeforeAnyCopy) {
    uint8_t storage[16] = {};
    const ByteBuffer old_view = huge_view(storage, uint64_t{1} << 40);
    struct Case {
        const char *delta;
        uint64_t position;
    };
    const Case cases[] = {
        {"00 1A 7F FF FF FF 00 01", 6}, // 2147483647 bytes, then one more
        {"00 1A 80 00 00 00", 0},       // one copy of 2147483648 bytes
        {"41 61 00 1A 7F FF FF FF", 2}, // a literal, then a maximal copy
        {"F6", 0},                      // the unchanged delta of a too long value
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delta);
        const Bytes delta = from_hex(c.delta);
        const ByteBuffer delta_view = view_of(delta);
        PatchError error{};
        const uint64_t allocations = core_alloc_count();
        EXPECT_EQ(delta_patch_checked(&old_view, &delta_view, &error), nullptr);
        EXPECT_EQ(error.code, PATCH_TOO_LONG);
        EXPECT_EQ(error.position, c.position);
        EXPECT_GT(error.length, DELTA_MAX_VALUE_LENGTH);
        // Refused in the first pass, which allocates nothing.
        EXPECT_EQ(core_alloc_count(), allocations);
    }
}

TEST(DeltaPatch, ATinyDeltaRepeatingALargeCopyIsRefused) {
    const Bytes old_value(1u << 20, 0x5A);
    Bytes delta;
    const Bytes copy = from_hex("00 1A 00 10 00 00"); // copy 0, 1 MiB
    for (int i = 0; i < 2048; ++i) {
        delta.insert(delta.end(), copy.begin(), copy.end());
    }
    // 2048 MiB is one byte more than allowed.
    Outcome outcome = run_patch(old_value, delta);
    EXPECT_EQ(outcome.result, nullptr);
    EXPECT_EQ(outcome.error.code, PATCH_TOO_LONG);
    EXPECT_EQ(outcome.error.position, 2047u * copy.size());
    EXPECT_EQ(outcome.error.length, uint64_t{2048} << 20);
}

TEST(DeltaPatch, ResultIsAllocatedAtItsFinalSize) {
    Outcome outcome = run_patch(HELLO, from_hex("00 05 41 2C 06 05 43 41 42 43"));
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(bytes_of(outcome.result), from_text("hello,worldABC"));
    EXPECT_EQ(outcome.result->capacity, outcome.result->length);
    byte_buffer_free(outcome.result);
}

// Every allocation in turn fails: the patch reports exhausted memory and frees
// everything it made (the leak checker sees the rest), or gives the right value.
TEST(DeltaPatch, EveryAllocationFailureIsClean) {
    const char *deltas[] = {"00 05 41 2C 06 05",       "F6",
                            "5F 41 61 41 62 FF 00 03", "4B 68 65 6C 6C 6F 20 77 6F 72 6C 64",
                            "82 00 05 F5 61 41",       "40"};
    for (const char *hex : deltas) {
        SCOPED_TRACE(hex);
        const Bytes delta = from_hex(hex);
        Outcome expected = run_patch(HELLO, delta);
        ASSERT_NE(expected.result, nullptr);
        const Bytes value = bytes_of(expected.result);
        byte_buffer_free(expected.result);
        fail_each_allocation(
            [&](bool) {
                Outcome outcome = run_patch(HELLO, delta);
                if (outcome.result == nullptr) {
                    EXPECT_EQ(outcome.error.code, PATCH_NO_MEMORY);
                    return false;
                }
                EXPECT_EQ(bytes_of(outcome.result), value);
                byte_buffer_free(outcome.result);
                return true;
            },
            true);
    }
}

// Strings are borrowed from the delta in the first pass and copied once, into
// the result, in the second: a patch allocates the result's record and its one
// block, whatever the delta holds.
TEST(DeltaPatch, APatchAllocatesOnlyItsResult) {
    const Bytes literal(100000, 0x61);
    Bytes delta = from_hex("5A 00 01 86 A0");
    delta.insert(delta.end(), literal.begin(), literal.end());
    for (int i = 0; i < 1000; ++i) {
        const Bytes copy = from_hex("03 02 41 61");
        delta.insert(delta.end(), copy.begin(), copy.end());
    }
    const uint64_t before = core_alloc_count();
    Outcome outcome = run_patch(HELLO, delta);
    EXPECT_EQ(core_alloc_count() - before, 2u);
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.result->length, 100000u + 1000u * 3u);
    EXPECT_EQ(outcome.result->data[100000], 'l');
    EXPECT_EQ(outcome.result->data[100002], 'a');
    byte_buffer_free(outcome.result);
}

// The reader reports each unimplemented initial byte of a delta once, however
// many passes the patch makes; a refused delta reports those before its fault.
TEST(DeltaPatch, EachUnimplementedByteIsReportedOnce) {
    const struct {
        const char *delta;
        const char *lines;
        bool applies;
    } cases[] = {
        {"E0 00 05 F8 E0", "e0 f8 e0", true},
        {"F3 41 61 EA", "f3 ea", true},
        {"E5 00 E6", "e5 e6", false},    // an offset followed by E6: no length
        {"E1 00 05 45 41", "e1", false}, // a string cut short after them
        {"00 05", "", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delta);
        std::string expected;
        std::istringstream codes(c.lines);
        for (std::string code; codes >> code;) {
            expected += "Unimplemented CBOR code: " + code + "\n";
        }
        testing::internal::CaptureStderr();
        Outcome outcome = run_patch(HELLO, from_hex(c.delta));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(outcome.result != nullptr, c.applies);
        byte_buffer_free(outcome.result);
    }
    // A megabyte of E0 gives one line per byte.
    const Bytes many(1u << 20, 0xE0);
    testing::internal::CaptureStderr();
    Outcome outcome = run_patch(HELLO, many);
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_NE(outcome.result, nullptr);
    EXPECT_EQ(outcome.result->length, 0u);
    byte_buffer_free(outcome.result);
    EXPECT_EQ(lines.size(), many.size() * std::string("Unimplemented CBOR code: e0\n").size());
}

// Random and mutated deltas: never a crash or an out-of-bounds read (under the
// sanitizers), a failure code exactly when there is no result, and a position
// inside the delta for every reported item.
TEST(DeltaPatch, HostileDeltasNeverMisbehave) {
    std::mt19937 random(20261214);
    const Bytes seeds[] = {from_hex("00 05 41 2C 06 05"), from_hex("5F 41 61 41 62 FF 00 03"),
                           from_hex("59 00 03 78 79 7A 06 05"), from_hex("82 00 05 F5 61 41")};
    for (int round = 0; round < 20000; ++round) {
        Bytes delta;
        if (round % 2 == 0) {
            delta.resize(random() % 24);
            for (uint8_t &byte : delta) {
                byte = static_cast<uint8_t>(random());
            }
        } else {
            delta = seeds[random() % 4];
            const auto edits = 1 + random() % 3;
            for (decltype(random()) e = 0; e < edits && !delta.empty(); ++e) {
                delta[random() % delta.size()] = static_cast<uint8_t>(random());
            }
            delta.resize(random() % (delta.size() + 1));
        }
        Outcome outcome = run_patch(HELLO, delta);
        if (outcome.result != nullptr) {
            EXPECT_EQ(outcome.error.code, PATCH_OK);
            EXPECT_LE(outcome.result->length, outcome.result->capacity);
            byte_buffer_free(outcome.result);
        } else {
            EXPECT_LT(outcome.error.code, 0);
            EXPECT_NE(outcome.error.code, PATCH_NO_MEMORY);
            EXPECT_LT(outcome.error.position, delta.size());
        }
    }
}

} // namespace

namespace {

constexpr uint32_t REPORT_FLAGS = DELTA_WALK_PAST_OLD | DELTA_WALK_ODD_ITEMS;

DeltaWalkReport walk_report(const char *hex, uint64_t old_length, uint32_t flags) {
    const Bytes delta = from_hex(hex);
    const ByteBuffer view = view_of(delta);
    DeltaWalkReport report{};
    report.copies = 12345; // must be overwritten
    delta_walk_check(old_length, &view, flags, &report);
    return report;
}

} // namespace

TEST(DeltaWalk, ReportsTheSumsAndTheFirstItemDiffNeverWrites) {
    const struct {
        const char *delta;
        int32_t form;
        uint64_t copies, copy_bytes, literals, literal_bytes, skipped, skipped_bytes, least_old;
        int32_t odd;
        uint64_t odd_position;
    } cases[] = {
        {"00 05 41 2C 06 05", DELTA_EDIT_SCRIPT, 2, 10, 1, 1, 0, 0, 11, DELTA_ODD_NONE, 0},
        {"43 61 62 63", DELTA_REPLACEMENT, 0, 0, 1, 3, 0, 0, 0, DELTA_ODD_NONE, 0},
        {"40", DELTA_REPLACEMENT, 0, 0, 1, 0, 0, 0, 0, DELTA_ODD_NONE, 0},
        {"F6", DELTA_UNCHANGED, 0, 0, 0, 0, 0, 0, 0, DELTA_ODD_NONE, 0},
        {"", DELTA_EDIT_SCRIPT, 0, 0, 0, 0, 0, 0, 0, DELTA_ODD_NONE, 0},
        {"00 05 F9 00 00 F6", DELTA_EDIT_SCRIPT, 1, 5, 0, 0, 2, 4, 5, DELTA_ODD_SKIPPED, 2},
        {"00 05 61 41", DELTA_EDIT_SCRIPT, 1, 5, 1, 1, 0, 0, 5, DELTA_ODD_TEXT_STRING, 2},
        {"00 18 05", DELTA_EDIT_SCRIPT, 1, 5, 0, 0, 0, 0, 5, DELTA_ODD_LONG_HEAD, 1},
        {"1C 05", DELTA_EDIT_SCRIPT, 1, 5, 0, 0, 0, 0, 5, DELTA_ODD_LONG_HEAD, 0},
        {"58 01 61", DELTA_REPLACEMENT, 0, 0, 1, 1, 0, 0, 0, DELTA_ODD_LONG_HEAD, 0},
        {"41 61 06 00", DELTA_EDIT_SCRIPT, 1, 0, 1, 1, 0, 0, 6, DELTA_ODD_EMPTY_COPY, 2},
        {"00 05 40", DELTA_EDIT_SCRIPT, 1, 5, 1, 0, 0, 0, 5, DELTA_ODD_EMPTY_LITERAL, 2},
        {"5F 41 61 FF", DELTA_EDIT_SCRIPT, 0, 0, 1, 1, 2, 2, 0, DELTA_ODD_SKIPPED, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delta);
        const DeltaWalkReport report = walk_report(c.delta, 11, REPORT_FLAGS);
        EXPECT_EQ(report.form, c.form);
        EXPECT_EQ(report.copies, c.copies);
        EXPECT_EQ(report.copy_bytes, c.copy_bytes);
        EXPECT_EQ(report.literals, c.literals);
        EXPECT_EQ(report.literal_bytes, c.literal_bytes);
        EXPECT_EQ(report.skipped, c.skipped);
        EXPECT_EQ(report.skipped_bytes, c.skipped_bytes);
        EXPECT_EQ(report.new_size, c.copy_bytes + c.literal_bytes);
        EXPECT_EQ(report.least_old_size, c.least_old);
        EXPECT_EQ(report.odd_item, c.odd);
        EXPECT_EQ(report.odd_position, c.odd_position);
        EXPECT_EQ(report.fault.code, PATCH_OK);
        EXPECT_EQ(report.outside.code, PATCH_OK);
    }
}

// Patch stops at a copy outside the old value; the report notes the first such
// copy and goes on, so that a fault of the delta itself further on is found too.
TEST(DeltaWalk, GoesPastTheOldValueOnlyWhenAsked) {
    const char *delta = "00 05 41 2C 05 06 06 06 00 05 45 41";
    const DeltaWalkReport patch = walk_report(delta, 5, 0);
    EXPECT_EQ(patch.fault.code, PATCH_RANGE_OUTSIDE_OLD);
    EXPECT_EQ(patch.fault.position, 4u);
    EXPECT_EQ(patch.fault.offset, 5u);
    EXPECT_EQ(patch.fault.length, 6u);
    EXPECT_EQ(patch.outside.code, PATCH_OK);
    const DeltaWalkReport report = walk_report(delta, 5, DELTA_WALK_PAST_OLD);
    EXPECT_EQ(report.outside.code, PATCH_RANGE_OUTSIDE_OLD);
    EXPECT_EQ(report.outside.position, 4u);
    EXPECT_EQ(report.fault.code, PATCH_TRUNCATED);
    EXPECT_EQ(report.fault.position, 10u);
    EXPECT_EQ(report.copies, 4u);
    EXPECT_EQ(report.least_old_size, 12u);
}

TEST(DeltaWalk, TheReportCountsUnimplementedBytesAndPrintsNothing) {
    testing::internal::CaptureStderr();
    const DeltaWalkReport report = walk_report("00 05 F8 E0 41 61 E0", 11, REPORT_FLAGS);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.unimplemented, 3u);
    EXPECT_EQ(report.first_unimplemented, 0xF8);
    EXPECT_EQ(report.skipped, 3u);
    EXPECT_EQ(report.odd_item, DELTA_ODD_SKIPPED);
    EXPECT_EQ(report.odd_position, 2u);
}
