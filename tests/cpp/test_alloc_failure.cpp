// Exhausted memory across whole runs of the writer, the reader, patch and diff,
// swept by fail_each_allocation: a failure result, no write through a null
// block, nothing leaked (the tests run under LeakSanitizer), and never a
// success with wrong output.
#include <gtest/gtest.h>

#include "alloc_failure_support.h"
#include "bytes_test_support.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cbor/cbor.h"
#include "core/memory.h"
#include "delta/delta.h"
#include "delta/diff_driver.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *block);
#define QM_HAVE_ALLOCATED_SIZE 1
#endif

namespace {

TEST(AllocFailure, FailOnceHookFailsOnlyTheChosenAllocation) {
    core_alloc_fail_once(1);
    void *blocks[4] = {core_alloc(8), core_alloc_zeroed(1, 8), core_realloc(nullptr, 8),
                       core_alloc(8)};
    core_alloc_fail_after(-1);
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_EQ(blocks[1], nullptr);
    EXPECT_NE(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    for (void *block : blocks) {
        core_free(block);
    }
}

// The writer's promise: its block holds exactly `length` bytes, whatever failed.
void expect_exact_block(const CborWriter *writer) {
    EXPECT_EQ(writer->data == nullptr, writer->length == 0);
#ifdef QM_HAVE_ALLOCATED_SIZE
    if (writer->data != nullptr) {
        EXPECT_EQ(__sanitizer_get_allocated_size(writer->data), writer->length);
    }
#endif
}

// A document as the value encoder writes one: heads of every width, strings,
// floats of every form, nested containers, definite and indefinite.
bool write_document(CborWriter *w) {
    static const char text[] = "the quick brown fox jumps over the lazy dog";
    static const uint8_t blob[300] = {1, 2, 3};
    const double floats[] = {1.5, 0.1,      65504.0, 1e300, -0.0, 3.4028234663852886e38,
                             NAN, -INFINITY};
    bool ok = cbor_write_array(w, CBOR_INDEFINITE) == 0 && cbor_write_uint(w, 23) == 0 &&
              cbor_write_uint(w, 255) == 0 && cbor_write_uint(w, 65536) == 0 &&
              cbor_write_uint(w, UINT64_MAX) == 0 && cbor_write_negint(w, -1) == 0 &&
              cbor_write_negint(w, INT64_MIN) == 0 && cbor_write_map(w, 2) == 0 &&
              cbor_write_textstring(w, text, sizeof text - 1) == 0 &&
              cbor_write_bytestring(w, blob, sizeof blob) == 0 &&
              cbor_write_textstring(w, "", 0) == 0 && cbor_write_array(w, 3) == 0 &&
              cbor_write_true(w) == 0 && cbor_write_false(w) == 0 && cbor_write_null(w) == 0 &&
              cbor_write_bytestring(w, nullptr, CBOR_INDEFINITE) == 0 &&
              cbor_write_bytestring(w, blob, 1) == 0 && cbor_write_break(w) == 0;
    for (double value : floats) {
        ok = ok && cbor_write_float(w, value) >= 0;
    }
    return ok && cbor_write_break(w) == 0;
}

// One item as a comparable record: its head fields and any string copy.
struct ReadItem {
    uint8_t initial_byte;
    uint64_t length;
    uint64_t value;
    Bytes copy;
    bool operator==(const ReadItem &) const = default;
};

// Reads every item; false when the reader stops before the end of the input.
bool read_all(const Bytes &input, std::vector<ReadItem> *items) {
    CborReader *reader = cbor_reader_new(input.data(), input.size());
    if (reader == nullptr) {
        return false;
    }
    items->clear();
    while (CborItem *item = cbor_reader_next(reader)) {
        ReadItem record{item->initial_byte, item->length, item->value.uint, {}};
        const bool has_copy =
            (item->major_type == 2 || item->major_type == 3) && item->value.bytes != nullptr;
        if (has_copy) {
            record.value = 0;
            record.copy.assign(item->value.bytes,
                               item->value.bytes + item->length + (item->major_type == 3));
        }
        items->push_back(record);
        cbor_item_free(item);
    }
    const bool complete = cbor_reader_remaining(reader) == 0;
    cbor_reader_free(reader);
    return complete;
}

TEST(AllocFailure, WriterWithFloatsFailsCleanlyAtEveryAllocation) {
    Bytes expected;
    {
        CborWriter *writer = cbor_writer_new();
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(write_document(writer));
        expected = bytes_of(writer);
        cbor_writer_free(writer);
    }
    fail_each_allocation(
        [&](bool) {
            CborWriter *writer = cbor_writer_new();
            if (writer == nullptr) {
                return false;
            }
            const bool ok = write_document(writer);
            expect_exact_block(writer);
            const Bytes written = bytes_of(writer);
            // Whatever was written before the failure is the start of the document.
            // Floats never fall back to a wider form: the float experiment needs no
            // heap, so even a passing shortage cannot change a float's bytes.
            EXPECT_TRUE(written.size() <= expected.size() &&
                        std::equal(written.begin(), written.end(), expected.begin()));
            EXPECT_TRUE(!ok || written == expected);
            cbor_writer_free(writer);
            return ok;
        },
        true);
}

TEST(AllocFailure, ReaderFailsCleanlyAtEveryAllocation) {
    Bytes input;
    {
        CborWriter *writer = cbor_writer_new();
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(write_document(writer));
        input = bytes_of(writer);
        cbor_writer_free(writer);
    }
    std::vector<ReadItem> expected;
    ASSERT_TRUE(read_all(input, &expected));
    fail_each_allocation(
        [&](bool) {
            std::vector<ReadItem> items;
            const bool ok = read_all(input, &items);
            // Items handed out before the failure are the right ones.
            EXPECT_TRUE(items.size() <= expected.size() &&
                        std::equal(items.begin(), items.end(), expected.begin()));
            if (ok) {
                EXPECT_EQ(items, expected);
            }
            return ok;
        },
        true);
}

ByteBuffer view_of(const Bytes &bytes) {
    return ByteBuffer{const_cast<uint8_t *>(bytes.data()), bytes.size(), bytes.size()};
}

Bytes text_bytes(const char *text) {
    return Bytes(text, text + std::char_traits<char>::length(text));
}

struct PatchCase {
    const char *name;
    Bytes old_value;
    Bytes delta;
    int32_t code; // the result without a failed allocation
    Bytes expected;
};

// A delta that asks for more than the largest value by repeating a copy of a large old value.
PatchCase too_long_case() {
    PatchCase c{"too long", Bytes(16u << 20, 0x5A), {}, PATCH_TOO_LONG, {}};
    const uint8_t copy[] = {0x00, 0x1A, 0x01, 0x00, 0x00, 0x00}; // offset 0, length 16 MiB
    for (int i = 0; i < 128; ++i) {
        c.delta.insert(c.delta.end(), copy, copy + sizeof copy);
    }
    return c;
}

TEST(AllocFailure, PatchFailsCleanlyAtEveryAllocation) {
    const Bytes hello = text_bytes("hello world");
    const PatchCase cases[] = {
        {"edit script",
         hello,
         {0x00, 0x05, 0x41, 0x2C, 0x06, 0x05},
         PATCH_OK,
         text_bytes("hello,world")},
        {"unchanged", hello, {0xF6}, PATCH_OK, hello},
        {"indefinite string",
         hello,
         {0x5F, 0x41, 0x61, 0x41, 0x62, 0xFF, 0x00, 0x01},
         PATCH_OK,
         text_bytes("abh")},
        {"skipped items",
         hello,
         {0x82, 0x00, 0x05, 0xC2, 0x20, 0xF5, 0x63, 0x21, 0x21, 0x21},
         PATCH_OK,
         text_bytes("hello!!!")},
        {"empty result", hello, {0x40, 0x60}, PATCH_OK, {}},
        {"truncated string", hello, {0x00, 0x05, 0x45, 0x41, 0x42}, PATCH_TRUNCATED, {}},
        {"truncated length", hello, {0x00, 0x05, 0x00, 0x19, 0x01}, PATCH_TRUNCATED, {}},
        {"offset at the end", hello, {0x41, 0x41, 0x00, 0x05, 0x00}, PATCH_MISSING_LENGTH, {}},
        {"offset then string", hello, {0x00, 0x41, 0x58}, PATCH_MISSING_LENGTH, {}},
        {"range outside", hello, {0x00, 0x05, 0x06, 0x06}, PATCH_RANGE_OUTSIDE_OLD, {}},
        too_long_case(),
    };
    for (const PatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        const ByteBuffer old_view = view_of(c.old_value);
        const ByteBuffer delta_view = view_of(c.delta);
        const uint64_t needed = fail_each_allocation(
            [&](bool) {
                PatchError error{};
                ByteBuffer *result = delta_patch_checked(&old_view, &delta_view, &error);
                EXPECT_EQ(result != nullptr, error.code == PATCH_OK);
                if (error.code != PATCH_NO_MEMORY) {
                    EXPECT_EQ(error.code, c.code);
                }
                if (result != nullptr) {
                    EXPECT_EQ(bytes_of(result), c.expected);
                }
                byte_buffer_free(result);
                return error.code == c.code;
            },
            c.code == PATCH_OK);
        // A bad delta is refused before anything is allocated; a good one costs the
        // result's record and, unless empty, its one block.
        EXPECT_EQ(needed, c.code != PATCH_OK ? 0u : c.expected.empty() ? 1u : 2u);
    }
}

struct DiffCase {
    const char *name;
    Bytes old_value;
    Bytes new_value;
    int32_t iteration_limit; // small limits drive small pairs into the fallbacks
};

Bytes pseudo_random(size_t size, uint32_t seed, uint8_t mask) {
    Bytes out(size);
    for (uint8_t &byte : out) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16) & mask;
    }
    return out;
}

