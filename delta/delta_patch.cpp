#include "delta/delta_patch.h"

#include <cstring>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "delta/delta_format.h"

namespace {

// The first pass: every item read through the reader, strings borrowed from the
// delta, so nothing is copied or allocated. It validates the delta and sums the
// output size; the reader reports each unimplemented initial byte once, here.
struct PatchCheck {
    const ByteBuffer *old_value;
    uint64_t total;
    PatchError error;
};

bool fail(PatchCheck *check, int32_t code, uint64_t position) {
    check->error.code = code;
    check->error.position = position;
    return false;
}

// The next item into `item`; false at the end of the delta or, with the error
// set, for an item that runs past it. `position` gets the item's offset.
bool next_item(PatchCheck *check, CborReader *reader, CborItem *item, uint64_t *position) {
    *position = static_cast<uint64_t>(reader->cursor - reader->start);
    if (cbor_reader_view(reader, item) == 0) {
        return true;
    }
    if (*position < reader->length) {
        fail(check, PATCH_TRUNCATED, *position);
    }
    return false;
}

bool add_output(PatchCheck *check, uint64_t length, uint64_t position) {
    if (length > DELTA_MAX_VALUE_LENGTH - check->total) {
        check->error.length =
            check->total + length < check->total ? UINT64_MAX : check->total + length;
        return fail(check, PATCH_TOO_LONG, position);
    }
    check->total += length;
    return true;
}

// An offset item has been read at `position`: checks its length and range.
bool check_copy(PatchCheck *check, CborReader *reader, uint64_t offset, uint64_t position) {
    CborItem length_item{};
    uint64_t length_position = 0;
    if (!next_item(check, reader, &length_item, &length_position)) {
        return check->error.code != PATCH_OK ? false : fail(check, PATCH_MISSING_LENGTH, position);
    }
    if (length_item.major_type != 0) {
        return fail(check, PATCH_MISSING_LENGTH, position);
    }
    const uint64_t length = length_item.value.uint;
    const uint64_t old_length = check->old_value->length;
    if (offset > old_length || length > old_length - offset) {
        check->error.offset = offset;
        check->error.length = length;
        return fail(check, PATCH_RANGE_OUTSIDE_OLD, position);
    }
    return add_output(check, length, position);
}

bool check_delta(PatchCheck *check, const ByteBuffer *delta) {
    CborReader reader;
    cbor_reader_init(&reader, delta->data, delta->length);
    CborItem item{};
    uint64_t position = 0;
    while (next_item(check, &reader, &item, &position)) {
        bool ok = true;
        if (item.major_type == 0) {
            ok = check_copy(check, &reader, item.value.uint, position);
        } else if (cbor_is_definite_string(item.initial_byte)) {
            // An indefinite string's chunks follow as items of their own; its
            // length of all ones is no count.
            ok = add_output(check, item.length, position);
        }
        if (!ok) {
            return false;
        }
    }
    return check->error.code == PATCH_OK;
}

// The second pass, over a delta the first has accepted: heads only, each copy
// and literal straight into the result, which has room for all of them.
void fill_result(const ByteBuffer *old_value, const ByteBuffer *delta, uint8_t *out) {
    const uint8_t *at = delta->data;
    const uint8_t *end = delta->data + delta->length;
    while (at < end) {
        CborHead head{};
        cbor_head_decode(at, static_cast<uint64_t>(end - at), &head);
        at += head.size;
        if (head.major_type == 0) {
            CborHead length{};
            cbor_head_decode(at, static_cast<uint64_t>(end - at), &length);
            at += length.size;
            if (length.argument > 0) {
                std::memcpy(out, old_value->data + head.argument, length.argument);
                out += length.argument;
            }
        } else if (head.content > 0) {
            std::memcpy(out, at, head.content);
            out += head.content;
            at += head.content;
        }
    }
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
    PatchCheck check = {old_value, 0, {PATCH_OK, 0, 0, 0}};
    if (!check_delta(&check, delta)) {
        *error = check.error;
        return nullptr;
    }
    ByteBuffer *result = byte_buffer_new();
    if (result == nullptr || byte_buffer_reserve(result, check.total) != 0) {
        byte_buffer_free(result);
        error->code = PATCH_NO_MEMORY;
        return nullptr;
    }
    if (check.total > 0) {
        fill_result(old_value, delta, result->data);
    }
    result->length = check.total;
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
