#include "cbor/cbor_float.h"

#include <bit>
#include <cmath>

#include "cbor/cbor_reader.h"
#include "core/memory.h"

namespace {

constexpr uint8_t HALF_BYTE = 0xF9;
constexpr uint8_t SINGLE_BYTE = 0xFA;
constexpr uint8_t DOUBLE_BYTE = 0xFB;

// Round to nearest single precision. Magnitudes from the midpoint between the
// largest single and 2^128 upwards round to infinity; the cast is only used below
// that, where its result is defined.
float to_single(double value) {
    const double overflow = 0x1.ffffffp127;
    if (std::fabs(value) >= overflow) {
        return std::signbit(value) ? -INFINITY : INFINITY;
    }
    return static_cast<float>(value);
}

// 16-bit argument of the half candidate. The low 13 mantissa bits are dropped
// and out-of-range exponents wrap; such a half never decodes to the single
// value, so it is never the one chosen.
uint16_t half_bits(double value) {
    const uint32_t single = std::bit_cast<uint32_t>(to_single(value));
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

// Appends the initial byte, then the `size` low bytes of `argument`, most significant first.
int32_t write_width(CborWriter *writer, uint8_t initial_byte, uint64_t argument, unsigned size) {
    if (cbor_write_byte(writer, initial_byte) != 0) {
        return -1;
    }
    uint8_t bytes[8];
    for (unsigned i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(argument >> (8 * (size - 1 - i)));
    }
    if (cbor_write_raw(writer, bytes, size) != 0) {
        return -1;
    }
    return 1;
}

// Next item when its candidate was written and it reads back with the expected
// initial byte; a candidate cut short by a failed write leaves the rest out of step.
CborItem *read_candidate(CborReader *reader, int32_t status, uint8_t initial_byte) {
    if (status < 0 || reader == nullptr) {
        return nullptr;
    }
    CborItem *item = cbor_reader_next(reader);
    if (item != nullptr && item->initial_byte != initial_byte) {
        cbor_item_free(item);
        return nullptr;
    }
    return item;
}

// The widest candidate that keeps the value decides; null double means no decision.
int32_t write_chosen(CborWriter *writer, double value, const CborItem *half,
                     const CborItem *single, const CborItem *wide) {
    if (wide == nullptr) {
        return -1;
    }
    if (single != nullptr && single->value.real == wide->value.real) {
        if (half != nullptr && half->value.real == single->value.real) {
            return cbor_write_half(writer, value);
        }
        return cbor_write_single(writer, value);
    }
    return cbor_write_double(writer, value);
}

} // namespace

int32_t cbor_write_half(CborWriter *writer, double value) {
    return write_width(writer, HALF_BYTE, half_bits(value), 2);
}

int32_t cbor_write_single(CborWriter *writer, double value) {
    return write_width(writer, SINGLE_BYTE, std::bit_cast<uint32_t>(to_single(value)), 4);
}

int32_t cbor_write_double(CborWriter *writer, double value) {
    return write_width(writer, DOUBLE_BYTE, std::bit_cast<uint64_t>(value), 8);
}

int32_t cbor_write_float(CborWriter *writer, double value) {
    if (value != value) {
        const uint8_t nan[] = {HALF_BYTE, 0x7E, 0x00};
        return cbor_write_raw(writer, nan, sizeof nan);
    }
    if (((std::bit_cast<uint64_t>(value) >> 52) & 0x7FFu) == 0x7FFu) {
        const uint8_t infinity[] = {HALF_BYTE, static_cast<uint8_t>(value >= 0 ? 0x7C : 0xFC),
                                    0x00};
        return cbor_write_raw(writer, infinity, sizeof infinity);
    }

    // Decide by experiment: write all three widths, read them back, compare.
    CborWriter *scratch = cbor_writer_new();
    const int32_t half_status = cbor_write_half(scratch, value);
    const int32_t single_status = cbor_write_single(scratch, value);
    const int32_t double_status = cbor_write_double(scratch, value);
    CborReader *reader =
        scratch == nullptr ? nullptr : cbor_reader_new(scratch->data, scratch->length);
    CborItem *half = read_candidate(reader, half_status, HALF_BYTE);
    CborItem *single = read_candidate(reader, single_status, SINGLE_BYTE);
    CborItem *wide = read_candidate(reader, double_status, DOUBLE_BYTE);

    const int32_t status = write_chosen(writer, value, half, single, wide);

    cbor_item_free(half);
    cbor_item_free(single);
    cbor_item_free(wide);
    cbor_reader_free(reader);
    cbor_writer_free(scratch);
    return status;
}
