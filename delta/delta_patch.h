// delta_patch: applies a delta (a sequence of CBOR items) to an old value.
//
// Items, read one at a time: an unsigned integer is a copy offset and must be
// followed by an unsigned integer length (a range of the old value); a byte or
// text string of definite length is literal output; everything else, the heads
// of indefinite strings included, adds nothing. A delta that is exactly the one
// byte F6 stands for "unchanged" and gives a copy of the old value.
//
// Two passes over the same steps: one decoder (the head rule of cbor_head.h,
// which follows the reader's table) turns the items into copies and literals
// for both. The first validates every step and sums the output size, so a bad
// or oversized delta is refused before the result is allocated; the second
// copies each step straight into a result allocated once at that size, so the
// two cannot disagree. Peak memory is the delta, the old value and the result.
// Only the first pass reports each unimplemented initial byte, once, with the
// reader's diagnostic line.
#pragma once

#include <cstdint>

#include "delta/byte_buffer.h"

// Why a patch failed. Stable values; PATCH_OK is the only non-error.
enum PatchErrorCode : int32_t {
    PATCH_OK = 0,
    PATCH_NO_MEMORY = -1,         // an allocation failed
    PATCH_TRUNCATED = -2,         // an item's head or content runs past the end of the delta
    PATCH_MISSING_LENGTH = -3,    // an offset not followed by an unsigned integer length
    PATCH_RANGE_OUTSIDE_OLD = -4, // offset + length > the old value's length
    PATCH_TOO_LONG = -5,          // the result would exceed DELTA_MAX_VALUE_LENGTH bytes
};

struct PatchError {
    int32_t code;      // a PatchErrorCode
    uint64_t position; // byte offset in the delta of the item at fault
    uint64_t offset;   // PATCH_RANGE_OUTSIDE_OLD: the copy's offset
    uint64_t length;   // PATCH_RANGE_OUTSIDE_OLD: the copy's length;
                       // PATCH_TOO_LONG: output size reached, or the old length for F6
};

// A new buffer holding `delta` applied to `old_value`, owned by the caller; null
// on any failure, with the reason in `error` (which may be null). `error` is
// always written when given: code PATCH_OK on success.
ByteBuffer *delta_patch_checked(const ByteBuffer *old_value, const ByteBuffer *delta,
                                PatchError *error);