// Every `step`-th byte of `value` changed.
Bytes edited(Bytes value, size_t step) {
    for (size_t i = step / 2; i < value.size(); i += step) {
        value[i] = static_cast<uint8_t>(value[i] ^ 0x5A);
    }
    return value;
}

std::vector<DiffCase> diff_cases() {
    const Bytes hello = text_bytes("hello world");
    const Bytes base = pseudo_random(2000, 1, 0xFF);
    const Bytes short_base(base.begin(), base.begin() + 1000);
    const Bytes binary = pseudo_random(800, 2, 0x01);
    Bytes appended = base;
    appended.insert(appended.end(), hello.begin(), hello.end());
    Bytes shuffled(base.begin() + 1000, base.end());
    shuffled.insert(shuffled.end(), base.begin(), base.begin() + 1000);
    return {
        {"small edit", hello, text_bytes("hello, world"), 10000},
        {"appended", base, appended, 10000},
        {"unchanged", base, base, 10000},
        {"empty new value", base, {}, 10000},
        {"one byte", hello, text_bytes("h"), 10000},
        {"scattered edits", short_base, edited(short_base, 50), 10000},
        {"scattered edits past the limit", short_base, edited(short_base, 20), 16},
        {"two-letter alphabet past the limit", binary, edited(binary, 7), 8},
        {"rotated past the limit", base, shuffled, 4},
        {"unrelated", pseudo_random(1000, 3, 0xFF), pseudo_random(1000, 4, 0xFF), 10000},
    };
}

