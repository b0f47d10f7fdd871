// CborReader: pull reader over a byte range, one item head per call, dispatched
// on the initial byte through a table of 256 handlers. Flat: array and map heads
// give their counts and their elements follow as items of their own.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

#include "core/byte_order.h"
#include "core/inline.h"

struct CborReader {
    const uint8_t *start;
    uint64_t length;
    const uint8_t *cursor;
    int32_t in_indefinite;
    int32_t borrow_strings; // set only while cbor_reader_view reads an item
};

union CborItemValue {
    uint64_t uint;       // major type 0: the argument
    int64_t sint;        // major type 1: the bitwise complement of the argument
    double real;         // floats, decoded
    uint8_t *bytes;      // definite strings from cbor_reader_next: owned heap copy
                         // (text gets a trailing 0)
    const uint8_t *view; // definite strings from cbor_reader_view: the content in the input
};

struct CborItem {
    uint8_t initial_byte;
    int32_t major_type;
    CborItemValue value;
    uint64_t length; // string bytes, array elements, map pairs; all ones when indefinite
};

CborReader *cbor_reader_new(const uint8_t *start, uint64_t length);
void cbor_reader_free(CborReader *reader);
// Sets up a reader in storage of the caller's (a stack record, never freed).
QM_ALWAYS_INLINE void cbor_reader_init(CborReader *reader, const uint8_t *start, uint64_t length) {
    reader->start = start;
    reader->length = length;
    reader->cursor = start;
    reader->in_indefinite = 0;
    reader->borrow_strings = 0;
}
// Next item, owned by the caller, or null at the end of the input, when the item
// at the cursor cannot be read, or when memory runs out.
CborItem *cbor_reader_next(CborReader *reader);
// Next item into the caller's `item`, through the same handlers but without any
// allocation: a definite string's `value.view` points at its content in the input
// (no terminator), valid while the input is. 0, or -1 at the end of the input or
// when the item at the cursor cannot be read. Never pass `item` to cbor_item_free.
int32_t cbor_reader_view(CborReader *reader, CborItem *item);
// Unread bytes, counted in 64 bits.
uint64_t cbor_reader_remaining(const CborReader *reader);
void cbor_item_free(CborItem *item);

// The initial bytes the reader does not implement: it writes a diagnostic line
// for each (cbor_print_unimplemented) and skips it. Exported for decoders that
// read heads without the reader (patch), so that they report the same bytes.
extern const std::array<bool, 256> cbor_unimplemented_bytes;
// The one diagnostic line, "Unimplemented CBOR code: %02x", on standard error.
void cbor_print_unimplemented(uint8_t initial_byte);

// Reads the rest of the item whose initial byte is at the cursor into `item`,
// moving the cursor past what it consumed: 0 on success, -1 on failure.
using CborReadHandler = int32_t (*)(CborReader *reader, CborItem *item);
// One handler per initial byte; constant, built at compile time.
extern const std::array<CborReadHandler, 256> cbor_read_table;

// Building blocks of the handlers, inline so that a caller that reaches a handler
// directly (the float encoding) sees the whole read.

// Unread bytes of a reader that is not null.
QM_ALWAYS_INLINE uint64_t cbor_reader_unread(const CborReader *reader) {
    return reader->length - static_cast<uint64_t>(reader->cursor - reader->start);
}

// Steps over the initial byte, then takes `count` (1, 2, 4 or 8) argument bytes,
// most significant first, into `argument`: 0, or -1 when fewer are left, with the
// cursor just past the initial byte.
QM_ALWAYS_INLINE int32_t cbor_read_argument(CborReader *reader, unsigned count,
                                            uint64_t *argument) {
    reader->cursor += 1;
    if (cbor_reader_unread(reader) < count) {
        return -1;
    }
    switch (count) {
    case 1:
        *argument = reader->cursor[0];
        break;
    case 2:
        *argument = core_load_big_endian<uint16_t>(reader->cursor);
        break;
    case 4:
        *argument = core_load_big_endian<uint32_t>(reader->cursor);
        break;
    default:
        *argument = core_load_big_endian<uint64_t>(reader->cursor);
        break;
    }
    reader->cursor += count;
    return 0;
}

