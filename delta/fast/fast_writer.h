// FastWriter: the fast matcher's output, written in the delta format (byte
// strings of new bytes and copies of old ones, shortest heads) into one block
// reserved up front at the new value's length.
//
// Invariant: the output stays strictly shorter than the new value. An item that
// would make it as long is refused and the writer is spent: the caller then owes
// the replacement delta, as the exact diff does. The block is never grown, so
// the reservation is the writer's whole memory and is touched only as far as it
// is written.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"

struct FastWriter {
    ByteBuffer *output;
    uint64_t limit; // the new value's length: the output stays below it
    bool spent;     // an item was refused; nothing more is written
};

// A writer for a new value of `new_length` bytes; null when memory runs out.
FastWriter *fast_writer_new(uint64_t new_length);
// Releases the output, then the record; null is ignored.
void fast_writer_free(FastWriter *writer);

// Each appends one operation: the `length` (at least 1) new bytes at `bytes` as a
// byte string, or a copy of `length` (at least 1) old bytes from `offset`. False,
// with nothing written, when the writer is spent or the output would reach the limit.
bool fast_writer_literal(FastWriter *writer, const uint8_t *bytes, uint64_t length);
bool fast_writer_copy(FastWriter *writer, uint64_t offset, uint64_t length);

// Hands the output to the caller, cut to its length (the uncut block when the cut
// fails), and leaves the writer without one.
ByteBuffer *fast_writer_take(FastWriter *writer);
