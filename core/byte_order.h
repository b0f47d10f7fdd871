// Loads and stores of 16, 32 and 64 bits at any address: big-endian (network
// order), as the CBOR heads carry their arguments, and little-endian, as the
// search compares bytes a word at a time. One unaligned access and at most one
// byte swap each; the compiler can then see that a value stored and loaded back
// is the value itself.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <stdlib.h>
#endif

#include "core/inline.h"

QM_ALWAYS_INLINE uint16_t core_byte_swap16(uint16_t value) {
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_ushort(value);
#else
    return __builtin_bswap16(value);
#endif
}

QM_ALWAYS_INLINE uint32_t core_byte_swap32(uint32_t value) {
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_ulong(value);
#else
    return __builtin_bswap32(value);
#endif
}

QM_ALWAYS_INLINE uint64_t core_byte_swap64(uint64_t value) {
#if defined(_MSC_VER) && !defined(__clang__)
    return _byteswap_uint64(value);
#else
    return __builtin_bswap64(value);
#endif
}

template <typename Word> QM_ALWAYS_INLINE Word core_byte_swap(Word value) {
    if constexpr (sizeof(Word) == 2) {
        return core_byte_swap16(value);
    } else if constexpr (sizeof(Word) == 4) {
        return core_byte_swap32(value);
    } else {
        return core_byte_swap64(value);
    }
}

// Host order to big-endian and back: a swap on little-endian hosts, else nothing.
template <typename Word> QM_ALWAYS_INLINE Word core_big_endian(Word value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return value;
#else
    return core_byte_swap(value);
#endif
}

// Host order to little-endian and back: a swap on big-endian hosts, else nothing.
template <typename Word> QM_ALWAYS_INLINE Word core_little_endian(Word value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return core_byte_swap(value);
#else
    return value;
#endif
}

// The `sizeof(Word)` bytes at `bytes`, most significant first.
template <typename Word> QM_ALWAYS_INLINE Word core_load_big_endian(const uint8_t *bytes) {
    Word value;
    std::memcpy(&value, bytes, sizeof value);
    return core_big_endian(value);
}

// Stores `value` at `bytes`, most significant byte first.
template <typename Word> QM_ALWAYS_INLINE void core_store_big_endian(uint8_t *bytes, Word value) {
    const Word swapped = core_big_endian(value);
    std::memcpy(bytes, &swapped, sizeof swapped);
}

// The `sizeof(Word)` bytes at `bytes`, least significant first.
template <typename Word> QM_ALWAYS_INLINE Word core_load_little_endian(const uint8_t *bytes) {
    Word value;
    std::memcpy(&value, bytes, sizeof value);
    return core_little_endian(value);
}
