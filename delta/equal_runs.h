// Run lengths of equal bytes, forward and backward from a pair of positions: the
// snake extension of the difference search and the fast matcher's extension of a
// candidate copy.
//
// Every function reads only inside [a, a + limit) and [b, b + limit) forward,
// [a - limit, a) and [b - limit, b) backward, and only the bytes it counts or the
// one that ends the run. The first byte is tested on its own because most
// candidates (most diagonals of the search) have no run at all; longer runs go 8
// bytes per step, XOR and a bit count locating the first differing byte.
#pragma once

#include <bit>
#include <cstdint>

#include "core/byte_order.h"

// The 8 bytes at `a` XOR those at `b`, a[0] ^ b[0] the least significant byte:
// the lowest set bit lies in the first byte that differs, the highest in the last.
inline uint64_t word_difference(const uint8_t *a, const uint8_t *b) {
    return core_load_little_endian<uint64_t>(a) ^ core_load_little_endian<uint64_t>(b);
}

// Number of leading positions t < limit with a[t] == b[t]; 0 when limit <= 0.
inline int32_t equal_run_forward(const uint8_t *a, const uint8_t *b, int32_t limit) {
    if (limit <= 0 || a[0] != b[0]) {
        return 0;
    }
    int32_t count = 1;
    // Snakes on the search's diagonals are mostly a few bytes long: one word
    // settles them before the block loop is set up.
    // count <= limit - w: another w bytes fit (bounds kept out of the loops).
    const int32_t last_block = limit - 32;
    const int32_t last_word = limit - 8;
    if (count <= last_word) {
        uint64_t diff = word_difference(a + count, b + count);
        if (diff != 0) {
            return count + std::countr_zero(diff) / 8;
        }
        count += 8;
    }
    while (count <= last_block) {
        uint64_t d0 = word_difference(a + count, b + count);
        uint64_t d1 = word_difference(a + count + 8, b + count + 8);
        uint64_t d2 = word_difference(a + count + 16, b + count + 16);
        uint64_t d3 = word_difference(a + count + 24, b + count + 24);
        if ((d0 | d1 | d2 | d3) != 0) {
            break;
        }
        count += 32;
    }
    while (count <= last_word) {
        uint64_t diff = word_difference(a + count, b + count);
        if (diff != 0) {
            return count + std::countr_zero(diff) / 8;
        }
        count += 8;
    }
    while (count < limit && a[count] == b[count]) {
        ++count;
    }
    return count;
}

// Number of trailing positions t < limit with a[-1 - t] == b[-1 - t]; 0 when
// limit <= 0.
inline int32_t equal_run_backward(const uint8_t *a_end, const uint8_t *b_end, int32_t limit) {
    if (limit <= 0 || a_end[-1] != b_end[-1]) {
        return 0;
    }
    int32_t count = 1;
    const int32_t last_block = limit - 32;
    const int32_t last_word = limit - 8;
    if (count <= last_word) {
        uint64_t diff = word_difference(a_end - count - 8, b_end - count - 8);
        if (diff != 0) {
            return count + std::countl_zero(diff) / 8;
        }
        count += 8;
    }
    while (count <= last_block) {
        const uint8_t *a = a_end - count - 32;
        const uint8_t *b = b_end - count - 32;
        uint64_t d0 = word_difference(a, b);
        uint64_t d1 = word_difference(a + 8, b + 8);
        uint64_t d2 = word_difference(a + 16, b + 16);
        uint64_t d3 = word_difference(a + 24, b + 24);
        if ((d0 | d1 | d2 | d3) != 0) {
            break;
        }
        count += 32;
    }
    while (count <= last_word) {
        uint64_t diff = word_difference(a_end - count - 8, b_end - count - 8);
        if (diff != 0) {
            // The highest-addressed byte is the most significant one.
            return count + std::countl_zero(diff) / 8;
        }
        count += 8;
    }
    while (count < limit && a_end[-1 - count] == b_end[-1 - count]) {
        ++count;
    }
    return count;
}
