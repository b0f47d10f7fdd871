/*
 * Appends delta items to one buffer reserved at the new value's length, checking each item's full
 * size before writing any byte of it. The first item that would bring the output to that length is
 * refused and the writer stays spent, so every later item is refused too. fast_writer_take
 * detaches the output, shrinking it to its length when it can.
 */
#include "delta/fast/fast_writer.h"

#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "delta/delta_items.h"

namespace {

// Room for `count` more bytes below the limit; else the writer is spent.
bool room_for(FastWriter *writer, uint64_t count) {
    // The output length stays below the limit, so the subtraction cannot wrap. For example, with a
    // limit of 100 and 90 bytes written, 9 more bytes pass and 10 are refused.
    if (!writer->spent && count < writer->limit - writer->output->length) {
        return true;
    }
    // Sticky, so nothing is written after a dropped item.
    writer->spent = true;
    return false;
}

} // namespace

FastWriter *fast_writer_new(uint64_t new_length) {
    auto *writer = static_cast<FastWriter *>(core_alloc_zeroed(1, sizeof(FastWriter)));
    if (writer == nullptr) {
        return nullptr;
    }
    writer->limit = new_length;
    writer->output = byte_buffer_new();
    // Reserving the most the output can hold means later appends never grow the block.
    if (writer->output == nullptr || byte_buffer_reserve(writer->output, new_length) != 0) {
        fast_writer_free(writer);
        return nullptr;
    }
    return writer;
}

void fast_writer_free(FastWriter *writer) {
    if (writer == nullptr) {
        return;
    }
    byte_buffer_free(writer->output);
    core_free(writer);
}

bool fast_writer_literal(FastWriter *writer, const uint8_t *bytes, uint64_t length) {
    // The length is below 2^31, so the size cannot wrap.
    if (!room_for(writer, delta_literal_size(length))) {
        return false;
    }
    ByteBuffer *output = writer->output;
    output->length += delta_put_literal_head(output->data + output->length, length);
    std::memcpy(output->data + output->length, bytes, length);
    output->length += length;
    return true;
}

bool fast_writer_copy(FastWriter *writer, uint64_t offset, uint64_t length) {
    if (!room_for(writer, delta_copy_size(offset, length))) {
        return false;
    }
    ByteBuffer *output = writer->output;
    output->length += delta_put_copy(output->data + output->length, offset, length);
    return true;
}

ByteBuffer *fast_writer_take(FastWriter *writer) {
    ByteBuffer *output = writer->output;
    writer->output = nullptr;
    // When the cut fails, the uncut block and its capacity stay as they are.
    if (output->length > 0 && output->length < output->capacity) {
        void *cut = core_realloc(output->data, output->length);
        if (cut != nullptr) {
            output->data = static_cast<uint8_t *>(cut);
            output->capacity = output->length;
        }
    }
    return output;
}
