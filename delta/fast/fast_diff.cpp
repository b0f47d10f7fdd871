#include "delta/fast/fast_diff.h"

#include <cstring>

#include "delta/delta_items.h"
#include "delta/fast/fast_parse.h"
#include "delta/fast/fast_table.h"
#include "delta/fast/fast_writer.h"

namespace {

bool equal_values(const ByteBuffer *old_value, const ByteBuffer *new_value) {
    return old_value->length == new_value->length &&
           (new_value->length == 0 ||
            std::memcmp(old_value->data, new_value->data, new_value->length) == 0);
}

// The matcher's delta; null when memory runs out, and an empty buffer when the
// delta would not be shorter than the new value.
ByteBuffer *matched_delta(const ByteBuffer *old_value, const ByteBuffer *new_value) {
    FastTable *table = fast_table_new(old_value->data, static_cast<int32_t>(old_value->length));
    FastWriter *writer = table != nullptr ? fast_writer_new(new_value->length) : nullptr;
    ByteBuffer *delta = nullptr;
    if (writer != nullptr) {
        const bool written = fast_parse(table, old_value, new_value, writer);
        delta = written ? fast_writer_take(writer) : byte_buffer_new();
    }
    fast_writer_free(writer);
    fast_table_free(table);
    return delta;
}

} // namespace

ByteBuffer *delta_diff_fast(const ByteBuffer *old_value, const ByteBuffer *new_value) {
    if (!delta_value_fits(old_value) || !delta_value_fits(new_value)) {
        return nullptr;
    }
    if (equal_values(old_value, new_value)) {
        return delta_within_size(delta_unchanged(), new_value);
    }
    ByteBuffer *delta = matched_delta(old_value, new_value);
    // An empty delta is no delta: only a new value of 0 bytes could have it.
    if (delta != nullptr && delta->length == 0) {
        byte_buffer_free(delta);
        delta = make_replacement_delta(new_value);
    }
    return delta;
}
