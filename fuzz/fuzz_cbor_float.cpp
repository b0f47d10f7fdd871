// Shortest float encoding over arbitrary doubles: the written item must read back
// to the same double (NaN to a NaN), in the narrowest of half, single and double
// width that holds it exactly. Half is taken for zeros and normal half values
// only (checked against a table of them); a value that half precision holds only
// as a subnormal goes to single. A fixed writer gives the same bytes.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "cbor/cbor_float.h"
#include "cbor/cbor_reader.h"
#include "fuzz/fuzz_input.h"

namespace {

// The bits of both zeros and every normal half value, widened to double.
std::unordered_set<uint64_t> half_values() {
    std::unordered_set<uint64_t> values;
    for (uint32_t h = 0; h < 0x10000; ++h) {
        const uint32_t exponent = (h >> 10) & 0x1F;
        const uint32_t mantissa = h & 0x3FF;
        if (exponent == 31 || (exponent == 0 && mantissa != 0)) {
            continue;
        }
        double value = exponent == 0
                           ? std::ldexp(mantissa, -24)
                           : std::ldexp(mantissa + 1024, static_cast<int>(exponent) - 25);
        values.insert(std::bit_cast<uint64_t>((h & 0x8000) != 0 ? -value : value));
    }
    return values;
}

size_t expected_size(double value) {
    static const std::unordered_set<uint64_t> halves = half_values();
    if (std::isnan(value) || std::isinf(value) ||
        halves.count(std::bit_cast<uint64_t>(value)) != 0) {
        return 3;
    }
    const float single = static_cast<float>(value);
    return static_cast<double>(single) == value ? 5 : 9;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < sizeof(double)) {
        return 0;
    }
    double value = 0;
    std::memcpy(&value, data, sizeof value);
    CborWriter *writer = cbor_writer_new();
    FUZZ_CHECK(writer != nullptr);
    FUZZ_CHECK(cbor_write_float(writer, value) >= 0);
    FUZZ_CHECK(writer->length == expected_size(value));
    CborReader *reader = cbor_reader_new(writer->data, writer->length);
    CborItem *item = cbor_reader_next(reader);
    FUZZ_CHECK(item != nullptr && item->major_type == 7 && cbor_reader_remaining(reader) == 0);
    if (std::isnan(value)) {
        FUZZ_CHECK(std::isnan(item->value.real));
    } else {
        FUZZ_CHECK(std::bit_cast<uint64_t>(item->value.real) == std::bit_cast<uint64_t>(value));
    }
    // A fixed writer with room for one float writes the same bytes without the heap.
    uint8_t room[CBOR_FLOAT_MAX];
    CborWriter fixed;
    cbor_writer_init_fixed(&fixed, room, sizeof room);
    FUZZ_CHECK(cbor_write_float(&fixed, value) >= 0);
    FUZZ_CHECK(fixed.length == writer->length &&
               std::memcmp(room, writer->data, fixed.length) == 0);
    cbor_item_free(item);
    cbor_reader_free(reader);
    cbor_writer_free(writer);
    return 0;
}
