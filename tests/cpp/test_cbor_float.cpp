#include <gtest/gtest.h>

#include "alloc_failure_support.h"
#include "bytes_test_support.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "cbor/cbor_float.h"
#include "cbor/cbor_reader.h"
#include "core/memory.h"

namespace {

struct FloatWrite {
    int32_t status;
    Bytes bytes;
};

FloatWrite write_float(double value) {
    CborWriter *writer = cbor_writer_new();
    EXPECT_NE(writer, nullptr);
    const int32_t status = cbor_write_float(writer, value);
    FloatWrite result{status, bytes_of(writer)};
    cbor_writer_free(writer);
    return result;
}

// Decodes one float item with the reader; the bits of the double it gives.
uint64_t read_back(const Bytes &bytes) {
    CborReader *reader = cbor_reader_new(bytes.data(), bytes.size());
    EXPECT_NE(reader, nullptr);
    CborItem *item = cbor_reader_next(reader);
    EXPECT_NE(item, nullptr);
    const uint64_t bits = item == nullptr ? 0 : item->value.uint;
    EXPECT_EQ(cbor_reader_remaining(reader), 0u);
    cbor_item_free(item);
    cbor_reader_free(reader);
    return bits;
}

// True when |x| * 2^-scale is a whole number, i.e. x has no bits below 2^scale.
bool multiple_of_power_of_two(double x, int scale) {
    const double scaled = std::ldexp(x, -scale);
    return scaled == std::trunc(scaled);
}

// Width a finite value must take, worked out from its exponent and significant bits.
unsigned expected_width(double x) {
    if (x == 0) {
        return 2;
    }
    const double magnitude = std::fabs(x);
    int exponent = 0;
    std::frexp(magnitude, &exponent); // magnitude = f * 2^exponent, 0.5 <= f < 1
    const int top = exponent - 1;     // position of the leading bit
    // Normal half: leading bit 2^-14 .. 2^15, 11 significant bits.
    if (top >= -14 && top <= 15 && multiple_of_power_of_two(magnitude, top - 10)) {
        return 2;
    }
    // Normal single: leading bit 2^-126 .. 2^127, 24 significant bits.
    if (top >= -126 && top <= 127 && multiple_of_power_of_two(magnitude, top - 23)) {
        return 4;
    }
    // Subnormal single: a multiple of 2^-149 below 2^-126.
    if (top < -126 && multiple_of_power_of_two(magnitude, -149)) {
        return 4;
    }
    return 8;
}

struct FloatCase {
    double value;
    Bytes bytes;
};

} // namespace

