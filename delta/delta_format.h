// The delta format's fixed values, in one low header for the driver, patch and
// the binding layer.
#pragma once

#include <cstdint>

// The whole delta of a new value that equals the old: the CBOR simple value null.
inline constexpr uint8_t UNCHANGED_DELTA = 0xF6;

// Largest value the engine accepts: positions and lengths are signed 32-bit.
inline constexpr uint64_t DELTA_MAX_VALUE_LENGTH = 2147483647u;
