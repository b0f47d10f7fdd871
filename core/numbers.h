// Small arithmetic of the core, in one place for every layer above: sums that
// wrap as the engine's signed 32-bit positions and lengths do, and the smaller
// and larger of two numbers.
#pragma once

#include <cstdint>

// The low 32 bits of `value` as a signed number: a 64-bit sum or length taken
// as the engine's 32-bit arithmetic sees it.
constexpr int32_t wrap32(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// a + b modulo 2^32, as a signed number: a sum past 2^31 - 1 wraps negative
// instead of overflowing, and the range checks that follow refuse it.
constexpr int32_t wrapping_add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The smaller of two numbers of one type; `a` on a tie.
template <typename Number> constexpr Number smaller(Number a, Number b) {
    return b < a ? b : a;
}

// The larger of two numbers of one type; `a` on a tie.
template <typename Number> constexpr Number larger(Number a, Number b) {
    return a < b ? b : a;
}
