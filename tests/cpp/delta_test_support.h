// Whole deltas as byte vectors, for the tests of both differs: the result taken from
// the core's buffer, a differ's delta, and the value patch makes of it.
#pragma once

#include <gtest/gtest.h>

#include "search_test_support.h"

#include "delta/delta.h"

namespace search_test {

// The buffer's bytes; the buffer is freed.
inline Bytes take(ByteBuffer *buffer) {
    Bytes bytes = buffer->length == 0 ? Bytes{} : Bytes(buffer->data, buffer->data + buffer->length);
    byte_buffer_free(buffer);
    return bytes;
}

using Differ = ByteBuffer *(*)(const ByteBuffer *, const ByteBuffer *);

// The delta of `differ`, or {0xFF, 0xFF} (no delta starts so) for a null result.
inline Bytes delta_of(Differ differ, const Bytes &old_value, const Bytes &new_value) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer new_view = view_of(new_value);
    ByteBuffer *delta = differ(&old_view, &new_view);
    return delta == nullptr ? Bytes{0xFF, 0xFF} : take(delta);
}

inline Bytes patched(const Bytes &old_value, const Bytes &delta) {
    const ByteBuffer old_view = view_of(old_value);
    const ByteBuffer delta_view = view_of(delta);
    ByteBuffer *result = delta_patch(&old_view, &delta_view);
    EXPECT_NE(result, nullptr);
    return result == nullptr ? Bytes{} : take(result);
}

} // namespace search_test
