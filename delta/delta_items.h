// The delta's items and its whole forms, written the same way by both differs:
// a literal is a byte string of new bytes, a copy two unsigned integers (old
// offset, then length), each with the shortest head; the whole delta is F6 for
// an unchanged value, the replacement (the new value as one byte string), or
// items, and only the replacement may be as long as the new value.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cbor/cbor_head.h"
#include "delta/byte_buffer.h"
#include "delta/delta_format.h"

// Room for the heads of one item: a literal's one head or a copy's two.
inline constexpr size_t DELTA_ITEM_HEADS_MAX = 2 * CBOR_HEAD_MAX;

// Bytes a literal of `length` new bytes takes in the delta: its head and the bytes
// (the sum wraps only for lengths within 9 of 2^64).
constexpr uint64_t delta_literal_size(uint64_t length) {
    return cbor_head_length(length) + length;
}

// Bytes a copy of `length` old bytes from `offset` takes: its two heads.
constexpr uint64_t delta_copy_size(uint64_t offset, uint64_t length) {
    return cbor_head_length(offset) + cbor_head_length(length);
}

// Writes the head of a literal of `length` bytes to `out` (room for
// DELTA_ITEM_HEADS_MAX bytes); returns its size. The bytes follow it.
inline size_t delta_put_literal_head(uint8_t *out, uint64_t length) {
    return cbor_head_encode(out, 2, length);
}

// Writes a copy of `length` old bytes from `offset` to `out` (room for
// DELTA_ITEM_HEADS_MAX bytes); returns its size.
inline size_t delta_put_copy(uint8_t *out, uint64_t offset, uint64_t length) {
    const size_t size = cbor_head_encode(out, 0, offset);
    return size + cbor_head_encode(out + size, 0, length);
}

// Size of the shortest head carrying |value|: 1, 2, 3 or 5; 9 for INT32_MIN.
// Inline: the edit script's costs ask it several times per item.
inline int32_t cbor_head_size(int32_t value) {
    if (value == INT32_MIN) {
        return 9;
    }
    const int32_t magnitude = value < 0 ? -value : value;
    return static_cast<int32_t>(cbor_head_length(static_cast<uint64_t>(magnitude)));
}

// True for a value that a differ takes: present and at most DELTA_MAX_VALUE_LENGTH
// bytes, since positions and lengths are signed 32-bit.
inline bool delta_value_fits(const ByteBuffer *value) {
    return value != nullptr && value->length <= DELTA_MAX_VALUE_LENGTH;
}

// A new buffer holding the delta of an unchanged value (F6); null when memory runs out.
ByteBuffer *delta_unchanged();
// A new buffer holding the whole new value as one byte string; null when the
// value does not fit or memory runs out.
ByteBuffer *make_replacement_delta(const ByteBuffer *new_value);
// The size rule: `delta` (owned; may be null) when it is shorter than
// `new_value`, else the replacement delta in its place (`delta` is freed).
ByteBuffer *delta_within_size(ByteBuffer *delta, const ByteBuffer *new_value);
