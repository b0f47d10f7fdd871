#include "delta/delta_patch.h"

#include <cstring>

#include "cbor/cbor_head.h"
#include "cbor/cbor_reader.h"
#include "delta/delta_format.h"

namespace {

// One item of a delta as patch applies it: a copy of an old range, literal
// bytes, or nothing (every other item, and strings without content).
struct PatchStep {
    uint64_t position;      // offset in the delta of the item
    uint64_t offset;        // a copy's old offset
    uint64_t length;        // output bytes: the copy's length or the literal's
    const uint8_t *literal; // a literal's content in the delta; null for a copy
};

// Both passes step through the delta with patch_walk_next, so the size the
// first sums and the bytes the second copies come from one decoding.
struct PatchWalk {
    const uint8_t *start;
    const uint8_t *at;
    const uint8_t *end;
    uint64_t old_length;
    bool report_unimplemented; // the first pass only: each byte is reported once
};

PatchWalk patch_walk(const ByteBuffer *old_value, const ByteBuffer *delta, bool report) {
    return PatchWalk{delta->data, delta->data, delta->data + delta->length, old_value->length,
                     report};
}

bool fail(PatchError *error, int32_t code, uint64_t position) {
    error->code = code;
    error->position = position;
    return false;
}

uint64_t walk_position(const PatchWalk *walk) {
    return static_cast<uint64_t>(walk->at - walk->start);
}

// Decodes the item at the walk's position and steps past it; false when its
// head or content runs past the end of the delta.
bool take_item(PatchWalk *walk, CborHead *head) {
    if (walk->report_unimplemented && cbor_unimplemented_bytes[*walk->at]) {
        cbor_print_unimplemented(*walk->at);
    }
    if (!cbor_head_decode(walk->at, static_cast<uint64_t>(walk->end - walk->at), head)) {
        return false;
    }
    walk->at += head->size + head->content;
    return true;
}

// An offset item has been taken: takes its length and checks the range.
bool take_copy(PatchWalk *walk, uint64_t offset, PatchStep *step, PatchError *error) {
    if (walk->at == walk->end) {
        return fail(error, PATCH_MISSING_LENGTH, step->position);
    }
    const uint64_t length_position = walk_position(walk);
    CborHead length{};
    if (!take_item(walk, &length)) {
        return fail(error, PATCH_TRUNCATED, length_position);
    }
    if (length.major_type != 0) {
        return fail(error, PATCH_MISSING_LENGTH, step->position);
    }
    if (offset > walk->old_length || length.argument > walk->old_length - offset) {
        error->offset = offset;
        error->length = length.argument;
        return fail(error, PATCH_RANGE_OUTSIDE_OLD, step->position);
    }
    step->offset = offset;
    step->length = length.argument;
    step->literal = nullptr;
    return true;
}

// The next copy or literal into `step`; false at the end of the delta or, with
// `error` set, for an item that runs past it or a copy that does not apply.
bool patch_walk_next(PatchWalk *walk, PatchStep *step, PatchError *error) {
    while (walk->at < walk->end) {
        step->position = walk_position(walk);
        CborHead head{};
        if (!take_item(walk, &head)) {
            return fail(error, PATCH_TRUNCATED, step->position);
        }
        if (head.major_type == 0) {
            return take_copy(walk, head.argument, step, error);
        }
        // Only a definite string has content: an indefinite string's chunks
        // follow as items of their own, and its length of all ones is no count.
        if (head.content > 0) {
            step->offset = 0;
            step->length = head.content;
            step->literal = walk->at - head.content;
            return true;
        }
    }
    return false;
}

// The first pass: validates the delta and sums the output size, with nothing
// copied or allocated.
bool sum_output(const ByteBuffer *old_value, const ByteBuffer *delta, uint64_t *total,
                PatchError *error) {
    PatchWalk walk = patch_walk(old_value, delta, true);
    PatchStep step{};
    while (patch_walk_next(&walk, &step, error)) {
        if (step.length > DELTA_MAX_VALUE_LENGTH - *total) {
            error->length = *total + step.length < *total ? UINT64_MAX : *total + step.length;
            return fail(error, PATCH_TOO_LONG, step.position);
        }
        *total += step.length;
    }
    return error->code == PATCH_OK;
}

// The second pass, over a delta the first has accepted: the same steps, each
// copied straight into the result, which has room for all of them.
void fill_result(const ByteBuffer *old_value, const ByteBuffer *delta, uint8_t *out) {
    PatchWalk walk = patch_walk(old_value, delta, false);
    PatchStep step{};
    PatchError unused{};
    while (patch_walk_next(&walk, &step, &unused)) {
        if (step.length > 0) {
            const uint8_t *from =
                step.literal != nullptr ? step.literal : old_value->data + step.offset;
            std::memcpy(out, from, step.length);
            out += step.length;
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
    uint64_t total = 0;
    if (!sum_output(old_value, delta, &total, error)) {
        return nullptr;
    }
    ByteBuffer *result = byte_buffer_new();
    if (result == nullptr || byte_buffer_reserve(result, total) != 0) {
        byte_buffer_free(result);
        error->code = PATCH_NO_MEMORY;
        return nullptr;
    }
    if (total > 0) {
        fill_result(old_value, delta, result->data);
    }
    result->length = total;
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
