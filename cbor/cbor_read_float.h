// The reader's handlers for the float items F9 (half), FA (single) and FB
// (double), which decode into the item's `value.real`. They are the entries of
// cbor_read_table for those bytes; being inline, they also serve the float
// encoding, which reads its candidates back through them with every step in view
// of the compiler.
#pragma once

#include <bit>
#include <cstdint>

#include "cbor/cbor_reader.h"
#include "core/inline.h"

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
