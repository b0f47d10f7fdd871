// The fast matcher's parse: walks the new value once, left to right, and writes
// copies from the old value and literals of new bytes to a FastWriter.
//
// At each position the candidates are the old positions at the displacements
// (old - new) of the last few copies, just after a copy those near the last long
// copy's displacement, and, unless those gave a long copy, the table's positions
// whose tag and 8 bytes agree; each is extended forward and backward (backward through the
// pending literal and into the copy before it, which is then cut). The choice is
// by gain: new bytes the copy covers minus the exact CBOR heads of its offset
// and length. Greedy with a one-position lazy look; through stretches without a
// match the step grows, and the backward extension takes back what was skipped.
// Heuristics all: they decide how short the delta is, never whether it is right,
// since every copy is compared byte for byte before it is written.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"
#include "delta/fast/fast_table.h"
#include "delta/fast/fast_writer.h"

// The settings of the parse, in one place.
// A copy inside a literal splits it and costs one more head: it must gain more.
inline constexpr int32_t FAST_MIN_GAIN = 2;
// After 2^FAST_SKIP_SHIFT positions without a match the step grows by one; only a
// copy that gains FAST_RESET_GAIN bytes or more brings it back to one.
inline constexpr int32_t FAST_SKIP_SHIFT = 4;
inline constexpr int32_t FAST_RESET_GAIN = 12;
// A copy reaching this far ahead at a recent displacement is taken without asking
// the table.
inline constexpr int32_t FAST_GOOD_ENOUGH = 32;
// Bytes of the pending copy that a new copy may take back from its end.
inline constexpr int32_t FAST_SWALLOW_REACH = 64;
// Displacements of recent copies tried at every position.
inline constexpr int32_t FAST_DISPLACEMENTS = 3;
// At the first position after a copy, old positions up to this far from the
// displacement of the last long copy (the anchor) are tried too.
inline constexpr int32_t FAST_RESYNC_REACH = 16;
inline constexpr int32_t FAST_ANCHOR_LENGTH = 32;

// Writes the operations that make `new_value` from `old_value` (both at most
// 2147483647 bytes) to `writer`, using `table` (built over `old_value`). True when
// every operation was written; false when the writer refused one (the delta would
// not be shorter than the new value).
bool fast_parse(const FastTable *table, const ByteBuffer *old_value, const ByteBuffer *new_value,
                FastWriter *writer);
