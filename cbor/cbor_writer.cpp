/*
 * Appends CBOR heads and content to a heap buffer the CborWriter owns, and each write returns 0 or
 * -1. Integers, strings, arrays and maps go through cbor_write_major, which sizes the head from
 * its argument. cbor_write_head instead takes the width from the caller's initial byte. An
 * indefinite string, array or map is only its start byte: the caller then writes its chunks or
 * elements, then cbor_write_break.
 */
#include "cbor/cbor_writer.h"

#include <cstddef>
#include <cstring>

#include "cbor/cbor_head.h"
#include "core/memory.h"

namespace {

// A count of CBOR_INDEFINITE gives the single start byte; any other count a head.
int32_t write_counted_head(CborWriter *writer, uint8_t major_type, uint64_t count) {
    // The start byte puts the major type in the top three bits with additional information 31: an
    // array gives 0x9F, a map 0xBF.
    if (count == CBOR_INDEFINITE) {
        return cbor_write_byte(
            writer, static_cast<uint8_t>((static_cast<unsigned>(major_type) << 5) | 31u));
    }
    return cbor_write_major(writer, major_type, count);
}

int32_t write_string(CborWriter *writer, uint8_t major_type, const void *source, uint64_t length) {
    if (write_counted_head(writer, major_type, length) != 0) {
        return -1;
    }
    // An indefinite string's start byte has no content of its own; its chunks are definite strings
    // written after it.
    if (length == CBOR_INDEFINITE) {
        return 0;
    }
    return cbor_write_raw(writer, source, length);
}

} // namespace

CborWriter *cbor_writer_new() {
    // Zeroed, so there is no buffer and length is 0 until the first write.
    return static_cast<CborWriter *>(core_alloc_zeroed(1, sizeof(CborWriter)));
}

void cbor_writer_free(CborWriter *writer) {
    if (writer == nullptr) {
        return;
    }
    core_free(writer->data);
    core_free(writer);
}

int32_t cbor_write_byte(CborWriter *writer, uint8_t byte) {
    uint8_t *room = cbor_write_room(writer, 1);
    if (room == nullptr) {
        return -1;
    }
    *room = byte;
    return 0;
}

uint8_t *cbor_write_room_on_heap(CborWriter *writer, uint64_t count) {
    const uint64_t length = writer->length;
    // length + count must not wrap, so it is checked against SIZE_MAX before adding. The block
    // grows to exactly that sum: 10 bytes plus 3 give a 13-byte block and a pointer to offset 10.
    if (count > SIZE_MAX - length) {
        return nullptr;
    }
    auto *grown = static_cast<uint8_t *>(core_realloc(writer->data, length + count));
    // On failure, data and length keep their old values.
    if (grown == nullptr) {
        return nullptr;
    }
    writer->data = grown;
    writer->length = length + count;
    return grown + length;
}

int32_t cbor_write_raw(CborWriter *writer, const void *source, uint64_t count) {
    // A null source is accepted only for an empty write.
    if (writer == nullptr || (count > 0 && source == nullptr)) {
        return -1;
    }
    if (count == 0) {
        // Nothing to append; resizing would leave a block longer than `length`.
        return 0;
    }
    uint8_t *room = cbor_write_room(writer, count);
    if (room == nullptr) {
        return -1;
    }
    std::memcpy(room, source, count);
    return 0;
}

int32_t cbor_write_head(CborWriter *writer, uint8_t initial_byte, uint64_t argument) {
    // The additional information in initial_byte fixes the head's width. With no argument bytes,
    // the argument's low byte is merged into the initial byte.
    const size_t size = cbor_argument_bytes(initial_byte & 0x1Fu);
    if (size == 0) {
        return cbor_write_byte(writer, static_cast<uint8_t>(initial_byte | (argument & 0xFFu)));
    }
    uint8_t *room = cbor_write_room(writer, 1 + size);
    if (room == nullptr) {
        return -1;
    }
    cbor_head_put(room, initial_byte, argument, size);
    return 0;
}

int32_t cbor_write_major(CborWriter *writer, uint8_t major_type, uint64_t argument) {
    // A major type has three bits, so 8 and above cannot be encoded.
    if (major_type > 7) {
        return -1;
    }
    // The room requested is the head length that cbor_head_length gives for this argument, which
    // cbor_head_encode then fills.
    uint8_t *room = cbor_write_room(writer, cbor_head_length(argument));
    if (room == nullptr) {
        return -1;
    }
    cbor_head_encode(room, major_type, argument);
    return 0;
}

int32_t cbor_write_uint(CborWriter *writer, uint64_t value) {
    return cbor_write_major(writer, 0, value);
}

int32_t cbor_write_negint(CborWriter *writer, int64_t value) {
    // The argument is the bitwise complement, n in -1 - n: -1 gives 0, -10 gives 9.
    return cbor_write_major(writer, 1, ~static_cast<uint64_t>(value));
}

int32_t cbor_write_bytestring(CborWriter *writer, const void *source, uint64_t length) {
    return write_string(writer, 2, source, length);
}

int32_t cbor_write_textstring(CborWriter *writer, const void *source, uint64_t length) {
    return write_string(writer, 3, source, length);
}

int32_t cbor_write_array(CborWriter *writer, uint64_t count) {
    return write_counted_head(writer, 4, count);
}

int32_t cbor_write_map(CborWriter *writer, uint64_t count) {
    return write_counted_head(writer, 5, count);
}

int32_t cbor_write_break(CborWriter *writer) {
    // 0xFF closes the innermost indefinite string, array or map.
    return cbor_write_byte(writer, 0xFF);
}

int32_t cbor_write_false(CborWriter *writer) {
    // This is major type 7 with additional information 20, the simple value false. True and null
    // follow as 21 and 22, that is 0xF5 and 0xF6.
    return cbor_write_byte(writer, 0xF4);
}

int32_t cbor_write_true(CborWriter *writer) {
    return cbor_write_byte(writer, 0xF5);
}

int32_t cbor_write_null(CborWriter *writer) {
    return cbor_write_byte(writer, 0xF6);
}
