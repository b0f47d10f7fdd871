// ByteBuffer: the delta engine's growable byte container, and the shape of a
// read-only view of bytes owned elsewhere (the engine never grows or frees a view).
//
// Invariants: `length` <= `capacity`; `data` is null exactly while `capacity` is 0;
// content only grows. Growth resizes the block to twice the needed size.
#pragma once

#include <cstdint>

struct ByteBuffer {
    uint8_t *data;
    uint64_t length;
    uint64_t capacity;
};

// A new empty buffer with no storage block; null when memory runs out.
ByteBuffer *byte_buffer_new();
// Exactly sized copy of `source`'s content; null for a null source or when memory runs out.
// An empty source gives an empty buffer without a storage block.
ByteBuffer *byte_buffer_copy(const ByteBuffer *source);
// Releases the storage block, then the record; null is ignored. Never call it on a view.
void byte_buffer_free(ByteBuffer *buffer);
// Address of content byte `offset` when [offset, offset + count) lies inside the
// content (count <= 0: only a storage block is required); else null.
uint8_t *byte_buffer_at(const ByteBuffer *buffer, int32_t offset, int32_t count);
// Appends: 0 on success, -1 when memory runs out (the buffer is then unchanged).
int32_t byte_buffer_append(ByteBuffer *buffer, const void *source, uint64_t count);
int32_t byte_buffer_push(ByteBuffer *buffer, uint8_t byte);
// Makes room for `capacity` bytes in all, exactly, without the doubling rule.
// 0 on success (also when the block is already large enough), -1 when memory runs out.
int32_t byte_buffer_reserve(ByteBuffer *buffer, uint64_t capacity);
