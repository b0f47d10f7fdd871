#include "delta/delta_items.h"

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/delta_format.h"

ByteBuffer *delta_unchanged() {
    ByteBuffer *delta = byte_buffer_new();
    if (delta != nullptr && byte_buffer_push(delta, UNCHANGED_DELTA) != 0) {
        byte_buffer_free(delta);
        return nullptr;
    }
    return delta;
}

ByteBuffer *make_replacement_delta(const ByteBuffer *new_value) {
    if (!delta_value_fits(new_value)) {
        return nullptr;
    }
    uint8_t head[DELTA_ITEM_HEADS_MAX];
    const size_t head_size = delta_put_literal_head(head, new_value->length);
    ByteBuffer *delta = byte_buffer_new();
    // The head and the value go straight into a block of the exact size: no
    // second copy of the value, and no block of twice its size for the caller.
    if (delta == nullptr || byte_buffer_reserve(delta, head_size + new_value->length) != 0 ||
        byte_buffer_append(delta, head, head_size) != 0 ||
        byte_buffer_append(delta, new_value->data, new_value->length) != 0) {
        byte_buffer_free(delta);
        return nullptr;
    }
    return delta;
}

ByteBuffer *delta_within_size(ByteBuffer *delta, const ByteBuffer *new_value) {
    if (delta == nullptr || delta->length < new_value->length) {
        return delta;
    }
    byte_buffer_free(delta);
    return make_replacement_delta(new_value);
}
