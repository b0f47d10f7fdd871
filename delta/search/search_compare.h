// Run lengths of equal bytes: the snake extension and the prefix and suffix
// trimming of the difference search.
//
// Every function reads only inside [a, a + limit) and [b, b + limit) forward,
// [a - limit, a) and [b - limit, b) backward. equal_run_* compare a word at a
// time and read only the bytes they count or the one that ends the run. The
// first byte is tested on its own because most diagonals have no snake at
// all; longer runs go 8 bytes per step, XOR and a bit count locating the first
// differing byte. long_equal_run_* serve the trimming, where runs may span
// whole values: past a head, memcmp, which the C library vectorizes, passes
// over equal chunks, and equal_run_* count inside the first chunk that differs.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "core/numbers.h"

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

// long_equal_run_* count the first LONG_RUN_HEAD bytes as equal_run_* do, so
// that the runs of ordinary edits cost what they did; past that, memcmp takes
// LONG_RUN_CHUNK bytes a call, large enough that the call is noise and small
// enough that counting again inside the chunk that differs is too.
inline constexpr int32_t LONG_RUN_HEAD = 65536;
inline constexpr int32_t LONG_RUN_CHUNK = 4096;

// As equal_run_forward, for runs that may be long.
inline int32_t long_equal_run_forward(const uint8_t *a, const uint8_t *b, int32_t limit) {
    int32_t done = equal_run_forward(a, b, smaller(limit, LONG_RUN_HEAD));
    if (done < LONG_RUN_HEAD) {
        return done;
    }
    while (limit - done >= LONG_RUN_CHUNK &&
           std::memcmp(a + done, b + done, LONG_RUN_CHUNK) == 0) {
        done += LONG_RUN_CHUNK;
    }
    return done + equal_run_forward(a + done, b + done, limit - done);
}

// As equal_run_backward, for runs that may be long.
inline int32_t long_equal_run_backward(const uint8_t *a_end, const uint8_t *b_end, int32_t limit) {
    int32_t done = equal_run_backward(a_end, b_end, smaller(limit, LONG_RUN_HEAD));
    if (done < LONG_RUN_HEAD) {
        return done;
    }
    while (limit - done >= LONG_RUN_CHUNK &&
           std::memcmp(a_end - done - LONG_RUN_CHUNK, b_end - done - LONG_RUN_CHUNK,
                       LONG_RUN_CHUNK) == 0) {
        done += LONG_RUN_CHUNK;
    }
    return done + equal_run_backward(a_end - done, b_end - done, limit - done);
}
