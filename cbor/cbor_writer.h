// CborWriter: CBOR data items (RFC 8949) collected in memory, one call per item
// or head. The writer knows nothing of nesting; callers give definite heads the
// right counts and close indefinite items with a break.
//
// Invariants: `data` is a heap block of exactly `length` bytes (null while
// nothing has been written); a failed write leaves the block and `length` as
// they were before that append.
#pragma once

#include <cstdint>

struct CborWriter {
    uint8_t *data;
    uint64_t length;
};

// Count or length that selects the indefinite-length start byte (9F, BF, 5F, 7F).
inline constexpr uint64_t CBOR_INDEFINITE = 0xFFFFFFFFFFFFFFFFull;

CborWriter *cbor_writer_new();
void cbor_writer_free(CborWriter *writer);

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
