// Run lengths of equal bytes, compared a word at a time: the snake extension
// and the prefix and suffix trimming of the difference search.
//
// Both functions read only the bytes they count or the one that ends the run:
// [a, a + limit) and [b, b + limit) forward, [a - limit, a) and [b - limit, b)
// backward. The first byte is tested on its own because most diagonals have
// no snake at all; longer runs go 8 bytes per step, XOR and a bit count
// locating the first differing byte.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace search_compare_detail {

// The 8 bytes at `p` as a number whose least significant byte is p[0].
inline uint64_t load_le64(const uint8_t *p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    if constexpr (std::endian::native == std::endian::big) {
        uint64_t swapped = 0;
        for (int byte = 0; byte < 8; ++byte) {
            swapped = (swapped << 8) | ((word >> (8 * byte)) & 0xFFu);
        }
        word = swapped;
    }
    return word;
}

} // namespace search_compare_detail

// Number of leading positions t < limit with a[t] == b[t]; 0 when limit <= 0.
inline int32_t equal_run_forward(const uint8_t *a, const uint8_t *b, int32_t limit) {
    using search_compare_detail::load_le64;
    if (limit <= 0 || a[0] != b[0]) {
        return 0;
    }
    int32_t count = 1;
    // Snakes on the search's diagonals are mostly a few bytes long: one word
    // settles them before the block loop is set up.
    if (limit - count >= 8) {
        uint64_t diff = load_le64(a + count) ^ load_le64(b + count);
        if (diff != 0) {
            return count + std::countr_zero(diff) / 8;
        }
        count += 8;
    }
    while (limit - count >= 32) {
        uint64_t d0 = load_le64(a + count) ^ load_le64(b + count);
        uint64_t d1 = load_le64(a + count + 8) ^ load_le64(b + count + 8);
        uint64_t d2 = load_le64(a + count + 16) ^ load_le64(b + count + 16);
        uint64_t d3 = load_le64(a + count + 24) ^ load_le64(b + count + 24);
        if ((d0 | d1 | d2 | d3) != 0) {
            break;
        }
        count += 32;
    }
    while (limit - count >= 8) {
        uint64_t diff = load_le64(a + count) ^ load_le64(b + count);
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
    using search_compare_detail::load_le64;
    if (limit <= 0 || a_end[-1] != b_end[-1]) {
        return 0;
    }
    int32_t count = 1;
    if (limit - count >= 8) {
        uint64_t diff = load_le64(a_end - count - 8) ^ load_le64(b_end - count - 8);
        if (diff != 0) {
            return count + std::countl_zero(diff) / 8;
        }
        count += 8;
    }
    while (limit - count >= 32) {
        const uint8_t *a = a_end - count - 32;
        const uint8_t *b = b_end - count - 32;
        uint64_t d0 = load_le64(a) ^ load_le64(b);
        uint64_t d1 = load_le64(a + 8) ^ load_le64(b + 8);
        uint64_t d2 = load_le64(a + 16) ^ load_le64(b + 16);
        uint64_t d3 = load_le64(a + 24) ^ load_le64(b + 24);
        if ((d0 | d1 | d2 | d3) != 0) {
            break;
        }
        count += 32;
    }
    while (limit - count >= 8) {
        uint64_t diff = load_le64(a_end - count - 8) ^ load_le64(b_end - count - 8);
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
