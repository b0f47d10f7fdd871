// delta_patch: applies a delta (a sequence of CBOR items) to an old value.
//
// The items are read as delta_walk.h says. A delta that is exactly the one
// byte F6 stands for "unchanged" and gives a copy of the old value.
//
// Two passes over the same steps of delta_walk_next. The first
// (delta_walk_check) validates every step and sums the output size, so a bad or
// oversized delta is refused before the result is allocated; the second
// (delta_walk_fill) copies each step straight into a result allocated once at
// that size, so the two cannot disagree. Peak memory is the delta, the old value and the result.
// Only the first pass reports each unimplemented initial byte, once, with the
// reader's diagnostic line.
#pragma once

#include "delta/byte_buffer.h"
#include "delta/delta_walk.h"

// A new buffer holding `delta` applied to `old_value`, owned by the caller; null
// on any failure, with the reason in `error` (which may be null). `error` is
// always written when given: code PATCH_OK on success.
ByteBuffer *delta_patch_checked(const ByteBuffer *old_value, const ByteBuffer *delta,
                                PatchError *error);
// delta_patch_checked without the reason.
ByteBuffer *delta_patch(const ByteBuffer *old_value, const ByteBuffer *delta);
