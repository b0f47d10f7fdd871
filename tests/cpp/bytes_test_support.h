// Byte vectors for comparing what the core wrote with what a test expects.
#pragma once

#include <cstdint>
#include <vector>

#include "cbor/cbor_writer.h"
#include "delta/byte_buffer.h"

using Bytes = std::vector<uint8_t>;

// The written bytes; an empty writer or buffer has no block to read.
inline Bytes bytes_of(const CborWriter *writer) {
    return writer->length == 0 ? Bytes{} : Bytes(writer->data, writer->data + writer->length);
}

inline Bytes bytes_of(const ByteBuffer *buffer) {
    return buffer->length == 0 ? Bytes{} : Bytes(buffer->data, buffer->data + buffer->length);
}
