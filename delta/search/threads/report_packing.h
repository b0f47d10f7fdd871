// The byte form of a recorded report: one unsigned LEB128 varint of the kind
// (low two bits) and the position, then for a match or an insert a varint of
// the length. Positions are given relative to where the last report of their
// kind ended, zigzagged, so the reports of a part, which move forward through
// both values in small steps, take one or two bytes each.
#pragma once

#include <cstdint>

// The most bytes one report packs into.
inline constexpr uint32_t PACKED_REPORT_MAX = 16;

inline uint64_t zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

inline int64_t unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// Writes `value` at `out`; gives the bytes written (at most 10).
inline uint32_t varint_put(uint8_t *out, uint64_t value) {
    uint32_t size = 0;
    while (value >= 0x80) {
        out[size++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[size++] = static_cast<uint8_t>(value);
    return size;
}

// Reads a varint at `*offset` of `bytes`, which the writer above filled.
inline uint64_t varint_get(const uint8_t *bytes, uint32_t *offset) {
    uint64_t value = 0;
    for (uint32_t shift = 0;; shift += 7) {
        const uint8_t byte = bytes[(*offset)++];
        value |= uint64_t{byte & 0x7Fu} << shift;
        if (byte < 0x80) {
            return value;
        }
    }
}
