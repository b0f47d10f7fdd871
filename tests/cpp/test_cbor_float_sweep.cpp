// Every single-precision value widened to a double, and the double neighbours of
// every half value and of the edges of the half and single ranges, written by
// cbor_write_float and compared byte for byte with an oracle that works the
// width out from the double's bits. About 4.3 billion values: they run only
// when QM_SLOW_TESTS is set (`make slow-tests`), on up to four threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "cbor/cbor_float.h"

namespace {

struct Encoded {
    size_t size;
    std::array<uint8_t, 9> bytes;
};

Encoded encoded(uint8_t initial_byte, uint64_t argument, size_t argument_size) {
    Encoded out{1 + argument_size, {}};
    out.bytes[0] = initial_byte;
    for (size_t i = 0; i < argument_size; ++i) {
        out.bytes[1 + i] = static_cast<uint8_t>(argument >> (8 * (argument_size - 1 - i)));
    }
    return out;
}

// The bytes the rule asks for, from the double's sign, exponent and mantissa:
// NaN and the infinities have fixed forms; half for the zeros and normal half
// values (exponent -14 to 15, at most 10 mantissa bits); single for normal singles
// (exponent -126 to 127, at most 23 mantissa bits) and subnormal singles
// (multiples of 2^-149 below 2^-126); double for the rest.
Encoded oracle(double value) {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint64_t sign = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    const uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased == 0x7FF) {
        if (mantissa != 0) {
            return encoded(0xF9, 0x7E00, 2);
        }
        return encoded(0xF9, sign != 0 ? 0xFC00 : 0x7C00, 2);
    }
    if (biased == 0 && mantissa == 0) {
        return encoded(0xF9, sign << 15, 2);
    }
    if (biased == 0) {
        return encoded(0xFB, bits, 8); // double subnormals are far below any single
    }
    const int exponent = biased - 1023;
    const auto low_bits_zero = [&](int count) {
        return (mantissa & ((uint64_t{1} << count) - 1)) == 0;
    };
    if (exponent >= -14 && exponent <= 15 && low_bits_zero(42)) {
        const uint64_t half =
            (sign << 15) | (static_cast<uint64_t>(exponent + 15) << 10) | (mantissa >> 42);
        return encoded(0xF9, half, 2);
    }
    if (exponent >= -126 && exponent <= 127 && low_bits_zero(29)) {
        const uint64_t single =
            (sign << 31) | (static_cast<uint64_t>(exponent + 127) << 23) | (mantissa >> 29);
        return encoded(0xFA, single, 4);
    }
    if (exponent >= -149 && exponent < -126) {
        const int dropped = -97 - exponent; // bits below 2^-149: 30 at 2^-127, 52 at 2^-149
        const uint64_t significand = (uint64_t{1} << 52) | mantissa;
        if ((significand & ((uint64_t{1} << dropped) - 1)) == 0) {
            return encoded(0xFA, (sign << 31) | (significand >> dropped), 4);
        }
    }
    return encoded(0xFB, bits, 8);
}

struct SweepResult {
    uint64_t checked = 0;
    uint64_t differences = 0;
    uint64_t first_difference = 0; // bits of the first value that differed
    uint64_t widths[4] = {};       // half, single and double forms, fixed forms
};

void check_value(double value, SweepResult &result) {
    uint8_t room[CBOR_FLOAT_MAX];
    CborWriter writer;
    cbor_writer_init_fixed(&writer, room, sizeof room);
    const int32_t status = cbor_write_float(&writer, value);
    const Encoded expected = oracle(value);
    ++result.checked;
    const int width = !std::isfinite(value) ? 3
                      : expected.size == 3  ? 0
                      : expected.size == 5  ? 1
                                            : 2;
    result.widths[width] += 1;
    if (status < 0 || writer.length != expected.size ||
        std::memcmp(room, expected.bytes.data(), expected.size) != 0) {
        if (result.differences++ == 0) {
            result.first_difference = std::bit_cast<uint64_t>(value);
        }
    }
}

// The value and its `reach` double neighbours on each side.
void check_neighbourhood(double value, int reach, SweepResult &result) {
    double below = value;
    double above = value;
    check_value(value, result);
    for (int step = 0; step < reach; ++step) {
        below = std::nextafter(below, -HUGE_VAL);
        above = std::nextafter(above, HUGE_VAL);
        check_value(below, result);
        check_value(above, result);
    }
}

std::string describe(const SweepResult &result) {
    std::ostringstream text;
    text << result.differences << " of " << result.checked << " values differ";
    if (result.differences != 0) {
        const double value = std::bit_cast<double>(result.first_difference);
        const Encoded expected = oracle(value);
        text << "; first " << std::hexfloat << value << ", expected";
        for (size_t i = 0; i < expected.size; ++i) {
            text << ' ' << std::hex << unsigned{expected.bytes[i]};
        }
    }
    return text.str();
}

bool slow_tests_enabled() {
    return std::getenv("QM_SLOW_TESTS") != nullptr;
}

} // namespace

