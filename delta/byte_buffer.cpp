#include "delta/byte_buffer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "core/numbers.h"

namespace {

// Resizes the storage block to exactly `capacity` bytes.
// Assumes capacity > buffer->capacity. Reports -1, with the buffer untouched, when
// the size does not fit size_t or memory runs out.
int32_t resize_block(ByteBuffer *buffer, uint64_t capacity) {
    if (capacity > SIZE_MAX) {
        return -1;
    }
    void *block = core_realloc(buffer->data, static_cast<size_t>(capacity));
    if (block == nullptr) {
        return -1;
    }
    buffer->data = static_cast<uint8_t *>(block);
    buffer->capacity = capacity;
    return 0;
}

} // namespace

ByteBuffer *byte_buffer_new() {
    return static_cast<ByteBuffer *>(core_alloc_zeroed(1, sizeof(ByteBuffer)));
}

ByteBuffer *byte_buffer_copy(const ByteBuffer *source) {
    if (source == nullptr) {
        return nullptr;
    }
    ByteBuffer *copy = byte_buffer_new();
    if (copy == nullptr) {
        return nullptr;
    }
    if (source->length == 0) {
        return copy;
    }
    if (resize_block(copy, source->length) != 0) {
        byte_buffer_free(copy);
        return nullptr;
    }
    std::memcpy(copy->data, source->data, static_cast<size_t>(source->length));
    copy->length = source->length;
    return copy;
}

void byte_buffer_free(ByteBuffer *buffer) {
    if (buffer == nullptr) {
        return;
    }
    core_free(buffer->data);
    core_free(buffer);
}

uint8_t *byte_buffer_at(const ByteBuffer *buffer, int32_t offset, int32_t count) {
    if (buffer == nullptr || buffer->data == nullptr || offset < 0) {
        return nullptr;
    }
    if (count > 0) {
        // The end is a signed 32-bit sum: a range that wraps past 2^31 is refused.
        const int32_t end = wrapping_add32(offset, count);
        if (end < 0 || static_cast<uint64_t>(end) > buffer->length) {
            return nullptr;
        }
    }
    return buffer->data + offset;
}

int32_t byte_buffer_append(ByteBuffer *buffer, const void *source, uint64_t count) {
    if (count > UINT64_MAX - buffer->length) {
        return -1;
    }
    const uint64_t needed = buffer->length + count;
    const auto *bytes = static_cast<const uint8_t *>(source);
    if (needed > buffer->capacity) {
        // A source inside this buffer moves with the block: keep its offset.
        const auto start = reinterpret_cast<uintptr_t>(buffer->data);
        const auto from = reinterpret_cast<uintptr_t>(source);
        const bool inside =
            buffer->data != nullptr && from >= start && from < start + buffer->length;
        // Twice the needed size, not twice the old capacity.
        if (needed > UINT64_MAX / 2 || resize_block(buffer, 2 * needed) != 0) {
            return -1;
        }
        if (inside) {
            bytes = buffer->data + (from - start);
        }
    }
    if (count != 0) {
        // memmove: the source may overlap the destination.
        std::memmove(buffer->data + buffer->length, bytes, static_cast<size_t>(count));
        buffer->length = needed;
    }
    return 0;
}

int32_t byte_buffer_push(ByteBuffer *buffer, uint8_t byte) {
    return byte_buffer_append(buffer, &byte, 1);
}

int32_t byte_buffer_reserve(ByteBuffer *buffer, uint64_t capacity) {
    if (capacity <= buffer->capacity) {
        return 0;
    }
    return resize_block(buffer, capacity);
}
