#include "cbor/cbor_float.h"

#include <bit>
#include <cmath>
#include <cstddef>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"

namespace {

constexpr uint8_t HALF_BYTE = 0xF9;
constexpr uint8_t SINGLE_BYTE = 0xFA;
constexpr uint8_t DOUBLE_BYTE = 0xFB;
// The three candidates: 3 + 5 + 9 bytes.
constexpr size_t CANDIDATES_SIZE = 17;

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

// Appends the initial byte and the `size` low bytes of `argument`, most
// significant first, as one append: a failed width writes nothing.
int32_t write_width(CborWriter *writer, uint8_t initial_byte, uint64_t argument, size_t size) {
    uint8_t *room = cbor_write_room(writer, 1 + size);
    if (room == nullptr) {
        return -1;
    }
    cbor_head_put(room, initial_byte, argument, size);
    return 1;
}

// The next candidate read back through the reader's handlers, when it has the
// expected initial byte.
bool read_candidate(CborReader *reader, uint8_t initial_byte, CborItem *item) {
    return cbor_reader_view(reader, item) == 0 && item->initial_byte == initial_byte;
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

    // Decide by experiment: write all three widths, read them back, compare. The
    // scratch writer and reader live on the stack over a buffer that holds all
    // three candidates, so nothing here can fail and every value gets its
    // shortest form.
    uint8_t candidates[CANDIDATES_SIZE];
    CborWriter scratch;
    cbor_writer_init_fixed(&scratch, candidates, sizeof candidates);
    cbor_write_half(&scratch, value);
    cbor_write_single(&scratch, value);
    cbor_write_double(&scratch, value);
    CborReader reader;
    cbor_reader_init(&reader, scratch.data, scratch.length);
    CborItem half{};
    CborItem single{};
    CborItem wide{};
    const bool have_half = read_candidate(&reader, HALF_BYTE, &half);
    const bool have_single = read_candidate(&reader, SINGLE_BYTE, &single);
    const bool have_double = read_candidate(&reader, DOUBLE_BYTE, &wide);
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
