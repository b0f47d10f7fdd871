// Floats in the shortest of half, single and double width that keeps the value,
// decided by writing all three candidates and reading them back. The experiment
// runs on a writer and a reader over a buffer on the stack: it needs no heap and
// cannot fail, so every value is written in its shortest form.
//
// Everything here is inline, down to the writer's append and the reader's float
// handlers: the candidates then sit at fixed offsets of the stack buffer, their
// room and the reader's length checks fold away at compile time, and what is left
// is the experiment itself (convert, store, load, decode, compare).
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "cbor/cbor_writer.h"
#include "core/inline.h"

// The longest float item: FB and 8 bytes.
inline constexpr size_t CBOR_FLOAT_MAX = 9;

// The three candidates, half, single and double: 3 + 5 + 9 bytes.
inline constexpr size_t CBOR_FLOAT_CANDIDATES_SIZE = 17;

// Round to nearest single precision. Magnitudes from the midpoint between the
// largest single and 2^128 upwards round to infinity; the cast is only used below
// that, where its result is defined.
QM_ALWAYS_INLINE float cbor_float_to_single(double value) {
    const double overflow = 0x1.ffffffp127;
    if (std::fabs(value) >= overflow) {
        return std::signbit(value) ? -INFINITY : INFINITY;
    }
    return static_cast<float>(value);
}

// 16-bit argument of the half candidate. The low 13 mantissa bits are dropped
// and out-of-range exponents wrap; such a half never decodes to the single
// value, so it is never the one chosen.
QM_ALWAYS_INLINE uint16_t cbor_float_half_bits(double value) {
    const uint32_t single = std::bit_cast<uint32_t>(cbor_float_to_single(value));
    const uint32_t exponent = (single >> 23) & 0xFFu;
    const uint32_t mantissa = single & 0x7FFFFFu;
    const uint32_t top = single >> 16;
    if (exponent == 0xFFu) {
        return static_cast<uint16_t>(mantissa != 0 ? 0xFC00u : ((top & 0xFC00u) | 0x7C00u));
    }
    if (exponent == 0) {
        return static_cast<uint16_t>((top & 0x8000u) | (mantissa >> 13));
    }
    const uint32_t half_exponent = ((((exponent - 127u) & 0xFFu) + 15u) * 1024u) & 0xFFFFu;
    return static_cast<uint16_t>((top & 0x8000u) | half_exponent | (mantissa >> 13));
}

// Appends the initial byte and the `size` low bytes of `argument`, most
// significant first, as one append: 1, or -1 with nothing written.
QM_ALWAYS_INLINE int32_t cbor_float_write_width(CborWriter *writer, uint8_t initial_byte,
                                                uint64_t argument, size_t size) {
    uint8_t *room = cbor_write_room(writer, 1 + size);
    if (room == nullptr) {
        return -1;
    }
    cbor_head_put(room, initial_byte, argument, size);
    return 1;
}

// Each appends its initial byte and argument bytes as one append: 1 on success,
// -1 on failure (nothing appended).
QM_ALWAYS_INLINE int32_t cbor_write_half(CborWriter *writer, double value) {
    return cbor_float_write_width(writer, CBOR_HALF_BYTE, cbor_float_half_bits(value), 2);
}

QM_ALWAYS_INLINE int32_t cbor_write_single(CborWriter *writer, double value) {
    return cbor_float_write_width(writer, CBOR_SINGLE_BYTE,
                                  std::bit_cast<uint32_t>(cbor_float_to_single(value)), 4);
}

QM_ALWAYS_INLINE int32_t cbor_write_double(CborWriter *writer, double value) {
    return cbor_float_write_width(writer, CBOR_DOUBLE_BYTE, std::bit_cast<uint64_t>(value), 8);
}

// The next candidate read back through the reader's float handlers, when the
// width wrote it (`status` not negative) and it has the expected initial byte.
QM_ALWAYS_INLINE bool cbor_float_read_candidate(CborReader *reader, int32_t status,
                                                uint8_t initial_byte, CborItem *item) {
    return status >= 0 && cbor_reader_view_float(reader, item) == 0 &&
           item->initial_byte == initial_byte;
}

// Fixed three-byte forms of NaN and the infinities.
inline int32_t cbor_float_write_fixed(CborWriter *writer, uint8_t high, uint8_t low) {
    uint8_t *room = cbor_write_room(writer, 3);
    if (room == nullptr) {
        return -1;
    }
    room[0] = CBOR_HALF_BYTE;
    room[1] = high;
    room[2] = low;
    return 0;
}

// 0 for a fixed form (NaN, infinities), 1 for a candidate form, -1 when the
// write to `writer` fails (nothing of it is then kept).
inline int32_t cbor_write_float(CborWriter *writer, double value) {
    if (value != value) {
        return cbor_float_write_fixed(writer, 0x7E, 0x00);
    }
    if (((std::bit_cast<uint64_t>(value) >> 52) & 0x7FFu) == 0x7FFu) {
        return cbor_float_write_fixed(writer, value >= 0 ? 0x7C : 0xFC, 0x00);
    }

    // Decide by experiment: write all three widths, read them back, compare. The
    // scratch writer and reader live on the stack over a buffer that holds all
    // three candidates, so nothing here can fail and every value gets its
    // shortest form.
    uint8_t candidates[CBOR_FLOAT_CANDIDATES_SIZE];
    CborWriter scratch;
    cbor_writer_init_fixed(&scratch, candidates, sizeof candidates);
    const int32_t half_status = cbor_write_half(&scratch, value);
    const int32_t single_status = cbor_write_single(&scratch, value);
    const int32_t double_status = cbor_write_double(&scratch, value);
    CborReader reader;
    cbor_reader_init(&reader, scratch.data, scratch.length);
    CborItem half;
    CborItem single;
    CborItem wide;
    const bool have_half = cbor_float_read_candidate(&reader, half_status, CBOR_HALF_BYTE, &half);
    const bool have_single =
        cbor_float_read_candidate(&reader, single_status, CBOR_SINGLE_BYTE, &single);
    const bool have_double =
        cbor_float_read_candidate(&reader, double_status, CBOR_DOUBLE_BYTE, &wide);
    if (!have_double) {
        return -1; // unreachable: the buffer holds every candidate
    }
    if (have_single && single.value.real == wide.value.real) {
        if (have_half && half.value.real == single.value.real) {
            return cbor_write_half(writer, value);
        }
        return cbor_write_single(writer, value);
    }
    return cbor_write_double(writer, value);
}
