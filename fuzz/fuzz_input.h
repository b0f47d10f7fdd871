// Helpers shared by the fuzz targets: cutting one fuzzer input into two values
// and a check that aborts (libFuzzer then saves the input as a crash).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "delta/byte_buffer.h"

#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

// A read-only view of bytes owned by the fuzzer; the engine never grows or frees a view.
inline ByteBuffer fuzz_view(const uint8_t *data, uint64_t length) {
    return ByteBuffer{const_cast<uint8_t *>(data), length, length};
}

struct FuzzPair {
    ByteBuffer first;
    ByteBuffer second;
};

// The first two bytes (little endian) give the first value's length, taken modulo
// what is left; the rest is the second value. Inputs under two bytes give two empty values.
inline FuzzPair fuzz_split(const uint8_t *data, size_t size) {
    static const uint8_t empty[1] = {0};
    if (size < 2) {
        return FuzzPair{fuzz_view(empty, 0), fuzz_view(empty, 0)};
    }
    const uint8_t *body = data + 2;
    const uint64_t body_size = size - 2;
    const uint64_t cut = (uint64_t{data[0]} | uint64_t{data[1]} << 8) % (body_size + 1);
    return FuzzPair{fuzz_view(body, cut), fuzz_view(body + cut, body_size - cut)};
}