TEST(CborFloat, ChosenFormsOfKnownValues) {
    const std::vector<FloatCase> cases = {
        {0.0, {0xF9, 0x00, 0x00}},
        {-0.0, {0xF9, 0x80, 0x00}},
        {1.0, {0xF9, 0x3C, 0x00}},
        {1.5, {0xF9, 0x3E, 0x00}},
        {0.5, {0xF9, 0x38, 0x00}},
        {-2.0, {0xF9, 0xC0, 0x00}},
        {5.5, {0xF9, 0x45, 0x80}},
        {1.0009765625, {0xF9, 0x3C, 0x01}},
        {1.00048828125, {0xFA, 0x3F, 0x80, 0x10, 0x00}},
        {65504.0, {0xF9, 0x7B, 0xFF}},
        {-65504.0, {0xF9, 0xFB, 0xFF}},
        {65536.0, {0xFA, 0x47, 0x80, 0x00, 0x00}},
        {100000.0, {0xFA, 0x47, 0xC3, 0x50, 0x00}},
        {std::ldexp(1.0, -14), {0xF9, 0x04, 0x00}},
        {std::ldexp(1.0, -24), {0xFA, 0x33, 0x80, 0x00, 0x00}},
        {std::ldexp(1.0, -149), {0xFA, 0x00, 0x00, 0x00, 0x01}},
        {3.4028234663852886e38, {0xFA, 0x7F, 0x7F, 0xFF, 0xFF}},
        {0.1, {0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {1.1, {0xFB, 0x3F, 0xF1, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {1e300, {0xFB, 0x7E, 0x37, 0xE4, 0x3C, 0x88, 0x00, 0x75, 0x9C}},
        // Rounds to the largest single, but is not exactly it.
        {3.4028235e38, {0xFB, 0x47, 0xEF, 0xFF, 0xFF, 0xE5, 0x4D, 0xAF, 0xF8}},
        // Rounds to single infinity: its half and single candidates are infinite.
        {3.5e38, {0xFB, 0x47, 0xF0, 0x74, 0xF8, 0xC4, 0xD3, 0xCD, 0x7B}},
        {std::ldexp(1.0, -1074), {0xFB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
        {0x1.ffffffp127, {0xFB, 0x47, 0xEF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00}},
        {65520.0, {0xFA, 0x47, 0x7F, 0xF0, 0x00}},
        {std::ldexp(1.0, -15), {0xFA, 0x38, 0x00, 0x00, 0x00}},
    };
    for (const FloatCase &c : cases) {
        const FloatWrite got = write_float(c.value);
        EXPECT_EQ(got.status, 1) << c.value;
        EXPECT_EQ(got.bytes, c.bytes) << c.value;
    }
}

TEST(CborFloat, NaNAndInfinitiesHaveFixedForms) {
    const std::vector<FloatCase> cases = {
        {std::nan(""), {0xF9, 0x7E, 0x00}},
        {-std::nan(""), {0xF9, 0x7E, 0x00}},
        {std::bit_cast<double>(uint64_t{0x7FF0000000000001}), {0xF9, 0x7E, 0x00}},
        {std::bit_cast<double>(uint64_t{0xFFF4000000000123}), {0xF9, 0x7E, 0x00}},
        {HUGE_VAL, {0xF9, 0x7C, 0x00}},
        {-HUGE_VAL, {0xF9, 0xFC, 0x00}},
    };
    for (const FloatCase &c : cases) {
        const FloatWrite got = write_float(c.value);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.bytes, c.bytes) << std::bit_cast<uint64_t>(c.value);
    }
}

TEST(CborFloat, WidthWritesAppendTheirCandidate) {
    CborWriter *writer = cbor_writer_new();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(cbor_write_half(writer, 1.0), 1);
    // Low mantissa bits are dropped, not rounded.
    EXPECT_EQ(cbor_write_half(writer, 1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -12)), 1);
    EXPECT_EQ(cbor_write_single(writer, 0.1), 1);
    EXPECT_EQ(cbor_write_double(writer, -2.0), 1);
    EXPECT_EQ(cbor_write_half(writer, 1e300), 1);   // single infinity gives half infinity
    EXPECT_EQ(cbor_write_half(writer, -1e-300), 1); // single zero keeps its sign
    EXPECT_EQ(bytes_of(writer), (Bytes{0xF9, 0x3C, 0x00, 0xF9, 0x3C, 0x00, 0xFA, 0x3D, 0xCC,
                                       0xCC, 0xCD, 0xFB, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0xF9, 0x7C, 0x00, 0xF9, 0x80, 0x00}));
    cbor_writer_free(writer);

    // Single rounding at the top of the range: just below the midpoint between the
    // largest single and 2^128 rounds down, the midpoint itself rounds to infinity.
    const std::vector<FloatCase> singles = {
        {0x1.fffffefffffffp127, {0xFA, 0x7F, 0x7F, 0xFF, 0xFF}},
        {0x1.ffffffp127, {0xFA, 0x7F, 0x80, 0x00, 0x00}},
        {-0x1.ffffffp127, {0xFA, 0xFF, 0x80, 0x00, 0x00}},
        {1e300, {0xFA, 0x7F, 0x80, 0x00, 0x00}},
    };
    for (const FloatCase &c : singles) {
        CborWriter *single = cbor_writer_new();
        ASSERT_NE(single, nullptr);
        EXPECT_EQ(cbor_write_single(single, c.value), 1);
        EXPECT_EQ(bytes_of(single), c.bytes) << std::hexfloat << c.value;
        cbor_writer_free(single);
    }

    // Half patterns outside the half range: exponents wrap within 16 bits, single
    // subnormals keep their top mantissa bits. None of them decodes to the value.
    const std::vector<FloatCase> halves = {
        {std::ldexp(1.0, -24), {0xF9, 0xDC, 0x00}}, {std::ldexp(1.0, 17), {0xF9, 0x80, 0x00}},
        {-std::ldexp(1.0, 16), {0xF9, 0xFC, 0x00}}, {std::ldexp(1.0, -130), {0xF9, 0x00, 0x40}},
        {0x1.ffffffp127, {0xF9, 0x7C, 0x00}},
    };
    for (const FloatCase &c : halves) {
        CborWriter *half = cbor_writer_new();
        ASSERT_NE(half, nullptr);
        EXPECT_EQ(cbor_write_half(half, c.value), 1);
        EXPECT_EQ(bytes_of(half), c.bytes) << std::hexfloat << c.value;
        cbor_writer_free(half);
    }

    EXPECT_EQ(cbor_write_half(nullptr, 1.0), -1);
    EXPECT_EQ(cbor_write_single(nullptr, 1.0), -1);
    EXPECT_EQ(cbor_write_double(nullptr, 1.0), -1);
    EXPECT_EQ(cbor_write_float(nullptr, 1.0), -1);
    EXPECT_EQ(cbor_write_float(nullptr, HUGE_VAL), -1);
}

// Random doubles of every kind: the chosen width keeps the value, bit for bit,
// and is the narrowest that can.
TEST(CborFloat, ChosenWidthRoundTripsAndIsShortest) {
    std::mt19937_64 random(20261214);
    std::vector<double> values;
    for (int i = 0; i < 4000; ++i) {
        const uint64_t bits = random();
        values.push_back(std::bit_cast<double>(bits)); // mostly doubles
        values.push_back(static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(bits))));
        // Halves and their neighbours, normal and subnormal.
        const uint16_t half = static_cast<uint16_t>(bits >> 40);
        const int exponent = (half >> 10) & 0x1F;
        const double magnitude = exponent == 0 ? std::ldexp(half & 0x3FF, -24)
                                               : std::ldexp((half & 0x3FF) + 1024, exponent - 25);
        const double signed_half = (half & 0x8000) ? -magnitude : magnitude;
        values.push_back(signed_half);
        values.push_back(std::nextafter(signed_half, HUGE_VAL));
        values.push_back(std::nextafter(static_cast<float>(signed_half), HUGE_VAL));
        values.push_back(static_cast<double>(static_cast<int64_t>(bits >> 40)) -
                         static_cast<double>(uint64_t{1} << 23));
    }
    unsigned chosen[9] = {};
    for (double value : values) {
        if (!std::isfinite(value)) {
            continue;
        }
        const FloatWrite got = write_float(value);
        const unsigned width = expected_width(value);
        ASSERT_EQ(got.status, 1) << value;
        ASSERT_EQ(got.bytes.size(), 1 + width) << std::hexfloat << value;
        EXPECT_EQ(got.bytes[0], width == 2 ? 0xF9 : width == 4 ? 0xFA : 0xFB);
        EXPECT_EQ(read_back(got.bytes), std::bit_cast<uint64_t>(value)) << std::hexfloat << value;
        ++chosen[width];
    }
    // The generators must reach every width, or the check proves little.
    EXPECT_GT(chosen[2], 2000u);
    EXPECT_GT(chosen[4], 2000u);
    EXPECT_GT(chosen[8], 2000u);
}

// The experiment lives on the stack: a float costs its writer exactly one
// allocation, the append of its final form, and a shortage can only fail that
// append whole. No float is ever written in a wider form than its shortest.
TEST(CborFloat, ExhaustedMemoryFailsTheWholeFloatOnly) {
    const struct {
        double value;
        Bytes bytes;
    } cases[] = {
        {1.5, {0xF9, 0x3E, 0x00}},
        {100000.0, {0xFA, 0x47, 0xC3, 0x50, 0x00}},
        {0.1, {0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {NAN, {0xF9, 0x7E, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        CborWriter *writer = cbor_writer_new();
        ASSERT_NE(writer, nullptr);
        const uint64_t needed = fail_each_allocation(
            [&](bool) {
                const uint64_t before = writer->length;
                const int32_t status = cbor_write_float(writer, c.value);
                const Bytes all = bytes_of(writer);
                const Bytes got(all.begin() + static_cast<long>(before), all.end());
                EXPECT_EQ(got, status < 0 ? Bytes{} : c.bytes);
                return status >= 0;
            },
            true);
        EXPECT_EQ(needed, 1u);
        cbor_writer_free(writer);
    }
}

// A fixed writer with room for the float needs no heap at all.
TEST(CborFloat, FixedWriterNeedsNoAllocation) {
    uint8_t room[CBOR_FLOAT_MAX];
    const double values[] = {0.0, 1.5, 65536.0, 0.1, 1e300, -INFINITY};
    for (double value : values) {
        CborWriter writer;
        cbor_writer_init_fixed(&writer, room, sizeof room);
        const uint64_t before = core_alloc_count();
        EXPECT_GE(cbor_write_float(&writer, value), 0);
        EXPECT_EQ(core_alloc_count(), before) << value;
        EXPECT_EQ(Bytes(room, room + writer.length), write_float(value).bytes);
    }
    // Too little room fails whole.
    CborWriter small;
    cbor_writer_init_fixed(&small, room, 8);
    EXPECT_EQ(cbor_write_float(&small, 0.1), -1);
    EXPECT_EQ(small.length, 0u);
}
