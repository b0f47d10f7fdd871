// CborWriter: CBOR data items (RFC 8949) collected in memory, one call per item
// or head. The writer knows nothing of nesting; callers give definite heads the
// right counts and close indefinite items with a break.
//
// Two kinds, one set of write operations:
// - A heap writer (cbor_writer_new, `capacity` 0): `data` is a heap block of
//   exactly `length` bytes (null while nothing has been written).
// - A fixed writer (cbor_writer_init_fixed): `data` is the caller's buffer of
//   `capacity` bytes, of which `length` are written; it never allocates, and a
//   write that does not fit fails. It is never passed to cbor_writer_free.
// Either way a failed write leaves `data` and `length` as they were before it:
// a head is one append, so no part of a failed head is kept (a string's
// head and content are two).
#pragma once

#include <cstdint>

#include "core/inline.h"

struct CborWriter {
    uint8_t *data;
    uint64_t length;
    uint64_t capacity; // 0: heap writer; else the size of a fixed writer's buffer
};

// Count or length that selects the indefinite-length start byte (9F, BF, 5F, 7F).
inline constexpr uint64_t CBOR_INDEFINITE = 0xFFFFFFFFFFFFFFFFull;

CborWriter *cbor_writer_new();
void cbor_writer_free(CborWriter *writer);
// Makes `writer` a fixed writer over `buffer` (`capacity` > 0 bytes), empty.
QM_ALWAYS_INLINE void cbor_writer_init_fixed(CborWriter *writer, uint8_t *buffer,
                                             uint64_t capacity) {
    writer->data = buffer;
    writer->length = 0;
    writer->capacity = capacity;
}

// cbor_write_room for a heap writer: resizes the block to hold `count` more bytes.
uint8_t *cbor_write_room_on_heap(CborWriter *writer, uint64_t count);

// Appends `count` (> 0) bytes for the caller to fill in at once, and returns their
// address; null, with nothing appended, when the writer is null, `count` is 0 or
// the bytes do not fit (memory, or a fixed writer's buffer). Every write below
// is one such append, so a failed write appends nothing. Inline, so that writes
// into a fixed writer of known size need no checks at run time.
QM_ALWAYS_INLINE uint8_t *cbor_write_room(CborWriter *writer, uint64_t count) {
    if (writer == nullptr || count == 0) {
        return nullptr;
    }
    if (writer->capacity == 0) {
        return cbor_write_room_on_heap(writer, count);
    }
    const uint64_t length = writer->length;
    if (count > writer->capacity - length) {
        return nullptr;
    }
    writer->length = length + count;
    return writer->data + length;
}
// Every write returns 0 on success and -1 when the writer is null or memory runs out.
int32_t cbor_write_byte(CborWriter *writer, uint8_t byte);
int32_t cbor_write_raw(CborWriter *writer, const void *source, uint64_t count);
int32_t cbor_write_head(CborWriter *writer, uint8_t initial_byte, uint64_t argument);
int32_t cbor_write_major(CborWriter *writer, uint8_t major_type, uint64_t argument);
int32_t cbor_write_uint(CborWriter *writer, uint64_t value);
int32_t cbor_write_negint(CborWriter *writer, int64_t value);
int32_t cbor_write_bytestring(CborWriter *writer, const void *source, uint64_t length);
int32_t cbor_write_textstring(CborWriter *writer, const void *source, uint64_t length);
int32_t cbor_write_array(CborWriter *writer, uint64_t count);
int32_t cbor_write_map(CborWriter *writer, uint64_t count);
int32_t cbor_write_break(CborWriter *writer);
int32_t cbor_write_false(CborWriter *writer);
int32_t cbor_write_true(CborWriter *writer);
int32_t cbor_write_null(CborWriter *writer);