// The oracle itself, on the values whose forms are known.
TEST(CborFloatSweep, OracleGivesTheKnownForms) {
    const struct {
        double value;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {-0.0, {0xF9, 0x80, 0x00}},
        {65504.0, {0xF9, 0x7B, 0xFF}},
        {std::ldexp(1.0, -14), {0xF9, 0x04, 0x00}},
        {std::ldexp(1.0, -24), {0xFA, 0x33, 0x80, 0x00, 0x00}},
        {std::ldexp(1.0, -149), {0xFA, 0x00, 0x00, 0x00, 0x01}},
        {-std::ldexp(3.0, -140), {0xFA, 0x80, 0x00, 0x06, 0x00}},
        {3.4028234663852886e38, {0xFA, 0x7F, 0x7F, 0xFF, 0xFF}},
        {1.00048828125, {0xFA, 0x3F, 0x80, 0x10, 0x00}},
        {0.1, {0xFB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
        {std::ldexp(1.0, -150), {0xFB, 0x36, 0x90, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {-HUGE_VAL, {0xF9, 0xFC, 0x00}},
        {std::nan(""), {0xF9, 0x7E, 0x00}},
    };
    for (const auto &c : cases) {
        const Encoded got = oracle(c.value);
        EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin(), got.bytes.begin() + got.size), c.bytes)
            << std::hexfloat << c.value;
    }
}

TEST(CborFloatSweep, EverySingleWidenedMatchesTheOracle) {
    if (!slow_tests_enabled()) {
        GTEST_SKIP() << "2^32 values run with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    std::vector<SweepResult> results(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    const uint64_t total = uint64_t{1} << 32;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const uint64_t begin = total * t / threads;
            const uint64_t end = total * (t + 1) / threads;
            for (uint64_t bits = begin; bits < end; ++bits) {
                const float single = std::bit_cast<float>(static_cast<uint32_t>(bits));
                check_value(static_cast<double>(single), results[t]);
            }
        });
    }
    for (std::thread &worker : workers) {
        worker.join();
    }
    SweepResult all;
    for (const SweepResult &result : results) {
        all.checked += result.checked;
        if (all.differences == 0 && result.differences != 0) {
            all.first_difference = result.first_difference;
        }
        all.differences += result.differences;
        for (int w = 0; w < 4; ++w) {
            all.widths[w] += result.widths[w];
        }
    }
    EXPECT_EQ(all.checked, total);
    EXPECT_EQ(all.differences, 0u) << describe(all);
    // 2 zeros and 2 * 30 * 1024 normal halves; no widened single needs a double;
    // 2 infinities and 2 * (2^23 - 1) NaNs.
    EXPECT_EQ(all.widths[0], 2u + 2u * 30u * 1024u);
    EXPECT_EQ(all.widths[2], 0u);
    EXPECT_EQ(all.widths[3], 2u + 2u * ((1u << 23) - 1u));
}

TEST(CborFloatSweep, NeighboursOfHalvesAndRangeEdgesMatchTheOracle) {
    if (!slow_tests_enabled()) {
        GTEST_SKIP() << "runs with QM_SLOW_TESTS=1 (make slow-tests)";
    }
    SweepResult result;
    // Every half value, subnormal and normal, and the doubles and singles beside it.
    for (uint32_t half = 0; half < 0x10000; ++half) {
        const uint32_t exponent = (half >> 10) & 0x1F;
        if (exponent == 31) {
            continue;
        }
        const double magnitude =
            exponent == 0 ? std::ldexp(half & 0x3FF, -24)
                          : std::ldexp((half & 0x3FF) + 1024, static_cast<int>(exponent) - 25);
        const double value = (half & 0x8000) != 0 ? -magnitude : magnitude;
        check_neighbourhood(value, 3, result);
        const auto single = static_cast<float>(value);
        check_value(std::nextafter(single, -HUGE_VALF), result);
        check_value(std::nextafter(single, HUGE_VALF), result);
    }
    // Every power of two from the smallest single subnormal to beyond the largest
    // single: where the exponent ranges of both widths end.
    for (int exponent = -152; exponent <= 130; ++exponent) {
        check_neighbourhood(std::ldexp(1.0, exponent), 4, result);
        check_neighbourhood(-std::ldexp(1.0, exponent), 4, result);
    }
    const double edges[] = {
        65504.0, // largest half
        65520.0, // rounds to half infinity
        static_cast<double>(std::numeric_limits<float>::max()),
        0x1.ffffffp127, // rounds to single infinity
        static_cast<double>(std::numeric_limits<float>::denorm_min()) / 2,
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(),
        std::numeric_limits<double>::denorm_min(),
        0.0,
    };
    for (const double edge : edges) {
        check_neighbourhood(edge, 4, result);
        check_neighbourhood(-edge, 4, result);
    }
    EXPECT_EQ(result.differences, 0u) << describe(result);
    // Each width must be reached, or the neighbourhoods prove little.
    EXPECT_GT(result.widths[0], 60000u);
    EXPECT_GT(result.widths[1], 60000u);
    EXPECT_GT(result.widths[2], 300000u);
}
