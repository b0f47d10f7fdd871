// Exhausted memory: for every N across a whole run, the allocation after N
// successes fails (and every one after it), and the run must fail cleanly: a
// failure result, no write through a null block, nothing leaked (the tests run
// under LeakSanitizer), and never a success with wrong output. Once N covers
// every allocation the run needs, it succeeds with the unhindered output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cbor/cbor.h"
#include "core/memory.h"
#include "delta/delta.h"

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header does not come with every compiler).
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *block);
#define QM_HAVE_ALLOCATED_SIZE 1
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// Runs `attempt` once unhindered to count its allocations, then once for every
// failure point. `attempt` reports success and checks its own output; when
// `must_fail` is set, a run with a failed allocation may not succeed at all.
void fail_each_allocation(const std::function<bool()> &attempt, bool must_fail) {
    const uint64_t before = core_alloc_count();
    ASSERT_TRUE(attempt());
    const uint64_t needed = core_alloc_count() - before;
    ASSERT_GT(needed, 0u);
    for (uint64_t n = 0; n <= needed; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(needed) + " fails");
        core_alloc_fail_after(static_cast<int64_t>(n));
        const bool succeeded = attempt();
        core_alloc_fail_after(-1);
        if (n == needed) {
            EXPECT_TRUE(succeeded);
        } else if (must_fail) {
            EXPECT_FALSE(succeeded);
        }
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
    const double floats[] = {1.5, 0.1, 65504.0, 1e300, -0.0, 3.4028234663852886e38, NAN, -INFINITY};
    bool ok = cbor_write_array(w, CBOR_INDEFINITE) == 0 && cbor_write_uint(w, 23) == 0 &&
              cbor_write_uint(w, 255) == 0 && cbor_write_uint(w, 65536) == 0 &&
              cbor_write_uint(w, UINT64_MAX) == 0 && cbor_write_negint(w, -1) == 0 &&
              cbor_write_negint(w, INT64_MIN) == 0 && cbor_write_map(w, 2) == 0 &&
              cbor_write_textstring(w, text, sizeof text - 1) == 0 &&
              cbor_write_bytestring(w, blob, sizeof blob) == 0 && cbor_write_textstring(w, "", 0) == 0 &&
              cbor_write_array(w, 3) == 0 && cbor_write_true(w) == 0 && cbor_write_false(w) == 0 &&
              cbor_write_null(w) == 0 && cbor_write_bytestring(w, nullptr, CBOR_INDEFINITE) == 0 &&
              cbor_write_bytestring(w, blob, 1) == 0 && cbor_write_break(w) == 0;
    for (double value : floats) {
        ok = ok && cbor_write_float(w, value) >= 0;
    }
    return ok && cbor_write_break(w) == 0;
}

Bytes contents(const CborWriter *writer) {
    return writer->length == 0 ? Bytes{} : Bytes(writer->data, writer->data + writer->length);
}

TEST(AllocFailure, WriterWithFloatsFailsCleanlyAtEveryAllocation) {
    Bytes expected;
    {
        CborWriter *writer = cbor_writer_new();
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(write_document(writer));
        expected = contents(writer);
        cbor_writer_free(writer);
    }
    fail_each_allocation(
        [&] {
            CborWriter *writer = cbor_writer_new();
            if (writer == nullptr) {
                return false;
            }
            const bool ok = write_document(writer);
            expect_exact_block(writer);
            const Bytes written = contents(writer);
            // Whatever was written before the failure is the start of the document.
            EXPECT_LE(written.size(), expected.size());
            EXPECT_TRUE(std::equal(written.begin(), written.end(), expected.begin()));
            if (ok) {
                EXPECT_EQ(written, expected);
            }
            cbor_writer_free(writer);
            return ok;
        },
        true);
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
        const bool has_copy = (item->major_type == 2 || item->major_type == 3) && item->value.bytes != nullptr;
        if (has_copy) {
            record.value = 0;
            record.copy.assign(item->value.bytes, item->value.bytes + item->length + (item->major_type == 3));
        }
        items->push_back(record);
        cbor_item_free(item);
    }
    const bool complete = cbor_reader_remaining(reader) == 0;
    cbor_reader_free(reader);
    return complete;
}

TEST(AllocFailure, ReaderFailsCleanlyAtEveryAllocation) {
    Bytes input;
    {
        CborWriter *writer = cbor_writer_new();
        ASSERT_NE(writer, nullptr);
        ASSERT_TRUE(write_document(writer));
        input = contents(writer);
        cbor_writer_free(writer);
    }
    std::vector<ReadItem> expected;
    ASSERT_TRUE(read_all(input, &expected));
    fail_each_allocation(
        [&] {
            std::vector<ReadItem> items;
            const bool ok = read_all(input, &items);
            // Items handed out before the failure are the right ones.
            EXPECT_LE(items.size(), expected.size());
            EXPECT_TRUE(std::equal(items.begin(), items.end(), expected.begin()));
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

Bytes buffer_contents(const ByteBuffer *buffer) {
    return buffer->length == 0 ? Bytes{} : Bytes(buffer->data, buffer->data + buffer->length);
}

Bytes text_bytes(const char *text) { return Bytes(text, text + std::char_traits<char>::length(text)); }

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
        {"edit script", hello, {0x00, 0x05, 0x41, 0x2C, 0x06, 0x05}, PATCH_OK, text_bytes("hello,world")},
        {"unchanged", hello, {0xF6}, PATCH_OK, hello},
        {"indefinite string", hello, {0x5F, 0x41, 0x61, 0x41, 0x62, 0xFF, 0x00, 0x01}, PATCH_OK, text_bytes("abh")},
        {"skipped items", hello, {0x82, 0x00, 0x05, 0xC2, 0x20, 0xF5, 0x63, 0x21, 0x21, 0x21}, PATCH_OK,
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
        fail_each_allocation(
            [&] {
                PatchError error{};
                ByteBuffer *result = delta_patch_checked(&old_view, &delta_view, &error);
                EXPECT_EQ(result != nullptr, error.code == PATCH_OK);
                if (error.code != PATCH_NO_MEMORY) {
                    EXPECT_EQ(error.code, c.code);
                }
                if (result != nullptr) {
                    EXPECT_EQ(buffer_contents(result), c.expected);
                }
                byte_buffer_free(result);
                return error.code == c.code;
            },
            c.code == PATCH_OK);
    }
}

} // namespace
