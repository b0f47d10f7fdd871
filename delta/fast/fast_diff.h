// The fast differ's entry: a delta in the same format as delta_diff's, found by a
// hash matcher in about linear time instead of the minimal edit script.
#pragma once

#include "delta/byte_buffer.h"

// A new buffer holding a delta from `old_value` to `new_value`, owned by the
// caller, that delta_patch applies: copies and literals found by the fast
// matcher, the whole new value as one byte string, or F6 for equal values, with
// delta_diff's rule that no delta is as long as the new value unless it is the
// byte-string form (so equal values give delta_diff's own result). The same inputs
// give the same bytes on every run and platform (one thread, no clock).
// Null when a value is longer than DELTA_MAX_VALUE_LENGTH or memory runs out.
// Memory: the matcher's table (2 bytes per old byte) and the delta, which stays
// shorter than the new value.
ByteBuffer *delta_diff_fast(const ByteBuffer *old_value, const ByteBuffer *new_value);
