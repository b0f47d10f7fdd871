// The delta engine's public face, as the binding uses it: diff and checked patch
// over ByteBuffer views, and the format's fixed values.
#pragma once

#include "delta/byte_buffer.h"
#include "delta/delta_format.h"
#include "delta/delta_patch.h"

// A new buffer holding the delta from `old_value` to `new_value`, owned by the caller:
// the edit script, the whole new value as one byte string, or F6 for equal values,
// always strictly shorter than the new value unless it is the byte-string form.
// Null when a value is longer than DELTA_MAX_VALUE_LENGTH (checked before anything
// else runs) or memory runs out. The views are only read.
// A large diff runs on every CPU the process may use.
ByteBuffer *delta_diff(const ByteBuffer *old_value, const ByteBuffer *new_value);