// The delta patches to the new value and is shorter than it, unless it is the
// replacement (or the unchanged form, for equal values).
void expect_valid_delta(const DiffCase &c, const ByteBuffer *delta) {
    core_alloc_fail_after(-1);
    const ByteBuffer old_view = view_of(c.old_value);
    ByteBuffer *patched = delta_patch(&old_view, delta);
    ASSERT_NE(patched, nullptr);
    EXPECT_EQ(bytes_of(patched), c.new_value);
    byte_buffer_free(patched);
    const Bytes bytes = bytes_of(delta);
    if (bytes.size() >= c.new_value.size()) {
        const size_t size = c.new_value.size();
        const size_t head = size < 24 ? 1 : size < 256 ? 2 : size < 65536 ? 3 : 5;
        EXPECT_EQ(bytes.size(), size + head);
        EXPECT_TRUE(std::equal(c.new_value.begin(), c.new_value.end(),
                               bytes.end() - static_cast<long>(c.new_value.size())));
    }
}

TEST(AllocFailure, DiffFailsCleanlyAtEveryAllocation) {
    for (const DiffCase &c : diff_cases()) {
        SCOPED_TRACE(c.name);
        const ByteBuffer old_view = view_of(c.old_value);
        const ByteBuffer new_view = view_of(c.new_value);
        // One thread: every run allocates in the same order.
        DiffSettings settings = diff_settings_default();
        settings.iteration_limit = c.iteration_limit;
        settings.worker_count = 1;
        ByteBuffer *unhindered =
            delta_diff_with_settings(nullptr, &old_view, &new_view, &settings);
        ASSERT_NE(unhindered, nullptr);
        const Bytes expected = bytes_of(unhindered);
        byte_buffer_free(unhindered);
        {
            // The unhindered delta is right: it patches to the new value.
            const ByteBuffer delta_view = view_of(expected);
            ByteBuffer *patched = delta_patch(&old_view, &delta_view);
            ASSERT_NE(patched, nullptr);
            EXPECT_EQ(bytes_of(patched), c.new_value);
            byte_buffer_free(patched);
        }
        fail_each_allocation(
            [&](bool only_once) {
                ByteBuffer *delta =
                    delta_diff_with_settings(nullptr, &old_view, &new_view, &settings);
                if (delta == nullptr) {
                    return false;
                }
                if (only_once) {
                    // A search that recovers may find another script, but never a wrong one.
                    expect_valid_delta(c, delta);
                } else {
                    EXPECT_EQ(bytes_of(delta), expected);
                }
                byte_buffer_free(delta);
                return true;
            },
            true);
    }
}

} // namespace