// The handlers for the float items F9 (half), FA (single) and FB (double), which
// decode into the item's `value.real`. They are the entries of cbor_read_table for
// those bytes; being inline, they also serve the float encoding, which reads its
// candidates back through them with every step in view of the compiler.

inline constexpr uint8_t CBOR_HALF_BYTE = 0xF9;
inline constexpr uint8_t CBOR_SINGLE_BYTE = 0xFA;
inline constexpr uint8_t CBOR_DOUBLE_BYTE = 0xFB;

inline constexpr uint64_t CBOR_DOUBLE_SIGN = 0x8000000000000000ull;
inline constexpr uint64_t CBOR_DOUBLE_INFINITY = 0x7FF0000000000000ull;
inline constexpr uint64_t CBOR_DOUBLE_QUIET_NAN = 0x7FF8000000000000ull;

// Half precision as RFC 8949 Appendix D decodes it; a NaN loses its payload.
// Scaling by a power of two is exact, so no rounding enters. All three cases are
// worked out and one is picked, so that varied input costs selects, not branches
// that the processor mispredicts.
QM_ALWAYS_INLINE uint64_t cbor_half_to_double_bits(uint64_t half) {
    const unsigned exponent = (half >> 10) & 0x1Fu;
    const uint64_t mantissa = half & 0x3FFu;
    const uint64_t subnormal = std::bit_cast<uint64_t>(static_cast<double>(mantissa) * 0x1p-24);
    // (mantissa + 1024) * 2^(exponent - 25), the power of two built from its bits.
    const double scale = std::bit_cast<double>((uint64_t{exponent} + 1023 - 25) << 52);
    const uint64_t normal = std::bit_cast<uint64_t>(static_cast<double>(mantissa + 1024) * scale);
    const uint64_t special = mantissa == 0 ? CBOR_DOUBLE_INFINITY : CBOR_DOUBLE_QUIET_NAN;
    const uint64_t bits = exponent == 0 ? subnormal : exponent < 31 ? normal : special;
    return bits ^ ((half & 0x8000u) << 48); // the sign bit moves to bit 63
}

// Single precision widened exactly; the infinity and the quiet NaN 7FFC0000 map to
// the double infinity and quiet NaN.
QM_ALWAYS_INLINE uint64_t cbor_single_to_double_bits(uint64_t single) {
    if (single == 0x7F800000u) {
        return CBOR_DOUBLE_INFINITY;
    }
    if (single == 0x7FFC0000u) {
        return CBOR_DOUBLE_QUIET_NAN;
    }
    const float narrow = std::bit_cast<float>(static_cast<uint32_t>(single));
    return std::bit_cast<uint64_t>(static_cast<double>(narrow));
}

QM_ALWAYS_INLINE int32_t cbor_read_half(CborReader *reader, CborItem *item) {
    uint64_t half = 0;
    if (cbor_read_argument(reader, 2, &half) != 0) {
        return -1;
    }
    item->value.uint = cbor_half_to_double_bits(half);
    return 0;
}

QM_ALWAYS_INLINE int32_t cbor_read_single(CborReader *reader, CborItem *item) {
    uint64_t single = 0;
    if (cbor_read_argument(reader, 4, &single) != 0) {
        return -1;
    }
    item->value.uint = cbor_single_to_double_bits(single);
    return 0;
}

QM_ALWAYS_INLINE int32_t cbor_read_double(CborReader *reader, CborItem *item) {
    return cbor_read_argument(reader, 8, &item->value.uint);
}

// Reads the float item at the cursor into `item` as cbor_reader_view would, with
// the table's handler for its initial byte called directly: 0, or -1 at the end of
// the input, when the item's bytes run past it, or when the item is not a float.
QM_ALWAYS_INLINE int32_t cbor_reader_view_float(CborReader *reader, CborItem *item) {
    *item = CborItem{};
    if (cbor_reader_unread(reader) == 0) {
        return -1;
    }
    item->initial_byte = *reader->cursor;
    item->major_type = item->initial_byte >> 5;
    switch (item->initial_byte) {
    case CBOR_HALF_BYTE:
        return cbor_read_half(reader, item);
    case CBOR_SINGLE_BYTE:
        return cbor_read_single(reader, item);
    case CBOR_DOUBLE_BYTE:
        return cbor_read_double(reader, item);
    default:
        return -1;
    }
}
