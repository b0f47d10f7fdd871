#include "delta/delta_patch.h"

#include "cbor/cbor_reader.h"
#include "delta/delta.h"

namespace {

constexpr uint8_t UNCHANGED_DELTA = 0xF6;

// One walk over the delta's items. With `output` null it only validates and
// sums the output size; with `output` given it also appends the bytes.
struct PatchWalk {
    const ByteBuffer *old_value;
    ByteBuffer *output;
    uint64_t total;
    PatchError error;
};

enum NextStatus : int32_t { NEXT_ITEM, NEXT_END, NEXT_TRUNCATED, NEXT_NO_MEMORY };

bool fail(PatchWalk *walk, int32_t code, uint64_t position) {
    walk->error.code = code;
    walk->error.position = position;
    return false;
}

uint64_t read_big_endian(const uint8_t *at, uint64_t size) {
    uint64_t value = 0;
    for (uint64_t i = 0; i < size; ++i) {
        value = (value << 8) | at[i];
    }
    return value;
}

// Whether the whole item at `at` (head, argument and string content) lies in the
// `remaining` bytes, by the reader's own rules. The reader gives null both for a
// truncated item and for exhausted memory; this tells the two apart.
bool item_fits(const uint8_t *at, uint64_t remaining) {
    const uint8_t initial = at[0];
    const int32_t major = initial >> 5;
    const int32_t info = initial & 0x1F;
    uint64_t argument_size = 0;
    const bool sized_argument = info >= 24 && info <= 27;
    // Major type 6 (tags) and F8 are consumed as their initial byte alone.
    if ((major <= 5 && sized_argument) || (major == 7 && info >= 25 && info <= 27)) {
        argument_size = uint64_t{1} << (info - 24);
    }
    const uint64_t after_initial = remaining - 1;
    if (argument_size > after_initial) {
        return false;
    }
    if ((major == 2 || major == 3) && info < 28) {
        const uint64_t content = info < 24 ? static_cast<uint64_t>(info)
                                           : read_big_endian(at + 1, argument_size);
        return content <= after_initial - argument_size;
    }
    return true;
}

int32_t next_item(CborReader *reader, CborItem **item, uint64_t *position) {
    *position = static_cast<uint64_t>(reader->cursor - reader->start);
    const uint64_t remaining = reader->length - *position;
    if (remaining == 0) {
        *item = nullptr;
        return NEXT_END;
    }
    *item = cbor_reader_next(reader);
    if (*item != nullptr) {
        return NEXT_ITEM;
    }
    return item_fits(reader->start + *position, remaining) ? NEXT_NO_MEMORY : NEXT_TRUNCATED;
}

bool add_output(PatchWalk *walk, const void *source, uint64_t length, uint64_t position) {
    if (length > DELTA_MAX_VALUE_LENGTH - walk->total) {
        walk->error.length = walk->total + length < walk->total ? UINT64_MAX : walk->total + length;
        return fail(walk, PATCH_TOO_LONG, position);
    }
    walk->total += length;
    if (walk->output != nullptr && length > 0 &&
        byte_buffer_append(walk->output, source, length) != 0) {
        return fail(walk, PATCH_NO_MEMORY, position);
    }
    return true;
}

// An offset item has been read at `position`: reads its length and copies the range.
bool walk_copy(PatchWalk *walk, CborReader *reader, uint64_t offset, uint64_t position) {
    CborItem *length_item = nullptr;
    uint64_t length_position = 0;
    switch (next_item(reader, &length_item, &length_position)) {
    case NEXT_END:
        return fail(walk, PATCH_MISSING_LENGTH, position);
    case NEXT_TRUNCATED:
        return fail(walk, PATCH_TRUNCATED, length_position);
    case NEXT_NO_MEMORY:
        return fail(walk, PATCH_NO_MEMORY, length_position);
    default:
        break;
    }
    const bool is_length = length_item->major_type == 0;
    const uint64_t length = length_item->value.uint;
    cbor_item_free(length_item);
    if (!is_length) {
        return fail(walk, PATCH_MISSING_LENGTH, position);
    }
    const uint64_t old_length = walk->old_value->length;
    if (offset > old_length || length > old_length - offset) {
        walk->error.offset = offset;
        walk->error.length = length;
        return fail(walk, PATCH_RANGE_OUTSIDE_OLD, position);
    }
    const uint8_t *source = length > 0 ? walk->old_value->data + offset : nullptr;
    return add_output(walk, source, length, position);
}

bool walk_item(PatchWalk *walk, CborReader *reader, const CborItem *item, uint64_t position) {
    switch (item->major_type) {
    case 0:
        return walk_copy(walk, reader, item->value.uint, position);
    case 2:
    case 3:
        // An indefinite string's head carries no content: its chunks follow as
        // items of their own and its length of all ones is no count.
        if ((item->initial_byte & 0x1F) == 31 || item->length == 0) {
            return true;
        }
        return add_output(walk, item->value.bytes, item->length, position);
    default:
        return true; // negative integers, array and map heads, tags, simple values, floats
    }
}

bool walk_delta(PatchWalk *walk, const ByteBuffer *delta) {
    CborReader *reader = cbor_reader_new(delta->data, delta->length);
    if (reader == nullptr) {
        return fail(walk, PATCH_NO_MEMORY, 0);
    }
    bool ok = true;
    while (ok) {
        CborItem *item = nullptr;
        uint64_t position = 0;
        const int32_t status = next_item(reader, &item, &position);
        if (status == NEXT_END) {
            break;
        }
        if (status != NEXT_ITEM) {
            ok = fail(walk, status == NEXT_TRUNCATED ? PATCH_TRUNCATED : PATCH_NO_MEMORY, position);
            break;
        }
        ok = walk_item(walk, reader, item, position);
        cbor_item_free(item);
    }
    cbor_reader_free(reader);
    return ok;
}

ByteBuffer *patch_unchanged(const ByteBuffer *old_value, PatchError *error) {
    if (old_value->length > DELTA_MAX_VALUE_LENGTH) {
        error->code = PATCH_TOO_LONG;
        error->length = old_value->length;
        return nullptr;
    }
    ByteBuffer *result = byte_buffer_copy(old_value);
    if (result == nullptr) {
        error->code = PATCH_NO_MEMORY;
    }
    return result;
}

ByteBuffer *patch_items(const ByteBuffer *old_value, const ByteBuffer *delta, PatchError *error) {
    PatchWalk walk = {old_value, nullptr, 0, {PATCH_OK, 0, 0, 0}};
    ByteBuffer *result = nullptr;
    if (walk_delta(&walk, delta)) {
        result = byte_buffer_new();
        if (result == nullptr || byte_buffer_reserve(result, walk.total) != 0) {
            walk.error.code = PATCH_NO_MEMORY;
        } else {
            walk.output = result;
            walk.total = 0;
            walk_delta(&walk, delta);
        }
    }
    *error = walk.error;
    if (error->code != PATCH_OK) {
        byte_buffer_free(result);
        return nullptr;
    }
    return result;
}

} // namespace

ByteBuffer *delta_patch_checked(const ByteBuffer *old_value, const ByteBuffer *delta,
                                PatchError *error) {
    PatchError local = {PATCH_OK, 0, 0, 0};
    PatchError *report = error != nullptr ? error : &local;
    *report = local;
    const ByteBuffer empty = {nullptr, 0, 0};
    const ByteBuffer *old_view = old_value != nullptr ? old_value : &empty;
    const ByteBuffer *delta_view = delta != nullptr ? delta : &empty;
    if (delta_view->length == 1 && delta_view->data[0] == UNCHANGED_DELTA) {
        return patch_unchanged(old_view, report);
    }
    return patch_items(old_view, delta_view, report);
}

ByteBuffer *delta_patch(const ByteBuffer *old_value, const ByteBuffer *delta) {
    return delta_patch_checked(old_value, delta, nullptr);
}
